// A chart pane's status as its header shows it: the feed snapshot (mode, latency, the
// notice in force) and whether the pane's source is switched off. The live stream's
// status reports and its interruptions become feed updates here.

import {
  gapRepairText,
  INITIAL_FEED_SNAPSHOT,
  streamStatusUpdate,
  type PaneFeedSnapshot,
} from './feed_status';
import { FEED_POLL_MS } from '../model/feed_health';
import type { PaneContext } from './pane_context';

export class PaneStatus {
  private feed: PaneFeedSnapshot = { ...INITIAL_FEED_SNAPSHOT };
  private sourceDisabled = false;
  /** The look at the source of a refused load in force; another status ends it. */
  private sourceLook: { timer: unknown } | null = null;

  /** `reload` schedules a new load after the default delay (a dropped stream). */
  constructor(
    private readonly ctx: PaneContext,
    private readonly reload: () => void,
  ) {}

  get snapshot(): PaneFeedSnapshot {
    return this.feed;
  }

  get isSourceDisabled(): boolean {
    return this.sourceDisabled;
  }

  set(update: Partial<PaneFeedSnapshot>): void {
    this.stopSourceLook();
    this.apply(update);
  }

  private apply(update: Partial<PaneFeedSnapshot>): void {
    const next: PaneFeedSnapshot = { ...this.feed, ...update };
    // The source's own status holds only with the refusal that set it.
    if (!('sourceStatus' in update)) delete next.sourceStatus;
    this.feed = next;
    this.ctx.callbacks.onFeedSnapshotChange?.(this.ctx.paneId, this.feed);
  }

  private stopSourceLook(): void {
    if (this.sourceLook !== null) this.ctx.host.clearTimeout(this.sourceLook.timer);
    this.sourceLook = null;
  }

  /**
   * The load's request was refused (a timeframe the source does not serve): the pane
   * shows the refusal, and how its source stands is what the core's one record of that
   * source says, asked as the rows ask it, until the pane's next status.
   */
  refused(generation: number, errorMsg: string): void {
    this.stopSourceLook();
    this.apply({ status: 'ERROR', errorMsg, sourceStatus: 'LIVE' });
    const look = { timer: null as unknown };
    this.sourceLook = look;
    const symbolId = this.ctx.inputs.config.symbolId;
    const ask = () => {
      this.ctx.commands
        .quoteIssues([symbolId])
        .then(
          (answer) => {
            if (this.sourceLook !== look || !this.ctx.isCurrent(generation)) return;
            const issue = answer?.[symbolId];
            const failing = typeof issue === 'string' && issue !== '' && issue !== 'DISABLED';
            const sourceStatus = failing ? 'ERROR' : 'LIVE';
            if (this.feed.sourceStatus !== sourceStatus) this.apply({ status: 'ERROR', errorMsg, sourceStatus });
          },
          () => undefined,
        )
        .finally(() => {
          if (this.sourceLook === look && this.ctx.isCurrent(generation)) look.timer = this.ctx.host.setTimeout(ask, FEED_POLL_MS);
        });
    };
    ask();
  }

  /** A new chart starts from the initial snapshot, announced to the pane. */
  reset(): void {
    this.stopSourceLook();
    this.feed = { ...INITIAL_FEED_SNAPSHOT };
    this.set({});
  }

  setSourceDisabled(on: boolean): void {
    if (this.sourceDisabled === on) return;
    this.sourceDisabled = on;
    this.ctx.callbacks.onSourceDisabledChange?.(this.ctx.paneId, on);
  }

  /**
   * The core tells a chart of its stream's first failure only while the stream has not
   * delivered a bar, since its status would otherwise stay "waiting" in silence. A pane
   * with nothing to show says so instead of loading for ever; one that shows history
   * keeps it and waits for the stream's status as before.
   */
  streamInterrupted(barCount: number): void {
    const load = this.ctx.load;
    if (!load || barCount > 0 || load.noticeText !== null) return;
    load.interruptedText = this.ctx.t('pane.noBarsYet');
    this.set({ status: 'ERROR', errorMsg: load.interruptedText });
  }

  /** The first bar after an interruption puts the pane back on its stream's mode. */
  clearInterruption(): void {
    const load = this.ctx.load;
    if (!load || load.interruptedText === null) return;
    load.interruptedText = null;
    this.set({ status: load.streamMode, errorMsg: load.noticeText ?? load.basisText ?? null });
  }

  streamStatus(generation: number, status: string): void {
    const load = this.ctx.load;
    if (!load || !this.ctx.isCurrent(generation) || load.generation !== generation) return;
    // "waiting" is what the stream still says while its source fails; the failure stays shown.
    if (status === 'waiting' && load.interruptedText !== null) return;
    if (status === 'receiving') load.interruptedText = null;
    const gap = gapRepairText(status, this.ctx.t);
    if (gap !== null) {
      this.set({ status: 'STALE', errorMsg: gap });
      return;
    }
    this.set(streamStatusUpdate(status, { streamMode: load.streamMode, noticeText: load.noticeText, basisText: load.basisText }, this.ctx.t));
    if (status === 'disconnected') this.reload();
  }
}
