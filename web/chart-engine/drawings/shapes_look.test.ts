// How single kinds look: the geometry details a person would notice when they are wrong
// (an arc missing its third point, a square that is not square, labels where there is no
// room, a ratio of a target that was never reached).
import { describe, expect, it } from 'vitest';
import type { DrawingObject } from '../drawing_model';
import { projectDrawing, type Point } from './primitives';
import { arcThrough, blockArrow, drawingShape } from './shapes';
import { ratioText } from './shapes_fib';
import { regressionFit } from './shapes_study';
import { drawing, testContext, xOf, yOf } from './test_context';

const small = { x: 0, y: 0, width: 3000, height: 100_000 };
const shapeOf = (d: DrawingObject, active = false, plot = small) => {
  const ctx = testContext({ plot });
  return drawingShape(d, projectDrawing(d, ctx)!, ctx, active);
};
const texts = (d: DrawingObject, active = false) => shapeOf(d, active).labels.map((l) => l.text);
const near = (p: Point, q: Point) => Math.hypot(p.x - q.x, p.y - q.y) < 1e-6;

describe('shape geometry', () => {
  it('draws an arc through its third point, the same arc with the ends swapped', () => {
    const [a, b, c] = [{ x: 0, y: 0 }, { x: 100, y: 0 }, { x: 50, y: 30 }];
    for (const arc of [arcThrough(a, b, c)!, arcThrough(b, a, c)!]) {
      expect(arc.some((p) => Math.hypot(p.x - 50, p.y - 30) < 2)).toBe(true);
      expect(arc.every((p) => p.y >= -1e-9)).toBe(true);
    }
    expect(arcThrough(a, b, { x: 50, y: 0 })).toBeUndefined();
  });

  it('outlines a block arrow from its tail to its tip', () => {
    const pts = blockArrow({ x: 100, y: 0 }, { x: 100, y: 0 });
    expect(pts[0]).toEqual({ x: 100, y: 0 });
    // The shaft ends at the tail, a third of the head's half-width off the axis.
    expect(pts[3]!.x).toBeCloseTo(0);
    expect(Math.abs(pts[3]!.y)).toBeCloseTo(18 / 3);
    expect(pts).toHaveLength(7);
  });

  it.each<[string, Array<[number, number]>, boolean]>([
    ['a polyline ending on its first point closes and fills', [[10, 100], [20, 110], [30, 100], [10, 100]], true],
    ['an open polyline', [[10, 100], [20, 110], [30, 100]], false],
    ['a path never fills', [[10, 100], [20, 110], [30, 100], [10, 100]], false],
  ])('%s', (what, anchors, filled) => {
    const kind = what.includes('path') ? 'Path' : 'Polyline';
    expect(shapeOf(drawing(kind, anchors)).fills.length > 0).toBe(filled);
  });

  it('keeps a fixed Gann square square on screen however it was dragged', () => {
    const s = shapeOf(drawing('GannSquareFixed', [[10, 100], [30, 99]]));
    const ys = s.strokes.flatMap((st) => st.pts.map((p) => p.y));
    const xs = s.strokes.flatMap((st) => st.pts.map((p) => p.x));
    expect(Math.max(...ys) - Math.min(...ys)).toBeCloseTo(Math.max(...xs) - Math.min(...xs));
  });

  it('turns a two-point wedge from one segment per level into arcs with the third point', () => {
    const two = shapeOf(drawing('FibWedge', [[10, 100], [30, 110]]));
    expect(two.strokes.every((s) => s.pts.length === 2)).toBe(true);
    const three = shapeOf(drawing('FibWedge', [[10, 100], [30, 110], [30, 90]]));
    expect(three.strokes.some((s) => s.pts.length > 2)).toBe(true);
  });

  it('ends a golden spiral at its second anchor, wound either way', () => {
    for (const reverse of [false, true]) {
      const s = shapeOf(drawing('FibSpiral', [[10, 100], [20, 105]], { style: { color: '#fff', lineWidth: 1, fib: { reverse } } }));
      expect(near(s.strokes[0]!.pts.at(-1)!, { x: xOf(20), y: yOf(105) })).toBe(true);
    }
  });

  it('fills a rectangle at its opacity in the colour without its own alpha', () => {
    const d = drawing('Rect', [[10, 100], [20, 90]], { style: { color: '#fff', lineWidth: 1, fillColor: 'rgba(38, 166, 154, 0.14)', rectangle: { opacity: 50 } } });
    expect(shapeOf(d).fills[0]).toMatchObject({ color: 'rgb(38, 166, 154)', alpha: 0.5 });
    const bare = drawing('Rect', [[10, 100], [20, 90]], { style: { color: '#fff', lineWidth: 1, rectangle: { background: false } } });
    expect(shapeOf(bare).fills).toEqual([]);
  });
});

describe('straight lines', () => {
  it.each<[string, Array<[number, number]>, 'up' | 'down' | 'none']>([
    ['a ray on one bar runs up towards its second anchor', [[10, 100], [10, 110]], 'up'],
    ['a ray on one bar runs down towards its second anchor', [[10, 100], [10, 90]], 'down'],
    ['a ray whose anchors coincide draws nothing', [[10, 100], [10, 100]], 'none'],
  ])('%s', (_w, anchors, way) => {
    const s = shapeOf(drawing('Ray', anchors));
    if (way === 'none') {
      expect(s.strokes).toEqual([]);
      return;
    }
    const [a, z] = s.strokes[0]!.pts;
    expect(a!.x).toBe(z!.x);
    expect(way === 'up' ? z!.y < a!.y : z!.y > a!.y).toBe(true);
  });

  it('shows a pitchfork with a vertical median as three vertical rays', () => {
    const s = shapeOf(drawing('Pitchfork', [[20, 100], [10, 110], [30, 120]]));
    const rays = s.strokes.filter((st) => !st.dash);
    expect(rays).toHaveLength(3);
    for (const r of rays) {
      expect(r.pts[0]!.x).toBe(r.pts[1]!.x);
      expect(r.pts[1]!.y).toBeLessThan(r.pts[0]!.y);
    }
  });

  it('keeps the horizontal line and badge of a cross line whose point is left of the plot', () => {
    const d = drawing('CrossLine', [[-150, 100]]);
    const s = shapeOf(d);
    expect(s.strokes).toHaveLength(1);
    expect(s.strokes[0]!.pts[0]!.y).toBe(s.strokes[0]!.pts[1]!.y);
    expect(s.badges).toHaveLength(1);
  });
});

describe('labels', () => {
  it.each<[number, boolean, string]>([[0.618, false, '0.618'], [1, false, '1'], [0.236, true, '23.6%'], [1.618, true, '161.8%']])('writes ratio %d (percent %s) as %s', (r, pct, want) => {
    expect(ratioText(r, pct)).toBe(want);
  });

  it('writes fib level labels only where the levels are at least 46 px wide', () => {
    expect(texts(drawing('Fib', [[10, 100], [12, 110]]))).toEqual([]);
    expect(texts(drawing('Fib', [[10, 100], [20, 110]]))).toContain('0.618 (103.82)');
  });

  it('does not draw a time zone whose anchors share a bar', () => {
    expect(shapeOf(drawing('FibTimeZone', [[10, 100], [10, 100]])).strokes).toEqual([]);
  });

  it('writes an info line as change, bars and angle, without time unless asked', () => {
    const [label] = texts(drawing('InfoLine', [[10, 100], [20, 110]]));
    expect(label).toMatch(/^\+10\.00 \(\+10\.00%\) · 10 bars · [\d.]+°$/);
  });

  it.each<[string, Array<[number, number]>, boolean, string[]]>([
    ['a narrow long position shows only its entry', [[10, 100], [12, 110], [12, 95]], false, ['LONG  R:R 2.00']],
    ['selected, it shows target and stop', [[10, 100], [12, 110], [12, 95]], true, ['LONG  R:R 2.00', 'TP 110.00 (+10.00%)', 'SL 95.00 (-5.00%)']],
    ['a stop above the entry has no ratio', [[10, 100], [12, 110], [12, 105]], false, ['LONG  R:R —']],
  ])('%s', (_w, anchors, active, want) => {
    const d = drawing('LongPosition', anchors, { style: { color: '#fff', lineWidth: 1, position: { account: 0 } } });
    expect(texts(d, active)).toEqual(want);
  });

  it('colours a stop on the wrong side grey, and gives no loss zone', () => {
    const d = drawing('LongPosition', [[10, 100], [12, 110], [12, 105]], { style: { color: '#fff', lineWidth: 1, position: { account: 0 } } });
    const s = shapeOf(d, true);
    expect(s.badges.map((b) => b.bg)).toEqual(['#1f8a7f', '#475569', '#64748b']);
    expect(s.fills).toHaveLength(1);
  });

  it('marks a forecast reached or missed at the target bar, and nothing beyond the bars', () => {
    // Closes run 100 + (i mod 10): bar 15 closes at 105.
    expect(texts(drawing('PositionForecast', [[10, 100], [15, 104]]))).toEqual(['✓']);
    expect(texts(drawing('PositionForecast', [[10, 100], [15, 106]]))).toEqual(['×']);
    expect(texts(drawing('PositionForecast', [[10, 100], [250, 104]]))).toEqual([]);
  });
});

describe('regression', () => {
  it('fits a straight run exactly, with no spread', () => {
    const closes = [10, 12, 14, 16, 18];
    expect(regressionFit(closes, 0, 4)).toEqual({ left: 10, right: 18, sigma: 0, correlation: 1 });
  });

  it('writes no correlation over flat closes and draws nothing over one bar', () => {
    const flat = regressionFit([5, 5, 5], 0, 2);
    expect(flat.sigma).toBe(0);
    expect(Number.isNaN(flat.correlation)).toBe(true);
    expect(shapeOf(drawing('Regression', [[10, 100], [10, 100]])).strokes).toEqual([]);
    const s = shapeOf(drawing('Regression', [[0, 100], [9, 100]]));
    expect(s.strokes).toHaveLength(3);
    expect(s.labels[0]!.text).toMatch(/^r 1\.000$/);
  });
});
