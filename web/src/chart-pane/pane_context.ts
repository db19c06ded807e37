// What the parts of a chart pane share: the engine and platform pieces they are handed,
// the pane's inputs, and the state of the current load that every part reads.
//
// Each load runs under a generation number; every asynchronous step remembers the one it
// started under and asks `isCurrent` before touching the engine, so late answers of a
// superseded load (or of a torn-down pane) never reach it.

import type { ChartEngine } from '../../chart-engine/engine';
import { timeframeToMs } from '../../chart-engine/domain';
import * as api from '../commands';
import type { Translate } from '../workspace/i18n/translate';
import type { PaneInputs } from '../model/pane';
import type { SymbolInfo } from '../model/records';
import type { FeedStatus, PaneFeedSnapshot } from './feed_status';
import type { HistoryNotice } from './history_notice';
import type { PaneSyncBinding } from './sync_coordinator';

export const DEFAULT_TAB_ID = 'tab-1';
export const MAIN_PANE_ID = 'main';
export const DAY_MS = 86_400_000;
const CN_OFFSET_MS = 28_800_000;

export type PaneEngine = Pick<
  ChartEngine,
  | 'setTheme' | 'setPriceScaleMode' | 'setScalePriceOnly' | 'setCandleStyle' | 'setMagnetMode'
  | 'setShowVolume' | 'setShowOverlayLabels' | 'setShowHud' | 'setTickSize' | 'setPricePrecision' | 'setTimezone'
  | 'setWatermark' | 'setBars' | 'setColumnarBars' | 'prependColumnarBars' | 'setSessionBands' | 'setReportedVolumes'
  | 'setIndicators' | 'applyColumnarIndicators' | 'beginIndicatorSnapshot' | 'cancelIndicatorSnapshot' | 'trackBarSnapshot'
  | 'needsMoreHistory' | 'historyRequestSize' | 'historyPrefetch' | 'onNeedMoreHistory' | 'onScaleStateChange'
  | 'onCrosshairMove' | 'onViewportCenterChange' | 'isPaneAutoScale' | 'setDrawingContext' | 'setDrawingBasisReady'
  | 'setAdjustmentScale' | 'drawings' | 'loadDrawings' | 'priceScale' | 'resetView' | 'cancelDrawingInteraction'
  | 'buffer' | 'upsertBarWithIndicators' | 'destroy' | 'setExternalCrosshair'
>;

export type PaneCommands = Pick<
  typeof api,
  | 'fetchBars' | 'fetchEarlierChartPage' | 'snapshotSessionBars' | 'computeChartIndicators' | 'indicatorWarmupBars'
  | 'getAdjustmentScale' | 'listDrawings' | 'whenSerialIdle' | 'closeChartSession' | 'subscribeLiveChartStream'
  | 'listSymbols' | 'quoteIssues'
>;

export interface SyncCoordinator {
  registerPane(binding: PaneSyncBinding): () => void;
  clearCrosshairForGroup(paneId: string, linkGroup: string): void;
  syncPaneToGroupCrosshair?(paneId: string, linkGroup: string): void;
  dispatchLocalCrosshair(paneId: string, linkGroup: string, utcMs: number | null, visible: boolean): void;
  dispatchLocalViewportCenter(paneId: string, linkGroup: string, centerUtcMs: number): void;
}

export interface PaneControllerHandle {
  getEngine(): PaneEngine | null;
  getFeedSnapshot(): PaneFeedSnapshot;
  resetView(): void;
  isChartReady(): boolean;
  usesRegularHours(): boolean;
}

export interface PaneCallbacks {
  onFeedSnapshotChange?(paneId: string, snapshot: PaneFeedSnapshot): void;
  onSourceDisabledChange?(paneId: string, disabled: boolean): void;
  onStateChange?(paneId: string): void;
  /** The chart became ready or a new load began (overlays and the readout follow it). */
  onChartStateChange?(paneId: string): void;
  /** Earlier history was refused (why, and what to do), or is flowing again (null). */
  onHistoryNoticeChange?(paneId: string, notice: HistoryNotice | null): void;
  /** The facts of the pane's symbol as the source serving it lists them, or null. */
  onSymbolListingChange?(paneId: string, listing: SymbolInfo | null): void;
}

/** Timers, clock and frames: the page's by default, the test's clock in tests. */
export interface PaneHost {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  now(): number;
  requestFrame(fn: () => void): void;
  documentHidden(): boolean;
  hostDisplayed(): boolean;
  newId(): string;
}

export const browserPaneHost = (host: () => HTMLElement | null): PaneHost => ({
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id as number),
  now: () => performance.now(),
  requestFrame: (fn) => void window.requestAnimationFrame(() => fn()),
  documentHidden: () => document.hidden,
  hostDisplayed: () => (host()?.getClientRects().length ?? 0) > 0,
  newId: () => crypto.randomUUID(),
});

export interface PaneDeps {
  commands?: PaneCommands;
  host: PaneHost;
  t: Translate;
  callbacks?: PaneCallbacks;
  syncCoordinator?: SyncCoordinator | null;
  registerController?: (paneId: string, handle: PaneControllerHandle | null) => void;
}

/** One load's own state: what its stream says and the notices it shows meanwhile. */
export interface LoadScope {
  generation: number;
  streamMode: FeedStatus;
  noticeText: string | null;
  basisText: string | null;
  /** Set while a stream that never delivered a bar reports its source failing. */
  interruptedText: string | null;
  reloadTimer: unknown;
  unsubscribe: (() => void) | null;
}

export type ChartMeta = Record<string, unknown> | null;

export const marketOf = (symbolId: string): string => symbolId.split(':')[0] ?? '';
export const codeOf = (symbolId: string): string => symbolId.split(':')[2] ?? symbolId;
/** Day number of a UTC time in China's trading calendar (UTC+8). */
export const chinaTradingDay = (t: number): number => Math.floor((t + CN_OFFSET_MS) / DAY_MS);
export const arrayOr = <T>(v: unknown, fallback: T[]): T[] => (Array.isArray(v) ? (v as T[]) : fallback);

export class PaneContext {
  inputs: PaneInputs;
  readonly commands: PaneCommands;
  readonly host: PaneHost;
  readonly t: Translate;
  readonly callbacks: PaneCallbacks;

  engine: PaneEngine | null = null;
  generation = 0;
  sessionKey = '';
  load: LoadScope | null = null;
  chartLoaded = false;
  chartReadyKey = '';
  effectiveAdjustment = 'NONE';
  paneTimeZone = 'UTC';
  /** The source serving the pane is one of the user's bridges. */
  bridgeSource = false;
  supportsExtendedHours = false;
  extendedVolumeIncomplete = false;

  constructor(inputs: PaneInputs, deps: PaneDeps) {
    this.inputs = inputs;
    this.commands = deps.commands ?? api;
    this.host = deps.host;
    this.t = deps.t;
    this.callbacks = deps.callbacks ?? {};
  }

  get paneId(): string {
    return this.inputs.config.paneId;
  }

  isCurrent(generation: number): boolean {
    return generation === this.generation && this.engine !== null;
  }

  get paneKey(): string {
    return [this.inputs.windowId, this.inputs.tabId ?? DEFAULT_TAB_ID, this.inputs.config.paneId].join(':');
  }

  planSessionFilter(): string | null {
    const view = this.inputs.planView;
    const c = this.inputs.config;
    if (!view || view.scope.symbol !== c.symbolId || view.scope.timeframe !== c.timeframe || view.scope.adjustment !== c.adjustment) return null;
    return view.scope.session ?? 'ALL';
  }

  usIntraday(): boolean {
    const c = this.inputs.config;
    return c.symbolId.startsWith('US:') && timeframeToMs(c.timeframe) < DAY_MS;
  }

  chartKey(): string {
    const c = this.inputs.config;
    const fourth = this.planSessionFilter() ?? (c.regularHours ? 'chart-rth' : 'chart-eth');
    return [c.symbolId, c.timeframe, c.adjustment, fourth].join('/');
  }

  isChartReady(): boolean {
    return this.chartReadyKey !== '' && this.chartReadyKey === this.chartKey();
  }
}
