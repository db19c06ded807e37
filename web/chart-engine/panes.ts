// The vertical stack of panes sharing one time axis: the main pane with the bars and
// sub-panes for indicators placed on their own. Turns weights, collapse and maximise
// state into pixel rectangles, and resizes neighbours when a separator is dragged.
//
// Until the user drags a separator the layout looks after legibility: sub-panes are raised
// to their minimums, and in a small chart they give way again so that the price pane stays
// readable. Once the user has dragged one, the weights hold the heights the user chose and
// the layout keeps them in proportion, only keeping each pane above what a drag may leave it.

import { PriceScale, type PriceTick } from './price_scale';

export const MAIN_PANE_ID = 'main';

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ChartPane {
  id: string;
  isMain: boolean;
  heightWeight: number;
  collapsed: boolean;
  priceScale: PriceScale;
  cachedPriceTicks: PriceTick[];
  minValue: number;
  maxValue: number;
  rangeValid: boolean;
}

export interface PaneMetrics {
  id: string;
  isMain: boolean;
  heightWeight: number;
  plotRect: Rect;
  priceAxisRect: Rect;
  separatorY: number | null;
  collapsed: boolean;
  maximized: boolean;
  hiddenByMaximize: boolean;
  isAutoScale: boolean;
}

export interface ChartLayout {
  totalWidth: number;
  totalHeight: number;
  dpr: number;
  plotRect: Rect;
  priceAxisRect: Rect;
  allPanesRect: Rect;
  timeAxisRect: Rect;
  /** The width at the time axis's right end kept for the page's scale switches: the axis
   *  writes no date there. */
  timeAxisReserve: number;
  panes: PaneMetrics[];
}

interface DragSnapshot {
  separatorIndex: number;
  startFloatHeights: number[];
  usableH: number;
}

const MIN_WEIGHT = 1e-4;

/** The price pane's height below which its bars, levels and labels stop being readable
 *  under its legend rows. Sub-panes give way before it drops below this. */
export const READABLE_PRICE_HEIGHT = 160;

/** The least plot height at which a sub-pane's legend row (its name, values and buttons)
 *  is shown. A collapsed sub-pane, and one dragged or squeezed as small as it may go, is a
 *  strip at least this high, so that it can still be told apart and opened again. */
export const SUB_LEGEND_ROW_HEIGHT = 20;

function newPane(id: string, scale: PriceScale, isMain: boolean, weight: number): ChartPane {
  return {
    id,
    isMain,
    heightWeight: weight,
    collapsed: false,
    priceScale: scale,
    cachedPriceTicks: [],
    minValue: 0,
    maxValue: 100,
    rangeValid: false,
  };
}

function subPaneScale(): PriceScale {
  const s = new PriceScale();
  s.setMargins(0.1, 0.1);
  s.setPrecision(2);
  return s;
}

/** Weight of each of n sub-panes created together, or after a reset. */
function freshSubWeight(n: number): number {
  return n === 0 ? 0.28 : Math.max(0.14, Math.min(0.68, n * 0.28) / n);
}

export class PaneManager {
  private panes: ChartPane[];
  private cachedMetrics: PaneMetrics[] = [];
  private dragSnapshot: DragSnapshot | null = null;
  private maximizedPaneId: string | null = null;
  /** The weights hold heights the user dragged to. Raising the sub-panes to their minimums
   *  would move separators the user did not touch, so the layout then only keeps the panes
   *  above their drag floors. Reset heights (or a stack built afresh) clears it. */
  private sizedByHand = false;

  constructor(mainScale: PriceScale) {
    this.panes = [newPane(MAIN_PANE_ID, mainScale, true, 1)];
  }

  list(): readonly ChartPane[] { return this.panes; }
  count(): number { return this.panes.length; }
  getMain(): ChartPane { return this.panes[0]!; }
  getById(id: string): ChartPane | undefined { return this.panes.find((p) => p.id === id); }
  getAt(index: number): ChartPane | undefined { return this.panes[index]; }
  getMaximizedPaneId(): string | null { return this.maximizedPaneId; }
  getLastMetrics(): readonly PaneMetrics[] { return this.cachedMetrics; }
  isCollapsed(id: string): boolean { return this.getById(id)?.collapsed ?? false; }

  syncSubPanes(ids: readonly string[]): boolean {
    const wanted: string[] = [];
    for (const id of ids) {
      if (id && id !== MAIN_PANE_ID && !wanted.includes(id)) wanted.push(id);
    }
    const existing = new Map(this.panes.slice(1).map((p) => [p.id, p]));
    const kept = wanted.filter((id) => existing.has(id));
    const keptWeight = kept.reduce((s, id) => s + existing.get(id)!.heightWeight, 0);
    const main = this.getMain();
    const newCount = wanted.length - kept.length;
    let weight = 0;
    let mainWeight = main.heightWeight;
    if (wanted.length === 0 || kept.length === 0) {
      mainWeight = 1;
      weight = freshSubWeight(wanted.length);
    } else if (newCount > 0) {
      weight = Math.max(MIN_WEIGHT, ((main.heightWeight + keptWeight) * 0.22) / newCount);
    }
    let created = false;
    const next: ChartPane[] = [main];
    for (const id of wanted) {
      const p = existing.get(id);
      if (p) next.push(p);
      else {
        next.push(newPane(id, subPaneScale(), false, weight));
        created = true;
      }
    }
    const changed =
      created || next.length !== this.panes.length || next.some((p, i) => this.panes[i]!.id !== p.id);
    if (!changed) return false;
    main.heightWeight = mainWeight;
    if (kept.length === 0) this.sizedByHand = false;
    this.panes = next;
    this.dragSnapshot = null;
    if (this.maximizedPaneId !== null && (!this.getById(this.maximizedPaneId) || this.panes.length === 1)) {
      this.maximizedPaneId = null;
    }
    return true;
  }

  setMaximized(id: string | null): boolean {
    const target = id !== null && this.panes.length > 1 && this.getById(id) ? id : null;
    if (target === this.maximizedPaneId) return false;
    this.maximizedPaneId = target;
    if (target !== null) this.getById(target)!.collapsed = false;
    this.dragSnapshot = null;
    return true;
  }

  toggleMaximized(id: string): string | null {
    this.setMaximized(this.maximizedPaneId === id ? null : id);
    return this.maximizedPaneId;
  }

  setCollapsed(id: string, collapsed: boolean): boolean {
    if (id === MAIN_PANE_ID) return false;
    const p = this.getById(id);
    if (!p || p.collapsed === collapsed) return false;
    p.collapsed = collapsed;
    if (collapsed && this.maximizedPaneId === id) this.maximizedPaneId = null;
    this.dragSnapshot = null;
    return true;
  }

  toggleCollapsed(id: string): boolean {
    const p = this.getById(id);
    if (!p) return false;
    return this.setCollapsed(id, !p.collapsed) ? p.collapsed : false;
  }

  private collapsedHeight(usableH: number): number {
    return Math.min(26, Math.max(SUB_LEGEND_ROW_HEIGHT, Math.floor(0.2 * usableH)));
  }

  private minHeightFor(index: number, usableH: number): number {
    const p = this.panes[index]!;
    if (!p.isMain && p.collapsed) return this.collapsedHeight(usableH);
    let collapsedSum = 0;
    let open = 0;
    for (const q of this.panes) {
      if (q.isMain) continue;
      if (q.collapsed) collapsedSum += this.collapsedHeight(usableH);
      else open++;
    }
    const c = Math.max(40, usableH - collapsedSum);
    if (p.isMain) {
      if (open === 0) return c;
      return Math.max(40, Math.min(120, Math.floor(0.36 * c)));
    }
    return Math.max(24, Math.min(62, Math.max(24, Math.floor((c - Math.min(120, Math.floor(0.36 * c))) / open))));
  }

  private allocateFloatHeights(usableH: number, maximizedId: string | null): number[] {
    const n = this.panes.length;
    if (n === 1) return [usableH];
    if (maximizedId !== null) {
      const idx = this.panes.findIndex((p) => p.id === maximizedId);
      if (idx >= 0) return this.panes.map((_, i) => (i === idx ? usableH : 0));
    }
    const heights = new Array<number>(n).fill(0);
    const openIdx: number[] = [];
    let collapsedSum = 0;
    this.panes.forEach((p, i) => {
      if (!p.isMain && p.collapsed) {
        heights[i] = this.collapsedHeight(usableH);
        collapsedSum += heights[i]!;
      } else openIdx.push(i);
    });
    const R = Math.max(40, usableH - collapsedSum);
    const totalW = openIdx.reduce((s, i) => s + Math.max(MIN_WEIGHT, this.panes[i]!.heightWeight), 0);
    for (const i of openIdx) heights[i] = (R * Math.max(MIN_WEIGHT, this.panes[i]!.heightWeight)) / totalW;
    const mins = openIdx.map((i) => (this.sizedByHand ? this.dragFloor(i, usableH) : this.minHeightFor(i, usableH)));
    const minSum = mins.reduce((a, b) => a + b, 0);
    if (minSum > R) {
      openIdx.forEach((i, k) => (heights[i] = (mins[k]! * R) / minSum));
      return heights;
    }
    this.raiseToMinimums(heights, openIdx, mins);
    if (!this.sizedByHand) this.keepPriceReadable(heights, openIdx, R, totalW, usableH);
    return heights;
  }

  /** The least height a drag leaves a pane: the price pane its minimum, a sub-pane a strip
   *  that still shows its legend row (the height it has collapsed). */
  private dragFloor(index: number, usableH: number): number {
    return this.panes[index]!.isMain ? this.minHeightFor(index, usableH) : this.collapsedHeight(usableH);
  }

  /** Panes below their minimum are raised to it; the other panes give up the same share of
   *  what they have above theirs. */
  private raiseToMinimums(heights: number[], openIdx: readonly number[], mins: readonly number[]): void {
    let needed = 0;
    let surplus = 0;
    openIdx.forEach((i, k) => {
      if (heights[i]! < mins[k]!) needed += mins[k]! - heights[i]!;
      else surplus += heights[i]! - mins[k]!;
    });
    if (needed > 0 && surplus > 0) {
      const f = Math.min(1, needed / surplus);
      openIdx.forEach((i, k) => {
        if (heights[i]! < mins[k]!) heights[i] = mins[k]!;
        else heights[i] = heights[i]! - (heights[i]! - mins[k]!) * f;
      });
    }
  }

  /**
   * In a small chart the sub-panes' minimums crowd the price pane down to a strip under its
   * legend. The sub-panes give way first: the price pane gets back up to a readable height
   * (never more than its weight gives it), taken from the sub-panes in proportion to what
   * each holds above a strip that still shows its legend row.
   */
  private keepPriceReadable(heights: number[], openIdx: readonly number[], R: number, totalW: number, usableH: number): void {
    const main = openIdx.find((i) => this.panes[i]!.isMain);
    if (main === undefined) return;
    const subs = openIdx.filter((i) => i !== main);
    const strip = this.collapsedHeight(usableH);
    if (subs.length === 0) return;
    const share = (R * Math.max(MIN_WEIGHT, this.panes[main]!.heightWeight)) / totalW;
    const deficit = Math.min(READABLE_PRICE_HEIGHT, share, R - subs.length * strip) - heights[main]!;
    if (deficit <= 0) return;
    const spare = subs.reduce((s, i) => s + Math.max(0, heights[i]! - strip), 0);
    if (spare <= 0) return;
    const f = Math.min(1, deficit / spare);
    let given = 0;
    for (const i of subs) {
      const take = Math.max(0, heights[i]! - strip) * f;
      heights[i] = heights[i]! - take;
      given += take;
    }
    heights[main] = heights[main]! + given;
  }

  private allocateIntegerHeights(usableH: number, maximizedId: string | null): number[] {
    const f = this.allocateFloatHeights(usableH, maximizedId);
    if (maximizedId !== null && f.some((h) => h === 0)) {
      return f.map((h) => (h > 0 ? Math.max(1, Math.round(usableH)) : 0));
    }
    // Each separator is rounded where it lies, not each height: a drag then moves no other
    // separator, not even by the pixel its neighbours' rounding would give or take.
    const out: number[] = [];
    let above = 0;
    let used = 0;
    for (let i = 0; i < f.length - 1; i++) {
      above += f[i]!;
      const h = Math.max(1, Math.round(above) - used);
      out.push(h);
      used += h;
    }
    out.push(Math.max(1, Math.round(usableH) - used));
    return out;
  }

  computeLayout(totalWidth: number, totalHeight: number, priceAxisWidth: number, timeAxisHeight: number, dpr: number, timeAxisReserve = 0): ChartLayout {
    const plotW = Math.max(60, totalWidth - priceAxisWidth);
    const usableH = Math.max(80, totalHeight - timeAxisHeight);
    const maxId =
      this.maximizedPaneId !== null && this.panes.length > 1 && this.getById(this.maximizedPaneId) ? this.maximizedPaneId : null;
    const heights = this.allocateIntegerHeights(usableH, maxId);
    const metrics: PaneMetrics[] = [];
    let top = 0;
    this.panes.forEach((p, i) => {
      const h = heights[i]!;
      if (h > 0) p.priceScale.setViewportHeight(h);
      metrics.push({
        id: p.id,
        isMain: p.isMain,
        heightWeight: p.heightWeight,
        plotRect: { x: 0, y: top, width: plotW, height: h },
        priceAxisRect: { x: plotW, y: top, width: priceAxisWidth, height: h },
        separatorY: i === 0 || maxId !== null ? null : top,
        collapsed: p.collapsed,
        maximized: maxId === p.id,
        hiddenByMaximize: maxId !== null && maxId !== p.id,
        isAutoScale: p.priceScale.isAutoScale,
      });
      top += h;
    });
    this.cachedMetrics = metrics;
    return {
      totalWidth,
      totalHeight,
      dpr,
      plotRect: metrics[0]!.plotRect,
      priceAxisRect: metrics[0]!.priceAxisRect,
      allPanesRect: { x: 0, y: 0, width: plotW, height: usableH },
      timeAxisRect: { x: 0, y: usableH, width: plotW, height: timeAxisHeight },
      timeAxisReserve: Math.max(0, Math.min(plotW, timeAxisReserve)),
      panes: metrics,
    };
  }

  private dragRefused(i: number, usableH: number): boolean {
    return (
      this.maximizedPaneId !== null ||
      i < 1 ||
      i > this.panes.length - 1 ||
      usableH <= 0 ||
      this.panes[i - 1]!.collapsed ||
      this.panes[i]!.collapsed
    );
  }

  beginSeparatorDrag(separatorIndex: number, usableH: number): void {
    if (this.dragRefused(separatorIndex, usableH)) {
      this.dragSnapshot = null;
      return;
    }
    this.dragSnapshot = { separatorIndex, startFloatHeights: this.allocateFloatHeights(usableH, null), usableH };
  }

  dragSeparatorTo(delta: number, usableH: number): boolean {
    const s = this.dragSnapshot;
    if (!s || this.maximizedPaneId !== null || usableH <= 0) return false;
    return this.applyDelta(s.separatorIndex, delta, s.startFloatHeights, usableH);
  }

  endSeparatorDrag(): void {
    this.dragSnapshot = null;
  }

  resizeSeparator(separatorIndex: number, delta: number, usableH: number): boolean {
    if (this.dragRefused(separatorIndex, usableH) || Math.abs(delta) < 1e-4) return false;
    return this.applyDelta(separatorIndex, delta, this.allocateFloatHeights(usableH, null), usableH);
  }

  private applyDelta(i: number, delta: number, base: number[], usableH: number): boolean {
    const above = i - 1;
    const below = i;
    if (this.panes[above]!.collapsed || this.panes[below]!.collapsed) return false;
    const heights = base.slice();
    const pair = heights[above]! + heights[below]!;
    // Only the two neighbours of the separator change, each down to its drag floor. One that
    // is smaller still (the floors did not fit the chart) stays as small as it is: a drag
    // never makes a neighbour jump.
    const floorA = Math.min(this.dragFloor(above, usableH), heights[above]!);
    const floorB = Math.min(this.dragFloor(below, usableH), heights[below]!);
    const newAbove = Math.max(floorA, Math.min(heights[above]! + delta, pair - floorB));
    const present = this.allocateFloatHeights(usableH, null);
    if (Math.abs(newAbove - present[above]!) < 1e-4) return false;
    heights[above] = newAbove;
    heights[below] = pair - newAbove;
    let openH = 0;
    let openW = 0;
    this.panes.forEach((p, k) => {
      if (p.isMain || !p.collapsed) {
        openH += heights[k]!;
        openW += p.heightWeight;
      }
    });
    this.panes.forEach((p, k) => {
      if (p.isMain || !p.collapsed) p.heightWeight = Math.max(MIN_WEIGHT, (heights[k]! / openH) * openW);
    });
    this.sizedByHand = true;
    return true;
  }

  resetHeights(): void {
    this.dragSnapshot = null;
    this.maximizedPaneId = null;
    this.sizedByHand = false;
    const w = freshSubWeight(this.panes.length - 1);
    for (const p of this.panes) {
      p.collapsed = false;
      p.heightWeight = p.isMain ? 1 : w;
    }
  }

  stepAnimations(now: number): boolean {
    let any = false;
    for (const p of this.panes) if (p.priceScale.stepAnimation(now)) any = true;
    return any;
  }

  hasActiveAnimation(): boolean {
    return this.panes.some((p) => p.priceScale.isAnimating);
  }
}
