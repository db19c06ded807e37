import { describe, expect, it } from 'vitest';
import { stillClear, toolbarPlace, toolbarSpot, TOOLBAR_TOP, type PlaceBox, type ToolbarScene, type ToolbarSpot } from './toolbar_place';

const bar = { width: 400, height: 32 };

describe('where the floating toolbar stands', () => {
  // A small pane of a 2×2 grid: the price pane's rows, then the MACD pane's row and buttons.
  const gridLegends: PlaceBox[] = [
    { left: 6, top: 4, width: 300, height: 58 },
    { left: 6, top: 72, width: 250, height: 18 },
    { left: 470, top: 72, width: 80, height: 18 },
  ];
  it.each<[string, { width: number; height: number }, { width: number; height: number }, PlaceBox[], { left: number; top: number }]>([
    ['at the top centre of a pane without legend rows', { width: 1000, height: 600 }, bar, [], { left: 300, top: TOOLBAR_TOP }],
    ['at the top centre when the legend is short and narrow', { width: 1000, height: 600 }, bar, [{ left: 6, top: 4, width: 180, height: 40 }], { left: 300, top: TOOLBAR_TOP }],
    ['right of a wide legend when there is room beside it', { width: 1000, height: 600 }, bar, [{ left: 6, top: 4, width: 420, height: 40 }], { left: 434, top: TOOLBAR_TOP }],
    ['below the legend in a narrow pane', { width: 560, height: 400 }, bar, [{ left: 6, top: 4, width: 300, height: 58 }], { left: 80, top: 70 }],
    ['at the left edge of a pane narrower than the toolbar, below the legend', { width: 300, height: 400 }, bar, [{ left: 6, top: 4, width: 200, height: 20 }], { left: 8, top: 32 }],
    ['below an indicator pane\'s legend row and buttons that the place below the rows would cover', { width: 560, height: 380 }, bar, gridLegends, { left: 80, top: 98 }],
    [
      'where it covers the least of the legends when no place is clear of them',
      { width: 300, height: 80 },
      { width: 200, height: 32 },
      [{ left: 6, top: 4, width: 120, height: 40 }, { left: 200, top: 4, width: 90, height: 40 }],
      { left: 92, top: TOOLBAR_TOP },
    ],
  ])('%s', (_, pane, toolbar, legends, want) => {
    const got = toolbarPlace(pane, toolbar, legends);
    expect(got).toEqual(want);
    expect(got.top + toolbar.height).toBeLessThanOrEqual(Math.max(pane.height, TOOLBAR_TOP + toolbar.height));
  });
});

describe('where the toolbar of a selected drawing stands, and in which form', () => {
  const full = { width: 600, height: 34 };
  const compact = { width: 180, height: 28 };
  // A quarter of a 1280×800 window: a chart 595×298 under a strip 50 px high, its plots
  // 509 px wide (the price axis right of them) and 270 px high (the time axis below).
  const scene = (extra: Partial<ToolbarScene> = {}): ToolbarScene => ({
    pane: { width: 595, height: 298 }, plots: { left: 0, top: 0, width: 509, height: 270 }, above: 50, keepOff: [], avoid: [], ...extra,
  });
  const legend: PlaceBox[] = [
    { left: 6, top: 4, width: 330, height: 74 },
    { left: 6, top: 164, width: 420, height: 17 },
    { left: 6, top: 204, width: 160, height: 17 },
    { left: 6, top: 242, width: 300, height: 17 },
  ];
  // A retracement over most of the price pane, its labels, and a plan's labels at the right.
  const fib: PlaceBox = { left: 160, top: 20, width: 280, height: 120 };
  const planLabels: PlaceBox[] = [{ left: 330, top: 22, width: 170, height: 18 }, { left: 330, top: 100, width: 170, height: 18 }];

  it.each<[string, ToolbarScene, { full: { width: number; height: number }; compact: { width: number; height: number } }, ToolbarSpot]>([
    ['whole, at the top centre of a large chart', scene({ pane: { width: 1200, height: 700 }, plots: { left: 0, top: 0, width: 1114, height: 672 } }), { full, compact }, { left: 257, top: TOOLBAR_TOP, compact: false }],
    ['compact where the whole strip is wider than the plots', scene(), { full: { width: 640, height: 34 }, compact }, { left: 165, top: TOOLBAR_TOP, compact: true }],
    [
      'compact off the drawing, its labels and the legend, where only that fits',
      scene({ keepOff: [...legend, fib], avoid: planLabels }),
      { full, compact },
      { left: 174, top: 189, compact: true },
    ],
    [
      'over another label rather than on the drawing or the legend, when nothing else is left',
      scene({ plots: { left: 0, top: 0, width: 509, height: 200 }, keepOff: [legend[0]!, { left: 160, top: 20, width: 340, height: 100 }], avoid: [{ left: 0, top: 0, width: 509, height: 200 }] }),
      { full, compact },
      { left: 165, top: 128, compact: true },
    ],
    [
      'on the strip above the chart, outside the plots, where the plots have no place clear of the drawing and the legend',
      scene({ keepOff: [{ left: 0, top: 0, width: 509, height: 270 }] }),
      { full, compact },
      { left: 208, top: -28, compact: true },
    ],
    [
      'with no strip to stand on, where it covers the least of them',
      scene({ above: 20, keepOff: [{ left: 0, top: 0, width: 300, height: 270 }, { left: 330, top: 0, width: 179, height: 270 }] }),
      { full, compact },
      { left: 165, top: TOOLBAR_TOP, compact: true },
    ],
  ])('%s', (_, s, forms, want) => {
    const got = toolbarSpot(s, forms);
    expect(got).toEqual(want);
    const size = got.compact ? forms.compact : forms.full;
    const box = { left: got.left, top: got.top, width: size.width, height: size.height };
    // Whatever it covers, it stays off the axes: inside the plots or above the chart.
    if (got.top >= 0) expect(got.left + size.width).toBeLessThanOrEqual(s.plots.left + s.plots.width);
    if (got.top >= 0) expect(got.top + size.height).toBeLessThanOrEqual(s.plots.top + s.plots.height);
    expect(stillClear(box, s)).toBe(got.top >= 0 && [...s.keepOff, ...s.avoid].every((b) => !overlapping(box, b)));
  });

  it('stays where it stands while that is still clear, and moves once the drawing comes under it', () => {
    const s = scene({ keepOff: [...legend, fib] });
    const here = { left: 448, top: 148, width: 50, height: 12 };
    expect(stillClear(here, s)).toBe(true);
    expect(stillClear(here, scene({ keepOff: [...legend, { left: 440, top: 140, width: 40, height: 40 }] }))).toBe(false);
    // Out of the plots (a chart grown smaller under it) it moves too.
    expect(stillClear(here, scene({ plots: { left: 0, top: 0, width: 509, height: 155 } }))).toBe(false);
  });
});

function overlapping(a: PlaceBox, b: PlaceBox): boolean {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}
