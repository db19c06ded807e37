import { describe, expect, it } from 'vitest';
import { BarBuffer } from './bar_buffer';
import { heikinAshi } from './render_candles';

describe('candles', () => {
  it('seeds Heikin-Ashi 64 bars before the first visible bar', () => {
    const b = new BarBuffer();
    b.loadBars(Array.from({ length: 1100 }, (_, i) => ({ time: i, open: 100 + (i % 7), high: 110 + (i % 5), low: 90, close: 101 + (i % 3), volume: 1 })));
    const a = heikinAshi(b, 1000, 1010);
    // Recompute by hand from bar 936.
    let ho = (b.opens[936]! + b.closes[936]!) / 2;
    let hc = (b.opens[936]! + b.highs[936]! + b.lows[936]! + b.closes[936]!) / 4;
    for (let i = 937; i <= 1000; i++) {
      ho = (ho + hc) / 2;
      hc = (b.opens[i]! + b.highs[i]! + b.lows[i]! + b.closes[i]!) / 4;
    }
    expect(a.open[0]).toBeCloseTo(ho, 12);
    expect(a.close[0]).toBeCloseTo(hc, 12);
    expect(heikinAshi(b, 3, 4).open[0]).toBeGreaterThan(0);
  });
});
