import { describe, expect, it } from 'vitest';
import { anchoredVwapSeries, priceSource, profileMinuteRange, volumeProfileRange, vwapAnchorBar } from './vwap_profile';
import { projectDrawing } from './primitives';
import { drawing, testContext } from './test_context';

describe('anchored VWAP', () => {
  it.each([
    ['HL2', 100], ['HLC3', (101 + 99 + 100) / 3], ['OHLC4', (99.5 + 101 + 99 + 100) / 4], ['HLCC4', (101 + 99 + 200) / 4], ['Close', 100], ['nonsense', (101 + 99 + 100) / 3],
  ])('reads the %s source', (key, want) => {
    const ctx = testContext({ closes: () => 100 });
    expect(priceSource(ctx.buffer, 3, key)).toBeCloseTo(want);
  });

  it('starts at the first later bar with volume when anchored on a bar without', () => {
    const ctx = testContext({ volumes: (i) => (i < 15 ? 0 : 10) });
    expect(vwapAnchorBar(10, ctx.buffer, 'HLC3')).toBe(15);
    const d = drawing('AnchoredVWAP', [[10, 100]]);
    const s = anchoredVwapSeries(d, projectDrawing(d, ctx)!, ctx)!;
    expect(s.main[0]!.index).toBe(15);
  });

  it('shows nothing when anchored beyond the last bar', () => {
    const ctx = testContext({ bars: 50 });
    const d = drawing('AnchoredVWAP', [[60, 100]]);
    expect(anchoredVwapSeries(d, projectDrawing(d, ctx)!, ctx)).toBeUndefined();
  });

  it('weighs prices by volume from the anchor on and puts percent bands 1 % away', () => {
    const ctx = testContext({ closes: (i) => (i % 2 === 0 ? 100 : 200), volumes: (i) => (i % 2 === 0 ? 3 : 1) });
    const d = drawing('AnchoredVWAP', [[10, 100]], {
      style: { color: '#ff8c00', lineWidth: 1.8, vwap: { source: 'Close', mode: 'percent', bands: [{ enabled: true, multiplier: 1, upper: true, lower: true, fill: false, color: '#fff' }] } },
    });
    const s = anchoredVwapSeries(d, projectDrawing(d, ctx)!, ctx)!;
    const at11 = s.main.find((p) => p.index === 11)!;
    expect(at11.value).toBeCloseTo((100 * 3 + 200) / 4);
    const up = s.bands[0]!.upper.find((p) => p.index === 11)!;
    expect(up.value).toBeCloseTo(at11.value * 1.01);
  });
});

describe('volume profile', () => {
  it('puts a single flat bar\u2019s whole volume in one row, its point of control', () => {
    const buf = { ...testContext().buffer, highs: Float64Array.of(5), lows: Float64Array.of(5), closes: Float64Array.of(5), opens: Float64Array.of(5), volumes: Float64Array.of(7), length: 1 };
    const p = volumeProfileRange(0, 0, buf)!;
    expect(p.rows).toHaveLength(1);
    expect(p.rows[0]).toMatchObject({ volume: 7, inValueArea: true });
    expect(p.poc).toBe(5);
  });

  it('gives nothing when no bar traded', () => {
    expect(volumeProfileRange(0, 20, testContext({ volumes: () => 0 }).buffer)).toBeUndefined();
  });

  it('puts every row with volume in a 100 % value area', () => {
    const p = volumeProfileRange(0, 30, testContext().buffer, 24, 100)!;
    for (const r of p.rows) if (r.volume > 0) expect(r.inValueArea).toBe(true);
    const total = p.rows.reduce((a, r) => a + r.volume, 0);
    expect(total).toBeCloseTo(31 * 10);
  });
});

describe('volume profiles from one-minute bars', () => {
  const HOUR = 3_600_000;
  const MIN = 60_000;

  /** Minute bars that make up `hours` hourly bars from t = 0, and the hourly bars they make. */
  function hoursOfMinutes(hours: number, perHour = 60) {
    const t: number[] = [], o: number[] = [], h: number[] = [], l: number[] = [], c: number[] = [], v: number[] = [];
    for (let k = 0; k < hours * perHour; k++) {
      const base = 100 + Math.sin(k / 7) * 5;
      t.push(Math.floor(k / perHour) * HOUR + (k % perHour) * MIN);
      o.push(base);
      c.push(base + 0.25);
      h.push(base + 1);
      l.push(base - 1 - (k % 3));
      v.push(1 + (k % 5));
    }
    const minute = { timestamps: Float64Array.from(t), opens: Float64Array.from(o), highs: Float64Array.from(h), lows: Float64Array.from(l), closes: Float64Array.from(c), volumes: Float64Array.from(v), length: t.length, revision: 1 };
    const hourly = (i: number) => {
      const a = i * perHour;
      const z = a + perHour - 1;
      return { t: i * HOUR, o: o[a]!, c: c[z]!, h: Math.max(...h.slice(a, z + 1)), l: Math.min(...l.slice(a, z + 1)), v: v.slice(a, z + 1).reduce((x, y) => x + y, 0) };
    };
    const hrs = Array.from({ length: hours }, (_, i) => hourly(i));
    const chart = {
      timestamps: Float64Array.from(hrs, (b) => b.t), opens: Float64Array.from(hrs, (b) => b.o), highs: Float64Array.from(hrs, (b) => b.h),
      lows: Float64Array.from(hrs, (b) => b.l), closes: Float64Array.from(hrs, (b) => b.c), volumes: Float64Array.from(hrs, (b) => b.v), length: hours, revision: 1,
    };
    return { minute, chart };
  }

  function ctxWith(chart: ReturnType<typeof hoursOfMinutes>['chart'], minute: ReturnType<typeof hoursOfMinutes>['minute'] | undefined, barMs = HOUR) {
    return { ...testContext(), buffer: chart, profileMinutes: minute, barDurationMs: barMs, timeframe: barMs === HOUR ? '1h' : '1m' };
  }

  it('folds the minutes of the range when they reproduce every hourly bar', () => {
    const { minute, chart } = hoursOfMinutes(6);
    const r = profileMinuteRange(1, 3, ctxWith(chart, minute), 'minute');
    expect(r).toMatchObject({ start: 60, end: 239, minute: true });
    expect(r.buffer).toBe(minute);
    // The profile over minutes holds the same total volume as the hourly bars.
    const p = volumeProfileRange(r.start, r.end, r.buffer)!;
    const total = p.rows.reduce((a, row) => a + row.volume, 0);
    expect(total).toBeCloseTo(chart.volumes[1]! + chart.volumes[2]! + chart.volumes[3]!);
  });

  it.each<[string, (m: ReturnType<typeof hoursOfMinutes>) => void, number, number]>([
    ['a mismatch in the range falls back to the hourly bars', ({ chart }) => void (chart.highs[2] = chart.highs[2]! + 0.5), 1, 3],
    ['a volume beyond the tolerance falls back', ({ chart }) => void (chart.volumes[3] = chart.volumes[3]! * 1.001), 1, 3],
    ['a minute bar that moved into the previous hour falls back', ({ minute }) => void (minute.timestamps[120] = minute.timestamps[119]!), 1, 3],
  ])('%s', (_, spoil, lo, hi) => {
    const m = hoursOfMinutes(6);
    spoil(m);
    const r = profileMinuteRange(lo, hi, ctxWith(m.chart, m.minute), 'minute');
    expect(r).toMatchObject({ start: lo, end: hi, minute: false });
    expect(r.buffer).toBe(m.chart);
  });

  it('ignores a mismatch outside the range', () => {
    const m = hoursOfMinutes(6);
    m.chart.highs[5] = 999;
    expect(profileMinuteRange(1, 3, ctxWith(m.chart, m.minute), 'minute').minute).toBe(true);
  });

  it('falls back when minutes lie between two bars of the range, but not before its first bar', () => {
    // The chart lacks hour 2 while the minutes have it: hour 3 does not follow hour 1's last minute.
    const m = hoursOfMinutes(6);
    const keep = [0, 1, 3, 4, 5];
    const pick = (a: Float64Array) => Float64Array.from(keep, (i) => a[i]!);
    const chart = { ...m.chart, timestamps: pick(m.chart.timestamps), opens: pick(m.chart.opens), highs: pick(m.chart.highs), lows: pick(m.chart.lows), closes: pick(m.chart.closes), volumes: pick(m.chart.volumes), length: 5 };
    expect(profileMinuteRange(1, 2, ctxWith(chart, m.minute), 'minute').minute).toBe(false);
    expect(profileMinuteRange(2, 3, ctxWith(chart, m.minute), 'minute')).toMatchObject({ start: 180, end: 299, minute: true });
  });

  it.each<[string, unknown, boolean, number]>([
    ['a profile of chart bars', 'chart', true, HOUR],
    ['no minute bars', 'minute', false, HOUR],
    ['a one-minute chart', 'minute', true, MIN],
  ])('keeps the chart range for %s', (_, source, withMinutes, barMs) => {
    const m = hoursOfMinutes(4);
    const r = profileMinuteRange(0, 2, ctxWith(m.chart, withMinutes ? m.minute : undefined, barMs), source);
    expect(r).toMatchObject({ start: 0, end: 2, minute: false });
  });

  it('rebuilds its map when the minutes change', () => {
    const m = hoursOfMinutes(4);
    const ctx = ctxWith(m.chart, m.minute);
    expect(profileMinuteRange(0, 3, ctx, 'minute').minute).toBe(true);
    m.minute.highs[70] = 500;
    m.minute.revision = 2;
    expect(profileMinuteRange(0, 3, ctx, 'minute').minute).toBe(false);
    expect(profileMinuteRange(2, 3, ctx, 'minute').minute).toBe(true);
  });
});
