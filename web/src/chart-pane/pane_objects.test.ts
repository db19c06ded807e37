import { describe, expect, it } from 'vitest';
import { translate } from '../workspace/i18n/translate';
import { runSerialByKey } from '../platform/serial_queue';
import type { BarsLoadResult } from '../commands';
import type { PaneInputs } from '../model/pane';
import type { PaneHost } from './pane_context';
import { PaneObjects, type ObjectsCommands, type ObjectsEngine } from './pane_objects';

const flush = async (n = 10) => {
  for (let i = 0; i < n; i += 1) await new Promise((r) => setTimeout(r, 0));
};

function fakeEngine() {
  const calls: string[] = [];
  const engine = {
    calls,
    drawingCallbacks: {} as { onDrawingsListChange?: (list: unknown[]) => void },
    setDrawingCallbacks: (cb: object) => void (engine.drawingCallbacks = cb),
    setDrawingImageLookup: () => undefined,
    refreshDrawingImages: () => undefined,
    loadDrawings: () => undefined,
    setCompareSeries: (s: unknown[]) => void calls.push(`compare ${s.length}`),
    setPlanLines: (l: unknown[]) => void calls.push(`plan ${l.length}`),
    setAlertAnnotations: (_d: unknown, m: unknown[]) => void calls.push(`markers ${m.length}`),
    setExternalViewportCenter: (t: number) => void calls.push(`center ${t}`),
    highlightAlertReferences: (r: string[]) => void calls.push(`highlight ${r.join(',')}`),
    setBridgeStudies: (s: unknown[], m: unknown[]) => void calls.push(`bridge ${s.length}/${m.length}`),
    setProfileMinutes: (b?: { length: number }) => void calls.push(`minutes ${b ? b.length : 'none'}`),
    onIndicatorContextMenu: null,
    onIndicatorDoubleClick: null,
    onPriceAxisContextMenu: null,
    onPlanLineClick: null,
    onPlanLineDragCommit: null,
  };
  return engine;
}

function fakeHost() {
  const timers = new Map<number, { fn: () => void; ms: number }>();
  let id = 0;
  const host: PaneHost = {
    setTimeout: (fn, ms) => (timers.set(++id, { fn, ms }), id),
    clearTimeout: (t) => void timers.delete(t as number),
    now: () => 0,
    requestFrame: (fn) => fn(),
    documentHidden: () => false,
    hostDisplayed: () => true,
    newId: () => 'n1',
  };
  return { host, timers };
}

const bars = (count: number): BarsLoadResult => {
  const col = () => Float64Array.from({ length: count }, (_, i) => i);
  return { bars: { count, timestamps: col(), opens: col(), highs: col(), lows: col(), closes: col(), volumes: col() }, ipcMs: 0, byteLength: 0, meta: null };
};

function inputs(config: Partial<PaneInputs['config']> = {}, extra: Partial<PaneInputs> = {}): PaneInputs {
  return {
    windowId: 'w1',
    tabId: 't1',
    config: {
      paneId: 'p1', symbolId: 'US:NASDAQ:AAPL', timeframe: '1h', adjustment: 'QFQ', scaleMode: 'LINEAR', scalePriceOnly: false, candleStyle: 'SOLID',
      magnetMode: 'OFF', regularHours: false, showVolume: true, showOverlayLabels: true, linkGroup: 'NONE',
      syncSymbol: true, syncCrosshair: true, syncTimeframe: true, syncViewport: true, indicators: [], compareSymbols: [], ...config,
    },
    isActive: true, isMultiPane: false, showHud: false, themeMode: 'dark', symbols: [], providerRevision: 1, indicatorCatalog: [], ...extra,
  };
}

function setup(ready: { value: boolean }, bridgeAnswer: unknown = { enabled: true, studies: [{}], markers: [{}] }) {
  const closed: string[] = [];
  const counts: number[] = [];
  const fetched: unknown[][] = [];
  const commands = {
    fetchBars: async (...args: unknown[]) => (fetched.push(args), bars(3)),
    closeChartSession: async (k: string) => void closed.push(k),
    fetchBridgeStudies: async () => bridgeAnswer,
    listDrawings: async () => [],
    runSerialByKey,
  } as unknown as ObjectsCommands;
  const { host, timers } = fakeHost();
  const objects = new PaneObjects(inputs(), {
    commands,
    host,
    t: (k, v) => translate('en', k, v),
    load: { sessionKey: () => 's1', isChartReady: () => ready.value, chartKey: () => (ready.value ? 'ready' : ''), adjustment: () => 'QFQ', planFilter: () => null },
    callbacks: { onBridgeCount: (n) => counts.push(n) },
    reducedMotion: () => false,
  });
  return { objects, closed, counts, timers, fetched };
}

describe('pane objects', () => {
  it('counts bridge studies only while the chart is ready', async () => {
    const ready = { value: false };
    const { objects, counts } = setup(ready);
    const engine = fakeEngine();
    objects.attach(engine as unknown as ObjectsEngine);
    await flush();
    expect(counts).toEqual([0]);
    ready.value = true;
    objects.refresh();
    await flush();
    expect(counts).toEqual([0, 2]);
    expect(engine.calls).toContain('bridge 1/1');
  });

  it('closes every compare session when the pane goes, and keeps them across a refresh', async () => {
    const ready = { value: true };
    const { objects, closed } = setup(ready);
    objects.attach(fakeEngine() as unknown as ObjectsEngine);
    objects.update(inputs({ compareSymbols: ['US:NYSE:IBM', 'CN:SSE:600000'] }));
    await flush();
    objects.update(inputs({ compareSymbols: ['US:NYSE:IBM', 'CN:SSE:600000'] }, { providerRevision: 2 }));
    await flush();
    expect(closed).toEqual([]);
    objects.detach();
    expect(closed).toEqual(['w1:t1:p1:cmp:US:NYSE:IBM', 'w1:t1:p1:cmp:CN:SSE:600000']);
  });

  it('centres a plan chart on its last signal and blinks its references', async () => {
    const ready = { value: true };
    const { objects, timers } = setup(ready, null);
    const engine = fakeEngine();
    objects.attach(engine as unknown as ObjectsEngine);
    const signals = [
      { kind: 'ENTRY', side: 'LONG', barTime: 100, price: 1, references: ['a'] },
      { kind: 'TAKE_PROFIT', barTime: 200, price: 2, references: ['b', 'c'] },
    ];
    objects.update(inputs({}, { planView: { scope: { symbol: 'US:NASDAQ:AAPL', timeframe: '1h', adjustment: 'QFQ' }, signals } }));
    expect(engine.calls.filter((c) => c.startsWith('center') || c.startsWith('highlight') || c.startsWith('markers'))).toEqual([
      'markers 0',
      'markers 2',
      'center 200',
      'highlight b,c',
    ]);
    expect([...timers.values()].map((t) => t.ms)).toEqual([450, 750, 2050]);
    for (const t of [...timers.values()]) t.fn();
    expect(engine.calls.slice(-3)).toEqual(['highlight ', 'highlight b,c', 'highlight ']);
  });

  it('draws the plan lines again when a new plan list of the same length arrives, and passes the alert drawings', async () => {
    const ready = { value: true };
    const { objects } = setup(ready, null);
    const engine = fakeEngine();
    const alerts: unknown[][] = [];
    engine.setAlertAnnotations = (d: unknown) => void alerts.push([...(d as Iterable<unknown>)]);
    objects.attach(engine as unknown as ObjectsEngine);
    const built: number[] = [];
    const planLineBuilder = (records: readonly unknown[]) => (built.push((records[0] as { price: number }).price), []);
    const plans = (price: number) => ({ planRecords: [{ price }], planLineBuilder, alertDrawings: new Set(['d1']) });
    objects.update({ ...inputs(), ...plans(90) });
    objects.update({ ...inputs(), ...plans(95) });
    const same = { ...inputs(), ...plans(96) };
    objects.update(same);
    objects.update({ ...same });
    expect(built).toEqual([90, 95, 96]);
    expect(alerts.at(-1)).toEqual(['d1']);
  });

  it('feeds one-minute bars while a minute profile is drawn on a coarser chart, and stops on one minute', async () => {
    const ready = { value: true };
    const { objects, closed, fetched, timers } = setup(ready, null);
    const engine = fakeEngine();
    objects.attach(engine as unknown as ObjectsEngine);
    await flush();
    expect(fetched).toEqual([]);
    const vp = { id: 'vp', kind: 'AnchoredVP', hidden: false, style: { color: '#fff', lineWidth: 1, profile: { source: 'minute' } } };
    engine.drawingCallbacks.onDrawingsListChange?.([vp]);
    await flush();
    expect(fetched).toHaveLength(1);
    expect(fetched[0]!.slice(0, 6)).toEqual(['US:NASDAQ:AAPL', '1m', 5000, 'QFQ', false, 's1-vp-n1']);
    expect(engine.calls).toContain('minutes 3');
    expect([...timers.values()].map((t) => t.ms)).toContain(60_000);
    objects.update(inputs({ timeframe: '1m' }));
    expect(closed).toEqual(['s1-vp-n1']);
    expect(engine.calls[engine.calls.length - 1]).toBe('minutes none');
  });
});
