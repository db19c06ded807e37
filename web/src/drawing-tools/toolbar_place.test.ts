import { describe, expect, it } from 'vitest';
import { toolbarPlace, TOOLBAR_TOP, type PlaceBox } from './toolbar_place';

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
