import { describe, expect, it } from 'vitest';
import {
  annotationBox,
  clipPolygon,
  clipRay,
  clipSegment,
  constrainDrawingPoint,
  estimateTextWidth,
  formatAdaptivePrice,
  formatDuration,
  measureDrawing,
  measurementLabels,
  projectDrawing,
  textBox,
  withAlpha,
} from './primitives';
import { drawing, testContext, xOf, yOf } from './test_context';

describe('projection', () => {
  it('places anchors by bar time and displayed price, left of the data too', () => {
    const ctx = testContext();
    const pr = projectDrawing(drawing('TrendLine', [[-5, 100], [20, 110]]), ctx)!;
    expect(pr.anchorIndices).toEqual([-5, 20]);
    expect(pr.anchorScreen).toEqual([{ x: xOf(-5), y: yOf(100) }, { x: xOf(20), y: yOf(110) }]);
    expect(pr.adjRatio).toBe(1);
  });

  it.each([
    ['a non-finite price', drawing('TrendLine', [[1, 100], [2, Number.NaN]])],
    ['no anchors', drawing('TrendLine', [])],
  ])('gives nothing for %s', (_w, d) => {
    expect(projectDrawing(d, testContext())).toBeUndefined();
  });

  it('gives nothing over an empty bar buffer', () => {
    expect(projectDrawing(drawing('HLine', [[1, 100]]), testContext({ bars: 0 }))).toBeUndefined();
  });

  it('draws a drawing stored at baseline 2 at half its prices on a chart at 1', () => {
    const pr = projectDrawing(drawing('HLine', [[1, 100]], { adjBaseline: 2 }), testContext({ adjCurrent: 1 }))!;
    expect(pr.adjRatio).toBe(0.5);
    expect(pr.anchorScreen[0]!.y).toBe(yOf(50));
  });

  it.each([
    ['LOG', false, false, true],
    ['LINEAR', true, false, true],
    ['LINEAR', false, true, false],
    ['LOG', true, false, false],
  ] as const)('a %s drawing on log=%s percentage=%s pane is cross-scale: %s', (mode, log, percentage, cross) => {
    const pr = projectDrawing(drawing('TrendLine', [[1, 100], [2, 110]], { scaleMode: mode }), testContext({ log, percentage }))!;
    expect(pr.crossScale).toBe(cross);
  });

  it('keeps an anchored note at its plot fractions and a signpost box over its anchor', () => {
    const plot = { x: 10, y: 20, width: 400, height: 300 };
    const note = drawing('AnchoredNote', [[50, 100]], { style: { color: '#fff', lineWidth: 1, annotation: { x: 0.5, y: 0.5 } } });
    expect(projectDrawing(note, testContext({ plot }))!.anchorScreen[0]).toEqual({ x: 210, y: 170 });
    const sign = projectDrawing(drawing('Signpost', [[5, 100], [9, 120]]), testContext())!;
    expect(sign.anchorScreen[1]).toEqual({ x: xOf(5), y: yOf(120) });
  });
});

describe('clipping', () => {
  it.each([
    ['inside', [1, 1, 5, 5], [1, 1, 5, 5]],
    ['crossing the left edge', [-10, 5, 5, 5], [0, 5, 5, 5]],
    ['lying on the top edge', [2, 0, 8, 0], [2, 0, 8, 0]],
    ['vertical just outside', [10.001, 1, 10.001, 9], undefined],
    ['diagonal through two corners', [-5, -5, 15, 15], [0, 0, 10, 10]],
    ['with a non-finite end', [0, 0, Number.NaN, 4], undefined],
  ])('clips a segment %s', (_w, s, want) => {
    const got = clipSegment(s[0]!, s[1]!, s[2]!, s[3]!, 0, 0, 10, 10);
    if (want === undefined) expect(got).toBeUndefined();
    else got!.forEach((v, i) => expect(v).toBeCloseTo(want[i]!, 9));
  });

  it.each([
    ['rightward from inside', [5, 5, 1, 0], [5, 5, 10, 5]],
    ['from outside toward the box', [-5, 5, 1, 0], [0, 5, 10, 5]],
    ['pointing away', [-5, 5, -1, 0], undefined],
    ['with no direction', [5, 5, 0, 0], undefined],
  ])('clips a ray %s', (_w, r, want) => {
    const got = clipRay(r[0]!, r[1]!, r[2]!, r[3]!, 0, 0, 10, 10);
    if (want === undefined) expect(got).toBeUndefined();
    else got!.forEach((v, i) => expect(v).toBeCloseTo(want[i]!, 9));
  });

  it('clips a polygon to the box and drops one that leaves no area', () => {
    const tri = [{ x: -10, y: 5 }, { x: 5, y: -10 }, { x: 20, y: 20 }];
    const got = clipPolygon(tri, 0, 0, 10, 10)!;
    expect(got.length).toBeGreaterThanOrEqual(3);
    for (const p of got) {
      expect(p.x).toBeGreaterThanOrEqual(-1e-9);
      expect(p.x).toBeLessThanOrEqual(10 + 1e-9);
    }
    expect(clipPolygon([{ x: 20, y: 20 }, { x: 30, y: 20 }, { x: 25, y: 30 }], 0, 0, 10, 10)).toBeUndefined();
  });
});

describe('text and labels', () => {
  it.each([
    [0, '0s'], [-5, '0s'], [3_600_000, '1h'], [90_061_000, '1d 1h 1m 1s'], [65_000, '1m 5s'],
  ])('formats %i ms as %s', (ms, want) => {
    expect(formatDuration(ms)).toBe(want);
  });

  it.each([
    [Number.NaN, 2, '--'], [1.5, 2, '1.50'], [0.00012346, 2, '0.0001235'], [0.00012345, 6, '0.000123'],
  ])('writes %f at precision %i as %s', (v, p, want) => {
    expect(formatAdaptivePrice(v, p)).toBe(want);
  });

  it('estimates wide characters wider', () => {
    expect(estimateTextWidth('ab')).toBeCloseTo(14.4);
    expect(estimateTextWidth('日')).toBeCloseTo(12.2);
  });

  it.each([
    ['#26a69a', 0.5, 'rgba(38, 166, 154, 0.5)'],
    ['#fff', 1, 'rgba(255, 255, 255, 1)'],
    ['red', 0.2, 'rgba(56, 189, 248, 0.2)'],
  ])('turns %s at alpha %f into %s', (c, a, want) => {
    expect(withAlpha(c, a)).toBe(want);
  });

  it('lays out a text box beside its anchor, centred on it', () => {
    const box = textBox(drawing('Text', [[0, 1]], { style: { color: '#fff', lineWidth: 1, text: ' one\ntwo ' } }), { x: 50, y: 100 }, (s) => s.length * 10);
    expect(box.lines).toEqual(['one', 'two']);
    expect(box).toMatchObject({ x: 50, width: 46, height: 40, lineHeight: 15 });
    expect(box.y).toBe(80);
  });

  it('builds a table annotation as a grid of cells above its point', () => {
    const ctx = testContext();
    const d = drawing('Table', [[5, 100]], { style: { color: '#fff', lineWidth: 1, text: 'A\tBB\n1\t2' } });
    const box = annotationBox('Table', d, projectDrawing(d, ctx)!, ctx, false);
    expect(box.cells).toEqual([['A', 'BB'], ['1', '2']]);
    expect(box.columnWidths).toEqual([26, 40]);
    expect(box.height).toBe(2 * 21 + 4);
    expect(box.y).toBe(yOf(100) - box.height);
    expect(box.hasLeader).toBe(false);
  });

  it.each([
    ['Pin', false, 'hello', '◆'],
    ['Pin', true, 'hello', '◆ hello'],
    ['PriceLabel', false, 'x', '100.00 x'],
    ['Emoji', false, '', '🙂'],
    ['XPost', false, '', 'X'],
  ])('shows a %s (expanded %s, text %s) as %s', (kind, expanded, text, want) => {
    const ctx = testContext();
    const d = drawing(kind, [[5, 100]], { style: { color: '#fff', lineWidth: 1, text } });
    const box = annotationBox(kind, d, projectDrawing(d, ctx)!, ctx, expanded);
    expect(box.cells.map((r) => r.join('\t')).join('\n')).toBe(want);
  });
});

describe('measurement', () => {
  it('measures price, bars, duration and volume between two anchors', () => {
    const ctx = testContext({ volumes: (i) => i });
    const d = drawing('Measure', [[10, 200], [14, 150]]);
    const m = measureDrawing(d, projectDrawing(d, ctx)!, ctx, true);
    expect(m).toMatchObject({ priceDelta: -50, pricePct: -25, barDelta: 4, durationMs: 240_000, durationLabel: '4m', totalVolume: 60, isPositive: false });
    const labels = measurementLabels({ ...d, style: { ...d.style, measurement: { volume: true } } }, m, ctx, '-');
    expect(labels).toEqual({ price: '-50.00 (-25.00%)', time: '4 bars · 4m · Vol 60' });
  });

  it('leaves the duration off an info line unless asked', () => {
    const ctx = testContext();
    const d = drawing('InfoLine', [[10, 100], [11, 101]]);
    const m = measureDrawing(d, projectDrawing(d, ctx)!, ctx);
    expect(measurementLabels(d, m, ctx, '+').time).toBe('1 bar');
  });
});

describe('constrained placement', () => {
  const start = { x: 100, y: 100 };
  const a0 = { utcMs: 7, price: 50 };
  it.each([
    ['Rect square', 'Rect', { x: 130, y: 90 }, { x: 130, y: 70 }],
    ['TrendLine horizontal', 'TrendLine', { x: 160, y: 104 }, { x: 160, y: 100, exactDisplayPrice: 100 }],
    ['TrendLine vertical', 'TrendLine', { x: 103, y: 40 }, { x: 100, y: 40, exactUtcMs: 7 }],
    ['Channel straight up stays diagonal', 'Channel', { x: 100, y: 40 }, { x: 130, y: 70 }],
    ['TrendLine diagonal', 'TrendLine', { x: 150, y: 140 }, { x: 145, y: 145 }],
    ['other kinds untouched', 'Fib', { x: 133, y: 77 }, { x: 133, y: 77 }],
  ])('%s', (_w, kind, pointer, want) => {
    expect(constrainDrawingPoint(kind, start, pointer, a0, 2)).toEqual(want);
  });
});
