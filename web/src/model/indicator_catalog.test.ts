import { describe, expect, it } from 'vitest';
import {
  buildEngineIndicators,
  builtInIndicatorTemplates,
  createIndicatorInstance,
  defaultPaneIndicators,
  indicatorRequests,
  indicatorSignature,
  type IndicatorMeta,
} from './indicator_catalog';
import { fixtureCatalog, fixtureEntry as entry } from './indicator_catalog_fixture';
import type { IndicatorInstance } from './records';

/** Adds `count` instances of `kind` in turn, as the indicators modal does. */
function addRepeatedly(kind: string, count: number, symbol: string | null, start: IndicatorInstance[] = []): IndicatorInstance[] {
  const list = [...start];
  for (let i = 0; i < count; i++) list.push(createIndicatorInstance(entry(kind), list, symbol));
  return list;
}

// Whether the core knows every kind and key these name is held against the real core in
// the browser tests; here only what the front end decides.
describe('built-in templates and pane defaults', () => {
  it('keep their ids, and every pane gets its own default list to edit', () => {
    expect(builtInIndicatorTemplates.map((t) => t.id)).toEqual([
      'builtin-classic-trend', 'builtin-exit-gate-stress', 'builtin-volatility-momentum',
      'builtin-smc-trend-breakout', 'builtin-ict-smc-fvg', 'builtin-clean-price',
    ]);
    for (const t of builtInIndicatorTemplates) expect(t.updatedAtMs).toBe(0);
    expect(defaultPaneIndicators()).not.toBe(defaultPaneIndicators());
  });
});

describe('createIndicatorInstance', () => {
  it.each([
    { name: 'third EMA after the defaults', kind: 'EMA', start: defaultPaneIndicators(), count: 1, period: 200, color: '#ec4899' },
    { name: 'first SMA keeps its own colour', kind: 'SMA', start: [], count: 1, period: 20, color: '#f59e0b' },
    { name: 'second WMA', kind: 'WMA', start: [], count: 2, period: 50, color: '#f59e0b' },
    { name: 'seventh SMA wraps to 20', kind: 'SMA', start: [], count: 7, period: 20, color: '#4ade80' },
    { name: 'eighth SMA wraps the palette to its first colour', kind: 'SMA', start: [], count: 8, period: 50, color: '#38bdf8' },
    { name: 'second VWAP', kind: 'VWAP', start: [], count: 2, period: undefined, color: '#f59e0b' },
  ])('$name', ({ kind, start, count, period, color }) => {
    const list = addRepeatedly(kind, count, 'US:NASDAQ:AAPL', start);
    const last = list[list.length - 1]!;
    expect(last.params['period']).toBe(period);
    expect((last['colors'] as Record<string, string>)['value']).toBe(color);
  });

  it('multi-output and sub-pane kinds keep their default colours when repeated', () => {
    const bolls = addRepeatedly('BOLL', 2, null);
    expect(bolls[1]!['colors']).toEqual({ upper: '#38bdf8', middle: '#f59e0b', lower: '#38bdf8' });
    const rsis = addRepeatedly('RSI', 3, null);
    expect(rsis[2]!['colors']).toEqual({ value: '#a78bfa' });
    expect(rsis[2]!.params['period']).toBe(14);
  });

  it.each([
    { symbol: 'US:ARCA:SPY', benchmarks: ['US:NASDAQ:QQQ', 'US:ARCA:IWM', 'US:NASDAQ:QQQ'] },
    { symbol: 'CRYPTO:BINANCE:SOLUSDT', benchmarks: ['CRYPTO:BINANCE:BTCUSDT', 'CRYPTO:BINANCE:ETHUSDT', 'US:ARCA:SPY', 'CRYPTO:BINANCE:BTCUSDT'] },
    { symbol: 'CRYPTO:BINANCE:BTCUSDT', benchmarks: ['CRYPTO:BINANCE:ETHUSDT', 'US:ARCA:SPY', 'CRYPTO:BINANCE:ETHUSDT'] },
    { symbol: 'CN:SSE:000001', benchmarks: ['CN:SSE:510300', 'CN:SZSE:399001', 'CN:SSE:510300'] },
    { symbol: 'CN:SZSE:000001', benchmarks: ['CN:SSE:000001', 'CN:SSE:510300', 'CN:SZSE:399001', 'CN:SSE:000001'] },
    { symbol: null, benchmarks: ['US:ARCA:SPY', 'US:NASDAQ:QQQ', 'US:ARCA:IWM', 'US:ARCA:SPY'] },
  ])('RS benchmarks on $symbol', ({ symbol, benchmarks }) => {
    const list = addRepeatedly('RS', benchmarks.length, symbol);
    expect(list.map((i) => i.params['benchmark'])).toEqual(benchmarks);
  });

  it('counts a lower-case or missing benchmark of an existing RS as used or empty', () => {
    const existing: IndicatorInstance[] = [
      { instanceId: 'a', kind: 'RS', visible: true, params: { benchmark: 'us:nasdaq:qqq' } },
      { instanceId: 'b', kind: 'RS', visible: true, params: {} },
    ];
    expect(createIndicatorInstance(entry('RS'), existing, 'US:ARCA:SPY').params['benchmark']).toBe('US:ARCA:IWM');
  });

  it('makes unique ids from kind, time and sequence; binds SESSION_HL off the price scale', () => {
    const a = createIndicatorInstance(entry('SESSION_HL'), [], null, 36 ** 3);
    const b = createIndicatorInstance(entry('SESSION_HL'), [], null, 36 ** 3);
    expect(a.instanceId).toMatch(/^ind-session_hl-1000-\d+$/);
    expect(a.instanceId).not.toBe(b.instanceId);
    const custom: IndicatorMeta = { ...entry('RSI'), kind: 'CUSTOM:My.Formula', formulaHash: 'abc' };
    expect(createIndicatorInstance(custom, [], null).instanceId).toMatch(/^ind-custom-my-formula-/);
    const shl = createIndicatorInstance(entry('SESSION_HL'), [], null);
    expect(shl['scaleBinding']).toBe('NO_SCALE');
    expect(shl.visible).toBe(true);
    expect(shl).not.toHaveProperty('lineWidths');
    expect(createIndicatorInstance(entry('VWAP'), [], null)).not.toHaveProperty('scaleBinding');
  });
});

describe('indicatorRequests and signature', () => {
  const base = defaultPaneIndicators();

  it('includes hidden instances, in order, with kind and parameters only', () => {
    const hidden = base.map((i, n) => (n === 1 ? { ...i, visible: false } : i));
    expect(indicatorRequests(hidden)).toEqual(indicatorRequests(base));
    expect(indicatorRequests(base)[1]).toEqual({ kind: 'EMA', params: { period: 50, source: 'close' } });
  });

  it.each([
    { name: 'colour', edit: (i: IndicatorInstance) => ({ ...i, colors: { value: '#000' } }), changes: false },
    { name: 'visibility', edit: (i: IndicatorInstance) => ({ ...i, visible: false }), changes: false },
    { name: 'line width', edit: (i: IndicatorInstance) => ({ ...i, lineWidths: { value: 3 } }), changes: false },
    { name: 'scale binding', edit: (i: IndicatorInstance) => ({ ...i, scaleBinding: 'OWN_SCALE' }), changes: false },
    { name: 'labels', edit: (i: IndicatorInstance) => ({ ...i, showLabels: false }), changes: false },
    { name: 'parameter', edit: (i: IndicatorInstance) => ({ ...i, params: { ...i.params, period: 21 } }), changes: true },
  ])('a $name edit recomputes: $changes', ({ edit, changes }) => {
    const edited = base.map((i, n) => (n === 0 ? edit(i) : i));
    const same = indicatorSignature(edited, fixtureCatalog) === indicatorSignature(base, fixtureCatalog);
    expect(same).toBe(!changes);
  });

  it('a new formula hash changes the signature', () => {
    const custom: IndicatorMeta = { ...entry('RSI'), kind: 'CUSTOM:f1', formulaHash: 'aaaa' };
    const list: IndicatorInstance[] = [{ instanceId: 'c', kind: 'CUSTOM:f1', visible: true, params: {} }];
    const before = indicatorSignature(list, [...fixtureCatalog, custom]);
    const after = indicatorSignature(list, [...fixtureCatalog, { ...custom, formulaHash: 'bbbb' }]);
    expect(before).not.toBe(after);
  });

  it('changes when the catalog learns a kind it lacked, and only then', () => {
    const list: IndicatorInstance[] = [
      { instanceId: 'c', kind: 'CUSTOM:f1', visible: true, params: {} },
      ...base,
    ];
    const custom: IndicatorMeta = { ...entry('RSI'), kind: 'CUSTOM:f1', formulaHash: 'aaaa' };
    const signatures = [[], fixtureCatalog, [...fixtureCatalog, custom]].map((catalog) => indicatorSignature(list, catalog));
    expect(new Set(signatures).size).toBe(3);
    expect(indicatorSignature(list, [...fixtureCatalog].reverse())).toBe(signatures[1]);
  });
});

describe('buildEngineIndicators', () => {
  it('places main kinds on "main" and sub-pane kinds on their own pane with value references', () => {
    const built = buildEngineIndicators(defaultPaneIndicators(), fixtureCatalog);
    expect(built.map((b) => [b.instanceId, b.paneId, b.title])).toEqual([
      ['ema-20-default', 'main', 'EMA (20)'],
      ['ema-50-default', 'main', 'EMA (50)'],
      ['macd-default', 'macd-default', 'MACD (12, 26, 9)'],
      ['rsi-default', 'rsi-default', 'RSI (14)'],
    ]);
    const macd = built[2]!;
    expect(macd.series.map((s) => s.valueRef)).toEqual(['hist', 'dif', 'dea'].map((k) => `indicator:${macd.specHash}:${k}`));
    expect(macd.series.every((s) => s.values.length === 0 && s.length === 0)).toBe(true);
    expect(built[1]!.series[0]!.color).toBe('#f59e0b');
    expect(built[3]!.referenceLines).toHaveLength(3);
    // Same kind and parameters share values through the same reference.
    const twin = buildEngineIndicators([{ ...defaultPaneIndicators()[0]!, instanceId: 'x', colors: { value: '#fff' } }], fixtureCatalog);
    expect(twin[0]!.series[0]!.valueRef).toBe(built[0]!.series[0]!.valueRef);
  });

  it('takes instance colours and widths over defaults, and the later of two catalog entries', () => {
    const later: IndicatorMeta = { ...entry('SMA'), outputs: [{ key: 'value', label: 'S2', plotType: 'LINE', defaultColor: '#123456', lineWidth: 4 }] };
    const list: IndicatorInstance[] = [
      { instanceId: 'bb', kind: 'BOLL', visible: false, params: { period: 20, stdDev: 2, source: 'close' }, colors: { upper: '#111111' }, lineWidths: { lower: 3 } },
      { instanceId: 's', kind: 'SMA', visible: true, params: { period: 9, source: 'close' } },
    ];
    const [boll, sma] = buildEngineIndicators(list, [...fixtureCatalog, later]);
    expect(boll!.visible).toBe(false);
    expect(boll!.series.map((s) => [s.color, s.lineWidth, s.lineDash])).toEqual([
      ['#111111', 1.2, undefined], ['#f59e0b', 1.2, [4, 3]], ['#38bdf8', 3, undefined],
    ]);
    expect(boll!.bandFill).toEqual({ upperKey: 'upper', lowerKey: 'lower', color: 'rgba(56, 189, 248, 0.065)' });
    expect(sma!.series[0]).toMatchObject({ label: 'S2', color: '#123456', lineWidth: 4 });
  });

  it('leaves out unknown kinds and never gives a sub-pane kind a scale binding', () => {
    const list: IndicatorInstance[] = [
      { instanceId: 'gone', kind: 'CUSTOM:deleted', visible: true, params: {} },
      { instanceId: 'nope', kind: 'NOPE', visible: true, params: {} },
      { instanceId: 'r', kind: 'RSI', visible: true, params: { period: 14, source: 'close' }, scaleBinding: 'OWN_SCALE' },
      { instanceId: 'h', kind: 'SESSION_HL', visible: true, params: {}, scaleBinding: 'NO_SCALE', showLabels: false },
      { instanceId: 'rs', kind: 'RS', visible: true, params: { benchmark: 'US:NASDAQ:QQQ', maPeriod: 20, source: 'close' } },
    ];
    const built = buildEngineIndicators(list, fixtureCatalog);
    expect(built.map((b) => b.instanceId)).toEqual(['r', 'h', 'rs']);
    expect(built[0]).not.toHaveProperty('scaleBinding');
    expect(built[1]).toMatchObject({ scaleBinding: 'NO_SCALE', showLabels: false, paneId: 'main' });
    expect(built[2]!.title).toBe('RS (QQQ, 20)');
  });
});
