// A chart pane's live feed: bars from the stream go into the engine with their indicator
// points, and where the stream (or a page) says the pane's bars are behind, the pane
// takes the core's copy of the session's bars again (a resync).

import type { LiveChartEvent } from '../model/records';
import { arrayOr, chinaTradingDay, marketOf, type ChartMeta, type PaneContext, type PaneEngine } from './pane_context';
import type { PaneIndicators } from './pane_indicators';
import type { PaneStatus } from './pane_status';
import type { PaneSymbol } from './pane_symbol';

export class LiveFeed {
  private resyncRunning = false;
  private resyncAgain = false;

  constructor(
    private readonly ctx: PaneContext,
    private readonly status: PaneStatus,
    private readonly symbol: PaneSymbol,
    private readonly indicators: PaneIndicators,
  ) {}

  /** A new load starts with no resync running. */
  reset(): void {
    this.resyncRunning = false;
    this.resyncAgain = false;
  }

  onEvent(generation: number, message: LiveChartEvent): void {
    const ctx = this.ctx;
    const engine = ctx.engine;
    if (!engine || !ctx.isCurrent(generation) || ctx.inputs.replayActive) return;
    const ev = message.event;
    const isBar = (ev?.type === 'BarUpdated' || ev?.type === 'BarClosed') && !!ev.bar;
    if (ev?.type === 'StreamInterrupted') this.status.streamInterrupted(engine.buffer.length);
    // A bar ends a shown interruption, also one that comes flagged for a resync.
    else if (isBar) this.status.clearInterruption();
    if (message['requiresResync'] === true) {
      void this.resync(generation);
      return;
    }
    if (!isBar) return;
    const bar = ev.bar as unknown as Parameters<PaneEngine['upsertBarWithIndicators']>[0];
    if (marketOf(ctx.inputs.config.symbolId) === 'CN' && this.symbol.trackedDay !== null) {
      const day = chinaTradingDay(bar.time);
      if (day > this.symbol.trackedDay) {
        this.symbol.trackedDay = day;
        engine.setDrawingBasisReady(false);
        if (ctx.load) ctx.load.basisText = null;
        void this.symbol.refreshBasis(generation, bar.time);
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

  /** Takes the core's copy of the session's bars; a request meanwhile runs it once more. */
  async resync(generation: number): Promise<void> {
    const ctx = this.ctx;
    if (!ctx.isCurrent(generation)) return;
    if (this.resyncRunning) {
      this.resyncAgain = true;
      return;
    }
    const engine = ctx.engine!;
    this.resyncRunning = true;
    try {
      do {
        this.resyncAgain = false;
        const snapshot = engine.trackBarSnapshot();
        try {
          const firstBefore = engine.buffer.length > 0 ? engine.buffer.timestamps[0]! : NaN;
          const { symbolId, timeframe } = ctx.inputs.config;
          const result = await ctx.commands.snapshotSessionBars(ctx.sessionKey, symbolId, timeframe);
          if (!ctx.isCurrent(generation) || result.bars.count === 0) break;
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
          await this.indicators.compute(generation);
        } finally {
          snapshot.stop();
        }
      } while (this.resyncAgain && ctx.isCurrent(generation));
    } catch {
      // The next live message or page can ask again.
    } finally {
      if (ctx.isCurrent(generation)) {
        this.resyncRunning = false;
        this.resyncAgain = false;
      }
    }
  }
}
