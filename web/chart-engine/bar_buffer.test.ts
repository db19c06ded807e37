import { describe, expect, it } from 'vitest';
import { BarBuffer, type Bar, type MinMaxScan } from './bar_buffer';
import type { ColumnarBars } from './decoders';

function columnar(times: number[], price = (i: number) => 100 + i, volume = (i: number) => i + 1): ColumnarBars {
  const n = times.length;
  const col = (f: (i: number) => number) => Float64Array.from({ length: n }, (_, i) => f(i));
  return {
    count: n,
    timestamps: Float64Array.from(times),
    opens: col(price),
    highs: col((i) => price(i) + 1),
    lows: col((i) => price(i) - 1),
    closes: col(price),
    volumes: col(volume),
  };
}
const bar = (time: number, close = 1, volume = 1): Bar => ({ time, open: close, high: close + 1, low: close - 1, close, volume });
const times = (n: number, step = 1000, start = 1000) => Array.from({ length: n }, (_, i) => start + i * step);
const scan = (): MinMaxScan => ({ minPrice: 0, maxPrice: 0, maxVolume: 0, firstClose: 0, valid: true });

describe('BarBuffer', () => {
  it('grows at least to double', () => {
    const b = new BarBuffer(10);
    expect(b.capacity).toBe(64);
    b.loadColumnar(columnar(times(100)));
    expect(b.capacity).toBe(128);
    b.loadColumnar(columnar(times(300)));
    expect(b.capacity).toBe(300);
    expect(b.length).toBe(300);
    expect(b.closes[299]).toBe(399);
  });

  it('upserts live bars and moves the counters as caches expect', () => {
    const b = new BarBuffer();
    expect(b.upsertBar(bar(1000))).toEqual({ isNewBar: true, index: 0, applied: true });
    b.loadColumnar(columnar(times(3)));
    const rows: [string, Bar, { isNewBar: boolean; index: number; applied: boolean }, boolean, boolean][] = [
      ['rewrite newest', bar(3000, 9), { isNewBar: false, index: 2, applied: true }, true, false],
      ['append', bar(4000, 9), { isNewBar: true, index: 3, applied: true }, true, false],
      ['rewrite older', bar(2000, 9), { isNewBar: false, index: 1, applied: true }, true, true],
      ['older, absent time', bar(2500, 9), { isNewBar: false, index: -1, applied: false }, false, false],
    ];
    for (const [name, input, result, revMoves, histMoves] of rows) {
      const rev = b.revision;
      const hist = b.historyRevision;
      expect(b.upsertBar(input), name).toEqual(result);
      expect(b.revision !== rev, name).toBe(revMoves);
      expect(b.historyRevision !== hist, name).toBe(histMoves);
    }
    expect(Array.from(b.timestamps.subarray(0, b.length))).toEqual([1000, 2000, 3000, 4000]);
  });

  it('prepends older pages and keeps reported volumes; loads drop them', () => {
    const b = new BarBuffer(64);
    b.loadColumnar(columnar(times(60, 1000, 100_000)));
    b.setReportedVolumes([[100_000, 77]]);
    b.prependColumnar(columnar(times(10)));
    expect(b.length).toBe(70);
    expect(b.capacity).toBe(128);
    expect(b.timestamps[10]).toBe(100_000);
    expect(b.reportedVolume(10)).toBe(77);
    expect(b.reportedVolume(11)).toBe(b.displayVolume(11));
    b.recordReportedVolume(100_000, null);
    expect(b.reportedVolume(10)).toBe(b.volumes[10]);
    b.recordReportedVolume(100_000, 5);
    b.loadColumnar(columnar(times(60, 1000, 100_000)));
    expect(b.reportedVolume(0)).toBe(b.volumes[0]);
  });

  it.each([
    [0, 0], [1000, 0], [1999, 0], [2000, 0], [2001, 1], [3000, 1], [9999, 2],
  ])('findNearestIndexByTime(%d) = %d', (time, index) => {
    const b = new BarBuffer();
    b.loadColumnar(columnar([1000, 3000, 5000]));
    expect(b.findNearestIndexByTime(time)).toBe(index);
  });

  it('scans the visible min and max', () => {
    const b = new BarBuffer();
    expect(b.findNearestIndexByTime(5)).toBe(-1);
    b.loadColumnar(columnar(times(10)));
    const out = scan();
    b.scanMinMax(-5, 3, out);
    expect(out).toEqual({ minPrice: 99, maxPrice: 104, maxVolume: 4, firstClose: 100, valid: true });
    for (const [from, to] of [[5, 2], [20, 30], [-9, -1]] as const) {
      const o = scan();
      b.scanMinMax(from, to, o);
      expect(o.valid).toBe(false);
    }
    const nan = new BarBuffer();
    nan.loadColumnar(columnar(times(3), () => NaN));
    const o = scan();
    nan.scanMinMax(0, 2, o);
    expect(o.valid).toBe(false);
  });

  it.each<[number[], number, number]>([
    [[1, 2, 3, 100], 100, 5],
    [[0, NaN, 0], 0, 0],
    [[4], 4, 8],
    [[5, -1, 3, Infinity], 5, 8],
  ])('volume scale of %j: peak %d, knee %d', (vols, peak, knee) => {
    const b = new BarBuffer();
    b.loadColumnar(columnar(times(vols.length), (i) => i + 1, (i) => vols[i]!));
    const s = b.visibleVolumeScale(0, vols.length - 1);
    expect([s.peak, s.knee]).toEqual([peak, knee]);
    expect(b.visibleVolumeScale(0, vols.length - 1)).toBe(s);
    b.upsertBar(bar(b.timestamps[b.length - 1]!, 1, 1000));
    expect(b.visibleVolumeScale(0, vols.length - 1)).not.toBe(s);
  });
});
