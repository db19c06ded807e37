import { describe, expect, it } from 'vitest';
import { ApiError } from '../model/api_error';
import { translate, translatorFor } from '../workspace/i18n/translate';
import {
  cacheNoticeOf,
  classifyLoadFailure,
  earlierPageBackoffMs,
  feedWithoutCore,
  gapRepairText,
  localTimeText,
  streamStatusUpdate,
} from './feed_status';

const en = (key: string, vars?: Record<string, unknown>) => translate('en', key, vars);
const zh = (key: string, vars?: Record<string, unknown>) => translate('zh', key, vars);

describe('a pane without the core', () => {
  const live = { status: 'LIVE' as const, latencyMs: 12.5, errorMsg: null };
  const failed = { status: 'ERROR' as const, latencyMs: null, errorMsg: 'the connection to the core closed' };
  it.each([
    { connection: 'connecting' as const, feed: live, want: live },
    { connection: 'connected' as const, feed: failed, want: failed },
    { connection: 'reconnecting' as const, feed: live, want: { status: 'ERROR', latencyMs: null, errorMsg: 'Reconnecting to Orvex…' } },
    { connection: 'lost' as const, feed: live, want: { status: 'ERROR', latencyMs: null, errorMsg: 'No connection to Orvex' } },
    // A call that failed with the socket says what the pane knows now, not what the call met.
    { connection: 'lost' as const, feed: failed, want: { status: 'ERROR', latencyMs: null, errorMsg: 'No connection to Orvex' } },
  ])('$connection over $feed.status', ({ connection, feed, want }) => {
    expect(feedWithoutCore(feed, connection, en)).toEqual(want);
  });

  it('says so in Chinese too', () => {
    expect(feedWithoutCore(live, 'lost', zh).errorMsg).toBe('与 Orvex 的连接已断开');
  });
});

describe('stream status mapping', () => {
  const plain = { streamMode: 'LIVE' as const, noticeText: null, basisText: null };
  it.each([
    { status: 'receiving', ctx: plain, want: { status: 'LIVE', errorMsg: null } },
    { status: 'receiving', ctx: { ...plain, streamMode: 'POLL' as const }, want: { status: 'POLL', errorMsg: null } },
    { status: 'CHART_SOURCE_CHANGED', ctx: plain, want: { status: 'LIVE', errorMsg: null } },
    { status: 'waiting', ctx: plain, want: { status: 'LOADING', errorMsg: null } },
    { status: 'quiet', ctx: plain, want: { status: 'QUIET', errorMsg: null } },
    { status: 'stale', ctx: plain, want: { status: 'STALE', errorMsg: null } },
    { status: 'disconnected', ctx: plain, want: { status: 'ERROR', errorMsg: 'Market subscription disconnected' } },
    { status: 'receiving', ctx: { ...plain, noticeText: 'N' }, want: { status: 'STALE', errorMsg: 'N' } },
    { status: 'quiet', ctx: { ...plain, noticeText: 'N', basisText: 'B' }, want: { status: 'STALE', errorMsg: 'N' } },
    { status: 'disconnected', ctx: { ...plain, noticeText: 'N' }, want: { status: 'ERROR', errorMsg: 'Market subscription disconnected' } },
    // A source that fails every request is a failure whatever notice the load carries.
    { status: 'failing', ctx: plain, want: { status: 'ERROR', errorMsg: 'The data source is not answering. Retrying…' } },
    { status: 'failing', ctx: { ...plain, noticeText: 'N', basisText: 'B' }, want: { status: 'ERROR', errorMsg: 'The data source is not answering. Retrying…' } },
    { status: 'receiving', ctx: { ...plain, basisText: 'B' }, want: { status: 'LIVE', errorMsg: 'B' } },
  ])('$status with $ctx', ({ status, ctx, want }) => {
    expect(streamStatusUpdate(status, ctx, en)).toEqual(want);
  });

  it('writes the repair text with both times in local time, and ignores other texts', () => {
    const from = Date.UTC(2024, 0, 2, 3, 4);
    const to = Date.UTC(2024, 0, 2, 5, 6);
    expect(gapRepairText(`gap:${from}:${to}`, en)).toBe(
      `Repairing candles from ${new Date(from).toLocaleString()} to ${new Date(to).toLocaleString()}. Indicators paused.`,
    );
    expect(gapRepairText('receiving', en)).toBeNull();
  });
});

describe('cache notices', () => {
  it.each([
    { notice: 'cache:0', lang: en, kind: 'cache', text: 'Cached prices through —' },
    { notice: 'cache:0', lang: zh, kind: 'cache', text: '离线行情，截至 —' },
    { notice: `cache:${Date.UTC(2024, 5, 1)}`, lang: en, kind: 'cache', text: `Cached prices through ${localTimeText(Date.UTC(2024, 5, 1))}` },
    { notice: 'actions:1700000000000', lang: en, kind: 'actions', text: `Corporate actions pending confirmation. Last verified ${new Date(1700000000000).toLocaleString()}` },
    { notice: 'actions:junk', lang: en, kind: 'actions', text: 'Corporate actions pending confirmation. Last verified —' },
  ])('$notice', ({ notice, lang, kind, text }) => {
    expect(cacheNoticeOf(notice, lang)).toEqual({ kind, text });
  });
});

describe('load failures', () => {
  it.each([
    { name: 'rate limit with hint', error: new ApiError('Too many requests', 'RATE_LIMITED', 1200), retryMs: 1200, text: 'Too many requests' },
    { name: 'network', error: new ApiError('upstream network error: reset', 'NETWORK', 30000), retryMs: 30000, text: 'upstream network error: reset' },
    { name: 'incomplete history', error: new ApiError('incomplete candle history for X', 'MARKET_DATA', null), retryMs: 30000, text: 'incomplete candle history for X' },
    { name: 'A-share wait', error: new Error('Waiting for an updated A-share reference'), retryMs: 30000, text: 'Waiting for an updated A-share reference' },
    { name: 'other market data', error: new ApiError('symbol not listed', 'MARKET_DATA', null), retryMs: null, text: 'symbol not listed' },
    { name: 'plain text', error: 'boom', retryMs: null, text: 'boom' },
    { name: 'preview', error: new Error('DESKTOP_MARKET_API_REQUIRED'), retryMs: null, text: 'Open the desktop app to configure and connect these sources.' },
  ])('$name', ({ error, retryMs, text }) => {
    const f = classifyLoadFailure(error, en);
    expect(f.retryMs).toBe(retryMs);
    expect(f.errorMsg).toBe(text);
    expect(f.sourceDisabled).toBe(false);
    // Each of these tells of the source, not of a request only this pane made.
    expect(f.refused).toBe(false);
  });

  it('reads the core\'s words in the screen\'s language, its retry still judged by them', () => {
    const zh = translatorFor('zh');
    const failure = classifyLoadFailure(new ApiError('upstream network error: reset', 'NETWORK', null), zh);
    expect(failure.errorMsg).toBe('上游网络错误：reset');
    expect(failure.retryMs).not.toBeNull();
    // The source by the screens' name for it, from the refusal the load carries.
    const refused = new ApiError("provider 'bridge-cn' does not support timeframe 15m", 'MARKET_DATA', null, {
      code: 'unsupportedTimeframe', args: { provider: 'bridge-cn', timeframe: '15m' },
    });
    expect(classifyLoadFailure(refused, zh)).toEqual({ errorMsg: "数据源 '本机桥接' 不支持 15m 周期", refused: true, retryMs: null, sourceDisabled: false });
    expect(classifyLoadFailure(refused, translatorFor('en')).errorMsg).toBe("provider 'Local bridge' does not support timeframe 15m");
  });

  it('a disabled source shows the connect text', () => {
    const f = classifyLoadFailure(new ApiError('Source Binance is disabled', 'SOURCE_DISABLED', null), en);
    expect(f).toEqual({
      errorMsg: 'Market data is disconnected for this symbol. Connect it in Settings under Data Sources.',
      refused: false,
      retryMs: null,
      sourceDisabled: true,
    });
  });
});

it('earlier pages back off 1 s doubling to 30 s', () => {
  expect([0, 1, 2, 3, 4, 5, 6, 40].map(earlierPageBackoffMs)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
});
