// A chart pane's loads: whenever the pane's data identity changes (symbol, timeframe,
// adjustment, source, session filter) it loads the bars under a fresh session key, then
// the drawing basis and the indicator values, then follows the live stream. A change of
// adjustment alone keeps the view and reloads as many bars as are shown. Failures
// schedule a reload where one can help.

import { buildEngineIndicators } from '../model/indicator_catalog';
import type { EarlierPages } from './earlier_pages';
import { cacheNoticeOf, classifyLoadFailure, DEFAULT_RELOAD_DELAY_MS, MAX_TIMER_DELAY_MS } from './feed_status';
import type { LiveFeed } from './live_feed';
import { arrayOr, chinaTradingDay, codeOf, marketOf, type ChartMeta, type LoadScope, type PaneContext } from './pane_context';
import type { PaneIndicators } from './pane_indicators';
import type { PaneStatus } from './pane_status';
import type { PaneSymbol } from './pane_symbol';

export const MIN_ADJUSTMENT_RELOAD_BARS = 5_000;

interface Identity {
  symbolId: string;
  timeframe: string;
  adjustment: string;
}

/** The parts a load resets and drives, and the pane's news that the chart changed state. */
export interface LoadParts {
  status: PaneStatus;
  symbol: PaneSymbol;
  indicators: PaneIndicators;
  pages: EarlierPages;
  live: LiveFeed;
  chartStateChanged(): void;
}

function fallbackTimezone(market: string): string {
  return market === 'CN' ? 'Asia/Shanghai' : market === 'US' ? 'America/New_York' : 'UTC';
}

export class PaneLoader {
  private reloadCounter = 0;
  private loadTrigger: string | null = null;
  private lastIdentity: Identity | null = null;

  constructor(
    private readonly ctx: PaneContext,
    private readonly parts: LoadParts,
  ) {}

  /** Forgets what the last load was for: the next `maybeStart` loads whatever it is. */
  forgetTrigger(): void {
    this.loadTrigger = null;
  }

  closeSession(): void {
    const ctx = this.ctx;
    if (ctx.sessionKey === '') return;
    void ctx.commands.closeChartSession(ctx.sessionKey).catch(() => undefined);
    ctx.sessionKey = '';
  }

  cancel(): void {
    const ctx = this.ctx;
    const load = ctx.load;
    if (!load) return;
    ctx.generation += 1;
    if (load.reloadTimer !== null) ctx.host.clearTimeout(load.reloadTimer);
    load.reloadTimer = null;
    this.parts.pages.clearRetry();
    load.unsubscribe?.();
    load.unsubscribe = null;
    ctx.load = null;
  }

  maybeStart(): void {
    const ctx = this.ctx;
    if (!ctx.engine || ctx.inputs.providerRevision === 0) return;
    const c = ctx.inputs.config;
    const trigger = JSON.stringify([
      c.symbolId, c.timeframe, c.adjustment, ctx.inputs.providerRevision, ctx.planSessionFilter(),
      c.regularHours, ctx.usIntraday(), ctx.chartKey(), this.reloadCounter,
    ]);
    if (trigger === this.loadTrigger) return;
    this.loadTrigger = trigger;
    this.cancel();
    void this.run();
  }

  /** Starts a full new load (retries, source changes). */
  reload(): void {
    this.reloadCounter += 1;
    this.maybeStart();
  }

  scheduleReload(delayMs: number = DEFAULT_RELOAD_DELAY_MS): void {
    const load = this.ctx.load;
    if (!load || load.reloadTimer !== null) return; // the first scheduled delay wins
    const generation = load.generation;
    load.reloadTimer = this.ctx.host.setTimeout(() => {
      load.reloadTimer = null;
      if (this.ctx.isCurrent(generation)) this.reload();
    }, Math.min(delayMs, MAX_TIMER_DELAY_MS));
  }

  private async run(): Promise<void> {
    const ctx = this.ctx;
    const { status, symbol, indicators, pages, live } = this.parts;
    const engine = ctx.engine!;
    const c = ctx.inputs.config;
    const { symbolId, timeframe } = c;
    const filter = ctx.planSessionFilter();
    const prior = this.lastIdentity;
    const adjustmentOnly =
      filter === null && !ctx.usIntraday() && prior !== null && prior.symbolId === symbolId &&
      prior.timeframe === timeframe && prior.adjustment !== c.adjustment && engine.buffer.length > 0;
    this.lastIdentity = { symbolId, timeframe, adjustment: c.adjustment };

    ctx.generation += 1;
    const generation = ctx.generation;
    const load: LoadScope = {
      generation, streamMode: 'LOADING', noticeText: null, basisText: null, interruptedText: null, reloadTimer: null, unsubscribe: null,
    };
    ctx.load = load;
    this.closeSession();
    ctx.sessionKey = `${ctx.paneKey}:${ctx.host.newId()}`;
    const sessionKey = ctx.sessionKey;

    live.reset();
    ctx.chartLoaded = false;
    ctx.chartReadyKey = '';
    ctx.supportsExtendedHours = false;
    indicators.resetGiveUps();
    pages.reset();
    ctx.bridgeSource = false;

    const market = marketOf(symbolId);
    const meta = symbol.info()?.meta ?? null;
    const precision = meta?.pricePrecision ?? (symbolId.includes('PEPE') ? 8 : 2);
    const timezone = meta?.timezone ?? fallbackTimezone(market);
    ctx.paneTimeZone = timezone;
    const supportsAdjustment = meta?.supportsAdjustment ?? (market === 'US' || market === 'CN');
    ctx.effectiveAdjustment = supportsAdjustment ? c.adjustment : 'NONE';
    const adjustment = ctx.effectiveAdjustment;

    if (!adjustmentOnly) {
      engine.setBars([]);
      engine.setSessionBands([]);
      engine.setTickSize(meta?.tickSize);
      engine.setPricePrecision(precision);
      engine.setTimezone(timezone);
      engine.setWatermark(`${codeOf(symbolId)} · ${timeframe}`);
      if (symbol.drawingsSymbol !== symbolId) {
        symbol.drawingsSymbol = null;
        engine.setDrawingContext(symbolId, timeframe, null);
      } else {
        engine.setDrawingContext(symbolId, timeframe, engine.drawings.getDrawingAdjustment());
      }
      status.setSourceDisabled(false);
      status.reset();
    }
    if (market === 'CN') engine.setDrawingBasisReady(false);
    const limit = adjustmentOnly ? Math.max(MIN_ADJUSTMENT_RELOAD_BARS, engine.buffer.length) : engine.historyRequestSize();
    this.parts.chartStateChanged();

    try {
      const result = await ctx.commands.fetchBars(
        symbolId, timeframe, limit, adjustment, false, sessionKey, true, filter, c.regularHours, !ctx.inputs.isActive,
      );
      if (!ctx.isCurrent(generation)) return;
      const m = result.meta as ChartMeta;
      ctx.extendedVolumeIncomplete = m?.['extendedVolumeIncomplete'] === true;
      ctx.supportsExtendedHours = m?.['supportsExtendedHours'] === true;
      ctx.bridgeSource = typeof m?.['providerId'] === 'string' && (m['providerId'] as string).startsWith('bridge-');
      if (ctx.bridgeSource) void symbol.refreshListing(generation, symbolId, m!['providerId'] as string);
      else symbol.setListing(null);
      const count = result.bars.count;
      symbol.trackedDay = market === 'CN' && count > 0 ? chinaTradingDay(result.bars.timestamps[count - 1]!) : null;
      if (m && Array.isArray(m['sessionBands'])) engine.setSessionBands(m['sessionBands'] as never);
      engine.setColumnarBars(result.bars, { resetView: !adjustmentOnly, ipcMs: result.ipcMs });
      engine.setReportedVolumes(arrayOr(m?.['reportedVolumes'], []));
      if (adjustmentOnly) engine.priceScale.snapToAutoScale();

      if (market === 'CN') void symbol.refreshBasis(generation);
      else await symbol.refreshBasis(generation);
      if (!ctx.isCurrent(generation)) return;

      engine.setIndicators(buildEngineIndicators(ctx.inputs.config.indicators, ctx.inputs.indicatorCatalog), { preserveValues: false });
      await indicators.compute(generation);
      if (!ctx.isCurrent(generation)) return;

      ctx.chartLoaded = true;
      ctx.chartReadyKey = ctx.chartKey();
      this.parts.chartStateChanged();
      if (m && m['fromCache'] === false) engine.historyPrefetch.recordNetworkPage(result.ipcMs);
      if (engine.needsMoreHistory()) pages.run();

      load.streamMode = m?.['supportsWebsocket'] === true ? 'LIVE' : 'POLL';
      status.set({ status: 'LOADING', latencyMs: result.ipcMs, errorMsg: load.basisText });
      const notice = typeof m?.['cacheNotice'] === 'string' ? cacheNoticeOf(m['cacheNotice'] as string, ctx.t) : null;
      if (notice) {
        load.noticeText = notice.text;
        status.set({ status: 'STALE', errorMsg: notice.text });
        this.scheduleReload();
        // Cached bars only: no stream until the reload brings fresh ones.
        if (notice.kind === 'cache') return;
      }
      const unsubscribe = await ctx.commands.subscribeLiveChartStream(
        sessionKey, symbolId, timeframe, adjustment,
        (message) => live.onEvent(generation, message),
        (report) => status.streamStatus(generation, report),
      );
      if (!ctx.isCurrent(generation) || ctx.load !== load) {
        unsubscribe();
        return;
      }
      load.unsubscribe = unsubscribe;
    } catch (error) {
      if (!ctx.isCurrent(generation)) return;
      const failure = classifyLoadFailure(error, ctx.t);
      if (failure.retryMs !== null) this.scheduleReload(failure.retryMs);
      if (failure.sourceDisabled) status.setSourceDisabled(true);
      if (failure.refused) status.refused(generation, failure.errorMsg);
      else status.set({ status: 'ERROR', errorMsg: failure.errorMsg });
    }
  }
}
