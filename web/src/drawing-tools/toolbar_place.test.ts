import { describe, expect, it } from 'vitest';
import { toolbarPlace, TOOLBAR_TOP } from './toolbar_place';

const bar = { width: 400, height: 32 };

describe('where the floating toolbar stands', () => {
  it.each<[string, number, Parameters<typeof toolbarPlace>[2], { left: number; top: number }]>([
    ['at the top centre of a pane without legend rows', 1000, null, { left: 300, top: TOOLBAR_TOP }],
    ['at the top centre when the legend is short and narrow', 1000, { left: 6, top: 4, width: 180, height: 40 }, { left: 300, top: TOOLBAR_TOP }],
    ['right of a wide legend when there is room beside it', 1000, { left: 6, top: 4, width: 420, height: 40 }, { left: 434, top: TOOLBAR_TOP }],
    ['below the legend in a narrow pane', 560, { left: 6, top: 4, width: 300, height: 58 }, { left: 80, top: 70 }],
    ['at the left edge of a pane narrower than the toolbar, below the legend', 300, { left: 6, top: 4, width: 200, height: 20 }, { left: 8, top: 32 }],
  ])('%s', (_, width, legend, want) => {
    expect(toolbarPlace(width, bar, legend)).toEqual(want);
  });
});
