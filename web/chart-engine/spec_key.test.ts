/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { formatSpecNumber, indicatorSpecHash, indicatorTitle, indicatorValueRef, isCustomIndicatorKind } from './spec_key';

// The core's own key fixtures: the front end must write the same key for every request
// the core accepts. (Where the core refuses a parameter the front end clamps instead.)
const fixtures = JSON.parse(
  readFileSync(new URL('../../libs/math/tests/indicator_key_fixtures.json', import.meta.url), 'utf8'),
) as {
  requests: { kind: string; params: Record<string, never>; key?: string; error?: string }[];
  custom: { id: string; formulaHash: string; params: [string, number][]; key: string }[];
  numbers: [number, string][];
};

describe('spec keys agree with the core', () => {
  const accepted = fixtures.requests.filter((r) => r.key !== undefined);
  it('covers a real share of the core fixtures', () => {
    expect(accepted.length).toBeGreaterThan(40);
  });
  it.each(accepted.map((r) => [r.kind, JSON.stringify(r.params), r.params, r.key!] as const))(
    '%s %s',
    (kind, _shown, params, key) => {
      expect(indicatorSpecHash(kind, params)).toBe(key);
    },
  );

  it.each(fixtures.custom.map((c) => [c.id, c.formulaHash, c.params, c.key] as const))(
    'custom %j %s %j',
    (id, formulaHash, pairs, key) => {
      const definition = { formulaHash, params: pairs.map(([k, v]) => ({ key: k, defaultValue: v })) };
      expect(indicatorSpecHash(`CUSTOM:${id}`, {}, definition)).toBe(key);
    },
  );

  it.each(fixtures.numbers)('formatSpecNumber(%d) = %s', (value, text) => {
    expect(formatSpecNumber(value)).toBe(text);
  });
});

describe('spec keys where the front end falls back instead of failing', () => {
  it.each<[string, Record<string, unknown>, string | null]>([
    ['RS', { benchmark: 'nvda' }, 'rs_us~arca~spy_20_close'],
    ['SMA', { period: 5000 }, 'sma_2000_close'],
    ['SMA', { period: 0 }, 'sma_1_close'],
    ['SMA', { period: '20' }, 'sma_20_close'],
    ['SMA', { source: 'bad' }, 'sma_20_close'],
    ['SUPERTREND', { multiplier: 0 }, 'supertrend_10_0.1'],
    ['FVG', { mitigation: 'wick', minGapPct: 11 }, 'fvg_10_fill_0_1_12'],
    ['SMC', { swingLength: 1, maxOrderBlocks: 31 }, 'smc_2_1_1_wick_30_1'],
    ['sma', {}, null],
    ['UNKNOWN', {}, null],
    ['CUSTOM:', {}, null],
    ['CUSTOM:MyInd', { Len: 14, source: 'close' }, 'custom~myind~00000000~len=14'],
  ])('%s %j → %s', (kind, params, key) => {
    expect(indicatorSpecHash(kind, params as never)).toBe(key);
  });

  it('clamps and rounds declared custom parameters', () => {
    const definition = {
      formulaHash: ' AB12 ',
      params: [
        { key: 'Len', paramType: 'int', defaultValue: 14, min: 2, max: 50 },
        { key: 'k', defaultValue: 0.1234567 },
        { key: 'zz', defaultValue: 'x' },
      ],
    };
    expect(indicatorSpecHash('CUSTOM:Foo', { Len: 99.6 }, definition)).toBe('custom~foo~ab12~len=50~k=0.123457~zz=0');
    expect(isCustomIndicatorKind('CUSTOM:x')).toBe(true);
    expect(isCustomIndicatorKind('CUSTOM:')).toBe(false);
  });

  it('builds value references', () => {
    expect(indicatorValueRef('sma_20_close', 'sma')).toBe('indicator:sma_20_close:sma');
  });
});

describe('indicatorTitle', () => {
  it.each<[string, Record<string, unknown>, string]>([
    ['SMA', {}, 'SMA (20)'],
    ['BOLL', { stdDev: 2.5 }, 'BOLL (20, 2.5)'],
    ['SMA', { period: 5000 }, 'SMA (5000)'],
    ['EMA_RIBBON', {}, 'EMA Ribbon (8/13/21/55)'],
    ['SUPERTREND', { period: 'x' }, 'SuperTrend (10, 3)'],
    ['VWAP', {}, 'VWAP'],
    ['SESSION_HL', {}, 'PDH/PDL'],
    ['RS', {}, 'RS (SPY, 20)'],
    ['RS', { benchmark: 'crypto:binance:ethusdt', maPeriod: 0 }, 'RS (ETHUSDT)'],
    ['FVG', {}, 'FVG'],
    ['FVG', { minGapPct: 0.25 }, 'FVG (0.25%)'],
    ['FVG', { minGapPct: 40 }, 'FVG (10%)'],
  ])('%s %j → %s', (kind, params, title) => {
    expect(indicatorTitle(kind, params as never)).toBe(title);
  });

  it('names custom indicators by short name, name, then id', () => {
    const params = [{ key: 'len', defaultValue: 14 }, { key: 'src', defaultValue: 'close' }];
    expect(indicatorTitle('CUSTOM:cf_a', { len: 9 }, { shortName: ' Mine ', params })).toBe('Mine (9, close)');
    expect(indicatorTitle('CUSTOM:cf_a', {}, { shortName: ' ', name: 'Long', params })).toBe('Long (14, close)');
    expect(indicatorTitle('CUSTOM:cf_a', {})).toBe('cf_a');
  });
});
