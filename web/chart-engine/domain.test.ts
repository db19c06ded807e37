import { describe, expect, it } from 'vitest';
import {
  defaultBenchmarkFor,
  isCustomTimeframe,
  normalizeBenchmark,
  normalizeTimeframe,
  parseSymbolId,
  timeframeToMs,
  venueLabel,
  type TimeframeUnit,
} from './domain';

describe('parseSymbolId', () => {
  it('reads a canonical id without changing its case', () => {
    expect(parseSymbolId('CRYPTO:BINANCE:BTCUSDT')).toEqual({ market: 'CRYPTO', exchange: 'BINANCE', code: 'BTCUSDT' });
    expect(parseSymbolId('US:nasdaq:aapl')).toEqual({ market: 'US', exchange: 'nasdaq', code: 'aapl' });
  });

  it.each([
    ['crypto:BINANCE:BTCUSDT', 'Unsupported market in SymbolId: "crypto"'],
    ['US::SPY', 'Empty exchange or code in SymbolId: "US::SPY"'],
    ['US:ARCA:', 'Empty exchange or code in SymbolId: "US:ARCA:"'],
    ['US:ARCA:SPY:X', 'Invalid canonical SymbolId: "US:ARCA:SPY:X". Expected MARKET:EXCHANGE:CODE'],
    ['SPY', 'Invalid canonical SymbolId: "SPY". Expected MARKET:EXCHANGE:CODE'],
  ])('refuses %s', (text, message) => {
    expect(() => parseSymbolId(text)).toThrow(new Error(message));
  });
});

describe('timeframes', () => {
  it.each([
    ['1s', 1_000], ['1m', 60_000], ['4h', 14_400_000], ['1d', 86_400_000], ['1w', 604_800_000], ['1M', 2_592_000_000],
    ['7m', 420_000], ['90m', 5_400_000], ['2M', 5_184_000_000], ['1000m', 60_000], ['07m', 60_000],
    [' 5m', 60_000], ['abc', 60_000], ['constructor', 60_000], ['', 60_000],
  ])('timeframeToMs(%j) = %d', (code, ms) => {
    expect(timeframeToMs(code)).toBe(ms);
  });

  it('isCustomTimeframe trims but timeframeToMs does not', () => {
    expect(isCustomTimeframe(' 5m ')).toBe(true);
    expect(isCustomTimeframe('0m')).toBe(false);
    expect(isCustomTimeframe('5y')).toBe(false);
  });

  it.each<[number, TimeframeUnit, string | null]>([
    [60, 's', '1m'], [120, 's', '120s'], [120, 'm', '2h'], [1440, 'm', '1d'], [90, 'm', '90m'],
    [1500, 'm', null], [2880, 'm', null], [0, 'm', null], [2.5, 'h', null], [24, 'h', '1d'], [48, 'h', '48h'],
    [7, 'd', '1w'], [14, 'd', '14d'], [3, 'M', '3M'],
  ])('normalizeTimeframe(%d, %s) = %s', (count, unit, code) => {
    expect(normalizeTimeframe(count, unit)).toBe(code);
  });
});

describe('venues and benchmarks', () => {
  it('labels venues by locale and passes other exchanges through', () => {
    expect(venueLabel('BINANCE', 'en')).toBe('Binance · Spot');
    expect(venueLabel('OKX-SWAP', 'zh')).toBe('OKX · 永续合约');
    expect(venueLabel('NASDAQ', 'en')).toBe('NASDAQ');
  });

  it.each<[unknown, string]>([
    [' crypto:binance:ethusdt ', 'CRYPTO:BINANCE:ETHUSDT'], ['nvda', 'US:ARCA:SPY'], [42, 'US:ARCA:SPY'],
    ['EU:X:Y', 'US:ARCA:SPY'], ['US::SPY', 'US:ARCA:SPY'],
  ])('normalizeBenchmark(%j) = %s', (value, expected) => {
    expect(normalizeBenchmark(value)).toBe(expected);
  });

  it.each([
    ['', 'US:ARCA:SPY'], ['CRYPTO:BINANCE:btcusdt', 'CRYPTO:BINANCE:ETHUSDT'], ['CRYPTO:OKX:SOLUSDT', 'CRYPTO:BINANCE:BTCUSDT'],
    ['CN:sse:000001', 'CN:SSE:510300'], ['CN:SZSE:000001', 'CN:SSE:000001'], ['US:ARCA:SPY', 'US:NASDAQ:QQQ'],
    ['US:NASDAQ:AAPL', 'US:ARCA:SPY'],
  ])('defaultBenchmarkFor(%j) = %s', (symbol, expected) => {
    expect(defaultBenchmarkFor(symbol)).toBe(expected);
  });
});
