// How a pane tells the user how fresh its data is: the feed snapshot, the texts for
// cached data, gap repair and disconnection, and which load failures are worth a retry.
// Pure functions over the translate function, so the controller stays a sequencer.

import { ApiError } from '../model/api_error';
import { isCoreAway, type CoreConnection } from '../platform';
import type { Translate } from '../workspace/i18n/translate';
import { coreErrorText } from '../workspace/i18n/core_message';

export type FeedStatus = 'LOADING' | 'LIVE' | 'POLL' | 'QUIET' | 'STALE' | 'ERROR' | 'SIM';

export interface PaneFeedSnapshot {
  status: FeedStatus;
  latencyMs: number | null;
  errorMsg: string | null;
  /**
   * How the pane's source stands, where that differs from the pane's own status: a pane
   * whose request was refused (a timeframe its source does not serve) shows the refusal
   * as its own error, while the top bar's pill and the readout tell the source's state.
   */
  sourceStatus?: FeedStatus;
}

/** The status that tells how the pane's source stands: the pill's and the readout's. */
export const sourceFeedStatus = (feed: PaneFeedSnapshot): FeedStatus => feed.sourceStatus ?? feed.status;

export const INITIAL_FEED_SNAPSHOT: Readonly<PaneFeedSnapshot> = Object.freeze({ status: 'LOADING', latencyMs: null, errorMsg: null });

export const DEFAULT_RELOAD_DELAY_MS = 30_000;
/** Browsers fire a longer timeout at once; a longer hint waits this long instead. */
export const MAX_TIMER_DELAY_MS = 2_147_483_647;

/** A UTC millisecond time as the platform's local date-time text, "—" for 0 or garbage. */
export function localTimeText(utcMs: number): string {
  if (!Number.isFinite(utcMs) || utcMs === 0) return '—';
  const d = new Date(utcMs);
  return Number.isNaN(d.getTime()) ? '—' : d.toLocaleString();
}

export interface CacheNotice {
  kind: string;
  text: string;
}

/** The metadata's `cacheNotice` ("cache:<ms>" or "actions:<ms>") as the pane's notice. */
export function cacheNoticeOf(notice: string, t: Translate): CacheNotice {
  const at = notice.indexOf(':');
  const kind = at < 0 ? notice : notice.slice(0, at);
  const time = at < 0 ? NaN : Number(notice.slice(at + 1));
  const through = localTimeText(time);
  return { kind, text: t(kind === 'cache' ? 'pane.cachedThrough' : 'pane.actionsThrough', { through }) };
}

/** The repair text of a "gap:<from>:<to>" status, or null for any other status. */
export function gapRepairText(status: string, t: Translate): string | null {
  if (!status.startsWith('gap:')) return null;
  const [, from = '', to = ''] = status.split(':');
  return t('pane.repairGap', { from: localTimeText(Number(from)), to: localTimeText(Number(to)) });
}

/**
 * What a pane shows while the page cannot reach the core: its stream ended with the
 * socket, so whatever the pane last heard (live, quiet, a load failure) no longer holds.
 */
export function feedWithoutCore(feed: PaneFeedSnapshot, connection: CoreConnection, t: Translate): PaneFeedSnapshot {
  if (!isCoreAway(connection)) return feed;
  return { status: 'ERROR', latencyMs: null, errorMsg: t(connection === 'lost' ? 'pane.coreLost' : 'pane.coreReconnecting') };
}

export interface StreamStatusContext {
  streamMode: FeedStatus;
  noticeText: string | null;
  basisText: string | null;
}

/** The top bar's label for a feed status (a dictionary key). */
export function feedStatusLabelKey(status: FeedStatus): string {
  switch (status) {
    case 'LOADING':
      return 'topbar.syncing';
    case 'QUIET':
      return 'topbar.quiet';
    case 'STALE':
      return 'topbar.stale';
    case 'ERROR':
      return 'topbar.error';
    case 'SIM':
      return 'topbar.sim';
    default:
      return 'topbar.connected';
  }
}

/**
 * The snapshot change for a stream status other than "gap:". "failing" is the core's word
 * for a source that has refused or failed every request for a while: the stream itself
 * stays, and its next bar brings the pane back, so no reload is scheduled for it.
 */
export function streamStatusUpdate(status: string, ctx: StreamStatusContext, t: Translate): { status: FeedStatus; errorMsg: string | null } {
  let next: FeedStatus;
  if (status === 'disconnected' || status === 'failing') next = 'ERROR';
  else if (status === 'stale' || ctx.noticeText !== null) next = 'STALE';
  else if (status === 'quiet') next = 'QUIET';
  else if (status === 'waiting') next = 'LOADING';
  else next = ctx.streamMode;
  const errorMsg =
    status === 'disconnected'
      ? t('pane.disconnected')
      : status === 'failing'
        ? t('pane.sourceFailing')
        : (ctx.noticeText ?? ctx.basisText ?? null);
  return { status: next, errorMsg };
}

const RETRIABLE_TEXTS = [
  'incomplete candle history',
  'upstream request timed out',
  'upstream network error',
  'Waiting for an updated A-share',
  'No consistent native reference',
] as const;

/**
 * The refusals of a pane's own request, which its source's other requests do not share:
 * the source answers, it does not serve what this pane asked for.
 */
const REQUEST_REFUSALS: ReadonlySet<string> = new Set(['unsupportedTimeframe', 'invalidTimeframe', 'marketUnsupported']);

export interface LoadFailure {
  errorMsg: string;
  /** The pane's request itself was refused; its source's state is not told by it. */
  refused: boolean;
  /** Delay of the reload, or null when the failure is not retried. */
  retryMs: number | null;
  sourceDisabled: boolean;
}

/** Classifies a failed load: the text shown, whether and when to reload. */
export function classifyLoadFailure(error: unknown, t: Translate): LoadFailure {
  const message = error instanceof Error ? error.message : String(error);
  let retryMs: number | null = null;
  if (error instanceof ApiError && error.retryAfterMs !== null) retryMs = error.retryAfterMs;
  else if (RETRIABLE_TEXTS.some((text) => message.includes(text))) retryMs = DEFAULT_RELOAD_DELAY_MS;
  const sourceDisabled = error instanceof ApiError && error.code === 'SOURCE_DISABLED';
  const errorMsg = sourceDisabled
    ? t('sources.setEquity')
    : message === 'DESKTOP_MARKET_API_REQUIRED'
      ? t('sources.desktopOnly')
      : coreErrorText(error, t);
  const refused = error instanceof ApiError && error.refusal !== null && REQUEST_REFUSALS.has(error.refusal.code);
  return { errorMsg, refused, retryMs, sourceDisabled };
}

/** Wait before the next earlier page after `failures` failed or empty attempts. */
export function earlierPageBackoffMs(failures: number): number {
  return Math.min(30_000, 1_000 * 2 ** Math.min(5, Math.max(0, failures)));
}

/** The core's answer to an indicator computation that other work replaced. */
export const INDICATORS_SUPERSEDED = 'indicator computation superseded';

export function isIndicatorsSuperseded(error: unknown): boolean {
  return (error instanceof Error ? error.message : String(error)).includes(INDICATORS_SUPERSEDED);
}

/**
 * Wait before asking again for indicator values the core gave up on `giveUps` times in a
 * row (it stops recomputing while the pane's bars keep being rewritten): at once the first
 * time, then as earlier pages back off, so a pane whose bars never settle cannot keep a
 * core thread busy.
 */
export function indicatorRetryMs(giveUps: number): number {
  return giveUps <= 1 ? 0 : earlierPageBackoffMs(giveUps - 2);
}

/** The data-source market the banner's connect button opens, or undefined. */
export function dataSourceMarket(symbolId: string): 'CRYPTO' | 'US' | 'CN' | undefined {
  const market = symbolId.split(':')[0];
  return market === 'CRYPTO' || market === 'US' || market === 'CN' ? market : undefined;
}
