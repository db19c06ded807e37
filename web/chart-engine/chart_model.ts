// What a chart shows, without any DOM or canvas: the bars, the time and price scales, the
// panes and their layout, the indicators, the overlays the host hands in (sessions,
// compare series, bridge studies, plan lines, alert marks) and the display settings.
// The views read it to build what to draw; the engine's API writes it.

import { BarBuffer, type MinMaxScan } from './bar_buffer';
import type { AlertMarker, CompareSeries, PlanLine, SessionBand } from './indicator_types';
import { IndicatorStore } from './indicator_store';
import { newCrosshair, type CrosshairState, type MagnetMode } from './interaction';
import { PaneManager, type ChartLayout, type Rect } from './panes';
import { PriceScale, type PriceScaleMode } from './price_scale';
import type { BridgeStudyMarker, BridgeStudyOverlay } from './render_bridge';
import type { CandleStyle } from './render_input';
import { computeStructureOverlay } from './drawings/structure';
import { resolveTheme, type ChartTheme } from './theme';
import { TimeScale } from './time_scale';


/** What the price pane shows on its plot besides the bars, in chart pixels: each drawing's
 *  body and labels by drawing id, and every label placed there (plans', markers', levels'). */
export interface PaintedBoxes {
  drawings: ReadonlyMap<string, readonly Rect[]>;
  labels: readonly Rect[];
}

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

export class ChartModel {
  readonly buffer = new BarBuffer(4096);
  readonly timeScale = new TimeScale();
  readonly priceScale = new PriceScale();
  readonly paneManager: PaneManager;
  readonly indicators = new IndicatorStore();
  readonly crosshair: CrosshairState = newCrosshair();
  /** The main pane's price range over the visible bars, as the last auto-range pass found it. */
  readonly visibleMinMax: MinMaxScan = { minPrice: 0, maxPrice: 100, maxVolume: 0, firstClose: 100, valid: false };
  layout: ChartLayout;
  theme: ChartTheme;

  priceAxisWidth: number;
  readonly timeAxisHeight: number;
  /** See ChartLayout.timeAxisReserve. */
  timeAxisReserve = 0;
  candleStyle: CandleStyle;
  magnetMode: MagnetMode;
  scalePriceOnly: boolean;
  showVolume: boolean;
  showOverlayLabels: boolean;
  showHud: boolean;
  /** The volume above which bars are drawn compressed, as the last frame drew them. */
  volumeScaleKnee = 0;
  latestQuotePrice: number | null = null;
  watermarkText = '';
  timezone = 'UTC';

  sessionBands: SessionBand[] = [];
  compareSeries: CompareSeries[] = [];
  bridgeStudies: BridgeStudyOverlay[] = [];
  bridgeMarkers: BridgeStudyMarker[] = [];
  alertMarkers: AlertMarker[] = [];
  alertDrawingIds = new Set<string>();
  planLines: PlanLine[] = [];
  /** What the page lays over the chart (the legend and its buttons), in chart pixels: the
   *  engine's labels keep off it. */
  overlayBoxes: Rect[] = [];
  /** What the last paint showed on the price pane besides the bars. */
  paintedBoxes: PaintedBoxes = { drawings: new Map(), labels: [] };
  highlightedDrawings = new Set<string>();
  /** The FVG and SMC shapes must be recomputed before they are drawn again. */
  structureOverlayDirty = true;
  /** The time another chart's crosshair points at, projected onto this one. */
  remoteCrosshairUtcMs: number | null = null;
  replayPickMode = false;
  /** The market revision of the bars loaded last; older live bars are dropped. */
  barSnapshotRevision: number | undefined = undefined;
  /** The newest bar changed in place since the last frame (its index); -2 when two bars
   *  did, else -1. */
  liveBarIndex = -1;

  constructor(options: ChartEngineOptions = {}) {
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
  }

  /** Lays the panes out in a box of `width` x `height` CSS pixels. */
  relayout(width: number, height: number, dpr: number): void {
    this.layout = this.paneManager.computeLayout(width, height, this.priceAxisWidth, this.timeAxisHeight, dpr, this.timeAxisReserve);
    this.timeScale.setViewportWidth(this.layout.plotRect.width);
  }

  /** Lays the panes out again in the same box, after the panes or the axis changed. */
  relayoutInPlace(): void {
    const l = this.layout;
    this.relayout(l.totalWidth, l.totalHeight, l.dpr);
  }

  paneScale(id: string): PriceScale | undefined {
    return this.paneManager.getById(id)?.priceScale;
  }

  /** Copies each pane's auto-scale switch into the layout the host reads. */
  syncLayoutAutoScaleFlags(): void {
    this.layout.panes.forEach((m) => {
      const p = this.paneManager.getById(m.id);
      if (p) m.isAutoScale = p.priceScale.isAutoScale;
    });
  }

  /** The height the panes share, without the time axis. */
  usableHeight(): number {
    return Math.max(80, this.layout.totalHeight - this.timeAxisHeight);
  }

  /** Volume is drawn under the candles unless a volume indicator has a pane of its own. */
  volumeOverlayOn(): boolean {
    return this.showVolume && !this.indicators.hasVisibleSubPaneVolume();
  }

  /** The main pane leaves room at the bottom for the volume it draws under the candles. */
  syncMainBottomMargin(): void {
    if (this.volumeOverlayOn()) this.priceScale.setMargins(0.08, 0.2);
    else this.priceScale.setMargins(0.08, 0.08);
  }

  /** Extends the extended-hours band a new bar at `index` belongs to, or starts one. */
  extendSessionBand(index: number, sessionKind: string | undefined): void {
    if (sessionKind !== 'PRE' && sessionKind !== 'POST' && sessionKind !== 'OVERNIGHT') return;
    const last = this.sessionBands[this.sessionBands.length - 1];
    if (last && last.kind === sessionKind && last.endIndex === index - 1) last.endIndex = index;
    else if (!last || last.endIndex < index) this.sessionBands.push({ startIndex: index, endIndex: index, kind: sessionKind });
  }

  /** The index of the bar opening exactly at `time`, else -1. */
  exactIndexOf(time: number): number {
    const i = this.buffer.findNearestIndexByTime(time);
    return i >= 0 && this.buffer.timestamps[i] === time ? i : -1;
  }

  /** Recomputes the FVG and SMC shapes over the whole buffer after bars or indicators changed. */
  refreshStructureOverlaysIfNeeded(): void {
    if (!this.structureOverlayDirty) return;
    this.structureOverlayDirty = false;
    for (const ind of this.indicators.list) {
      if (ind.kind !== 'FVG' && ind.kind !== 'SMC') continue;
      ind.structureOverlay = ind.visible ? computeStructureOverlay(ind.kind, this.buffer, ind.params ?? {}) : undefined;
    }
  }
}
