import { describe, expect, it } from 'vitest';
import { newCrosshair } from './interaction';
import { PaneManager } from './panes';
import { PriceScale } from './price_scale';
import { crosshairPieces, hudFits, hudLines, subPaneLastValue } from './render_overlay';
import { resolveTheme } from './theme';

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

  it.each([
    ['in the middle', 300, 0, 'centred'],
    ['at the right end', 555, 0, 'at the edge'],
    ['at the right end, with 120 px kept for the scale switches', 555, 120, 'at the edge'],
    ['under the scale switches', 480, 120, 'at the edge'],
    ['left of the scale switches', 300, 120, 'centred'],
  ])('writes the crosshair\'s date %s clear of the switches', (_what, x, reserve, where) => {
    const scale = new PriceScale();
    const layout = new PaneManager(scale).computeLayout(646, 400, 86, 28, 1, reserve);
    const crosshair = { ...newCrosshair(), visible: true, x, y: 100, utcMs: Date.UTC(2024, 4, 6, 14, 30) };
    const label = crosshairPieces({ layout, theme: resolveTheme(), crosshair, mainScale: scale, panes: [], timezone: 'UTC', measureText: (t) => t.length * 6.6 }).timeLabel!.area;
    const right = 560 - reserve - 2;
    expect(label.x + label.width).toBeLessThanOrEqual(right + 1e-9);
    if (where === 'centred') expect(label.x + label.width / 2).toBeCloseTo(x, 6);
    else expect(label.x + label.width).toBeCloseTo(right, 6);
  });
});
