/// <reference types="node" />
// The lines each renderer strokes must lie exactly on the prices the core computes for
// the same drawing (trade plans and alerts are judged by those prices), checked on the
// core's own shared cases.
import { describe, expect, it } from 'vitest';
import { drawingPricesAt, isFanKind, isPatternKind, isShapeKind, isStudyKind, DRAWING_KINDS, type DrawingObject } from '../drawing_model';
import { fixtures, type PriceCase } from '../drawing_model/shared_fixtures';
import { polylineDistance } from './hit_test';
import { projectDrawing } from './primitives';
import { drawingShape } from './shapes';
import { BAR_MS, drawing, testContext, xOf, yOf } from './test_context';

// Kinds whose named prices are stroked lines (the measurement boxes and the ellipse name
// prices that are edges of a fill, not lines).
const STROKED = new Set(['TrendLine', 'Ray', 'ExtendedLine', 'InfoLine', 'ArrowLine', 'HLine', 'HRay', 'CrossLine', 'Channel', 'Pitchfork', 'Fib', 'FibExtension', 'Rect', 'LongPosition', 'ShortPosition']);

const usable = fixtures.prices.filter(
  (c) =>
    STROKED.has(c.drawing.kind ?? 'TrendLine') &&
    c.anchorIndices.every((i) => i !== null && Number.isInteger(i) && i >= 0 && i < 400) &&
    c.targetIndex >= -50 &&
    c.targetIndex <= 400 &&
    c.prices.every((p) => Number.isFinite(p) && Math.abs(p) < 900 && p > 0) &&
    Object.keys(c.expected).length > 0,
);

function caseDrawing(c: PriceCase): DrawingObject {
  const base = fixtures.baseDrawing;
  return {
    ...base,
    ...c.drawing,
    style: { ...base.style, ...c.drawing.style },
    adjBaseline: 1,
    anchors: c.prices.map((price, k) => ({ utcMs: (c.anchorIndices[k] ?? 0) * BAR_MS, price })),
  };
}

describe('renderers agree with the shared drawing prices', () => {
  it('covers most of the shared cases', () => {
    expect(usable.length).toBeGreaterThan(30);
  });

  it.each(usable.map((c) => [c.what, c] as const))('%s', (_w, c) => {
    const d = caseDrawing(c);
    const log = d.kind === 'Fib' && d.style.fib?.log !== undefined ? d.style.fib.log : d.scaleMode === 'LOG';
    const ctx = testContext({ bars: 400, log, adjCurrent: c.adjRatio });
    const pr = projectDrawing(d, ctx)!;
    const shape = drawingShape(d, pr, ctx);
    const x = xOf(c.targetIndex);
    for (const [key, price] of Object.entries(c.expected)) {
      if (d.kind === 'Rect' && key === 'mid') continue; // the middle line is optional
      const y = ctx.priceScale.priceToCoordinate(price);
      const best = Math.min(...shape.strokes.map((s) => polylineDistance({ x, y }, s.pts)));
      expect(best, key).toBeLessThan(1e-3);
    }
  });
});

describe('every kind has a picture', () => {
  const anchors: Array<[number, number]> = [[10, 100], [20, 110], [30, 95], [40, 105], [50, 100], [60, 108]];
  it.each(DRAWING_KINDS.filter((k) => !['Text', 'VLine'].includes(k) && !k.startsWith('Anchored') && !/Note|Pin|Table|Callout|Comment|PriceLabel|Signpost|FlagMark|Emoji|Image|XPost|TradingIdea|Sticker|Icon/.test(k)))('%s strokes something', (kind) => {
    const ctx = testContext();
    const d = drawing(kind, anchors);
    const shape = drawingShape(d, projectDrawing(d, ctx)!, ctx);
    expect(shape.strokes.length + shape.fills.length).toBeGreaterThan(0);
    if (isShapeKind(kind) || isFanKind(kind) || isPatternKind(kind) || isStudyKind(kind)) {
      for (const s of shape.strokes) for (const p of s.pts) expect(Number.isFinite(p.x) && Number.isFinite(p.y)).toBe(true);
    }
  });

  it('draws the HLine across the plot with its price badge', () => {
    const ctx = testContext({ plot: { x: 0, y: 0, width: 800, height: 100_000 } });
    const d = drawing('HLine', [[10, 123.45]], { style: { color: '#f59e0b', lineWidth: 1.5 } });
    const shape = drawingShape(d, projectDrawing(d, ctx)!, ctx);
    expect(shape.strokes[0]!.pts).toEqual([{ x: -24, y: yOf(123.45) }, { x: 824, y: yOf(123.45) }]);
    expect(shape.badges).toEqual([{ y: yOf(123.45), text: '123.45', bg: '#f59e0b' }]);
  });

  it.each([
    ['an HRay starts at its anchor', 'HRay', -50, 100, {}, xOf(-50), 1],
    ['an HRay right of the plot draws nothing', 'HRay', 10, 100, {}, undefined, 0],
    ['an HRay left of the plot starts at the plot edge', 'HRay', -150, 100, {}, 0, 1],
    ['a price badge can be turned off', 'HLine', 10, 100, { priceBadge: false }, -24, 0],
    ['a cross line above the plot shows no horizontal line or badge', 'CrossLine', 10, 2000, {}, undefined, 0],
  ])('%s', (_w, kind, bar, price, measurement, startX, badges) => {
    const ctx = testContext({ plot: { x: 0, y: 0, width: 800, height: 100_000 } });
    const d = drawing(kind, [[bar, price]], { style: { color: '#f59e0b', lineWidth: 1.5, measurement } });
    const shape = drawingShape(d, projectDrawing(d, ctx)!, ctx);
    const horizontal = shape.strokes.find((st) => st.pts[0]!.y === st.pts[1]!.y);
    expect(horizontal?.pts[0]!.x).toBe(startX);
    expect(shape.badges).toHaveLength(badges);
  });

  it('places fib time zones at the Fibonacci multiples of the anchor spacing', () => {
    const ctx = testContext();
    const d = drawing('FibTimeZone', [[10, 100], [12, 100]]);
    const xs = drawingShape(d, projectDrawing(d, ctx)!, ctx).strokes.map((s) => s.pts[0]!.x);
    expect(xs).toEqual([0, 1, 2, 3, 5, 8, 13, 21, 34, 55].map((r) => xOf(10 + 2 * r)));
  });

  it.each(['Channel', 'Pitchfork'])('samples a log-made %s on a linear pane through the shared prices', (kind) => {
    // A plot whose right edge puts the pitchfork's samples one bar apart.
    const ctx = testContext({ plot: { x: 0, y: 0, width: 1396, height: 100_000 } });
    const d = drawing(kind, [[10, 100], [30, 400], [30, 150]], { scaleMode: 'LOG' });
    const pr = projectDrawing(d, ctx)!;
    const shape = drawingShape(d, pr, ctx);
    const at = 20;
    const prices = drawingPricesAt(d, at, pr.anchorIndices, 1);
    expect(Object.keys(prices).length).toBeGreaterThan(0);
    for (const p of Object.values(prices)) {
      const best = Math.min(...shape.strokes.map((s) => polylineDistance({ x: xOf(at), y: yOf(p) }, s.pts)));
      expect(best).toBeLessThan(1e-6);
    }
  });

  it('samples a log-made trend line along its own scale on a linear pane', () => {
    const ctx = testContext();
    const d = drawing('TrendLine', [[0, 100], [10, 10000]], { scaleMode: 'LOG' });
    const pts = drawingShape(d, projectDrawing(d, ctx)!, ctx).strokes[0]!.pts;
    expect(pts.length).toBeGreaterThan(2);
    // halfway in bars is the geometric mean in price
    const mid = pts[Math.floor(pts.length / 2)]!;
    expect(mid.x).toBeCloseTo(xOf(5));
    expect(mid.y).toBeCloseTo(yOf(1000), 6);
  });
});
