// One animation frame: steps the pan and pane animations, asks for older bars near the
// left edge, updates the auto ranges and axis ticks, then repaints the scene (whole, or
// only where the live bar or the price marks changed) and places the sprites over it.

import { updateAutoRanges, type TickedPane } from './auto_range';
import type { ChartModel, PaintedBoxes } from './chart_model';
import { projectRemoteCrosshair } from './crosshair_sync';
import type { DrawingController } from './drawings/controller';
import type { DrawingRenderContext } from './drawings/primitives';
import type { ChartEventHub } from './engine_events';
import type { PerfMonitor } from './frame_scheduler';
import type { HistoryPrefetch } from './history';
import type { InteractionController } from './interaction';
import type { Rect } from './panes';
import type { PriceTick } from './price_scale';
import type { PlanLineDrag } from './render_marks';
import { priceMarkAreas, priceMarksKey } from './render_overlay';
import { placeSprites } from './overlay_sprites';
import { paintScene } from './scene_painter';
import { drawingsStepHasContent, drawingsStepKey, liveBarDamage, priceMarksInput, type DrawnVolume } from './scene_view';
import type { Surfaces } from './surfaces';
import { RenderLayer, type RenderLayerFlags } from './theme';
import type { TimeTick, VisibleRange } from './time_scale';

export const VIEW_LAYERS = RenderLayer.GRID | RenderLayer.DATA | RenderLayer.DRAWINGS | RenderLayer.OVERLAY;
const SCENE_LAYERS = RenderLayer.GRID | RenderLayer.DATA | RenderLayer.DRAWINGS;

/** The user-timing mark of the first frame that drew candles, for startup profiling. */
export const FIRST_CANDLES_MARK = 'orvex:first-candles';

/** What a frame needs from the engine around the model. */
export interface FrameRendererHost {
  surfaces(): Surfaces | null;
  readonly interaction: InteractionController;
  readonly drawings: DrawingController;
  readonly perf: PerfMonitor;
  readonly historyPrefetch: HistoryPrefetch;
  readonly events: ChartEventHub;
  now(): number;
  emitReadout(): void;
  drawingContext(): DrawingRenderContext;
  leftEdgeTriggerBars(now: number): number;
  barDurationMs(): number;
  draggedPlanLine(): PlanLineDrag | null;
}

function visibleCandles(range: VisibleRange): boolean {
  return range.endIndex >= range.startIndex;
}

function markFirstCandles(): void {
  if (typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
  if (performance.getEntriesByName(FIRST_CANDLES_MARK).length === 0) performance.mark(FIRST_CANDLES_MARK);
}

/** Equal keys; NaN equals NaN, so a chart without bars keeps a stable key. */
function sameKey(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((v, i) => Object.is(v, b[i]) || v === b[i]);
}

const sameRects = (a: readonly Rect[], b: readonly Rect[]) =>
  a.length === b.length && a.every((r, i) => r.x === b[i]!.x && r.y === b[i]!.y && r.width === b[i]!.width && r.height === b[i]!.height);

function samePaintedBoxes(a: PaintedBoxes, b: PaintedBoxes): boolean {
  if (!sameRects(a.labels, b.labels) || a.drawings.size !== b.drawings.size) return false;
  for (const [id, rects] of a.drawings) {
    const other = b.drawings.get(id);
    if (!other || !sameRects(rects, other)) return false;
  }
  return true;
}

export class FrameRenderer {
  private mainTicks: PriceTick[] = [];
  private timeTicks: TimeTick[] = [];
  private markedFirstCandles = false;
  /** The drawings step was last painted with nothing in it. */
  private drawingsClearedEmpty = true;
  private drawnDrawingsKey: unknown[] = [];
  /** The price marks and the volume scale as the scene shows them. */
  private drawnMarksKey: unknown[] = [];
  private drawnMarkAreas: Rect[] = [];
  private drawnVolume: DrawnVolume | null = null;

  constructor(
    private readonly model: ChartModel,
    private readonly host: FrameRendererHost,
  ) {}

  /** Draws what `pending` invalidated; answers whether another frame is wanted. */
  render(pending: RenderLayerFlags, ts: number): boolean {
    const surfaces = this.host.surfaces();
    if (!surfaces) return false;
    const model = this.model;
    const host = this.host;
    const start = host.now();
    let flags = pending;
    let animating = false;
    const physics = host.interaction.stepPhysics(ts);
    const anim = model.paneManager.stepAnimations(ts);
    if (physics || anim) {
      flags |= VIEW_LAYERS;
      animating = true;
    }
    const liveIndex = model.liveBarIndex;
    model.liveBarIndex = -1;
    if (liveIndex === -2) flags |= RenderLayer.DATA;
    let range = model.timeScale.getVisibleRange();
    const dataDirty = (flags & (RenderLayer.GRID | RenderLayer.DATA | RenderLayer.LIVE_BAR)) !== 0;
    const n = model.buffer.length;

    if (dataDirty && host.events.count('needMoreHistory') > 0 && n > 0) {
      host.historyPrefetch.observe(range.fromFloat - n, ts);
      const first = model.buffer.timestamps[0]!;
      if (range.fromFloat <= host.leftEdgeTriggerBars(ts) && Number.isFinite(first)) host.events.emit('needMoreHistory', first);
      range = model.timeScale.getVisibleRange();
    }

    if (dataDirty) flags = this.refreshScalesAndTicks(flags);

    const c = model.crosshair;
    if ((dataDirty || animating) && (c.visible || model.remoteCrosshairUtcMs !== null)) {
      if (c.visible && !c.isRemote) {
        host.interaction.recomputeCrosshairFromLastRaw();
        flags |= RenderLayer.OVERLAY;
      } else if (projectRemoteCrosshair(model, host.barDurationMs())) {
        host.emitReadout();
        flags |= RenderLayer.OVERLAY;
      }
    }

    const content = drawingsStepHasContent(model, host.drawings);
    const key = drawingsStepKey(model, host.drawings);
    if (content && !(flags & RenderLayer.DRAWINGS) && !sameKey(key, this.drawnDrawingsKey)) flags |= RenderLayer.DRAWINGS;
    // A drawings step that just lost its last drawing is repainted once more, empty.
    if ((flags & RenderLayer.DRAWINGS) && !content && this.drawingsClearedEmpty) flags &= ~RenderLayer.DRAWINGS;

    // The scene: whole, or only where a live bar or the price marks changed.
    let full = (flags & SCENE_LAYERS) !== 0;
    let clip: Rect[] | null = null;
    if (!full && (flags & RenderLayer.LIVE_BAR)) {
      const damage = liveBarDamage(model, liveIndex, this.drawnVolume);
      if (damage) clip = damage;
      else full = true;
    }
    const marks = priceMarksInput(model);
    const marksKey = full || clip || (flags & RenderLayer.OVERLAY) ? priceMarksKey(marks) : this.drawnMarksKey;
    if (!full && !sameKey(marksKey, this.drawnMarksKey)) {
      clip = [...(clip ?? []), ...this.drawnMarkAreas, ...priceMarkAreas(marks)];
    }
    let gridMs = -1, dataMs = -1, drawingsMs = -1, marksMs = -1;
    if (full || clip) {
      const painted = paintScene(surfaces, model, {
        range, mainTicks: this.mainTicks, timeTicks: this.timeTicks, drawings: host.drawings, drawingContext: host.drawingContext(),
        draggedPlanLine: host.draggedPlanLine(), now: () => host.now(),
      }, full ? null : clip);
      ({ gridMs, dataMs, drawingsMs, marksMs } = painted);
      this.afterDataStep(range, painted.data, full);
      if (!samePaintedBoxes(model.paintedBoxes, painted.boxes)) {
        model.paintedBoxes = painted.boxes;
        host.events.emit('paintedBoxes');
      }
      this.drawnMarksKey = marksKey;
      this.drawnMarkAreas = priceMarkAreas(marks);
      this.drawingsClearedEmpty = !content;
      this.drawnDrawingsKey = key;
    }
    const visibleBars = range.endIndex >= range.startIndex ? range.endIndex - range.startIndex + 1 : 0;
    const soFar = host.now() - start;
    if (flags !== RenderLayer.NONE || model.showHud) {
      const t = host.now();
      placeSprites(surfaces, model, () => host.perf.getSnapshot(host.now()));
      marksMs = Math.max(0, marksMs) + host.now() - t;
    }
    host.perf.recordFrame(ts, soFar + Math.max(0, marksMs), gridMs, dataMs, drawingsMs, marksMs, visibleBars, n);
    return animating || host.interaction.isPhysicsActive || model.paneManager.hasActiveAnimation();
  }

  /** Auto ranges and axis ticks for the bars in view; widens `flags` by what they moved.
   *  Without bars the axes stay empty: there are no prices to label yet. */
  private refreshScalesAndTicks(flags: RenderLayerFlags): RenderLayerFlags {
    const model = this.model;
    const { mainChanged, anyChanged } = updateAutoRanges(model);
    const hasBars = model.buffer.length > 0;
    const panes = model.paneManager.list();
    for (let k = 1; k < panes.length; k++) {
      const pane = panes[k] as TickedPane;
      if (pane.ticksStale || (flags & RenderLayer.GRID) !== 0 || pane.cachedPriceTicks.length === 0) {
        const h = model.layout.panes[k]?.plotRect.height ?? 120;
        pane.cachedPriceTicks = hasBars ? pane.priceScale.computePriceTicks(Math.max(24, Math.min(40, Math.floor(h / 3.5)))) : [];
        pane.ticksStale = false;
      }
    }
    if (anyChanged || (flags & RenderLayer.GRID) !== 0 || model.paneManager.getMain().cachedPriceTicks.length === 0) {
      const h = model.layout.plotRect.height;
      this.mainTicks = hasBars ? model.priceScale.computePriceTicks(Math.max(32, Math.min(46, Math.floor(h / 5)))) : [];
      model.paneManager.getMain().cachedPriceTicks = this.mainTicks;
      this.timeTicks = model.timeScale.computeTimeTicks(model.buffer.timestamps, 92, model.timezone, model.layout.timeAxisReserve);
      if (anyChanged) flags |= RenderLayer.GRID;
      if (mainChanged) flags |= RenderLayer.DRAWINGS;
    }
    return flags;
  }

  /** Keeps what the data step drew: the volume scale of a full paint, the first-candles
   *  mark, and the volume knee the readout reports. */
  private afterDataStep(range: VisibleRange, data: { knee: number; volume: DrawnVolume | null }, full: boolean): void {
    const model = this.model;
    if (full) this.drawnVolume = data.volume;
    if (visibleCandles(range) && !this.markedFirstCandles) {
      this.markedFirstCandles = true;
      markFirstCandles();
    }
    if (data.knee !== model.volumeScaleKnee) {
      model.volumeScaleKnee = data.knee;
      if (model.crosshair.visible) this.host.emitReadout();
    }
  }
}
