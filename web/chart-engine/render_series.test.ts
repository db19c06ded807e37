import { describe, expect, it } from 'vitest';
import { BarBuffer } from './bar_buffer';
import { hudFits, hudLines, subPaneLastValue } from './render_overlay';
import { colorChannels, histogramShade } from './render_indicators';
import { compressVolume, heikinAshi } from './render_series';

describe('series pass helpers', () => {
  it('compresses volumes above the knee', () => {
    const median = 10;
    const knee = 2 * median;
    const ratio = compressVolume(10 * median, knee) / compressVolume(knee, knee);
    expect(ratio).toBeCloseTo(1.617, 2);
    expect(compressVolume(15, knee)).toBe(15);
    expect(compressVolume(50, 0)).toBe(50);
  });

  it.each<[number, number, string]>([
    [0.5, 0.8, 'upWeak'], [0.9, 0.8, 'upStrong'], [-0.5, -0.8, 'downWeak'], [-0.9, -0.8, 'downStrong'], [0, NaN, 'upStrong'], [-1, NaN, 'downStrong'],
  ])('histogram %d after %d is %s', (v, prev, shade) => {
    expect(histogramShade(v, prev)).toBe(shade);
  });

  it.each<[string, [number, number, number] | null]>([
    ['#fff', [255, 255, 255]], ['#26a69a', [38, 166, 154]], ['rgba(239, 83, 80, 0.5)', [239, 83, 80]], ['rgb(1,2,3)', [1, 2, 3]], ['tomato', null],
  ])('reads colour channels of %s', (c, rgb) => {
    expect(colorChannels(c)).toEqual(rgb);
  });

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

describe('overlay helpers', () => {
  const series = (plotType: string, values: number[], color: string) => ({
    valueRef: '', specHash: '', outputKey: '', label: '', plotType, color, lineWidth: 1, values: Float64Array.from(values), length: values.length,
  });

  it('prefers a line value, else a histogram, from the first indicator that has one', () => {
    const macd = {
      instanceId: 'm', kind: 'MACD', specHash: '', title: '', paneId: 'p', visible: true,
      series: [series('HISTOGRAM', [1, 2], '#aaa'), series('LINE', [3, NaN], '#bbb')],
    };
    expect(subPaneLastValue([macd as never], 'p', 1)).toEqual({ value: 2, color: '#aaa' });
    expect(subPaneLastValue([macd as never], 'p', 0)).toEqual({ value: 3, color: '#bbb' });
    expect(subPaneLastValue([macd as never], 'q', 1)).toBeNull();
  });

  it('formats the HUD and hides it on small plots', () => {
    const lines = hudLines({ fps: 60, lastFrameMs: 1.234, p99FrameMs: 9, gridMs: 0.1, dataMs: 0.2, drawingsMs: 0, marksMs: 0.3, visibleBars: 120, totalBars: 300, ticksPerSec: 12.4, lastIpcMs: 3 });
    expect(lines).toEqual([
      'FPS:  60  |  Frame: 1.23ms  (P99: 9.00ms)',
      'Grid:0.10 Data:0.20 Drawings:0.00 Marks:0.30 ms',
      'Bars: 120/300  |  Feed: 12 t/s  |  IPC: 3.00ms',
    ]);
    expect(hudFits({ x: 0, y: 0, width: 379, height: 400 })).toBe(false);
    expect(hudFits({ x: 0, y: 0, width: 380, height: 160 })).toBe(true);
  });
});
