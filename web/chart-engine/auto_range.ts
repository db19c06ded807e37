// Auto ranges of every pane's price scale for the bars in view: the candles (and, when
// asked, the main pane's indicators) for the main scale, the indicators for the others.

import type { ChartModel } from './chart_model';
import type { ChartIndicator } from './indicator_types';
import { MAIN_PANE_ID, type ChartPane } from './panes';
import { PriceScale } from './price_scale';
import type { VisibleRange } from './time_scale';

export interface AutoRangeChange {
  mainChanged: boolean;
  anyChanged: boolean;
}

/** A sub-pane whose scale moved and whose axis ticks must be computed again. */
export type TickedPane = ChartPane & { ticksStale?: boolean };

/** Updates every pane's auto range for the visible bars; answers whether the main range moved. */
export function updateAutoRanges(model: ChartModel): AutoRangeChange {
  const range = model.timeScale.getVisibleRange();
  const ps = model.priceScale;
  const indicators = model.indicators.list;
  const [min0, max0] = ps.getInternalBounds();
  const base0 = ps.basePrice;
  const mm = model.visibleMinMax;
  model.buffer.scanMinMax(range.startIndex, range.endIndex, mm);
  const mainPlotH = model.layout.plotRect.height;
  if (mm.valid) {
    let lo = mm.minPrice;
    let hi = mm.maxPrice;
    if (!model.scalePriceOnly && indicators.length > 0) {
      const r = indicatorRange(indicators, MAIN_PANE_ID, range, ps.mode === 'LOG');
      if (r) {
        lo = Math.min(lo, r[0]);
        hi = Math.max(hi, r[1]);
      }
    }
    ps.updateAutoRange(lo, hi, mm.firstClose);
  }
  if (indicators.length > 0 && mainPlotH > 0) {
    for (const ind of indicators) {
      if (!ind.visible || ind.paneId !== MAIN_PANE_ID || ind.scaleBinding !== 'OWN_SCALE') continue;
      updateOwnScale(ind, range, mainPlotH);
    }
  }
  const [min1, max1] = ps.getInternalBounds();
  const mainChanged = Math.abs(min1 - min0) > 1e-12 || Math.abs(max1 - max0) > 1e-12 || (ps.mode === 'PERCENTAGE' && ps.basePrice !== base0);
  let anyChanged = mainChanged;
  const panes = model.paneManager.list();
  for (let k = 1; k < panes.length; k++) {
    const pane = panes[k]!;
    const r = indicatorRange(indicators, pane.id, range, pane.priceScale.mode === 'LOG');
    pane.rangeValid = r !== null;
    const [a0, b0] = pane.priceScale.getInternalBounds();
    if (r) {
      pane.minValue = r[0];
      pane.maxValue = r[1];
      pane.priceScale.updateAutoRange(r[0], r[1], 1);
    }
    const [a1, b1] = pane.priceScale.getInternalBounds();
    if (Math.abs(a1 - a0) > 1e-12 || Math.abs(b1 - b0) > 1e-12) {
      anyChanged = true;
      (pane as TickedPane).ticksStale = true;
    }
  }
  return { mainChanged, anyChanged };
}

/** An indicator on a scale of its own in the main pane spans that scale's whole height. */
function updateOwnScale(ind: ChartIndicator, range: VisibleRange, plotHeight: number): void {
  if (!ind.ownPriceScale) {
    ind.ownPriceScale = new PriceScale();
    ind.ownPriceScale.setMargins(0.1, 0.1);
  }
  ind.ownPriceScale.setViewportHeight(plotHeight);
  let lo = Infinity;
  let hi = -Infinity;
  for (const s of ind.series) {
    if (s.plotType === 'STRUCTURE' || s.plotType === 'MARKER_ABOVE' || s.plotType === 'MARKER_BELOW' || s.plotType === 'HIDDEN') continue;
    const to = Math.min(range.endIndex, s.length - 1);
    for (let i = Math.max(0, range.startIndex); i <= to; i++) {
      const v = s.values[i]!;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  if (lo <= hi) ind.ownPriceScale.updateAutoRange(lo, hi, 1);
}

/** Value range of a pane's indicators that follow its scale, with scale hints. */
export function indicatorRange(indicators: readonly ChartIndicator[], paneId: string, range: VisibleRange, log: boolean): [number, number] | null {
  let lo = Infinity;
  let hi = -Infinity;
  let found = false;
  let fbLo = Infinity;
  let fbHi = -Infinity;
  let fallback = false;
  for (const ind of indicators) {
    if (!ind.visible || ind.paneId !== paneId) continue;
    if (ind.scaleBinding === 'NO_SCALE' || ind.scaleBinding === 'OWN_SCALE') continue;
    for (const s of ind.series) {
      if (s.plotType === 'STRUCTURE' || s.plotType === 'MARKER_ABOVE' || s.plotType === 'MARKER_BELOW' || s.plotType === 'HIDDEN') continue;
      const to = Math.min(range.endIndex, s.length - 1);
      for (let i = Math.max(0, range.startIndex); i <= to; i++) {
        const v = s.values[i]!;
        if (!Number.isFinite(v) || (log && v <= 1e-12)) continue;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
        found = true;
      }
    }
    const h = ind.scaleHint;
    if (!h) continue;
    if (found) {
      if (h.pinBottomZero) {
        if (lo > 0) lo = 0;
      } else if (h.includeZero) {
        if (lo > 0) lo = 0;
        if (hi < 0) hi = 0;
      }
      if (h.softMin !== undefined && h.softMin < lo) lo = h.softMin;
      if (h.softMax !== undefined && h.softMax > hi) hi = h.softMax;
    } else {
      let a: number | null = null;
      let b: number | null = null;
      if (h.softMin !== undefined && h.softMax !== undefined) [a, b] = [h.softMin, h.softMax];
      else if (h.pinBottomZero) [a, b] = [0, 1];
      else if (h.includeZero) [a, b] = [-1, 1];
      if (a !== null && b !== null) {
        fbLo = Math.min(fbLo, a);
        fbHi = Math.max(fbHi, b);
        fallback = true;
      }
    }
  }
  if (found) return [lo, hi];
  if (fallback) return [fbLo, fbHi];
  return null;
}
