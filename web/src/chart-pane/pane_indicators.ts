// A chart pane's indicator values: computed by the core over the pane's session, asked
// again when the pane's indicators change, and the warm-up the engine keeps in view for
// them (more history may be due once it grows).

import { coreErrorText } from '../workspace/i18n/core_message';
import { buildEngineIndicators, indicatorRequests, indicatorSignature } from '../model/indicator_catalog';
import { indicatorRetryMs, isIndicatorsSuperseded } from './feed_status';
import type { PaneContext } from './pane_context';
import type { PaneStatus } from './pane_status';

export class PaneIndicators {
  /** Counts computations; a page fetched under an older number leaves the values alone. */
  requestNo = 0;
  private signature = '';
  /** Settles when the newest indicator computation has ended, whatever its outcome. */
  private newest: Promise<void> = Promise.resolve();
  /** The core's give-ups in a row on this pane's newest indicator computation. */
  private giveUps = 0;

  /** `moreHistory` asks for earlier pages (a longer warm-up may want them). */
  constructor(
    private readonly ctx: PaneContext,
    private readonly status: PaneStatus,
    private readonly moreHistory: () => void,
  ) {}

  /** A new load starts without the previous one's give-ups. */
  resetGiveUps(): void {
    this.giveUps = 0;
  }

  /**
   * Computes the indicator values and resolves once the newest computation of this load
   * has ended. Superseded work never reaches the user: an older computation's answer or
   * failure is dropped in favour of the newer one, and a computation the core replaced
   * or gave up on without a newer one from this pane is asked again. Other failures of
   * the newest computation go to the caller.
   */
  compute(generation: number): Promise<void> {
    const run = this.run(generation);
    this.newest = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  }

  private async run(generation: number): Promise<void> {
    const ctx = this.ctx;
    const engine = ctx.engine;
    if (!engine) return;
    const requestNo = ++this.requestNo;
    const { indicators } = ctx.inputs.config;
    const requests = indicatorRequests(indicators);
    const signature = indicatorSignature(indicators, ctx.inputs.indicatorCatalog);
    engine.beginIndicatorSnapshot();
    // A newer computation of the same load answers for this one (its own caller hears
    // of its failure).
    const newer = () => ctx.isCurrent(generation) && requestNo !== this.requestNo;
    let result;
    try {
      result = await ctx.commands.computeChartIndicators(ctx.sessionKey, requests);
    } catch (error) {
      if (!ctx.isCurrent(generation)) return;
      if (newer()) return this.newest;
      engine.cancelIndicatorSnapshot();
      if (!isIndicatorsSuperseded(error)) throw error;
      this.giveUps += 1;
      const waitMs = indicatorRetryMs(this.giveUps);
      if (waitMs > 0) await new Promise<void>((resolve) => ctx.host.setTimeout(resolve, waitMs));
      if (!ctx.isCurrent(generation)) return;
      if (newer()) return this.newest;
      return this.compute(generation);
    }
    if (!ctx.isCurrent(generation)) return;
    if (newer()) return this.newest;
    this.giveUps = 0;
    this.signature = signature;
    engine.applyColumnarIndicators(result.data);
  }

  /** The pane's indicators or the catalog changed: the engine's set, then the values. */
  changed(): void {
    const ctx = this.ctx;
    const engine = ctx.engine;
    if (!engine) return;
    const { indicators } = ctx.inputs.config;
    engine.setIndicators(buildEngineIndicators(indicators, ctx.inputs.indicatorCatalog));
    this.refreshWarmup();
    if (indicatorSignature(indicators, ctx.inputs.indicatorCatalog) === this.signature || engine.buffer.length === 0) return;
    const generation = ctx.generation;
    this.compute(generation).catch((error: unknown) => {
      if (ctx.isCurrent(generation)) this.status.set({ errorMsg: coreErrorText(error, ctx.t) });
    });
  }

  refreshWarmup(): void {
    const engine = this.ctx.engine;
    if (!engine) return;
    this.ctx.commands
      .indicatorWarmupBars(indicatorRequests(this.ctx.inputs.config.indicators))
      .then((bars) => {
        if (this.ctx.engine !== engine) return;
        engine.historyPrefetch.warmupBars = bars;
        this.moreHistory();
      })
      .catch(() => undefined);
  }
}
