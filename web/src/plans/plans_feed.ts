// What keeps one window's plan list current, without React: it listens to the plan
// events, refreshes the list (dropping the replies of superseded requests), counts signal
// history changes and takes a pending plan focus once everything listens. `usePlans` is a
// thin React binding of it.

import type { EventHandler } from '../platform';
import type { PlanRecord, HistoryItem } from '../model/plans';
import { coreFailure, type CoreFailure } from '../workspace/i18n/core_message';

export interface PlansSnapshot {
  records: PlanRecord[];
  latest: HistoryItem | null;
  historyRevision: number;
  /** Why the list or a plan event could not be read, worded by the screen that shows it. */
  error: CoreFailure | null;
}

export interface PlansBackend {
  listTradePlans(): Promise<PlanRecord[]>;
  takePlanFocus(): Promise<HistoryItem | null>;
  listen<T>(name: string, handler: EventHandler<T>): Promise<() => void>;
}

const MAIN_LABEL = 'main';
export const PLAN_EVENTS = ['plans-changed', 'plan-history-recovered', 'plan-signal', 'plan-focus'] as const;

export class PlansFeed {
  private snapshot: PlansSnapshot = { records: [], latest: null, historyRevision: 0, error: null };
  private calls = 0;
  private stopped = false;
  private unlisteners: (() => void)[] = [];
  private followTimer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly backend: PlansBackend,
    private readonly label: string,
    private readonly onFocus: (item: HistoryItem) => void,
    private readonly onChange: (snapshot: PlansSnapshot) => void,
  ) {}

  get current(): PlansSnapshot {
    return this.snapshot;
  }

  private set(change: Partial<PlansSnapshot>): void {
    if (this.stopped) return;
    this.snapshot = { ...this.snapshot, ...change };
    this.onChange(this.snapshot);
  }

  setLatest(latest: HistoryItem | null): void {
    this.set({ latest });
  }

  async refresh(): Promise<void> {
    if (this.stopped) return;
    const call = ++this.calls;
    try {
      const records = await this.backend.listTradePlans();
      if (call === this.calls && !this.stopped) this.set({ records: Array.isArray(records) ? records : [], error: null });
    } catch (e) {
      if (call === this.calls && !this.stopped) this.set({ error: coreFailure(e) });
    }
  }

  /**
   * Lists again every `everyMs` while a listed plan has a feed. A feed's status (in step,
   * its source failing, stale, back again) changes with the market, not with any plan
   * event, and the cards and the workbench read it from the list.
   */
  follow(everyMs: number): void {
    if (this.stopped || this.followTimer !== null) return;
    this.followTimer = setInterval(() => {
      if (this.snapshot.records.some((r) => typeof r.feedStatus === 'string' && r.feedStatus !== '')) void this.refresh();
    }, everyMs);
  }

  async takeFocus(): Promise<void> {
    // Only the main window answers a notification click; detached windows never take it.
    if (this.label !== MAIN_LABEL || this.stopped) return;
    try {
      const item = await this.backend.takePlanFocus();
      if (!this.stopped && item && typeof item === 'object' && item.signal) this.onFocus(item);
    } catch (e) {
      this.set({ error: coreFailure(e) });
    }
  }

  private handle(name: string, payload: unknown): void {
    if (this.stopped) return;
    switch (name) {
      case 'plans-changed':
        void this.refresh();
        break;
      case 'plan-history-recovered':
        this.set({ historyRevision: this.snapshot.historyRevision + 1 });
        void this.refresh();
        break;
      case 'plan-signal':
        this.set({ historyRevision: this.snapshot.historyRevision + 1, latest: payload as HistoryItem });
        void this.refresh();
        break;
      case 'plan-focus':
        // The core addresses this event to the main window alone.
        void this.takeFocus();
        break;
    }
  }

  /** Registers the four subscriptions together, then takes a pending focus once and refreshes. */
  async start(): Promise<void> {
    const registrations = PLAN_EVENTS.map((name) =>
      this.backend.listen(name, (event) => this.handle(name, event.payload)).then((stop) => {
        // A registration that lands after the stop is undone at once.
        if (this.stopped) stop();
        else this.unlisteners.push(stop);
      }),
    );
    try {
      await Promise.all(registrations);
    } catch (e) {
      this.set({ error: coreFailure(e) });
      return;
    }
    if (this.stopped) return;
    await this.takeFocus();
    await this.refresh();
  }

  stop(): void {
    this.stopped = true;
    this.calls += 1;
    if (this.followTimer !== null) clearInterval(this.followTimer);
    this.followTimer = null;
    for (const stop of this.unlisteners.splice(0)) stop();
  }
}
