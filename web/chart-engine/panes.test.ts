import { describe, expect, it } from 'vitest';
import { PaneManager } from './panes';
import { PriceScale } from './price_scale';
import { chartThemeFor, darkChartTheme, resolveTheme } from './theme';

const manager = (...subs: string[]) => {
  const m = new PaneManager(new PriceScale());
  m.syncSubPanes(subs);
  return m;
};
const weights = (m: PaneManager) => m.list().map((p) => Number(p.heightWeight.toFixed(4)));
const heights = (m: PaneManager, total = 528) => m.computeLayout(800, total, 86, 28, 1).panes.map((p) => p.plotRect.height);

describe('PaneManager stack', () => {
  it('weights new panes by how many arrive together', () => {
    const m = manager('a', 'b');
    expect(weights(m)).toEqual([1, 0.28, 0.28]);
    expect(m.syncSubPanes(['a', 'b', 'c'])).toBe(true);
    expect(weights(m)).toEqual([1, 0.28, 0.28, 0.3432]);
    expect(m.syncSubPanes(['a', 'b', 'c', 'main', '', 'a'])).toBe(false);
    expect(weights(manager('a', 'b', 'c'))).toEqual([1, 0.2267, 0.2267, 0.2267]);
    expect(weights(manager('a', 'b', 'c', 'd', 'e'))).toEqual([1, 0.14, 0.14, 0.14, 0.14, 0.14]);
    expect(m.syncSubPanes(['c', 'a'])).toBe(true);
    expect(m.list().map((p) => p.id)).toEqual(['main', 'c', 'a']);
  });

  it('gives minimum heights and scales them down when they do not fit', () => {
    // usable 500, one sub: main min 120, sub min 62; the default weights already exceed both.
    expect(heights(manager('a'))).toEqual([391, 109]);
    // usable 100: mins 40 and 62 exceed 100 and are scaled by 100/102.
    expect(heights(manager('a'), 128)).toEqual([39, 61]);
  });

  // A quarter of a 1280×800 window holds a chart 298 px high; 348 at 1440×900, 398 at 1600×1000.
  it.each<[string, number, (m: PaneManager) => void, number[]]>([
    ['at 1280×800 the sub-panes shrink so that the price pane stays readable', 298, () => {}, [160, 37, 36, 37]],
    ['at 1440×900 too', 348, () => {}, [160, 53, 54, 53]],
    ['smaller still: the sub-panes shrink towards strips that show their legend rows', 260, () => {}, [138, 31, 32, 31]],
    ['at 1600×1000 the minimums leave the price pane enough: nothing gives way', 398, () => {}, [184, 62, 62, 62]],
    ['a collapsed sub-pane is a strip already; the open ones give way', 298, (m) => m.setCollapsed('b', true), [160, 42, 26, 42]],
    ['a price pane the user dragged smaller stays as small as its weight', 298, (m) => {
      m.beginSeparatorDrag(1, 270);
      m.dragSeparatorTo(-40, 270);
    }, [120, 77, 36, 37]],
  ])('%s', (_, total, arrange, want) => {
    const m = manager('a', 'b', 'c');
    arrange(m);
    expect(heights(m, total)).toEqual(want);
  });

  // Three sub-panes; a drag moves only the separator held, each neighbour down to a strip
  // that still shows its legend row (26 px here), however squeezed the two already are.
  it.each<[string, number, number, number, number[]]>([
    ['298: between two squeezed sub-panes, down', 298, 2, 8, [160, 45, 28, 37]],
    ['298: between two squeezed sub-panes, up', 298, 3, -8, [160, 37, 28, 45]],
    ['298: down stops where the lower one is a strip', 298, 2, 20, [160, 47, 26, 37]],
    ['298: up stops where the upper one is a strip', 298, 2, -20, [160, 26, 47, 37]],
    ["298: the price pane's separator up", 298, 1, -20, [140, 57, 36, 37]],
    ["298: the price pane's separator down, to a strip", 298, 1, 20, [171, 26, 36, 37]],
    ['398: between two sub-panes at their minimum, down', 398, 2, 20, [184, 82, 42, 62]],
    ['398: between two sub-panes at their minimum, up', 398, 2, -20, [184, 42, 82, 62]],
    ['398: the last sub-pane down to a strip', 398, 3, 100, [184, 62, 98, 26]],
    ["398: the price pane's separator up", 398, 1, -20, [164, 82, 62, 62]],
    ["398: the price pane's separator up stops at the price pane's minimum", 398, 1, -100, [120, 126, 62, 62]],
    ["398: the price pane's separator down", 398, 1, 20, [204, 42, 62, 62]],
  ])('drag %s', (_, total, separator, delta, want) => {
    const m = manager('a', 'b', 'c');
    const usable = total - 28;
    const separators = () => m.computeLayout(800, total, 86, 28, 1).panes.map((p) => p.separatorY);
    const before = separators();
    m.beginSeparatorDrag(separator, usable);
    expect(m.dragSeparatorTo(delta, usable)).toBe(true);
    m.endSeparatorDrag();
    expect(heights(m, total)).toEqual(want);
    // Not even a pixel of rounding moves another separator.
    const after = separators();
    expect(after.filter((_, i) => i !== separator)).toEqual(before.filter((_, i) => i !== separator));
  });

  it('keeps the heights a drag chose when the chart is resized, until they are reset', () => {
    const m = manager('a', 'b', 'c');
    m.beginSeparatorDrag(2, 270);
    m.dragSeparatorTo(8, 270);
    expect(heights(m, 298)).toEqual([160, 45, 28, 37]);
    // In proportion: no sub-pane is raised to its minimum, nor the price pane to 160.
    expect(heights(m, 398)).toEqual([219, 61, 40, 50]);
    // Smaller, the sub-panes stop at strips and the price pane gives way.
    expect(heights(m, 200)).toEqual([92, 28, 26, 26]);
    m.resetHeights();
    expect(heights(m, 298)).toEqual([160, 37, 36, 37]);
    // A stack built afresh forgets the drag too.
    m.beginSeparatorDrag(2, 270);
    m.dragSeparatorTo(8, 270);
    m.syncSubPanes([]);
    m.syncSubPanes(['a', 'b', 'c']);
    expect(heights(m, 298)).toEqual([160, 37, 36, 37]);
  });

  it('resizes step by step between squeezed sub-panes until the lower one is a strip', () => {
    const m = manager('a', 'b', 'c');
    const steps = [5, 5, 5, 5].map((dy) => [m.resizeSeparator(2, dy, 270), heights(m, 298)]);
    expect(steps).toEqual([
      [true, [160, 42, 31, 37]],
      [true, [160, 47, 26, 37]],
      [true, [160, 47, 26, 37]],
      [false, [160, 47, 26, 37]],
    ]);
  });

  it('keeps integer heights adding up to the usable height', () => {
    for (const total of [97, 128, 333, 527, 1001]) {
      const h = heights(manager('a', 'b', 'c'), total);
      expect(h.reduce((a, b) => a + b, 0)).toBe(Math.max(80, total - 28));
      expect(Math.min(...h)).toBeGreaterThanOrEqual(1);
    }
  });

  it('collapses sub panes only, and maximise interacts with collapse', () => {
    const m = manager('a', 'b');
    expect(m.setCollapsed('main', true)).toBe(false);
    expect(m.setCollapsed('zz', true)).toBe(false);
    expect(m.setCollapsed('a', true)).toBe(true);
    expect(heights(m)[1]).toBe(26);
    expect(heights(m, 128)[1]).toBe(20);
    expect(m.toggleMaximized('a')).toBe('a');
    expect(m.isCollapsed('a')).toBe(false);
    const layout = m.computeLayout(800, 528, 86, 28, 1);
    expect(layout.panes.map((p) => [p.plotRect.height, p.hiddenByMaximize, p.separatorY])).toEqual([
      [0, true, null], [500, false, null], [0, true, null],
    ]);
    expect(m.setCollapsed('a', true)).toBe(true);
    expect(m.getMaximizedPaneId()).toBeNull();
    expect(m.toggleMaximized('b')).toBe('b');
    m.syncSubPanes(['a']);
    expect(m.getMaximizedPaneId()).toBeNull();
    expect(manager().setMaximized('main')).toBe(false);
  });

  it('drags a separator by total movement and stops at the minimum', () => {
    const m = manager('a', 'b');
    const before = heights(m);
    m.beginSeparatorDrag(1, 500);
    expect(m.dragSeparatorTo(-40, 500)).toBe(true);
    expect(m.dragSeparatorTo(-40, 500)).toBe(false); // same total movement
    const mid = heights(m);
    expect(mid[0]).toBe(before[0]! - 40);
    expect(mid[1]).toBe(before[1]! + 40);
    expect(mid[2]).toBe(before[2]);
    m.dragSeparatorTo(-10_000, 500);
    const top = heights(m);
    expect(top[0]).toBe(120);
    m.endSeparatorDrag();
    expect(m.dragSeparatorTo(5, 500)).toBe(false);
    expect(weights(m).reduce((a, b) => a + b, 0)).toBeCloseTo(1.56, 9);
    m.setCollapsed('b', true);
    m.beginSeparatorDrag(2, 500);
    expect(m.dragSeparatorTo(10, 500)).toBe(false);
    expect(m.resizeSeparator(1, 0.00001, 500)).toBe(false);
    m.resetHeights();
    expect(weights(m)).toEqual([1, 0.28, 0.28]);
    expect(m.isCollapsed('b')).toBe(false);
  });

  it('lays out small canvases at the minimum plot size', () => {
    const l = manager().computeLayout(100, 50, 86, 28, 1);
    expect([l.plotRect.width, l.allPanesRect.height, l.timeAxisRect.y]).toEqual([60, 80, 80]);
  });
});

describe('themes', () => {
  it('lays a partial theme over the dark palette and swaps colours for red-up', () => {
    const t = resolveTheme({ background: '#123456' });
    expect(t.background).toBe('#123456');
    expect(t.upColor).toBe(darkChartTheme.upColor);
    const red = chartThemeFor('light', 'redUp');
    expect([red.upColor, red.downColor, red.lastPriceUpBg]).toEqual(['#f23645', '#089981', '#f23645']);
    expect(red.background).toBe('#ffffff');
  });
});
