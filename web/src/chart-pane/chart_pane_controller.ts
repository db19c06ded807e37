// One chart pane: owns its engine's data. It composes the pane's parts, each with a job
// of its own: the loads (pane_load.ts), the symbol's facts and drawing basis
// (pane_symbol.ts), earlier pages (earlier_pages.ts), the indicator values
// (pane_indicators.ts), the live feed with its resyncs (live_feed.ts) and the status the
// header shows (pane_status.ts), over the state they share (pane_context.ts). Here the
// engine is taken over and let go, and the pane's new inputs reach the parts they concern.
//
// Plain TypeScript with its platform pieces injected (commands, timers, clock, frames),
// so the whole sequence can be driven from tests; the React wrapper only hands it the
// engine and the latest inputs.

import { chartThemeFor } from '../../chart-engine/theme';
import { buildEngineIndicators } from '../model/indicator_catalog';
import type { PaneInputs } from '../model/pane';
import type { SymbolInfo } from '../model/records';
import { EarlierPages } from './earlier_pages';
import type { PaneFeedSnapshot } from './feed_status';
import type { HistoryNotice } from './history_notice';
import { LiveFeed } from './live_feed';
import {
  MAIN_PANE_ID,
  PaneContext,
  type PaneControllerHandle,
  type PaneDeps,
  type PaneEngine,
  type SyncCoordinator,
} from './pane_context';
import { PaneIndicators } from './pane_indicators';
import { PaneLoader } from './pane_load';
import { PaneStatus } from './pane_status';
import { PaneSymbol } from './pane_symbol';

export class ChartPaneController {
  private readonly ctx: PaneContext;
  private readonly status: PaneStatus;
  private readonly symbol: PaneSymbol;
  private readonly indicators: PaneIndicators;
  private readonly pages: EarlierPages;
  private readonly live: LiveFeed;
  private readonly loader: PaneLoader;
  private readonly coordinator: SyncCoordinator | null;
  private readonly registerController: ((paneId: string, handle: PaneControllerHandle | null) => void) | undefined;

  private engineCleanups: (() => void)[] = [];
  private mainAutoScale = true;
  private registeredPaneId: string | null = null;
  private registeredKey = '';

  readonly handle: PaneControllerHandle = {
    getEngine: () => this.ctx.engine,
    getFeedSnapshot: () => this.status.snapshot,
    resetView: () => this.ctx.engine?.resetView(),
    isChartReady: () => this.isChartReady(),
    usesRegularHours: () => this.ctx.supportsExtendedHours && this.ctx.inputs.config.regularHours,
  };

  constructor(inputs: PaneInputs, deps: PaneDeps) {
    const ctx = (this.ctx = new PaneContext(inputs, deps));
    this.coordinator = deps.syncCoordinator ?? null;
    this.registerController = deps.registerController;
    // The parts reach each other late (through closures) where they depend on each other
    // both ways: a load drives every part, and a failing part asks for a new load.
    this.status = new PaneStatus(ctx, () => this.loader.scheduleReload());
    this.symbol = new PaneSymbol(ctx, this.status, () => this.loader.scheduleReload());
    this.indicators = new PaneIndicators(ctx, this.status, () => this.pages.run());
    this.live = new LiveFeed(ctx, this.status, this.symbol, this.indicators);
    this.pages = new EarlierPages(ctx, this.indicators, {
      resync: (generation) => this.live.resync(generation),
      reload: () => this.loader.reload(),
    });
    this.loader = new PaneLoader(ctx, {
      status: this.status,
      symbol: this.symbol,
      indicators: this.indicators,
      pages: this.pages,
      live: this.live,
      chartStateChanged: () => {
        this.refreshRegistration();
        ctx.callbacks.onChartStateChange?.(ctx.paneId);
      },
    });
    this.refreshRegistration();
  }

  // ---- Derived values -------------------------------------------------------------

  get paneKey(): string {
    return this.ctx.paneKey;
  }

  planSessionFilter(): string | null {
    return this.ctx.planSessionFilter();
  }

  chartKey(): string {
    return this.ctx.chartKey();
  }

  isChartReady(): boolean {
    return this.ctx.isChartReady();
  }

  /** Whether the engine holds the whole chart of this symbol and timeframe, loaded. */
  holdsChart(symbolId: string, timeframe: string): boolean {
    const c = this.ctx.inputs.config;
    return this.ctx.isChartReady() && c.symbolId === symbolId && c.timeframe === timeframe;
  }

  get feedSnapshot(): PaneFeedSnapshot {
    return this.status.snapshot;
  }
  get currentSessionKey(): string {
    return this.ctx.sessionKey;
  }
  get isSourceDisabled(): boolean {
    return this.status.isSourceDisabled;
  }
  get isMainAutoScale(): boolean {
    return this.mainAutoScale;
  }
  get extendedHoursSupported(): boolean {
    return this.ctx.supportsExtendedHours;
  }
  get extendedVolumeIsIncomplete(): boolean {
    return this.ctx.extendedVolumeIncomplete;
  }
  get adjustmentInEffect(): string {
    return this.ctx.effectiveAdjustment;
  }
  get historyNotice(): HistoryNotice | null {
    return this.pages.notice;
  }

  /** The pane's symbol as its source lists it, when that source is a bridge; else null. */
  get symbolListing(): SymbolInfo | null {
    return this.symbol.symbolListing;
  }

  private palette() {
    return chartThemeFor(this.ctx.inputs.themeMode === 'light' ? 'light' : 'dark', this.ctx.inputs.priceColors ?? 'greenUp');
  }

  // ---- Engine lifetime ------------------------------------------------------------

  /** Takes over a mounted engine: settings, indicators, listeners, then the first load. */
  attach(engine: PaneEngine): void {
    const ctx = this.ctx;
    if (ctx.engine) this.detach();
    ctx.engine = engine;
    const c = ctx.inputs.config;
    engine.setIndicators(buildEngineIndicators(c.indicators, ctx.inputs.indicatorCatalog));
    this.mainAutoScale = engine.isPaneAutoScale(MAIN_PANE_ID);
    this.engineCleanups.push(
      engine.onScaleStateChange(() => {
        this.mainAutoScale = engine.isPaneAutoScale(MAIN_PANE_ID);
        ctx.callbacks.onStateChange?.(ctx.paneId);
      }),
    );
    if (this.coordinator) this.bindCoordinator(this.coordinator, engine);
    this.engineCleanups.push(engine.onNeedMoreHistory(() => this.pages.run()));
    this.indicators.refreshWarmup();
    this.loader.forgetTrigger();
    this.loader.maybeStart();
  }

  private bindCoordinator(coordinator: SyncCoordinator, engine: PaneEngine): void {
    const ctx = this.ctx;
    const paneId = ctx.paneId;
    const unregister = coordinator.registerPane({
      paneId,
      engine,
      getSymbolId: () => ctx.inputs.config.symbolId,
      getLinkGroup: () => ctx.inputs.config.linkGroup,
      getTimeframe: () => ctx.inputs.config.timeframe,
      getSyncCrosshair: () => ctx.inputs.config.syncCrosshair !== false,
      getSyncTimeframe: () => ctx.inputs.config.syncTimeframe !== false,
      getSyncViewport: () => ctx.inputs.config.syncViewport !== false,
    });
    this.engineCleanups.push(
      engine.onCrosshairMove((e) => coordinator.dispatchLocalCrosshair(ctx.paneId, ctx.inputs.config.linkGroup, e.utcMs, e.visible)),
      engine.onViewportCenterChange((utcMs) => coordinator.dispatchLocalViewportCenter(ctx.paneId, ctx.inputs.config.linkGroup, utcMs)),
    );
    // Leaving the group's crosshair comes first, then the binding goes.
    this.engineCleanups.unshift(() => {
      coordinator.clearCrosshairForGroup(paneId, ctx.inputs.config.linkGroup);
      unregister();
    });
  }

  /** Teardown: ends the load and its stream, destroys the engine, closes the session. */
  detach(): void {
    const ctx = this.ctx;
    const engine = ctx.engine;
    if (!engine) return;
    this.loader.cancel();
    ctx.generation += 1;
    engine.cancelDrawingInteraction();
    for (const fn of this.engineCleanups.splice(0)) fn();
    engine.destroy();
    ctx.engine = null;
    this.loader.closeSession();
    this.loader.forgetTrigger();
  }

  /** Unmount: the engine goes and the handle is withdrawn. */
  dispose(): void {
    this.detach();
    if (this.registeredPaneId !== null) this.registerController?.(this.registeredPaneId, null);
    this.registeredPaneId = null;
  }

  /** The page became visible again: earlier pages may be due. */
  visibilityChanged(): void {
    this.pages.run();
  }

  /** Asks for earlier history now, whatever the back-off (the notice's retry button). */
  retryEarlierPages(): void {
    this.pages.retry();
  }

  runEarlierPages(): void {
    this.pages.run();
  }

  // ---- Inputs ---------------------------------------------------------------------

  update(next: PaneInputs): void {
    const ctx = this.ctx;
    const prev = ctx.inputs;
    ctx.inputs = next;
    const engine = ctx.engine;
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
      if (prev.symbols !== next.symbols || a.symbolId !== b.symbolId) this.symbol.applyFacts();
    }
    // Replay kept live bars away and showed captured ones: on leaving it the pane takes
    // the core's copy again, so bars that closed meanwhile are not missing.
    if (prev.replayActive === true && next.replayActive !== true && ctx.engine && ctx.load && ctx.chartLoaded) void this.live.resync(ctx.generation);
    this.loader.maybeStart();
    if (prev.config.indicators !== next.config.indicators || prev.indicatorCatalog !== next.indicatorCatalog) this.indicators.changed();
    this.refreshRegistration();
  }

  private refreshRegistration(): void {
    if (!this.registerController) return;
    const ctx = this.ctx;
    const key = [ctx.paneId, ctx.supportsExtendedHours, ctx.inputs.config.regularHours, ctx.chartReadyKey, ctx.chartKey()].join('|');
    if (key === this.registeredKey) return;
    if (this.registeredPaneId !== null) this.registerController(this.registeredPaneId, null);
    this.registeredKey = key;
    this.registeredPaneId = ctx.paneId;
    this.registerController(this.registeredPaneId, this.handle);
  }
}
