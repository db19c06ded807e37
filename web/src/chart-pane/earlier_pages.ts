// Earlier pages of a chart pane: as the user scrolls left the engine asks for more
// history, which comes a page at a time from the core. A page that fails or adds nothing
// postpones the next one (backing off) and shows why; a source whose history ends stops
// the paging until the next load.

import { refusalOf } from '../model/refusal';
import { timeframeToMs } from '../../chart-engine/domain';
import * as api from '../commands';
import { earlierPageBackoffMs } from './feed_status';
import { historyNotice, type HistoryNotice, type HistoryRefusal } from './history_notice';
import { arrayOr, DAY_MS, type ChartMeta, type PaneContext, type PaneEngine } from './pane_context';
import type { PaneIndicators } from './pane_indicators';

export const EARLIER_PAGING_CAP = 50_000;
const INITIAL_PREPENDED_COUNT = 300;

/** What earlier paging hands back to the pane: a resync or a whole new load. */
export interface EarlierPageHooks {
  resync(generation: number): Promise<void>;
  reload(): void;
}

export class EarlierPages {
  private inFlight = false;
  private exhausted = false;
  private notBefore = 0;
  private failures = 0;
  private retryTimer: unknown = null;
  private lastPrependedCount = INITIAL_PREPENDED_COUNT;
  private refusal: HistoryNotice | null = null;

  constructor(
    private readonly ctx: PaneContext,
    private readonly indicators: PaneIndicators,
    private readonly hooks: EarlierPageHooks,
  ) {}

  get notice(): HistoryNotice | null {
    return this.refusal;
  }

  /** A new load pages from scratch, with no refusal shown. */
  reset(): void {
    this.inFlight = false;
    this.exhausted = false;
    this.notBefore = 0;
    this.failures = 0;
    this.clearRetry();
    this.setNotice(null);
  }

  clearRetry(): void {
    if (this.retryTimer !== null) this.ctx.host.clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private setNotice(notice: HistoryNotice | null): void {
    if (notice === null && this.refusal === null) return;
    this.refusal = notice;
    this.ctx.callbacks.onHistoryNoticeChange?.(this.ctx.paneId, notice);
  }

  /** The refusal as the pane shows it, with the delay until the next attempt. */
  private refuse(generation: number, refusal: HistoryRefusal): void {
    if (this.ctx.isCurrent(generation)) this.setNotice(historyNotice(refusal, this.ctx.t));
  }

  private emptyPage(before: number, retryMs: number): HistoryRefusal {
    const dateOnly = timeframeToMs(this.ctx.inputs.config.timeframe) >= DAY_MS;
    return { kind: 'empty', before, timeZone: this.ctx.paneTimeZone, dateOnly, bridge: this.ctx.bridgeSource, retryMs };
  }

  /** Asks for earlier history now, whatever the back-off (the notice's retry button). */
  retry(): void {
    this.notBefore = 0;
    this.failures = 0;
    this.clearRetry();
    this.run();
  }

  /** Postpones the next earlier page; answers the delay. */
  private postpone(generation: number, delayMs?: number): number {
    const host = this.ctx.host;
    const d = delayMs ?? earlierPageBackoffMs(this.failures);
    if (delayMs === undefined) this.failures += 1;
    this.notBefore = host.now() + d;
    this.clearRetry();
    this.retryTimer = host.setTimeout(() => {
      this.retryTimer = null;
      if (this.ctx.isCurrent(generation) && !host.documentHidden() && this.ctx.engine?.needsMoreHistory()) this.run();
    }, d + 1);
    return d;
  }

  run(): void {
    const { engine, host } = this.ctx;
    if (!engine || !this.ctx.chartLoaded || this.inFlight || this.exhausted) return;
    if (host.documentHidden()) return;
    const held = engine.buffer.length;
    if (held === 0 || held >= EARLIER_PAGING_CAP) return;
    if (host.now() < this.notBefore) return;
    if (!engine.needsMoreHistory() || !host.hostDisplayed()) return;
    void this.fetchPage(engine);
  }

  private async fetchPage(engine: PaneEngine): Promise<void> {
    const ctx = this.ctx;
    const generation = ctx.generation;
    const { symbolId, timeframe } = ctx.inputs.config;
    const adjustment = ctx.effectiveAdjustment;
    const indicatorNo = this.indicators.requestNo;
    const size = engine.historyRequestSize();
    this.inFlight = true;
    const started = ctx.host.now();
    engine.beginIndicatorSnapshot();
    const snapshot = engine.trackBarSnapshot();
    let again = false;
    try {
      const lookahead = engine.historyPrefetch.lookahead(this.lastPrependedCount, started);
      const result = await ctx.commands.fetchEarlierChartPage(symbolId, timeframe, size, adjustment, ctx.sessionKey, !ctx.inputs.isActive, lookahead);
      if (!ctx.isCurrent(generation)) return;
      const { bars, page } = result;
      const firstHeld = engine.buffer.length > 0 ? engine.buffer.timestamps[0]! : NaN;
      if (bars.count === 0) {
        const reason = page.reason || 1;
        if (reason === 1 || reason === 2 || reason === 3) {
          // The source's history ends here: nothing was refused.
          this.exhausted = true;
          this.setNotice(null);
        } else if (reason === 5) {
          const retryMs = this.postpone(generation);
          this.refuse(generation, this.emptyPage(firstHeld, retryMs));
        }
        return;
      }
      if (page.prefix && page.before !== firstHeld) {
        this.failures = 0;
        void this.hooks.resync(generation);
        return;
      }
      const meta = result.meta as ChartMeta;
      if (meta && Array.isArray(meta['sessionBands']) && !symbolId.startsWith('CRYPTO:')) engine.setSessionBands(meta['sessionBands'] as never);
      const usAdjusted = symbolId.startsWith('US:') && adjustment !== 'NONE';
      let scale: unknown = engine.drawings.getDrawingAdjustment();
      if (usAdjusted) {
        try {
          scale = await ctx.commands.getAdjustmentScale(symbolId, timeframe, adjustment, ctx.sessionKey);
        } catch {
          scale = engine.drawings.getDrawingAdjustment();
        }
        if (!ctx.isCurrent(generation)) return;
      }
      if (!(bars.timestamps[0]! < firstHeld)) {
        // A page that adds nothing is a failed attempt: asking again at once would send
        // one request per frame for as long as the source keeps answering the same page.
        const retryMs = this.postpone(generation);
        this.refuse(generation, this.emptyPage(firstHeld, retryMs));
        return;
      }
      this.failures = 0;
      this.setNotice(null);
      const { prependedCount } = engine.prependColumnarBars(bars, { ipcMs: result.ipcMs, prefixOnly: page.prefix });
      if (prependedCount !== 0) this.lastPrependedCount = prependedCount;
      if (indicatorNo === this.indicators.requestNo) {
        page.indicators.forEach((payload, i) => engine.applyColumnarIndicators(payload, page.prefix, i === page.indicators.length - 1));
        engine.setReportedVolumes(arrayOr(meta?.['reportedVolumes'], []));
        snapshot.replay();
        if (usAdjusted) engine.setAdjustmentScale(scale as never);
        if (page.indicators.length === 0 && ctx.inputs.config.indicators.length > 0) await this.indicators.compute(generation);
      }
      if (meta && meta['fromCache'] === false) {
        ctx.host.requestFrame(() => {
          if (ctx.isCurrent(generation)) engine.historyPrefetch.recordNetworkPage(ctx.host.now() - started);
        });
      }
      if (!ctx.isCurrent(generation)) return;
      again = engine.buffer.length < EARLIER_PAGING_CAP && !this.exhausted && engine.needsMoreHistory();
    } catch (error) {
      if (!ctx.isCurrent(generation)) return;
      const message = error instanceof Error ? error.message : String(error);
      if (message.includes('CHART_SOURCE_CHANGED')) {
        this.hooks.reload();
        return;
      }
      const retryMs = this.postpone(
        generation,
        error instanceof api.ApiError && error.retryAfterMs !== null ? error.retryAfterMs : undefined,
      );
      this.refuse(generation, { kind: 'error', message, refusal: refusalOf(error), retryMs });
    } finally {
      snapshot.stop();
      if (indicatorNo === this.indicators.requestNo) engine.cancelIndicatorSnapshot();
      if (ctx.isCurrent(generation)) {
        this.inFlight = false;
        if (again) {
          ctx.host.requestFrame(() => {
            if (ctx.isCurrent(generation) && !this.exhausted && engine.needsMoreHistory()) this.run();
          });
        }
      }
    }
  }
}
