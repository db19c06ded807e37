import { describe, expect, it } from 'vitest';
import { formatDateTime, TimeScale, zonedDateParts } from './time_scale';

function scale(bars = 100, width = 800): TimeScale {
  const t = new TimeScale();
  t.setViewportWidth(width);
  t.setBarCount(bars);
  return t;
}

describe('TimeScale mapping and limits', () => {
  it('places bars by index from the right edge', () => {
    const t = scale();
    expect(t.indexToCoordinate(99)).toBe(724);
    expect(t.coordinateToFloatIndex(800)).toBe(107);
    expect(t.coordinateToIndex(724.4)).toBe(99);
    const r = t.getVisibleRange();
    expect([r.startIndex, r.endIndex]).toEqual([Math.floor(r.fromFloat) - 1, 99]);
  });

  it.each([
    [1000, 800 / 9.5 * 0.85],
    [-1000, -96],
    [0, 0],
  ])('clamps offset %d to %d', (offset, clamped) => {
    const t = scale();
    t.setRightOffset(offset);
    expect(t.rightOffset).toBeCloseTo(clamped, 9);
  });

  it.each([[100, 80], [0.1, 0.5], [12, 12]])('setBarSpacing(%d) gives %d', (s, want) => {
    const t = scale();
    t.setBarSpacing(s);
    expect(t.barSpacing).toBe(want);
  });

  it('zooms keeping the bar under the pointer', () => {
    const right = scale();
    right.zoomAt(800, 2);
    expect(right.barSpacing).toBe(19);
    expect(right.rightOffset).toBe(8);
    const left = scale(1000);
    const before = left.coordinateToFloatIndex(0);
    left.zoomAt(0, 2);
    expect(left.coordinateToFloatIndex(0)).toBeCloseTo(before, 9);
    expect(left.zoomAt(0, 1 + 1e-12)).toBe(false);
  });

  it('keeps the view still for live bars only while scrolled back', () => {
    const t = scale();
    t.setRightOffset(-10);
    t.setBarCount(101, true);
    expect(t.rightOffset).toBe(-11);
    const following = scale();
    following.setBarCount(101, true);
    expect(following.rightOffset).toBe(8);
    expect(following.indexToCoordinate(100)).toBe(724);
  });

  it('stops a drag at the oldest loaded bar while constrained', () => {
    const t = scale(1000);
    t.constrainPanToLoadedHistory = true;
    t.panByPixels(1e6);
    expect(t.indexToCoordinate(0)).toBeCloseTo(0, 9);
    expect(t.panByPixels(50)).toBe(false);
    const free = scale(1000);
    free.panByPixels(1e6);
    expect(free.rightOffset).toBeCloseTo(-999 + 3, 9);
  });

  it('fits content and centres an index', () => {
    const t = scale(200);
    t.fitContent(8);
    expect(t.barSpacing).toBeCloseTo(800 / 208, 9);
    expect(t.rightOffset).toBe(4);
    expect(t.centerIndexOnViewport(100)).toBe(true);
    expect(t.coordinateToFloatIndex(400)).toBeCloseTo(100, 9);
    expect(t.centerIndexOnViewport(NaN)).toBe(false);
    expect(new TimeScale().centerIndexOnViewport(1)).toBe(false);
  });
});

describe('time ticks', () => {
  const D = 86_400_000;

  it('labels a new year on daily bars', () => {
    const start = Date.UTC(2023, 9, 1);
    const ts = Array.from({ length: 200 }, (_, i) => start + i * D);
    const t = scale(200, 1600);
    t.fitContent(8);
    const ticks = t.computeTimeTicks(ts);
    const year = ticks.find((k) => k.label === '2024');
    expect(year?.major).toBe(true);
    expect(ts[year!.index]! >= Date.UTC(2024, 0, 1)).toBe(true);
    expect(ticks.some((k) => /^(Nov|Dec) \d+$/.test(k.label) && k.major)).toBe(true);
    expect(ticks.some((k) => !k.major)).toBe(true);
  });

  it('moves the midnight tick of intraday bars to the first bar of the day', () => {
    // 5-minute bars from 21:07 with a gap: the first bar of Jan 2 is 00:02.
    const start = Date.UTC(2024, 0, 1, 21, 7);
    const ts = Array.from({ length: 120 }, (_, i) => start + i * 5 * 60_000);
    const t = scale(120, 1200);
    t.fitContent(8);
    const ticks = t.computeTimeTicks(ts);
    const day = ticks.find((k) => k.label === 'Jan 2');
    expect(day?.major).toBe(true);
    expect(zonedDateParts(ts[day!.index]!).day).toBe(2);
    expect(zonedDateParts(ts[day!.index - 1]!).day).toBe(1);
    expect(ticks.filter((k) => !k.major).every((k) => /^\d\d:\d\d$/.test(k.label))).toBe(true);
    for (let i = 1; i < ticks.length; i++) expect(ticks[i]!.x - ticks[i - 1]!.x).toBeGreaterThanOrEqual(0.85 * 92 - 1e-9);
  });

  it.each([
    ['daily bars', D],
    ['5-minute bars', 5 * 60_000],
    ['second bars', 1000],
  ])('writes no label of %s into the width kept at the right end', (_what, step) => {
    const ts = Array.from({ length: 400 }, (_, i) => Date.UTC(2024, 0, 1, 9, 30) + i * step);
    const t = scale(400, 560);
    const free = t.computeTimeTicks(ts);
    let dropped = 0;
    for (const reserve of [60, 110, 150, 200]) {
      const kept = t.computeTimeTicks(ts, 92, 'UTC', reserve);
      // Only the labels that would reach into the kept width give way (the widest label,
      // "00:00:00", reaches 27 px from its tick); the others stay where they were.
      expect(kept).toEqual(free.slice(0, kept.length));
      for (const k of kept) expect(k.x + 27).toBeLessThan(560 - reserve);
      for (const k of free.slice(kept.length)) expect(k.x + 30).toBeGreaterThan(560 - reserve);
      dropped += free.length - kept.length;
    }
    expect(dropped).toBeGreaterThan(0);
  });

  it('shows seconds for second bars', () => {
    const ts = Array.from({ length: 300 }, (_, i) => Date.UTC(2024, 0, 1, 9, 30) + i * 1000);
    const t = scale(300);
    expect(t.computeTimeTicks(ts).some((k) => /^\d\d:\d\d:\d\d$/.test(k.label))).toBe(true);
    expect(new TimeScale().computeTimeTicks([])).toEqual([]);
  });
});

describe('formatDateTime and zoned parts', () => {
  it.each([
    [Date.UTC(2024, 0, 5, 14, 30), 'America/New_York', '2024-Jan-05 09:30 ET'],
    [Date.UTC(2024, 6, 5, 13, 30), 'America/New_York', '2024-Jul-05 09:30 ET'],
    [Date.UTC(2024, 0, 5, 1, 30), 'Asia/Shanghai', '2024-Jan-05 09:30 CST'],
    [Date.UTC(2024, 0, 5, 9, 30), 'Europe/London', '2024-Jan-05 09:30 London'],
    [Date.UTC(2024, 0, 5, 9, 30), 'UTC', '2024-Jan-05 09:30 UTC'],
    [Date.UTC(2024, 0, 5, 9, 30), '', '2024-Jan-05 09:30 UTC'],
    [Date.UTC(2024, 0, 5, 9, 30), 'Mars/Olympus', '2024-Jan-05 09:30 UTC'],
    [NaN, 'UTC', '--'],
  ])('%d in %s is %s', (t, zone, text) => {
    expect(formatDateTime(t, zone)).toBe(text);
    expect(formatDateTime(t, zone)).toBe(text);
  });

  it('reads midnight as hour 0 in a zone', () => {
    expect(zonedDateParts(Date.UTC(2024, 0, 5, 5, 0), 'America/New_York')).toEqual({
      year: 2024, month: 0, day: 5, hour: 0, minute: 0, second: 0,
    });
    expect(zonedDateParts(NaN)).toEqual({ year: 1970, month: 0, day: 1, hour: 0, minute: 0, second: 0 });
  });
});
