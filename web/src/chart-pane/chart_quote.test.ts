import { describe, expect, it } from 'vitest';
import { BarBuffer } from '../../chart-engine/bar_buffer';
import type { QuoteSnapshot } from '../model/records';
import { changeModesLine, formatPrice } from '../workspace/quote_format';
import { chartTailOf, quoteBesideChart } from './chart_quote';

const DAY = 86_400_000;
const HOUR = 3_600_000;
const AAPL = 'US:NASDAQ:AAPL';
const BTC = 'CRYPTO:BINANCE:BTCUSDT';
/** Mon 28 Dec 2026 09:30 New York: the open of the newest daily bar. */
const TODAY = Date.UTC(2026, 11, 28, 14, 30);

/** A chart of daily (or hourly) bars whose newest two close at `previous` and `last`. */
function chart(symbol: string, barMs: number, previous: number, last: number, open = previous) {
  const b = new BarBuffer();
  b.loadBars([
    { time: TODAY - barMs, open: previous, high: previous, low: previous, close: previous, volume: 1 },
    { time: TODAY, open, high: Math.max(open, last), low: Math.min(open, last), close: last, volume: 1 },
  ]);
  return chartTailOf(b, symbol, barMs);
}

const quote = (q: Partial<QuoteSnapshot> & { base?: number }): QuoteSnapshot => ({
  symbol: AAPL,
  last: 100,
  ts: TODAY,
  receivedAt: TODAY,
  source: 'candle',
  facts: { session: 'REGULAR', marketClosed: false, dayBase: q.base === undefined ? null : { price: q.base, time: TODAY } },
  ...q,
});

/** What the header writes: the last price and the change modes. */
const header = (q: QuoteSnapshot) => `${formatPrice(q.last, { symbol: q.symbol })} ${changeModesLine(q, false)}`;

describe('the quote beside its chart', () => {
  it.each([
    {
      name: 'a quote the core built from the bars it had stored, the day before the chart\u2019s newest',
      q: quote({ source: 'cache', last: 110, ts: TODAY - DAY }),
      tail: chart(AAPL, DAY, 110, 121),
      want: '121.00 Day +10.00%',
    },
    {
      name: 'a stored-bar quote within the chart\u2019s newest bar: the chart\u2019s load is newer',
      q: quote({ source: 'cache', last: 118, ts: TODAY + HOUR, base: 110 }),
      tail: chart(AAPL, DAY, 110, 121),
      want: '121.00 Day +10.00%',
    },
    {
      name: 'a live candle of the day knowing no base takes the chart\u2019s previous close',
      q: quote({ last: 121 }),
      tail: chart(AAPL, DAY, 110, 121),
      want: '121.00 Day +10.00%',
    },
    {
      name: 'a quote newer than the chart keeps its price and its own base',
      q: quote({ source: 'ticker', last: 122, ts: TODAY + 2 * HOUR, base: 100 }),
      tail: chart(AAPL, DAY, 110, 121),
      want: '122.00 Day +22.00%',
    },
    {
      name: 'an intraday chart ahead of a quote of its day keeps the quote\u2019s base',
      q: quote({ last: 99, ts: TODAY - 2 * HOUR + 30 * 60_000, base: 100 }),
      tail: chart(AAPL, HOUR, 104, 105),
      want: '105.00 Day +5.00%',
    },
    {
      name: 'an intraday chart ahead of a quote of the day before drops that day\u2019s base',
      q: quote({ last: 99, ts: TODAY - DAY, base: 90 }),
      tail: chart(AAPL, HOUR, 104, 105),
      want: '105.00 Day —',
    },
    {
      name: 'an intraday chart does not make up a base its bars do not hold',
      q: quote({ last: 105, ts: TODAY + 10 * 60_000 }),
      tail: chart(AAPL, HOUR, 104, 105),
      want: '105.00 Day —',
    },
    {
      name: 'a crypto day is measured from its own open',
      q: quote({ symbol: BTC, last: 50_500, ts: TODAY, facts: { session: 'CONTINUOUS' } }),
      tail: chart(BTC, DAY, 49_000, 50_500, 50_000),
      want: '50500.00 Day +1.00% · Rolling 24h —',
    },
    {
      name: 'an after-hours quote of the day before says nothing of the chart\u2019s day',
      q: quote({ last: 111, ts: TODAY - 3 * HOUR, facts: { session: 'POST', regular: { price: 110, time: TODAY - DAY }, extendedBase: { price: 110, time: TODAY - DAY }, dayBase: { price: 100, time: TODAY - DAY } } }),
      tail: chart(AAPL, DAY, 110, 121),
      want: '121.00 Day +10.00%',
    },
  ])('$name', ({ q, tail, want }) => {
    expect(header(quoteBesideChart(q, tail))).toBe(want);
  });

  it('leaves the quote alone without a loaded chart', () => {
    const q = quote({ source: 'cache', last: 110, ts: TODAY - DAY });
    expect(quoteBesideChart(q, null)).toBe(q);
    expect(quoteBesideChart(q, chartTailOf(new BarBuffer(), AAPL, DAY))).toBe(q);
  });
});
