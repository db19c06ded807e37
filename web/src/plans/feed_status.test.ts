import { describe, expect, it } from 'vitest';
import { feedFailed, storedFeedNote } from './feed_status';
import { planStatus } from './plan_desk';
import { plan } from './plan_fixture';
import { feedStatusLabelKey, streamStatusUpdate } from '../chart-pane/feed_status';
import type { PlanRecord } from '../model/plans';
import type { QuoteSnapshot } from '../model/records';
import { sessionStatusLine } from '../workspace/quote_format';
import { translatorFor } from '../workspace/i18n/translate';

describe('storedFeedNote', () => {
  it.each([
    // Running as it should, or not running at all: nothing to note.
    ['LIVE', null, null, false],
    ['CONNECTING', null, null, false],
    ['IDLE', null, null, false],
    ['CLOSED', null, null, false],
    [null, null, null, false],
    ['', null, null, false],
    // Subscribed but not yet in step with the market: the plan's data is on its way.
    ['WAITING', '等待行情。', 'Waiting for market data.', false],
    ['STALE', '行情停滞，等待新的有效行情。', 'No recent market update.', false],
    ['REVIEW_PRICE_BASIS', '此计划使用了旧版后复权价位，请核对固定价位并保存。', 'Review adjusted levels and save.', false],
    ['UNSUPPORTED_REFERENCE', '此计划含有已停用引用，请重新选择。', 'Select a supported reference and save.', false],
    // The market loop's failure: only then is the data unavailable.
    ['incomplete candle history: Missing regular-session candles after 2006-09-14', '行情暂不可用，请检查数据源。', 'Market data unavailable.', true],
    ['stream disconnected', '行情暂不可用，请检查数据源。', 'Market data unavailable.', true],
    // A running feed whose source refuses or fails every request.
    ['Market data source not answering', '行情暂不可用，请检查数据源。', 'Market data unavailable.', true],
    // A status named like an object's own property is a failure text too.
    ['toString', '行情暂不可用，请检查数据源。', 'Market data unavailable.', true],
  ])('%j', (feed, zh, en, failed) => {
    expect(storedFeedNote(feed, translatorFor('zh'))).toBe(zh);
    expect(storedFeedNote(feed, translatorFor('en'))).toBe(en);
    expect(feedFailed(feed)).toBe(failed);
  });
});

// One feed through an outage as every view words it. The core derives the pane's stream
// status and the plans' feed status from the one record of the stream (its bars, its
// failures), so the top bar's pill, the workbench's note and the plan card must tell the
// same story at every step.
describe('one feed, every view', () => {
  const pollCtx = { streamMode: 'POLL' as const, noticeText: null, basisText: null };
  const armed = (feedStatus: string): PlanRecord => ({
    plan: plan(),
    state: { stage: 'WAITING', openQty: 0, avgEntryPrice: null, realizedPnl: 0, triggeredScaleIns: [], resolvedTakeProfits: [] },
    revision: 1,
    evaluatedMs: null,
    feedStatus,
    missingDrawings: [],
  });
  // The pane's live quote, whose own requests fail from the source's first lost one on.
  const btcQuote = (quoteFailing: boolean): QuoteSnapshot => ({
    symbol: 'CRYPTO:BRIDGE:BTCUSDT',
    last: 100,
    ts: 1,
    receivedAt: 1,
    source: 'ticker',
    facts: { session: 'CONTINUOUS', ...(quoteFailing ? { error: 'upstream network error' } : {}) },
  });
  it.each([
    // [step, stream status, plan feed status, quote failing, pill, pane error, legend, workbench note, card]
    ['first bars on their way', 'waiting', 'WAITING', false, 'SYNC', null, '24/7', 'Waiting for market data.', 'Waiting'],
    ['in step', 'receiving', 'LIVE', false, 'Connected', null, '24/7', null, 'Armed'],
    // The source's first failures: the feed has had bars, so nothing says it waits for
    // them, and nothing says it failed until the core counts the source as failing.
    ['the first failures of a source that had bars', 'receiving', 'LIVE', true, 'Connected', null, '24/7', null, 'Armed'],
    ['the source fails every request', 'failing', 'Market data source not answering', true, 'ERR', 'The data source is not answering. Retrying…', '24/7 · Connection error', 'Market data unavailable.', 'No data'],
    ['no fresh data from a source that answers', 'stale', 'STALE', false, 'Stale feed', null, '24/7', 'No recent market update.', 'Stale'],
    ['the source answers again', 'receiving', 'LIVE', false, 'Connected', null, '24/7', null, 'Armed'],
  ] as const)('%s', (_step, stream, feedStatus, quoteFailing, pill, paneError, legend, note, card) => {
    const en = translatorFor('en');
    const pane = streamStatusUpdate(stream, pollCtx, en);
    expect(en(feedStatusLabelKey(pane.status))).toBe(pill);
    expect(pane.errorMsg).toBe(paneError);
    expect(sessionStatusLine(btcQuote(quoteFailing), false, pane.status === 'ERROR')).toBe(legend);
    expect(storedFeedNote(feedStatus, en)).toBe(note);
    expect(planStatus(armed(feedStatus), en).label).toBe(card);
  });

  it('in Chinese too', () => {
    const zh = translatorFor('zh');
    const pane = streamStatusUpdate('failing', pollCtx, zh);
    expect([zh(feedStatusLabelKey(pane.status)), pane.errorMsg]).toEqual(['异常', '数据源无响应，正在重试…']);
    expect(storedFeedNote('Market data source not answering', zh)).toBe('行情暂不可用，请检查数据源。');
    expect(planStatus(armed('Market data source not answering'), zh).label).toBe('行情不可用');
  });
});
