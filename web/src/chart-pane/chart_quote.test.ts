import { describe, expect, it } from 'vitest';
import { BarBuffer } from '../../chart-engine/bar_buffer';
import type { QuoteSnapshot } from '../model/records';
import { changeModesLine, formatPrice, quoteDetailsTooltip } from '../workspace/quote_format';
import { chartTailOf, quoteBesideChart } from './chart_quote';

const DAY = 86_400_000;
const HOUR = 3_600_000;
const AAPL = 'US:NASDAQ:AAPL';
const BTC = 'CRYPTO:BINANCE:BTCUSDT';
const PUFA = 'CN:SSE:600000';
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

/** A chart of `barMs` bars, each [open time, close] or [open time, close, open]. */
function bars(symbol: string, barMs: number, rows: readonly (readonly [number, number, number?])[]) {
  const b = new BarBuffer();
  b.loadBars(rows.map(([time, close, open = close]) => ({ time, open, high: Math.max(open, close), low: Math.min(open, close), close, volume: 1 })));
  return chartTailOf(b, symbol, barMs);
}

const utc = (month: number, day: number, hour: number, minute = 0, year = 2026) => Date.UTC(year, month - 1, day, hour, minute);
const MINUTE = 60_000;
/**
 * An hourly New York chart, Friday 11 to Monday 14 Dec 2026 (UTC-5): Friday's last bar of
 * the session closes at 110, its after-hours and evening bars above it; then Monday's
 * pre-market and session.
 */
const FRIDAY: readonly (readonly [number, number])[] = [
  [utc(12, 11, 19), 108], // 14:00
  [utc(12, 11, 20), 110], // 15:00, closing at the bell
  [utc(12, 11, 21), 111], // 16:00, after hours
  [utc(12, 12, 0), 112], // 19:00
];
const MONDAY: readonly (readonly [number, number])[] = [
  [utc(12, 14, 9), 113], // 04:00, pre-market
  [utc(12, 14, 14, 30), 118], // 09:30
  [utc(12, 14, 15, 30), 121], // 10:30
];

describe("the day's base an intraday chart holds", () => {
  it.each([
    { name: 'the close of the last bar of the day before that opened in its session', tail: bars(AAPL, HOUR, [...FRIDAY, ...MONDAY]), want: 110 },
    { name: 'a pre-market bar is of its own day', tail: bars(AAPL, HOUR, [...FRIDAY, MONDAY[0]!]), want: 110 },
    { name: 'five-minute bars', tail: bars(AAPL, 5 * MINUTE, [[utc(12, 11, 20, 55), 110], [utc(12, 11, 21), 111], [utc(12, 14, 14, 30), 118]]), want: 110 },
    {
      name: 'four-hour bars, the last of the session running on after the bell',
      tail: bars(AAPL, 4 * HOUR, [[utc(12, 11, 16), 107], [utc(12, 11, 20), 109], [utc(12, 12, 0), 112], [utc(12, 14, 16), 121]]),
      want: 109,
    },
    {
      // Friday 12 Mar 2027 is on winter time (UTC-5), Monday 15 Mar on summer time (UTC-4):
      // Friday's bell is 21:00 UTC, not the 20:00 of Monday's clock.
      name: 'the bell of the day before read on that day\u2019s clock, across the change to summer time',
      tail: bars(AAPL, HOUR, [[utc(3, 12, 19, 0, 2027), 108], [utc(3, 12, 20, 0, 2027), 110], [utc(3, 12, 21, 0, 2027), 111], [utc(3, 15, 13, 30, 2027), 121]]),
      want: 110,
    },
    {
      name: 'an A-share chart: the last bar of the day before, across the lunch break of the day',
      tail: bars(PUFA, HOUR, [[utc(12, 11, 5), 19], [utc(12, 11, 6), 20], [utc(12, 14, 1, 30), 20.5], [utc(12, 14, 2, 30), 21], [utc(12, 14, 5), 22]]),
      want: 20,
    },
    { name: 'bars that begin on the newest bar\u2019s day hold no base', tail: bars(AAPL, HOUR, MONDAY), want: null },
    { name: 'a day of the chart that holds only its evening shows no session', tail: bars(AAPL, HOUR, [FRIDAY[3]!, ...MONDAY]), want: null },
    {
      name: 'a crypto day: the open of the bar opening at UTC midnight',
      tail: bars(BTC, HOUR, [[utc(12, 13, 23), 99], [utc(12, 14, 0), 101, 100], [utc(12, 14, 5), 103]]),
      want: 100,
    },
    {
      name: 'a crypto day whose first bar opens after a quiet midnight',
      tail: bars(BTC, HOUR, [[utc(12, 13, 22), 99], [utc(12, 14, 0, 30), 101, 100], [utc(12, 14, 5), 103]]),
      want: 100,
    },
    { name: 'a crypto chart that begins after midnight', tail: bars(BTC, HOUR, [[utc(12, 14, 1), 101, 100], [utc(12, 14, 5), 103]]), want: null },
    {
      name: 'a crypto bar across midnight',
      tail: bars(BTC, 7 * HOUR, [[utc(12, 13, 21), 99], [utc(12, 14, 4), 101, 100], [utc(12, 14, 11), 103]]),
      want: null,
    },
  ])('$name', ({ tail, want }) => {
    expect(tail?.dayBase).toBe(want);
  });

  const hourly = bars(AAPL, HOUR, [...FRIDAY, ...MONDAY]);
  const newest = MONDAY[2]![0];
  it.each([
    { name: 'a live candle knowing no base takes the close of the session before', q: quote({ last: 121, ts: newest }), want: '121.00 Day +10.00%' },
    {
      name: 'the day\u2019s quote of the round, behind the chart, shows the chart\u2019s price and base',
      q: quote({ last: 119, ts: utc(12, 14, 14, 30), base: 109.5, dayBar: true }),
      want: '121.00 Day +10.00%',
    },
    { name: 'a candle carrying another base of the same day shows the chart\u2019s', q: quote({ last: 121, ts: newest, base: 109.5 }), want: '121.00 Day +10.00%' },
    { name: 'a newer quote of the same day keeps its price', q: quote({ source: 'ticker', last: 122.1, ts: newest + 20 * MINUTE }), want: '122.10 Day +11.00%' },
    { name: 'a quote of a later day keeps its own base', q: quote({ source: 'ticker', last: 123.42, ts: newest + DAY, base: 121 }), want: '123.42 Day +2.00%' },
    {
      name: 'an after-hours quote past the chart says what it knows of its regular session',
      q: quote({ last: 123, ts: utc(12, 14, 21, 30), facts: { session: 'POST', regular: { price: 121, time: utc(12, 14, 21) }, extendedBase: { price: 121, time: utc(12, 14, 21) }, dayBase: { price: 100, time: utc(12, 11, 21) } } }),
      want: '123.00 Close 121 · Day +21.00% · After hours +1.65%',
    },
  ])('$name', ({ q, want }) => {
    expect(header(quoteBesideChart(q, hourly))).toBe(want);
  });
});

// The tooltip dates the day's base by when that price was made, never by the newest bar
// the chart happens to hold: the close of the session before, or the open of the day.
describe("the time of the day's base the chart holds", () => {
  const closeOf = (tail: ReturnType<typeof chartTailOf>) => [tail?.dayBase ?? null, tail?.dayBaseTime ?? null];
  it.each([
    {
      name: 'US daily bars: the bell of the day before, New York time',
      tail: bars(AAPL, DAY, [[utc(12, 24, 14, 30), 1512.2], [utc(12, 28, 14, 30), 1520]]),
      want: [1512.2, utc(12, 24, 21)],
    },
    {
      name: 'US daily bars on summer time: the bell is an hour earlier in UTC',
      tail: bars(AAPL, DAY, [[utc(7, 9, 13, 30), 200], [utc(7, 10, 13, 30), 201]]),
      want: [200, utc(7, 9, 20)],
    },
    { name: 'A-share daily bars: the 15:00 bell in Shanghai', tail: bars(PUFA, DAY, [[utc(12, 10, 16), 10.5], [utc(12, 11, 16), 10.6]]), want: [10.5, utc(12, 11, 7)] },
    { name: 'crypto daily bars: the day\u2019s own open', tail: bars(BTC, DAY, [[utc(12, 27, 0), 90], [utc(12, 28, 0), 95, 91]]), want: [91, utc(12, 28, 0)] },
    { name: 'one daily bar knows no base, nor its time', tail: bars(AAPL, DAY, [[utc(12, 28, 14, 30), 1520]]), want: [null, null] },
    { name: 'hourly bars: the end of the bar that closed at the bell', tail: bars(AAPL, HOUR, [...FRIDAY, ...MONDAY]), want: [110, utc(12, 11, 21)] },
    {
      name: 'four-hour bars running past the bell: the bell itself',
      tail: bars(AAPL, 4 * HOUR, [[utc(12, 11, 16), 107], [utc(12, 11, 20), 109], [utc(12, 12, 0), 112], [utc(12, 14, 16), 121]]),
      want: [109, utc(12, 11, 21)],
    },
    { name: 'crypto hourly bars: UTC midnight', tail: bars(BTC, HOUR, [[utc(12, 13, 23), 99], [utc(12, 14, 0), 101, 100], [utc(12, 14, 5), 103]]), want: [100, utc(12, 14, 0)] },
  ])('$name', ({ tail, want }) => {
    expect(closeOf(tail)).toEqual(want);
  });

  it("a quote behind the chart shows the chart's base with the base's own time, not its newest bar's", () => {
    const tail = bars(AAPL, DAY, [[utc(12, 24, 14, 30), 1512.2], [utc(12, 28, 14, 30), 1520]]);
    const shown = quoteBesideChart(quote({ source: 'cache', last: 1500, ts: utc(12, 24, 14, 30) }), tail);
    expect(shown.facts?.dayBase).toEqual({ price: 1512.2, time: utc(12, 24, 21) });
    const line = quoteDetailsTooltip(shown, false, false).split('\n').find((l) => l.startsWith('Daily basis'));
    expect(line).toMatch(/^Daily basis 1512\.2 · 12\/24\/2026, 16:00:00 /);
    // A base whose time no one knows is written without one.
    const untimed = quoteDetailsTooltip(quote({ facts: { session: 'REGULAR', dayBase: { price: 1512.2, time: null } } }), false, false);
    expect(untimed.split('\n')).toContain('Daily basis 1512.2');
  });
});
