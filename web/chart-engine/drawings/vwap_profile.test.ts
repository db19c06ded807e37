import { describe, expect, it } from 'vitest';
import { anchoredVwapSeries, priceSource, volumeProfileRange, vwapAnchorBar } from './vwap_profile';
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
