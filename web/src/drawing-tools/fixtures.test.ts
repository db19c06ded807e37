/// <reference types="node" />
// The core's named drawing prices, bar indexes and rebased anchors, shared with its own tests: trade
// plans are judged by the core's prices, so the chart must draw the very same lines.
import { describe, expect, it } from 'vitest';
import { barIndexAtTime, drawingPricesAt, rebaseAnchor } from '../../chart-engine/drawing_model';
import { fixtures, type PriceCase } from '../../chart-engine/drawing_model/shared_fixtures';
import type { DrawingObject } from '../../chart-engine/drawing_model';

// The base drawing with the case's members over it, its style members over the base
// style, and one anchor at time 0 per listed price.
function drawingOf(c: PriceCase): DrawingObject {
  const base = fixtures.baseDrawing;
  return {
    ...base,
    ...c.drawing,
    style: { ...base.style, ...c.drawing.style },
    anchors: c.prices.map((price) => ({ utcMs: 0, price })),
  };
}

// Logarithms and exponentials come from different maths libraries on the two sides
// (the C library's and the script engine's), which may round the last bit apart; every
// other result is the same sequence of IEEE operations and must match exactly.
function usesLogarithms(d: DrawingObject): boolean {
  return d.scaleMode === 'LOG' || d.style.fib?.log === true;
}

const ULP_SLACK = 4 * Number.EPSILON;

describe('shared drawing price cases', () => {
  it('holds enough cases to mean something', () => {
    expect(fixtures.prices.length).toBeGreaterThan(40);
    expect(fixtures.barIndex.length).toBeGreaterThan(10);
    expect(fixtures.rebase.length).toBeGreaterThan(10);
  });

  it.each(fixtures.prices.map((c) => [c.what, c] as const))('%s', (_what, c) => {
    const d = drawingOf(c);
    const indices = c.anchorIndices.map((i) => (i === null ? Number.NaN : i));
    const got = drawingPricesAt(d, c.targetIndex, indices, c.adjRatio);
    expect(Object.keys(got).sort()).toEqual(Object.keys(c.expected).sort());
    for (const [key, want] of Object.entries(c.expected)) {
      if (usesLogarithms(d)) {
        expect(Math.abs(got[key] - want), key).toBeLessThanOrEqual(Math.abs(want) * ULP_SLACK);
      } else {
        expect(got[key], key).toBe(want);
      }
    }
  });

  it.each(fixtures.rebase.map((c) => [c.what, c] as const))('rebase: %s', (_what, c) => {
    expect(rebaseAnchor(c.anchor, c.nativeBasis, c.history)).toStrictEqual(c.expected);
  });

  it.each(fixtures.barIndex.map((c) => [c.what, c] as const))('bar index: %s', (_what, c) => {
    const got = barIndexAtTime(c.times, c.times.length, c.target, c.intervalMs);
    expect(got ?? null).toBe(c.expected);
  });
});
