// One chart pane: owns its engine's data. It loads the pane's bars under a fresh
// session key whenever the pane's data identity changes, fetches earlier pages as the
// user scrolls left, resynchronises from the core's copy of the bars when asked, keeps
// the indicator values current and follows the live stream with its feed status.
//
// Every asynchronous step remembers the load generation it started under and stops
// silently once another load (or the teardown) has moved it on: late answers of a
// superseded load never reach the engine.
//
// Plain TypeScript with its platform pieces injected (commands, timers, clock, frames),
// so the whole sequence can be driven from tests; the React wrapper only hands it the
// engine and the latest inputs.

import type { ChartEngine } from '../../chart-engine/engine';
import { timeframeToMs } from '../../chart-engine/domain';
import { chartThemeFor } from '../../chart-engine/theme';
import * as api from '../commands';
import type { Translate } from '../workspace/i18n/translate';
import type { PaneInputs } from '../model/pane';
import type { LiveChartEvent, SymbolInfo } from '../model/records';
import {
  cacheNoticeOf,
  classifyLoadFailure,
  DEFAULT_RELOAD_DELAY_MS,
  earlierPageBackoffMs,
  gapRepairText,
  indicatorRetryMs,
  INITIAL_FEED_SNAPSHOT,
  isIndicatorsSuperseded,
  MAX_TIMER_DELAY_MS,
  streamStatusUpdate,
  type FeedStatus,
  type PaneFeedSnapshot,
} from './feed_status';
import { historyNotice, type HistoryNotice, type HistoryRefusal } from './history_notice';
import type { PaneSyncBinding } from './sync_coordinator';
import { buildEngineIndicators, indicatorRequests, indicatorSignature } from '../model/indicator_catalog';

export const DEFAULT_TAB_ID = 'tab-1';
export const MAIN_PANE_ID = 'main';
export const MIN_ADJUSTMENT_RELOAD_BARS = 5_000;
export const EARLIER_PAGING_CAP = 50_000;
const INITIAL_PREPENDED_COUNT = 300;
const CN_OFFSET_MS = 28_800_000;
const DAY_MS = 86_400_000;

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
  | 'listSymbols'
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

interface LoadScope {
  generation: number;
  streamMode: FeedStatus;
  noticeText: string | null;
  basisText: string | null;
  /** Set while a stream that never delivered a bar reports its source failing. */
  interruptedText: string | null;
  reloadTimer: unknown;
  unsubscribe: (() => void) | null;
}

interface Identity {
  symbolId: string;
  timeframe: string;
  adjustment: string;
}

type ChartMeta = Record<string, unknown> | null;

const marketOf = (symbolId: string): string => symbolId.split(':')[0] ?? '';
const codeOf = (symbolId: string): string => symbolId.split(':')[2] ?? symbolId;
/** Day number of a UTC time in China's trading calendar (UTC+8). */
export const chinaTradingDay = (t: number): number => Math.floor((t + CN_OFFSET_MS) / DAY_MS);

function fallbackTimezone(market: string): string {
  return market === 'CN' ? 'Asia/Shanghai' : market === 'US' ? 'America/New_York' : 'UTC';
}

const arrayOr = <T>(v: unknown, fallback: T[]): T[] => (Array.isArray(v) ? (v as T[]) : fallback);

export class ChartPaneController {
  private inputs: PaneInputs;
  private readonly commands: PaneCommands;
  private readonly host: PaneHost;
  private readonly t: Translate;
  private readonly callbacks: PaneCallbacks;
  private readonly coordinator: SyncCoordinator | null;
  private readonly registerController: ((paneId: string, handle: PaneControllerHandle | null) => void) | undefined;

  private engine: PaneEngine | null = null;
  private engineCleanups: (() => void)[] = [];
  private sessionKey = '';
  private generation = 0;
  private reloadCounter = 0;
  private loadTrigger: string | null = null;
  private load: LoadScope | null = null;
  private chartReadyKey = '';
  private chartLoaded = false;
  private lastIdentity: Identity | null = null;
  private effectiveAdjustment = 'NONE';
  private drawingsSymbol: string | null = null;
  private supportsExtendedHours = false;
  private extendedVolumeIncomplete = false;
  private indicatorRequestNo = 0;
  private indicatorSig = '';
  /** Settles when the newest indicator computation has ended, whatever its outcome. */
  private newestIndicators: Promise<void> = Promise.resolve();
  /** The core's give-ups in a row on this pane's newest indicator computation. */
  private indicatorGiveUps = 0;
  private basisRequestNo = 0;
  private trackedDay: number | null = null;
  private resyncRunning = false;
  private resyncAgain = false;
  private earlierInFlight = false;
  private historyExhausted = false;
  private earlierNotBefore = 0;
  private earlierFailures = 0;
  private earlierRetryTimer: unknown = null;
  private lastPrependedCount = INITIAL_PREPENDED_COUNT;
  private historyRefusal: HistoryNotice | null = null;
  private bridgeSource = false;
  /** The serving bridge's own listing of the pane's symbol (see refreshListing). */
  private listing: SymbolInfo | null = null;
  private paneTimeZone = 'UTC';
  private mainAutoScale = true;
  private feed: PaneFeedSnapshot = { ...INITIAL_FEED_SNAPSHOT };
  private sourceDisabled = false;
  private registeredPaneId: string | null = null;
  private registeredKey = '';

  readonly handle: PaneControllerHandle = {
    getEngine: () => this.engine,
    getFeedSnapshot: () => this.feed,
    resetView: () => this.engine?.resetView(),
    isChartReady: () => this.isChartReady(),
    usesRegularHours: () => this.supportsExtendedHours && this.inputs.config.regularHours,
  };

  constructor(inputs: PaneInputs, deps: PaneDeps) {
    this.inputs = inputs;
    this.commands = deps.commands ?? api;
    this.host = deps.host;
    this.t = deps.t;
    this.callbacks = deps.callbacks ?? {};
    this.coordinator = deps.syncCoordinator ?? null;
    this.registerController = deps.registerController;
    this.refreshRegistration();
  }

  // ---- Derived values -------------------------------------------------------------

  get paneKey(): string {
    return [this.inputs.windowId, this.inputs.tabId ?? DEFAULT_TAB_ID, this.inputs.config.paneId].join(':');
  }

  planSessionFilter(): string | null {
    const view = this.inputs.planView;
    const c = this.inputs.config;
    if (!view || view.scope.symbol !== c.symbolId || view.scope.timeframe !== c.timeframe || view.scope.adjustment !== c.adjustment) return null;
    return view.scope.session ?? 'ALL';
  }

  private usIntraday(): boolean {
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

  get feedSnapshot(): PaneFeedSnapshot {
    return this.feed;
  }
  get currentSessionKey(): string {
    return this.sessionKey;
  }
  get isSourceDisabled(): boolean {
    return this.sourceDisabled;
  }
  get isMainAutoScale(): boolean {
    return this.mainAutoScale;
  }
  get extendedHoursSupported(): boolean {
    return this.supportsExtendedHours;
  }
  get extendedVolumeIsIncomplete(): boolean {
    return this.extendedVolumeIncomplete;
  }
  get adjustmentInEffect(): string {
    return this.effectiveAdjustment;
  }
  get historyNotice(): HistoryNotice | null {
    return this.historyRefusal;
  }

  private symbolInfo(): SymbolInfo | undefined {
    const id = this.inputs.config.symbolId;
    if (this.listing?.id === id) return this.listing;
    return this.inputs.symbols.find((s) => s.id === id);
  }

  /** The pane's symbol as its source lists it, when that source is a bridge; else null. */
  get symbolListing(): SymbolInfo | null {
    return this.listing?.id === this.inputs.config.symbolId ? this.listing : null;
  }

  private applySymbolFacts(): void {
    const meta = this.symbolInfo()?.meta;
    const engine = this.engine;
    if (!engine || !meta) return;
    engine.setTickSize(meta.tickSize);
    if (typeof meta.pricePrecision === 'number') engine.setPricePrecision(meta.pricePrecision);
    if (typeof meta.timezone === 'string') engine.setTimezone(meta.timezone);
  }

  private setListing(listing: SymbolInfo | null): void {
    if (this.listing === listing) return;
    this.listing = listing;
    this.applySymbolFacts();
    this.callbacks.onSymbolListingChange?.(this.inputs.config.paneId, listing);
  }

  // A bridge is the user's own source: its listing of the symbol (precision, tick size,
  // time zone) is the symbol's, whatever the catalog holds for the same id (the built-in
  // lists, another source, or nothing when the bridge lists nothing for an empty query).
  private async refreshListing(generation: number, symbolId: string, providerId: string): Promise<void> {
    let answer: unknown[];
    try {
      answer = await this.commands.listSymbols(codeOf(symbolId), marketOf(symbolId), providerId);
    } catch {
      return;
    }
    if (!this.isCurrent(generation) || !Array.isArray(answer)) return;
    const found = (answer as SymbolInfo[]).find((s) => s && s.id === symbolId && s.meta && typeof s.meta === 'object');
    if (found) this.setListing(found);
  }

  private palette() {
    return chartThemeFor(this.inputs.themeMode === 'light' ? 'light' : 'dark', this.inputs.priceColors ?? 'greenUp');
  }

  // ---- Engine lifetime ------------------------------------------------------------

  /** Takes over a mounted engine: settings, indicators, listeners, then the first load. */
  attach(engine: PaneEngine): void {
    if (this.engine) this.detach();
    this.engine = engine;
    const c = this.inputs.config;
    engine.setIndicators(buildEngineIndicators(c.indicators, this.inputs.indicatorCatalog));
    this.mainAutoScale = engine.isPaneAutoScale(MAIN_PANE_ID);
    this.engineCleanups.push(
      engine.onScaleStateChange(() => {
        this.mainAutoScale = engine.isPaneAutoScale(MAIN_PANE_ID);
        this.callbacks.onStateChange?.(this.inputs.config.paneId);
      }),
    );
    if (this.coordinator) {
      const coordinator = this.coordinator;
      const paneId = c.paneId;
      const unregister = coordinator.registerPane({
        paneId,
        engine,
        getSymbolId: () => this.inputs.config.symbolId,
        getLinkGroup: () => this.inputs.config.linkGroup,
        getTimeframe: () => this.inputs.config.timeframe,
        getSyncCrosshair: () => this.inputs.config.syncCrosshair !== false,
        getSyncTimeframe: () => this.inputs.config.syncTimeframe !== false,
        getSyncViewport: () => this.inputs.config.syncViewport !== false,
      });
      this.engineCleanups.push(
        engine.onCrosshairMove((e) => coordinator.dispatchLocalCrosshair(this.inputs.config.paneId, this.inputs.config.linkGroup, e.utcMs, e.visible)),
        engine.onViewportCenterChange((utcMs) => coordinator.dispatchLocalViewportCenter(this.inputs.config.paneId, this.inputs.config.linkGroup, utcMs)),
      );
      // Leaving the group's crosshair comes first, then the binding goes.
      this.engineCleanups.unshift(() => {
        coordinator.clearCrosshairForGroup(paneId, this.inputs.config.linkGroup);
        unregister();
      });
    }
    this.engineCleanups.push(engine.onNeedMoreHistory(() => this.runEarlierPages()));
    this.refreshWarmup();
    this.loadTrigger = null;
    this.maybeStartLoad();
  }

  /** Teardown: ends the load and its stream, destroys the engine, closes the session. */
  detach(): void {
    const engine = this.engine;
    if (!engine) return;
    this.cancelLoad();
    this.generation += 1;
    engine.cancelDrawingInteraction();
    for (const fn of this.engineCleanups.splice(0)) fn();
    engine.destroy();
    this.engine = null;
    this.closeSession();
    this.loadTrigger = null;
  }

  /** Unmount: the engine goes and the handle is withdrawn. */
  dispose(): void {
    this.detach();
    if (this.registeredPaneId !== null) this.registerController?.(this.registeredPaneId, null);
    this.registeredPaneId = null;
  }

  /** The page became visible again: earlier pages may be due. */
  visibilityChanged(): void {
    this.runEarlierPages();
  }

  // ---- Inputs ---------------------------------------------------------------------

  update(next: PaneInputs): void {
    const prev = this.inputs;
    this.inputs = next;
    const engine = this.engine;
    if (engine) {
      const a = prev.config;
      const b = next.config;
      if (prev.themeMode !== next.themeMode || prev.priceColors !== next.priceColors) engine.setTheme(this.palette());
      if (a.scaleMode !== b.scaleMode) engine.setPriceScaleMode(b.scaleMode);
      if (a.scalePriceOnly !== b.scalePriceOnly) engine.setScalePriceOnly(b.scalePriceOnly);
      if (a.candleStyle !== b.candleStyle) engine.setCandleStyle(b.candleStyle as never);
      if (a.magnetMode !== b.magnetMode) engine.setMagnetMode(b.magnetMode);
      if (a.showVolume !== b.showVolume) engine.setShowVolume(b.showVolume);
      if (a.showOverlayLabels !== b.showOverlayLabels) engine.setShowOverlayLabels(b.showOverlayLabels);
      if (prev.showHud !== next.showHud) engine.setShowHud(next.showHud);
      const coordinator = this.coordinator;
      if (coordinator && a.linkGroup !== b.linkGroup) {
        coordinator.clearCrosshairForGroup(b.paneId, a.linkGroup);
        coordinator.syncPaneToGroupCrosshair?.(b.paneId, b.linkGroup);
      }
      if (coordinator && (a.syncCrosshair !== false) !== (b.syncCrosshair !== false)) {
        if (b.syncCrosshair !== false) {
          coordinator.syncPaneToGroupCrosshair?.(b.paneId, b.linkGroup);
        } else {
          coordinator.clearCrosshairForGroup(b.paneId, b.linkGroup);
          engine.setExternalCrosshair(null);
        }
      }
      if (prev.symbols !== next.symbols || a.symbolId !== b.symbolId) this.applySymbolFacts();
    }
    // Replay kept live bars away and showed captured ones: on leaving it the pane takes
    // the core's copy again, so bars that closed meanwhile are not missing.
    if (prev.replayActive === true && next.replayActive !== true && this.engine && this.load && this.chartLoaded) void this.resync(this.generation);
    this.maybeStartLoad();
    if (prev.config.indicators !== next.config.indicators || prev.indicatorCatalog !== next.indicatorCatalog) this.indicatorsChanged();
    this.refreshRegistration();
  }

  private refreshRegistration(): void {
    if (!this.registerController) return;
    const key = [this.inputs.config.paneId, this.supportsExtendedHours, this.inputs.config.regularHours, this.chartReadyKey, this.chartKey()].join('|');
    if (key === this.registeredKey) return;
    if (this.registeredPaneId !== null) this.registerController(this.registeredPaneId, null);
    this.registeredKey = key;
    this.registeredPaneId = this.inputs.config.paneId;
    this.registerController(this.registeredPaneId, this.handle);
  }

  // ---- Feed snapshot ----------------------------------------------------------------

  private setFeed(update: Partial<PaneFeedSnapshot>): void {
    this.feed = { ...this.feed, ...update };
    this.callbacks.onFeedSnapshotChange?.(this.inputs.config.paneId, this.feed);
  }

  private setSourceDisabled(on: boolean): void {
    if (this.sourceDisabled === on) return;
    this.sourceDisabled = on;
    this.callbacks.onSourceDisabledChange?.(this.inputs.config.paneId, on);
  }

  // ---- Loads ------------------------------------------------------------------------

  private isCurrent(generation: number): boolean {
    return generation === this.generation && this.engine !== null;
  }

  private closeSession(): void {
    if (this.sessionKey === '') return;
    void this.commands.closeChartSession(this.sessionKey).catch(() => undefined);
    this.sessionKey = '';
  }

  private cancelLoad(): void {
    const load = this.load;
    if (!load) return;
    this.generation += 1;
    if (load.reloadTimer !== null) this.host.clearTimeout(load.reloadTimer);
    load.reloadTimer = null;
    this.clearEarlierRetry();
    load.unsubscribe?.();
    load.unsubscribe = null;
    this.load = null;
  }

  private clearEarlierRetry(): void {
    if (this.earlierRetryTimer !== null) this.host.clearTimeout(this.earlierRetryTimer);
    this.earlierRetryTimer = null;
  }

  private maybeStartLoad(): void {
    if (!this.engine || this.inputs.providerRevision === 0) return;
    const c = this.inputs.config;
    const trigger = JSON.stringify([
      c.symbolId, c.timeframe, c.adjustment, this.inputs.providerRevision, this.planSessionFilter(),
      c.regularHours, this.usIntraday(), this.chartKey(), this.reloadCounter,
    ]);
    if (trigger === this.loadTrigger) return;
    this.loadTrigger = trigger;
    this.cancelLoad();
    void this.runLoad();
  }

  /** Starts a full new load (retries, source changes). */
  private bumpReload(): void {
    this.reloadCounter += 1;
    this.maybeStartLoad();
  }

  private scheduleReload(delayMs: number = DEFAULT_RELOAD_DELAY_MS): void {
    const load = this.load;
    if (!load || load.reloadTimer !== null) return; // the first scheduled delay wins
    const generation = load.generation;
    load.reloadTimer = this.host.setTimeout(() => {
      load.reloadTimer = null;
      if (this.isCurrent(generation)) this.bumpReload();
    }, Math.min(delayMs, MAX_TIMER_DELAY_MS));
  }

  private async runLoad(): Promise<void> {
    const engine = this.engine!;
    const c = this.inputs.config;
    const { symbolId, timeframe } = c;
    const filter = this.planSessionFilter();
    const prior = this.lastIdentity;
    const adjustmentOnly =
      filter === null && !this.usIntraday() && prior !== null && prior.symbolId === symbolId &&
      prior.timeframe === timeframe && prior.adjustment !== c.adjustment && engine.buffer.length > 0;
    this.lastIdentity = { symbolId, timeframe, adjustment: c.adjustment };

    this.generation += 1;
    const generation = this.generation;
    const load: LoadScope = {
      generation, streamMode: 'LOADING', noticeText: null, basisText: null, interruptedText: null, reloadTimer: null, unsubscribe: null,
    };
    this.load = load;
    this.closeSession();
    this.sessionKey = `${this.paneKey}:${this.host.newId()}`;
    const sessionKey = this.sessionKey;

    this.resyncRunning = false;
    this.resyncAgain = false;
    this.chartLoaded = false;
    this.chartReadyKey = '';
    this.supportsExtendedHours = false;
    this.earlierInFlight = false;
    this.historyExhausted = false;
    this.earlierNotBefore = 0;
    this.earlierFailures = 0;
    this.indicatorGiveUps = 0;
    this.clearEarlierRetry();
    this.setHistoryNotice(null);
    this.bridgeSource = false;

    const market = marketOf(symbolId);
    const meta = this.symbolInfo()?.meta ?? null;
    const precision = meta?.pricePrecision ?? (symbolId.includes('PEPE') ? 8 : 2);
    const timezone = meta?.timezone ?? fallbackTimezone(market);
    this.paneTimeZone = timezone;
    const supportsAdjustment = meta?.supportsAdjustment ?? (market === 'US' || market === 'CN');
    this.effectiveAdjustment = supportsAdjustment ? c.adjustment : 'NONE';
    const adjustment = this.effectiveAdjustment;

    if (!adjustmentOnly) {
      engine.setBars([]);
      engine.setSessionBands([]);
      engine.setTickSize(meta?.tickSize);
      engine.setPricePrecision(precision);
      engine.setTimezone(timezone);
      engine.setWatermark(`${codeOf(symbolId)} · ${timeframe}`);
      if (this.drawingsSymbol !== symbolId) {
        this.drawingsSymbol = null;
        engine.setDrawingContext(symbolId, timeframe, null);
      } else {
        engine.setDrawingContext(symbolId, timeframe, engine.drawings.getDrawingAdjustment());
      }
      this.setSourceDisabled(false);
      this.feed = { ...INITIAL_FEED_SNAPSHOT };
      this.setFeed({});
    }
    if (market === 'CN') engine.setDrawingBasisReady(false);
    const limit = adjustmentOnly ? Math.max(MIN_ADJUSTMENT_RELOAD_BARS, engine.buffer.length) : engine.historyRequestSize();
    this.refreshRegistration();
    this.callbacks.onChartStateChange?.(c.paneId);

    try {
      const result = await this.commands.fetchBars(
        symbolId, timeframe, limit, adjustment, false, sessionKey, true, filter, c.regularHours, !this.inputs.isActive,
      );
      if (!this.isCurrent(generation)) return;
      const m = result.meta as ChartMeta;
      this.extendedVolumeIncomplete = m?.['extendedVolumeIncomplete'] === true;
      this.supportsExtendedHours = m?.['supportsExtendedHours'] === true;
      this.bridgeSource = typeof m?.['providerId'] === 'string' && (m['providerId'] as string).startsWith('bridge-');
      if (this.bridgeSource) void this.refreshListing(generation, symbolId, m!['providerId'] as string);
      else this.setListing(null);
      const count = result.bars.count;
      this.trackedDay = market === 'CN' && count > 0 ? chinaTradingDay(result.bars.timestamps[count - 1]!) : null;
      if (m && Array.isArray(m['sessionBands'])) engine.setSessionBands(m['sessionBands'] as never);
      engine.setColumnarBars(result.bars, { resetView: !adjustmentOnly, ipcMs: result.ipcMs });
      engine.setReportedVolumes(arrayOr(m?.['reportedVolumes'], []));
      if (adjustmentOnly) engine.priceScale.snapToAutoScale();

      if (market === 'CN') void this.refreshBasis(generation);
      else await this.refreshBasis(generation);
      if (!this.isCurrent(generation)) return;

      engine.setIndicators(buildEngineIndicators(this.inputs.config.indicators, this.inputs.indicatorCatalog), { preserveValues: false });
      await this.computeIndicators(generation);
      if (!this.isCurrent(generation)) return;

      this.chartLoaded = true;
      this.chartReadyKey = this.chartKey();
      this.refreshRegistration();
      this.callbacks.onChartStateChange?.(this.inputs.config.paneId);
      if (m && m['fromCache'] === false) engine.historyPrefetch.recordNetworkPage(result.ipcMs);
      if (engine.needsMoreHistory()) this.runEarlierPages();

      load.streamMode = m?.['supportsWebsocket'] === true ? 'LIVE' : 'POLL';
      this.setFeed({ status: 'LOADING', latencyMs: result.ipcMs, errorMsg: load.basisText });
      const notice = typeof m?.['cacheNotice'] === 'string' ? cacheNoticeOf(m['cacheNotice'] as string, this.t) : null;
      if (notice) {
        load.noticeText = notice.text;
        this.setFeed({ status: 'STALE', errorMsg: notice.text });
        this.scheduleReload();
        // Cached bars only: no stream until the reload brings fresh ones.
        if (notice.kind === 'cache') return;
      }
      const unsubscribe = await this.commands.subscribeLiveChartStream(
        sessionKey, symbolId, timeframe, adjustment,
        (message) => this.onLiveEvent(generation, message),
        (status) => this.onStreamStatus(generation, status),
      );
      if (!this.isCurrent(generation) || this.load !== load) {
        unsubscribe();
        return;
      }
      load.unsubscribe = unsubscribe;
    } catch (error) {
      if (!this.isCurrent(generation)) return;
      const failure = classifyLoadFailure(error, this.t);
      if (failure.retryMs !== null) this.scheduleReload(failure.retryMs);
      if (failure.sourceDisabled) this.setSourceDisabled(true);
      this.setFeed({ status: 'ERROR', errorMsg: failure.errorMsg });
    }
  }

  // ---- Drawing price basis -------------------------------------------------------------

  private async refreshBasis(generation: number, asOfUtcMs?: number): Promise<void> {
    const engine = this.engine;
    if (!engine) return;
    const requestNo = ++this.basisRequestNo;
    const current = () => this.isCurrent(generation) && requestNo === this.basisRequestNo;
    const { symbolId, timeframe } = this.inputs.config;
    const cn = marketOf(symbolId) === 'CN';
    try {
      let answer: unknown = null;
      try {
        answer = await this.commands.getAdjustmentScale(symbolId, timeframe, this.effectiveAdjustment, this.sessionKey, asOfUtcMs);
      } catch (error) {
        if (cn) throw error;
        answer = null;
      }
      if (!current()) return;
      if (answer && typeof answer === 'object' && typeof (answer as { through?: unknown }).through === 'number') {
        this.trackedDay = chinaTradingDay((answer as { through: number }).through);
      }
      let listed: unknown[] | null = null;
      if (this.drawingsSymbol !== symbolId) {
        await this.commands.whenSerialIdle(symbolId);
        if (!current()) return;
        listed = await this.commands.listDrawings(symbolId);
        if (!current()) return;
      }
      engine.setAdjustmentScale(answer as never);
      if (listed) {
        engine.loadDrawings(listed as never);
        this.drawingsSymbol = symbolId;
      }
      engine.setDrawingBasisReady(true);
    } catch (error) {
      if (!current()) return;
      const text = cn ? this.t('pane.waitingDrawingBasis') : error instanceof Error ? error.message : String(error);
      if (this.load) this.load.basisText = text;
      engine.setDrawingBasisReady(false);
      this.setFeed({ errorMsg: text });
      this.scheduleReload();
    }
  }

  // ---- Indicators ----------------------------------------------------------------------

  /**
   * Computes the indicator values and resolves once the newest computation of this load
   * has ended. Superseded work never reaches the user: an older computation's answer or
   * failure is dropped in favour of the newer one, and a computation the core replaced
   * or gave up on without a newer one from this pane is asked again. Other failures of
   * the newest computation go to the caller.
   */
  private computeIndicators(generation: number): Promise<void> {
    const run = this.runIndicators(generation);
    this.newestIndicators = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  }

  private async runIndicators(generation: number): Promise<void> {
    const engine = this.engine;
    if (!engine) return;
    const requestNo = ++this.indicatorRequestNo;
    const { indicators } = this.inputs.config;
    const requests = indicatorRequests(indicators);
    const signature = indicatorSignature(indicators, this.inputs.indicatorCatalog);
    engine.beginIndicatorSnapshot();
    // A newer computation of the same load answers for this one (its own caller hears
    // of its failure).
    const newer = () => this.isCurrent(generation) && requestNo !== this.indicatorRequestNo;
    let result;
    try {
      result = await this.commands.computeChartIndicators(this.sessionKey, requests);
    } catch (error) {
      if (!this.isCurrent(generation)) return;
      if (newer()) return this.newestIndicators;
      engine.cancelIndicatorSnapshot();
      if (!isIndicatorsSuperseded(error)) throw error;
      this.indicatorGiveUps += 1;
      const waitMs = indicatorRetryMs(this.indicatorGiveUps);
      if (waitMs > 0) await new Promise<void>((resolve) => this.host.setTimeout(resolve, waitMs));
      if (!this.isCurrent(generation)) return;
      if (newer()) return this.newestIndicators;
      return this.computeIndicators(generation);
    }
    if (!this.isCurrent(generation)) return;
    if (newer()) return this.newestIndicators;
    this.indicatorGiveUps = 0;
    this.indicatorSig = signature;
    engine.applyColumnarIndicators(result.data);
  }

  private indicatorsChanged(): void {
    const engine = this.engine;
    if (!engine) return;
    const { indicators } = this.inputs.config;
    engine.setIndicators(buildEngineIndicators(indicators, this.inputs.indicatorCatalog));
    this.refreshWarmup();
    if (indicatorSignature(indicators, this.inputs.indicatorCatalog) === this.indicatorSig || engine.buffer.length === 0) return;
    const generation = this.generation;
    this.computeIndicators(generation).catch((error: unknown) => {
      if (this.isCurrent(generation)) this.setFeed({ errorMsg: error instanceof Error ? error.message : String(error) });
    });
  }

  private refreshWarmup(): void {
    const engine = this.engine;
    if (!engine) return;
    this.commands
      .indicatorWarmupBars(indicatorRequests(this.inputs.config.indicators))
      .then((bars) => {
        if (this.engine !== engine) return;
        engine.historyPrefetch.warmupBars = bars;
        this.runEarlierPages();
      })
      .catch(() => undefined);
  }

  // ---- Earlier pages --------------------------------------------------------------------

  private setHistoryNotice(notice: HistoryNotice | null): void {
    if (notice === null && this.historyRefusal === null) return;
    this.historyRefusal = notice;
    this.callbacks.onHistoryNoticeChange?.(this.inputs.config.paneId, notice);
  }

  /** The refusal as the pane shows it, with the delay until the next attempt. */
  private refuseHistory(generation: number, refusal: HistoryRefusal): void {
    if (this.isCurrent(generation)) this.setHistoryNotice(historyNotice(refusal, this.t));
  }

  private emptyPage(before: number, retryMs: number): HistoryRefusal {
    const dateOnly = timeframeToMs(this.inputs.config.timeframe) >= DAY_MS;
    return { kind: 'empty', before, timeZone: this.paneTimeZone, dateOnly, bridge: this.bridgeSource, retryMs };
  }

  /** Asks for earlier history now, whatever the back-off (the notice's retry button). */
  retryEarlierPages(): void {
    this.earlierNotBefore = 0;
    this.earlierFailures = 0;
    this.clearEarlierRetry();
    this.runEarlierPages();
  }

  /** Postpones the next earlier page; answers the delay. */
  private postponeEarlier(generation: number, delayMs?: number): number {
    const d = delayMs ?? earlierPageBackoffMs(this.earlierFailures);
    if (delayMs === undefined) this.earlierFailures += 1;
    this.earlierNotBefore = this.host.now() + d;
    this.clearEarlierRetry();
    this.earlierRetryTimer = this.host.setTimeout(() => {
      this.earlierRetryTimer = null;
      if (this.isCurrent(generation) && !this.host.documentHidden() && this.engine?.needsMoreHistory()) this.runEarlierPages();
    }, d + 1);
    return d;
  }

  runEarlierPages(): void {
    const engine = this.engine;
    if (!engine || !this.chartLoaded || this.earlierInFlight || this.historyExhausted) return;
    if (this.host.documentHidden()) return;
    const held = engine.buffer.length;
    if (held === 0 || held >= EARLIER_PAGING_CAP) return;
    if (this.host.now() < this.earlierNotBefore) return;
    if (!engine.needsMoreHistory() || !this.host.hostDisplayed()) return;
    void this.fetchEarlierPage(engine);
  }

  private async fetchEarlierPage(engine: PaneEngine): Promise<void> {
    const generation = this.generation;
    const { symbolId, timeframe } = this.inputs.config;
    const adjustment = this.effectiveAdjustment;
    const indicatorNo = this.indicatorRequestNo;
    const size = engine.historyRequestSize();
    this.earlierInFlight = true;
    const started = this.host.now();
    engine.beginIndicatorSnapshot();
    const snapshot = engine.trackBarSnapshot();
    let again = false;
    try {
      const lookahead = engine.historyPrefetch.lookahead(this.lastPrependedCount, started);
      const result = await this.commands.fetchEarlierChartPage(symbolId, timeframe, size, adjustment, this.sessionKey, !this.inputs.isActive, lookahead);
      if (!this.isCurrent(generation)) return;
      const { bars, page } = result;
      const firstHeld = engine.buffer.length > 0 ? engine.buffer.timestamps[0]! : NaN;
      if (bars.count === 0) {
        const reason = page.reason || 1;
        if (reason === 1 || reason === 2 || reason === 3) {
          // The source's history ends here: nothing was refused.
          this.historyExhausted = true;
          this.setHistoryNotice(null);
        } else if (reason === 5) {
          const retryMs = this.postponeEarlier(generation);
          this.refuseHistory(generation, this.emptyPage(firstHeld, retryMs));
        }
        return;
      }
      if (page.prefix && page.before !== firstHeld) {
        this.earlierFailures = 0;
        void this.resync(generation);
        return;
      }
      const meta = result.meta as ChartMeta;
      if (meta && Array.isArray(meta['sessionBands']) && !symbolId.startsWith('CRYPTO:')) engine.setSessionBands(meta['sessionBands'] as never);
      const usAdjusted = symbolId.startsWith('US:') && adjustment !== 'NONE';
      let scale: unknown = engine.drawings.getDrawingAdjustment();
      if (usAdjusted) {
        try {
          scale = await this.commands.getAdjustmentScale(symbolId, timeframe, adjustment, this.sessionKey);
        } catch {
          scale = engine.drawings.getDrawingAdjustment();
        }
        if (!this.isCurrent(generation)) return;
      }
      if (!(bars.timestamps[0]! < firstHeld)) {
        // A page that adds nothing is a failed attempt: asking again at once would send
        // one request per frame for as long as the source keeps answering the same page.
        const retryMs = this.postponeEarlier(generation);
        this.refuseHistory(generation, this.emptyPage(firstHeld, retryMs));
        return;
      }
      this.earlierFailures = 0;
      this.setHistoryNotice(null);
      const { prependedCount } = engine.prependColumnarBars(bars, { ipcMs: result.ipcMs, prefixOnly: page.prefix });
      if (prependedCount !== 0) this.lastPrependedCount = prependedCount;
      if (indicatorNo === this.indicatorRequestNo) {
        page.indicators.forEach((payload, i) => engine.applyColumnarIndicators(payload, page.prefix, i === page.indicators.length - 1));
        engine.setReportedVolumes(arrayOr(meta?.['reportedVolumes'], []));
        snapshot.replay();
        if (usAdjusted) engine.setAdjustmentScale(scale as never);
        if (page.indicators.length === 0 && this.inputs.config.indicators.length > 0) await this.computeIndicators(generation);
      }
      if (meta && meta['fromCache'] === false) {
        this.host.requestFrame(() => {
          if (this.isCurrent(generation)) engine.historyPrefetch.recordNetworkPage(this.host.now() - started);
        });
      }
      if (!this.isCurrent(generation)) return;
      again = engine.buffer.length < EARLIER_PAGING_CAP && !this.historyExhausted && engine.needsMoreHistory();
    } catch (error) {
      if (!this.isCurrent(generation)) return;
      const message = error instanceof Error ? error.message : String(error);
      if (message.includes('CHART_SOURCE_CHANGED')) {
        this.bumpReload();
        return;
      }
      const retryMs = this.postponeEarlier(
        generation,
        error instanceof api.ApiError && error.retryAfterMs !== null ? error.retryAfterMs : undefined,
      );
      this.refuseHistory(generation, { kind: 'error', message, retryMs });
    } finally {
      snapshot.stop();
      if (indicatorNo === this.indicatorRequestNo) engine.cancelIndicatorSnapshot();
      if (this.isCurrent(generation)) {
        this.earlierInFlight = false;
        if (again) {
          this.host.requestFrame(() => {
            if (this.isCurrent(generation) && !this.historyExhausted && engine.needsMoreHistory()) this.runEarlierPages();
          });
        }
      }
    }
  }

  // ---- Resynchronisation -----------------------------------------------------------------

  private async resync(generation: number): Promise<void> {
    if (!this.isCurrent(generation)) return;
    if (this.resyncRunning) {
      this.resyncAgain = true;
      return;
    }
    const engine = this.engine!;
    this.resyncRunning = true;
    try {
      do {
        this.resyncAgain = false;
        const snapshot = engine.trackBarSnapshot();
        try {
          const firstBefore = engine.buffer.length > 0 ? engine.buffer.timestamps[0]! : NaN;
          const { symbolId, timeframe } = this.inputs.config;
          const result = await this.commands.snapshotSessionBars(this.sessionKey, symbolId, timeframe);
          if (!this.isCurrent(generation) || result.bars.count === 0) break;
          const firstNow = engine.buffer.length > 0 ? engine.buffer.timestamps[0]! : NaN;
          if (firstNow < firstBefore && result.bars.timestamps[0]! > firstNow) {
            // The buffer gained earlier bars while we asked: this copy is already behind.
            this.resyncAgain = true;
            continue;
          }
          const meta = result.meta as ChartMeta;
          if (meta) engine.setSessionBands(arrayOr(meta['sessionBands'], []));
          engine.setColumnarBars(result.bars, { resetView: false, ipcMs: result.ipcMs });
          engine.setReportedVolumes(arrayOr(meta?.['reportedVolumes'], []));
          snapshot.replay();
          snapshot.stop();
          await this.computeIndicators(generation);
        } finally {
          snapshot.stop();
        }
      } while (this.resyncAgain && this.isCurrent(generation));
    } catch {
      // The next live message or page can ask again.
    } finally {
      if (this.isCurrent(generation)) {
        this.resyncRunning = false;
        this.resyncAgain = false;
      }
    }
  }

  // ---- Live stream -------------------------------------------------------------------------

  private onLiveEvent(generation: number, message: LiveChartEvent): void {
    const engine = this.engine;
    if (!engine || !this.isCurrent(generation) || this.inputs.replayActive) return;
    const ev = message.event;
    const isBar = (ev?.type === 'BarUpdated' || ev?.type === 'BarClosed') && !!ev.bar;
    if (ev?.type === 'StreamInterrupted') this.onStreamInterrupted(engine.buffer.length);
    // A bar ends a shown interruption, also one that comes flagged for a resync.
    else if (isBar) this.clearInterruption();
    if (message['requiresResync'] === true) {
      void this.resync(generation);
      return;
    }
    if (!isBar) return;
    const bar = ev.bar as unknown as Parameters<PaneEngine['upsertBarWithIndicators']>[0];
    if (marketOf(this.inputs.config.symbolId) === 'CN' && this.trackedDay !== null) {
      const day = chinaTradingDay(bar.time);
      if (day > this.trackedDay) {
        this.trackedDay = day;
        engine.setDrawingBasisReady(false);
        if (this.load) this.load.basisText = null;
        void this.refreshBasis(generation, bar.time);
      }
    }
    engine.upsertBarWithIndicators(
      bar,
      arrayOr(message['indicatorPoints'], []),
      typeof message['marketRevision'] === 'number' ? message['marketRevision'] : undefined,
      typeof message['sessionKind'] === 'string' ? message['sessionKind'] : undefined,
      typeof message['reportedVolume'] === 'number' ? message['reportedVolume'] : null,
    );
  }

  /**
   * The core tells a chart of its stream's first failure only while the stream has not
   * delivered a bar, since its status would otherwise stay "waiting" in silence. A pane
   * with nothing to show says so instead of loading for ever; one that shows history
   * keeps it and waits for the stream's status as before.
   */
  private onStreamInterrupted(barCount: number): void {
    const load = this.load;
    if (!load || barCount > 0 || load.noticeText !== null) return;
    load.interruptedText = this.t('pane.noBarsYet');
    this.setFeed({ status: 'ERROR', errorMsg: load.interruptedText });
  }

  /** The first bar after an interruption puts the pane back on its stream's mode. */
  private clearInterruption(): void {
    const load = this.load;
    if (!load || load.interruptedText === null) return;
    load.interruptedText = null;
    this.setFeed({ status: load.streamMode, errorMsg: load.noticeText ?? load.basisText ?? null });
  }

  private onStreamStatus(generation: number, status: string): void {
    const load = this.load;
    if (!load || !this.isCurrent(generation) || load.generation !== generation) return;
    // "waiting" is what the stream still says while its source fails; the failure stays shown.
    if (status === 'waiting' && load.interruptedText !== null) return;
    if (status === 'receiving') load.interruptedText = null;
    const gap = gapRepairText(status, this.t);
    if (gap !== null) {
      this.setFeed({ status: 'STALE', errorMsg: gap });
      return;
    }
    this.setFeed(streamStatusUpdate(status, { streamMode: load.streamMode, noticeText: load.noticeText, basisText: load.basisText }, this.t));
    if (status === 'disconnected') this.scheduleReload();
  }
}
