// The facts of a chart pane's symbol: its listing (precision, tick size, time zone) and
// the price basis its drawings are placed on, with the drawings themselves loaded once
// per symbol. China's adjusted prices change basis with each trading day, so the day the
// basis holds through is tracked and a bar of a later day asks for the basis again.

import type { SymbolInfo } from '../model/records';
import { chinaTradingDay, codeOf, marketOf, type PaneContext } from './pane_context';
import type { PaneStatus } from './pane_status';
import { coreErrorText } from '../workspace/i18n/core_message';

export class PaneSymbol {
  /** The serving bridge's own listing of the pane's symbol (see refreshListing). */
  private listing: SymbolInfo | null = null;
  private basisRequestNo = 0;
  /** The symbol whose drawings the engine holds. */
  drawingsSymbol: string | null = null;
  /** The China trading day the drawing basis holds through, or null where none is tracked. */
  trackedDay: number | null = null;

  /** `reload` schedules a new load after the default delay (a basis that failed). */
  constructor(
    private readonly ctx: PaneContext,
    private readonly status: PaneStatus,
    private readonly reload: () => void,
  ) {}

  info(): SymbolInfo | undefined {
    const id = this.ctx.inputs.config.symbolId;
    if (this.listing?.id === id) return this.listing;
    return this.ctx.inputs.symbols.find((s) => s.id === id);
  }

  /** The pane's symbol as its source lists it, when that source is a bridge; else null. */
  get symbolListing(): SymbolInfo | null {
    return this.listing?.id === this.ctx.inputs.config.symbolId ? this.listing : null;
  }

  applyFacts(): void {
    const meta = this.info()?.meta;
    const engine = this.ctx.engine;
    if (!engine || !meta) return;
    engine.setTickSize(meta.tickSize);
    if (typeof meta.pricePrecision === 'number') engine.setPricePrecision(meta.pricePrecision);
    if (typeof meta.timezone === 'string') engine.setTimezone(meta.timezone);
  }

  setListing(listing: SymbolInfo | null): void {
    if (this.listing === listing) return;
    this.listing = listing;
    this.applyFacts();
    this.ctx.callbacks.onSymbolListingChange?.(this.ctx.paneId, listing);
  }

  // A bridge is the user's own source: its listing of the symbol (precision, tick size,
  // time zone) is the symbol's, whatever the catalog holds for the same id (the built-in
  // lists, another source, or nothing when the bridge lists nothing for an empty query).
  async refreshListing(generation: number, symbolId: string, providerId: string): Promise<void> {
    let answer: unknown[];
    try {
      answer = await this.ctx.commands.listSymbols(codeOf(symbolId), marketOf(symbolId), providerId);
    } catch {
      return;
    }
    if (!this.ctx.isCurrent(generation) || !Array.isArray(answer)) return;
    const found = (answer as SymbolInfo[]).find((s) => s && s.id === symbolId && s.meta && typeof s.meta === 'object');
    if (found) this.setListing(found);
  }

  /** The drawing price basis (as of a time, for a new trading day), and the drawings once. */
  async refreshBasis(generation: number, asOfUtcMs?: number): Promise<void> {
    const ctx = this.ctx;
    const engine = ctx.engine;
    if (!engine) return;
    const requestNo = ++this.basisRequestNo;
    const current = () => ctx.isCurrent(generation) && requestNo === this.basisRequestNo;
    const { symbolId, timeframe } = ctx.inputs.config;
    const cn = marketOf(symbolId) === 'CN';
    try {
      let answer: unknown = null;
      try {
        answer = await ctx.commands.getAdjustmentScale(symbolId, timeframe, ctx.effectiveAdjustment, ctx.sessionKey, asOfUtcMs);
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
        await ctx.commands.whenSerialIdle(symbolId);
        if (!current()) return;
        listed = await ctx.commands.listDrawings(symbolId);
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
      const text = cn ? ctx.t('pane.waitingDrawingBasis') : coreErrorText(error, ctx.t);
      if (ctx.load) ctx.load.basisText = text;
      engine.setDrawingBasisReady(false);
      this.status.set({ errorMsg: text });
      this.reload();
    }
  }
}
