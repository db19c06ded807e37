// The one object a chart pane holds. It owns the bar buffer, the scales, the panes, the
// frame scheduler, the interaction controller and the chart's surfaces (one scene canvas
// and small sprites over it), takes bars, pages, live updates and indicator values from
// its host, and draws only in animation frames, only what was invalidated. It never
// fetches anything itself.

import { BarBuffer, type Bar, type MinMaxScan } from './bar_buffer';
import type { ColumnarBars, IndicatorSeriesPayload } from './decoders';
import { timeframeToMs } from './domain';
import { FrameScheduler, PerfMonitor, type FrameHost, type PerfSnapshot } from './frame_scheduler';
import { HistoryPrefetch } from './history';
import type {
  AlertMarker,
  ChartIndicator,
  ChartIndicatorSeries,
  CompareSeries,
  PlanLine,
  SessionBand,
} from './indicator_types';
import { InteractionController, newCrosshair, type CrosshairState, type InteractionHost, type MagnetMode } from './interaction';
import { MAIN_PANE_ID, PaneManager, type ChartLayout, type ChartPane, type PaneMetrics } from './panes';
import { PriceScale, type PriceScaleMode, type PriceTick } from './price_scale';
import {
  crosshairPieces, drawPriceMarks, hudPiece, priceMarkAreas, priceMarksKey, replayVeilPiece, separatorPiece, type PriceMarksInput, type SpritePiece,
} from './render_overlay';
import { drawCompareSeries } from './render_compare';
import { drawGridPass } from './render_grid';
import type { CandleStyle, DataPassInput } from './render_input';
import { drawDataPass } from './render_series';
import { Surfaces } from './surfaces';
import { RenderLayer, resolveTheme, type ChartTheme, type RenderLayerFlags } from './theme';
import { DEFAULT_BAR_SPACING, DEFAULT_RIGHT_OFFSET, TimeScale, type TimeTick, type VisibleRange } from './time_scale';
import type { Rect } from './panes';
import { barIndexAtTime, timeAtBarIndex, type DrawingObject } from './drawing_model';
import type { DrawingAdjustment } from './drawing_snapshot';
import { DrawingController, type DrawingAction, type DrawingCallbacks, type DrawingPatch } from './drawings/controller';
import { drawDrawingsPass } from './drawings/layer_pass';
import type { DrawingRenderContext } from './drawings/primitives';
import { measureTextCached } from './text_measure';
import { computeStructureOverlay } from './drawings/structure';
import { drawAlertMarkers, drawPlanLines, hitTestPlanLine, type PlanLineDrag, type PlanMarksInput } from './render_marks';
import { drawBridgeMarkers, drawBridgeStudies, readBridgeMarkers, readBridgeStudies, type BridgePassInput, type BridgeStudyMarker, type BridgeStudyOverlay } from './render_bridge';

export interface ChartEngineOptions {
  theme?: Partial<ChartTheme>;
  priceAxisWidth?: number;
  timeAxisHeight?: number;
  candleStyle?: CandleStyle;
  magnetMode?: MagnetMode;
  scalePriceOnly?: boolean;
  showVolume?: boolean;
  showOverlayLabels?: boolean;
  showHud?: boolean;
  priceScaleMode?: PriceScaleMode;
  pricePrecision?: number;
}

/** Platform pieces the engine needs beyond the DOM; tests replace them. */
export interface EngineDeps {
  frames?: FrameHost;
  now?: () => number;
}

export interface ChartReadout {
  barIndex: number;
  sessionKind: string;
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
  reportedVolume: number;
  volumeCompressed: boolean;
  change: number;
  changePct: number;
  isUp: boolean;
}

export interface IndicatorPoint {
  valueRef: string;
  value: number | null;
}

export interface IndicatorHit {
  instanceId: string;
  ref?: string;
}

// Kinds whose outputs may be named as alert references from a hit.
const REF_KINDS = new Set(['RSI', 'MACD', 'EMA', 'SMA', 'WMA', 'VWAP', 'BOLL', 'SUPERTREND', 'EMA_RIBBON', 'SESSION_HL', 'DONCHIAN', 'VOL', 'KDJ', 'ATR', 'OBV', 'ADX']);

export interface BarSnapshotTracker {
  stop(): void;
  replay(): void;
}

const VIEW_LAYERS = RenderLayer.GRID | RenderLayer.DATA | RenderLayer.DRAWINGS | RenderLayer.OVERLAY;
const SCENE_LAYERS = RenderLayer.GRID | RenderLayer.DATA | RenderLayer.DRAWINGS;
// Sprites in stacking order over the scene.
const Z = { separator: 1, crossV: 2, crossH: 3, magnet: 4, priceLabel: 5, timeLabel: 6, hud: 7, veil: 8 } as const;
const BAR_REV_MOD = 2 ** 30;
const POINT_REV_MOD = 2 ** 32;

type Listener<A extends unknown[]> = (...args: A) => void;

/** The user-timing mark of the first frame that drew candles, for startup profiling. */
export const FIRST_CANDLES_MARK = 'orvex:first-candles';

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

function addListener<A extends unknown[]>(set: Set<Listener<A>>, fn: Listener<A>): () => void {
  set.add(fn);
  return () => {
    set.delete(fn);
  };
}

/** Whether the live points of an update carrying `revision` are newer than the applied
 *  indicator snapshot (32-bit revisions compared modulo 2^32). */
export function livePointsAreNewer(revision: number | undefined | null, applied: number | null): boolean {
  if (revision === undefined || revision === null || applied === null) return true;
  const d = (((revision - applied) % POINT_REV_MOD) + POINT_REV_MOD) % POINT_REV_MOD;
  return d > 0 && d < 2 ** 31;
}

/** Whether a live bar with `revision` is newer than the bar snapshot (30-bit revisions). */
export function barRevisionIsNewer(revision: number | undefined | null, snapshot: number | undefined): boolean {
  if (snapshot === undefined || revision === undefined || revision === null) return true;
  const g = (((revision - snapshot) % BAR_REV_MOD) + BAR_REV_MOD) % BAR_REV_MOD;
  return g !== 0 && g < 2 ** 29;
}

export class ChartEngine {
  readonly buffer = new BarBuffer(4096);
  readonly timeScale = new TimeScale();
  readonly priceScale = new PriceScale();
  readonly paneManager: PaneManager;
  readonly perf = new PerfMonitor();
  readonly historyPrefetch = new HistoryPrefetch();
  readonly scheduler: FrameScheduler;
  readonly interaction: InteractionController;
  /** The drawings of this chart; created with the engine and living as long as it. */
  readonly drawings: DrawingController;
  theme: ChartTheme;

  private container: HTMLElement | null = null;
  private resizeObserver: ResizeObserver | null = null;
  private surfaces: Surfaces | null = null;
  private layout: ChartLayout;
  private markedFirstCandles = false;

  private priceAxisWidth: number;
  private timeAxisHeight: number;
  private candleStyle: CandleStyle;
  private magnetMode: MagnetMode;
  private scalePriceOnly: boolean;
  private showVolume: boolean;
  private showOverlayLabels: boolean;
  private showHud: boolean;
  private volumeScaleKnee = 0;
  private latestQuotePrice: number | null = null;
  private watermarkText = '';
  private timezone = 'UTC';

  private sessionBands: SessionBand[] = [];
  private indicators: ChartIndicator[] = [];
  private compareSeries: CompareSeries[] = [];
  private bridgeStudies: BridgeStudyOverlay[] = [];
  private bridgeMarkers: BridgeStudyMarker[] = [];
  private alertMarkers: AlertMarker[] = [];
  private alertDrawingIds = new Set<string>();
  private planLines: PlanLine[] = [];
  private draggedPlanLine: PlanLineDrag | null = null;
  private highlightedReferences = new Set<string>();
  private highlightedDrawings = new Set<string>();
  private structureOverlayDirty = true;
  readonly crosshair: CrosshairState = newCrosshair();

  private readonly readoutListeners = new Set<Listener<[ChartReadout | null]>>();
  private readonly paneLayoutListeners = new Set<Listener<[PaneMetrics[]]>>();
  private readonly scaleStateListeners = new Set<Listener<[]>>();
  private readonly historyNeedListeners = new Set<Listener<[number]>>();
  private readonly crosshairMoveListeners = new Set<Listener<[{ visible: boolean; utcMs: number | null; barIndex: number }]>>();
  private readonly viewportCenterListeners = new Set<Listener<[number]>>();
  private readonly barSnapshotListeners = new Set<Listener<[Bar, number | undefined, string | undefined, number | undefined]>>();
  private remoteCrosshairUtcMs: number | null = null;
  private replayPickMode = false;
  /** Host callbacks; unset ones are skipped. */
  onReplayBarPicked: ((utcMs: number) => void) | null = null;
  onIndicatorDoubleClick: ((instanceId: string) => void) | null = null;
  onIndicatorContextMenu: ((hit: IndicatorHit, clientX: number, clientY: number) => void) | null = null;
  onPriceAxisContextMenu: ((pane: { paneId: string; isMain: boolean }, clientX: number, clientY: number) => void) | null = null;
  onPlanLineClick: ((planId: string) => void) | null = null;
  onPlanLineDragCommit: ((planId: string, leg: PlanLine['leg'], price: number) => void) | null = null;
  private lastEmittedCenterUtcMs: number | null = null;

  private seriesByValueRef = new Map<string, ChartIndicatorSeries[]>();
  private seriesByInstanceKey = new Map<string, ChartIndicatorSeries>();
  private barSnapshotRevision: number | undefined = undefined;
  private appliedSnapshotRevision: number | null = null;
  private snapshotUpdates: Map<number, { revision: number; points: IndicatorPoint[] }> | null = null;

  private readonly visibleMinMax: MinMaxScan = { minPrice: 0, maxPrice: 100, maxVolume: 0, firstClose: 100, valid: false };
  private cachedPriceTicks: PriceTick[] = [];
  private cachedTimeTicks: TimeTick[] = [];
  private drawingsClearedEmpty = true;
  private drawnDrawingsKey: unknown[] = [];
  /** The newest bar changed in place since the last frame (its index), else -1. */
  private liveBarIndex = -1;
  /** The price marks and the volume scale as the scene shows them. */
  private drawnMarksKey: unknown[] = [];
  private drawnMarkAreas: Rect[] = [];
  private drawnVolume: { first: number; last: number; peak: number; knee: number } | null = null;
  private readonly scratchDrawingCtx: DrawingRenderContext;
  private drawingTextFont: string;
  private readonly now: () => number;
  private destroyed = false;

  constructor(options: ChartEngineOptions = {}, deps: EngineDeps = {}) {
    this.now = deps.now ?? (() => performance.now());
    this.theme = resolveTheme(options.theme);
    this.priceAxisWidth = options.priceAxisWidth ?? 86;
    this.timeAxisHeight = options.timeAxisHeight ?? 28;
    this.candleStyle = options.candleStyle ?? 'SOLID';
    this.magnetMode = options.magnetMode ?? 'WEAK';
    this.scalePriceOnly = options.scalePriceOnly ?? true;
    this.showVolume = options.showVolume ?? true;
    this.showOverlayLabels = options.showOverlayLabels ?? true;
    this.showHud = options.showHud ?? true;
    if (options.priceScaleMode) this.priceScale.setMode(options.priceScaleMode);
    if (options.pricePrecision !== undefined) this.priceScale.setPrecision(options.pricePrecision);
    this.paneManager = new PaneManager(this.priceScale);
    this.layout = this.paneManager.computeLayout(800, 500, this.priceAxisWidth, this.timeAxisHeight, 1);
    this.timeScale.setViewportWidth(this.layout.plotRect.width);
    this.scheduler = new FrameScheduler((flags, ts) => this.renderFrame(flags, ts), deps.frames);
    this.interaction = new InteractionController(this.makeInteractionHost(), this.now);
    this.drawingTextFont = `500 12px ${this.theme.fontFamily}`;
    this.scratchDrawingCtx = {
      plotRect: this.layout.plotRect,
      allPanesRect: this.layout.allPanesRect,
      priceAxisRect: this.layout.priceAxisRect,
      timeAxisRect: this.layout.timeAxisRect,
      timeScale: this.timeScale,
      priceScale: this.priceScale,
      buffer: this.buffer,
      barDurationMs: 60_000,
      timeframe: '1m',
      adjCurrent: null,
      dpr: this.layout.dpr,
      timezone: this.timezone,
      measureText: (text) => measureTextCached(text, this.drawingTextFont),
      measureFont: (text, font) => measureTextCached(text, font),
    };
    this.drawings = new DrawingController({
      renderContext: () => this.refreshDrawingContext(),
      crosshair: () => this.crosshair,
      layout: () => this.layout,
      theme: () => this.theme,
      now: () => this.now(),
    });
  }

  // ---- lifecycle and surfaces ---------------------------------------------------------

  mount(container: HTMLElement): void {
    this.unmount();
    this.container = container;
    const st = container.style;
    st.position = 'relative';
    st.overflow = 'hidden';
    st.userSelect = 'none';
    st.touchAction = 'none';
    st.background = this.theme.background;
    this.surfaces = new Surfaces(container);
    this.resizeToContainer();
    this.interaction.attach(container);
    if (typeof ResizeObserver === 'function') {
      this.resizeObserver = new ResizeObserver(() => this.resizeToContainer());
      this.resizeObserver.observe(container);
    }
    this.scheduler.invalidate(RenderLayer.ALL);
  }

  unmount(): void {
    this.interaction.detach();
    this.resizeObserver?.disconnect();
    this.resizeObserver = null;
    this.surfaces?.destroy();
    this.surfaces = null;
    this.container = null;
  }

  destroy(): void {
    this.destroyed = true;
    this.scheduler.destroy();
    this.unmount();
    this.drawings.setCallbacks({});
    this.readoutListeners.clear();
    this.paneLayoutListeners.clear();
    this.scaleStateListeners.clear();
    this.historyNeedListeners.clear();
    this.crosshairMoveListeners.clear();
    this.viewportCenterListeners.clear();
    this.timeScale.constrainPanToLoadedHistory = false;
  }

  get isDestroyed(): boolean {
    return this.destroyed;
  }

  getLayout(): ChartLayout {
    return this.layout;
  }

  resizeToContainer(): void {
    const container = this.container;
    if (!container || !this.surfaces) return;
    const box = container.getBoundingClientRect();
    if (box.width < 10 || box.height < 10) return;
    const w = Math.max(140, Math.floor(box.width));
    const h = Math.max(90, Math.floor(box.height));
    const dpr = Math.max(1, (typeof window !== 'undefined' && window.devicePixelRatio) || 1);
    const l = this.layout;
    // The observer reports the first size right after mount(): a box that did not change
    // keeps its canvas, whose reallocation is the costly part of a resize.
    if (!this.surfaces.resize(w, h, dpr) && l.totalWidth === w && l.totalHeight === h && l.dpr === dpr) return;
    this.layout = this.paneManager.computeLayout(w, h, this.priceAxisWidth, this.timeAxisHeight, dpr);
    this.timeScale.setViewportWidth(this.layout.plotRect.width);
    this.emitPaneLayout();
    this.scheduler.invalidate(RenderLayer.ALL);
  }

  private recomputeLayoutAndNotify(): void {
    const l = this.layout;
    this.layout = this.paneManager.computeLayout(l.totalWidth, l.totalHeight, this.priceAxisWidth, this.timeAxisHeight, l.dpr);
    this.timeScale.setViewportWidth(this.layout.plotRect.width);
    this.emitPaneLayout();
  }

  /** PNG data URL of the chart as shown, with an optional caption; null on any failure. */
  captureSnapshot(caption?: string): string | null {
    if (!this.surfaces || typeof document === 'undefined') return null;
    const { totalWidth: w, totalHeight: h, dpr } = this.layout;
    if (w <= 0 || h <= 0) return null;
    try {
      const out = document.createElement('canvas');
      out.width = Math.round(w * dpr);
      out.height = Math.round(h * dpr);
      const ctx = out.getContext('2d');
      if (!ctx) return null;
      ctx.fillStyle = this.theme.background;
      ctx.fillRect(0, 0, out.width, out.height);
      this.surfaces.composeInto(ctx);
      if (caption) {
        ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
        ctx.font = `600 11.5px ${this.theme.fontFamily}`;
        const bw = ctx.measureText(caption).width + 18;
        const bx = this.layout.plotRect.x + 10;
        const by = this.layout.plotRect.y + 8;
        ctx.fillStyle = this.theme.hudBg || 'rgba(11, 14, 20, 0.84)';
        ctx.beginPath();
        if (typeof ctx.roundRect === 'function') ctx.roundRect(bx, by, bw, 24, 5);
        else ctx.rect(bx, by, bw, 24);
        ctx.fill();
        ctx.strokeStyle = this.theme.borderColor;
        ctx.lineWidth = 1;
        ctx.stroke();
        ctx.fillStyle = this.theme.textHighlight;
        ctx.textBaseline = 'middle';
        ctx.textAlign = 'left';
        ctx.fillText(caption, bx + 9, by + 24 * 0.52);
      }
      return out.toDataURL('image/png');
    } catch {
      return null;
    }
  }

  // ---- events -----------------------------------------------------------------------

  private emitPaneLayout(): void {
    if (this.layout.panes.length === 0 || this.paneLayoutListeners.size === 0) return;
    for (const fn of this.paneLayoutListeners) fn(this.layout.panes);
  }

  private emitScaleState(): void {
    for (const fn of this.scaleStateListeners) fn();
  }

  private emitReadout(): void {
    if (this.readoutListeners.size === 0) return;
    const r = this.getCurrentReadout();
    for (const fn of this.readoutListeners) fn(r);
  }

  private syncLayoutAutoScaleFlags(): void {
    this.layout.panes.forEach((m) => {
      const p = this.paneManager.getById(m.id);
      if (p) m.isAutoScale = p.priceScale.isAutoScale;
    });
    this.emitPaneLayout();
  }

  onPaneLayoutChange(fn: (panes: PaneMetrics[]) => void): () => void {
    const remove = addListener(this.paneLayoutListeners, fn);
    if (this.layout.panes.length > 0) fn(this.layout.panes);
    return remove;
  }

  onScaleStateChange(fn: () => void): () => void {
    return addListener(this.scaleStateListeners, fn);
  }

  onReadoutChange(fn: (r: ChartReadout | null) => void): () => void {
    const remove = addListener(this.readoutListeners, fn);
    fn(this.getCurrentReadout());
    return remove;
  }

  onCrosshairMove(fn: (e: { visible: boolean; utcMs: number | null; barIndex: number }) => void): () => void {
    return addListener(this.crosshairMoveListeners, fn);
  }

  onViewportCenterChange(fn: (utcMs: number) => void): () => void {
    return addListener(this.viewportCenterListeners, fn);
  }

  onNeedMoreHistory(fn: (oldestUtcMs: number) => void): () => void {
    this.historyNeedListeners.add(fn);
    this.timeScale.constrainPanToLoadedHistory = true;
    return () => {
      this.historyNeedListeners.delete(fn);
      if (this.historyNeedListeners.size === 0) this.timeScale.constrainPanToLoadedHistory = false;
    };
  }

  invalidate(flags: RenderLayerFlags): void {
    this.scheduler.invalidate(flags);
  }

  // ---- panes and scales -----------------------------------------------------------------

  private paneScale(id: string): PriceScale | undefined {
    return this.paneManager.getById(id)?.priceScale;
  }

  setScalePriceOnly(on: boolean): void {
    if (on === this.scalePriceOnly) return;
    this.scalePriceOnly = on;
    this.emitScaleState();
    this.scheduler.invalidate(VIEW_LAYERS);
  }

  getScalePriceOnly(): boolean {
    return this.scalePriceOnly;
  }

  setPaneAutoScale(id: string, on: boolean): void {
    const s = this.paneScale(id);
    if (!s || !s.setAutoScale(on, this.now())) return;
    this.syncLayoutAutoScaleFlags();
    this.emitScaleState();
    this.scheduler.invalidate(VIEW_LAYERS);
  }

  togglePaneAutoScale(id: string): boolean {
    const s = this.paneScale(id);
    if (!s) return true;
    this.setPaneAutoScale(id, !s.isAutoScale);
    return s.isAutoScale;
  }

  isPaneAutoScale(id: string): boolean {
    return this.paneScale(id)?.isAutoScale ?? true;
  }

  resetPaneScale(id: string): void {
    const s = this.paneScale(id);
    if (!s) return;
    s.animateResetToAuto(this.now());
    this.syncLayoutAutoScaleFlags();
    this.emitScaleState();
    this.scheduler.invalidate(VIEW_LAYERS);
  }

  private afterPaneChange(): void {
    this.interaction.cancelActiveDrag();
    this.recomputeLayoutAndNotify();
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
    this.recomputeLayoutAndNotify();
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
    this.watermarkText = text;
    this.scheduler.invalidate(RenderLayer.GRID);
  }

  /** The zone the time axis and the crosshair label read times in. */
  getTimezone(): string {
    return this.timezone;
  }

  setTimezone(zone: string): void {
    const z = zone || 'UTC';
    if (z === this.timezone) return;
    this.timezone = z;
    this.scheduler.invalidate(VIEW_LAYERS);
  }

  setSessionBands(bands: readonly SessionBand[]): void {
    this.sessionBands = bands.map((b) => ({ ...b }));
    this.emitReadout();
    this.scheduler.invalidate(RenderLayer.GRID);
  }

  setPricePrecision(digits: number): void {
    this.priceScale.setPrecision(digits);
    const width = digits >= 6 ? 102 : 86;
    if (width !== this.priceAxisWidth) {
      this.priceAxisWidth = width;
      this.recomputeLayoutAndNotify();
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
    this.candleStyle = style;
    this.scheduler.invalidate(RenderLayer.DATA);
  }

  setMagnetMode(mode: MagnetMode): void {
    this.magnetMode = mode;
    this.interaction.recomputeCrosshairFromLastRaw();
    this.scheduler.invalidate(RenderLayer.OVERLAY);
  }

  setShowVolume(on: boolean): void {
    this.showVolume = on;
    this.syncMainBottomMargin();
    this.scheduler.invalidate(VIEW_LAYERS);
  }

  setShowOverlayLabels(on: boolean): void {
    if (on === this.showOverlayLabels) return;
    this.showOverlayLabels = on;
    this.scheduler.invalidate(RenderLayer.DATA | RenderLayer.DRAWINGS);
  }

  setLatestQuotePrice(price: number | null): void {
    const p = price !== null && Number.isFinite(price) ? price : null;
    if (p === this.latestQuotePrice) return;
    this.latestQuotePrice = p;
    this.scheduler.invalidate(RenderLayer.OVERLAY);
  }

  setShowHud(on: boolean): void {
    this.showHud = on;
    this.scheduler.invalidate(RenderLayer.OVERLAY);
  }

  setTheme(partial: Partial<ChartTheme>): void {
    this.theme = resolveTheme(partial);
    if (this.container) this.container.style.background = this.theme.background;
    this.scheduler.invalidate(RenderLayer.ALL);
  }

  getTheme(): ChartTheme {
    return this.theme;
  }

  setCompareSeries(list: readonly CompareSeries[]): void {
    this.compareSeries = [...list];
    this.scheduler.invalidate(RenderLayer.DATA | RenderLayer.OVERLAY);
  }

  /** The local bridge's studies and markers, as it sent them; empty lists clear both. */
  setBridgeStudies(studies: readonly unknown[], markers: readonly unknown[]): void {
    this.bridgeStudies = readBridgeStudies(studies);
    this.bridgeMarkers = readBridgeMarkers(markers);
    this.scheduler.invalidate(RenderLayer.DATA | RenderLayer.DRAWINGS | RenderLayer.OVERLAY);
  }

  getBridgeStudies(): { studies: readonly BridgeStudyOverlay[]; markers: readonly BridgeStudyMarker[] } {
    return { studies: this.bridgeStudies, markers: this.bridgeMarkers };
  }

  /** One-minute bars for volume profiles that ask for minute data; nothing clears them. */
  setProfileMinutes(buffer?: BarBuffer): void {
    this.scratchDrawingCtx.profileMinutes = buffer && buffer.length > 0 ? buffer : undefined;
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  /** Drawings that carry an alert (they get a bell) and the markers of plan signals. */
  setAlertAnnotations(drawingIds: Iterable<string>, markers: readonly AlertMarker[]): void {
    this.alertDrawingIds = new Set(drawingIds);
    this.alertMarkers = [...markers];
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  setPlanLines(lines: readonly PlanLine[]): void {
    this.planLines = [...lines];
    const drag = this.draggedPlanLine;
    // A line that vanished under the pointer (plan finished or edited elsewhere) ends
    // its drag; committing a price for it now would rewrite a plan nobody is looking at.
    if (drag && !this.planLines.some((l) => l.planId === drag.line.planId && l.leg === drag.line.leg)) this.draggedPlanLine = null;
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  getPlanLines(): readonly PlanLine[] {
    return this.planLines;
  }

  highlightAlertReferences(refs: readonly string[]): void {
    this.highlightedReferences = new Set(refs);
    this.highlightedDrawings = new Set();
    for (const r of refs) {
      const f = r.split(':');
      if (f[0] === 'drawing' && f[1]) this.highlightedDrawings.add(f[1]);
    }
    for (const ind of this.indicators) for (const s of ind.series) s.alertHighlighted = this.highlightedReferences.has(s.valueRef);
    this.scheduler.invalidate(RenderLayer.DRAWINGS | RenderLayer.DATA);
  }

  private hasVisibleSubPaneVolume(): boolean {
    return this.indicators.some((i) => i.visible && i.kind === 'VOL' && i.paneId !== MAIN_PANE_ID);
  }

  private volumeOverlayOn(): boolean {
    return this.showVolume && !this.hasVisibleSubPaneVolume();
  }

  private syncMainBottomMargin(): void {
    if (this.volumeOverlayOn()) this.priceScale.setMargins(0.08, 0.2);
    else this.priceScale.setMargins(0.08, 0.08);
  }

  // ---- cross-pane sync ----------------------------------------------------------------

  private barDurationMs(): number {
    return timeframeToMs(this.drawings.timeframe);
  }

  setExternalCrosshair(utcMs: number | null, options: { forceTakeover?: boolean } = {}): void {
    this.remoteCrosshairUtcMs = utcMs !== null && Number.isFinite(utcMs) ? utcMs : null;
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
    if (this.applyRemoteCrosshairProjection() || takenOver) {
      this.emitReadout();
      this.scheduler.invalidate(RenderLayer.OVERLAY);
    }
  }

  private applyRemoteCrosshairProjection(): boolean {
    const c = this.crosshair;
    const t = this.remoteCrosshairUtcMs;
    const n = this.buffer.length;
    const hide = () => {
      if (c.visible && c.isRemote) {
        c.visible = false;
        return true;
      }
      return false;
    };
    if (t === null || n === 0) return hide();
    // last bar whose time <= t
    let lo = 0;
    let hi = n - 1;
    let p = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >>> 1;
      if (this.buffer.timestamps[mid]! <= t) {
        p = mid;
        lo = mid + 1;
      } else hi = mid - 1;
    }
    const plot = this.layout.plotRect;
    if (p < 0 || (p === n - 1 && t - this.buffer.timestamps[p]! > this.barDurationMs())) return hide();
    const x = plot.x + this.timeScale.indexToCoordinate(p);
    if (x < plot.x - 1 || x > plot.x + plot.width + 1) return hide();
    const changed = !(c.visible && c.isRemote) || c.barIndex !== p || Math.abs(c.x - x) > 0.25;
    c.visible = true;
    c.isRemote = true;
    c.barIndex = p;
    c.x = x;
    c.y = -1;
    c.utcMs = this.buffer.timestamps[p]!;
    c.magnetSnapped = false;
    c.magnetField = undefined;
    c.activePaneId = MAIN_PANE_ID;
    return changed;
  }

  getViewportCenterUtcMs(): number | null {
    const n = this.buffer.length;
    if (n === 0) return null;
    const f = this.timeScale.coordinateToFloatIndex(this.timeScale.viewportWidth / 2);
    const t = timeAtBarIndex(this.buffer.timestamps, n, f, this.barDurationMs());
    return t === undefined ? null : Math.round(t);
  }

  private emitLocalViewportCenter(): void {
    if (this.viewportCenterListeners.size === 0 || this.buffer.length === 0) return;
    const t = this.getViewportCenterUtcMs();
    if (t === null) return;
    if (this.lastEmittedCenterUtcMs !== null && Math.abs(t - this.lastEmittedCenterUtcMs) < 1) return;
    this.lastEmittedCenterUtcMs = t;
    for (const fn of this.viewportCenterListeners) fn(t);
  }

  setExternalViewportCenter(utcMs: number): void {
    if (!Number.isFinite(utcMs) || this.buffer.length === 0 || this.interaction.isDragging) return;
    this.interaction.cancelInertia();
    const f = barIndexAtTime(this.buffer.timestamps, this.buffer.length, utcMs, this.barDurationMs());
    if (f === undefined || !Number.isFinite(f)) return;
    this.lastEmittedCenterUtcMs = Math.round(utcMs);
    if (this.timeScale.centerIndexOnViewport(f)) this.scheduler.invalidate(VIEW_LAYERS);
  }

  // ---- the interaction host -----------------------------------------------------------

  private usableHeight(): number {
    return Math.max(80, this.layout.totalHeight - this.timeAxisHeight);
  }

  private makeInteractionHost(): InteractionHost {
    return {
      getLayout: () => this.layout,
      getTimeScale: () => this.timeScale,
      getPriceScale: () => this.priceScale,
      getBuffer: () => this.buffer,
      getMagnetMode: () => this.magnetMode,
      getCrosshair: () => this.crosshair,
      getPanePriceScale: (index) => this.paneManager.getAt(index)?.priceScale,
      getPanePriceScaleById: (id) => this.paneScale(id),
      setCursor: (cursor) => {
        if (this.container) this.container.style.cursor = cursor;
      },
      invalidate: (flags) => this.scheduler.invalidate(flags),
      notifyHoverChanged: () => this.emitReadout(),
      notifyScaleStateChanged: () => {
        this.syncLayoutAutoScaleFlags();
        this.emitScaleState();
      },
      notifyLocalCrosshairChange: (visible, utcMs, barIndex) => {
        if (visible) this.remoteCrosshairUtcMs = null;
        for (const fn of this.crosshairMoveListeners) fn({ visible, utcMs, barIndex });
      },
      notifyLocalViewportPan: () => this.emitLocalViewportCenter(),
      beginPaneSeparatorDrag: (index) => this.paneManager.beginSeparatorDrag(index, this.usableHeight()),
      dragPaneSeparatorTo: (dy) => {
        const changed = this.paneManager.dragSeparatorTo(dy, this.usableHeight());
        if (changed) this.recomputeLayoutAndNotify();
        return changed;
      },
      resizePaneSeparator: (index, dy) => {
        const changed = this.paneManager.resizeSeparator(index, dy, this.usableHeight());
        if (changed) this.recomputeLayoutAndNotify();
        return changed;
      },
      endPaneSeparatorDrag: () => this.paneManager.endSeparatorDrag(),
      resetPaneHeights: () => {
        this.paneManager.resetHeights();
        this.recomputeLayoutAndNotify();
      },
      onDrawingPointerDown: (x, y, shift, inMain) => {
        if (this.replayPickMode && inMain && this.buffer.length > 0) {
          const plot = this.layout.plotRect;
          const i = Math.max(0, Math.min(this.buffer.length - 1, Math.round(this.timeScale.coordinateToFloatIndex(x - plot.x))));
          const t = this.buffer.timestamps[i]!;
          if (Number.isFinite(t)) this.onReplayBarPicked?.(t);
          return { consumed: true, startDrag: false, cursor: 'col-resize', dirty: RenderLayer.OVERLAY };
        }
        if (inMain && this.drawings.getActiveTool() === null) {
          const line = this.planLineAt(x, y);
          if (line) {
            this.draggedPlanLine = { line, previewPrice: line.price, startY: y, moved: false };
            return { consumed: true, startDrag: true, cursor: line.draggable ? 'ns-resize' : 'pointer', dirty: RenderLayer.DRAWINGS };
          }
        }
        return this.drawings.handlePointerDown(x, y, shift, inMain);
      },
      onDrawingPointerMove: (x, y, shift, inMain) => {
        const drag = this.draggedPlanLine;
        if (drag) {
          if (drag.line.draggable && Math.abs(y - drag.startY) >= 3) drag.moved = true;
          if (drag.moved) {
            // A pointer above or below every price keeps the last good preview: a plan
            // must never be rewritten to a price of zero or less.
            const p = this.priceScale.coordinateToPrice(y - this.layout.plotRect.y);
            if (Number.isFinite(p) && p > 0) {
              const k = 10 ** this.priceScale.precision;
              const r = Math.round(p * k) / k;
              if (r > 0) drag.previewPrice = r;
            }
          }
          return { consumed: true, cursor: drag.line.draggable ? 'ns-resize' : 'pointer', dirty: RenderLayer.DRAWINGS };
        }
        const r = this.drawings.handlePointerMove(x, y, shift, inMain);
        if (!r.consumed && r.cursor === undefined && inMain && this.drawings.getActiveTool() === null) {
          const line = this.planLineAt(x, y);
          if (line) return { ...r, cursor: line.draggable ? 'ns-resize' : 'pointer' };
        }
        return r;
      },
      onDrawingPointerUp: () => {
        const drag = this.draggedPlanLine;
        if (drag) {
          this.draggedPlanLine = null;
          if (drag.line.draggable && drag.moved) this.onPlanLineDragCommit?.(drag.line.planId, drag.line.leg, drag.previewPrice);
          else this.onPlanLineClick?.(drag.line.planId);
          return { wasDragging: true, dirty: RenderLayer.DRAWINGS };
        }
        return this.drawings.handlePointerUp();
      },
      onDrawingPointerLeave: () => this.drawings.handlePointerLeave(),
      onDrawingDoubleClick: (x, y) => this.drawings.handleDoubleClick(x, y),
      onDrawingContextMenu: (x, y, cx, cy) => {
        if (this.drawings.handleContextMenu(x, y, cx, cy)) return true;
        const hit = this.onIndicatorContextMenu ? this.hitTestIndicatorAt(x, y) : null;
        if (!hit) return false;
        this.onIndicatorContextMenu!(hit, cx, cy);
        return true;
      },
      onIndicatorDoubleClick: (x, y) => {
        const hit = this.onIndicatorDoubleClick ? this.hitTestIndicatorAt(x, y) : null;
        if (hit) this.onIndicatorDoubleClick!(hit.instanceId);
      },
      onPriceAxisContextMenu: (paneId, isMain, cx, cy) => {
        if (!this.onPriceAxisContextMenu) return false;
        this.onPriceAxisContextMenu({ paneId, isMain }, cx, cy);
        return true;
      },
      cancelDrawingDrag: () => {
        if (this.draggedPlanLine) {
          this.draggedPlanLine = null;
          this.scheduler.invalidate(RenderLayer.DRAWINGS);
        } else if (this.drawings.cancelDraftOrTool()) this.scheduler.invalidate(RenderLayer.DRAWINGS);
      },
    };
  }

  private planLineAt(x: number, y: number) {
    return hitTestPlanLine(this.planLines, this.buffer.length, this.layout.plotRect, this.priceScale, x, y);
  }

  // ---- drawings -----------------------------------------------------------------------

  /** Refreshes the one render context that the controller and the renderers share. */
  private refreshDrawingContext(): DrawingRenderContext {
    const s = this.scratchDrawingCtx;
    const l = this.layout;
    const ctl = this.drawings;
    const ms = timeframeToMs(ctl.timeframe);
    s.plotRect = l.plotRect;
    s.allPanesRect = l.allPanesRect.height > 0 ? l.allPanesRect : l.plotRect;
    s.priceAxisRect = l.priceAxisRect;
    s.timeAxisRect = l.timeAxisRect;
    s.barDurationMs = Number.isFinite(ms) && ms > 0 ? ms : 60_000;
    s.timeframe = ctl.timeframe;
    s.adjCurrent = ctl.adjCurrent;
    s.dpr = l.dpr;
    s.timezone = this.timezone;
    return s;
  }

  getDrawingScreenContext(): DrawingRenderContext {
    return this.refreshDrawingContext();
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
    if (this.container) this.container.style.cursor = kind !== null ? 'crosshair' : 'default';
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
    this.scratchDrawingCtx.drawingImage = lookup;
  }

  refreshDrawingImages(): void {
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  setTickSize(size: number | undefined): void {
    this.scratchDrawingCtx.tickSize = size;
    this.scheduler.invalidate(RenderLayer.DRAWINGS);
  }

  setReplayPickMode(on: boolean): void {
    if (on === this.replayPickMode) return;
    this.replayPickMode = on;
    if (this.container) this.container.style.cursor = on ? 'col-resize' : 'default';
    this.scheduler.invalidate(RenderLayer.OVERLAY);
  }

  /** The indicator plot nearest to a point within 7 px, in the pane under it. */
  hitTestIndicatorAt(x: number, y: number): IndicatorHit | null {
    const m = this.layout.panes.find(
      (p) => !p.hiddenByMaximize && !p.collapsed && p.plotRect.height > 0 && y >= p.plotRect.y && y < p.plotRect.y + p.plotRect.height,
    );
    const paneScale = m ? this.paneScale(m.id) : undefined;
    if (!m || !paneScale) return null;
    const f = this.timeScale.coordinateToFloatIndex(x - m.plotRect.x);
    const d = Math.floor(f);
    const py = y - m.plotRect.y;
    const spacing = this.timeScale.barSpacing;
    let best = 7;
    let hit: IndicatorHit | null = null;
    for (const ind of this.indicators) {
      if (!ind.visible || ind.paneId !== m.id) continue;
      const scale = ind.scaleBinding === 'OWN_SCALE' && ind.ownPriceScale ? ind.ownPriceScale : paneScale;
      for (const s of ind.series) {
        if (s.plotType === 'STRUCTURE' || s.plotType === 'HIDDEN' || d < 0 || d >= s.length) continue;
        const k = Math.max(0, Math.min(s.length - 1, Math.round(f)));
        let dist: number;
        let limit = best;
        if (s.plotType === 'DOT' || s.plotType === 'MARKER_ABOVE' || s.plotType === 'MARKER_BELOW') {
          const v = s.values[k]!;
          if (!Number.isFinite(v)) continue;
          const shift = s.plotType === 'MARKER_ABOVE' ? -10 : s.plotType === 'MARKER_BELOW' ? 10 : 0;
          dist = Math.hypot(Math.abs(f - k) * spacing, py - (scale.priceToCoordinate(v) + shift));
          limit = best + 4;
        } else {
          const v = s.values[d]!;
          if (!Number.isFinite(v)) continue;
          if (s.plotType === 'HISTOGRAM' || s.plotType === 'VOLUME_BAR') {
            const zero = scale.priceToCoordinate(0);
            const top = scale.priceToCoordinate(s.values[k]!);
            const lo = Math.min(zero, top);
            const hi = Math.max(zero, top);
            dist = 4 + (py < lo ? lo - py : py > hi ? py - hi : 0);
          } else {
            const next = d + 1 < s.length && Number.isFinite(s.values[d + 1]!) ? s.values[d + 1]! : v;
            dist = Math.abs(py - scale.priceToCoordinate(v + (next - v) * (f - d)));
          }
        }
        if (!(dist <= limit)) continue;
        best = Math.min(best, dist);
        hit = REF_KINDS.has(ind.kind) ? { instanceId: ind.instanceId, ref: s.valueRef } : { instanceId: ind.instanceId };
      }
    }
    return hit;
  }

  // ---- data feed ----------------------------------------------------------------------

  private clearIndicatorValues(): void {
    for (const ind of this.indicators) {
      for (const s of ind.series) {
        s.values.fill(NaN);
        s.length = 0;
      }
    }
  }

  setColumnarBars(bars: ColumnarBars, options: { resetView?: boolean; ipcMs?: number } = {}): void {
    this.replaceBars(() => this.buffer.loadColumnar(bars), bars.marketRevision, options.resetView !== false, true, options.ipcMs);
  }

  setBars(bars: readonly Bar[], options: { resetView?: boolean } = {}): void {
    this.replaceBars(() => this.buffer.loadBars(bars), undefined, options.resetView !== false, false);
  }

  private replaceBars(load: () => void, revision: number | undefined, resetView: boolean, columnar: boolean, ipcMs?: number): void {
    if (resetView) this.historyPrefetch.reset();
    this.appliedSnapshotRevision = null;
    this.snapshotUpdates = null;
    this.barSnapshotRevision = revision;
    this.interaction.cancelInertia();
    if (columnar && this.drawings.isDragging()) this.interaction.cancelActiveDrag();
    this.structureOverlayDirty = true;
    this.clearIndicatorValues();
    load();
    this.timeScale.setBarCount(this.buffer.length);
    if (columnar && ipcMs !== undefined) this.perf.recordIpcLatency(ipcMs);
    if (resetView) {
      this.remoteCrosshairUtcMs = null;
      if (this.crosshair.isRemote) this.crosshair.visible = false;
      this.timeScale.setBarSpacing(DEFAULT_BAR_SPACING);
      this.timeScale.scrollToRealtime(DEFAULT_RIGHT_OFFSET);
      this.updateAutoRanges();
      for (const p of this.paneManager.list()) p.priceScale.snapToAutoScale();
      this.syncLayoutAutoScaleFlags();
      this.emitScaleState();
    }
    this.emitReadout();
    this.scheduler.invalidate(RenderLayer.ALL);
  }

  prependColumnarBars(page: ColumnarBars, options: { ipcMs?: number; prefixOnly?: boolean } = {}): { prependedCount: number; appendedTailCount: number } {
    if (page.count === 0) return { prependedCount: 0, appendedTailCount: 0 };
    if (!options.prefixOnly) this.barSnapshotRevision = page.marketRevision;
    const old = this.buffer.length;
    if (old === 0) {
      const rev = this.barSnapshotRevision;
      this.setColumnarBars(page, { resetView: false, ipcMs: options.ipcMs });
      this.barSnapshotRevision = options.prefixOnly ? rev : page.marketRevision;
      return { prependedCount: page.count, appendedTailCount: 0 };
    }
    const firstTime = this.buffer.timestamps[0]!;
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
    const offsetBefore = this.timeScale.rightOffset;
    if (options.prefixOnly) this.buffer.prependColumnar(page);
    else this.buffer.loadColumnar(page); // a full page holds the whole series
    this.timeScale.setBarCount(this.buffer.length);
    if (tail !== 0) this.timeScale.setRightOffset(offsetBefore - tail);
    if (p > 0) {
      if (this.crosshair.visible) this.crosshair.barIndex += p;
      this.drawings.shiftActiveDragIndices(p);
      const cap = this.buffer.capacity;
      for (const ind of this.indicators) {
        for (const s of ind.series) {
          if (s.length === 0) continue;
          const needed = Math.max(Math.max(m + 64, cap), s.length + p);
          if (s.values.length < needed) {
            const a = new Float64Array(needed).fill(NaN);
            a.set(s.values.subarray(0, s.length), p);
            s.values = a;
          } else {
            s.values.copyWithin(p, 0, s.length);
            s.values.fill(NaN, 0, p);
            s.values.fill(NaN, s.length + p);
          }
          s.length = Math.min(m, s.length + p);
        }
      }
    }
    if (options.ipcMs !== undefined) this.perf.recordIpcLatency(options.ipcMs);
    this.structureOverlayDirty = true;
    this.emitReadout();
    this.scheduler.invalidate(RenderLayer.ALL);
    return { prependedCount: p, appendedTailCount: Math.max(0, tail) };
  }

  upsertBar(bar: Bar): void {
    this.upsertBarWithIndicators(bar);
  }

  upsertBarWithIndicators(bar: Bar, points?: readonly IndicatorPoint[], revision?: number, sessionKind?: string, reportedVolume?: number | null): void {
    for (const fn of this.barSnapshotListeners) fn(bar, revision, sessionKind, reportedVolume ?? undefined);
    this.applyBarWithIndicators(bar, points, revision, sessionKind, reportedVolume);
  }

  private applyBarWithIndicators(bar: Bar, points: readonly IndicatorPoint[] | undefined, revision: number | undefined, sessionKind: string | undefined, reportedVolume: number | null | undefined): void {
    if (!barRevisionIsNewer(revision, this.barSnapshotRevision)) return;
    const r = this.buffer.upsertBar(bar);
    this.perf.recordTick(this.now());
    if (!r.applied) return;
    this.structureOverlayDirty = true;
    this.buffer.recordReportedVolume(bar.time, reportedVolume);
    if (points && points.length > 0) {
      if (livePointsAreNewer(revision, this.appliedSnapshotRevision)) this.applyLivePoints(r.index, points);
      if (this.snapshotUpdates && revision !== undefined) {
        this.snapshotUpdates.delete(bar.time);
        this.snapshotUpdates.set(bar.time, { revision, points: [...points] });
      }
    }
    if (r.isNewBar) {
      if (sessionKind === 'PRE' || sessionKind === 'POST' || sessionKind === 'OVERNIGHT') {
        const last = this.sessionBands[this.sessionBands.length - 1];
        if (last && last.kind === sessionKind && last.endIndex === r.index - 1) last.endIndex = r.index;
        else if (!last || last.endIndex < r.index) this.sessionBands.push({ startIndex: r.index, endIndex: r.index, kind: sessionKind });
      }
      this.timeScale.setBarCount(this.buffer.length, true);
    }
    const c = this.crosshair;
    if (!c.visible || c.barIndex === this.buffer.length - 1 || c.barIndex === r.index) this.emitReadout();
    if (r.isNewBar) {
      this.scheduler.invalidate(VIEW_LAYERS);
      return;
    }
    // Two different bars changed before one frame: nothing local about that.
    this.liveBarIndex = this.liveBarIndex === -1 || this.liveBarIndex === r.index ? r.index : -2;
    this.scheduler.invalidate(
      (this.liveBarIndex >= 0 ? RenderLayer.LIVE_BAR : RenderLayer.DATA) | RenderLayer.OVERLAY | (this.drawings.hasBarDependentDrawings() ? RenderLayer.DRAWINGS : 0),
    );
  }

  private applyLivePoints(index: number, points: readonly IndicatorPoint[]): void {
    for (const pt of points) {
      const list = this.seriesByValueRef.get(pt.valueRef);
      if (!list) continue;
      for (const s of list) {
        if (index >= s.values.length) {
          const a = new Float64Array(Math.max(2 * s.values.length, index + 64, 256)).fill(NaN);
          a.set(s.values.subarray(0, s.length));
          s.values = a;
        }
        if (index > s.length) s.values.fill(NaN, s.length, index);
        s.values[index] = pt.value === null ? NaN : pt.value;
        s.length = Math.max(s.length, index + 1);
      }
    }
  }

  setReportedVolumes(entries: readonly (readonly [number, number])[]): void {
    this.buffer.setReportedVolumes(entries);
    this.emitReadout();
  }

  setIndicators(list: readonly ChartIndicator[], options: { preserveValues?: boolean } = {}): void {
    const preserve = options.preserveValues !== false;
    const remembered = new Map<string, { values: Float64Array; length: number }>();
    if (preserve) {
      for (const [ref, series] of this.seriesByValueRef) {
        const first = series[0];
        if (first && first.length > 0) remembered.set(ref, { values: first.values, length: first.length });
      }
    }
    this.indicators = [...list];
    this.seriesByValueRef = new Map();
    this.seriesByInstanceKey = new Map();
    for (const ind of this.indicators) {
      for (const s of ind.series) {
        s.alertHighlighted = this.highlightedReferences.has(s.valueRef);
        const r = remembered.get(s.valueRef);
        if (preserve && s.length === 0 && r) {
          s.values = r.values.slice();
          s.length = r.length;
        }
        const l = this.seriesByValueRef.get(s.valueRef);
        if (l) l.push(s);
        else this.seriesByValueRef.set(s.valueRef, [s]);
        this.seriesByInstanceKey.set(`${ind.instanceId}:${s.outputKey}`, s);
      }
    }
    this.structureOverlayDirty = true;
    const changed = this.paneManager.syncSubPanes(this.indicators.filter((i) => i.paneId !== MAIN_PANE_ID).map((i) => i.paneId));
    this.syncMainBottomMargin();
    for (const ind of this.indicators) {
      if (ind.paneId === MAIN_PANE_ID) continue;
      const scale = this.paneScale(ind.paneId);
      if (!scale) continue;
      const hint = ind.scaleHint;
      scale.setFormatMode(hint?.compactAxis ? 'COMPACT' : 'PRICE');
      scale.setPrecision(hint?.precision ?? 2);
      if (hint?.pinBottomZero) scale.setMargins(0.14, 0);
      else scale.setMargins(0.12, 0.12);
    }
    if (changed) {
      this.interaction.cancelActiveDrag();
      this.recomputeLayoutAndNotify();
    } else this.emitPaneLayout();
    this.emitScaleState();
    this.emitReadout();
    this.scheduler.invalidate(RenderLayer.ALL);
  }

  getIndicators(): readonly ChartIndicator[] {
    return this.indicators;
  }

  setIndicatorVisibility(instanceId: string, visible: boolean): void {
    const ind = this.indicators.find((i) => i.instanceId === instanceId);
    if (!ind) return;
    if (visible && !ind.visible && (ind.kind === 'FVG' || ind.kind === 'SMC')) this.structureOverlayDirty = true;
    ind.visible = visible;
    this.syncMainBottomMargin();
    this.scheduler.invalidate(VIEW_LAYERS);
  }

  getIndicatorValueAt(instanceId: string, outputKey: string, barIndex: number): number {
    const s = this.seriesByInstanceKey.get(`${instanceId}:${outputKey}`);
    if (!s || barIndex < 0 || barIndex >= s.length) return NaN;
    return s.values[barIndex]!;
  }

  beginIndicatorSnapshot(): void {
    this.snapshotUpdates = new Map();
  }

  cancelIndicatorSnapshot(): void {
    this.snapshotUpdates = null;
  }

  applyColumnarIndicators(payload: IndicatorSeriesPayload, merge = false, finalize = true): void {
    const n = payload.barCount;
    const size = Math.max(256, n + 64, this.buffer.capacity);
    for (const ps of payload.series) {
      const list = this.seriesByValueRef.get(ps.valueRef);
      if (!list) continue;
      for (const s of list) {
        if (s.values.length < size) {
          const a = new Float64Array(size).fill(NaN);
          if (merge) a.set(s.values.subarray(0, Math.min(s.values.length, size)));
          s.values = a;
        }
        if (!merge) s.values.fill(NaN, n);
        s.values.set(ps.values.subarray(0, n), 0);
        s.length = merge ? Math.max(s.length, n) : n;
      }
    }
    if (!finalize) return;
    if (!merge) this.appliedSnapshotRevision = payload.marketRevision ?? null;
    const pending = this.snapshotUpdates;
    this.snapshotUpdates = null;
    if (pending) {
      for (const [time, u] of pending) {
        if (!livePointsAreNewer(u.revision, this.appliedSnapshotRevision)) continue;
        const i = this.exactIndexOf(time);
        if (i >= 0) this.applyLivePoints(i, u.points);
      }
    }
    this.updateAutoRanges();
    for (const p of this.paneManager.list()) if (!p.isMain && p.priceScale.isAutoScale) p.priceScale.snapToAutoScale();
    this.emitReadout();
    this.scheduler.invalidate(VIEW_LAYERS);
  }

  private exactIndexOf(time: number): number {
    const i = this.buffer.findNearestIndexByTime(time);
    return i >= 0 && this.buffer.timestamps[i] === time ? i : -1;
  }

  trackBarSnapshot(): BarSnapshotTracker {
    const kept = new Map<number, { bar: Bar; revision?: number; sessionKind?: string; reportedVolume?: number }>();
    const fn = (bar: Bar, revision?: number, sessionKind?: string, reportedVolume?: number) => {
      kept.set(bar.time, { bar, revision, sessionKind, reportedVolume });
    };
    this.barSnapshotListeners.add(fn);
    const stop = () => {
      this.barSnapshotListeners.delete(fn);
    };
    return {
      stop,
      replay: () => {
        stop();
        for (const u of kept.values()) this.applyBarWithIndicators(u.bar, undefined, u.revision, u.sessionKind, u.reportedVolume);
      },
    };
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
    const out = new Map<string, Float64Array>();
    for (const [key, s] of this.seriesByInstanceKey) out.set(key, s.values.slice(0, s.length));
    return out;
  }

  applyReplaySlice(bars: ColumnarBars, values: ReadonlyMap<string, ArrayLike<number>>, options: { resetView?: boolean } = {}): void {
    this.buffer.loadColumnar(bars);
    this.structureOverlayDirty = true;
    this.timeScale.setBarCount(this.buffer.length);
    const n = this.buffer.length;
    for (const [key, s] of this.seriesByInstanceKey) {
      const v = values.get(key);
      if (v && n > 0) {
        const a = new Float64Array(n).fill(NaN);
        const k = Math.min(n, v.length);
        for (let i = 0; i < k; i++) a[i] = v[i]!;
        s.values = a;
        s.length = n;
      } else {
        s.values = new Float64Array(0);
        s.length = 0;
      }
    }
    if (options.resetView) this.timeScale.scrollToRealtime(DEFAULT_RIGHT_OFFSET);
    this.emitReadout();
    this.scheduler.invalidate(RenderLayer.ALL);
  }

  getCurrentReadout(): ChartReadout | null {
    const n = this.buffer.length;
    if (n === 0) return null;
    const c = this.crosshair;
    const onBar = c.visible && c.barIndex >= 0 && c.barIndex < n;
    const i = onBar ? c.barIndex : n - 1;
    const B = this.buffer;
    let sessionKind = 'REGULAR';
    let lo = 0;
    let hi = this.sessionBands.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (this.sessionBands[mid]!.endIndex >= i) hi = mid;
      else lo = mid + 1;
    }
    const band = this.sessionBands[lo];
    if (band && band.startIndex <= i) sessionKind = band.kind;
    const close = B.closes[i]!;
    const prev = i > 0 ? B.closes[i - 1]! : B.opens[i]!;
    const change = close - prev;
    const volume = B.displayVolume(i);
    return {
      barIndex: i,
      sessionKind,
      time: B.timestamps[i]!,
      open: B.opens[i]!,
      high: B.highs[i]!,
      low: B.lows[i]!,
      close,
      volume,
      reportedVolume: B.reportedVolume(i),
      volumeCompressed: this.showVolume && onBar && this.volumeScaleKnee > 0 && volume > this.volumeScaleKnee,
      change,
      changePct: Math.abs(prev) <= 1e-12 ? 0 : (change / prev) * 100,
      isUp: close >= B.opens[i]!,
    };
  }

  getPerformanceSnapshot(): PerfSnapshot {
    return this.perf.getSnapshot(this.now());
  }

  // ---- the frame ----------------------------------------------------------------------

  /** Auto ranges of every pane for the visible bars; answers whether the main range moved. */
  private updateAutoRanges(): { mainChanged: boolean; anyChanged: boolean } {
    const range = this.timeScale.getVisibleRange();
    const ps = this.priceScale;
    const [min0, max0] = ps.getInternalBounds();
    const base0 = ps.basePrice;
    const mm = this.visibleMinMax;
    this.buffer.scanMinMax(range.startIndex, range.endIndex, mm);
    const mainPlotH = this.layout.plotRect.height;
    if (mm.valid) {
      let lo = mm.minPrice;
      let hi = mm.maxPrice;
      if (!this.scalePriceOnly && this.indicators.length > 0) {
        const r = this.indicatorRange(MAIN_PANE_ID, range, ps.mode === 'LOG');
        if (r) {
          lo = Math.min(lo, r[0]);
          hi = Math.max(hi, r[1]);
        }
      }
      ps.updateAutoRange(lo, hi, mm.firstClose);
    }
    if (this.indicators.length > 0 && mainPlotH > 0) {
      for (const ind of this.indicators) {
        if (!ind.visible || ind.paneId !== MAIN_PANE_ID || ind.scaleBinding !== 'OWN_SCALE') continue;
        if (!ind.ownPriceScale) {
          ind.ownPriceScale = new PriceScale();
          ind.ownPriceScale.setMargins(0.1, 0.1);
        }
        ind.ownPriceScale.setViewportHeight(mainPlotH);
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
    }
    const [min1, max1] = ps.getInternalBounds();
    const mainChanged = Math.abs(min1 - min0) > 1e-12 || Math.abs(max1 - max0) > 1e-12 || (ps.mode === 'PERCENTAGE' && ps.basePrice !== base0);
    let anyChanged = mainChanged;
    const panes = this.paneManager.list();
    for (let k = 1; k < panes.length; k++) {
      const pane = panes[k]!;
      const r = this.indicatorRange(pane.id, range, pane.priceScale.mode === 'LOG');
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
        (pane as ChartPane & { ticksStale?: boolean }).ticksStale = true;
      }
    }
    return { mainChanged, anyChanged };
  }

  /** Value range of a pane's indicators that follow its scale, with scale hints. */
  private indicatorRange(paneId: string, range: VisibleRange, log: boolean): [number, number] | null {
    let lo = Infinity;
    let hi = -Infinity;
    let found = false;
    let fbLo = Infinity;
    let fbHi = -Infinity;
    let fallback = false;
    for (const ind of this.indicators) {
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

  /** What the drawings layer depends on besides its own inputs; a change redraws it. */
  private bridgePassInput(range: VisibleRange): BridgePassInput {
    return {
      plot: this.layout.plotRect, theme: this.theme, timestamps: this.buffer.timestamps, length: this.buffer.length, range,
      timeScale: this.timeScale, priceScale: this.priceScale,
    };
  }

  private drawingsLayerKey(): unknown[] {
    const ts = this.timeScale;
    const ps = this.priceScale;
    const [min, max] = ps.getInternalBounds();
    const p = this.layout.plotRect;
    const n = this.buffer.length;
    return [
      ts.barSpacing, ts.rightOffset, n, n > 0 ? this.buffer.timestamps[0]! : NaN, min, max, ps.basePrice, ps.mode, p.width, p.height, this.drawings.adjCurrent,
      // Plan tags make way for the last-price tag, so they are redrawn when it moves.
      this.planLines.length > 0 ? this.lastPriceTagTop() : null,
    ];
  }

  /** The top of the last-price tag on the price axis as the overlay draws it, or null when it is not shown. */
  private lastPriceTagTop(): number | null {
    const n = this.buffer.length;
    if (n === 0) return null;
    const price = this.latestQuotePrice ?? this.buffer.closes[n - 1]!;
    const plot = this.layout.plotRect;
    const y = plot.y + this.priceScale.priceToCoordinate(price);
    if (!Number.isFinite(y) || y < plot.y || y > plot.y + plot.height) return null;
    const axis = this.layout.priceAxisRect;
    return Math.max(axis.y, Math.min(axis.y + axis.height - 20, Math.round(y - 10)));
  }

  /** Recomputes the FVG and SMC shapes over the whole buffer after bars or indicators changed. */
  private refreshStructureOverlaysIfNeeded(): void {
    if (!this.structureOverlayDirty) return;
    this.structureOverlayDirty = false;
    for (const ind of this.indicators) {
      if (ind.kind !== 'FVG' && ind.kind !== 'SMC') continue;
      ind.structureOverlay = ind.visible ? computeStructureOverlay(ind.kind, this.buffer, ind.params ?? {}) : undefined;
    }
  }

  /** What the price marks need; the same record serves their key, areas and drawing. */
  private priceMarksInput(): PriceMarksInput {
    return {
      layout: this.layout, theme: this.theme, buffer: this.buffer, mainScale: this.priceScale, panes: this.paneManager.list(),
      indicators: this.indicators, latestQuotePrice: this.latestQuotePrice,
    };
  }

  /** Where a change of the newest bar in place shows, when it shows nowhere else: from
   *  the bar before it to the right edge, price axes included, across every pane. Null
   *  when the change may move pixels elsewhere and the whole scene must be repainted. */
  private liveBarDamage(index: number): Rect[] | null {
    if (index < 0 || this.compareSeries.length > 0 || this.bridgeStudies.length > 0 || this.bridgeMarkers.length > 0) return null;
    for (const ind of this.indicators) {
      if (!ind.visible) continue;
      // Structures are recomputed over all bars; an own scale follows the new value;
      // marker labels reach sideways by their text.
      if (ind.kind === 'FVG' || ind.kind === 'SMC' || ind.structureOverlay || ind.scaleBinding === 'OWN_SCALE') return null;
      if (ind.series.some((s) => s.plotType === 'MARKER_ABOVE' || s.plotType === 'MARKER_BELOW' || s.plotType === 'STRUCTURE')) return null;
    }
    const v = this.drawnVolume;
    if (v && index >= v.first && index <= v.last) {
      const now = this.buffer.visibleVolumeScale(v.first, v.last);
      if (now.peak !== v.peak || now.knee !== v.knee) return null;
    }
    const l = this.layout;
    const all = l.allPanesRect;
    const x0 = Math.max(all.x, l.plotRect.x + this.timeScale.indexToCoordinate(index - 1) - 6);
    if (x0 >= l.totalWidth) return [];
    return [{ x: x0, y: 0, width: l.totalWidth - x0, height: all.y + all.height }];
  }

  /** Grid, data, drawings and price marks on the scene, inside `clip` when given. */
  private paintScene(range: VisibleRange, clip: readonly Rect[] | null): [number, number, number, number] {
    const surfaces = this.surfaces!;
    const panes = this.paneManager.list();
    const main = this.layout.panes[0];
    const mainVisible = this.layout.plotRect.height > 0 && !(main?.hiddenByMaximize ?? false);
    let gridMs = 0, dataMs = 0, drawingsMs = 0, marksMs = 0;
    surfaces.paint((ctx) => {
      const t0 = this.now();
      ctx.save();
      drawGridPass(ctx, {
        layout: this.layout, theme: this.theme, mainTicks: this.cachedPriceTicks, timeTicks: this.cachedTimeTicks,
        watermark: this.watermarkText, sessionBands: this.sessionBands, timeScale: this.timeScale, panes,
      });
      ctx.restore();
      const t1 = this.now();
      this.refreshStructureOverlaysIfNeeded();
      const input: DataPassInput = {
        layout: this.layout, theme: this.theme, buffer: this.buffer, timeScale: this.timeScale, mainScale: this.priceScale,
        range, visibleMinMax: this.visibleMinMax, mainTicks: this.cachedPriceTicks, timeTicks: this.cachedTimeTicks,
        candleStyle: this.candleStyle, volumeOverlay: this.volumeOverlayOn(), panes, indicators: this.indicators,
        clear: false, showLabels: this.showOverlayLabels,
      };
      const data = drawDataPass(ctx, input);
      if (mainVisible && this.compareSeries.length > 0) drawCompareSeries(ctx, input, this.compareSeries);
      if (mainVisible && this.bridgeStudies.length > 0) drawBridgeStudies(ctx, this.bridgePassInput(range), this.bridgeStudies);
      if (!clip) this.drawnVolume = data.volume;
      if (visibleCandles(range) && !this.markedFirstCandles) {
        this.markedFirstCandles = true;
        markFirstCandles();
      }
      if (data.knee !== this.volumeScaleKnee) {
        this.volumeScaleKnee = data.knee;
        if (this.crosshair.visible) this.emitReadout();
      }
      const t2 = this.now();
      drawDrawingsPass(ctx, {
        layout: this.layout, theme: this.theme, ctx: this.refreshDrawingContext(), state: this.drawings.getRenderState(),
        clear: false, alertDrawingIds: this.alertDrawingIds, highlightedIds: this.highlightedDrawings, showLabels: this.showOverlayLabels,
      });
      if (mainVisible) {
        const tagTop = this.lastPriceTagTop();
        const marks: PlanMarksInput = {
          plot: this.layout.plotRect, priceAxis: this.layout.priceAxisRect, theme: this.theme, scale: this.priceScale, dpr: this.layout.dpr,
          lastPriceTag: tagTop === null ? null : { top: tagTop, height: 20 },
        };
        drawPlanLines(ctx, marks, this.planLines, this.draggedPlanLine);
        drawAlertMarkers(ctx, marks, this.alertMarkers, this.buffer, this.timeScale);
        drawBridgeMarkers(ctx, this.bridgePassInput(range), this.bridgeMarkers);
      }
      const t3 = this.now();
      drawPriceMarks(ctx, this.priceMarksInput());
      const t4 = this.now();
      gridMs = t1 - t0;
      dataMs = t2 - t1;
      drawingsMs = t3 - t2;
      marksMs = t4 - t3;
    }, clip);
    return [gridMs, dataMs, drawingsMs, marksMs];
  }

  /** Places the sprites: separator highlight, crosshair pieces, HUD and replay veil. */
  private placeSprites(): void {
    const surfaces = this.surfaces!;
    const dpr = this.layout.dpr;
    const put = (name: string, z: number, piece: SpritePiece | null) => {
      if (piece) surfaces.sprite(name, z).show(piece.area, dpr, piece.key, piece.draw);
      else surfaces.sprite(name, z).hide();
    };
    const c = this.crosshair;
    put('separator', Z.separator, separatorPiece(this.layout, this.theme, c.hoveredSeparatorIndex));
    const cross = crosshairPieces({
      layout: this.layout, theme: this.theme, crosshair: c, mainScale: this.priceScale, panes: this.paneManager.list(), timezone: this.timezone,
      measureText: measureTextCached,
    });
    put('crosshair-vertical', Z.crossV, cross.vertical);
    put('crosshair-horizontal', Z.crossH, cross.horizontal);
    put('crosshair-magnet', Z.magnet, cross.magnet);
    put('crosshair-price', Z.priceLabel, cross.priceLabel);
    put('crosshair-time', Z.timeLabel, cross.timeLabel);
    put('hud', Z.hud, this.showHud ? hudPiece(this.layout, this.theme, this.perf.getSnapshot(this.now())) : null);
    put('replay-veil', Z.veil, this.replayPickMode && c.visible ? replayVeilPiece(this.layout, c.x) : null);
  }

  private renderFrame(pending: RenderLayerFlags, ts: number): boolean {
    if (!this.surfaces) return false;
    const start = this.now();
    let flags = pending;
    let animating = false;
    const physics = this.interaction.stepPhysics(ts);
    const anim = this.paneManager.stepAnimations(ts);
    if (physics || anim) {
      flags |= VIEW_LAYERS;
      animating = true;
    }
    const liveIndex = this.liveBarIndex;
    this.liveBarIndex = -1;
    if (liveIndex === -2) flags |= RenderLayer.DATA;
    let range = this.timeScale.getVisibleRange();
    const dataDirty = (flags & (RenderLayer.GRID | RenderLayer.DATA | RenderLayer.LIVE_BAR)) !== 0;
    const n = this.buffer.length;

    if (dataDirty && this.historyNeedListeners.size > 0 && n > 0) {
      this.historyPrefetch.observe(range.fromFloat - n, ts);
      const first = this.buffer.timestamps[0]!;
      if (range.fromFloat <= this.getLeftEdgeTriggerBars(ts) && Number.isFinite(first)) {
        for (const fn of this.historyNeedListeners) fn(first);
      }
      range = this.timeScale.getVisibleRange();
    }

    if (dataDirty) {
      const { mainChanged, anyChanged } = this.updateAutoRanges();
      const panes = this.paneManager.list();
      for (let k = 1; k < panes.length; k++) {
        const pane = panes[k] as ChartPane & { ticksStale?: boolean };
        if (pane.ticksStale || (flags & RenderLayer.GRID) !== 0 || pane.cachedPriceTicks.length === 0) {
          const h = this.layout.panes[k]?.plotRect.height ?? 120;
          pane.cachedPriceTicks = pane.priceScale.computePriceTicks(Math.max(24, Math.min(40, Math.floor(h / 3.5))));
          pane.ticksStale = false;
        }
      }
      if (anyChanged || (flags & RenderLayer.GRID) !== 0 || this.paneManager.getMain().cachedPriceTicks.length === 0) {
        const h = this.layout.plotRect.height;
        this.cachedPriceTicks = this.priceScale.computePriceTicks(Math.max(32, Math.min(46, Math.floor(h / 5))));
        this.paneManager.getMain().cachedPriceTicks = this.cachedPriceTicks;
        this.cachedTimeTicks = this.timeScale.computeTimeTicks(this.buffer.timestamps, 92, this.timezone);
        if (anyChanged) flags |= RenderLayer.GRID;
        if (mainChanged) flags |= RenderLayer.DRAWINGS;
      }
    }

    if ((dataDirty || animating) && (this.crosshair.visible || this.remoteCrosshairUtcMs !== null)) {
      if (this.crosshair.visible && !this.crosshair.isRemote) {
        this.interaction.recomputeCrosshairFromLastRaw();
        flags |= RenderLayer.OVERLAY;
      } else if (this.applyRemoteCrosshairProjection()) {
        this.emitReadout();
        flags |= RenderLayer.OVERLAY;
      }
    }

    const content =
      this.drawings.hasVisibleRenderContent() || this.alertMarkers.length > 0 || this.planLines.length > 0 || this.highlightedDrawings.size > 0 ||
      this.bridgeMarkers.length > 0;
    const key = this.drawingsLayerKey();
    if (content && !(flags & RenderLayer.DRAWINGS) && !sameKey(key, this.drawnDrawingsKey)) flags |= RenderLayer.DRAWINGS;
    // A drawings layer that just lost its last drawing is repainted once more, empty.
    if ((flags & RenderLayer.DRAWINGS) && !content && this.drawingsClearedEmpty) flags &= ~RenderLayer.DRAWINGS;

    // The scene: whole, or only where a live bar or the price marks changed.
    let full = (flags & SCENE_LAYERS) !== 0;
    let clip: Rect[] | null = null;
    if (!full && (flags & RenderLayer.LIVE_BAR)) {
      const damage = this.liveBarDamage(liveIndex);
      if (damage) clip = damage;
      else full = true;
    }
    const marks = this.priceMarksInput();
    const marksKey = full || clip || (flags & RenderLayer.OVERLAY) ? priceMarksKey(marks) : this.drawnMarksKey;
    if (!full && !sameKey(marksKey, this.drawnMarksKey)) {
      clip = [...(clip ?? []), ...this.drawnMarkAreas, ...priceMarkAreas(marks)];
    }
    let gridMs = -1, dataMs = -1, drawingsMs = -1, marksMs = -1;
    if (full || clip) {
      [gridMs, dataMs, drawingsMs, marksMs] = this.paintScene(range, full ? null : clip);
      this.drawnMarksKey = marksKey;
      this.drawnMarkAreas = priceMarkAreas(marks);
      this.drawingsClearedEmpty = !content;
      this.drawnDrawingsKey = key;
    }
    const visibleBars = range.endIndex >= range.startIndex ? range.endIndex - range.startIndex + 1 : 0;
    const soFar = this.now() - start;
    if (flags !== RenderLayer.NONE || this.showHud) {
      const t = this.now();
      this.placeSprites();
      marksMs = Math.max(0, marksMs) + this.now() - t;
    }
    this.perf.recordFrame(ts, soFar + Math.max(0, marksMs), gridMs, dataMs, drawingsMs, marksMs, visibleBars, n);
    return animating || this.interaction.isPhysicsActive || this.paneManager.hasActiveAnimation();
  }
}
