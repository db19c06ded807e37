// Turns the model into the inputs of the scene's renderers, and into the keys and areas
// that tell the frame what changed since it last painted.

import type { ChartModel } from './chart_model';
import type { DrawingController } from './drawings/controller';
import type { Rect } from './panes';
import type { BridgePassInput } from './render_bridge';
import type { DataPassInput } from './render_input';
import type { PlanMarksInput } from './render_marks';
import type { PriceMarksInput } from './render_overlay';
import type { PriceTick } from './price_scale';
import type { TimeTick, VisibleRange } from './time_scale';

/** The volume scale as the scene last drew it. */
export interface DrawnVolume {
  first: number;
  last: number;
  peak: number;
  knee: number;
}

export function dataPassInput(model: ChartModel, range: VisibleRange, mainTicks: PriceTick[], timeTicks: TimeTick[]): DataPassInput {
  return {
    layout: model.layout, theme: model.theme, buffer: model.buffer, timeScale: model.timeScale, mainScale: model.priceScale,
    range, visibleMinMax: model.visibleMinMax, mainTicks, timeTicks,
    candleStyle: model.candleStyle, volumeOverlay: model.volumeOverlayOn(), panes: model.paneManager.list(), indicators: model.indicators.list,
    clear: false, showLabels: model.showOverlayLabels, overlayBoxes: model.overlayBoxes,
  };
}

export function bridgePassInput(model: ChartModel, range: VisibleRange): BridgePassInput {
  return {
    plot: model.layout.plotRect, theme: model.theme, timestamps: model.buffer.timestamps, length: model.buffer.length, range,
    timeScale: model.timeScale, priceScale: model.priceScale,
  };
}

/** What the price marks need; the same record serves their key, areas and drawing. */
export function priceMarksInput(model: ChartModel): PriceMarksInput {
  return {
    layout: model.layout, theme: model.theme, buffer: model.buffer, mainScale: model.priceScale, panes: model.paneManager.list(),
    indicators: model.indicators.list, latestQuotePrice: model.latestQuotePrice,
  };
}

export function planMarksInput(model: ChartModel): PlanMarksInput {
  const tagTop = lastPriceTagTop(model);
  const l = model.layout;
  return {
    plot: l.plotRect, priceAxis: l.priceAxisRect, theme: model.theme, scale: model.priceScale, dpr: l.dpr,
    lastPriceTag: tagTop === null ? null : { top: tagTop, height: 20 },
  };
}

/** The price the last-price tag stands for: the live quote, else the last bar's close. */
export function shownLastPrice(model: ChartModel): number | null {
  const n = model.buffer.length;
  if (n === 0) return model.latestQuotePrice;
  return model.latestQuotePrice ?? model.buffer.closes[n - 1]!;
}

/** The top of the last-price tag on the price axis as the overlay draws it, or null when it is not shown. */
export function lastPriceTagTop(model: ChartModel): number | null {
  if (model.buffer.length === 0) return null;
  const price = shownLastPrice(model)!;
  const plot = model.layout.plotRect;
  const y = plot.y + model.priceScale.priceToCoordinate(price);
  if (!Number.isFinite(y) || y < plot.y || y > plot.y + plot.height) return null;
  const axis = model.layout.priceAxisRect;
  return Math.max(axis.y, Math.min(axis.y + axis.height - 20, Math.round(y - 10)));
}

/** Whether the drawings step has anything to draw beyond nothing. */
export function drawingsStepHasContent(model: ChartModel, drawings: DrawingController): boolean {
  return (
    drawings.hasVisibleRenderContent() || model.alertMarkers.length > 0 || model.planLines.length > 0 || model.highlightedDrawings.size > 0 ||
    model.bridgeMarkers.length > 0
  );
}

/** What the drawings step depends on besides its own inputs; a change redraws it. */
export function drawingsStepKey(model: ChartModel, drawings: DrawingController): unknown[] {
  const ts = model.timeScale;
  const ps = model.priceScale;
  const [min, max] = ps.getInternalBounds();
  const p = model.layout.plotRect;
  const n = model.buffer.length;
  return [
    ts.barSpacing, ts.rightOffset, n, n > 0 ? model.buffer.timestamps[0]! : NaN, min, max, ps.basePrice, ps.mode, p.width, p.height, drawings.adjCurrent,
    // Plan tags make way for the last-price tag, so they are redrawn when it moves.
    model.planLines.length > 0 ? lastPriceTagTop(model) : null,
  ];
}

/** Where a change of the newest bar in place shows, when it shows nowhere else: from
 *  the bar before it to the right edge, price axes included, across every pane. Null
 *  when the change may move pixels elsewhere and the whole scene must be repainted. */
export function liveBarDamage(model: ChartModel, index: number, drawnVolume: DrawnVolume | null): Rect[] | null {
  if (index < 0 || model.compareSeries.length > 0 || model.bridgeStudies.length > 0 || model.bridgeMarkers.length > 0) return null;
  for (const ind of model.indicators.list) {
    if (!ind.visible) continue;
    // Structures are recomputed over all bars; an own scale follows the new value;
    // marker labels reach sideways by their text.
    if (ind.kind === 'FVG' || ind.kind === 'SMC' || ind.structureOverlay || ind.scaleBinding === 'OWN_SCALE') return null;
    if (ind.series.some((s) => s.plotType === 'MARKER_ABOVE' || s.plotType === 'MARKER_BELOW' || s.plotType === 'STRUCTURE')) return null;
  }
  const v = drawnVolume;
  if (v && index >= v.first && index <= v.last) {
    const now = model.buffer.visibleVolumeScale(v.first, v.last);
    if (now.peak !== v.peak || now.knee !== v.knee) return null;
  }
  const l = model.layout;
  const all = l.allPanesRect;
  const x0 = Math.max(all.x, l.plotRect.x + model.timeScale.indexToCoordinate(index - 1) - 6);
  if (x0 >= l.totalWidth) return [];
  return [{ x: x0, y: 0, width: l.totalWidth - x0, height: all.y + all.height }];
}
