import { describe, expect, it } from 'vitest';
import { BarBuffer } from './bar_buffer';
import type { ColumnarBars, IndicatorSeriesPayload } from './decoders';
import { barRevisionIsNewer, ChartEngine, livePointsAreNewer } from './engine';
import type { FrameHost } from './frame_scheduler';
import type { ChartIndicator } from './indicator_types';

const noFrames: FrameHost = { requestAnimationFrame: () => 1, cancelAnimationFrame: () => {} };
const engine = () => new ChartEngine({}, { frames: noFrames, now: () => 0 });

function bars(n: number, start = 0, revision?: number): ColumnarBars {
  const col = (f: (i: number) => number) => Float64Array.from({ length: n }, (_, i) => f(i));
  return {
    count: n,
    marketRevision: revision,
    timestamps: col((i) => (start + i) * 60_000),
    opens: col((i) => 100 + (start + i)),
    highs: col((i) => 102 + (start + i)),
    lows: col((i) => 99 + (start + i)),
    closes: col((i) => 101 + (start + i)),
    volumes: col(() => 1),
  };
}

function indicator(id: string, ref: string, paneId = 'main'): ChartIndicator {
  return {
    instanceId: id, kind: 'SMA', specHash: 'sma_20_close', title: 'SMA (20)', paneId, visible: true,
    series: [{ valueRef: ref, specHash: 'sma_20_close', outputKey: 'sma', label: 'SMA', plotType: 'LINE', color: '#fff', lineWidth: 1, values: new Float64Array(0), length: 0 }],
  };
}

const payload = (ref: string, values: number[], rev = 1): IndicatorSeriesPayload => ({
  barCount: values.length, marketRevision: rev,
  series: [{ specHash: 'sma_20_close', outputKey: 'sma', valueRef: ref, values: Float64Array.from(values) }],
});
const bar = (i: number, close = 500) => ({ time: i * 60_000, open: close, high: close, low: close, close, volume: 2 });

describe('revision windows', () => {
  it.each<[number | undefined, number | undefined, boolean]>([
    [7, 7, false], [8, 7, true], [7 + 2 ** 29, 7, false], [4, 2 ** 30 - 1, true], [undefined, 7, true], [3, undefined, true],
  ])('bar revision %s over snapshot %s applies: %s', (rev, snap, newer) => {
    expect(barRevisionIsNewer(rev, snap)).toBe(newer);
  });

  it.each<[number | undefined, number | null, boolean]>([
    [5, null, true], [4, 5, false], [5, 5, false], [6, 5, true], [2 ** 32 - 1, 0, false], [0, 2 ** 32 - 1, true],
  ])('point revision %s over applied %s applies: %s', (rev, applied, newer) => {
    expect(livePointsAreNewer(rev, applied)).toBe(newer);
  });

  it('drops a live bar not newer than the loaded snapshot', () => {
    const e = engine();
    e.setColumnarBars(bars(10, 0, 7));
    e.upsertBarWithIndicators(bar(10), undefined, 7);
    expect(e.buffer.length).toBe(10);
    e.upsertBarWithIndicators(bar(10), undefined, 8);
    expect(e.buffer.length).toBe(11);
  });
});

describe('live updates and indicators', () => {
  it('writes live points, collects them during a snapshot fetch and replays the newer ones', () => {
    const e = engine();
    e.setIndicators([indicator('a', 'r')]);
    e.setColumnarBars(bars(3));
    e.applyColumnarIndicators(payload('r', [1, 2, 3], 10));
    e.upsertBarWithIndicators(bar(3), [{ valueRef: 'r', value: 4 }], 11);
    expect(e.getIndicatorValueAt('a', 'sma', 3)).toBe(4);
    e.upsertBarWithIndicators(bar(3), [{ valueRef: 'r', value: 99 }], 9); // older than the snapshot
    expect(e.getIndicatorValueAt('a', 'sma', 3)).toBe(4);
    e.beginIndicatorSnapshot();
    e.upsertBarWithIndicators(bar(4), [{ valueRef: 'r', value: 5 }], 12);
    e.upsertBarWithIndicators(bar(5), [{ valueRef: 'r', value: null }], 14);
    e.applyColumnarIndicators(payload('r', [1, 2, 3, 4, 5.5], 13));
    expect(e.getIndicatorValueAt('a', 'sma', 4)).toBe(5.5); // revision 12 is older than 13
    expect(e.getIndicatorValueAt('a', 'sma', 5)).toBeNaN(); // revision 14 replayed as "no value"
    expect(e.getIndicatorValueAt('a', 'sma', 99)).toBeNaN();
  });

  it('extends session bands for extended-hours bars', () => {
    const e = engine();
    e.setColumnarBars(bars(2));
    e.upsertBarWithIndicators(bar(2), undefined, undefined, 'PRE');
    e.upsertBarWithIndicators(bar(3), undefined, undefined, 'PRE');
    e.upsertBarWithIndicators(bar(4), undefined, undefined, 'POST');
    e.upsertBarWithIndicators(bar(5), undefined, undefined, 'REGULAR');
    expect(e.getCurrentReadout()!.sessionKind).toBe('REGULAR');
    e.crosshair.visible = true;
    e.crosshair.barIndex = 3;
    expect(e.getCurrentReadout()!.sessionKind).toBe('PRE');
    e.crosshair.barIndex = 4;
    expect(e.getCurrentReadout()!.sessionKind).toBe('POST');
  });

  it('keeps values across setIndicators unless told not to', () => {
    const e = engine();
    e.setColumnarBars(bars(3));
    e.setIndicators([indicator('a', 'r')]);
    e.applyColumnarIndicators(payload('r', [1, 2, 3]));
    e.setIndicators([indicator('b', 'r')]);
    expect(e.getIndicatorValueAt('b', 'sma', 2)).toBe(3);
    e.setIndicators([indicator('c', 'r')], { preserveValues: false });
    expect(e.getIndicatorValueAt('c', 'sma', 2)).toBeNaN();
  });

  it('replays live bars that arrived during a reload', () => {
    const e = engine();
    e.setColumnarBars(bars(5));
    const tracker = e.trackBarSnapshot();
    e.upsertBar(bar(5, 600));
    e.upsertBar(bar(5, 601));
    e.setColumnarBars(bars(5));
    tracker.replay();
    expect(e.buffer.length).toBe(6);
    expect(e.buffer.closes[5]).toBe(601);
  });
});

describe('the shown last price', () => {
  it('follows live bars and the quote, told once per change after a frame', () => {
    let pending: ((ts: number) => void) | null = null;
    const frames: FrameHost = { requestAnimationFrame: (cb) => ((pending = cb), 1), cancelAnimationFrame: () => {} };
    const e = new ChartEngine({}, { frames, now: () => 0 });
    const heard: (number | null)[] = [];
    e.onLastPriceChange((p) => heard.push(p));
    const frame = () => {
      const cb = pending;
      pending = null;
      cb?.(0);
    };
    e.setColumnarBars(bars(3));
    frame();
    e.upsertBar(bar(2, 120));
    expect(e.getLastPrice()).toBe(120);
    expect(heard).toEqual([103]); // nothing told before the frame that draws it
    frame();
    e.setLatestQuotePrice(125.5);
    frame();
    e.upsertBar(bar(2, 121)); // the quote still rules the tag
    frame();
    e.setLatestQuotePrice(null);
    frame();
    expect(heard).toEqual([103, 120, 125.5, 121]);
    expect(e.getLastPrice()).toBe(121);
  });
});

describe('earlier pages', () => {
  it('holds the pan to loaded history while anyone waits for older bars', () => {
    const e = engine();
    const a = e.onNeedMoreHistory(() => {});
    const b = e.onNeedMoreHistory(() => {});
    expect(e.timeScale.constrainPanToLoadedHistory).toBe(true);
    a();
    expect(e.timeScale.constrainPanToLoadedHistory).toBe(true);
    b();
    expect(e.timeScale.constrainPanToLoadedHistory).toBe(false);
    e.onNeedMoreHistory(() => {});
    e.destroy();
    expect(e.timeScale.constrainPanToLoadedHistory).toBe(false);
  });

  it('prepends a prefix page, moving the crosshair and indicator values', () => {
    const e = engine();
    e.setIndicators([indicator('a', 'r')]);
    e.setColumnarBars(bars(1000, 500));
    e.applyColumnarIndicators(payload('r', Array.from({ length: 1000 }, (_, i) => i)));
    const offset = e.timeScale.rightOffset;
    e.crosshair.visible = true;
    e.crosshair.barIndex = 10;
    expect(e.prependColumnarBars(bars(500, 0), { prefixOnly: true })).toEqual({ prependedCount: 500, appendedTailCount: 0 });
    expect(e.timeScale.rightOffset).toBe(offset);
    expect(e.crosshair.barIndex).toBe(510);
    expect(e.getIndicatorValueAt('a', 'sma', 510)).toBe(10);
    expect(e.getIndicatorValueAt('a', 'sma', 499)).toBeNaN();
  });

  it('replaces the series with a full page and keeps the view on the same bars', () => {
    const e = engine();
    e.setColumnarBars(bars(1000, 500));
    e.timeScale.setRightOffset(-200);
    const offset = e.timeScale.rightOffset;
    expect(e.prependColumnarBars(bars(1600, 0, 3))).toEqual({ prependedCount: 500, appendedTailCount: 100 });
    expect(e.timeScale.rightOffset).toBe(offset - 100);
    expect(e.prependColumnarBars(bars(0))).toEqual({ prependedCount: 0, appendedTailCount: 0 });
  });

  it('bounds history requests', () => {
    const e = engine();
    expect(e.historyRequestSize()).toBeGreaterThanOrEqual(500);
    e.setColumnarBars(bars(100_000));
    expect(e.needsMoreHistory()).toBe(false);
    expect(e.historyRequestSize()).toBe(500);
    e.timeScale.setBarSpacing(0.5);
    e.timeScale.setRightOffset(-99_000);
    expect(e.needsMoreHistory()).toBe(true);
    expect(e.historyRequestSize()).toBeLessThanOrEqual(5000);
  });
});

describe('readout, layout and sync', () => {
  it('reads the first bar against its own open', () => {
    const e = engine();
    expect(e.getCurrentReadout()).toBeNull();
    e.setColumnarBars(bars(3));
    e.crosshair.visible = true;
    e.crosshair.barIndex = 0;
    const r = e.getCurrentReadout()!;
    expect([r.change, r.isUp]).toEqual([1, true]);
    expect(r.changePct).toBeCloseTo(1, 9);
  });

  it('widens the price axis for six decimals', () => {
    const e = engine();
    e.setPricePrecision(6);
    expect(e.getLayout().priceAxisRect.width).toBe(102);
    e.setPricePrecision(5);
    expect(e.getLayout().priceAxisRect.width).toBe(86);
  });

  it('projects a remote crosshair onto the bar at or before its time', () => {
    const e = engine();
    e.setColumnarBars(bars(100));
    e.setExternalCrosshair(50 * 60_000 + 30_000);
    expect([e.crosshair.visible, e.crosshair.isRemote, e.crosshair.barIndex]).toEqual([true, true, 50]);
    e.setExternalCrosshair(99 * 60_000 + 30 * 60_000);
    expect(e.crosshair.visible).toBe(false);
  });

  it('centres on a remote viewport centre without echoing it back', () => {
    const e = engine();
    e.setColumnarBars(bars(1000));
    const sent: number[] = [];
    e.onViewportCenterChange((t) => sent.push(t));
    e.setExternalViewportCenter(500 * 60_000);
    expect(e.getViewportCenterUtcMs()).toBe(500 * 60_000);
    e.interaction.handleWheel({ clientX: 10, clientY: 10, deltaX: 0.4, deltaY: 0, shiftKey: true });
    expect(sent).toEqual([]);
  });

  it('keeps no price range of the bars a load without bars replaced', () => {
    const e = engine();
    const btc = bars(200);
    for (const col of [btc.opens, btc.highs, btc.lows, btc.closes]) for (let i = 0; i < btc.count; i++) col[i] = col[i]! * 1000;
    e.setColumnarBars(btc);
    e.interaction.handleWheel({ clientX: e.getLayout().priceAxisRect.x + 5, clientY: 100, deltaX: 0, deltaY: 120, shiftKey: false });
    expect(e.isPaneAutoScale('main')).toBe(false);
    const [lo, hi] = e.priceScale.getInternalBounds();
    expect(lo > 100_000 && hi < 400_000).toBe(true);
    // The pane switches symbol: the chart is emptied before the new load answers (or fails).
    e.setBars([]);
    const [lo2, hi2] = e.priceScale.getInternalBounds();
    expect(hi2 < lo || lo2 > hi).toBe(true);
    expect(e.isPaneAutoScale('main')).toBe(true);
  });

  it('toggles maximise and reports auto-scale for unknown panes', () => {
    const e = engine();
    e.setIndicators([indicator('rsi', 'x', 'rsi')]);
    expect(e.getLayout().panes).toHaveLength(2);
    expect(e.togglePaneMaximized('rsi')).toBe('rsi');
    expect(e.togglePaneMaximized('rsi')).toBeNull();
    expect(e.togglePaneAutoScale('nope')).toBe(true);
    expect(e.isPaneAutoScale('nope')).toBe(true);
  });
});

describe('indicator hits and replay picking', () => {
  function withLine(kind: string) {
    const e = engine();
    const ind = indicator('osc', 'ref', 'osc');
    ind.kind = kind;
    e.setIndicators([ind]);
    e.setColumnarBars(bars(200));
    e.applyColumnarIndicators(payload('ref', Array.from({ length: 200 }, (_, i) => 40 + (i % 2) * 20)));
    const m = e.getLayout().panes[1]!;
    const scale = e.paneManager.getById('osc')!.priceScale;
    const x = m.plotRect.x + e.timeScale.indexToCoordinate(150);
    return { e, x, y: (v: number) => m.plotRect.y + scale.priceToCoordinate(v) };
  }

  it('finds a line within 7 px and names its reference for alertable kinds', () => {
    const { e, x, y } = withLine('RSI');
    expect(e.hitTestIndicatorAt(x, y(40))).toEqual({ instanceId: 'osc', ref: 'ref' });
    expect(e.hitTestIndicatorAt(x, y(40) + 12)).toBeNull();
    const rs = withLine('RS');
    expect(rs.e.hitTestIndicatorAt(rs.x, rs.y(40))).toEqual({ instanceId: 'osc' });
  });

  it('reports double clicks and context menus only to hosts that listen', () => {
    const { e, x, y } = withLine('RSI');
    const got: unknown[] = [];
    e.interaction.handleContextMenu({ clientX: x, clientY: y(40) });
    e.onIndicatorDoubleClick = (id) => got.push(id);
    e.onIndicatorContextMenu = (hit, cx) => got.push([hit.instanceId, cx]);
    e.interaction.handleDoubleClick({ clientX: x, clientY: y(40) });
    e.interaction.handleContextMenu({ clientX: x, clientY: y(40) });
    expect(got).toEqual(['osc', ['osc', x]]);
  });

  it('picks the bar under a press in replay-pick mode instead of panning', () => {
    const e = engine();
    e.setColumnarBars(bars(100));
    const picked: number[] = [];
    e.onReplayBarPicked = (t) => picked.push(t);
    e.setReplayPickMode(true);
    const x = e.timeScale.indexToCoordinate(42);
    e.interaction.handlePointerDown({ clientX: x, clientY: 100, button: 0, pointerId: 1 });
    expect(picked).toEqual([42 * 60_000]);
    expect(e.interaction.dragMode).toBe('IDLE');
  });
});

describe('drawings and plan lines', () => {
  const planLine = (leg: 'ENTRY' | 'STOP_LOSS', price: number, draggable: boolean) => ({
    planId: 'p1', leg, price, label: 'Plan', color: '#f59e0b', dashed: true, draggable,
  });

  function chart() {
    const e = engine();
    e.setColumnarBars(bars(100));
    const plot = e.getLayout().plotRect;
    const yOf = (p: number) => plot.y + e.priceScale.priceToCoordinate(p);
    const x = plot.x + 200;
    const commits: unknown[] = [];
    const clicks: string[] = [];
    e.onPlanLineDragCommit = (id, leg, price) => commits.push([id, leg, price]);
    e.onPlanLineClick = (id) => clicks.push(id);
    const press = (y: number, path: number[]) => {
      e.interaction.handlePointerDown({ clientX: x, clientY: y, button: 0, pointerId: 1 });
      for (const py of path) e.interaction.handlePointerMove({ clientX: x, clientY: py, button: 0, pointerId: 1 });
      e.interaction.handlePointerUp({ clientX: x, clientY: path.at(-1) ?? y, button: 0, pointerId: 1 });
    };
    return { e, yOf, x, press, commits, clicks };
  }

  it('owns one drawing controller and forwards edits to it', () => {
    const { e } = chart();
    const persisted: string[] = [];
    e.setDrawingCallbacks({ onPersist: (a) => persisted.push(a.type) });
    e.setDrawingContext('CRYPTO:BINANCE:BTCUSDT', '1m');
    e.addDrawing({
      id: 'h', symbolId: 'CRYPTO:BINANCE:BTCUSDT', kind: 'HLine', anchors: [{ utcMs: 60_000, price: 150 }], scaleMode: 'LINEAR',
      visibleTimeframes: [], style: { color: '#fff', lineWidth: 1 }, locked: false, hidden: false, revision: 1,
    });
    expect(e.getDrawings().map((d) => d.id)).toEqual(['h']);
    expect(e.undoDrawing()).toBe(true);
    expect(e.redoDrawing()).toBe(true);
    expect(e.cancelDrawingInteraction()).toBe(true); // drops the selection
    expect(e.cancelDrawingInteraction()).toBe(false);
    expect(persisted).toEqual(['UPSERT', 'DELETE', 'UPSERT']);
    expect(e.getDrawingScreenContext().barDurationMs).toBe(60_000);
    e.destroy();
    expect(e.drawings.callbacks).toEqual({});
  });

  it('drags a draggable plan line to a new price and commits it once', () => {
    const { e, yOf, press, commits, clicks } = chart();
    e.setPlanLines([planLine('ENTRY', 150, true)]);
    const y = yOf(150);
    press(y, [y + 1, y - 40]);
    expect(commits).toHaveLength(1);
    const [id, leg, price] = commits[0] as [string, string, number];
    expect([id, leg]).toEqual(['p1', 'ENTRY']);
    expect(price).toBeCloseTo(e.priceScale.coordinateToPrice(y - 40 - e.getLayout().plotRect.y), 2);
    expect(clicks).toEqual([]);
    expect(e.interaction.dragMode).toBe('IDLE');
  });

  it('reports a press without a 3 px move, and any press on a fixed line, as a click', () => {
    const { e, yOf, press, commits, clicks } = chart();
    e.setPlanLines([planLine('ENTRY', 150, true), planLine('STOP_LOSS', 120, false)]);
    press(yOf(150), [yOf(150) + 2]);
    press(yOf(120), [yOf(120) - 30]);
    expect(commits).toEqual([]);
    expect(clicks).toEqual(['p1', 'p1']);
  });

  it('leaves plan lines alone while a drawing tool is active', () => {
    const { e, yOf, press, commits, clicks } = chart();
    e.setPlanLines([planLine('ENTRY', 150, true)]);
    e.setActiveDrawingTool('HLine');
    press(yOf(150), []);
    expect(commits).toEqual([]);
    expect(clicks).toEqual([]);
    expect(e.getDrawings().map((d) => d.kind)).toEqual(['HLine']);
  });

  it('drops a drag whose line vanished, so nothing is committed for it', () => {
    const { e, yOf, x, commits, clicks } = chart();
    e.setPlanLines([planLine('ENTRY', 150, true)]);
    e.interaction.handlePointerDown({ clientX: x, clientY: yOf(150), button: 0, pointerId: 1 });
    e.interaction.handlePointerMove({ clientX: x, clientY: yOf(150) - 30, button: 0, pointerId: 1 });
    e.setPlanLines([]);
    e.interaction.handlePointerUp({ clientX: x, clientY: yOf(150) - 30, button: 0, pointerId: 1 });
    expect(commits).toEqual([]);
    expect(clicks).toEqual([]);
  });
});

describe('overlays from elsewhere', () => {
  it('takes the bridge studies as sent and clears them with empty lists', () => {
    const e = engine();
    e.setBridgeStudies([{ name: 'Mid', placement: 'MAIN', series: [{ points: [[0, 1]], color: '#fff' }] }, 'junk'], [{ time: 0, price: 1, label: 'B', side: 'SHORT' }]);
    const got = e.getBridgeStudies();
    expect(got.studies.map((s) => s.name)).toEqual(['Mid']);
    expect(got.markers.map((m) => m.label)).toEqual(['B']);
    e.setBridgeStudies([], []);
    expect(e.getBridgeStudies()).toEqual({ studies: [], markers: [] });
  });

  it('hands one-minute bars to the drawings until they are cleared; an empty buffer counts as none', () => {
    const e = engine();
    const minutes = new BarBuffer(16);
    minutes.loadColumnar(bars(5));
    e.setProfileMinutes(minutes);
    expect(e.getDrawingScreenContext().profileMinutes).toBe(minutes);
    e.setProfileMinutes(new BarBuffer(16));
    expect(e.getDrawingScreenContext().profileMinutes).toBeUndefined();
    e.setProfileMinutes(minutes);
    e.setProfileMinutes();
    expect(e.getDrawingScreenContext().profileMinutes).toBeUndefined();
  });
});
