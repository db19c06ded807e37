// Paints the scene surface in its steps, bottom to top: grid, data (candles, volume,
// indicators, compare series, bridge studies), drawings (with plan lines and alert and
// bridge marks) and the price marks on the axes. Each step's time is measured for the HUD.

import type { ChartModel, PaintedBoxes } from './chart_model';
import type { DrawingController } from './drawings/controller';
import { drawDrawingsPass, placeFrameLabels, prepareFrameDrawings, type DrawingsPassInput } from './drawings/layer_pass';
import type { DrawingRenderContext } from './drawings/primitives';
import { overlaps, PlacementMemo, type LabelRoom } from './label_placement';
import type { Rect } from './panes';
import type { PriceTick } from './price_scale';
import { drawBridgeStudies, paintBridgeMarkers, placeBridgeMarkers } from './render_bridge';
import { drawCompareSeries } from './render_compare';
import { drawGridPass } from './render_grid';
import { drawAlertMarkers, paintPlanLines, paintPlanStrokes, placePlanLines, type PlanLineDrag } from './render_marks';
import { drawPriceMarks } from './render_overlay';
import type { DataPassResult } from './render_input';
import { drawDataPass } from './render_series';
import { bridgePassInput, dataPassInput, planMarksInput, priceMarksInput } from './scene_view';
import type { Surfaces } from './surfaces';
import type { TimeTick, VisibleRange } from './time_scale';

export interface SceneInputs {
  range: VisibleRange;
  mainTicks: PriceTick[];
  timeTicks: TimeTick[];
  drawings: DrawingController;
  drawingContext: DrawingRenderContext;
  draggedPlanLine: PlanLineDrag | null;
  now: () => number;
}

/** What a paint measured and what the data step drew. */
export interface ScenePaint {
  gridMs: number;
  dataMs: number;
  drawingsMs: number;
  marksMs: number;
  data: DataPassResult;
  boxes: PaintedBoxes;
}

// Each chart's label placements of its last paint: a paint that asks for the same ones
// (a live bar that moved no drawing, a price mark) answers them without searching again.
const memos = new WeakMap<ChartModel, PlacementMemo>();

function memoOf(model: ChartModel): PlacementMemo {
  let memo = memos.get(model);
  if (!memo) {
    memo = new PlacementMemo();
    memos.set(model, memo);
  }
  return memo;
}

/** Grid, data, drawings and price marks on the scene, inside `clip` when given. */
export function paintScene(surfaces: Surfaces, model: ChartModel, s: SceneInputs, clip: readonly Rect[] | null): ScenePaint {
  const layout = model.layout;
  const main = layout.panes[0];
  const mainVisible = layout.plotRect.height > 0 && !(main?.hiddenByMaximize ?? false);
  const out: ScenePaint = { gridMs: 0, dataMs: 0, drawingsMs: 0, marksMs: 0, data: { knee: 0, volume: null }, boxes: { drawings: new Map(), labels: [] } };
  surfaces.paint((ctx) => {
    const t0 = s.now();
    ctx.save();
    drawGridPass(ctx, {
      layout, theme: model.theme, mainTicks: s.mainTicks, timeTicks: s.timeTicks,
      watermark: model.watermarkText, sessionBands: model.sessionBands, timeScale: model.timeScale, panes: model.paneManager.list(),
    });
    ctx.restore();
    const t1 = s.now();
    model.refreshStructureOverlaysIfNeeded();
    const input = dataPassInput(model, s.range, s.mainTicks, s.timeTicks);
    out.data = drawDataPass(ctx, input);
    if (mainVisible && model.compareSeries.length > 0) drawCompareSeries(ctx, input, model.compareSeries);
    if (mainVisible && model.bridgeStudies.length > 0) drawBridgeStudies(ctx, bridgePassInput(model, s.range), model.bridgeStudies);
    const t2 = s.now();
    const marks = planMarksInput(model);
    const bridge = bridgePassInput(model, s.range);
    // The labels of the price pane are placed before any is painted, each around the
    // legend and what came before: first the labels bound to a drawing's stretch (a
    // position's), then the plans', which may move along their lines, then the bridge
    // markers', then the drawings' levels. The plans' lines go under the drawings, their
    // labels and the markers over them.
    const kept = model.overlayBoxes.filter((b) => overlaps(b, layout.plotRect));
    const room: LabelRoom = { bounds: layout.plotRect, taken: [...kept] };
    memoOf(model).begin(room);
    const covered = new Map<string, Rect[]>();
    const drawingsInput: DrawingsPassInput = {
      layout, theme: model.theme, ctx: s.drawingContext, state: s.drawings.getRenderState(),
      clear: false, alertDrawingIds: model.alertDrawingIds, highlightedIds: model.highlightedDrawings, showLabels: model.showOverlayLabels,
      labelRoom: room, covered,
    };
    const drawings = prepareFrameDrawings(drawingsInput);
    if (drawings) placeFrameLabels(ctx, drawingsInput, drawings, room, 'first');
    const plans = mainVisible ? placePlanLines(ctx, marks, model.planLines, s.draggedPlanLine, room) : [];
    const markers = mainVisible ? placeBridgeMarkers(ctx, bridge, model.bridgeStudies, model.bridgeMarkers, room) : [];
    if (drawings) placeFrameLabels(ctx, drawingsInput, drawings, room, 'rest');
    if (mainVisible) paintPlanStrokes(ctx, marks, plans, s.draggedPlanLine);
    drawDrawingsPass(ctx, drawingsInput, drawings);
    out.boxes = { drawings: covered, labels: room.taken.slice(kept.length) };
    if (mainVisible) {
      paintPlanLines(ctx, marks, plans, s.draggedPlanLine);
      drawAlertMarkers(ctx, marks, model.alertMarkers, model.buffer, model.timeScale);
      paintBridgeMarkers(ctx, bridge, markers);
    }
    const t3 = s.now();
    drawPriceMarks(ctx, priceMarksInput(model));
    const t4 = s.now();
    out.gridMs = t1 - t0;
    out.dataMs = t2 - t1;
    out.drawingsMs = t3 - t2;
    out.marksMs = t4 - t3;
  }, clip);
  return out;
}
