import { describe, expect, it } from 'vitest';
import { drawingHandles, drawingHitTest, pointInPolygon, polylineDistance, segmentDistance } from './hit_test';
import { projectDrawing } from './primitives';
import { drawing, testContext, xOf, yOf } from './test_context';

const plot = { x: 0, y: 0, width: 3000, height: 100_000 };
const ctx = () => testContext({ plot });

describe('distance primitives', () => {
  it.each([
    ['beside the middle', { x: 5, y: 3 }, 3],
    ['past the end', { x: 14, y: 3 }, 5],
    ['before the start', { x: -3, y: -4 }, 5],
  ])('segment distance %s', (_w, p, want) => {
    expect(segmentDistance(p, { x: 0, y: 0 }, { x: 10, y: 0 })).toBeCloseTo(want);
  });

  it('measures a ray only from its origin on', () => {
    expect(segmentDistance({ x: 50, y: 2 }, { x: 0, y: 0 }, { x: 10, y: 0 }, true)).toBeCloseTo(2);
  });

  it('handles empty, single-point and open polylines', () => {
    expect(polylineDistance({ x: 0, y: 0 }, [])).toBe(Infinity);
    expect(polylineDistance({ x: 3, y: 4 }, [{ x: 0, y: 0 }])).toBe(5);
    expect(polylineDistance({ x: 10, y: 5 }, [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 10 }])).toBe(0);
  });

  it('tells inside from outside of a concave polygon', () => {
    const u = [{ x: 0, y: 0 }, { x: 30, y: 0 }, { x: 30, y: 30 }, { x: 20, y: 30 }, { x: 20, y: 10 }, { x: 10, y: 10 }, { x: 10, y: 30 }, { x: 0, y: 30 }];
    expect(pointInPolygon({ x: 5, y: 20 }, u)).toBe(true);
    expect(pointInPolygon({ x: 15, y: 20 }, u)).toBe(false);
  });
});

describe('handles', () => {
  it.each([
    ['Rect', 2, 8],
    ['Channel', 3, 3],
    ['Triangle', 3, 3],
    ['TrendLine', 2, 2],
    ['Text', 1, 1],
    ['CrossLine', 1, 1],
    ['ElliottImpulse', 6, 6],
    ['Cypher', 5, 5],
    ['Brush', 5, 2],
    ['Brush', 1, 1],
  ])('%s with %i anchors has %i handles', (kind, n, want) => {
    const c = ctx();
    const d = drawing(kind, Array.from({ length: n }, (_, i) => [10 + i * 5, 100 + i] as [number, number]));
    expect(drawingHandles(d, projectDrawing(d, c)!, c)).toHaveLength(want);
  });

  it('numbers the rectangle corners and edge midpoints', () => {
    const c = ctx();
    const d = drawing('Rect', [[10, 100], [20, 90]]);
    const hs = drawingHandles(d, projectDrawing(d, c)!, c);
    expect(hs[2]).toEqual({ x: xOf(20), y: yOf(100), handleIndex: 2 });
    expect(hs[7]).toEqual({ x: xOf(15), y: yOf(90), handleIndex: 7 });
  });

  it('keeps an HLine handle 28 px inside the plot when its anchor scrolled away', () => {
    const c = ctx();
    const d = drawing('HLine', [[-500, 100]]);
    expect(drawingHandles(d, projectDrawing(d, c)!, c)).toEqual([{ x: 28, y: yOf(100), handleIndex: 0 }]);
  });

  it('puts the VWAP handle on the first traded bar at or after the anchor', () => {
    const c = testContext({ plot, volumes: (i) => (i < 12 ? 0 : 5) });
    const d = drawing('AnchoredVWAP', [[10, 100]]);
    const [h] = drawingHandles(d, projectDrawing(d, c)!, c);
    expect(h!.x).toBe(xOf(12));
  });
});

describe('hit test precedence', () => {
  // A trend line drawn first passes 3 px below the pointer; a filled rectangle drawn
  // later covers the pointer.
  const line = drawing('TrendLine', [[0, 100], [40, 100]]);
  const rect = drawing('Rect', [[10, 110], [30, 90]], { style: { color: '#26a69a', lineWidth: 1.5, fillColor: 'rgba(0,0,0,0.1)' } });
  const px = xOf(20);

  it('lets a near line beat the interior of a filled drawing above it', () => {
    const hit = drawingHitTest(px, yOf(100) - 3, [line, rect], null, ctx())!;
    expect(hit).toMatchObject({ drawingId: line.id, kind: 'BODY' });
    expect(hit.distancePx).toBeCloseTo(3);
  });

  it('falls back to the weak interior hit when no line is near', () => {
    expect(drawingHitTest(px, yOf(105), [line, rect], null, ctx())).toEqual({ drawingId: rect.id, kind: 'BODY', handleIndex: -1, distancePx: 6 });
  });

  it('prefers a lower drawing\u2019s handle to an interior above it, and a strong line above to a handle below', () => {
    const under = drawing('TrendLine', [[20, 105], [60, 120]]);
    expect(drawingHitTest(px + 2, yOf(105), [under, rect], null, ctx())).toMatchObject({ drawingId: under.id, kind: 'HANDLE', handleIndex: 0 });
    const over = drawing('TrendLine', [[0, 105], [40, 105]]);
    expect(drawingHitTest(px + 2, yOf(105), [under, over], null, ctx())).toMatchObject({ drawingId: over.id, kind: 'BODY' });
  });

  it('finds the selected drawing\u2019s handle under another drawing', () => {
    const under = drawing('TrendLine', [[20, 105], [60, 120]]);
    const over = drawing('TrendLine', [[0, 105], [40, 105]]);
    expect(drawingHitTest(px + 2, yOf(105), [under, over], under.id, ctx())).toMatchObject({ drawingId: under.id, kind: 'HANDLE' });
  });

  it.each([
    ['hidden', { hidden: true }],
    ['on other timeframes only', { visibleTimeframes: ['1h'] }],
  ])('never hits a drawing that is %s', (_w, extra) => {
    const d = drawing('TrendLine', [[0, 100], [40, 100]], extra);
    expect(drawingHitTest(px, yOf(100), [d], null, ctx())).toBeUndefined();
  });

  it('hits only vertical lines over a sub pane and nothing over the axes', () => {
    const v = drawing('VLine', [[20, 100]]);
    const h = drawing('HLine', [[0, 100]]);
    const subY = plot.height + 100;
    expect(drawingHitTest(xOf(20), subY, [v, h], null, ctx())).toMatchObject({ drawingId: v.id });
    expect(drawingHitTest(xOf(10), subY, [v, h], null, ctx())).toBeUndefined();
    expect(drawingHitTest(plot.width + 10, yOf(100), [v, h], null, ctx())).toBeUndefined();
  });

  it('hits a text box anywhere within 4 px of it, strongly', () => {
    const t = drawing('Text', [[20, 100]], { style: { color: '#fff', lineWidth: 1, text: 'Note' } });
    expect(drawingHitTest(xOf(20) - 3, yOf(100), [t], null, ctx(), () => 40)).toMatchObject({ kind: 'HANDLE' });
    expect(drawingHitTest(xOf(20) + 50, yOf(100) + 12, [t], null, ctx(), () => 40)).toEqual({ drawingId: t.id, kind: 'BODY', handleIndex: -1, distancePx: 0 });
    expect(drawingHitTest(xOf(20) + 70, yOf(100), [t], null, ctx(), () => 40)).toBeUndefined();
  });

  it('hits a position line strongly and its box weakly', () => {
    const p = drawing('LongPosition', [[10, 100], [30, 120], [30, 90]]);
    expect(drawingHitTest(xOf(20), yOf(120) + 2, [p], null, ctx())).toMatchObject({ kind: 'BODY', distancePx: 2 });
    expect(drawingHitTest(xOf(20), yOf(110), [p], null, ctx())).toMatchObject({ kind: 'BODY', distancePx: 5.5 });
  });

  it('has no hit at all over an empty buffer', () => {
    expect(drawingHitTest(px, yOf(100), [line], null, testContext({ bars: 0, plot }))).toBeUndefined();
  });
});
