import { describe, expect, it } from 'vitest';
import type { DrawingObject } from '../drawing_model';
import type { PlanLine } from '../indicator_types';
import type { LabelRoom } from '../label_placement';
import type { ChartLayout, Rect } from '../panes';
import { placePlanLines } from '../render_marks';
import { resolveTheme } from '../theme';
import { contrastTextColor, drawDrawingsPass, placeFrameLabels, prepareFrameDrawings, type DrawingRenderState, type DrawingsPassInput } from './layer_pass';
import { drawing, recordingCanvas, testContext, xOf, yOf } from './test_context';

const plot = { x: 0, y: 0, width: 3000, height: 100_000 };
const layout: ChartLayout = {
  totalWidth: 3080, totalHeight: 100_228, dpr: 1, plotRect: plot,
  priceAxisRect: { x: 3000, y: 0, width: 80, height: 100_000 },
  allPanesRect: { x: 0, y: 0, width: 3000, height: 100_200 },
  timeAxisRect: { x: 0, y: 100_200, width: 3000, height: 28 }, timeAxisReserve: 0,
  panes: [],
};
const theme = resolveTheme();

function pass(drawings: DrawingObject[], extra: Partial<DrawingRenderState> = {}, opts: { alerts?: string[]; highlighted?: string[]; keepOut?: Rect[]; timeAxisReserve?: number } = {}) {
  const rec = recordingCanvas();
  drawDrawingsPass(rec.c, {
    layout: { ...layout, timeAxisReserve: opts.timeAxisReserve ?? 0 }, theme, ctx: testContext({ plot }),
    state: { drawings, draft: null, selectedId: null, hoveredId: null, hoveredHandle: -1, hideAll: false, ...extra },
    clear: false, alertDrawingIds: new Set(opts.alerts ?? []), highlightedIds: new Set(opts.highlighted ?? []), labelRoom: { bounds: plot, taken: [...(opts.keepOut ?? [])] },
  });
  return rec;
}

describe('drawings layer pass', () => {
  it.each([
    ['#000000', '#f8fafc'], ['#ffffff', '#0b0e14'], ['#26a69a', '#f8fafc'], ['#facc15', '#0b0e14'],
    ['#fff', '#0b0e14'], ['#12345', '#0b0e14'], ['rgb(0,0,0)', '#0b0e14'],
  ])('writes on %s in %s', (bg, want) => {
    expect(contrastTextColor(bg)).toBe(want);
  });

  it('still draws a flashed drawing while all are hidden, in the magnet colour and 2 px wider', () => {
    const d = drawing('TrendLine', [[10, 100], [20, 110]]);
    expect(pass([d], { hideAll: true }).strokes).toHaveLength(0);
    const { strokes } = pass([d], { hideAll: true }, { highlighted: [d.id] });
    expect(strokes[0]).toMatchObject({ color: theme.magnetColor, width: 3.5 });
  });

  it.each([
    ['just off the plot by less than its width', -1.5 / 10 - 100, true],
    ['10 px off the plot', -1 - 100, false],
  ])('draws a vertical line %s: %s', (_w, bar, drawn) => {
    const v = drawing('VLine', [[bar, 100]], { style: { color: '#a855f7', lineWidth: 2 } });
    const { strokes } = pass([v]);
    const full = strokes.filter((s) => s.color === '#a855f7' && s.path.length === 2 && s.path[1]![1] === layout.allPanesRect.height);
    expect(full.length).toBe(drawn ? 1 : 0);
  });

  // The level labels sit on the candles the retracement spans: each is ringed in the
  // chart's background so that no wick or body runs through its letters.
  it('rings fib level labels in the background colour, so candles do not run through them', () => {
    const rec = pass([drawing('Fib', [[10, 100], [20, 110]])]);
    const label = rec.texts.find((t) => t.text === '0.618 (103.82)')!;
    expect(rec.outlines).toContainEqual({ text: '0.618 (103.82)', x: label.x, y: label.y, color: theme.background, width: 3 });
    // A trend line's own texts are left as they are.
    expect(pass([drawing('InfoLine', [[10, 100], [20, 110]])]).outlines).toEqual([]);
  });

  // A plan's label ("SL · BTCUSDT · 5m") or a bridge marker is painted over the drawings:
  // a level label under one moves off it, and the others stay where they were.
  it.each<[string, 'Fib' | 'FibExtension', Array<[number, number]>, string]>([
    ['a retracement', 'Fib', [[10, 100], [20, 110]], '0.618 (103.82)'],
    ['an extension', 'FibExtension', [[10, 100], [20, 110], [25, 105]], '0.618 (111.18)'],
  ])('moves a level label of %s off the boxes of the engine labels', (_, kind, anchors, text) => {
    const d = drawing(kind, anchors);
    const free = pass([d]).texts;
    const at = free.find((t) => t.text === text)!;
    // The recording canvas writes 6 px per character; the label font is 10.5 px.
    const box = { x: at.x, y: at.y - 13, width: text.length * 6, height: 13 };
    const taken = { x: box.x + 20, y: box.y - 5, width: 200, height: 18 };
    const moved = pass([d], {}, { keepOut: [taken] }).texts;
    const now = moved.find((t) => t.text === text)!;
    const clear = now.x + box.width <= taken.x || now.x >= taken.x + taken.width || now.y <= taken.y || now.y - 13 >= taken.y + taken.height;
    expect(clear).toBe(true);
    expect(moved.filter((t) => t.text !== text)).toEqual(free.filter((t) => t.text !== text));
  });

  it('keeps an alert bell 16 px inside the right edge', () => {
    const d = drawing('HLine', [[298, 100]]);
    const { strokes } = pass([d], {}, { alerts: [d.id] });
    const bell = strokes.find((s) => s.color === theme.magnetColor)!;
    expect(bell.path[0]).toEqual([plot.width - 16 - 5, yOf(100) - 6]);
  });

  it.each([0, 120])('pushes a date badge near the right edge back inside the panes, left of %d px kept for the scale switches', (reserve) => {
    const v = drawing('VLine', [[199.9, 100]], { style: { color: '#a855f7', lineWidth: 1 } });
    const { fills } = pass([v], { selectedId: v.id }, { timeAxisReserve: reserve });
    const badge = fills.find((f) => f.rect && f.rect[1] === layout.timeAxisRect.y + 2)!;
    expect(badge.rect![0] + badge.rect![2]).toBeLessThanOrEqual(layout.allPanesRect.width - reserve - 2 + 0.5);
    expect(badge.rect![0] + badge.rect![2]).toBeGreaterThan(layout.allPanesRect.width - reserve - 4);
    expect(xOf(199.9)).toBeGreaterThan(badge.rect![0]);
  });

  it('puts an HLine price on the price axis', () => {
    const { fills } = pass([drawing('HLine', [[10, 100]], { style: { color: '#f59e0b', lineWidth: 1 } })]);
    expect(fills.some((f) => f.color === '#f59e0b' && f.rect?.[0] === layout.priceAxisRect.x + 1)).toBe(true);
  });

  it('shows an Image drawing as its picture once loaded, as a plain box before', () => {
    const img = drawing('Image', [[10, 100]], { style: { color: '#fff', lineWidth: 1, annotation: { assetKey: 'a1', width: 120, aspect: 2 } } });
    const render = (lookup?: (k: string) => CanvasImageSource | undefined) => {
      const rec = recordingCanvas();
      drawDrawingsPass(rec.c, {
        layout, theme, ctx: { ...testContext({ plot }), drawingImage: lookup },
        state: { drawings: [img], draft: null, selectedId: null, hoveredId: null, hoveredHandle: -1, hideAll: false }, clear: false,
      });
      return rec;
    };
    const before = render(() => undefined);
    expect(before.images).toEqual([]);
    expect(before.fills.some((f) => f.rect?.[2] === 120)).toBe(true);
    const picture = {} as CanvasImageSource;
    const after = render((k) => (k === 'a1' ? picture : undefined));
    expect(after.images).toEqual([[picture, xOf(10), yOf(100) - 60, 120, 60]]);
    expect(after.fills).toEqual([]);
  });

  // A retracement half a price unit tall (50 px): its seven level labels, 13 px high, would
  // lie on each other. The ends keep theirs; the others move, give up their price or are
  // left out, and none covers another or the legend.
  it.each<[string, Rect[]]>([
    ['alone', []],
    ['beside the legend', [{ x: xOf(10) + 40, y: yOf(100.5) - 20, width: 400, height: 30 }]],
  ])('keeps the level labels of a short retracement clear of each other: %s', (_, legend) => {
    const { texts } = pass([drawing('Fib', [[10, 100], [40, 100.5]])], {}, { keepOut: legend });
    const levels = texts.filter((t) => /^\d(\.\d+)?( \(|$)/.test(t.text));
    const boxes = levels.map((t) => ({ text: t.text, x: t.x, y: t.y - 13, width: 6 * t.text.length, height: 13 }));
    const apart = (a: Rect, b: Rect) => a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
    for (const [i, a] of boxes.entries()) {
      for (const b of boxes.slice(i + 1)) expect(apart(a, b), `${a.text} on ${b.text}`).toBe(true);
      for (const g of legend) expect(apart(a, g), `${a.text} under the legend`).toBe(true);
    }
    expect(levels.some((t) => t.text.startsWith('0 ') || t.text === '0')).toBe(true);
    expect(levels.some((t) => t.text.startsWith('1 ') || t.text === '1')).toBe(true);
    expect(levels.length).toBeGreaterThanOrEqual(3);
  });

  it('keeps the labels of two retracements apart: the later one gives way', () => {
    const first = drawing('Fib', [[10, 100], [40, 110]]);
    const second = drawing('Fib', [[10, 100.02], [40, 110.02]]);
    const alone = pass([first]).texts;
    const both = pass([first, second]).texts;
    // The first one's labels are written as they were; the second's are not on them.
    for (const t of alone) expect(both).toContainEqual(t);
    const secondLabels = both.filter((t) => !alone.some((a) => a.text === t.text && a.x === t.x && a.y === t.y));
    for (const t of secondLabels) for (const a of alone) expect(Math.abs(t.y - a.y) >= 13 || t.x >= a.x + 6 * a.text.length || a.x >= t.x + 6 * t.text.length).toBe(true);
  });

  // A small pane: 110 px of plot, the legend's four rows over its top, and level labels
  // among them. Each label that is written is clear of the others and of every row.
  const small = { x: 0, y: 0, width: 1440, height: 110 };
  const rows: Rect[] = [
    { x: 1000, y: 4, width: 260, height: 17 },
    { x: 1000, y: 23, width: 200, height: 17 },
    { x: 1000, y: 42, width: 220, height: 17 },
    { x: 1000, y: 61, width: 240, height: 17 },
  ];
  it.each<[string, DrawingObject[]]>([
    ['a named retracement', [drawing('Fib', [[10, 999.8], [24, 999.38]], { name: 'Swing' })]],
    ['a time zone whose ratios stand at the top, under the rows', [drawing('FibTimeZone', [[2, 999.5], [4, 999.5]])]],
    ['a retracement and an extension on the same levels', [drawing('Fib', [[10, 999.8], [24, 999.38]]), drawing('FibExtension', [[10, 999.8], [24, 999.38], [26, 999.6]])]],
  ])('writes the level labels of %s in a small pane clear of each other and of the legend', (_, drawings) => {
    const rec = recordingCanvas();
    const smallLayout: ChartLayout = { ...layout, plotRect: small, allPanesRect: { ...small, height: 300 } };
    drawDrawingsPass(rec.c, {
      layout: smallLayout, theme, ctx: testContext({ plot: small }),
      state: { drawings, draft: null, selectedId: null, hoveredId: null, hoveredHandle: -1, hideAll: false },
      clear: false, labelRoom: { bounds: small, taken: [...rows] },
    });
    // The recording canvas writes 6 px per character; the label font is 10.5 px, 13 high.
    const boxes = rec.texts.map((t) => {
      const width = 6 * t.text.length;
      const x = t.align === 'center' ? t.x - width / 2 : t.align === 'right' || t.align === 'end' ? t.x - width : t.x;
      const y = t.baseline === 'bottom' ? t.y - 13 : t.baseline === 'top' ? t.y : t.y - 6.5;
      return { text: t.text, x, y, width, height: 13 };
    });
    const apart = (a: Rect, b: Rect) => a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
    expect(boxes.length).toBeGreaterThanOrEqual(2);
    for (const [i, a] of boxes.entries()) {
      for (const b of boxes.slice(i + 1)) expect(apart(a, b), `"${a.text}" on "${b.text}"`).toBe(true);
      for (const g of rows) expect(apart(a, g), `"${a.text}" under a legend row`).toBe(true);
    }
  });
});

// The boxes of the texts a pass wrote: 6 px a character, 13 px high for bare text, the
// position's boxed labels 17 px high and 12 px wider than their text around their middle.
function textBoxes(rec: ReturnType<typeof recordingCanvas>): Array<Rect & { text: string }> {
  return rec.texts.map((t) => {
    const width = 6 * t.text.length;
    const x = t.align === 'center' ? t.x - width / 2 : t.align === 'right' || t.align === 'end' ? t.x - width : t.x;
    const y = t.baseline === 'bottom' ? t.y - 13 : t.baseline === 'top' ? t.y : t.y - 6.5;
    return { text: t.text, x, y, width, height: 13 };
  });
}
const apart = (a: Rect, b: Rect) => a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;

describe('level labels and level lines', () => {
  // A retracement 50 px tall: its levels 6 to 12 px apart, closer than a label is high.
  it.each<[string, Rect[]]>([
    ['alone', []],
    ['with a plan label over the right of its lines', [{ x: xOf(30), y: yOf(100.3) - 9, width: 400, height: 18 }]],
  ])('never runs a label through one of its lines, nor puts a line between a label and its own: %s', (_, keepOut) => {
    const rec = recordingCanvas();
    const fib = drawing('Fib', [[10, 100], [40, 100.5]]);
    drawDrawingsPass(rec.c, {
      layout, theme, ctx: testContext({ plot }),
      state: { drawings: [fib], draft: null, selectedId: null, hoveredId: null, hoveredHandle: -1, hideAll: false },
      clear: false, labelRoom: { bounds: plot, taken: [...keepOut] },
    });
    const lines = rec.strokes
      .filter((s) => s.path.length === 2 && s.path[0]![1] === s.path[1]![1])
      .map((s) => ({ y: s.path[0]![1]!, x0: Math.min(s.path[0]![0]!, s.path[1]![0]!), x1: Math.max(s.path[0]![0]!, s.path[1]![0]!) }));
    expect(lines).toHaveLength(7);
    const labels = textBoxes(rec).filter((t) => /^\d(\.\d+)?( \(|$)/.test(t.text));
    expect(labels.length).toBeGreaterThanOrEqual(3);
    const ratios = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1];
    for (const l of labels) {
      const ratio = Number(l.text.split(' ')[0]);
      const own = yOf(100.5 + (100 - 100.5) * ratio);
      for (const line of lines) {
        const beside = l.x < line.x1 && line.x0 < l.x + l.width;
        expect(beside && line.y > l.y && line.y < l.y + l.height, `"${l.text}" run through at ${line.y}`).toBe(false);
        const between = Math.abs(line.y - own) >= 1 && line.y > Math.min(l.y, own) && line.y < Math.max(l.y + l.height, own);
        expect(beside && between, `a line at ${line.y} between "${l.text}" and its own at ${own}`).toBe(false);
      }
      for (const k of keepOut) expect(apart(l, k), `"${l.text}" under the plan label`).toBe(true);
    }
    expect(ratios.filter((r) => labels.some((l) => Number(l.text.split(' ')[0]) === r)).length).toBe(labels.length);
  });
});

describe('a position among a plan\'s labels', () => {
  // A long position from bar 10 to bar 40 (x 1100..1400): entry 500, target 520, stop 490.
  const position = () => drawing('LongPosition', [[10, 500], [40, 520], [10, 490]], { style: { color: '#26a69a', lineWidth: 1.2 } });
  const run = (taken: Rect[]) => {
    const rec = recordingCanvas();
    drawDrawingsPass(rec.c, {
      layout, theme, ctx: testContext({ plot }),
      state: { drawings: [position()], draft: null, selectedId: null, hoveredId: null, hoveredHandle: -1, hideAll: false },
      clear: false, labelRoom: { bounds: plot, taken: [...taken] },
    });
    const boxed = rec.texts.filter((t) => /^(LONG|R:R|TP|SL)/.test(t.text)).map((t) => ({ text: t.text, x: t.x - (6 * t.text.length + 12) / 2, y: t.y - 9, width: 6 * t.text.length + 12, height: 17 }));
    return boxed;
  };
  // A plan made from it labels the same three prices at the plot's right edge.
  const planLabel = (price: number, x = 1250): Rect => ({ x, y: yOf(price) - 9, width: 3000 - 6 - x, height: 18 });

  it('writes its labels beside the plan\'s, on their side of their lines, within its stretch', () => {
    const plans = [planLabel(500), planLabel(520), planLabel(490)];
    const boxed = run(plans);
    expect(boxed.map((b) => b.text.split(' ')[0])).toEqual(['LONG', 'TP', 'SL']);
    for (const b of boxed) {
      for (const p of plans) expect(apart(b, p), `"${b.text}" on a plan label`).toBe(true);
      expect(b.x).toBeGreaterThanOrEqual(xOf(10) - 0.5);
      expect(b.x + b.width).toBeLessThanOrEqual(xOf(40) + 0.5);
    }
    const [entry, target, stop] = boxed;
    expect(Math.abs(entry!.y + 8.5 - yOf(500))).toBeLessThanOrEqual(6);
    expect(target!.y + target!.height).toBeLessThanOrEqual(yOf(520));
    expect(stop!.y).toBeGreaterThanOrEqual(yOf(490));
  });

  it('leaves its labels out rather than writing them on what takes its whole stretch', () => {
    // The entry's label has only the plan's label to get past; the others have boxes
    // reaching further than they may move, too.
    expect(run([planLabel(500, 1000)]).map((b) => b.text.split(' ')[0])).toEqual(['TP', 'SL']);
    const wide = (price: number): Rect => ({ x: 1000, y: yOf(price) - 30, width: 2000, height: 60 });
    expect(run([wide(500), wide(520), wide(490)])).toEqual([]);
  });
});

// A frame as the scene paints it: the position's labels placed first, then the plan's, in
// one room, then the drawings painted.
describe("a short position's labels short of room, with a plan made from it", () => {
  // From bar 10 to bar 40 (x 1100..1400): entry 500, target 480, stop 510; 100 px a unit.
  const position = drawing('ShortPosition', [[10, 500], [40, 480], [10, 510]], { style: { color: '#ef5350', lineWidth: 1.2 } });
  const planLine = (leg: PlanLine['leg'], price: number, label: string): PlanLine => ({ planId: 'p', leg, price, label, color: '#ef5350', dashed: true, draggable: true });
  const lines = [planLine('ENTRY', 500, 'Short ×10 · Plan'), planLine('TAKE_PROFIT', 480, 'TP1 · Plan'), planLine('STOP_LOSS', 510, 'SL · Plan')];
  const frame = (taken: Rect[], d = position) => {
    const rec = recordingCanvas();
    const ctx = testContext({ plot });
    const room: LabelRoom = { bounds: plot, taken: [...taken] };
    const input: DrawingsPassInput = {
      layout, theme, ctx, clear: false, labelRoom: room,
      state: { drawings: [d], draft: null, selectedId: null, hoveredId: null, hoveredHandle: -1, hideAll: false },
    };
    const drawings = prepareFrameDrawings(input)!;
    placeFrameLabels(rec.c, input, drawings, room, 'first');
    const plans = placePlanLines(rec.c, { plot, priceAxis: layout.priceAxisRect, theme, scale: ctx.priceScale, dpr: 1 }, lines, null, room);
    drawDrawingsPass(rec.c, input, drawings);
    return { position: rec.texts.filter((t) => /^(LONG|SHORT|R:R|TP|SL)/.test(t.text)).map((t) => t.text), plans: plans.map((p) => (p.box ? p.text : null)) };
  };
  // Taken, for a label's reach: the position's stretch around a line, both sides of it.
  const around = (price: number, x = 1000, width = 500): Rect => ({ x, y: yOf(price) - 40, width, height: 80 });

  it.each<[string, Rect[], { position: string[]; plans: Array<string | null> }]>([
    ['room for all: each label says its own', [], {
      position: ['SHORT  R:R 2.00', 'TP 480.00 (-4.00%)', 'SL 510.00 (+2.00%)'],
      plans: ['Short ×10 · Plan · 500.00 ↕', 'TP1 · Plan · 480.00 ↕', 'SL · Plan · 510.00 ↕'],
    }],
    // A label left out gives way whole: the plan's label on its line says only its own
    // level, never the position's words (one box would read as one level's for two).
    ["no room for the position's stop: its label gives way, the plan's says its own", [around(510)], {
      position: ['SHORT  R:R 2.00', 'TP 480.00 (-4.00%)'],
      plans: ['Short ×10 · Plan · 500.00 ↕', 'TP1 · Plan · 480.00 ↕', 'SL · Plan · 510.00 ↕'],
    }],
    ["no room for the position's target or entry: theirs give way, the plan's say their own", [around(500), around(480)], {
      position: ['SL 510.00 (+2.00%)'],
      plans: ['Short ×10 · Plan · 500.00 ↕', 'TP1 · Plan · 480.00 ↕', 'SL · Plan · 510.00 ↕'],
    }],
    // 86 px free by the entry: too little for the whole label (102 px), enough for its
    // short form (78 px), which keeps the side.
    ['the entry short of room: the side, then the ratio', [around(500, 1000, 200), around(500, 1290, 1710)], {
      position: ['SHORT 2.00R', 'TP 480.00 (-4.00%)', 'SL 510.00 (+2.00%)'],
      plans: [null, 'TP1 · Plan · 480.00 ↕', 'SL · Plan · 510.00 ↕'],
    }],
  ])('%s', (_, taken, want) => {
    expect(frame(taken)).toEqual(want);
  });

  it("a position too narrow for its target's and stop's labels writes none, and the plan's say their own", () => {
    const narrow = drawing('ShortPosition', [[10, 500], [14, 480], [10, 510]], { style: { color: '#ef5350', lineWidth: 1.2 } });
    expect(frame([], narrow)).toEqual({
      position: ['SHORT  R:R 2.00'],
      plans: ['Short ×10 · Plan · 500.00 ↕', 'TP1 · Plan · 480.00 ↕', 'SL · Plan · 510.00 ↕'],
    });
  });
});

describe('what each drawing covers', () => {
  it('answers a drawing\'s body and every label it wrote, for what must keep off it', () => {
    const rec = recordingCanvas();
    const fib = drawing('Fib', [[10, 100], [40, 110]]);
    const hidden = drawing('HLine', [[10, 105]], { hidden: true });
    const covered = new Map<string, Rect[]>();
    drawDrawingsPass(rec.c, {
      layout, theme, ctx: testContext({ plot }),
      state: { drawings: [fib, hidden], draft: null, selectedId: null, hoveredId: null, hoveredHandle: -1, hideAll: false },
      clear: false, labelRoom: { bounds: plot, taken: [] }, covered,
    });
    expect([...covered.keys()]).toEqual([fib.id]);
    const [body, ...labels] = covered.get(fib.id)!;
    expect(body).toEqual({ x: xOf(10), y: yOf(110), width: xOf(40) - xOf(10), height: yOf(100) - yOf(110) });
    expect(labels.length).toBe(textBoxes(rec).length);
    for (const t of textBoxes(rec)) expect(labels.some((l) => Math.abs(l.x - t.x) < 0.5 && l.y <= t.y + 0.5 && l.y + l.height >= t.y + t.height - 0.5), t.text).toBe(true);
  });
});

describe("a position's target and stop where their own side has no room", () => {
  const long = (entry: number, target: number, stop: number) => drawing('LongPosition', [[10, entry], [40, target], [10, stop]], { style: { color: '#26a69a', lineWidth: 1.2 } });
  const boxed = (d: DrawingObject, area: Rect, taken: Rect[] = []) => {
    const rec = recordingCanvas();
    const room = { bounds: area, taken: [...taken] };
    drawDrawingsPass(rec.c, {
      layout: { ...layout, plotRect: area }, theme, ctx: testContext({ plot: area }),
      state: { drawings: [d], draft: null, selectedId: null, hoveredId: null, hoveredHandle: -1, hideAll: false },
      clear: false, labelRoom: room,
    });
    return { texts: rec.texts.filter((t) => /^(TP|SL) /.test(t.text)), room };
  };
  // The label's box from its text's middle: 17 px high.
  const spanOf = (t: { y: number }) => [t.y - 8.5, t.y + 8.5] as const;

  it.each<[string, DrawingObject, Rect, Rect[]]>([
    // A plan made from the position widens the price range to its target: the line 12 px
    // under the plot's top edge, no room above it.
    ['the target at the plot top', long(990, 999.88, 985), { x: 0, y: 0, width: 3000, height: 5000 }, []],
    // The legend over the whole stretch above the target line (at y 48000).
    ['the legend over the stretch above the target', long(500, 520, 490), plot, [{ x: 0, y: 47_970, width: 3000, height: 28 }]],
  ])('%s: the target label is written inside the position, between its line and the entry', (_, d, area, taken) => {
    const { texts, room } = boxed(d, area, taken);
    const [entry, target] = [d.anchors[0]!.price, d.anchors[1]!.price];
    const tp = texts.find((t) => t.text.startsWith('TP '));
    expect(tp, 'the target label').toBeDefined();
    const [top, bottom] = spanOf(tp!);
    expect(top).toBeGreaterThan(yOf(target));
    expect(bottom).toBeLessThan(yOf(entry) - 8.5);
    for (const t of taken) expect(bottom <= t.y || top >= t.y + t.height).toBe(true);
    // Its box is given to the room where it was written (its text half a pixel below the
    // box's middle).
    expect(room.taken.some((b) => Math.abs(b.y + b.height / 2 + 0.5 - tp!.y) < 0.01)).toBe(true);
    expect(texts.some((t) => t.text.startsWith('SL '))).toBe(true);
  });

  it('the stop at the plot bottom: its label inside the position, above its line', () => {
    const { texts } = boxed(long(500, 520, 490), { x: 0, y: 0, width: 3000, height: yOf(490) + 12 });
    const sl = texts.find((t) => t.text.startsWith('SL '));
    expect(sl, 'the stop label').toBeDefined();
    const [top, bottom] = spanOf(sl!);
    expect(bottom).toBeLessThan(yOf(490));
    expect(top).toBeGreaterThan(yOf(500) + 8.5);
  });

  it('a zone too thin for a label inside: left out rather than across a line', () => {
    // The target 20 px above the entry, 12 px under the plot's top edge.
    const { texts } = boxed(long(999.68, 999.88, 990), { x: 0, y: 0, width: 3000, height: 5000 });
    expect(texts.map((t) => t.text.split(' ')[0])).toEqual(['SL']);
  });
});
