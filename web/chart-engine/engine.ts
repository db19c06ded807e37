// The one object a chart pane holds, and the whole of what the application sees of the
// chart: it takes bars, pages, live updates, indicator values and display settings from
// its host, raises typed events back, and draws only in animation frames, only what was
// invalidated. It never fetches anything itself.
//
// Inside, the roles are apart: the model (chart_model.ts, indicator_store.ts) holds what
// the chart shows; data_feed.ts writes bars and values into it; the views (scene_view.ts,
// readout.ts, auto_range.ts, crosshair_sync.ts, indicator_hit_test.ts) read it; the frame
// (frame_renderer.ts) decides what to repaint and the painters (scene_painter.ts,
// overlay_sprites.ts and the render_* files) draw on the surfaces that chart_dom.ts owns.

import type { Bar, BarBuffer } from './bar_buffer';
import { ChartDom } from './chart_dom';
import { ChartModel, type ChartEngineOptions, type PaintedBoxes } from './chart_model';
import { projectRemoteCrosshair, viewportCenterUtcMs } from './crosshair_sync';
import { DataFeed, type BarSnapshotTracker } from './data_feed';
import type { ColumnarBars, IndicatorSeriesPayload } from './decoders';
import { timeframeToMs } from './domain';
import { barIndexAtTime, type DrawingObject } from './drawing_model';
import { DrawingContextSource } from './drawing_context';
import type { DrawingAdjustment } from './drawing_snapshot';
import { DrawingController, type DrawingAction, type DrawingCallbacks, type DrawingPatch } from './drawings/controller';
import type { DrawingRenderContext } from './drawings/primitives';
import { ChartEventHub, type CrosshairMoveEvent } from './engine_events';
import { FrameRenderer, VIEW_LAYERS } from './frame_renderer';
import { FrameScheduler, PerfMonitor, type FrameHost, type PerfSnapshot } from './frame_scheduler';
import { HistoryPrefetch } from './history';
import { hitTestIndicator, type IndicatorHit } from './indicator_hit_test';
import type { IndicatorPoint } from './indicator_store';
import type { AlertMarker, ChartIndicator, CompareSeries, PlanLine, SessionBand } from './indicator_types';
import { makeInteractionHost } from './interaction_bridge';
import { InteractionController, type CrosshairState, type MagnetMode } from './interaction';
import type { ChartLayout, PaneMetrics, PaneManager, Rect } from './panes';
import { PlanLineGesture } from './plan_line_gesture';
import type { PriceScale, PriceScaleMode } from './price_scale';
import { readoutOf, type ChartReadout } from './readout';
import { shownLastPrice } from './scene_view';
import { readBridgeMarkers, readBridgeStudies, type BridgeStudyMarker, type BridgeStudyOverlay } from './render_bridge';
import type { CandleStyle } from './render_input';
import { RenderLayer, resolveTheme, type ChartTheme, type RenderLayerFlags } from './theme';
import { DEFAULT_BAR_SPACING, DEFAULT_RIGHT_OFFSET, type TimeScale } from './time_scale';

export type { ChartEngineOptions, PaintedBoxes } from './chart_model';
export type { ChartReadout } from './readout';
export type { IndicatorHit } from './indicator_hit_test';
export type { IndicatorPoint } from './indicator_store';
export type { BarSnapshotTracker } from './data_feed';
export type { ChartEngineEvents, CrosshairMoveEvent } from './engine_events';
export { FIRST_CANDLES_MARK } from './frame_renderer';
export { barRevisionIsNewer, livePointsAreNewer } from './revisions';

/** Platform pieces the engine needs beyond the DOM; tests replace them. */
export interface EngineDeps {
  frames?: FrameHost;
  now?: () => number;
}

export class ChartEngine {
  readonly buffer: BarBuffer;
  readonly timeScale: TimeScale;
  readonly priceScale: PriceScale;
  readonly paneManager: PaneManager;
  readonly perf = new PerfMonitor();
  readonly historyPrefetch = new HistoryPrefetch();
  readonly scheduler: FrameScheduler;
  readonly interaction: InteractionController;
  /** The drawings of this chart; created with the engine and living as long as it. */
  readonly drawings: DrawingController;
  readonly crosshair: CrosshairState;

  /** Host callbacks; unset ones are skipped. */
  onReplayBarPicked: ((utcMs: number) => void) | null = null;
  onIndicatorDoubleClick: ((instanceId: string) => void) | null = null;
  onIndicatorContextMenu: ((hit: IndicatorHit, clientX: number, clientY: number) => void) | null = null;
  onPriceAxisContextMenu: ((pane: { paneId: string; isMain: boolean }, clientX: number, clientY: number) => void) | null = null;
  onPlanLineClick: ((planId: string) => void) | null = null;
  onPlanLineDragCommit: ((planId: string, leg: PlanLine['leg'], price: number) => void) | null = null;

  private readonly model: ChartModel;
  private readonly dom: ChartDom;
  private readonly events = new ChartEventHub();
  private readonly feed: DataFeed;
  private readonly frame: FrameRenderer;
  private readonly planLines: PlanLineGesture;
  private readonly drawingContext: DrawingContextSource;
  private readonly now: () => number;
  private lastEmittedCenterUtcMs: number | null = null;
  private lastEmittedPrice: number | null = null;
  private destroyed = false;

  constructor(options: ChartEngineOptions = {}, deps: EngineDeps = {}) {
    this.now = deps.now ?? (() => performance.now());
    const model = new ChartModel(options);
    this.model = model;
    this.buffer = model.buffer;
    this.timeScale = model.timeScale;
    this.priceScale = model.priceScale;
    this.paneManager = model.paneManager;
    this.crosshair = model.crosshair;
    this.dom = new ChartDom(model);
    this.scheduler = new FrameScheduler((flags, ts) => {
      const drawn = this.frame.render(flags, ts);
      this.noteLastPrice();
      return drawn;
    }, deps.frames);
    this.planLines = new PlanLineGesture(model, {
      click: (planId) => this.onPlanLineClick?.(planId),
      commit: (planId, leg, price) => this.onPlanLineDragCommit?.(planId, leg, price),
    });
    const engine = this;
    this.interaction = new InteractionController(
      makeInteractionHost({
        model, dom: this.dom, planLines: this.planLines, events: this.events,
        get drawings() { return engine.drawings; },
        invalidate: (flags) => this.scheduler.invalidate(flags),
        emitReadout: () => this.emitReadout(),
        emitScaleState: () => this.emitScaleState(),
        emitPaneLayout: () => this.emitPaneLayout(),
        emitLocalViewportCenter: () => this.emitLocalViewportCenter(),
        relayoutAndNotify: () => this.relayoutAndNotify(),
        hitTestIndicatorAt: (x, y) => this.hitTestIndicatorAt(x, y),
        get onReplayBarPicked() { return engine.onReplayBarPicked; },
        get onIndicatorDoubleClick() { return engine.onIndicatorDoubleClick; },
        get onIndicatorContextMenu() { return engine.onIndicatorContextMenu; },
        get onPriceAxisContextMenu() { return engine.onPriceAxisContextMenu; },
      }),
      this.now,
    );
    this.drawingContext = new DrawingContextSource(model);
    this.drawings = new DrawingController({
      renderContext: () => this.drawingContext.refresh(this.drawings),
      crosshair: () => model.crosshair,
      layout: () => model.layout,
      theme: () => model.theme,
      now: () => this.now(),
    });
    const host = {
      interaction: this.interaction, drawings: this.drawings, perf: this.perf, historyPrefetch: this.historyPrefetch, events: this.events,
      now: () => this.now(),
      invalidate: (flags: RenderLayerFlags) => this.scheduler.invalidate(flags),
      emitReadout: () => this.emitReadout(),
      emitScaleState: () => this.emitScaleState(),
      emitPaneLayout: () => this.emitPaneLayout(),
      relayoutAndNotify: () => this.relayoutAndNotify(),
    };
    this.feed = new DataFeed(model, host);
    this.frame = new FrameRenderer(model, {
      ...host,
      surfaces: () => this.dom.surfaces,
      drawingContext: () => this.drawingContext.refresh(this.drawings),
      leftEdgeTriggerBars: (now) => this.getLeftEdgeTriggerBars(now),
      barDurationMs: () => this.barDurationMs(),
      draggedPlanLine: () => this.planLines.dragged,
    });
  }

  get theme(): ChartTheme {
    return this.model.theme;
  }

  set theme(theme: ChartTheme) {
    this.model.theme = theme;
  }

  // ---- lifecycle and surfaces ---------------------------------------------------------

  mount(container: HTMLElement): void {
    this.unmount();
    this.dom.mount(container);
    this.resizeToContainer();
    this.interaction.attach(container);
    this.dom.observe(() => this.resizeToContainer());
    this.scheduler.invalidate(RenderLayer.ALL);
  }

  unmount(): void {
    this.interaction.detach();
    this.dom.unmount();
  }

  destroy(): void {
    this.destroyed = true;
    this.scheduler.destroy();
    this.unmount();
    this.drawings.setCallbacks({});
    for (const name of ['readout', 'paneLayout', 'scaleState', 'needMoreHistory', 'crosshairMove', 'viewportCenter'] as const) this.events.clear(name);
    this.timeScale.constrainPanToLoadedHistory = false;
  }

  get isDestroyed(): boolean {
    return this.destroyed;
  }

  getLayout(): ChartLayout {
    return this.model.layout;
  }

  resizeToContainer(): void {
    if (!this.dom.resizeToContainer()) return;
    this.emitPaneLayout();
    this.scheduler.invalidate(RenderLayer.ALL);
  }

  /** PNG data URL of the chart as shown, with an optional caption; null on any failure. */
  captureSnapshot(caption?: string): string | null {
    return this.dom.captureSnapshot(caption);
  }

  // ---- events -------------------------------------------------------------------------

  private relayoutAndNotify(): void {
    this.model.relayoutInPlace();
    this.emitPaneLayout();
  }

  private emitPaneLayout(): void {
    const panes = this.model.layout.panes;
    if (panes.length === 0 || this.events.count('paneLayout') === 0) return;
    this.events.emit('paneLayout', panes);
  }

  private emitScaleState(): void {
    this.events.emit('scaleState');
  }

  private emitReadout(): void {
    if (this.events.count('readout') === 0) return;
    this.events.emit('readout', this.getCurrentReadout());
  }

  private syncLayoutAutoScaleFlags(): void {
    this.model.syncLayoutAutoScaleFlags();
    this.emitPaneLayout();
  }

  onPaneLayoutChange(fn: (panes: PaneMetrics[]) => void): () => void {
    const remove = this.events.on('paneLayout', fn);
    const panes = this.model.layout.panes;
    if (panes.length > 0) fn(panes);
    return remove;
  }

  onScaleStateChange(fn: () => void): () => void {
    return this.events.on('scaleState', fn);
  }

  onReadoutChange(fn: (r: ChartReadout | null) => void): () => void {
    const remove = this.events.on('readout', fn);
    fn(this.getCurrentReadout());
    return remove;
  }

  onCrosshairMove(fn: (e: CrosshairMoveEvent) => void): () => void {
    return this.events.on('crosshairMove', fn);
  }

  onViewportCenterChange(fn: (utcMs: number) => void): () => void {
    return this.events.on('viewportCenter', fn);
  }

  /** Called after a paint that changed what the price pane shows besides its bars. */
  onPaintedBoxesChange(fn: () => void): () => void {
    return this.events.on('paintedBoxes', fn);
  }

  /** What the last paint showed on the price pane besides its bars, in chart pixels: each
   *  drawing's body and labels, and every label placed there. */
  getPaintedBoxes(): PaintedBoxes {
    return this.model.paintedBoxes;
  }

  onNeedMoreHistory(fn: (oldestUtcMs: number) => void): () => void {
    this.events.on('needMoreHistory', fn);
    this.timeScale.constrainPanToLoadedHistory = true;
    return () => {
      this.events.off('needMoreHistory', fn);
      if (this.events.count('needMoreHistory') === 0) this.timeScale.constrainPanToLoadedHistory = false;
    };
  }

  invalidate(flags: RenderLayerFlags): void {
    this.scheduler.invalidate(flags);
  }

  // ---- panes and scales -----------------------------------------------------------------

  setScalePriceOnly(on: boolean): void {
    if (on === this.model.scalePriceOnly) return;
    this.model.scalePriceOnly = on;
    this.emitScaleState();
    this.scheduler.invalidate(VIEW_LAYERS);
  }

  getScalePriceOnly(): boolean {
    return this.model.scalePriceOnly;
  }

  setPaneAutoScale(id: string, on: boolean): void {
    const s = this.model.paneScale(id);
    if (!s || !s.setAutoScale(on, this.now())) return;
    this.syncLayoutAutoScaleFlags();
    this.emitScaleState();
    this.scheduler.invalidate(VIEW_LAYERS);
  }

  togglePaneAutoScale(id: string): boolean {
    const s = this.model.paneScale(id);
    if (!s) return true;
    this.setPaneAutoScale(id, !s.isAutoScale);
    return s.isAutoScale;
  }

  isPaneAutoScale(id: string): boolean {
    return this.model.paneScale(id)?.isAutoScale ?? true;
  }

  resetPaneScale(id: string): void {
    const s = this.model.paneScale(id);
    if (!s) return;
    s.animateResetToAuto(this.now());
    this.syncLayoutAutoScaleFlags();
    this.emitScaleState();
    this.scheduler.invalidate(VIEW_LAYERS);
  }

  private afterPaneChange(): void {
    this.interaction.cancelActiveDrag();
    this.relayoutAndNotify();
    this.emitScaleState();
    this.scheduler.invalidate(RenderLayer.ALL);
  }

  setPaneCollapsed(id: string, collapsed: boolean): void {
    if (this.paneManager.setCollapsed(id, collapsed)) this.afterPaneChange();
  }

  togglePaneCollapsed(id: string): boolean {
    const before = this.paneManager.isCollapsed(id);
    const after = this.paneManager.toggleCollapsed(id);
    if (after !== before) this.afterPaneChange();
    return after;
  }

  togglePaneMaximized(id: string): string | null {
    const before = this.paneManager.getMaximizedPaneId();
    const after = this.paneManager.toggleMaximized(id);
    if (after !== before) this.afterPaneChange();
    return after;
  }

  getMaximizedPaneId(): string | null {
    return this.paneManager.getMaximizedPaneId();
  }

  resetPaneHeights(): void {
    this.paneManager.resetHeights();
    this.relayoutAndNotify();
    this.emitScaleState();
    this.scheduler.invalidate(RenderLayer.ALL);
  }

  private resetScalesAnimated(): void {
    const now = this.now();
    for (const p of this.paneManager.list()) p.priceScale.animateResetToAuto(now);
    this.syncLayoutAutoScaleFlags();
    this.emitScaleState();
    this.scheduler.invalidate(RenderLayer.ALL);
  }

  resetView(): void {
    this.interaction.cancelInertia();
    this.timeScale.setBarSpacing(DEFAULT_BAR_SPACING);
    this.timeScale.scrollToRealtime(DEFAULT_RIGHT_OFFSET);
    this.resetScalesAnimated();
  }

  fitContent(): void {
    this.interaction.cancelInertia();
    this.timeScale.fitContent(8);
    this.resetScalesAnimated();
  }

  // ---- display settings ---------------------------------------------------------------

  setWatermark(text: string): void {
    this.model.watermarkText = text;
    this.scheduler.invalidate(RenderLayer.GRID);
  }

  /** The zone the time axis and the crosshair label read times in. */
  getTimezone(): string {
    return this.model.timezone;
  }

  setTimezone(zone: string): void {
    const z = zone || 'UTC';
    if (z === this.model.timezone) return;
    this.model.timezone = z;
    this.scheduler.invalidate(VIEW_LAYERS);
  }

  setSessionBands(bands: readonly SessionBand[]): void {
    this.model.sessionBands = bands.map((b) => ({ ...b }));
    this.emitReadout();
    this.scheduler.invalidate(RenderLayer.GRID);
  }

  setPricePrecision(digits: number): void {
    this.priceScale.setPrecision(digits);
    const width = digits >= 6 ? 102 : 86;
    if (width !== this.model.priceAxisWidth) {
      this.model.priceAxisWidth = width;
      this.relayoutAndNotify();
      this.scheduler.invalidate(RenderLayer.ALL);
    } else this.scheduler.invalidate(VIEW_LAYERS);
    this.emitReadout();
  }

  setPriceScaleMode(mode: PriceScaleMode): void {
    this.priceScale.setMode(mode);
    this.emitReadout();
    this.scheduler.invalidate(RenderLayer.ALL);
  }

  setCandleStyle(style: CandleStyle): void {
    this.model.candleStyle = style;
    this.scheduler.invalidate(RenderLayer.DATA);
  }

  setMagnetMode(mode: MagnetMode): void {
    this.model.magnetMode = mode;
    this.interaction.recomputeCrosshairFromLastRaw();
    this.scheduler.invalidate(RenderLayer.OVERLAY);
  }

  setShowVolume(on: boolean): void {
    this.model.showVolume = on;
    this.model.syncMainBottomMargin();
    this.scheduler.invalidate(VIEW_LAYERS);
  }

  setShowOverlayLabels(on: boolean): void {
    if (on === this.model.showOverlayLabels) return;
    this.model.showOverlayLabels = on;
    this.scheduler.invalidate(RenderLayer.DATA | RenderLayer.DRAWINGS);
  }

  setLatestQuotePrice(price: number | null): void {
    const p = price !== null && Number.isFinite(price) ? price : null;
    if (p === this.model.latestQuotePrice) return;
    this.model.latestQuotePrice = p;
    this.scheduler.invalidate(RenderLayer.OVERLAY);
  }

  /** The price the last-price tag shows: the live quote, else the last close; null without either. */
  getLastPrice(): number | null {
    return shownLastPrice(this.model);
  }

  /** Told after a frame in which the shown last price changed, so a reader follows the chart's own figure. */
  onLastPriceChange(fn: (price: number | null) => void): () => void {
    return this.events.on('lastPrice', fn);
  }

  private noteLastPrice(): void {
    const price = shownLastPrice(this.model);
    if (price === this.lastEmittedPrice) return;
    this.lastEmittedPrice = price;
    this.events.emit('lastPrice', price);
  }

  setShowHud(on: boolean): void {
    this.model.showHud = on;
    this.scheduler.invalidate(RenderLayer.OVERLAY);
  }

  setTheme(partial: Partial<ChartTheme>): void {
    this.model.theme = resolveTheme(partial);
    this.dom.setBackground(this.model.theme.background);
    this.scheduler.invalidate(RenderLayer.ALL);
  }

  getTheme(): ChartTheme {
    return this.model.theme;
  }

  setCompareSeries(list: readonly CompareSeries[]): void {
    this.model.compareSeries = [...list];
    this.scheduler.invalidate(RenderLayer.DATA | RenderLayer.OVERLAY);
  }

  /** The local bridge's studies and markers, as it sent them; empty lists clear both. */
  setBridgeStudies(studies: readonly unknown[], markers: readonly unknown[]): void {
    this.model.bridgeStudies = readBridgeStudies(studies);
    this.model.bridgeMarkers = readBridgeMarkers(markers);
    this.scheduler.invalidate(RenderLayer.DATA | RenderLayer.DRAWINGS | RenderLayer.OVERLAY);
  }

  getBridgeStudies(): { studies: readonly BridgeStudyOverlay[]; markers: readonly BridgeStudyMarker[] } {
    return { studies: this.model.bridgeStudies, markers: this.model.bridgeMarkers };
  }

  /** One-minute bars for volume profiles that ask for minute data; nothing clears them. */
  setProfileMinutes(buffer?: BarBuffer): void {
    this.drawingContext.context.profileMinutes = buffer && buffer.length > 0 ? buffer : undefined;
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  /** Drawings that carry an alert (they get a bell) and the markers of plan signals. */
  setAlertAnnotations(drawingIds: Iterable<string>, markers: readonly AlertMarker[]): void {
    this.model.alertDrawingIds = new Set(drawingIds);
    this.model.alertMarkers = [...markers];
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  setPlanLines(lines: readonly PlanLine[]): void {
    this.model.planLines = [...lines];
    this.planLines.dropIfGone(this.model.planLines);
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  getPlanLines(): readonly PlanLine[] {
    return this.model.planLines;
  }

  /** The boxes the page lays over the chart (its legend and buttons), in chart pixels: the
   *  labels the engine writes on the price pane keep off them. */
  setOverlayBoxes(boxes: readonly Rect[]): void {
    const old = this.model.overlayBoxes;
    const same = old.length === boxes.length && old.every((b, i) => b.x === boxes[i]!.x && b.y === boxes[i]!.y && b.width === boxes[i]!.width && b.height === boxes[i]!.height);
    if (same) return;
    this.model.overlayBoxes = boxes.map((b) => ({ ...b }));
    this.scheduler.invalidate(RenderLayer.DATA | RenderLayer.DRAWINGS);
  }

  getOverlayBoxes(): readonly Rect[] {
    return this.model.overlayBoxes;
  }

  /** Keeps `width` CSS pixels at the time axis's right end for the page's scale switches:
   *  no date is written under them. */
  setTimeAxisReserve(width: number): void {
    const w = Math.max(0, Math.round(width));
    if (w === this.model.timeAxisReserve) return;
    this.model.timeAxisReserve = w;
    this.model.relayoutInPlace();
    this.scheduler.invalidate(VIEW_LAYERS);
  }

  highlightAlertReferences(refs: readonly string[]): void {
    const drawings = new Set<string>();
    for (const r of refs) {
      const f = r.split(':');
      if (f[0] === 'drawing' && f[1]) drawings.add(f[1]);
    }
    this.model.highlightedDrawings = drawings;
    this.model.indicators.highlight(new Set(refs));
    this.scheduler.invalidate(RenderLayer.DRAWINGS | RenderLayer.DATA);
  }

  // ---- cross-pane sync ----------------------------------------------------------------

  private barDurationMs(): number {
    return timeframeToMs(this.drawings.timeframe);
  }

  setExternalCrosshair(utcMs: number | null, options: { forceTakeover?: boolean } = {}): void {
    this.model.remoteCrosshairUtcMs = utcMs !== null && Number.isFinite(utcMs) ? utcMs : null;
    const c = this.crosshair;
    let takenOver = false;
    if (c.visible && !c.isRemote) {
      if (!options.forceTakeover) return;
      c.visible = false;
      c.isRemote = false;
      c.magnetSnapped = false;
      c.magnetField = undefined;
      takenOver = true;
    }
    if (projectRemoteCrosshair(this.model, this.barDurationMs()) || takenOver) {
      this.emitReadout();
      this.scheduler.invalidate(RenderLayer.OVERLAY);
    }
  }

  getViewportCenterUtcMs(): number | null {
    return viewportCenterUtcMs(this.model, this.barDurationMs());
  }

  private emitLocalViewportCenter(): void {
    if (this.events.count('viewportCenter') === 0 || this.buffer.length === 0) return;
    const t = this.getViewportCenterUtcMs();
    if (t === null) return;
    if (this.lastEmittedCenterUtcMs !== null && Math.abs(t - this.lastEmittedCenterUtcMs) < 1) return;
    this.lastEmittedCenterUtcMs = t;
    this.events.emit('viewportCenter', t);
  }

  setExternalViewportCenter(utcMs: number): void {
    if (!Number.isFinite(utcMs) || this.buffer.length === 0 || this.interaction.isDragging) return;
    this.interaction.cancelInertia();
    const f = barIndexAtTime(this.buffer.timestamps, this.buffer.length, utcMs, this.barDurationMs());
    if (f === undefined || !Number.isFinite(f)) return;
    this.lastEmittedCenterUtcMs = Math.round(utcMs);
    if (this.timeScale.centerIndexOnViewport(f)) this.scheduler.invalidate(VIEW_LAYERS);
  }

  // ---- drawings -----------------------------------------------------------------------

  getDrawingScreenContext(): DrawingRenderContext {
    return this.drawingContext.refresh(this.drawings);
  }

  /** Ends a drawing drag the pointer still holds, before an operation pulls the drawing away. */
  private cancelDrawingDragFirst(): void {
    if (this.drawings.isDragging()) this.interaction.cancelActiveDrag();
  }

  private drawn<T>(result: T): T {
    if (result) this.scheduler.invalidate(RenderLayer.DRAWINGS);
    return result;
  }

  setDrawingCallbacks(callbacks: DrawingCallbacks): void {
    this.drawings.setCallbacks(callbacks);
  }

  setDrawingContext(symbolId: string, timeframe: string, adjustment: number | DrawingAdjustment | null = null): void {
    this.cancelDrawingDragFirst();
    this.drawings.setContext(symbolId, timeframe, adjustment);
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  setDrawingBasisReady(ready: boolean): void {
    if (!ready) this.cancelDrawingDragFirst();
    this.drawings.setPriceBasisReady(ready);
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  setAdjustmentScale(scale: number | DrawingAdjustment | null): void {
    this.drawings.setAdjustmentScale(scale);
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  loadDrawings(list: readonly DrawingObject[]): void {
    this.cancelDrawingDragFirst();
    this.drawings.loadDrawings(list);
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  getDrawings(): readonly DrawingObject[] {
    return this.drawings.getDrawings();
  }

  setActiveDrawingTool(kind: string | null): void {
    this.cancelDrawingDragFirst();
    this.drawings.setActiveTool(kind);
    this.dom.setCursor(kind !== null ? 'crosshair' : 'default');
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  getActiveDrawingTool(): string | null {
    return this.drawings.getActiveTool();
  }

  /** A copy of the selected drawing, for the toolbars that act on it; null when none. */
  getSelectedDrawing(): DrawingObject | null {
    return this.drawings.getSelectedDrawing();
  }

  /** The pane's drawing controller, whose repeat, erase and lock switches the drawing rail flips. */
  getDrawingManager(): DrawingController {
    return this.drawings;
  }

  setHideAllDrawings(on: boolean): void {
    this.drawings.setHideAll(on);
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  selectDrawing(id: string | null): void {
    this.drawings.selectDrawing(id);
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  addDrawing(drawing: DrawingObject): void {
    this.drawings.addDrawing(drawing);
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  updateDrawing(id: string, patch: DrawingPatch, options: { expectedRevision?: number; coalesceKey?: string } = {}): boolean {
    return this.drawn(this.drawings.updateDrawing(id, patch, options));
  }

  deleteDrawing(id: string, options: { respectLock?: boolean } = {}): boolean {
    return this.drawn(this.drawings.deleteDrawing(id, options));
  }

  reorderDrawing(id: string, where: 'FRONT' | 'BACK'): boolean {
    return this.drawn(this.drawings.reorderDrawing(id, where));
  }

  clearAllDrawings(): boolean {
    return this.drawn(this.drawings.clearAllDrawings());
  }

  undoDrawing(): boolean {
    return this.drawn(this.drawings.undo());
  }

  redoDrawing(): boolean {
    return this.drawn(this.drawings.redo());
  }

  /** Whether a drawing is being placed point by point (its first point is down). */
  isPlacingDrawing(): boolean {
    return this.drawings.hasActiveDraft();
  }

  cancelDrawingInteraction(): boolean {
    if (this.drawings.isDragging()) {
      this.interaction.cancelActiveDrag();
      this.scheduler.invalidate(RenderLayer.DRAWINGS);
      return true;
    }
    return this.drawn(this.drawings.finishPath() || this.drawings.cancelDraftOrTool());
  }

  setDrawingSettingsPreview(preview: DrawingObject | null): void {
    this.drawings.setSettingsPreview(preview);
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  applyRemoteDrawingPreview(message: DrawingObject): boolean {
    return this.drawn(this.drawings.applyRemotePreview(message));
  }

  clearRemoteDrawingPreview(symbolId: string, drawingId: string): boolean {
    return this.drawn(this.drawings.clearRemotePreview(symbolId, drawingId));
  }

  applyRemoteDrawingCommit(symbolId: string, action: DrawingAction): { changed: boolean; cancelActiveDrag: boolean } {
    const r = this.drawings.applyRemoteCommit(symbolId, action);
    // The controller has already dropped its drag; only the pointer's side is ended.
    if (r.cancelActiveDrag) this.interaction.cancelActiveDrag(true);
    if (r.changed || r.cancelActiveDrag) this.scheduler.invalidate(RenderLayer.DRAWINGS);
    return r;
  }

  /** Where Image drawings find their loaded pictures; takes effect at the next redraw. */
  setDrawingImageLookup(lookup: ((assetKey: string) => CanvasImageSource | null | undefined) | undefined): void {
    this.drawingContext.context.drawingImage = lookup;
  }

  refreshDrawingImages(): void {
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  setTickSize(size: number | undefined): void {
    this.drawingContext.context.tickSize = size;
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  setReplayPickMode(on: boolean): void {
    if (on === this.model.replayPickMode) return;
    this.model.replayPickMode = on;
    this.dom.setCursor(on ? 'col-resize' : 'default');
    this.scheduler.invalidate(RenderLayer.OVERLAY);
  }

  /** The indicator plot nearest to a point within 7 px, in the pane under it. */
  hitTestIndicatorAt(x: number, y: number): IndicatorHit | null {
    return hitTestIndicator(this.model, x, y);
  }

  // ---- data feed ----------------------------------------------------------------------

  setColumnarBars(bars: ColumnarBars, options: { resetView?: boolean; ipcMs?: number } = {}): void {
    this.feed.loadColumnar(bars, options.resetView !== false, options.ipcMs);
  }

  setBars(bars: readonly Bar[], options: { resetView?: boolean } = {}): void {
    this.feed.replaceBars(() => this.buffer.loadBars(bars), undefined, options.resetView !== false, false);
  }

  prependColumnarBars(page: ColumnarBars, options: { ipcMs?: number; prefixOnly?: boolean } = {}): { prependedCount: number; appendedTailCount: number } {
    return this.feed.prependColumnar(page, options);
  }

  upsertBar(bar: Bar): void {
    this.feed.receiveBar(bar);
  }

  upsertBarWithIndicators(bar: Bar, points?: readonly IndicatorPoint[], revision?: number, sessionKind?: string, reportedVolume?: number | null): void {
    this.feed.receiveBar(bar, points, revision, sessionKind, reportedVolume);
  }

  setReportedVolumes(entries: readonly (readonly [number, number])[]): void {
    this.buffer.setReportedVolumes(entries);
    this.emitReadout();
  }

  setIndicators(list: readonly ChartIndicator[], options: { preserveValues?: boolean } = {}): void {
    this.feed.setIndicators(list, options.preserveValues !== false);
  }

  getIndicators(): readonly ChartIndicator[] {
    return this.model.indicators.list;
  }

  setIndicatorVisibility(instanceId: string, visible: boolean): void {
    const ind = this.model.indicators.find(instanceId);
    if (!ind) return;
    if (visible && !ind.visible && (ind.kind === 'FVG' || ind.kind === 'SMC')) this.model.structureOverlayDirty = true;
    ind.visible = visible;
    this.model.syncMainBottomMargin();
    this.scheduler.invalidate(VIEW_LAYERS);
  }

  getIndicatorValueAt(instanceId: string, outputKey: string, barIndex: number): number {
    return this.model.indicators.valueAt(instanceId, outputKey, barIndex);
  }

  beginIndicatorSnapshot(): void {
    this.model.indicators.beginSnapshot();
  }

  cancelIndicatorSnapshot(): void {
    this.model.indicators.cancelSnapshot();
  }

  applyColumnarIndicators(payload: IndicatorSeriesPayload, merge = false, finalize = true): void {
    this.feed.applyColumnarIndicators(payload, merge, finalize);
  }

  trackBarSnapshot(): BarSnapshotTracker {
    return this.feed.trackBarSnapshot();
  }

  getLeftEdgeTriggerBars(now: number = this.now()): number {
    return this.historyPrefetch.threshold(this.timeScale.viewportWidth / Math.max(0.5, this.timeScale.barSpacing), now);
  }

  needsMoreHistory(trigger?: number): boolean {
    if (this.buffer.length === 0) return false;
    return this.timeScale.getVisibleRange().fromFloat <= (trigger ?? this.getLeftEdgeTriggerBars());
  }

  historyRequestSize(): number {
    const visible = Math.ceil(this.timeScale.viewportWidth / this.timeScale.barSpacing);
    const start = this.buffer.length > 0 ? this.timeScale.getVisibleRange().fromFloat : -visible;
    return Math.min(5000, Math.max(500, Math.ceil(this.getLeftEdgeTriggerBars() - start) + visible));
  }

  exportColumnarBars(): { count: number; timestamps: Float64Array; opens: Float64Array; highs: Float64Array; lows: Float64Array; closes: Float64Array; volumes: Float64Array } {
    const n = this.buffer.length;
    const b = this.buffer;
    return {
      count: n,
      timestamps: b.timestamps.slice(0, n),
      opens: b.opens.slice(0, n),
      highs: b.highs.slice(0, n),
      lows: b.lows.slice(0, n),
      closes: b.closes.slice(0, n),
      volumes: b.volumes.slice(0, n),
    };
  }

  exportIndicatorValues(): Map<string, Float64Array> {
    return this.model.indicators.exportValues();
  }

  applyReplaySlice(bars: ColumnarBars, values: ReadonlyMap<string, ArrayLike<number>>, options: { resetView?: boolean } = {}): void {
    this.feed.applyReplaySlice(bars, values, options.resetView === true);
  }

  getCurrentReadout(): ChartReadout | null {
    return readoutOf(this.model);
  }

  getPerformanceSnapshot(): PerfSnapshot {
    return this.perf.getSnapshot(this.now());
  }
}
