import { afterEach, describe, expect, it } from 'vitest';
import { setTimeframeRoutes } from '../model/timeframe_support';
import type { ProviderStatus } from '../model/records';
import {
  allocateUniqueId,
  applyGridPreset,
  companionTimeframe,
  computeTileLayout,
  createPaneConfig,
  createWorkspace,
  leafPaneIds,
  parseWorkspace,
  removePane,
  serializeWorkspace,
  setMagnetModeForAll,
  setSplitRatio,
  splitPane,
  toggleMaximizedPane,
  type LayoutNode,
  type Workspace,
} from './workspace_model';
import { isCanonicalSymbolId } from '../model/pane';

afterEach(() => setTimeframeRoutes([]));

const dailyOnlyUs: ProviderStatus = {
  id: 'yahoo',
  enabled: true,
  timeframeRanges: [{ unit: 'd', min: 1, max: 1 }],
  chartRoutes: [{ market: 'US', exchange: 'NASDAQ', selected: true }],
};

/** A workspace grown by splitting `times` times from one pane. */
function grown(times: number, base: Workspace = createWorkspace()): Workspace {
  let ws = base;
  for (let i = 0; i < times; i += 1) ws = splitPane(ws, ws.activePaneId, i % 2 ? 'VERTICAL' : 'HORIZONTAL');
  return ws;
}

function leaf(paneId: string): LayoutNode {
  return { type: 'LEAF', paneId };
}

/** A stored text with the given tree and pane records. */
function stored(root: unknown, panes: Record<string, unknown>, activePaneId = 'a'): string {
  return JSON.stringify({ version: 1, root, panes, activePaneId });
}

const pane = (over: Record<string, unknown> = {}) => ({ symbolId: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '15m', ...over });

describe('pane defaults and copies', () => {
  it('fills every field in stored order with its default', () => {
    const p = createPaneConfig('p1');
    expect(Object.keys(p)).toEqual([
      'paneId', 'symbolId', 'timeframe', 'adjustment', 'scaleMode', 'scalePriceOnly', 'candleStyle', 'magnetMode',
      'regularHours', 'showVolume', 'showOverlayLabels', 'linkGroup', 'syncSymbol', 'syncCrosshair', 'syncTimeframe',
      'syncViewport', 'indicators', 'compareSymbols',
    ]);
    expect(p).toMatchObject({
      symbolId: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '1m', adjustment: 'QFQ', scaleMode: 'LINEAR', scalePriceOnly: true,
      candleStyle: 'SOLID', magnetMode: 'WEAK', regularHours: false, showVolume: true, showOverlayLabels: true,
      linkGroup: 'BLUE', syncSymbol: true, syncCrosshair: true, syncTimeframe: false, syncViewport: false, compareSymbols: [],
    });
    expect(p.indicators.map((i) => [i.kind, i.params['period'] ?? null])).toEqual([['EMA', 20], ['EMA', 50], ['MACD', null], ['RSI', 14]]);
  });

  it('copies indicator instances so panes never share mutable objects', () => {
    const source = createPaneConfig('a', { compareSymbols: ['US:NASDAQ:AAPL'] });
    source.indicators[0]!['lineWidths'] = { value: 2 };
    const copy = createPaneConfig('b', source);
    expect(copy.indicators).toEqual(source.indicators);
    copy.indicators[0]!.params['period'] = 99;
    (copy.indicators[0]!['colors'] as Record<string, string>)['value'] = '#000';
    (copy.indicators[0]!['lineWidths'] as Record<string, number>)['value'] = 9;
    copy.compareSymbols.push('US:NASDAQ:NVDA');
    expect(source.indicators[0]!.params['period']).toBe(20);
    expect(source.indicators[0]!['colors']).toEqual({ value: '#38bdf8' });
    expect(source.indicators[0]!['lineWidths']).toEqual({ value: 2 });
    expect(source.compareSymbols).toEqual(['US:NASDAQ:AAPL']);
    expect(createPaneConfig('c').indicators).not.toBe(createPaneConfig('d').indicators);
  });

  it('passes the timeframe through the support registry', () => {
    setTimeframeRoutes([dailyOnlyUs]);
    expect(createPaneConfig('a', { symbolId: 'US:NASDAQ:AAPL', timeframe: '5m' }).timeframe).toBe('1d');
    expect(createPaneConfig('a', { symbolId: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '5m' }).timeframe).toBe('5m');
  });

  it('starts a workspace with pane-1 unless told otherwise', () => {
    expect(createWorkspace()).toMatchObject({ root: leaf('pane-1'), activePaneId: 'pane-1', maximizedPaneId: null });
    const ws = createWorkspace({ paneId: 'x', symbolId: 'US:NASDAQ:NVDA', timeframe: '1h' });
    expect(ws.root).toEqual(leaf('x'));
    expect(ws.panes['x']).toMatchObject({ paneId: 'x', symbolId: 'US:NASDAQ:NVDA', timeframe: '1h' });
  });

  it.each([
    ['1d', '1h'], ['4h', '1h'], ['1h', '15m'], ['15m', '5m'], ['5m', '1m'], ['1m', '15m'], ['1w', '15m'], ['30m', '15m'],
  ])('companion of %s is %s', (tf, want) => expect(companionTimeframe(tf)).toBe(want));

  it.each([
    ['CRYPTO:BINANCE:BTCUSDT', true], ['US:NASDAQ:NVDA', true], ['CN:SSE:600519', true],
    ['BTCUSDT', false], ['HK:HKEX:0700', false], ['US::NVDA', false], ['US:NASDAQ:', false], ['US:NASDAQ:NVDA:X', false], ['', false],
  ])('canonical symbol %s: %s', (id, want) => expect(isCanonicalSymbolId(id)).toBe(want));
});

describe('ids', () => {
  it('makes ids of the documented form that avoid taken ones', () => {
    const id = allocateUniqueId('pane', new Set(), 1_700_000_000_000);
    expect(id).toMatch(/^pane-[0-9a-z]{4}-[0-9a-z]{4}-\d+$/);
    expect(id.split('-')[1]).toBe((1_700_000_000_000).toString(36).slice(-4));
  });
});

describe('grid presets', () => {
  const onePane = (over: Record<string, unknown> = {}) => createWorkspace({ timeframe: '1h', ...over });

  it('4 on one pane keeps it first and fills in timeframes with only EMA 20', () => {
    const src = onePane();
    const ws = applyGridPreset(src, '4');
    const ids = leafPaneIds(ws.root);
    expect(ids).toHaveLength(4);
    expect(ids[0]).toBe('pane-1');
    expect(ws.panes['pane-1']).toBe(src.panes['pane-1']);
    const rest = ids.slice(1).map((id) => ws.panes[id]!);
    expect(rest.map((p) => p.timeframe)).toEqual(['15m', '5m', '4h']);
    expect(rest.map((p) => p.symbolId)).toEqual(Array(3).fill('CRYPTO:BINANCE:BTCUSDT'));
    for (const p of rest) expect(p.indicators.map((i) => [i.kind, i.params['period']])).toEqual([['EMA', 20]]);
    expect(Object.keys(ws.panes).sort()).toEqual([...ids].sort());
    expect(ws.activePaneId).toBe('pane-1');
  });

  it('new panes of an unlinked source take the fill-in symbols by position', () => {
    const ws = applyGridPreset(onePane({ linkGroup: 'NONE', syncTimeframe: true, magnetMode: 'STRONG', scalePriceOnly: false }), '4');
    const rest = leafPaneIds(ws.root).slice(1).map((id) => ws.panes[id]!);
    expect(rest.map((p) => p.symbolId)).toEqual(['CRYPTO:BINANCE:ETHUSDT', 'US:NASDAQ:NVDA', 'CN:SSE:600519']);
    for (const p of rest) expect(p).toMatchObject({ linkGroup: 'NONE', syncTimeframe: true, magnetMode: 'STRONG', scalePriceOnly: false, adjustment: 'QFQ', candleStyle: 'SOLID' });
  });

  it('a source that does not sync symbols also spreads the fill-in symbols', () => {
    const ws = applyGridPreset(onePane({ syncSymbol: false }), '2H');
    expect(ws.panes[leafPaneIds(ws.root)[1]!]!.symbolId).toBe('CRYPTO:BINANCE:ETHUSDT');
  });

  it('2H on a 1d pane adds a 1h pane with the source indicators', () => {
    const src = createWorkspace({ timeframe: '1d' });
    const ws = applyGridPreset(src, '2H');
    expect(ws.root).toMatchObject({ type: 'SPLIT', direction: 'HORIZONTAL', ratio: 0.5, first: leaf('pane-1') });
    const second = ws.panes[leafPaneIds(ws.root)[1]!]!;
    expect(second.timeframe).toBe('1h');
    expect(second.indicators).toEqual(src.panes['pane-1']!.indicators);
    expect(second.indicators).not.toBe(src.panes['pane-1']!.indicators);
  });

  it('2H on three panes keeps the first two leaves and drops the third', () => {
    const three = grown(2);
    const ids = leafPaneIds(three.root);
    const ws = applyGridPreset(three, '2H');
    expect(leafPaneIds(ws.root)).toEqual(ids.slice(0, 2));
    expect(Object.keys(ws.panes)).toEqual(ids.slice(0, 2));
    // The active pane was the third: the first position takes over.
    expect(ws.activePaneId).toBe(ids[0]);
  });

  it('1 keeps only the active pane', () => {
    const three = grown(2);
    const active = three.activePaneId;
    const ws = applyGridPreset(three, '1');
    expect(ws.root).toEqual(leaf(active));
    expect(Object.keys(ws.panes)).toEqual([active]);
  });

  it.each([
    ['2V', 1, 2], ['6', 3, 2], ['8', 4, 2],
  ] as const)('%s builds %i columns by %i rows of equal cells', (preset, columns, rows) => {
    const ws = applyGridPreset(onePane(), preset);
    const { paneRects } = computeTileLayout(ws.root, null);
    const rects = leafPaneIds(ws.root).map((id) => paneRects[id]!);
    expect(rects).toHaveLength(columns * rows);
    rects.forEach((r, i) => {
      expect(r.x).toBeCloseTo((i % columns) / columns);
      expect(r.y).toBeCloseTo(Math.floor(i / columns) / rows);
      expect(r.w).toBeCloseTo(1 / columns);
      expect(r.h).toBeCloseTo(1 / rows);
    });
    const tfs = leafPaneIds(ws.root).map((id) => ws.panes[id]!.timeframe);
    if (preset === '8') expect(tfs).toEqual(['1h', '15m', '5m', '4h', '1d', '1m', '30m', '2h']);
    if (preset === '2V') expect(tfs).toEqual(['1h', '15m']);
  });

  it('ignores an id that names no preset', () => {
    const ws = createWorkspace();
    for (const id of ['3', 'constructor', '']) expect(applyGridPreset(ws, id as '1')).toBe(ws);
  });

  it('always answers a new workspace, never maximised, with unique ids', () => {
    const src = toggleMaximizedPane(grown(1), 'pane-1');
    const ws = applyGridPreset(src, '8');
    expect(ws).not.toBe(src);
    expect(ws.maximizedPaneId).toBeNull();
    const ids = leafPaneIds(ws.root);
    expect(new Set(ids).size).toBe(8);
    expect(parseWorkspace(serializeWorkspace(ws))).not.toBeNull();
  });
});

describe('split, remove, resize, maximise, magnet', () => {
  it.each(['HORIZONTAL', 'VERTICAL'] as const)('splitting a 1h pane %s adds a 15m copy that becomes active', (direction) => {
    const src = createWorkspace({ timeframe: '1h', linkGroup: 'RED', candleStyle: 'HOLLOW', compareSymbols: ['US:NASDAQ:AAPL'] });
    const ws = splitPane(src, 'pane-1', direction);
    expect(ws.root).toMatchObject({ type: 'SPLIT', direction, ratio: 0.5, first: leaf('pane-1') });
    const added = ws.panes[ws.activePaneId]!;
    expect(ws.activePaneId).not.toBe('pane-1');
    expect(added).toMatchObject({ paneId: ws.activePaneId, timeframe: '15m', linkGroup: 'RED', candleStyle: 'HOLLOW', compareSymbols: [] });
    expect(added.indicators).toEqual(src.panes['pane-1']!.indicators);
    expect(added.indicators[0]).not.toBe(src.panes['pane-1']!.indicators[0]);
  });

  it('changes nothing at 12 panes or for an unknown pane', () => {
    const twelve = grown(11);
    expect(leafPaneIds(twelve.root)).toHaveLength(12);
    expect(splitPane(twelve, twelve.activePaneId, 'HORIZONTAL')).toBe(twelve);
    const one = createWorkspace();
    expect(splitPane(one, 'nope', 'HORIZONTAL')).toBe(one);
  });

  it('removing puts the sibling in the parent place and moves the active pane', () => {
    const ws = grown(2); // pane-1 | (b / c), c active
    const [a, b, c] = leafPaneIds(ws.root);
    const removed = removePane(ws, c!);
    expect(removed.root).toMatchObject({ type: 'SPLIT', first: leaf(a!), second: leaf(b!) });
    expect(Object.keys(removed.panes)).toEqual([a, b]);
    expect(removed.activePaneId).toBe(a);
    const keepActive = removePane({ ...ws, activePaneId: b! }, a!);
    expect(keepActive.activePaneId).toBe(b);
  });

  it('never removes the last pane and ignores unknown panes', () => {
    const one = createWorkspace();
    expect(removePane(one, 'pane-1')).toBe(one);
    const two = grown(1);
    expect(removePane(two, 'nope')).toBe(two);
  });

  it('clears the maximised pane when it goes or only one pane is left', () => {
    const three = grown(2);
    const [a, b, c] = leafPaneIds(three.root);
    expect(removePane({ ...three, maximizedPaneId: c! }, c!).maximizedPaneId).toBeNull();
    expect(removePane({ ...three, maximizedPaneId: a! }, c!).maximizedPaneId).toBe(a);
    const two = removePane(three, c!);
    expect(removePane({ ...two, maximizedPaneId: a! }, b!).maximizedPaneId).toBeNull();
  });

  it.each([
    [0.05, 0.15], [2, 0.85], [0.3, 0.3], [0.85, 0.85],
  ])('setSplitRatio %s stores %s', (ratio, want) => {
    const ws = grown(1);
    const root = setSplitRatio(ws.root, (ws.root as { id: string }).id, ratio);
    expect((root as { ratio: number }).ratio).toBe(want);
  });

  it('setSplitRatio answers the same tree for tiny changes, unknown ids and non-numbers', () => {
    const ws = grown(2);
    const id = (ws.root as { id: string }).id;
    expect(setSplitRatio(ws.root, id, 0.50005)).toBe(ws.root);
    expect(setSplitRatio(ws.root, 'nope', 0.3)).toBe(ws.root);
    expect(setSplitRatio(ws.root, id, Number.NaN)).toBe(ws.root);
    const inner = (ws.root as { second: { id: string } }).second.id;
    const changed = setSplitRatio(ws.root, inner, 0.7) as { first: unknown; second: { ratio: number } };
    expect(changed.second.ratio).toBe(0.7);
    expect(changed.first).toBe((ws.root as { first: unknown }).first);
  });

  it('maximise toggles on a multi-pane workspace and only clears otherwise', () => {
    const two = grown(1);
    const on = toggleMaximizedPane(two, 'pane-1');
    expect(on).toMatchObject({ maximizedPaneId: 'pane-1', activePaneId: 'pane-1' });
    expect(toggleMaximizedPane(on, 'pane-1').maximizedPaneId).toBeNull();
    expect(toggleMaximizedPane(on, 'nope').maximizedPaneId).toBeNull();
    expect(toggleMaximizedPane(two, 'nope')).toBe(two);
    const one = createWorkspace();
    expect(toggleMaximizedPane(one, 'pane-1')).toBe(one);
  });

  it('magnet mode for all answers the same workspace when nothing changes', () => {
    const ws = grown(2);
    expect(setMagnetModeForAll(ws, 'WEAK')).toBe(ws);
    const strong = setMagnetModeForAll(ws, 'STRONG');
    expect(Object.values(strong.panes).map((p) => p.magnetMode)).toEqual(['STRONG', 'STRONG', 'STRONG']);
  });
});

describe('tile geometry', () => {
  it('splits rectangles by clamped ratios and reports dividers', () => {
    const root: LayoutNode = {
      type: 'SPLIT', id: 's1', direction: 'HORIZONTAL', ratio: 0.95, first: leaf('a'),
      second: { type: 'SPLIT', id: 's2', direction: 'VERTICAL', ratio: 0.25, first: leaf('b'), second: leaf('c') },
    };
    const { paneRects, dividers } = computeTileLayout(root, null);
    expect(paneRects['a']).toEqual({ x: 0, y: 0, w: 0.85, h: 1 });
    expect(paneRects['b']!.x).toBeCloseTo(0.85);
    expect(paneRects['b']!.h).toBeCloseTo(0.25);
    expect(paneRects['c']!.y).toBeCloseTo(0.25);
    const byId = Object.fromEntries(dividers.map((d) => [d.splitId, d]));
    expect(byId['s1']).toMatchObject({ direction: 'HORIZONTAL', pos: 0.85, crossStart: 0, crossSpan: 1, container: { x: 0, y: 0, w: 1, h: 1 } });
    expect(byId['s2']!.pos).toBeCloseTo(0.25);
    expect(byId['s2']!.crossStart).toBeCloseTo(0.85);
    expect(byId['s2']!.crossSpan).toBeCloseTo(0.15);
  });

  it('gives a maximised pane the whole area and shows no dividers', () => {
    const ws = grown(2);
    const { paneRects, dividers } = computeTileLayout(ws.root, 'pane-1');
    expect(paneRects['pane-1']).toEqual({ x: 0, y: 0, w: 1, h: 1 });
    expect(Object.values(paneRects).filter((r) => r.w === 0)).toHaveLength(2);
    expect(dividers).toEqual([]);
    expect(computeTileLayout(ws.root, 'gone').dividers).toHaveLength(2);
  });
});

describe('stored text', () => {
  it('round-trips in key order without the maximised pane', () => {
    const ws = toggleMaximizedPane(grown(2), 'pane-1');
    const text = serializeWorkspace(ws);
    expect(Object.keys(JSON.parse(text))).toEqual(['version', 'root', 'panes', 'activePaneId']);
    const back = parseWorkspace(text)!;
    expect(back).toEqual({ ...ws, maximizedPaneId: null });
  });

  const good = { type: 'SPLIT', id: 's', direction: 'HORIZONTAL', ratio: 0.5, first: { type: 'LEAF', paneId: 'a' }, second: { type: 'LEAF', paneId: 'b' } };
  const rejected: [string, string][] = [
    ['not JSON', '{'],
    ['an array', '[]'],
    ['no panes object', JSON.stringify({ root: { type: 'LEAF', paneId: 'a' } })],
    ['panes as a list', JSON.stringify({ root: { type: 'LEAF', paneId: 'a' }, panes: [] })],
    ['a duplicate leaf', stored({ ...good, second: { type: 'LEAF', paneId: 'a' } }, { a: pane() })],
    ['an unknown direction', stored({ ...good, direction: 'DIAGONAL' }, { a: pane(), b: pane() })],
    ['a missing pane', stored(good, { a: pane() })],
    ['a symbol that is not canonical', stored(good, { a: pane(), b: pane({ symbolId: 'BTCUSDT' }) })],
    ['a ratio that is not a number', stored({ ...good, ratio: '0.5' }, { a: pane(), b: pane() })],
    ['a duplicate split id', stored({ ...good, second: { ...good, first: { type: 'LEAF', paneId: 'b' }, second: { type: 'LEAF', paneId: 'c' } } }, { a: pane(), b: pane(), c: pane() })],
    ['an empty pane id', stored({ type: 'LEAF', paneId: '' }, { '': pane() })],
    ['an unknown node type', stored({ type: 'TABS', paneId: 'a' }, { a: pane() })],
    ['an inherited key as pane id', stored({ type: 'LEAF', paneId: 'constructor' }, {})],
  ];
  it.each(rejected)('rejects %s', (_name, text) => expect(parseWorkspace(text)).toBeNull());

  it('clamps ratios and drops panes that are not leaves and unknown fields', () => {
    const ws = parseWorkspace(stored({ ...good, ratio: 0.95 }, { a: pane({ extra: 1 }), b: pane(), stray: pane() }, 'stray'))!;
    expect((ws.root as { ratio: number }).ratio).toBe(0.85);
    expect(Object.keys(ws.panes)).toEqual(['a', 'b']);
    expect(ws.panes['a']).not.toHaveProperty('extra');
    expect(ws.activePaneId).toBe('a');
  });

  const repaired: [string, Record<string, unknown>, Record<string, unknown>][] = [
    ['timeframe 0m', { timeframe: '0m' }, { timeframe: '1m' }],
    ['timeframe with spaces', { timeframe: ' 4h ' }, { timeframe: '4h' }],
    ['timeframe 1000m', { timeframe: '1000m' }, { timeframe: '1m' }],
    ['timeframe as number', { timeframe: 5 }, { timeframe: '1m' }],
    ['month timeframe', { timeframe: '1M' }, { timeframe: '1M' }],
    ['regular hours as text', { regularHours: 'true' }, { regularHours: false }],
    ['regular hours true', { regularHours: true }, { regularHours: true }],
    ['unknown link group', { linkGroup: 'ORANGE' }, { linkGroup: 'BLUE' }],
    ['unknown enums', { adjustment: 'X', scaleMode: 'X', candleStyle: 'X', magnetMode: 'X' }, { adjustment: 'QFQ', scaleMode: 'LINEAR', candleStyle: 'SOLID', magnetMode: 'WEAK' }],
    ['kept enums', { adjustment: 'HFQ', scaleMode: 'LOG', candleStyle: 'AREA', magnetMode: 'OFF', linkGroup: 'NONE' }, { adjustment: 'HFQ', scaleMode: 'LOG', candleStyle: 'AREA', magnetMode: 'OFF', linkGroup: 'NONE' }],
    ['booleans as text', { showVolume: 'no', syncSymbol: 0, syncTimeframe: 'yes' }, { showVolume: true, syncSymbol: true, syncTimeframe: false }],
    ['kept booleans', { showVolume: false, syncCrosshair: false, syncViewport: true }, { showVolume: false, syncCrosshair: false, syncViewport: true }],
    ['compare list with junk', { compareSymbols: ['US:NASDAQ:AAPL', 'AAPL', 7, 'CN:SSE:600519'] }, { compareSymbols: ['US:NASDAQ:AAPL', 'CN:SSE:600519'] }],
    ['compare not a list', { compareSymbols: 'US:NASDAQ:AAPL' }, { compareSymbols: [] }],
    ['empty indicator list', { indicators: [] }, { indicators: [] }],
  ];
  it.each(repaired)('repairs %s', (_name, fields, want) => {
    const ws = parseWorkspace(stored({ type: 'LEAF', paneId: 'a' }, { a: pane(fields) }))!;
    expect(ws.panes['a']).toMatchObject(want);
  });

  it.each([['missing', undefined], ['not a list', { kind: 'EMA' }]])('gives default indicators when the list is %s', (_n, indicators) => {
    const ws = parseWorkspace(stored({ type: 'LEAF', paneId: 'a' }, { a: pane({ indicators }) }))!;
    expect(ws.panes['a']!.indicators.map((i) => i.kind)).toEqual(['EMA', 'EMA', 'MACD', 'RSI']);
  });

  it('keeps only indicator entries a pane can draw', () => {
    const good1 = { instanceId: 'e1', kind: 'EMA', visible: true, params: { period: 20 }, colors: { value: '#fff' } };
    const good2 = { instanceId: 'x1', kind: 'NOT_IN_CATALOG', visible: false, params: {} };
    const bad = [
      null, 'EMA', 7, [], {},
      { instanceId: 1, kind: 'EMA', visible: true, params: {} },
      { instanceId: 'b', kind: null, visible: true, params: {} },
      { instanceId: 'c', kind: 'EMA', visible: 'yes', params: {} },
      { instanceId: 'd', kind: 'EMA', visible: true },
      { instanceId: 'e', kind: 'EMA', visible: true, params: null },
      { instanceId: 'f', kind: 'EMA', visible: true, params: [20] },
    ];
    const ws = parseWorkspace(stored({ type: 'LEAF', paneId: 'a' }, { a: pane({ indicators: [bad[0], good1, ...bad.slice(1), good2] }) }))!;
    expect(ws.panes['a']!.indicators).toEqual([good1, good2]);
  });

  it('keeps stored timeframes before provider statuses are known and normalises them after', () => {
    const text = stored({ type: 'LEAF', paneId: 'a' }, { a: pane({ symbolId: 'US:NASDAQ:AAPL', timeframe: '5m' }) });
    expect(parseWorkspace(text)!.panes['a']!.timeframe).toBe('5m');
    setTimeframeRoutes([dailyOnlyUs]);
    expect(parseWorkspace(text)!.panes['a']!.timeframe).toBe('1d');
  });

  it('does not let a "__proto__" pane id reach the prototype', () => {
    const text = '{"root":{"type":"LEAF","paneId":"__proto__"},"panes":{"__proto__":{"symbolId":"US:NASDAQ:AAPL"}},"activePaneId":"__proto__"}';
    const ws = parseWorkspace(text)!;
    expect(Object.getPrototypeOf(ws.panes)).toBe(Object.prototype);
    expect(Object.keys(ws.panes)).toEqual(['__proto__']);
    expect(ws.panes['__proto__']!.symbolId).toBe('US:NASDAQ:AAPL');
  });
});
