import { beforeEach, describe, expect, it } from 'vitest';
import { isTimeframeSupported, nearestSupportedTimeframe, setTimeframeRoutes, symbolRoute } from './timeframe_support';
import type { ProviderStatus } from './records';

const provider = (id: string, ranges: ProviderStatus['timeframeRanges'], routes: [string, string, boolean][], enabled = true): ProviderStatus => ({
  id,
  enabled,
  timeframeRanges: ranges,
  chartRoutes: routes.map(([market, exchange, selected]) => ({ market, exchange, selected })),
});

beforeEach(() => setTimeframeRoutes([]));

describe('timeframe support registry', () => {
  it('takes the route up to the last colon', () => {
    expect(symbolRoute('CRYPTO:BINANCE:BTCUSDT')).toBe('CRYPTO:BINANCE');
  });

  it('supports everything on a route without an entry', () => {
    expect(isTimeframeSupported('US:NASDAQ:AAPL', '7h')).toBe(true);
    expect(isTimeframeSupported('US:NASDAQ:AAPL', 'junk')).toBe(true);
    expect(nearestSupportedTimeframe('US:NASDAQ:AAPL', '7h')).toBe('7h');
  });

  const daily = provider('yahoo', [{ unit: 'd', min: 1, max: 1 }, { unit: 'w', min: 1, max: 1 }], [['US', 'NASDAQ', true]]);
  const minutes = provider('bin', [{ unit: 'm', min: 1, max: 30 }, { unit: 'h', min: 1, max: 12 }, { unit: 'M', min: 1, max: 1 }], [['CRYPTO', 'BINANCE', true]]);
  const cases: { tf: string; symbol: string; supported: boolean; nearest: string }[] = [
    { symbol: 'US:NASDAQ:AAPL', tf: '1d', supported: true, nearest: '1d' },
    { symbol: 'US:NASDAQ:AAPL', tf: '5m', supported: false, nearest: '1d' },
    { symbol: 'US:NASDAQ:AAPL', tf: '2d', supported: false, nearest: '1d' },
    { symbol: 'CRYPTO:BINANCE:BTCUSDT', tf: '30m', supported: true, nearest: '30m' },
    { symbol: 'CRYPTO:BINANCE:BTCUSDT', tf: '45m', supported: false, nearest: '1m' },
    { symbol: 'CRYPTO:BINANCE:BTCUSDT', tf: '1M', supported: true, nearest: '1M' },
    { symbol: 'CRYPTO:BINANCE:BTCUSDT', tf: '3M', supported: false, nearest: '1m' },
    { symbol: 'CRYPTO:BINANCE:BTCUSDT', tf: 'xm', supported: false, nearest: '1m' },
    { symbol: 'CRYPTO:BINANCE:BTCUSDT', tf: '1s', supported: false, nearest: '1m' },
  ];
  it.each(cases)('$symbol $tf', ({ symbol, tf, supported, nearest }) => {
    setTimeframeRoutes([daily, minutes]);
    expect(isTimeframeSupported(symbol, tf)).toBe(supported);
    expect(nearestSupportedTimeframe(symbol, tf)).toBe(nearest);
  });

  it('the month unit does not admit minutes', () => {
    setTimeframeRoutes([provider('m', [{ unit: 'M', min: 1, max: 12 }], [['CN', 'SSE', true]])]);
    expect(isTimeframeSupported('CN:SSE:600000', '3m')).toBe(false);
    expect(isTimeframeSupported('CN:SSE:600000', '3M')).toBe(true);
  });

  it('ignores disabled providers, providers without ranges and unselected routes', () => {
    setTimeframeRoutes([
      provider('off', [{ unit: 'd', min: 1, max: 1 }], [['US', 'NASDAQ', true]], false),
      provider('none', null, [['US', 'NYSE', true]]),
      provider('unsel', [{ unit: 'd', min: 1, max: 1 }], [['CN', 'SSE', false]]),
    ]);
    for (const s of ['US:NASDAQ:AAPL', 'US:NYSE:IBM', 'CN:SSE:600000']) expect(isTimeframeSupported(s, '5m')).toBe(true);
  });

  it('the later provider on a route decides, and a reload replaces the table', () => {
    setTimeframeRoutes([
      provider('a', [{ unit: 'm', min: 1, max: 60 }], [['US', 'NASDAQ', true]]),
      provider('b', [{ unit: 'd', min: 1, max: 1 }], [['US', 'NASDAQ', true]]),
    ]);
    expect(isTimeframeSupported('US:NASDAQ:AAPL', '5m')).toBe(false);
    setTimeframeRoutes([]);
    expect(isTimeframeSupported('US:NASDAQ:AAPL', '5m')).toBe(true);
  });

  it('a route with an empty range list keeps the timeframe as asked', () => {
    setTimeframeRoutes([provider('e', [], [['US', 'NASDAQ', true]])]);
    expect(isTimeframeSupported('US:NASDAQ:AAPL', '5m')).toBe(false);
    expect(nearestSupportedTimeframe('US:NASDAQ:AAPL', '5m')).toBe('5m');
  });
});
