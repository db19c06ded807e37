import { describe, expect, it } from 'vitest';
import { recordingCanvas } from './drawings/test_context';
import type { ChartIndicator, ChartIndicatorSeries } from './indicator_types';
import type { Rect } from './panes';
import type { PriceScale } from './price_scale';
import { contrastRatio, MIN_STUDY_CONTRAST } from './readable_color';
import { colorChannels, drawPanePlots, histogramShade } from './render_indicators';
import type { DataPassInput } from './render_input';
import { darkChartTheme, lightChartTheme, type ChartTheme } from './theme';

describe('indicator pass helpers', () => {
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
});

// A pane of 20 bars, bar i at x = 20 i + 10, value v at y = 400 - v, on a plot 400 px
// square; one indicator of the given series.
function pane(theme: ChartTheme, series: Array<Pick<ChartIndicatorSeries, 'plotType' | 'color'> & { label?: string; values: number[] }>, overlayBoxes: Rect[] = []) {
  const rec = recordingCanvas();
  const plot = { x: 0, y: 0, width: 400, height: 400 };
  const indicator = {
    instanceId: 'i', kind: 'X', specHash: 'h', title: 'X', paneId: 'p', visible: true, params: {},
    series: series.map((s, k) => ({ valueRef: `v${k}`, specHash: 'h', outputKey: `o${k}`, lineWidth: 1.5, length: s.values.length, ...s, label: s.label ?? '', values: Float64Array.from(s.values) })),
  } as ChartIndicator;
  const d = {
    layout: { dpr: 1 }, theme, showLabels: true, overlayBoxes, indicators: [indicator],
    range: { fromFloat: 0, toFloat: 19, startIndex: 0, endIndex: 19 },
    timeScale: { barSpacing: 20, indexToCoordinate: (i: number) => 20 * i + 10 },
  } as unknown as DataPassInput;
  drawPanePlots(rec.c, d, 'p', plot, { mode: 'LINEAR', priceToCoordinate: (v: number) => 400 - v } as PriceScale);
  return rec;
}

describe('indicator colours on the pane', () => {
  it.each<[string, ChartTheme, string, boolean]>([
    ['near white on the light theme', lightChartTheme, '#f8fafc', false],
    ['near white on the dark theme', darkChartTheme, '#f8fafc', true],
    ['sky blue on the light theme', lightChartTheme, '#38bdf8', true],
  ])('draws a line %s in a colour that reads (as stored: %#)', (_, theme, color, asStored) => {
    const { strokes, fills } = pane(theme, [
      { plotType: 'LINE', color, values: Array.from({ length: 20 }, (_, i) => 100 + i) },
      { plotType: 'DOT', color, values: Array.from({ length: 20 }, (_, i) => 200 + i) },
    ]);
    for (const drawn of [strokes[0]!.color, fills[0]!.color]) {
      expect(drawn === color).toBe(asStored);
      expect(contrastRatio(drawn, theme.background)!).toBeGreaterThanOrEqual(MIN_STUDY_CONTRAST);
    }
  });
});

describe('marker labels on the pane', () => {
  const markers = (overlay: Rect[]) =>
    pane(darkChartTheme, [{ plotType: 'MARKER_ABOVE', color: '#26a69a', label: 'Buy', values: Array.from({ length: 20 }, (_, i) => (i === 3 || i === 12 ? 300 : NaN)) }], overlay).texts.map((t) => t.x);

  it('writes no label under the legend, and keeps the others', () => {
    expect(markers([])).toEqual([70, 250]);
    // A legend row over the first marker's label (its box 22 px wide above the tip).
    expect(markers([{ x: 0, y: 60, width: 100, height: 20 }])).toEqual([250]);
  });
});
