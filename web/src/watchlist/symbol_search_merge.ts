// The symbol search's pure rules: which providers a search asks, how their answers merge
// behind the built-in lists, which symbols a chart may switch to, and what choosing a
// row means in compare mode.

import type { ProviderStatus, SymbolInfo } from '../model/records';

export type SearchState = 'pending' | 'done' | 'failed';
export type SearchMarket = 'ALL' | 'CRYPTO' | 'US' | 'CN';

export const SEARCH_MARKETS: readonly SearchMarket[] = ['ALL', 'CRYPTO', 'US', 'CN'];
export const PROVIDER_SEARCH_DELAY_MS = 150;
export const MAX_COMPARE = 4;

export interface SourceResult {
  source: string;
  items: SymbolInfo[];
  state: SearchState;
}

export function marketArg(market: SearchMarket): string | null {
  return market === 'ALL' ? null : market;
}

/** Providers a search asks: enabled ones, and with a market chosen only those listing it. */
export function searchedProviders(providers: readonly ProviderStatus[], market: string | null): string[] {
  return providers.filter((p) => p.enabled && (market === null || (p.markets ?? []).includes(market as never))).map((p) => p.id);
}

export function itemMarket(item: SymbolInfo): string {
  const m = item.meta?.['market'];
  return typeof m === 'string' && m ? m : (item.id.split(':', 1)[0] ?? '');
}

function venueOf(id: string): string {
  const i = id.lastIndexOf(':');
  return i < 0 ? id : id.slice(0, i);
}

/** A chart only switches to venues the user picked as chart routes where a market has routes. */
function routeFilter(providers: readonly ProviderStatus[]): (item: SymbolInfo) => boolean {
  const routed = new Set<string>();
  const selected = new Set<string>();
  for (const p of providers) {
    if (!p.enabled) continue;
    for (const r of p.chartRoutes ?? []) {
      routed.add(r.market);
      if (r.selected) selected.add(`${r.market}:${r.exchange}`);
    }
  }
  return (item) => !routed.has(itemMarket(item)) || selected.has(venueOf(item.id));
}

/**
 * The listings of the providers that serve the listed symbols' charts (the enabled
 * provider whose route to the venue is selected), by symbol id.
 */
function servingListings(providers: readonly ProviderStatus[], sources: readonly SourceResult[]): Map<string, SymbolInfo> {
  const servedBy = new Map<string, string>();
  for (const p of providers) {
    if (!p.enabled) continue;
    for (const r of p.chartRoutes ?? []) if (r.selected) servedBy.set(`${r.market}:${r.exchange}`, p.id);
  }
  const out = new Map<string, SymbolInfo>();
  for (const s of sources) {
    for (const item of s.items) {
      if (item && typeof item.id === 'string' && servedBy.get(venueOf(item.id)) === s.source && !out.has(item.id)) out.set(item.id, item);
    }
  }
  return out;
}

/** Whether a search row carries the "ADJ" tag: only when its symbol's meta says it adjusts. */
export function showsAdjustmentTag(item: SymbolInfo): boolean {
  return item.meta?.supportsAdjustment === true;
}

export interface MergeInput {
  builtIn: readonly SymbolInfo[];
  providerState: SearchState;
  providers: readonly ProviderStatus[];
  sources: readonly SourceResult[];
  forChart: boolean;
}

export function mergeSearchResults({ builtIn, providerState, providers, sources, forChart }: MergeInput): SymbolInfo[] {
  // Until the routes are known a chart search could offer venues it must not switch to.
  const first = forChart && providerState === 'pending' ? [] : builtIn;
  const keep = forChart ? routeFilter(providers) : () => true;
  // A symbol keeps its first place, but what it offers (adjusted prices, say) is what the
  // source serving its charts lists, not what the built-in lists or another source say.
  const serving = servingListings(providers, sources);
  const seen = new Set<string>();
  const out: SymbolInfo[] = [];
  for (const item of [...first, ...sources.flatMap((s) => s.items)]) {
    if (!item || typeof item.id !== 'string' || seen.has(item.id)) continue;
    seen.add(item.id);
    if (!keep(item)) continue;
    const own = serving.get(item.id);
    out.push(own && own !== item ? { ...item, meta: own.meta } : item);
  }
  return out;
}

export type CompareChoice = 'ignore' | 'remove' | 'select';

/** Choosing a row in compare mode: the main symbol and a fifth symbol do nothing. */
export function compareChoice(symbolId: string, mainSymbolId: string, compared: readonly string[]): CompareChoice {
  if (symbolId === mainSymbolId) return 'ignore';
  if (compared.includes(symbolId)) return 'remove';
  if (compared.length >= MAX_COMPARE) return 'ignore';
  return 'select';
}

/** The highlight after an arrow key: one row, stopping at either end. */
export function moveHighlight(index: number, count: number, delta: 1 | -1): number {
  if (count === 0) return 0;
  return Math.max(0, Math.min(count - 1, index + delta));
}

/** Symbol info records of an answer, skipping entries without an id. */
export function readSymbolInfos(answer: unknown): SymbolInfo[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter((x): x is SymbolInfo => typeof x === 'object' && x !== null && typeof (x as { id?: unknown }).id === 'string');
}
