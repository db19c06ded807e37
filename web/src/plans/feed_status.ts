// What a stored plan's feed status (the core's `feedStatus`) tells the user, without
// React: the statuses the core names, whether the feed failed, and the note the
// workbench shows under the plan.
//
//   feedFailed('WAITING');                       // false: the feed waits for live data
//   storedFeedNote('WAITING', t);                // 'Waiting for market data.'

import { planFeedHealth } from '../model/feed_health';
import type { Translate } from '../workspace/i18n/translate';

/** A feed running as it should: nothing to note. */
const QUIET_FEEDS: ReadonlySet<string> = new Set(['LIVE', 'CONNECTING', 'IDLE', 'CLOSED']);

/** The workbench's note for each status the core names that is not quiet. */
const NOTED_FEEDS: Readonly<Record<string, string>> = {
  // Subscribed, but the live stream has not (or no longer) caught up with the market.
  WAITING: 'planSettings.feedWaiting',
  STALE: 'planSettings.feedStale',
  REVIEW_PRICE_BASIS: 'planSettings.feedReview',
  UNSUPPORTED_REFERENCE: 'planSettings.feedUnsupported',
};

/**
 * Whether the status is the text of the failure that stopped the feed's market loop (it
 * retries after a pause), or the core's word for a source that fails every request: the
 * plan's market data is unavailable. Any status the core does not name is such a text.
 */
export function feedFailed(feed: string | null | undefined): boolean {
  return planFeedHealth(feed) === 'failed';
}

/** The workbench's note on the feed of a stored plan; null while the feed runs as it should. */
export function storedFeedNote(feed: string | null | undefined, t: Translate): string | null {
  if (typeof feed !== 'string' || feed === '' || QUIET_FEEDS.has(feed)) return null;
  return t(feedFailed(feed) ? 'planSettings.feedUnavailable' : NOTED_FEEDS[feed]!);
}
