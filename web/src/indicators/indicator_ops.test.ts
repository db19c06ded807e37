import { describe, expect, it } from 'vitest';
import type { IndicatorMeta, IndicatorParamMeta } from '../model/indicator_catalog';
import { fixtureCatalog, fixtureEntry } from '../model/indicator_catalog_fixture';
import type { IndicatorInstance } from '../model/records';
import {
  committedNumericValue,
  contextMenuPosition,
  customEntryFor,
  isCustomKind,
  orderedBenchmarkPresets,
  resetInstance,
  searchCatalog,
  templateDraft,
  typedNumericValue,
  widthChoices,
  withScaleBinding,
  withShowLabels,
} from './indicator_ops';

const intParam: IndicatorParamMeta = { key: 'period', label: 'Period', paramType: 'int', defaultValue: 20, min: 1, max: 500, step: 1 };
const floatParam: IndicatorParamMeta = { key: 'k', label: 'K', paramType: 'float', defaultValue: 2, min: 0.1, max: 10, step: 0.1 };
const unbounded: IndicatorParamMeta = { key: 'x', label: 'X', paramType: 'int', defaultValue: 5 };

describe('numeric editing', () => {
  const typing: { param: IndicatorParamMeta; text: string; writes: number | null }[] = [
    { param: intParam, text: '1.5', writes: 2 },
    { param: intParam, text: '600', writes: null },
    { param: intParam, text: '0', writes: null },
    { param: intParam, text: '', writes: null },
    { param: intParam, text: '-', writes: null },
    { param: intParam, text: '.', writes: null },
    { param: intParam, text: 'abc', writes: null },
    { param: intParam, text: ' 42 ', writes: 42 },
    { param: floatParam, text: '0.12345', writes: 0.123 },
    { param: floatParam, text: '9.9999', writes: 10 },
    { param: unbounded, text: '2000', writes: 2000 },
    { param: unbounded, text: '2001', writes: null },
    { param: unbounded, text: '-1', writes: null },
  ];
  it.each(typing)('typing "$text" into $param.key writes $writes', ({ param, text, writes }) => {
    expect(typedNumericValue(text, param)).toBe(writes);
  });

  const leaving: { param: IndicatorParamMeta; text: string; current: unknown; shows: number }[] = [
    { param: intParam, text: '1.5', current: 20, shows: 2 },
    { param: intParam, text: '600', current: 20, shows: 500 },
    { param: intParam, text: '-7', current: 20, shows: 1 },
    { param: intParam, text: '', current: 33, shows: 33 }, // the current value, not the default
    { param: intParam, text: 'x1', current: 33, shows: 33 },
    { param: floatParam, text: '0.12345', current: 2, shows: 0.123 },
    { param: floatParam, text: '0.01', current: 2, shows: 0.1 },
    { param: unbounded, text: '99999', current: 5, shows: 2000 },
  ];
  it.each(leaving)('leaving "$text" ($param.key, current $current) shows $shows', ({ param, text, current, shows }) => {
    expect(committedNumericValue(text, param, current)).toBe(shows);
  });
});

describe('searchCatalog', () => {
  const custom: IndicatorMeta = {
    kind: 'CUSTOM:cf_trend_1',
    name: 'My Trend Helper',
    shortName: 'MYTREND',
    category: 'CUSTOM',
    placement: 'SUB_PANE',
    params: [],
    outputs: [],
    custom: true,
    formulaId: 'cf_trend_1',
  };
  const catalog = [...fixtureCatalog, custom];

  it('lists built-ins only when empty, split by placement in catalog order', () => {
    const { main, sub } = searchCatalog(catalog, '  ');
    expect(main.map((e) => e.kind)).toEqual(fixtureCatalog.filter((e) => e.placement === 'MAIN').map((e) => e.kind));
    expect(sub.some((e) => e.kind === custom.kind)).toBe(false);
    expect(main.length + sub.length).toBe(fixtureCatalog.length);
  });

  it.each([
    ['ict', ['SESSION_HL', 'FVG', 'SMC'], []],
    ['缺口', ['FVG'], []],
    ['移动平均', ['SMA', 'EMA', 'WMA'], []],
    ['MYTREND', [], ['CUSTOM:cf_trend_1']],
    ['momentum', [], ['MACD', 'RSI', 'RS', 'KDJ']],
    ['zzz', [], []],
  ])('"%s" finds %j and %j', (q, main, sub) => {
    const r = searchCatalog(catalog, q);
    expect(r.main.map((e) => e.kind)).toEqual(main);
    expect(r.sub.map((e) => e.kind)).toEqual(sub);
  });

  it('tells custom kinds and finds their entries by formula id, else by kind', () => {
    expect(isCustomKind('CUSTOM:')).toBe(false);
    expect(isCustomKind('CUSTOM:a')).toBe(true);
    const bare = { ...custom, kind: 'CUSTOM:cf_b', formulaId: undefined };
    expect(customEntryFor([custom, bare], 'cf_trend_1')).toBe(custom);
    expect(customEntryFor([custom, bare], 'cf_b')).toBe(bare);
    expect(customEntryFor([custom], 'nope')).toBeUndefined();
  });
});

describe('instance edits', () => {
  const rsMeta = fixtureEntry('RS');
  const shlMeta = fixtureEntry('SESSION_HL');
  const rs: IndicatorInstance = {
    instanceId: 'rs-1',
    kind: 'RS',
    visible: false,
    params: { benchmark: 'CN:SSE:000001', maPeriod: 5, source: 'open' },
    colors: { value: '#000000' },
    scaleBinding: 'OWN_SCALE',
    showLabels: false,
  };

  it.each([
    ['US:ARCA:SPY', 'US:NASDAQ:QQQ'],
    ['US:NASDAQ:AAPL', 'US:ARCA:SPY'],
    ['CRYPTO:BINANCE:BTCUSDT', 'CRYPTO:BINANCE:ETHUSDT'],
    ['CN:SSE:000001', 'CN:SSE:510300'],
    ['CN:SZSE:000002', 'CN:SSE:000001'],
  ])('reset on an RS of %s picks the benchmark %s and restores the rest', (chart, benchmark) => {
    const r = resetInstance(rs, rsMeta, chart);
    expect(r.params).toEqual({ benchmark, maPeriod: 20, source: 'close' });
    expect(r['colors']).toEqual({ value: '#38bdf8', ma: '#f59e0b' });
    expect(r['lineWidths']).toEqual({ value: 1.5, ma: 1.2 });
    expect('scaleBinding' in r).toBe(false);
    expect('showLabels' in r).toBe(false);
    expect(r.visible).toBe(false);
    expect(r.instanceId).toBe('rs-1');
  });

  it('reset on SESSION_HL binds it to no scale', () => {
    expect(resetInstance({ instanceId: 's', kind: 'SESSION_HL', visible: true, params: {} }, shlMeta, null)['scaleBinding']).toBe('NO_SCALE');
  });

  it('writes the defaults of binding and labels as absent fields', () => {
    expect('scaleBinding' in withScaleBinding(rs, 'FOLLOW_PRICE')).toBe(false);
    expect(withScaleBinding(rs, 'NO_SCALE')['scaleBinding']).toBe('NO_SCALE');
    expect('showLabels' in withShowLabels(rs, true)).toBe(false);
    expect(withShowLabels(rs, false)['showLabels']).toBe(false);
  });

  it('offers the current width among the choices in ascending order', () => {
    expect(widthChoices(3)).toEqual([1, 1.2, 1.3, 1.4, 1.5, 1.6, 2, 2.5, 3]);
    expect(widthChoices(0.5)[0]).toBe(0.5);
    expect(widthChoices(1.5)).toHaveLength(8);
  });

  it('orders the benchmark chips by the chart’s market', () => {
    expect(orderedBenchmarkPresets('CN:SSE:600000').map((p) => p.label)).toEqual(['000001', '510300', 'SPY', 'QQQ', 'BTC', 'ETH']);
    expect(orderedBenchmarkPresets('CRYPTO:OKX:SOLUSDT').map((p) => p.label)).toEqual(['BTC', 'ETH', 'SPY', 'QQQ', '000001', '510300']);
    expect(orderedBenchmarkPresets(null).map((p) => p.label)).toEqual(['SPY', 'QQQ', 'BTC', 'ETH', '000001', '510300']);
  });

  it('drafts a template with fresh, distinct ids and copied maps', () => {
    const a = templateDraft([rs, { ...rs, instanceId: 'rs-2' }], 36 ** 3);
    const b = templateDraft([rs], 36 ** 3);
    expect(a.id).toMatch(/^tpl-1000-\d+$/);
    expect(a.id).not.toBe(b.id);
    expect(a.items.map((i) => i.instanceId)).toEqual([expect.stringMatching(/^rs-0-1000-\d+$/), expect.stringMatching(/^rs-1-1000-\d+$/)]);
    expect(a.items[0]!.params).not.toBe(rs.params);
    expect(a.items[0]!['colors']).not.toBe(rs['colors']);
    expect(a.items[0]!['colors']).toEqual(rs['colors']);
    expect(templateDraft([], 1).items).toEqual([]);
  });
});

describe('contextMenuPosition', () => {
  it.each([
    [1900, 100, 2000, 1000, 1780, 100],
    [50, 950, 2000, 1000, 50, 810],
    [10, 10, 1280, 800, 10, 10],
  ])('(%i, %i) in %ix%i opens at (%i, %i)', (x, y, w, h, left, top) => {
    expect(contextMenuPosition(x, y, w, h)).toEqual({ left, top });
  });
});
