import { describe, expect, it } from 'vitest';
import { recordingCanvas } from './drawings/test_context';
import type { PlanLine } from './indicator_types';
import type { LabelRoom } from './label_placement';
import type { Rect } from './panes';
import { drawAlertMarkers, drawPlanLines, hitTestPlanLine, paintPlanLines, paintPlanStrokes, placePlanLines, planLineLabel, separateLabels, type PlanLineDrag, type PlanMarksInput } from './render_marks';
import { resolveTheme } from './theme';

// Price p sits at y = 500 - p inside a plot from (0, 0) to (800, 500).
const plot = { x: 0, y: 0, width: 800, height: 500 };
const scale = { priceToCoordinate: (p: number) => 500 - p, formatPrice: (p: number) => p.toFixed(2) };
const theme = resolveTheme();
const input: PlanMarksInput = { plot, priceAxis: { x: 800, y: 0, width: 86, height: 500 }, theme, scale, dpr: 1 };

const line = (planId: string, price: number, extra: Partial<PlanLine> = {}): PlanLine => ({
  planId, leg: 'ENTRY', price, label: planId, color: '#f59e0b', dashed: true, draggable: true, ...extra,
});

describe('plan-line hit test', () => {
  const lines = [line('a', 300), line('b', 296), line('c', 100)];
  it.each<[string, number, number, string | null]>([
    ['on a line', 100, 200, 'a'],
    ['nearest of two in the middle of the plot', 100, 201, 'a'],
    ['the later of two at equal distance', 100, 202, 'b'],
    ['beyond 7 px in the middle of the plot', 100, 212, null],
    ['the later of two within 10 px in the label zone', 700, 200, 'b'],
    ['within 10 px in the label zone', 700, 391, 'c'],
    ['outside the plot horizontally', 801, 200, null],
  ])('%s', (_, x, y, want) => {
    expect(hitTestPlanLine(lines, 10, plot, scale, x, y)?.planId ?? null).toBe(want);
  });

  it('finds nothing without bars, and skips lines far outside the plot', () => {
    expect(hitTestPlanLine(lines, 0, plot, scale, 100, 200)).toBeNull();
    expect(hitTestPlanLine([line('high', 520)], 10, plot, scale, 100, -12)).toBeNull();
    expect(hitTestPlanLine([line('edge', 505)], 10, plot, scale, 100, -3)?.planId).toBe('edge');
  });
});

describe('plan lines', () => {
  it.each<[string, PlanLine, PlanLineDrag | null, 0 | 1 | 2, string]>([
    // Whole, a label names its price too: its axis tag may stand stacked away from it.
    ['a fixed line shows its label and price', line('TP', 1, { draggable: false }), null, 0, 'TP · 1.00'],
    ['a draggable line shows the handle mark after its price', line('SL · 600519 · 1h', 1830.5), null, 0, 'SL · 600519 · 1h · 1830.50 ↕'],
    ['a pressed but unmoved line names the price it stands at', line('Entry', 1), { line: line('Entry', 1), previewPrice: 1, startY: 0, moved: false }, 0, 'Entry · 1.00 ↕'],
    ['a moved line shows its preview price', line('Entry', 1), { line: line('Entry', 1), previewPrice: 12.5, startY: 0, moved: true }, 0, 'Entry · 12.50 ↕'],
    ['another plan\'s pressed line leaves this one at its own price', line('Entry', 1), { line: line('Other', 1), previewPrice: 12.5, startY: 0, moved: true }, 0, 'Entry · 1.00 ↕'],
    // Short of room a label keeps its leg and names its price, never the leg alone.
    ['a short label names its price', line('SL · 600519 · 1h', 1830.5), null, 1, 'SL 1830.50 ↕'],
    ['the shortest gives up the drag mark, not the price', line('SL · 600519 · 1h', 1830.5), null, 2, 'SL 1830.50'],
    ['a short fixed label', line('TP1 50% · 600519 · 1h (2.7R)', 1900, { draggable: false }), null, 1, 'TP1 50% 1900.00'],
    ['a short moved label names the price it goes to', line('SL · Plan', 400), { line: line('SL · Plan', 400), previewPrice: 395, startY: 0, moved: true }, 1, 'SL 395.00 ↕'],
  ])('%s', (_, l, drag, short, want) => {
    expect(planLineLabel(l, drag, (p) => p.toFixed(2), short)).toBe(want);
  });

  it('draws the dragged line at its preview price, bolder, with the price in label and tag', () => {
    const rec = recordingCanvas();
    const entry = line('Plan', 200);
    const stop = line('Plan', 150, { leg: 'STOP_LOSS', color: '#ef5350', dashed: false, draggable: false });
    drawPlanLines(rec.c, input, [entry, stop], { line: entry, previewPrice: 250, startY: 300, moved: true });
    const [dragged, fixed] = rec.strokes.filter((s) => s.path.length === 2 && s.path[0]![0] === 0 && s.path[1]![0] === 800);
    expect(dragged).toMatchObject({ color: '#f59e0b', width: 1.75, dash: [5, 4], alpha: 1, path: [[0, 250.5], [800, 250.5]] });
    expect(fixed).toMatchObject({ color: '#ef5350', width: 1.15, dash: [], alpha: 0.82, path: [[0, 350.5], [800, 350.5]] });
    const texts = rec.texts.map((t) => t.text);
    expect(texts).toEqual(['Plan · 250.00 ↕', '250.00', 'Plan · 150.00', '150.00']);
    // The axis tag of the dragged line is written in dark text on the line's colour.
    expect(rec.texts[1]).toMatchObject({ x: 807, color: '#0b0e14' });
  });

  it('skips a line whose price lies outside the plot, and pins labels inside it', () => {
    const rec = recordingCanvas();
    drawPlanLines(rec.c, input, [line('off', 600), line('low', 1)], null);
    expect(rec.texts.map((t) => t.text)).toEqual(['low · 1.00 ↕', '1.00']);
    // 18 px label box whose top is clamped to plot bottom - 20.
    expect(rec.texts[0]!.y).toBeCloseTo(480 + 18 * 0.52);
  });
});

describe('labels apart', () => {
  const slot = (top: number, fixed = false) => ({ top, height: 18, fixed });
  it.each<[string, ReturnType<typeof slot>[], number[]]>([
    ['apart already: unchanged', [slot(100), slot(200)], [100, 200]],
    ['two 4 px apart part evenly to one gap', [slot(100), slot(104)], [92, 112]],
    ['three in a heap stack in price order around their middle', [slot(104), slot(100), slot(102)], [122, 82, 102]],
    ['a fixed slot stays, the other gives way on its side', [slot(100, true), slot(95)], [100, 80]],
    ['pinned at the bottom edge, the stack grows upwards', [slot(480), slot(482)], [462, 482]],
    ['pinned at the top edge, it grows downwards', [slot(0), slot(1)], [0, 20]],
  ])('%s', (_w, slots, want) => {
    expect(separateLabels(slots, 2, 0, 500)).toEqual(want);
  });
});

describe('plan marks that would overlap', () => {
  const at = (rec: ReturnType<typeof recordingCanvas>, text: string, axis: boolean) => rec.texts.find((t) => t.text === text && (t.x >= 800) === axis)!.y;

  it('keeps the labels and axis tags of a close TP1 and SL apart', () => {
    const rec = recordingCanvas();
    const tp1 = line('TP1 · Plan', 200, { leg: 'TAKE_PROFIT', draggable: false });
    const sl = line('SL · Plan', 196, { leg: 'STOP_LOSS', draggable: false });
    drawPlanLines(rec.c, input, [tp1, sl], null);
    expect(at(rec, 'SL · Plan · 196.00', false) - at(rec, 'TP1 · Plan · 200.00', false)).toBeGreaterThanOrEqual(20);
    expect(at(rec, '196.00', true) - at(rec, '200.00', true)).toBeGreaterThanOrEqual(20);
    // The lines themselves stay at their prices.
    const ys = rec.strokes.filter((s) => s.path.length === 2 && s.path[1]![0] === 800).map((s) => s.path[0]![1]);
    expect(ys).toEqual([300.5, 304.5]);
  });

  it('moves a plan tag off the last-price tag, which keeps its place', () => {
    const rec = recordingCanvas();
    drawPlanLines(rec.c, { ...input, lastPriceTag: { top: 290, height: 20 } }, [line('SL', 205, { draggable: false })], null);
    const tagTop = at(rec, '205.00', true) - 9;
    expect(tagTop + 18 <= 290 - 2 || tagTop >= 310 + 2).toBe(true);
  });
});

function drawPlanLinesPlaced(rec: ReturnType<typeof recordingCanvas>, placed: ReturnType<typeof placePlanLines>): void {
  paintPlanStrokes(rec.c, input, placed, null);
  paintPlanLines(rec.c, input, placed, null);
}

// The legend lies over the plot's top left and its buttons at the top right; a plan's
// label at the right edge keeps off them (the recording canvas writes 6 px a character,
// and a label is 14 px wider than its text and 18 px high).
describe('plan labels around the legend', () => {
  const button: Rect = { x: 760, y: 4, width: 40, height: 16 };
  const legendRow = (width: number, height: number): Rect => ({ x: 0, y: 0, width, height });
  const place = (lines: PlanLine[], taken: Rect[], drag: PlanLineDrag | null = null) => {
    const room: LabelRoom = { bounds: plot, taken: [...taken] };
    const placed = placePlanLines(recordingCanvas().c, input, lines, drag, room);
    return { placed, room };
  };
  // With its price, 24 characters: 158 px wide, its right edge 6 px inside the plot.
  const tp = (price: number, label = 'TP1 · Plan · 5m') => line(label, price, { leg: 'TAKE_PROFIT', draggable: false });
  const stop = (price: number) => line('SL · Plan', price, { leg: 'STOP_LOSS', color: '#ef5350' });

  it.each<[string, PlanLine[], Rect[], PlanLineDrag | null, Array<[string, Rect | null]>]>([
    ['nothing in the way: at the right edge by its line', [tp(300)], [legendRow(500, 60), button], null, [['TP1 · Plan · 5m · 300.00', { x: 636, y: 191, width: 158, height: 18 }]]],
    ['under the button: along its line to before it', [tp(490)], [legendRow(500, 60), button], null, [['TP1 · Plan · 5m · 490.00', { x: 600, y: 2, width: 158, height: 18 }]]],
    ['a legend row there too: just below the row, then along', [tp(490)], [legendRow(700, 15), button], null, [['TP1 · Plan · 5m · 490.00', { x: 600, y: 17, width: 158, height: 18 }]]],
    // The short form keeps its price: too wide beside the button, it goes just under it.
    ['no room whole within two labels\' height: its short form, with its price, under the button', [tp(490)], [legendRow(700, 60), button], null, [['TP1 490.00', { x: 720, y: 22, width: 74, height: 18 }]]],
    ['no room at all: left out rather than written under the legend', [tp(490)], [legendRow(800, 60)], null, [['TP1 · Plan · 5m · 490.00', null]]],
    ['the label being dragged keeps to its line\'s height, along it to before the button', [tp(490, 'Entry')], [button], { line: tp(490, 'Entry'), previewPrice: 490, startY: 10, moved: false }, [['Entry · 490.00', { x: 660, y: 1, width: 98, height: 18 }]]],
    ['the label being dragged with no room by its line: left out, not written under the legend', [tp(490, 'Entry')], [legendRow(800, 60)], { line: tp(490, 'Entry'), previewPrice: 490, startY: 10, moved: false }, [['Entry · 490.00', null]]],
    // A position drawn at the plan's prices wrote its stop's label (price and percentage)
    // under its line, out to 40 px from the plot's edge: the stop being dragged there finds
    // no room by its line, whole or short, and gives way.
    ['a stop dragged onto a position\'s label: left out, not written over it', [stop(400)], [{ x: 640, y: 101.5, width: 120, height: 17 }], { line: stop(400), previewPrice: 400, startY: 100, moved: true }, [['SL · Plan · 400.00 ↕', null]]],
    ['a stop dragged beside a position\'s label: its short form clear of it', [stop(400)], [{ x: 600, y: 101.5, width: 100, height: 17 }], { line: stop(400), previewPrice: 400, startY: 100, moved: true }, [['SL 400.00 ↕', { x: 714, y: 91, width: 80, height: 18 }]]],
  ])('%s', (_, lines, taken, drag, want) => {
    const { placed, room } = place(lines, taken, drag);
    expect(placed.map((p) => [p.text, p.box])).toEqual(want);
    // What it took is room the later labels keep off.
    expect(room.taken.slice(taken.length)).toEqual(want.flatMap(([, box]) => (box ? [box] : [])));
  });

  // Two labels 5 px apart where only one can stand: the first in the list takes the room,
  // and the other gives way with its axis tag, so no tag stands for a level with no label.
  it('gives way whole where only one of two labels can stand', () => {
    const lines = [line('Short ×10 · Plan', 485), stop(490)];
    const room: LabelRoom = { bounds: plot, taken: [legendRow(650, 60), { x: 650, y: 22, width: 150, height: 60 }] };
    const placed = placePlanLines(recordingCanvas().c, input, lines, null, room);
    // The first, whole too wide to keep off the legend, stands in its short form.
    expect(placed.map((p) => (p.box ? p.text : null))).toEqual(['Short ×10 485.00 ↕', null]);
    expect(placed.map((p) => p.tagTop !== null)).toEqual([true, false]);
    const rec = recordingCanvas();
    drawPlanLinesPlaced(rec, placed);
    expect(rec.texts.map((t) => t.text)).toEqual(['Short ×10 485.00 ↕', '485.00']);
  });

  it('paints the line of a plan whose label was left out, without its axis tag, and gives its line to the room', () => {
    const rec = recordingCanvas();
    const { placed, room } = place([tp(490)], [legendRow(800, 60)]);
    drawPlanLinesPlaced(rec, placed);
    expect(rec.texts.map((t) => t.text)).toEqual([]);
    expect(rec.strokes.filter((s) => s.path.length === 2 && s.path[0]![0] === 0 && s.path[1]![0] === 800)).toHaveLength(1);
    expect(room.lines).toEqual([{ x: 0, y: 9.5, width: 800, height: 1 }]);
  });

  it('paints each label where it was placed, its price tag on the axis by its line', () => {
    const rec = recordingCanvas();
    const { placed } = place([tp(490)], [legendRow(700, 15), button]);
    paintPlanLines(rec.c, input, placed, null);
    expect(rec.texts.map((t) => [t.text, t.x])).toEqual([['TP1 · Plan · 5m · 490.00', 607], ['490.00', 807]]);
    expect(rec.texts[0]!.y).toBeCloseTo(17 + 18 * 0.52);
    expect(rec.texts[1]!.y).toBe(1 + 9);
  });
});

describe('alert markers', () => {
  const buffer = { timestamps: Float64Array.from([0, 60_000, 120_000]), findNearestIndexByTime: (t: number) => Math.max(0, Math.min(2, Math.round(t / 60_000))) };
  const time = { indexToCoordinate: (i: number) => 100 + i * 10 };

  it('stands on the bar of exactly its time, pointing up or down with its label beyond the base', () => {
    const rec = recordingCanvas();
    drawAlertMarkers(rec.c, input, [
      { time: 60_000, price: 200, label: 'L', up: true },
      { time: 120_000, price: 300, label: 'S', up: false },
      { time: 90_000, price: 200, label: 'between', up: true },
    ], buffer, time);
    expect(rec.fills.map((f) => [f.color, f.path])).toEqual([
      [theme.upColor, [[110, 300], [115, 308], [105, 308]]],
      [theme.downColor, [[120, 200], [125, 192], [115, 192]]],
    ]);
    expect(rec.texts.map((t) => [t.text, t.x, t.y])).toEqual([['L', 110, 319], ['S', 120, 189]]);
  });
});
