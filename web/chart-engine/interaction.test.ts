import { describe, expect, it } from 'vitest';
import { BarBuffer } from './bar_buffer';
import { InteractionController, newCrosshair, type InteractionHost, type MagnetMode } from './interaction';
import { PaneManager } from './panes';
import { PriceScale } from './price_scale';
import { RenderLayer } from './theme';
import { TimeScale } from './time_scale';

// A chart of 100 flat-ish bars, 800 x 528 with a 86 px axis: plot 714 wide, usable 500.
function rig(opts: { subs?: string[]; magnet?: MagnetMode } = {}) {
  const buffer = new BarBuffer();
  buffer.loadBars(Array.from({ length: 100 }, (_, i) => ({ time: 60_000 * i, open: 100, high: 110, low: 90, close: 105, volume: 1 })));
  const price = new PriceScale();
  const panes = new PaneManager(price);
  panes.syncSubPanes(opts.subs ?? []);
  const layout = panes.computeLayout(800, 528, 86, 28, 1);
  price.setMargins(0, 0);
  price.updateAutoRange(80, 120, 1); // 500 px for 40: 12.5 px per unit on a main pane of full height
  for (const p of panes.list().slice(1)) p.priceScale.updateAutoRange(0, 1, 1);
  const time = new TimeScale();
  time.setViewportWidth(layout.plotRect.width);
  time.setBarCount(100);
  const crosshair = newCrosshair();
  const events: string[] = [];
  let flags = 0;
  let clock = 0;
  const host: InteractionHost = {
    getLayout: () => layout,
    getTimeScale: () => time,
    getPriceScale: () => price,
    getBuffer: () => buffer,
    getMagnetMode: () => opts.magnet ?? 'OFF',
    getCrosshair: () => crosshair,
    getPanePriceScale: (i) => panes.getAt(i)?.priceScale,
    setCursor: (c) => events.push(`cursor ${c}`),
    invalidate: (f) => (flags |= f),
    notifyHoverChanged: () => events.push('hover'),
    notifyLocalCrosshairChange: (v, t, i) => events.push(`cross ${v} ${t} ${i}`),
    notifyLocalViewportPan: () => events.push('pan'),
    notifyScaleStateChanged: () => events.push('scale'),
    beginPaneSeparatorDrag: (i) => events.push(`sep ${i}`),
    dragPaneSeparatorTo: (dy) => { events.push(`sepTo ${dy}`); return true; },
    endPaneSeparatorDrag: () => events.push('sepEnd'),
    resetPaneHeights: () => events.push('resetHeights'),
    cancelDrawingDrag: () => events.push('cancelDrawing'),
  };
  const ctl = new InteractionController(host, () => clock);
  return {
    ctl, host, time, price, layout, crosshair, events,
    setClock: (t: number) => (clock = t),
    takeFlags: () => { const f = flags; flags = 0; return f; },
  };
}

const at = (x: number, y: number, extra: object = {}) => ({ clientX: x, clientY: y, button: 0, pointerId: 1, ...extra });

describe('hit testing', () => {
  it('gives the separator band priority over the plot beneath it', () => {
    const { ctl, layout } = rig({ subs: ['rsi'] });
    const sepY = layout.panes[1]!.separatorY!;
    expect(ctl.hitTest(100, sepY + 4)).toEqual({ region: 'PANE_SEPARATOR', paneIndex: 1 });
    expect(ctl.hitTest(100, sepY + 5)).toEqual({ region: 'PLOT', paneIndex: 1 });
    expect(ctl.hitTest(100, sepY - 10)).toEqual({ region: 'PLOT', paneIndex: 0 });
    expect(ctl.hitTest(750, 10)).toEqual({ region: 'PRICE_AXIS', paneIndex: 0 });
    expect(ctl.hitTest(100, 510)).toEqual({ region: 'TIME_AXIS', paneIndex: -1 });
    expect(ctl.hitTest(750, 510)).toEqual({ region: 'CORNER', paneIndex: -1 });
  });

  it('ignores the separator of a collapsed pane', () => {
    const r = rig({ subs: ['rsi'] });
    const pm = new PaneManager(new PriceScale());
    pm.syncSubPanes(['rsi']);
    pm.setCollapsed('rsi', true);
    const collapsed = pm.computeLayout(800, 528, 86, 28, 1);
    r.host.getLayout = () => collapsed;
    const y = collapsed.panes[1]!.separatorY!;
    expect(r.ctl.hitTest(100, y + 1).region).toBe('PLOT');
    expect(r.ctl.hitTest(750, y + 5).region).toBe('CORNER');
  });
});

describe('crosshair and magnet', () => {
  // The bar at x: high 110 is at y 125, low 90 at 375, open 100 at 250, close 105 at 187.5.
  it.each<[MagnetMode, number, boolean, string | undefined]>([
    ['WEAK', 125 + 17, false, undefined],
    ['WEAK', 125 + 16, true, 'H'],
    ['STRONG', 300, true, 'O'],
    ['OFF', 126, false, undefined],
  ])('%s at y %d snaps %s', (magnet, y, snapped, field) => {
    const { ctl, crosshair } = rig({ magnet });
    ctl.updateCrosshairAt(300, y);
    expect(crosshair.magnetSnapped).toBe(snapped);
    expect(crosshair.magnetField).toBe(field);
    if (snapped) expect(crosshair.y).toBeCloseTo({ H: 125, O: 250 }[field as 'H' | 'O'], 9);
  });

  it('never snaps on a sub pane and gives NaN time beyond the data', () => {
    const { ctl, crosshair, layout, events } = rig({ magnet: 'STRONG', subs: ['rsi'] });
    const sub = layout.panes[1]!.plotRect;
    ctl.updateCrosshairAt(300, sub.y + 10);
    expect(crosshair.magnetSnapped).toBe(false);
    expect(crosshair.activePaneId).toBe('rsi');
    events.length = 0;
    ctl.updateCrosshairAt(layout.plotRect.width - 2, 100);
    expect(Number.isNaN(crosshair.utcMs)).toBe(true);
    expect(events.some((e) => /^cross true null 10[0-9]$/.test(e))).toBe(true);
  });
});

describe('pointer drags', () => {
  it('pans with the pointer and flings after a fast release', () => {
    const { ctl, time, setClock, events } = rig();
    time.setRightOffset(-40);
    ctl.handlePointerDown(at(300, 100));
    expect(ctl.dragMode).toBe('PAN_PLOT');
    const offset = time.rightOffset;
    for (let k = 1; k <= 5; k++) {
      setClock(k * 5);
      ctl.handlePointerMove(at(300 + k * 10, 100));
    }
    expect(time.rightOffset).toBeCloseTo(offset - 50 / time.barSpacing, 9);
    expect(events).toContain('pan');
    ctl.handlePointerUp(at(350, 100));
    expect(ctl.isPhysicsActive).toBe(true);
    // 2 px/ms decays below 0.015 px/ms after ln(2/0.015)/0.0055 ≈ 890 ms
    let t = 25;
    let steps = 0;
    while (ctl.stepPhysics((t += 16)) && steps < 1000) steps++;
    expect(t - 25).toBeGreaterThan(850);
    expect(t - 25).toBeLessThan(940);
  });

  it.each([
    ['a 3 ms gesture', [1, 2, 3], 3],
    ['a release 50 ms after the last move', [10, 20, 30], 80],
  ])('does not fling after %s', (_name, times, release) => {
    const { ctl, setClock } = rig();
    ctl.handlePointerDown(at(300, 100));
    times.forEach((t, k) => {
      setClock(t);
      ctl.handlePointerMove(at(300 + (k + 1) * 20, 100));
    });
    setClock(release);
    ctl.handlePointerUp(at(360, 100));
    expect(ctl.isPhysicsActive).toBe(false);
  });

  it('stops a fling at the pan limit', () => {
    const { ctl, time, setClock } = rig();
    ctl.handlePointerDown(at(300, 100));
    setClock(10);
    ctl.handlePointerMove(at(280, 100));
    setClock(20);
    ctl.handlePointerMove(at(250, 100)); // towards newer bars, already at the limit
    ctl.handlePointerUp(at(250, 100));
    time.setRightOffset(1000);
    expect(ctl.stepPhysics(36)).toBe(false);
    expect(ctl.isPhysicsActive).toBe(false);
  });

  it('zooms the price axis by drag and flips it to manual', () => {
    const { ctl, price, events } = rig();
    ctl.handlePointerDown(at(750, 200));
    expect(ctl.dragMode).toBe('ZOOM_PRICE_AXIS');
    ctl.handlePointerMove(at(750, 260));
    expect(price.isAutoScale).toBe(false);
    expect(events).toContain('scale');
    ctl.handlePointerUp(at(750, 260));
    ctl.handleDoubleClick(at(750, 200));
    expect(price.isAutoScale).toBe(true);
    expect(price.isAnimating).toBe(true);
  });

  it('ignores a second pointer during a pan', () => {
    const { ctl, time } = rig();
    time.setRightOffset(-40);
    ctl.handlePointerDown(at(300, 100));
    const offset = time.rightOffset;
    ctl.handlePointerDown(at(100, 100, { pointerId: 2 }));
    ctl.handlePointerMove(at(500, 100, { pointerId: 2 }));
    ctl.handlePointerUp(at(500, 100, { pointerId: 2 }));
    expect(time.rightOffset).toBe(offset);
    expect(ctl.dragMode).toBe('PAN_PLOT');
  });

  it('drags separators by total movement and cancels drawing drags through the host', () => {
    const { ctl, layout, events, takeFlags } = rig({ subs: ['rsi'] });
    const y = layout.panes[1]!.separatorY!;
    ctl.handlePointerDown(at(100, y));
    ctl.handlePointerMove(at(100, y - 10));
    ctl.handlePointerMove(at(100, y - 30));
    expect(events.filter((e) => e.startsWith('sep'))).toEqual(['sep 1', 'sepTo -10', 'sepTo -30']);
    expect(takeFlags() & RenderLayer.ALL).toBe(RenderLayer.ALL);
    ctl.cancelActiveDrag();
    expect(events).toContain('sepEnd');
    ctl.dragMode = 'DRAWING_DRAG';
    ctl.cancelActiveDrag(true);
    expect(events).not.toContain('cancelDrawing');
    ctl.dragMode = 'DRAWING_DRAG';
    ctl.cancelActiveDrag();
    expect(events).toContain('cancelDrawing');
  });
});

describe('wheel and double click', () => {
  it('zooms about the pointer, 18 px per line', () => {
    const { ctl, time } = rig();
    ctl.handleWheel({ ...at(300, 100), deltaX: 0, deltaY: -3, deltaMode: 1 });
    expect(time.barSpacing).toBeCloseTo(9.5 * Math.exp(54 * 0.0018), 9);
    const ctrl = rig();
    ctrl.ctl.handleWheel({ ...at(300, 100), deltaX: 0, deltaY: -10, ctrlKey: true });
    expect(ctrl.time.barSpacing).toBeCloseTo(9.5 * Math.exp(10 * 0.0085), 9);
  });

  it('zooms the price axis vertically and pans with shift', () => {
    const { ctl, price, time } = rig();
    ctl.handleWheel({ ...at(750, 100), deltaX: 0, deltaY: 20 });
    expect(price.isAutoScale).toBe(false);
    const offset = time.rightOffset;
    ctl.handleWheel({ ...at(750, 100), deltaX: 0, deltaY: 19, shiftKey: true });
    expect(time.rightOffset).toBeCloseTo(offset + 2, 9);
  });

  it('resets spacing and scrolls to the latest bar on a time-axis double click', () => {
    const { ctl, time } = rig();
    time.setBarSpacing(30);
    time.setRightOffset(-20);
    ctl.handleDoubleClick(at(300, 510));
    expect([time.barSpacing, time.rightOffset]).toEqual([9.5, 8]);
  });
});
