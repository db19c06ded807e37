import { describe, expect, it } from 'vitest';
import type { DrawingObject } from './drawing_model';
import { cloneDrawing, deepEqual, drawingsEqual } from './drawing_snapshot';

const drawing = (over: Partial<DrawingObject> = {}): DrawingObject => ({
  id: 'd1', symbolId: 'US:NASDAQ:AAPL', kind: 'TrendLine', scaleMode: 'LINEAR', visibleTimeframes: ['1m'], locked: false, revision: 3,
  anchors: [{ utcMs: 1000, price: 10, hfqPrice: 5 }, { utcMs: 2000, price: 20 }],
  nativeBasis: { scale: 1, offset: 0 },
  style: { color: '#fff', lineWidth: 1, fib: { levels: [{ key: 'fib_0', ratio: 0, enabled: true }] } as never },
  ...over,
});

describe('deepEqual', () => {
  it.each<[unknown, unknown, boolean]>([
    [{ a: 1, b: undefined }, { a: 1 }, true],
    [[1, 2], { 0: 1, 1: 2 }, false],
    [NaN, NaN, true],
    [0, -0, false],
    [{ a: [1, { b: 2 }] }, { a: [1, { b: 2 }] }, true],
    [{ a: [1, { b: 2 }] }, { a: [1, { b: 3 }] }, false],
    [null, {}, false],
  ])('%j vs %j → %s', (a, b, eq) => {
    expect(deepEqual(a, b)).toBe(eq);
  });
});

describe('drawing snapshots', () => {
  it('ignores revisions and back-adjusted prices but not dashes', () => {
    const a = drawing();
    expect(drawingsEqual(a, drawing({ revision: 9, anchors: [{ utcMs: 1000, price: 10 }, { utcMs: 2000, price: 20 }] }))).toBe(true);
    expect(drawingsEqual(a, drawing({ style: { ...a.style, lineDash: [4, 4] } }))).toBe(false);
    expect(drawingsEqual(a, drawing({ anchors: [{ utcMs: 1000, price: 11 }, { utcMs: 2000, price: 20 }] }))).toBe(false);
    expect(drawingsEqual(a, drawing({ name: undefined }))).toBe(true);
  });

  it('re-expresses prices in a new linear basis and copies deeply', () => {
    const a = drawing();
    const twice = cloneDrawing(a, { scale: 2, offset: 0 });
    expect(twice.anchors.map((p) => p.price)).toEqual([20, 40]);
    expect(twice.nativeBasis).toEqual({ scale: 2, offset: 0 });
    const same = cloneDrawing(a, { scale: 1, offset: 0 });
    expect(same.anchors.map((p) => p.price)).toEqual([10, 20]);
    expect(drawingsEqual(same, a)).toBe(true);
    same.style.fib!.levels![0]!.ratio = 5;
    expect(a.style.fib!.levels![0]!.ratio).toBe(0);
    expect(cloneDrawing(a, null).anchors).not.toBe(a.anchors);
  });

  it('drops the baseline under a raw adjustment and keeps it otherwise', () => {
    const a = drawing({ adjBaseline: 1.5 });
    expect(cloneDrawing(a, null).adjBaseline).toBe(1.5);
    expect(cloneDrawing(a, { raw: [] }).adjBaseline).toBeUndefined();
    expect(cloneDrawing(drawing({ adjBaseline: NaN }), null).adjBaseline).toBeUndefined();
  });
});
