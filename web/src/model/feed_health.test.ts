import { describe, expect, it } from 'vitest';
import { feedStatusLabelKey, streamStatusUpdate } from '../chart-pane/feed_status';
import { storedFeedNote } from '../plans/feed_status';
import { planStatus } from '../plans/plan_desk';
import { plan } from '../plans/plan_fixture';
import { QuoteBoard, type CellLike, type RowCells } from '../watchlist/quote_board';
import { sessionStatusLine } from '../workspace/quote_format';
import { translatorFor } from '../workspace/i18n/translate';
import { paneFeedHealth, planFeedHealth, rowFeedHealth, type FeedHealth } from './feed_health';
import type { PlanRecord } from './plans';
import type { QuoteSnapshot } from './records';

const BTC = 'CRYPTO:BRIDGE:BTCUSDT';

function cell(): CellLike {
  const classes = new Set<string>();
  return {
    textContent: '',
    title: '',
    classList: {
      add: (...c: string[]) => c.forEach((x) => classes.add(x)),
      remove: (...c: string[]) => c.forEach((x) => classes.delete(x)),
      toggle: (c: string, force?: boolean) => {
        const on = force ?? !classes.has(c);
        if (on) classes.add(c);
        else classes.delete(c);
        return on;
      },
    },
  };
}

/** A watchlist row of BTC as the board paints it from the quote and the issue it holds. */
function paintedRow(quote: QuoteSnapshot, issue: string | undefined): RowCells {
  const board = new QuoteBoard({ request: () => 0, cancel: () => undefined });
  board.locale = 'en';
  board.setListed([BTC]);
  const cells: RowCells = { row: cell(), price: cell(), priceSub: cell(), change: cell(), changeSub: cell(), volume: cell() };
  board.register(BTC, cells);
  board.quiet([quote]);
  board.setIssues(issue ? { [BTC]: issue } : {}, [BTC]);
  return cells;
}

// One source through an outage, as every view of it words it. The core tells each view
// in its own channel's terms (the pane's stream status, the plan's feed status, the
// row's quote and the issue of its symbol), all from the one record of the source; read
// through the shared rule they say the same word at every step, and each view shows it.
describe('one source, every view', () => {
  const pollCtx = { streamMode: 'POLL' as const, noticeText: null, basisText: null };
  const armed = (feedStatus: string): PlanRecord => ({
    plan: plan(),
    state: { stage: 'WAITING', openQty: 0, avgEntryPrice: null, realizedPnl: 0, triggeredScaleIns: [], resolvedTakeProfits: [] },
    revision: 1,
    evaluatedMs: null,
    feedStatus,
    missingDrawings: [],
  });
  // The source's quote, whose own requests fail from the source's first lost one on.
  const btcQuote = (quoteFailing: boolean, source: QuoteSnapshot['source'] = 'ticker'): QuoteSnapshot => ({
    symbol: BTC,
    last: 100,
    ts: 1,
    receivedAt: 1,
    source,
    facts: { session: 'CONTINUOUS', ...(quoteFailing ? { error: 'upstream network error' } : {}) },
  });
  const failing = 'Market data source not answering';
  it.each([
    // [step, stream status, plan feed status, quote failing, row issue, word, pill, pane error, legend, workbench note, card, row mark]
    ['first bars on their way', 'waiting', 'WAITING', false, undefined, 'live', 'SYNC', null, '24/7', 'Waiting for market data.', 'Waiting', ''],
    ['in step', 'receiving', 'LIVE', false, undefined, 'live', 'Connected', null, '24/7', null, 'Armed', ''],
    // The source's first failures: the feed has had bars, so nothing says it waits for
    // them, and nothing says it failed until the core counts the source as failing.
    ['the first failures of a source that had bars', 'receiving', 'LIVE', true, undefined, 'live', 'Connected', null, '24/7', null, 'Armed', ''],
    ['the source fails every request', 'failing', failing, true, 'upstream network error', 'failed', 'ERR', 'The data source is not answering. Retrying…', '24/7 · Connection error', 'Market data unavailable.', 'No data', 'ERR'],
    ['no fresh data from a source that answers', 'stale', 'STALE', false, undefined, 'stale', 'Stale feed', null, '24/7', 'No recent market update.', 'Stale', ''],
    ['the source answers again', 'receiving', 'LIVE', false, undefined, 'live', 'Connected', null, '24/7', null, 'Armed', ''],
  ] as const)('%s', (_step, stream, feedStatus, quoteFailing, issue, word, pill, paneError, legend, note, card, mark) => {
    const en = translatorFor('en');
    const pane = streamStatusUpdate(stream, pollCtx, en);
    const quote = btcQuote(quoteFailing);
    // The shared word. A row hears of staleness only as a stand-in's (below): a source
    // that answers with the same price has a live row.
    const want: FeedHealth = word;
    expect(paneFeedHealth(pane.status)).toBe(want);
    expect(planFeedHealth(feedStatus)).toBe(want);
    expect(rowFeedHealth(quote, issue)).toBe(want === 'stale' ? 'live' : want);
    // What each view shows of it.
    expect(en(feedStatusLabelKey(pane.status))).toBe(pill);
    expect(pane.errorMsg).toBe(paneError);
    expect(sessionStatusLine(quote, false, paneFeedHealth(pane.status) === 'failed')).toBe(legend);
    expect(storedFeedNote(feedStatus, en)).toBe(note);
    expect(planStatus(armed(feedStatus), en).label).toBe(card);
    const row = paintedRow(quote, issue);
    expect(row.priceSub.textContent).toBe(mark);
    expect(row.row.title.includes('Connection error')).toBe(want === 'failed');
  });

  it("calls a price the local cache stands in with stale, as the pill calls a feed's", () => {
    expect(rowFeedHealth(btcQuote(false, 'cache'), undefined)).toBe('stale');
    expect(paintedRow(btcQuote(false, 'cache'), undefined).priceSub.textContent).toBe('Stale');
    // A failed source outranks it.
    expect(rowFeedHealth(btcQuote(false, 'cache'), 'upstream network error')).toBe('failed');
  });

  it('in Chinese too', () => {
    const zh = translatorFor('zh');
    const pane = streamStatusUpdate('failing', pollCtx, zh);
    expect([zh(feedStatusLabelKey(pane.status)), pane.errorMsg]).toEqual(['异常', '数据源无响应，正在重试…']);
    expect(storedFeedNote(failing, zh)).toBe('行情暂不可用，请检查数据源。');
    expect(planStatus(armed(failing), zh).label).toBe('行情不可用');
    expect(zh('watchlist.feedFailed')).toBe(zh('topbar.error'));
  });
});

describe('planFeedHealth', () => {
  it.each([
    [null, 'live'],
    ['', 'live'],
    ['CONNECTING', 'live'],
    ['CLOSED', 'live'],
    ['REVIEW_PRICE_BASIS', 'live'],
    ['STALE', 'stale'],
    ['stream disconnected', 'failed'],
    // A status named like an object's own property is a failure's text too.
    ['toString', 'failed'],
  ] as const)('%j', (feed, want) => {
    expect(planFeedHealth(feed)).toBe(want);
  });
});
