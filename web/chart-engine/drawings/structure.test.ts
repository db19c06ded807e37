import { describe, expect, it } from 'vitest';
import { computeFairValueGaps, computeSmartMoneyStructure, computeStructureOverlay } from './structure';

// Bars from [high, low, close] rows.
function bars(rows: Array<[number, number, number]>) {
  return { highs: rows.map((r) => r[0]), lows: rows.map((r) => r[1]), closes: rows.map((r) => r[2]), length: rows.length };
}

const gap: Array<[number, number, number]> = [[10, 9, 9.5], [12, 11, 11.5], [13, 10.5, 12]];

describe('fair value gaps', () => {
  it('finds a bullish gap between the first bar\u2019s high and the third bar\u2019s low, starting at the middle bar', () => {
    expect(computeFairValueGaps(bars(gap), {}).zones).toEqual([
      { startIndex: 1, endIndex: -1, bottom: 10, top: 10.5, mid: 10.25, direction: 'BULL', mitigated: false, kind: 'FVG', label: 'FVG', showMidline: true },
    ]);
    expect(computeFairValueGaps(bars(gap), { minGapPct: 5 }).zones).toEqual([]);
  });

  it.each([
    ['touch', [11, 10.4, 10.8], true],
    ['fill', [11, 10.4, 10.8], false],
    ['fill', [11, 10, 10.8], true],
    ['close', [11, 9.5, 10.5], false],
    ['close', [11, 9.5, 10], true],
    ['something else', [11, 10, 10.8], true],
  ] as const)('with mitigation %s a bar %j mitigates: %s', (mode, bar, gone) => {
    const z = computeFairValueGaps(bars([...gap, [...bar] as [number, number, number]]), { mitigation: mode }).zones;
    expect(z.length).toBe(gone ? 0 : 1);
  });

  it('keeps a mitigated gap faint and ended when asked, newest open gaps only up to the limit', () => {
    const rows: Array<[number, number, number]> = [...gap, [11, 9.9, 10]];
    const z = computeFairValueGaps(bars(rows), { showMitigated: 'true' }).zones;
    expect(z).toMatchObject([{ mitigated: true, endIndex: 3 }]);
    const two: Array<[number, number, number]> = [[10, 9, 9.5], [12, 11, 11.5], [13, 10.5, 12], [15, 13.5, 14], [16, 15, 15.5]];
    expect(computeFairValueGaps(bars(two), { maxZones: 1 }).zones.map((x) => x.startIndex)).toEqual([3]);
  });

  it('gives nothing for fewer than three bars or another kind', () => {
    expect(computeFairValueGaps(bars(gap.slice(0, 2)), {}).zones).toEqual([]);
    expect(computeStructureOverlay('SMA', bars(gap), {})).toBeUndefined();
  });
});

describe('market structure', () => {
  // Up to a swing high at bar 2, down to a swing low at bar 6, up through the high (first
  // break: BOS), down through the low (a turn: CHoCH).
  const path = [100, 102, 106, 103, 101, 99, 96, 98, 101, 104, 108, 104, 100, 95, 93];
  const rows = path.map((m) => [m + 1, m - 1, m] as [number, number, number]);

  it('shows nothing with fewer than 2L + 1 bars', () => {
    expect(computeSmartMoneyStructure(bars(rows.slice(0, 4)), { swingLength: 2 })).toEqual({ zones: [], segments: [], markers: [] });
  });

  it('labels swings and calls the first break BOS and a turn CHoCH', () => {
    const ov = computeSmartMoneyStructure(bars(rows), { swingLength: 2 });
    expect(ov.markers.map((m) => `${m.label}@${m.barIndex}`)).toEqual(['SH@2', 'SL@6', 'HH@10']);
    expect(ov.segments.map((s) => [s.label, s.direction, s.startIndex, s.endIndex, s.dashed])).toEqual([
      ['BOS', 'BULL', 2, 10, true],
      ['CHoCH', 'BEAR', 6, 14, false],
    ]);
  });

  it('makes the lowest bar between the broken high and the break a bullish order block until a wick falls below it', () => {
    const ov = computeSmartMoneyStructure(bars(rows.slice(0, 11)), { swingLength: 2 });
    expect(ov.zones).toMatchObject([{ kind: 'OB', direction: 'BULL', startIndex: 6, bottom: 95, top: 97, confirmIndex: 10 }]);
    const broken = computeSmartMoneyStructure(bars([...rows.slice(0, 11), [97, 94.5, 96]]), { swingLength: 2 });
    expect(broken.zones.filter((z) => z.direction === 'BULL')).toEqual([]);
    const byClose = computeSmartMoneyStructure(bars([...rows.slice(0, 11), [97, 94.5, 96]]), { swingLength: 2, obMitigation: 'close' });
    expect(byClose.zones.filter((z) => z.direction === 'BULL')).toHaveLength(1);
  });
});
