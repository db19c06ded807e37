import { describe, expect, it } from 'vitest';
import type { DrawingObject } from '../drawing_model';
import { resolveTheme } from '../theme';
import { newCrosshair } from '../interaction';
import { DrawingController, type DrawingPersistAction } from './controller';
import { BAR_MS, drawing, testContext, xOf, yOf, type TestContextOptions } from './test_context';

const plot = { x: 0, y: 0, width: 3000, height: 100_000 };

function setup(opts: TestContextOptions = {}) {
  let clock = 0;
  const crosshair = newCrosshair();
  const persisted: DrawingPersistAction[] = [];
  const previews: DrawingObject[] = [];
  const previewEnds: Array<[string, string]> = [];
  const edits: DrawingObject[] = [];
  const ctl: DrawingController = new DrawingController({
    renderContext: (c) => ({ ...testContext({ plot, ...opts }), timeframe: c.timeframe, adjCurrent: c.adjCurrent }),
    crosshair: () => crosshair,
    layout: () => ({ totalWidth: 3100, totalHeight: 100_300, dpr: 1, plotRect: plot, priceAxisRect: plot, allPanesRect: plot, timeAxisRect: plot, timeAxisReserve: 0, panes: [] }),
    theme: () => resolveTheme(),
    now: () => clock,
  });
  ctl.setCallbacks({
    onPersist: (a) => persisted.push(a),
    onPreviewChange: (d) => previews.push(d),
    onPreviewEnd: (s, id) => previewEnds.push([s, id]),
    onRequestEdit: (d) => edits.push(d),
  });
  const log = !!opts.log;
  // Points the crosshair at a bar and price (no magnet) and gives its screen point.
  const at = (bar: number, price: number, dy = 0) => {
    const x = xOf(bar);
    const y = (log ? 500_000 - Math.log(price) * 10_000 : yOf(price)) + dy;
    Object.assign(crosshair, { visible: true, rawX: x, rawY: y, x, y, barIndex: bar, price, utcMs: bar >= 0 && bar < 200 ? bar * BAR_MS : Number.NaN, magnetSnapped: false });
    return { x, y };
  };
  const click = (bar: number, price: number, shift = false, main = true) => {
    const p = at(bar, price);
    return ctl.handlePointerDown(p.x, p.y, shift, main);
  };
  const drag = (from: [number, number], to: [number, number]) => {
    const a = at(...from);
    const down = ctl.handlePointerDown(a.x, a.y, false, true);
    const b = at(...to);
    ctl.handlePointerMove(b.x, b.y, false);
    const up = ctl.handlePointerUp();
    return { down, up };
  };
  return { ctl, persisted, previews, previewEnds, edits, at, click, drag, tick: (ms: number) => (clock += ms) };
}

const types = (list: DrawingPersistAction[]) => list.map((a) => a.type);

describe('edits and revisions', () => {
  it('stores an add, its undo and its redo under rising revisions', () => {
    const { ctl, persisted } = setup();
    ctl.addDrawing(drawing('TrendLine', [[1, 100], [2, 110]], { id: 'a' }));
    ctl.undo();
    ctl.redo();
    expect(persisted).toMatchObject([
      { type: 'UPSERT', drawing: { id: 'a', revision: 1 }, expectedRevision: 0, restore: false },
      { type: 'DELETE', drawingId: 'a', revision: 1 },
      { type: 'UPSERT', drawing: { id: 'a', revision: 2 }, expectedRevision: 1, restore: true },
    ]);
  });

  it('puts an undone delete back at its index, selected, and stores the order', () => {
    const { ctl, persisted } = setup();
    for (const id of ['a', 'b', 'c']) ctl.addDrawing(drawing('HLine', [[1, 100]], { id }));
    expect(ctl.deleteDrawing('c')).toBe(true);
    persisted.length = 0;
    ctl.undo();
    expect(ctl.getDrawings().map((d) => d.id)).toEqual(['a', 'b', 'c']);
    expect(ctl.getSelectedDrawing()?.id).toBe('c');
    expect(persisted).toMatchObject([
      { type: 'UPSERT', drawing: { id: 'c', revision: 2 }, expectedRevision: 1, restore: true },
      { type: 'REORDER', orderedIds: ['a', 'b', 'c'] },
    ]);
  });

  it('merges same-key updates within 450 ms into one undo step, each still stored', () => {
    const { ctl, persisted, tick } = setup();
    ctl.addDrawing(drawing('HLine', [[1, 100]], { id: 'a' }));
    for (let k = 0; k < 5; k++) {
      tick(200);
      ctl.updateDrawing('a', { style: { lineWidth: 2 + k } }, { coalesceKey: 'width' });
    }
    tick(500);
    ctl.updateDrawing('a', { style: { lineWidth: 9 } }, { coalesceKey: 'width' });
    expect(types(persisted).filter((t) => t === 'UPSERT')).toHaveLength(7);
    expect(ctl.history.undoCount).toBe(3);
    ctl.undo();
    expect(ctl.getDrawings()[0]!.style.lineWidth).toBe(6);
    ctl.undo();
    expect(ctl.getDrawings()[0]!.style.lineWidth).toBe(1.5);
  });

  it('keeps two quick updates without a key as two steps', () => {
    const { ctl, tick } = setup();
    ctl.addDrawing(drawing('HLine', [[1, 100]], { id: 'a' }));
    ctl.updateDrawing('a', { style: { color: '#111111' } });
    tick(100);
    ctl.updateDrawing('a', { style: { color: '#222222' } });
    expect(ctl.history.undoCount).toBe(3);
  });

  it.each([
    ['a patch that changes nothing', 'HLine', { style: { lineWidth: 1.5 } }, false],
    ['a long position whose target lies below its entry', 'LongPosition', { anchors: [{ utcMs: 0, price: 100 }, { utcMs: 60_000, price: 90 }, { utcMs: 60_000, price: 110 }] }, false],
    ['the same anchors on a short position', 'ShortPosition', { anchors: [{ utcMs: 0, price: 100 }, { utcMs: 60_000, price: 90 }, { utcMs: 60_000, price: 110 }] }, true],
    ['an empty name where there was none', 'HLine', { name: '   ' }, false],
  ])('updating with %s: %s', (_w, kind, patch, want) => {
    const { ctl } = setup();
    ctl.addDrawing(drawing(kind, [[0, 100], [1, 110], [1, 90]], { id: 'a' }));
    const steps = ctl.history.undoCount;
    expect(ctl.updateDrawing('a', patch)).toBe(want);
    expect(ctl.history.undoCount).toBe(steps + (want ? 1 : 0));
  });

  it('refuses to clear under lock-all, clears locked drawings otherwise, and restores all in one batch', () => {
    const { ctl, persisted } = setup();
    ctl.addDrawing(drawing('HLine', [[1, 100]], { id: 'a', locked: true }));
    ctl.addDrawing(drawing('HLine', [[1, 101]], { id: 'b' }));
    ctl.lockAll = true;
    expect(ctl.clearAllDrawings()).toBe(false);
    ctl.lockAll = false;
    expect(ctl.clearAllDrawings()).toBe(true);
    expect(persisted.at(-1)).toEqual({ type: 'CLEAR_SYMBOL', symbolId: ctl.symbolId, revisions: { a: 1, b: 1 } });
    ctl.undo();
    expect(persisted.at(-1)).toMatchObject({ type: 'BATCH_RESTORE', drawings: [{ id: 'a', revision: 2 }, { id: 'b', revision: 2 }] });
  });

  it('does not show a settings preview older than the held drawing', () => {
    const { ctl } = setup();
    ctl.addDrawing(drawing('HLine', [[1, 100]], { id: 'a' }));
    ctl.updateDrawing('a', { style: { color: '#000000' } });
    ctl.setSettingsPreview({ ...drawing('HLine', [[1, 100]], { id: 'a', revision: 1 }), style: { color: '#ff0000', lineWidth: 1 } });
    expect(ctl.getRenderState().drawings[0]!.style.color).toBe('#000000');
    ctl.setSettingsPreview({ ...drawing('HLine', [[1, 100]], { id: 'a', revision: 2 }), style: { color: '#ff0000', lineWidth: 1 } });
    expect(ctl.getRenderState().drawings[0]!.style.color).toBe('#ff0000');
  });
});

describe('other windows', () => {
  it.each([
    [3, false],
    [4, true],
  ])('a remote upsert at revision %i over a held 4 applies: %s', (rev, applied) => {
    const { ctl } = setup();
    ctl.loadDrawings([drawing('HLine', [[1, 100]], { id: 'a', revision: 4 })]);
    const r = ctl.applyRemoteCommit(ctl.symbolId, { kind: 'Upsert', drawing: drawing('HLine', [[1, 200]], { id: 'a', revision: rev }) });
    expect(r.changed).toBe(applied);
    expect(ctl.getDrawings()[0]!.anchors[0]!.price).toBe(applied ? 200 : 100);
  });

  it('keeps a drawing deleted here at revision 5 away until a newer commit', () => {
    const { ctl } = setup();
    ctl.loadDrawings([drawing('HLine', [[1, 100]], { id: 'a', revision: 4 })]);
    ctl.applyRemoteCommit(ctl.symbolId, { kind: 'Delete', drawingId: 'a', revision: 5 });
    expect(ctl.applyRemotePreview(drawing('HLine', [[1, 100]], { id: 'a', revision: 9 }))).toBe(false);
    expect(ctl.applyRemoteCommit(ctl.symbolId, { kind: 'Upsert', drawing: drawing('HLine', [[1, 100]], { id: 'a', revision: 5 }) }).changed).toBe(false);
    expect(ctl.applyRemoteCommit(ctl.symbolId, { kind: 'Upsert', drawing: drawing('HLine', [[1, 100]], { id: 'a', revision: 6 }) }).changed).toBe(true);
  });

  it('ends a local drag when another window locks the drawing', () => {
    const { ctl, at, previewEnds } = setup();
    ctl.loadDrawings([drawing('HLine', [[1, 100]], { id: 'a' })]);
    const p = at(50, 100);
    expect(ctl.handlePointerDown(p.x, p.y, false, true).startDrag).toBe(true);
    const r = ctl.applyRemoteCommit(ctl.symbolId, { kind: 'Upsert', drawing: drawing('HLine', [[1, 100]], { id: 'a', revision: 2, locked: true }) });
    expect(r).toEqual({ changed: true, cancelActiveDrag: true });
    expect(previewEnds).toEqual([[ctl.symbolId, 'a']]);
    expect(ctl.isDragging()).toBe(false);
  });

  it('orders by a remote reorder and keeps unlisted drawings at the end', () => {
    const { ctl } = setup();
    ctl.loadDrawings(['a', 'b', 'c', 'd'].map((id) => drawing('HLine', [[1, 100]], { id })));
    ctl.applyRemoteCommit(ctl.symbolId, { kind: 'Reorder', orderedIds: ['c', 'x', 'a'] });
    expect(ctl.getDrawings().map((d) => d.id)).toEqual(['c', 'a', 'b', 'd']);
  });

  it('refuses undo during a drag, and a symbol change ends the drag and the history', () => {
    const { ctl, at, previewEnds } = setup();
    ctl.addDrawing(drawing('HLine', [[1, 100]], { id: 'a' }));
    const p = at(50, 100);
    ctl.handlePointerDown(p.x, p.y, false, true);
    expect(ctl.undo()).toBe(false);
    const old = ctl.symbolId;
    ctl.setContext(old, '5m', null);
    expect(ctl.getDrawings()).toHaveLength(1);
    expect(ctl.history.canUndo).toBe(true);
    ctl.setContext('CRYPTO:BINANCE:ETHUSDT', '5m', null);
    expect(previewEnds).toEqual([[old, 'a']]);
    expect(ctl.getDrawings()).toHaveLength(0);
    expect(ctl.history.canUndo).toBe(false);
  });
});

describe('placing drawings', () => {
  it('makes a trend line from two clicks, ignoring a second click on the first point', () => {
    const { ctl, click, persisted } = setup();
    ctl.setActiveTool('TrendLine');
    click(10, 100);
    expect(click(10, 100).dirty).toBe(0);
    expect(ctl.hasActiveDraft()).toBe(true);
    click(20, 110);
    expect(ctl.hasActiveDraft()).toBe(false);
    expect(ctl.getActiveTool()).toBeNull();
    expect(persisted[0]).toMatchObject({ type: 'UPSERT', drawing: { kind: 'TrendLine', anchors: [{ utcMs: 600_000, price: 100 }, { utcMs: 1_200_000, price: 110 }], revision: 1 } });
  });

  // A press below the price chart (an indicator pane) has no price to anchor at: it is
  // refused aloud, and the line waits for its point on the price chart.
  it('refuses a point outside the price chart aloud and keeps the line waiting', () => {
    const { ctl, click } = setup();
    const refused: string[] = [];
    ctl.setCallbacks({ onPointRefused: () => refused.push('off-chart') });
    ctl.setActiveTool('TrendLine');
    expect(click(10, 100, false, false)).toMatchObject({ consumed: false });
    expect(refused).toEqual(['off-chart']);
    expect(ctl.hasActiveDraft()).toBe(false);
    click(10, 100);
    expect(click(20, 110, false, false)).toMatchObject({ consumed: false });
    expect(refused).toEqual(['off-chart', 'off-chart']);
    expect(ctl.hasActiveDraft()).toBe(true);
    click(20, 110);
    expect(ctl.getDrawings()).toHaveLength(1);
    // Without a tool a press there is the chart's own.
    expect(click(30, 100, false, false).consumed).toBe(false);
    expect(refused).toHaveLength(2);
  });

  it('ignores a second channel click on the same bar', () => {
    const { ctl, click } = setup();
    ctl.setActiveTool('Channel');
    click(10, 100);
    click(10, 120);
    expect(ctl.draftPlacedCount).toBe(1);
  });

  it('closes a polyline on its first point from the fourth click on', () => {
    const { ctl, click } = setup();
    ctl.setActiveTool('Polyline');
    click(10, 100);
    click(20, 110);
    click(30, 100);
    const r = click(10, 100.02);
    expect(r.cursor).toBe('default');
    const d = ctl.getDrawings()[0]!;
    expect(d.anchors).toHaveLength(4);
    expect(d.anchors[3]).toEqual(d.anchors[0]);
  });

  it('finishes a path with its placed anchors on double click, and a right click with one anchor cancels', () => {
    const { ctl, click, at } = setup();
    ctl.setActiveTool('Path');
    click(10, 100);
    click(20, 110);
    click(30, 105);
    at(40, 100);
    expect(ctl.handleDoubleClick(xOf(40), yOf(100))).toBe(true);
    expect(ctl.getDrawings()[0]!.anchors).toHaveLength(3);
    ctl.setActiveTool('Path');
    click(10, 100);
    expect(ctl.handleContextMenu(xOf(12), yOf(100), 0, 0)).toBe(true);
    expect(ctl.hasActiveDraft()).toBe(false);
    expect(ctl.getDrawings()).toHaveLength(1);
  });

  it.each([
    ['LongPosition', 1],
    ['ShortPosition', -1],
  ])('places a %s 14 bars wide with the target twice as far as the stop', (kind, dir) => {
    const { ctl, click } = setup();
    ctl.setActiveTool(kind);
    click(50, 100);
    const [e, t, s] = ctl.getDrawings()[0]!.anchors;
    expect(t!.utcMs - e!.utcMs).toBe(14 * BAR_MS);
    expect(s!.utcMs).toBe(t!.utcMs);
    expect((t!.price - e!.price) * dir).toBeCloseTo(2 * (e!.price - s!.price) * dir);
    expect((t!.price - e!.price) * dir).toBeGreaterThan(0);
  });

  it('opens the editor after a single-anchor note, not after a two-anchor price note', () => {
    const { ctl, click, edits } = setup();
    ctl.setActiveTool('Note');
    click(10, 100);
    expect(edits).toHaveLength(1);
    ctl.setActiveTool('PriceNote');
    click(10, 100);
    click(20, 110);
    expect(ctl.getDrawings()).toHaveLength(2);
    expect(edits).toHaveLength(1);
  });

  it('leaves a click on a sub pane to panning', () => {
    const { ctl, click } = setup();
    ctl.setActiveTool('TrendLine');
    expect(click(10, 100, false, false).consumed).toBe(false);
  });

  it('adds nothing for a freehand stroke that never travels 5 px', () => {
    const { ctl, at } = setup();
    ctl.setActiveTool('Brush');
    const p = at(10, 100);
    ctl.handlePointerDown(p.x, p.y, false, true);
    ctl.handlePointerMove(p.x + 2, p.y + 2, false);
    ctl.handlePointerUp();
    expect(ctl.getDrawings()).toHaveLength(0);
  });
});

describe('dragging', () => {
  it('resizes with a handle drag as one stored step that undo and redo replay', () => {
    const { ctl, drag, persisted, previews } = setup();
    ctl.addDrawing(drawing('TrendLine', [[10, 100], [20, 110]], { id: 'a' }));
    persisted.length = 0;
    drag([20, 110], [25, 120]);
    expect(previews.length).toBeGreaterThan(0);
    expect(persisted).toMatchObject([{ type: 'UPSERT', drawing: { revision: 2, anchors: [{ price: 100 }, { utcMs: 25 * BAR_MS, price: 120 }] }, expectedRevision: 1 }]);
    ctl.undo();
    expect(persisted.at(-1)).toMatchObject({ drawing: { revision: 3, anchors: [{ price: 100 }, { utcMs: 20 * BAR_MS, price: 110 }] } });
    ctl.redo();
    expect(persisted.at(-1)).toMatchObject({ drawing: { revision: 4, anchors: [{ price: 100 }, { price: 120 }] } });
  });

  it('keeps a long position\u2019s target price when it is dragged below the entry, moving only the right edge', () => {
    const { ctl, drag } = setup();
    ctl.addDrawing(drawing('LongPosition', [[10, 100], [30, 120], [30, 90]], { id: 'p' }));
    drag([30, 120], [40, 95]);
    const [, t, s] = ctl.getDrawings()[0]!.anchors;
    expect(t).toEqual({ utcMs: 40 * BAR_MS, price: 120 });
    expect(s).toEqual({ utcMs: 40 * BAR_MS, price: 90 });
  });

  it('moves a drawing\u2019s body on a log scale keeping its price ratios', () => {
    const { ctl, drag } = setup({ log: true, plot: { x: 0, y: 0, width: 3000, height: 1_000_000 } });
    ctl.addDrawing(drawing('TrendLine', [[10, 100], [30, 200]], { id: 'a', scaleMode: 'LOG' }));
    drag([20, Math.sqrt(100 * 200)], [25, Math.sqrt(100 * 200) * 1.5]);
    const [a, b] = ctl.getDrawings()[0]!.anchors;
    expect(b!.price / a!.price).toBeCloseTo(2, 9);
    expect(a!.price).toBeCloseTo(150, 6);
    expect(a!.utcMs).toBe(15 * BAR_MS);
  });

  it('commits nothing and ends no preview for a press and release without a move', () => {
    const { ctl, at, persisted, previewEnds, previews } = setup();
    ctl.addDrawing(drawing('TrendLine', [[10, 100], [30, 100]], { id: 'a' }));
    persisted.length = 0;
    const p = at(20, 100);
    ctl.handlePointerDown(p.x, p.y, false, true);
    ctl.handlePointerMove(p.x + 0.4, p.y - 0.4, false);
    ctl.handlePointerUp();
    expect(persisted).toEqual([]);
    expect(previewEnds).toEqual([]);
    expect(previews).toEqual([]);
  });

  it('ends the preview once, without a commit, for a drag that returns to its start', () => {
    const { ctl, at, persisted, previewEnds } = setup();
    ctl.addDrawing(drawing('TrendLine', [[10, 100], [30, 100]], { id: 'a' }));
    persisted.length = 0;
    const p = at(20, 100);
    ctl.handlePointerDown(p.x, p.y, false, true);
    const q = at(25, 105);
    ctl.handlePointerMove(q.x, q.y, false);
    const r = at(20, 100);
    ctl.handlePointerMove(r.x, r.y, false);
    ctl.handlePointerUp();
    expect(persisted).toEqual([]);
    expect(previewEnds).toEqual([[ctl.symbolId, 'a']]);
  });

  it('never drags a locked drawing but still selects it', () => {
    const { ctl, at } = setup();
    ctl.addDrawing(drawing('HLine', [[10, 100]], { id: 'a', locked: true }));
    ctl.selectDrawing(null);
    const p = at(50, 100);
    const r = ctl.handlePointerDown(p.x, p.y, false, true);
    expect(r).toMatchObject({ consumed: true, startDrag: false, cursor: 'pointer' });
    expect(ctl.getSelectedDrawing()?.id).toBe('a');
  });
});

describe('hover, erase and menus', () => {
  it.each([
    ['a trend line body', 'TrendLine', [[10, 100], [30, 100]], [20, 100], false, 'grab'],
    ['an HLine', 'HLine', [[10, 100]], [60, 100], false, 'ns-resize'],
    ['a VLine', 'VLine', [[40, 100]], [40, 120], false, 'ew-resize'],
    ['a handle', 'TrendLine', [[10, 100], [30, 100]], [30, 100], false, 'pointer'],
    ['a locked drawing', 'TrendLine', [[10, 100], [30, 100]], [20, 100], true, 'pointer'],
    ['empty space', 'TrendLine', [[10, 100], [30, 100]], [20, 150], false, undefined],
  ] as const)('shows the cursor over %s', (_w, kind, anchors, where, locked, cursor) => {
    const { ctl, at } = setup();
    ctl.loadDrawings([drawing(kind, anchors.map((a) => [...a] as [number, number]), { id: 'a', locked })]);
    const p = at(where[0], where[1]);
    expect(ctl.handlePointerMove(p.x, p.y, false).cursor).toBe(cursor);
  });

  it('erases a clicked drawing but respects its own lock', () => {
    const { ctl, click } = setup();
    ctl.loadDrawings([drawing('HLine', [[1, 100]], { id: 'a', locked: true }), drawing('HLine', [[1, 120]], { id: 'b' })]);
    ctl.eraseMode = true;
    click(50, 100);
    click(50, 120);
    expect(ctl.getDrawings().map((d) => d.id)).toEqual(['a']);
  });

  it('opens the editor on double click and the menu on right click of a drawing', () => {
    const { ctl, at, edits } = setup();
    const menus: Array<{ clientX: number; drawing: DrawingObject }> = [];
    ctl.setCallbacks({ ...ctl.callbacks, onContextMenu: (m) => menus.push(m) });
    ctl.loadDrawings([drawing('HLine', [[1, 100]], { id: 'a' })]);
    const p = at(50, 100);
    expect(ctl.handleDoubleClick(p.x, p.y)).toBe(true);
    expect(edits.map((d) => d.id)).toEqual(['a']);
    expect(ctl.handleContextMenu(p.x, p.y, 77, 88)).toBe(true);
    expect(menus[0]).toMatchObject({ clientX: 77, drawing: { id: 'a' } });
    expect(ctl.handleContextMenu(p.x, p.y + 500, 0, 0)).toBe(false);
  });

  it('lets nothing through while drawings are hidden or the price basis is unknown', () => {
    const { ctl, at } = setup();
    ctl.loadDrawings([drawing('HLine', [[1, 100]], { id: 'a' })]);
    const p = at(50, 100);
    ctl.setHideAll(true);
    expect(ctl.handlePointerDown(p.x, p.y, false, true).consumed).toBe(false);
    expect(ctl.getRenderState().hideAll).toBe(true);
    ctl.setHideAll(false);
    ctl.setPriceBasisReady(false);
    expect(ctl.getRenderState().hideAll).toBe(true);
    ctl.setActiveTool('TrendLine');
    expect(ctl.getActiveTool()).toBeNull();
    expect(ctl.handlePointerDown(p.x, p.y, false, true)).toMatchObject({ consumed: false, cursor: 'default' });
  });

  it('keeps the tool after a finished drawing when asked to', () => {
    const { ctl, click } = setup();
    ctl.keepDrawing = true;
    ctl.setActiveTool('HLine');
    click(10, 100);
    click(10, 120);
    expect(ctl.getDrawings()).toHaveLength(2);
    expect(ctl.getActiveTool()).toBe('HLine');
  });
});
