import { describe, expect, it } from 'vitest';
import { hudFits, hudLines, subPaneLastValue } from './render_overlay';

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
