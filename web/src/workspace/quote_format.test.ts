import { describe, expect, it } from 'vitest';
import {
  changeModeLabel,
  changeModesLine,
  formatChangePct,
  formatCompactNumber,
  formatPrice,
  formatVolumeLabel,
  isOlderQuote,
  isReferenceableIndicatorKind,
  quoteChangeSummary,
  quoteDetailsTooltip,
  quoteIssueLabel,
  quoteMetric,
  sessionStatusLine,
  sortSymbolsByMetric,
  type ChangeMode,
} from './quote_format';
import type { QuoteFacts, QuoteSnapshot } from '../model/records';

const T = 1_700_000_000_000;
function quote(symbol: string, last: number, facts?: QuoteFacts, extra: Partial<QuoteSnapshot> = {}): QuoteSnapshot {
  return { symbol, last, ts: T, receivedAt: T + 5, source: 'ticker', facts, ...extra };
}
const pt = (price: number) => ({ price, time: T });

const post = quote('US:NASDAQ:AAPL', 106, { session: 'POST', dayBase: pt(100), regular: pt(105), extendedBase: pt(105) });

describe('quoteMetric', () => {
  const cases: { name: string; q: QuoteSnapshot | null; mode: ChangeMode; want: number | undefined }[] = [
    { name: 'no quote', q: null, mode: 'day', want: undefined },
    { name: 'NaN last', q: quote('X:Y:Z', NaN, { dayBase: pt(1) }), mode: 'last', want: undefined },
    { name: 'last without facts', q: quote('X:Y:Z', 7), mode: 'last', want: 7 },
    { name: 'day without facts', q: quote('X:Y:Z', 7), mode: 'day', want: undefined },
    { name: 'pre in a regular session', q: quote('US:N:A', 7, { session: 'REGULAR', extendedBase: pt(5) }), mode: 'pre', want: undefined },
    { name: 'day after hours uses the regular price', q: post, mode: 'day', want: 5 },
    { name: 'post against its own basis', q: post, mode: 'post', want: (106 / 105 - 1) * 100 },
    { name: 'zero basis', q: quote('X:Y:Z', 7, { dayBase: pt(0) }), mode: 'day', want: undefined },
    { name: 'rolling', q: quote('CRYPTO:B:X', 110, { rollingBase: pt(100), session: 'CONTINUOUS' }), mode: 'rolling', want: 10.000000000000009 },
  ];
  it.each(cases)('$name', ({ q, mode, want }) => {
    const got = quoteMetric(q, mode);
    if (want === undefined) expect(got).toBeUndefined();
    else expect(got).toBeCloseTo(want, 9);
  });
});

describe('quoteChangeSummary', () => {
  it('a regular quote has no secondary change', () => {
    expect(quoteChangeSummary(quote('US:N:A', 10, { session: 'REGULAR', dayBase: pt(8) }), 'day', true)).toEqual({
      primaryPct: 25, secondaryLabel: null, secondaryPct: undefined, regularClosePrice: null, extendedSession: null,
    });
  });
  it('after hours shows the extended change beside the day change, and the reverse', () => {
    const s = quoteChangeSummary(post, 'day', false);
    expect(s.primaryPct).toBeCloseTo(5);
    expect(s.secondaryLabel).toBe('Post');
    expect(s.secondaryPct).toBeCloseTo(0.952, 3);
    expect(s.regularClosePrice).toBe(105);
    expect(s.extendedSession).toBe('POST');
    const r = quoteChangeSummary(post, 'post', true);
    expect(r.secondaryLabel).toBe('日');
    expect(r.secondaryPct).toBeCloseTo(5);
  });
  it('overnight is labelled Night, and an absent value drops the label', () => {
    const q = quote('US:N:A', 10, { session: 'OVERNIGHT', extendedBase: pt(8) });
    expect(quoteChangeSummary(q, 'last', false).secondaryLabel).toBe('Night');
    expect(quoteChangeSummary(q, 'overnight', false).secondaryLabel).toBeNull();
  });
});

describe('sortSymbolsByMetric', () => {
  const quotes = new Map<string, QuoteSnapshot>([
    ['A', quote('A', 90, { dayBase: pt(100) })],
    ['B', quote('B', 110, { dayBase: pt(100) })],
    ['C', quote('C', 50, { dayBase: pt(100) })],
  ]);
  it('puts symbols without a value last in both directions, in their order', () => {
    expect(sortSymbolsByMetric(['X', 'A', 'Y', 'B', 'C'], quotes, 'day', -1)).toEqual(['B', 'A', 'C', 'X', 'Y']);
    expect(sortSymbolsByMetric(['X', 'A', 'Y', 'B', 'C'], quotes, 'day', 1)).toEqual(['C', 'A', 'B', 'X', 'Y']);
  });
});

describe('formatChangePct', () => {
  it.each([
    [-1.234, '−1.23%'],
    [0, '0.00%'],
    [-0.004, '−0.00%'],
    [2.5, '+2.50%'],
    [undefined, '—'],
    [NaN, '—'],
  ])('%s gives %s', (v, want) => expect(formatChangePct(v as number)).toBe(want));
});

describe('formatPrice', () => {
  it.each([
    { price: 0.005, symbol: 'US:NASDAQ:X', want: '0.005000' },
    { price: 50, symbol: 'CRYPTO:BINANCE:BTCUSDT', want: '50.0000' },
    { price: 0.00001428, symbol: 'CRYPTO:BINANCE:X', want: '0.00001428' },
    { price: 92500, symbol: 'CRYPTO:BINANCE:BTCUSDT', trim: true, want: '92500' },
    { price: -0.001, symbol: 'US:NASDAQ:X', want: '-0.001000' },
    { price: -0.0000001, symbol: 'US:NASDAQ:X', precision: 2, want: '0.00' },
    { price: 182.5, symbol: 'US:NASDAQ:X', trim: true, want: '182.5' },
    { price: 0.0005, symbol: 'CRYPTO:B:X', precision: 2, want: '0.0005000' },
    { price: 12.3456, symbol: 'CN:SSE:600000', precision: 12, want: '12.34560000' },
    { price: 0, symbol: 'CRYPTO:B:X', want: '0.00' },
    { price: 1.005, symbol: 'US:N:X', want: '1.00' },
    { price: null, symbol: 'US:N:X', want: '—' },
    { price: Infinity, symbol: 'US:N:X', want: '—' },
  ])('$price on $symbol gives $want', ({ price, symbol, precision, trim, want }) => {
    expect(formatPrice(price as number, { symbol, precision, trimTrailingZeros: trim })).toBe(want);
  });
});

describe('formatCompactNumber and volume labels', () => {
  it.each([
    [1234, '1.2K'],
    [0.123456, '0.123'],
    [12.7, '13'],
    [999_999, '1000.0K'],
    [1_000_000, '1.0M'],
    [2_500_000_000, '2.5B'],
    [0, '0'],
    [0.5, '0.5'],
  ])('%s gives %s', (n, want) => expect(formatCompactNumber(n)).toBe(want));

  it('prefers the 24h base volume, then the day lots', () => {
    expect(formatVolumeLabel(quote('CRYPTO:B:BTCUSDT', 1, { volume24h: { base: 1234, quote: null, contracts: null } }), false, 'BTC')).toBe('24h 1.2K BTC');
    expect(formatVolumeLabel(quote('CRYPTO:B:BTCUSDT', 1, { volume24h: { base: 1234, quote: null, contracts: null } }), true)).toBe('24h 1.2K 基础币');
    expect(formatVolumeLabel(quote('CN:SSE:600000', 1, { dayLots: 12_700 }), true)).toBe('当日 12.7K 手');
    expect(formatVolumeLabel(quote('CN:SSE:600000', 1, { dayLots: 3 }), false)).toBe('Day 3 lots');
    expect(formatVolumeLabel(quote('CN:SSE:600000', 1, {}), false)).toBe('—');
  });
});

describe('labels and lines', () => {
  it('names modes and issues in both languages', () => {
    expect(changeModeLabel('post', true)).toBe('盘后');
    expect(changeModeLabel('rolling', false)).toBe('Rolling 24h');
    expect(quoteIssueLabel('DISABLED', false)).toBe('Source disabled');
    expect(quoteIssueLabel('timeout', true)).toBe('来源连接异常');
    expect(quoteIssueLabel('', true)).toBe('');
  });

  it('writes the after-hours modes line', () => {
    const q = quote('US:NASDAQ:AAPL', 181.86, { session: 'POST', regular: pt(182.5), dayBase: pt(180.336), extendedBase: pt(182.5) });
    expect(changeModesLine(q, false)).toBe('Close 182.5 · Day +1.20% · After hours −0.35%');
  });

  it('adds rolling for crypto only', () => {
    expect(changeModesLine(quote('CRYPTO:B:X', 110, { rollingBase: pt(100), dayBase: pt(100) }), true)).toBe('日涨跌 +10.00% · 滚动 24h +10.00%');
  });

  it.each([
    { facts: { session: 'REGULAR', delayMinutes: 0 }, zh: false, want: 'Regular' },
    { facts: { session: 'LUNCH_BREAK', marketClosed: true, delayMinutes: 15, error: 'x' }, zh: true, want: '休市 · 休市 · 延迟 15m · 连接异常' },
    { facts: { session: 'CONTINUOUS' }, zh: false, want: '24/7' },
    { facts: {}, zh: false, want: '' },
  ])('status line $want', ({ facts, zh, want }) => {
    expect(sessionStatusLine(quote('US:N:A', 1, facts as QuoteFacts), zh)).toBe(want);
  });

  // The tooltips of rows and readouts name the source as the data-source manager does,
  // in the screen's language: never "bridge-cn" or "us-eastmoney".
  it.each([
    ['CN:BRIDGE:600519', 'bridge-cn', true, 'CN:BRIDGE:600519 · 本机桥接'],
    ['US:BRIDGE:AAPL', 'bridge-us', false, 'US:BRIDGE:AAPL · Local bridge'],
    ['CRYPTO:BRIDGE:BTCUSDT', 'bridge-crypto', true, 'CRYPTO:BRIDGE:BTCUSDT · 本机桥接'],
    ['CN:SSE:600519', 'cn-equities', true, 'CN:SSE:600519 · 东方财富'],
    ['CRYPTO:BINANCE:BTCUSDT', 'binance', false, 'CRYPTO:BINANCE:BTCUSDT · Binance · Spot'],
    ['US:NASDAQ:AAPL', '', false, 'US:NASDAQ:AAPL · —'],
  ])('names the source of %s (%s) by its display name', (symbol, provider, zh, want) => {
    expect(quoteDetailsTooltip(quote(symbol, 1, { provider }), zh, false).split('\n')[0]).toBe(want);
  });

  it('builds the details tooltip in order and drops empty lines', () => {
    const q = quote(
      'US:NASDAQ:AAPL',
      106,
      { provider: 'us-equities', session: 'POST', regular: pt(105), dayBase: pt(100), requestMs: 42, volume24h: { base: 1234.567891234, quote: null, contracts: 3 }, error: 'socket closed' },
      { source: 'candle' },
    );
    const lines = quoteDetailsTooltip(q, false, true).split('\n');
    expect(lines[0]).toBe('US:NASDAQ:AAPL · Yahoo Finance (Real-Time WS + Extended)');
    expect(lines[1]).toBe('Post · Connection error');
    expect(lines[2]).toBe('Close 105 · Day +5.00% · After hours —');
    expect(lines[3]).toMatch(/^Sampled bar start .+ · America\/New_York$/);
    expect(lines[4]).toMatch(/^Received locally /);
    expect(lines[5]).toBe('Last trade time —');
    expect(lines[6]).toMatch(/^Regular quote 105 · /);
    expect(lines[7]).toMatch(/^Daily basis 100 · /);
    expect(lines.slice(8)).toEqual(['Request duration 42 ms', '24h volume (base asset) 1234.567891', '24h contracts 3', 'socket closed']);
    // A request that failed while its source does not count as failed is no failure of
    // the view: neither the session line nor the error's text says so.
    const live = quoteDetailsTooltip(q, false, false).split('\n');
    expect(live[1]).toBe('Post');
    expect(live.at(-1)).toBe('24h contracts 3');
  });

  it('tells the source\'s error in the screen\'s language when it is one of the core\'s sentences', () => {
    const failed = (error: string) => quote('US:NASDAQ:AAPL', 106, { provider: 'us-equities', error });
    expect(quoteDetailsTooltip(failed('Market data source not answering'), true, true).split('\n').at(-1)).toBe('行情数据源无应答');
    expect(quoteDetailsTooltip(failed('upstream request timed out'), false, true).split('\n').at(-1)).toBe('upstream request timed out');
    // A source's own words stay as it sent them.
    expect(quoteDetailsTooltip(failed('socket closed'), true, true).split('\n').at(-1)).toBe('socket closed');
  });
});

describe('isOlderQuote', () => {
  const base = quote('A', 1);
  const candle: QuoteSnapshot = { ...base, source: 'candle', facts: { session: 'REGULAR' } };
  const HOUR = 3_600_000;
  const MINUTE = 60_000;
  const DAY = 24 * HOUR;
  // Read from the day's bar: timed at the day's open, five hours before `candle`.
  const dayBar: QuoteSnapshot = { ...candle, ts: T - 5 * HOUR, dayBar: true };
  it.each([
    { name: 'cache is older than live', a: { ...base, source: 'cache' }, b: base, want: true },
    { name: 'live is not older than cache by source', a: base, b: { ...base, source: 'cache', ts: T - 1 }, want: false },
    // A row seeded from a stored minute bar, then the source's quote read from the day's
    // bar: timed at the day's open, hours before the stored minute, it still replaces it.
    { name: "the day's bar replaces a later stored bar", a: { ...dayBar, receivedAt: T + 9 }, b: { ...base, source: 'cache', ts: T + HOUR }, want: false },
    { name: 'a stored bar never replaces a candle, even a later one', a: { ...base, source: 'cache', ts: T + HOUR, receivedAt: T + 9 }, b: candle, want: true },
    { name: 'cache against cache goes by time', a: { ...base, source: 'cache', ts: T - 1 }, b: { ...base, source: 'cache' }, want: true },
    { name: 'earlier ts', a: { ...base, ts: T - 1 }, b: base, want: true },
    { name: 'equal ts falls to receivedAt', a: { ...base, receivedAt: T }, b: base, want: true },
    { name: 'missing ts falls to receivedAt', a: { ...base, ts: null, receivedAt: T + 9 }, b: base, want: false },
    // The day's bar and a candle of its day go by when they were fetched, both ways.
    { name: "the day's bar fetched after the candle", a: { ...dayBar, receivedAt: T + 9 }, b: candle, want: false },
    { name: "the day's bar fetched before the candle", a: { ...dayBar, receivedAt: T - 9 }, b: candle, want: true },
    { name: "a candle polled before the day's bar was fetched", a: { ...candle, receivedAt: T - 9 }, b: dayBar, want: true },
    { name: "a candle polled after the day's bar was fetched", a: { ...candle, receivedAt: T + 9 }, b: dayBar, want: false },
    { name: 'a bridge day from 16:00 UTC holds a candle of the next date', a: { ...dayBar, ts: T - 20 * HOUR, receivedAt: T + 9 }, b: candle, want: false },
    { name: 'a ticker is not a bar', a: { ...dayBar, source: 'ticker', dayBar: undefined, receivedAt: T + 9 }, b: candle, want: true },
    { name: "an earlier day's bar", a: { ...dayBar, ts: T - 25 * HOUR, receivedAt: T + 9 }, b: candle, want: true },
    { name: 'an after-hours candle is not of the bar', a: { ...dayBar, receivedAt: T + 9 }, b: { ...candle, facts: { session: 'POST' } }, want: true },
    // A five-minute quote of the 09:30 bar, made at 09:34, is no day's bar.
    { name: 'a 5-minute quote of 09:30 after a 1-minute candle of 09:33', a: { ...candle, ts: T - 3 * MINUTE, receivedAt: T + 9 }, b: candle, want: true },
    // A cached time more than a day ahead of the clock counts as none: arrival decides, so
    // the row does not freeze on it. Up to a day ahead it still counts.
    { name: 'a cached time a week ahead does not hold off a newer quote', a: { ...base, receivedAt: T + 9 }, b: { ...base, ts: T + 7 * DAY }, want: false },
    { name: 'a cached time a day and a millisecond ahead counts as none', a: { ...base, receivedAt: T + 9 }, b: { ...base, ts: T + DAY + 1 }, want: false },
    { name: 'a cached time exactly a day ahead still counts', a: { ...base, receivedAt: T + 9 }, b: { ...base, ts: T + DAY }, want: true },
    { name: 'a cached time an hour ahead still counts', a: { ...base, receivedAt: T + 9 }, b: { ...base, ts: T + HOUR }, want: true },
    { name: 'an arriving time far ahead does not win by its time', a: { ...base, ts: T + 2 * DAY, receivedAt: T }, b: base, want: true },
    { name: 'an arriving time far ahead, received later, replaces by arrival', a: { ...base, ts: T + 2 * DAY, receivedAt: T + 9 }, b: base, want: false },
    { name: 'both far ahead: arrival decides', a: { ...base, ts: T + 2 * DAY, receivedAt: T + 9 }, b: { ...base, ts: T + 3 * DAY }, want: false },
    { name: 'stored bars never replace a live quote, however late', a: { ...base, source: 'cache', receivedAt: T + 9 }, b: { ...base, ts: T + 7 * DAY }, want: true },
  ])('$name', ({ a, b, want }) => expect(isOlderQuote(a as QuoteSnapshot, b, T)).toBe(want));
});

it('every built-in kind but RS is referenceable', () => {
  expect(isReferenceableIndicatorKind('SMA')).toBe(true);
  expect(isReferenceableIndicatorKind('ADX')).toBe(true);
  expect(isReferenceableIndicatorKind('RS')).toBe(false);
  expect(isReferenceableIndicatorKind('CUSTOM:x')).toBe(false);
});
