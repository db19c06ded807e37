// Bars and indicator values as the host sends them: whole loads, older pages in front,
// live bars with their indicator points, indicator snapshots and replay slices. Each
// keeps the view, the crosshair, drags and the value arrays aligned with the bars.

import { updateAutoRanges } from './auto_range';
import type { Bar } from './bar_buffer';
import type { ChartModel } from './chart_model';
import type { ColumnarBars, IndicatorSeriesPayload } from './decoders';
import type { DrawingController } from './drawings/controller';
import type { ChartEventHub } from './engine_events';
import type { PerfMonitor } from './frame_scheduler';
import { VIEW_LAYERS } from './frame_renderer';
import type { HistoryPrefetch } from './history';
import type { ChartIndicator } from './indicator_types';
import type { IndicatorPoint } from './indicator_store';
import type { InteractionController } from './interaction';
import { MAIN_PANE_ID } from './panes';
import { barRevisionIsNewer } from './revisions';
import { RenderLayer, type RenderLayerFlags } from './theme';
import { DEFAULT_BAR_SPACING, DEFAULT_RIGHT_OFFSET } from './time_scale';

export interface BarSnapshotTracker {
  stop(): void;
  replay(): void;
}

/** What the feed needs from the engine around the model. */
export interface DataFeedHost {
  readonly interaction: InteractionController;
  readonly drawings: DrawingController;
  readonly perf: PerfMonitor;
  readonly historyPrefetch: HistoryPrefetch;
  readonly events: ChartEventHub;
  now(): number;
  invalidate(flags: RenderLayerFlags): void;
  emitReadout(): void;
  emitScaleState(): void;
  emitPaneLayout(): void;
  relayoutAndNotify(): void;
}

export class DataFeed {
  constructor(
    private readonly model: ChartModel,
    private readonly host: DataFeedHost,
  ) {}

  replaceBars(load: () => void, revision: number | undefined, resetView: boolean, columnar: boolean, ipcMs?: number): void {
    const { model, host } = this;
    if (resetView) host.historyPrefetch.reset();
    model.indicators.resetSnapshot();
    model.barSnapshotRevision = revision;
    host.interaction.cancelInertia();
    if (columnar && host.drawings.isDragging()) host.interaction.cancelActiveDrag();
    model.structureOverlayDirty = true;
    model.indicators.clearValues();
    load();
    model.timeScale.setBarCount(model.buffer.length);
    if (columnar && ipcMs !== undefined) host.perf.recordIpcLatency(ipcMs);
    if (resetView) {
      model.remoteCrosshairUtcMs = null;
      if (model.crosshair.isRemote) model.crosshair.visible = false;
      model.timeScale.setBarSpacing(DEFAULT_BAR_SPACING);
      model.timeScale.scrollToRealtime(DEFAULT_RIGHT_OFFSET);
      updateAutoRanges(model);
      // A whole load without bars (a pane switching symbol or timeframe clears its chart
      // first) keeps nothing of the range it replaced: those were another series' prices.
      const emptied = model.buffer.length === 0;
      for (const p of model.paneManager.list()) {
        if (emptied) p.priceScale.forgetRange();
        p.priceScale.snapToAutoScale();
      }
      model.syncLayoutAutoScaleFlags();
      host.emitPaneLayout();
      host.emitScaleState();
    }
    host.emitReadout();
    host.invalidate(RenderLayer.ALL);
  }

  loadColumnar(bars: ColumnarBars, resetView: boolean, ipcMs?: number): void {
    this.replaceBars(() => this.model.buffer.loadColumnar(bars), bars.marketRevision, resetView, true, ipcMs);
  }

  prependColumnar(page: ColumnarBars, options: { ipcMs?: number; prefixOnly?: boolean }): { prependedCount: number; appendedTailCount: number } {
    const { model, host } = this;
    if (page.count === 0) return { prependedCount: 0, appendedTailCount: 0 };
    if (!options.prefixOnly) model.barSnapshotRevision = page.marketRevision;
    const buffer = model.buffer;
    const old = buffer.length;
    if (old === 0) {
      const rev = model.barSnapshotRevision;
      this.loadColumnar(page, false, options.ipcMs);
      model.barSnapshotRevision = options.prefixOnly ? rev : page.marketRevision;
      return { prependedCount: page.count, appendedTailCount: 0 };
    }
    const firstTime = buffer.timestamps[0]!;
    let lo = 0;
    let hi = page.count;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (page.timestamps[mid]! < firstTime) lo = mid + 1;
      else hi = mid;
    }
    const p = lo;
    const m = options.prefixOnly ? old + page.count : page.count;
    const growth = m - old;
    const tail = growth - p;
    const offsetBefore = model.timeScale.rightOffset;
    if (options.prefixOnly) buffer.prependColumnar(page);
    else buffer.loadColumnar(page); // a full page holds the whole series
    model.timeScale.setBarCount(buffer.length);
    if (tail !== 0) model.timeScale.setRightOffset(offsetBefore - tail);
    if (p > 0) {
      if (model.crosshair.visible) model.crosshair.barIndex += p;
      host.drawings.shiftActiveDragIndices(p);
      model.indicators.shiftForPrepend(p, m, buffer.capacity);
    }
    if (options.ipcMs !== undefined) host.perf.recordIpcLatency(options.ipcMs);
    model.structureOverlayDirty = true;
    host.emitReadout();
    host.invalidate(RenderLayer.ALL);
    return { prependedCount: p, appendedTailCount: Math.max(0, tail) };
  }

  /** A live bar from the host: offered to snapshot trackers first, then applied. */
  receiveBar(bar: Bar, points?: readonly IndicatorPoint[], revision?: number, sessionKind?: string, reportedVolume?: number | null): void {
    this.host.events.emit('barSnapshot', bar, revision, sessionKind, reportedVolume ?? undefined);
    this.applyBar(bar, points, revision, sessionKind, reportedVolume);
  }

  private applyBar(bar: Bar, points: readonly IndicatorPoint[] | undefined, revision: number | undefined, sessionKind: string | undefined, reportedVolume: number | null | undefined): void {
    const { model, host } = this;
    if (!barRevisionIsNewer(revision, model.barSnapshotRevision)) return;
    const buffer = model.buffer;
    const r = buffer.upsertBar(bar);
    host.perf.recordTick(host.now());
    if (!r.applied) return;
    model.structureOverlayDirty = true;
    buffer.recordReportedVolume(bar.time, reportedVolume);
    if (points && points.length > 0) model.indicators.applyLive(r.index, bar.time, points, revision);
    if (r.isNewBar) {
      model.extendSessionBand(r.index, sessionKind);
      model.timeScale.setBarCount(buffer.length, true);
    }
    const c = model.crosshair;
    if (!c.visible || c.barIndex === buffer.length - 1 || c.barIndex === r.index) host.emitReadout();
    if (r.isNewBar) {
      host.invalidate(VIEW_LAYERS);
      return;
    }
    // Two different bars changed before one frame: nothing local about that.
    model.liveBarIndex = model.liveBarIndex === -1 || model.liveBarIndex === r.index ? r.index : -2;
    host.invalidate(
      (model.liveBarIndex >= 0 ? RenderLayer.LIVE_BAR : RenderLayer.DATA) | RenderLayer.OVERLAY | (host.drawings.hasBarDependentDrawings() ? RenderLayer.DRAWINGS : 0),
    );
  }

  /** Keeps the live bars that arrive from now on, to replay them over a bar snapshot
   *  that was requested before they came. */
  trackBarSnapshot(): BarSnapshotTracker {
    const kept = new Map<number, { bar: Bar; revision?: number; sessionKind?: string; reportedVolume?: number }>();
    const stop = this.host.events.on('barSnapshot', (bar, revision, sessionKind, reportedVolume) => {
      kept.set(bar.time, { bar, revision, sessionKind, reportedVolume });
    });
    return {
      stop,
      replay: () => {
        stop();
        for (const u of kept.values()) this.applyBar(u.bar, undefined, u.revision, u.sessionKind, u.reportedVolume);
      },
    };
  }

  setIndicators(list: readonly ChartIndicator[], preserveValues: boolean): void {
    const { model, host } = this;
    model.indicators.replace(list, preserveValues);
    model.structureOverlayDirty = true;
    const indicators = model.indicators.list;
    const changed = model.paneManager.syncSubPanes(indicators.filter((i) => i.paneId !== MAIN_PANE_ID).map((i) => i.paneId));
    model.syncMainBottomMargin();
    for (const ind of indicators) {
      if (ind.paneId === MAIN_PANE_ID) continue;
      const scale = model.paneScale(ind.paneId);
      if (!scale) continue;
      const hint = ind.scaleHint;
      scale.setFormatMode(hint?.compactAxis ? 'COMPACT' : 'PRICE');
      scale.setPrecision(hint?.precision ?? 2);
      if (hint?.pinBottomZero) scale.setMargins(0.14, 0);
      else scale.setMargins(0.12, 0.12);
    }
    if (changed) {
      host.interaction.cancelActiveDrag();
      host.relayoutAndNotify();
    } else host.emitPaneLayout();
    host.emitScaleState();
    host.emitReadout();
    host.invalidate(RenderLayer.ALL);
  }

  applyColumnarIndicators(payload: IndicatorSeriesPayload, merge: boolean, finalize: boolean): void {
    const { model, host } = this;
    model.indicators.applyColumnar(payload, merge, finalize, model.buffer.capacity, (time) => model.exactIndexOf(time));
    if (!finalize) return;
    updateAutoRanges(model);
    for (const p of model.paneManager.list()) if (!p.isMain && p.priceScale.isAutoScale) p.priceScale.snapToAutoScale();
    host.emitReadout();
    host.invalidate(VIEW_LAYERS);
  }

  applyReplaySlice(bars: ColumnarBars, values: ReadonlyMap<string, ArrayLike<number>>, resetView: boolean): void {
    const { model, host } = this;
    model.buffer.loadColumnar(bars);
    model.structureOverlayDirty = true;
    model.timeScale.setBarCount(model.buffer.length);
    model.indicators.loadValues(values, model.buffer.length);
    if (resetView) model.timeScale.scrollToRealtime(DEFAULT_RIGHT_OFFSET);
    host.emitReadout();
    host.invalidate(RenderLayer.ALL);
  }
}
