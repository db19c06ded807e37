// Watchlist groups and the quotes of the symbols a window shows.

import { Channel } from '../platform';
import type { QuoteSnapshot, SymbolId } from '../model/records';
import { call, command, optional, required, returns, send } from './call';
import { subscribeWithChannels } from './subscriptions';

const LIST_WATCHLIST_GROUPS = command('list_watchlist_groups', {}, returns<unknown[]>());
const SAVE_WATCHLIST_GROUP = command(
  'save_watchlist_group',
  { group: required<unknown>(), sourceWindowId: optional<string>() },
  returns<unknown>(),
);
const RENAME_WATCHLIST_GROUP = command(
  'rename_watchlist_group',
  { groupId: required<string>(), name: required<string>(), sourceWindowId: optional<string>() },
  returns<unknown>(),
);
const DELETE_WATCHLIST_GROUP = command(
  'delete_watchlist_group',
  { groupId: required<string>(), sourceWindowId: optional<string>() },
  returns<unknown>(),
);
const SET_WATCHLIST_GROUP_SYMBOLS = command(
  'set_watchlist_group_symbols',
  { groupId: required<string>(), symbols: required<readonly SymbolId[]>(), sourceWindowId: optional<string>() },
  returns<unknown>(),
);
const QUOTE_ISSUES = command('quote_issues', { symbols: required<readonly SymbolId[]>() }, returns<Record<SymbolId, string>>());
const FETCH_QUOTE_ROUND = command('fetch_quote_round', { symbols: required<readonly SymbolId[]>() }, returns<QuoteSnapshot[]>());
const SET_WATCHLIST_VIEWPORT = command(
  'set_watchlist_viewport',
  { watcherId: required<string>(), symbolIds: required<readonly SymbolId[]>() },
  returns<QuoteSnapshot[]>(),
);
const SUBSCRIBE_WATCHLIST_QUOTES = command(
  'subscribe_watchlist_quotes',
  { watcherId: required<string>(), onQuote: required<Channel<QuoteSnapshot>>() },
  returns<number>(),
);
const UNSUBSCRIBE_WATCHLIST_QUOTES = command(
  'unsubscribe_watchlist_quotes',
  { watcherId: required<string>(), subId: optional<number>() },
  returns<void>(),
);

export function listWatchlistGroups(): Promise<unknown[]> {
  return call(LIST_WATCHLIST_GROUPS);
}

export function saveWatchlistGroup(group: unknown, sourceWindowId: string): Promise<unknown> {
  return call(SAVE_WATCHLIST_GROUP, { group, sourceWindowId });
}

export function renameWatchlistGroup(groupId: string, name: string, sourceWindowId: string): Promise<unknown> {
  return call(RENAME_WATCHLIST_GROUP, { groupId, name, sourceWindowId });
}

export function deleteWatchlistGroup(groupId: string, sourceWindowId: string): Promise<unknown> {
  return call(DELETE_WATCHLIST_GROUP, { groupId, sourceWindowId });
}

export function setWatchlistGroupSymbols(
  groupId: string,
  symbols: readonly SymbolId[],
  sourceWindowId: string,
): Promise<unknown> {
  return call(SET_WATCHLIST_GROUP_SYMBOLS, { groupId, symbols, sourceWindowId });
}

export async function quoteIssues(symbols: readonly SymbolId[]): Promise<Record<SymbolId, string>> {
  if (symbols.length === 0) return {};
  return call(QUOTE_ISSUES, { symbols });
}

export function fetchQuoteRound(symbols: readonly SymbolId[]): Promise<QuoteSnapshot[]> {
  return call(FETCH_QUOTE_ROUND, { symbols });
}

export function setWatchlistViewport(watcherId: string, symbolIds: readonly SymbolId[]): Promise<QuoteSnapshot[]> {
  return call(SET_WATCHLIST_VIEWPORT, { watcherId, symbolIds });
}

export function subscribeWatchlistQuotes(
  watcherId: string,
  onQuote: (quote: QuoteSnapshot) => void,
): Promise<() => void> {
  const quotes = new Channel<QuoteSnapshot>((q) => onQuote(q));
  return subscribeWithChannels(
    () => call(SUBSCRIBE_WATCHLIST_QUOTES, { watcherId, onQuote: quotes }),
    [quotes],
    (subId) => send(UNSUBSCRIBE_WATCHLIST_QUOTES, { watcherId, subId }),
  );
}
