// How a source's data stands, in one word that every view of it shares: the top bar's
// pill and a pane's legend, the plan cards and the plan workbench, and the watchlist rows.
// The core decides by one rule over one record of the source (a run of failed requests
// that has lasted 15 s is a failed source, whichever requests they were) and each view
// hears the decision in the terms of its own channel: a pane's stream status, a plan's
// feed status, a row's quote and the issue of its symbol. Read here, no view calls a
// source failed, stale or live while another of the same source says otherwise for
// longer than one look of the page, every look being `FEED_POLL_MS` apart.
//
//   paneFeedHealth('ERROR');                          // 'failed'
//   planFeedHealth('Market data source not answering'); // 'failed': a failure's text
//   rowFeedHealth({ source: 'cache' }, undefined);    // 'stale': a stored bar, not live

export type FeedHealth = 'live' | 'stale' | 'failed';

/** How often a page looks again at what only a poll tells: its plans' feeds, its rows' issues. */
export const FEED_POLL_MS = 3_000;

/** The statuses the core names for a plan's feed; any other is the text of the failure that stopped it. */
const NAMED_PLAN_FEEDS: ReadonlySet<string> = new Set([
  'LIVE',
  'CONNECTING',
  'IDLE',
  'CLOSED',
  'WAITING',
  'STALE',
  'REVIEW_PRICE_BASIS',
  'UNSUPPORTED_REFERENCE',
]);

/** Whether the core names the plan feed status; a status it does not name is a failure's text. */
export function namedPlanFeed(feed: string): boolean {
  return NAMED_PLAN_FEEDS.has(feed);
}

/** A pane's feed status, as its snapshot holds it: "ERROR" failed, "STALE" stale. */
export function paneFeedHealth(status: string): FeedHealth {
  if (status === 'ERROR') return 'failed';
  if (status === 'STALE') return 'stale';
  return 'live';
}

/** A plan's feed status (the core's `feedStatus`; none while no feed serves it). */
export function planFeedHealth(feed: string | null | undefined): FeedHealth {
  if (typeof feed !== 'string' || feed === '') return 'live';
  if (feed === 'STALE') return 'stale';
  return namedPlanFeed(feed) ? 'live' : 'failed';
}

/**
 * A watchlist row: the issue the core answers for its symbol, which it gives while the
 * symbol's source counts as failing (or "DISABLED" for a source switched off, whose rows
 * hold no quote), and the row's quote, which is not live while it is only the local
 * cache's stand-in for the source's.
 */
export function rowFeedHealth(quote: { source: string } | undefined, issue: string | undefined): FeedHealth {
  if (issue && issue !== 'DISABLED') return 'failed';
  if (quote?.source === 'cache') return 'stale';
  return 'live';
}
