import { describe, expect, it } from 'vitest';
import {
  adjustmentRatio,
  barIndexAtTime,
  drawingPricesAt,
  estimateBarInterval,
  fromScaleSpace,
  interpolateLinePrice,
  pitchforkRays,
  positionSizing,
  rebaseAnchor,
  timeAtBarIndex,
  toScaleSpace,
} from './geometry';
import { anchorCountOf, DRAWING_KINDS, drawingReferences } from './model';
import type { DrawingBasisHistory, DrawingObject, DrawingStyle, PositionStyle, PriceScaleMode } from './types';

function drawing(
  kind: string,
  prices: number[],
  style: Partial<DrawingStyle> = {},
  scaleMode: PriceScaleMode = 'LINEAR',
): DrawingObject {
  return {
    id: 'd1',
    symbolId: 'CN:SSE:600000',
    kind,
    anchors: prices.map((price) => ({ utcMs: 0, price })),
    scaleMode,
    visibleTimeframes: [],
    style: { color: '#fff', lineWidth: 1, ...style },
    locked: false,
    revision: 1,
  };
}

const near = (got: number | undefined, want: number) => {
  expect(got).toBeDefined();
  expect(Math.abs((got as number) - want)).toBeLessThanOrEqual(Math.abs(want) * 1e-12 + 1e-12);
};

describe('adjustmentRatio', () => {
  it('divides current by baseline only when both are usable', () => {
    const cases: Array<[number | null | undefined, number | null | undefined, number]> = [
      [2, 3, 1.5],
      [0.5, 0.5, 1],
      [undefined, 3, 1],
      [2, null, 1],
      [0, 3, 1],
      [2, -1, 1],
      [1e-13, 3, 1],
      [Number.NaN, 3, 1],
      [2, Number.POSITIVE_INFINITY, 1],
    ];
    for (const [base, cur, want] of cases) expect([base, cur, adjustmentRatio(base, cur)]).toEqual([base, cur, want]);
  });
});

describe('bar times and indexes', () => {
  const minutes = [0, 60_000, 120_000];
  const gapped = [0, 60_000, 600_000];

  it('estimates the bar interval from the given duration, the last 32 gaps or one minute', () => {
    expect(estimateBarInterval(minutes, 3, 30_000)).toBe(30_000);
    expect(estimateBarInterval(minutes, 3, 0)).toBe(60_000);
    expect(estimateBarInterval([0, 1000, 5000], 3, Number.NaN)).toBe(1000);
    expect(estimateBarInterval([5], 1)).toBe(60_000);
    expect(estimateBarInterval([5, 5, 5], 3)).toBe(60_000);
    // A short gap 33 gaps back is outside the window.
    const times = [0, 1000, ...Array.from({ length: 32 }, (_, i) => 61_000 + i * 60_000)];
    expect(estimateBarInterval(times, times.length)).toBe(60_000);
    expect(estimateBarInterval(times.slice(0, -1), times.length - 1)).toBe(1000);
  });

  it('maps times to fractional indexes across ordinary and session gaps', () => {
    const cases: Array<[string, number[], number, number | undefined, number | undefined]> = [
      ['inside an ordinary gap', minutes, 90_000, undefined, 1.5],
      ['before the first bar', minutes, -60_000, undefined, -1],
      ['after the last bar', minutes, 240_000, undefined, 4],
      ['exact bar', minutes, 120_000, undefined, 2],
      ['given duration extrapolates', minutes, 180_000, 30_000, 4],
      ['wide gap near the earlier bar', gapped, 100_000, undefined, 1],
      ['wide gap near the later bar', gapped, 500_000, undefined, 2],
      ['wide gap tie goes to the earlier bar', gapped, 330_000, undefined, 1],
      ['one and a half intervals still interpolate', [0, 60_000, 150_000], 120_000, undefined, 1 + 60_000 / 90_000],
      ['repeated times give the earlier index', [0, 60_000, 60_000, 120_000], 60_000, undefined, 1],
      ['one bar, one minute later', [1_000_000], 1_060_000, undefined, 1],
      ['one bar, half a minute earlier', [1_000_000], 970_000, undefined, -0.5],
      ['no bars', [], 5, undefined, undefined],
      ['time not finite', minutes, Number.NaN, undefined, undefined],
      ['first time not finite', [Number.NaN, 60_000], 5, undefined, undefined],
    ];
    for (const [what, times, t, dur, want] of cases) {
      expect([what, barIndexAtTime(times, times.length, t, dur)]).toEqual([what, want]);
    }
  });

  it('maps indexes back to times and round-trips inside ordinary gaps', () => {
    const cases: Array<[string, number[], number, number | undefined, number | undefined]> = [
      ['between bars', minutes, 1.5, undefined, 90_000],
      ['before the first bar', minutes, -2.25, undefined, -135_000],
      ['after the last bar', minutes, 3.5, undefined, 210_000],
      ['after the last bar with a duration', minutes, 3, 1000, 121_000],
      ['fraction within 1e-9 of a bar', minutes, 1 + 5e-10, undefined, 60_000],
      ['fraction within 1e-9 of the next bar', minutes, 2 - 5e-10, undefined, 120_000],
      ['inside a wide gap interpolates the gap', gapped, 1.5, undefined, 330_000],
      ['one bar', [1_000_000], 2, undefined, 1_120_000],
      ['rounded to whole ms', [0, 7], 0.5, undefined, 4],
      ['no bars', [], 1, undefined, undefined],
      ['index not finite', minutes, Number.POSITIVE_INFINITY, undefined, undefined],
    ];
    for (const [what, times, index, dur, want] of cases) {
      expect([what, timeAtBarIndex(times, times.length, index, dur)]).toEqual([what, want]);
    }
    for (const t of [-30_000, 0, 15_000, 60_000, 119_999, 150_000]) {
      const index = barIndexAtTime(minutes, 3, t) as number;
      expect(timeAtBarIndex(minutes, 3, index)).toBe(t);
    }
  });

  it('reads only the first count entries of a longer column', () => {
    const column = new Float64Array([0, 60_000, 120_000, 999_999_999]);
    expect(barIndexAtTime(column, 3, 240_000)).toBe(4);
    expect(timeAtBarIndex(column, 3, 4)).toBe(240_000);
  });
});

describe('logarithmic prices', () => {
  it('floors prices before the logarithm and caps the exponent on the way back', () => {
    expect(toScaleSpace(100, 'LINEAR')).toBe(100);
    expect(toScaleSpace(100, 'PERCENTAGE')).toBe(100);
    expect(toScaleSpace(Math.E, 'LOG')).toBe(1);
    expect(toScaleSpace(0, 'LOG')).toBe(Math.log(1e-12));
    expect(toScaleSpace(-5, 'LOG')).toBe(Math.log(1e-12));
    expect(fromScaleSpace(700, 'LOG')).toBe(Math.exp(700));
    expect(fromScaleSpace(700.0000001, 'LOG')).toBeUndefined();
    expect(fromScaleSpace(Number.NaN, 'LOG')).toBeUndefined();
    expect(fromScaleSpace(Number.POSITIVE_INFINITY, 'LINEAR')).toBeUndefined();
    expect(fromScaleSpace(-3, 'LINEAR')).toBe(-3);
  });

  it('interpolates lines in price or in logarithms', () => {
    near(interpolateLinePrice(10, 100, 20, 200, 15, 'LINEAR'), 150);
    near(interpolateLinePrice(10, 10, 20, 1000, 15, 'LOG'), 100);
    expect(interpolateLinePrice(10, 100, 10 + 1e-13, 200, 10, 'LINEAR')).toBeUndefined();
    expect(interpolateLinePrice(0, 1, 1, 1e300, 10, 'LOG')).toBeUndefined();
    expect(interpolateLinePrice(0, 1, 1, 1e300, 1.01, 'LOG')).toBeDefined();
  });
});

describe('pitchforkRays', () => {
  it('names the prongs by height, not by anchor order', () => {
    const cases: Array<[number[], string[]]> = [
      [[100, 120, 80], ['mid', 'upper', 'lower']],
      [[100, 80, 120], ['mid', 'lower', 'upper']],
    ];
    for (const [prices, parts] of cases) {
      const rays = pitchforkRays(drawing('Pitchfork', prices), [0, 10, 10]);
      expect(rays?.rays.map((r) => r.part)).toEqual(parts);
      expect([rays?.dx, rays?.dy]).toEqual([10, 0]);
    }
  });

  it('works in scale space with the ratio and calls the first prong upper on a zero span', () => {
    const rays = pitchforkRays(drawing('Pitchfork', [50, 90, 60], {}, 'LOG'), [0, 8, 12], 2);
    near(rays?.rays[1].origin, Math.log(180));
    near(rays?.dy, (Math.log(180) + Math.log(120)) / 2 - Math.log(100));
    const flat = pitchforkRays(drawing('Pitchfork', [100, 80, 120]), [10, 5, 15]);
    expect(flat?.dx).toBe(0);
    expect(flat?.rays.map((r) => r.part)).toEqual(['mid', 'upper', 'lower']);
    expect(pitchforkRays(drawing('Pitchfork', [100, 80]), [0, 1, 2])).toBeUndefined();
    expect(pitchforkRays(drawing('Pitchfork', [100, 80, 90]), [0, 1])).toBeUndefined();
    expect(pitchforkRays(drawing('Pitchfork', [100, Number.NaN, 90]), [0, 1, 2])).toBeUndefined();
  });
});

describe('drawingPricesAt', () => {
  it('gives the retracement examples, reversed and on a log flag', () => {
    const fib = drawingPricesAt(drawing('Fib', [100, 200]), 5, [0, 10]);
    expect([fib.fib_0, fib.fib_1, fib['fib_0.5']]).toEqual([200, 100, 150]);
    near(fib['fib_0.618'], 138.2);
    expect(drawingPricesAt(drawing('Fib', [100, 200], { fib: { reverse: true } }), 5, [0, 10]).fib_0).toBe(100);
    const logFib = drawingPricesAt(drawing('Fib', [100, 400], { fib: { log: true } }), 5, [0, 10]);
    near(logFib['fib_0.5'], 200);
    expect(drawingPricesAt(drawing('Fib', [0, 200], { fib: { log: true } }), 5, [0, 10])).toEqual({});
    expect(drawingPricesAt(drawing('Fib', [0, 200], {}, 'LOG'), 5, [0, 10])).toEqual({});
    // The flag set to false evaluates linearly even on a logarithmic drawing.
    expect(drawingPricesAt(drawing('Fib', [0, 200], { fib: { log: false } }, 'LOG'), 5, [0, 10]).fib_1).toBe(0);
  });

  it('keeps stored level order so the later of two equal keys wins', () => {
    const levels = [
      { key: 'x', ratio: 0.75, enabled: true },
      { key: 'x', ratio: 0.25, enabled: true },
      { key: 'y', ratio: 0.5, enabled: false },
    ];
    expect(drawingPricesAt(drawing('Fib', [100, 200], { fib: { levels } }), 5, [0, 10])).toEqual({ x: 175 });
    expect(drawingPricesAt(drawing('Fib', [100, 200], { fib: { levels: [] } }), 5, [0, 10])).toEqual({});
  });

  it('bounds lines, rays and boxes with the 1e-9 tolerance', () => {
    const cases: Array<[string, DrawingObject, number[], number, string[]]> = [
      ['HLine far outside the data', drawing('HLine', [5]), [], -1e6, ['main']],
      ['HRay 1e-9 before its anchor', drawing('HRay', [5]), [10], 10 - 5e-10, ['main']],
      ['HRay before its anchor', drawing('HRay', [5]), [10], 9.99, []],
      ['segment 1e-9 past its end', drawing('TrendLine', [1, 2]), [0, 10], 10 + 5e-9, ['main']],
      ['segment past its end', drawing('TrendLine', [1, 2]), [0, 10], 10 + 2e-8, []],
      ['Rect extended right beyond its edge', drawing('Rect', [1, 2], { rectangle: { extend: 'right' } }), [0, 10], 99, ['lower', 'mid', 'upper']],
      ['Rect extended right before its edge', drawing('Rect', [1, 2], { rectangle: { extend: 'right' } }), [0, 10], -1, []],
      ['Rect extend text is exact', drawing('Rect', [1, 2], { rectangle: { extend: 'Both' } }), [0, 10], 11, []],
      ['Fib extended left', drawing('Fib', [1, 2], { fib: { extend: 'left' } }), [0, 10], -50, ['fib_0', 'fib_0.236', 'fib_0.382', 'fib_0.5', 'fib_0.618', 'fib_0.786', 'fib_1']],
      ['Measure right edge', drawing('Measure', [1, 2]), [0, 10], 10 + 1e-9, ['end', 'start']],
      ['position without a target above', drawing('LongPosition', [100, 90, 95]), [0, 5, 5], 3, ['entry', 'sl']],
      ['short position', drawing('ShortPosition', [100, 90, 110]), [0, 5, 5], 3, ['entry', 'sl', 'tp']],
      ['position passes over a missing index', drawing('ShortPosition', [100, 90, 110]), [0, Number.NaN, 5], 5, ['entry', 'sl', 'tp']],
    ];
    for (const [what, d, idx, x, keys] of cases) {
      expect([what, Object.keys(drawingPricesAt(d, x, idx)).sort()]).toEqual([what, keys]);
    }
  });

  it('drops a channel whose offset overflows but keeps box edges whose mid overflows', () => {
    expect(drawingPricesAt(drawing('Channel', [1, 1e200, 1e300], {}, 'LOG'), 1, [0, 1, 0.5])).toEqual({});
    const rect = drawingPricesAt(drawing('Rect', [1e305, 1e306], {}, 'LOG'), 7, [4, 10]);
    expect(Object.keys(rect).sort()).toEqual(['lower', 'upper']);
    const channel = drawingPricesAt(drawing('Channel', [100, 120, 90]), 5, [0, 10, 5]);
    expect(channel).toEqual({ upper: 110, lower: 90, mid: 100 });
  });

  it('gives nothing for a target that is not a number', () => {
    for (const x of [Number.NaN, Number.POSITIVE_INFINITY]) {
      expect(drawingPricesAt(drawing('HLine', [5]), x, [])).toEqual({});
    }
  });

  it('answers every kind: price lines only for the line, band, level, position and range kinds', () => {
    const withLines = new Set([
      'TrendLine', 'InfoLine', 'ArrowLine', 'Ray', 'ExtendedLine', 'HLine', 'CrossLine', 'HRay', 'Channel', 'Pitchfork',
      'Fib', 'FibExtension', 'LongPosition', 'ShortPosition', 'PriceRange', 'DateRange', 'Measure', 'Rect', 'Ellipse',
    ]);
    for (const kind of DRAWING_KINDS) {
      const n = Math.max(anchorCountOf(kind) as number, 3);
      const prices = [100, 130, 90, 120, 110, 105, 95].slice(0, n);
      const indices = [0, 10, 6, 12, 14, 16, 18].slice(0, n);
      for (const mode of ['LINEAR', 'LOG'] as const) {
        const lines = drawingPricesAt(drawing(kind, prices, {}, mode), 8, indices);
        expect([kind, mode, Object.keys(lines).length > 0]).toEqual([kind, mode, withLines.has(kind)]);
        for (const v of Object.values(lines)) expect(Number.isFinite(v)).toBe(true);
      }
    }
  });
});

describe('references and prices agree', () => {
  it('every reference a drawing offers names a price inside its span, and no price goes unnamed', () => {
    const levels = [
      { key: 'b', ratio: 0.9, enabled: true },
      { key: 'a', ratio: 0.1, enabled: true },
      { key: 'off', ratio: 0.5, enabled: false },
    ];
    const cases: DrawingObject[] = [
      ...DRAWING_KINDS.map((k) => drawing(k, [100, 130, 90, 120, 110, 105, 95].slice(0, Math.max(anchorCountOf(k) as number, 3)))),
      drawing('Fib', [100, 130], { fib: { levels } }),
      drawing('FibExtension', [100, 130, 90], { fib: { levels } }),
    ].map((d) => (d.kind === 'ShortPosition' ? drawing('ShortPosition', [100, 90, 130]) : d));
    for (const d of cases) {
      const indices = [0, 10, 6, 12, 14, 16, 18].slice(0, d.anchors.length);
      // Inside every span, from anchor 2 on for the extension, past both prongs of a fork.
      const lines = drawingPricesAt(d, d.kind === 'Pitchfork' ? 12 : 8, indices);
      const keys = drawingReferences(d).map((r) => r.slice(r.lastIndexOf(':') + 1));
      expect([d.kind, Object.keys(lines).sort()]).toEqual([d.kind, [...keys].sort()]);
    }
  });
});

describe('positionSizing', () => {
  const long = (position: PositionStyle, prices = [100, 110, 95]) => drawing('LongPosition', prices, { position });

  it('sizes by risk, caps by the account and clamps the precision', () => {
    const cases: Array<[string, DrawingObject, number | undefined]> = [
      ['one percent of 10000 over a 5 stop', long({}), 20],
      ['capped by the account', long({}, [1000, 1100, 999]), 10],
      ['leverage lifts the cap', long({ leverage: 5 }, [1000, 1100, 999]), 50],
      ['absolute risk', long({ percent: false, risk: 7 }), 1.4],
      ['precision 0 rounds down', long({ precision: 0, risk: 1.33 }), 26],
      ['precision truncated toward zero', long({ precision: 1.9, risk: 1.33 }), 26.6],
      ['precision above 8 clamps to 8', long({ precision: 12, percent: false, risk: 1 }, [100, 110, 97]), 0.33333333],
      ['negative precision clamps to 0', long({ precision: -3, risk: 1.33 }), 26],
      ['unit value divides', long({ pointValue: 2, lot: 5, fx: 0.5 }), 4],
      ['short position', drawing('ShortPosition', [100, 90, 104], { position: {} }), 25],
      ['stop on the wrong side', long({}, [100, 110, 105]), undefined],
      ['target on the wrong side', long({}, [100, 90, 95]), undefined],
      ['zero account', long({ account: 0 }), undefined],
      ['zero leverage', long({ leverage: 0 }), undefined],
      ['no position style', drawing('LongPosition', [100, 110, 95]), undefined],
      ['not a position tool', drawing('Rect', [100, 110, 95], { position: {} }), undefined],
      ['too few anchors', long({}, [100, 110]), undefined],
    ];
    for (const [what, d, want] of cases) expect([what, positionSizing(d)?.quantity]).toEqual([what, want]);
  });

  it('gives the account after the target and after the stop, with the ratio applied', () => {
    expect(positionSizing(long({}))).toEqual({ quantity: 20, win: 10200, lose: 9900 });
    const scaled = positionSizing(long({}), 2) as { quantity: number; win: number; lose: number };
    expect(scaled).toEqual({ quantity: 10, win: 10200, lose: 9900 });
  });
});

describe('rebaseAnchor', () => {
  const T = 1_700_000_000_000;
  const DAY = 86_400_000;
  const history = (extra: Partial<DrawingBasisHistory> = {}): DrawingBasisHistory => ({
    raw: [{ from: 0, scale: 2, offset: 1 }],
    basis: null,
    forward: { scale: 0.9, offset: 0 },
    forwardQuotes: [],
    precision: 2,
    ...extra,
  });
  const identity = { scale: 1, offset: 0 };

  it('re-expresses anchors through the segment, the native basis and the target', () => {
    const cases: Array<[string, Parameters<typeof rebaseAnchor>, ReturnType<typeof rebaseAnchor>]> = [
      ['no history keeps the anchor', [{ utcMs: T, price: 21 }, undefined, null], { utcMs: T, price: 21 }],
      ['empty segments keep the anchor', [{ utcMs: T, price: 21 }, undefined, history({ raw: [] })], { utcMs: T, price: 21 }],
      ['segment basis: reference filled, price kept', [{ utcMs: T, price: 21 }, undefined, history()], { utcMs: T, price: 21, hfqPrice: 10 }],
      ['identity target re-displays', [{ utcMs: T, price: 21 }, undefined, history({ basis: identity })], { utcMs: T, price: 10, hfqPrice: 10 }],
      ['known reference moves the price when it disagrees', [{ utcMs: T, price: 21, hfqPrice: 7 }, undefined, history()], { utcMs: T, price: 15, hfqPrice: 7 }],
      ['known reference within half a tick keeps the price', [{ utcMs: T, price: 15.004, hfqPrice: 7 }, undefined, history()], { utcMs: T, price: 15.004, hfqPrice: 7 }],
      ['identity native basis reads the price as reference', [{ utcMs: T, price: 10 }, identity, history({ basis: { scale: 2, offset: 1 } })], { utcMs: T, price: 21, hfqPrice: 10 }],
      ['native basis divides out', [{ utcMs: T, price: 42 }, { scale: 4, offset: 2 }, history({ basis: identity })], { utcMs: T, price: 10, hfqPrice: 10 }],
      ['native equal to target keeps the price', [{ utcMs: T, price: 21, hfqPrice: 3 }, { scale: 2, offset: 1 }, history({ basis: { scale: 2, offset: 1 } })], { utcMs: T, price: 21, hfqPrice: 3 }],
      ['off-grid price is not snapped', [{ utcMs: T, price: 21.0001 }, undefined, history({ basis: identity })], { utcMs: T, price: 10.00005, hfqPrice: 10.00005 }],
      ['unusable target basis keeps the anchor', [{ utcMs: T, price: 21 }, undefined, history({ basis: { scale: 0, offset: 0 } })], { utcMs: T, price: 21 }],
    ];
    for (const [what, args, want] of cases) expect([what, rebaseAnchor(...args)]).toEqual([what, want]);
  });

  it('picks the segment in force at the anchor time, the first one before them all', () => {
    const raw = [
      { from: 1000, scale: 2, offset: 0 },
      { from: 5000, scale: 4, offset: 0 },
    ];
    const h = history({ raw, basis: identity });
    expect(rebaseAnchor({ utcMs: 0, price: 20 }, undefined, h).price).toBe(10);
    expect(rebaseAnchor({ utcMs: 4999, price: 20 }, undefined, h).price).toBe(10);
    expect(rebaseAnchor({ utcMs: 5000, price: 20 }, undefined, h).price).toBe(5);
  });

  it('uses forward quotes of the same day only', () => {
    const forward = { scale: 0.9, offset: 0 };
    const native = { scale: 0.8, offset: 0 };
    // On the anchor's day 8.005 was quoted for a back-adjusted 10 (within half a tick
    // of 10 in the native basis).
    const quotes: DrawingBasisHistory['forwardQuotes'] = [[T, [[8.005, 10], [9.02, 11]]]];
    const h = history({ basis: forward, forward, forwardQuotes: quotes });
    const sameDay = rebaseAnchor({ utcMs: T + DAY - 1, price: 8.005 }, native, h);
    // The quote gives the reference, and the day's quote of that reference beats the
    // computed forward price (9).
    expect(sameDay).toEqual({ utcMs: T + DAY - 1, price: 8.005, hfqPrice: 10 });
    // A day later the quotes no longer apply: the native basis is divided out.
    const nextDay = rebaseAnchor({ utcMs: T + DAY, price: 8.005 }, native, h);
    near(nextDay.hfqPrice, 10.00625);
    near(nextDay.price, 9.005625);
    // A known reference finds its forward quote even without a native basis.
    expect(rebaseAnchor({ utcMs: T, price: 3, hfqPrice: 11 }, undefined, h).price).toBe(9.02);
  });

  it('rounds to the price grid when the input is on it', () => {
    const h = history({ raw: [{ from: 0, scale: 3, offset: 0 }], basis: identity, precision: 2 });
    expect(rebaseAnchor({ utcMs: T, price: 10 }, undefined, h)).toEqual({ utcMs: T, price: 3.33, hfqPrice: 3.33 });
    const h3 = { ...h, precision: 3 };
    expect(rebaseAnchor({ utcMs: T, price: 10 }, undefined, h3).price).toBe(3.333);
    expect(rebaseAnchor({ utcMs: T, price: 10.0001 }, undefined, h).price).toBeCloseTo(10.0001 / 3, 12);
  });
});
