// How the data-source manager talks to the core: the status poll, in which only the
// answer of the newest request counts, and the runner every provider action goes
// through (one busy key at a time, a fresh status read after it, failures in the
// banner). Both take their effects as functions, so the tests drive them with a
// controlled clock and hand-made answers.

import { actionErrorText, errorMessage } from './source_model';
import type { SourceStatus } from './source_model';

export const POLL_MS = 2500;

export interface PollerHooks {
  fetch(): Promise<SourceStatus[]>;
  onStatuses(list: SourceStatus[]): void;
  onError(message: string | null): void;
  onRefreshing(on: boolean): void;
}

export interface PollClock {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const realClock: PollClock = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

/**
 * Reads the statuses now and every `POLL_MS` until stopped. Requests may overlap (poll,
 * manual refresh, the read after an action): each takes the next number and only the
 * newest one's answer is applied, so a slow old answer never replaces a newer one.
 */
export class StatusPoller {
  private seq = 0;
  private timer: unknown = null;
  private stopped = false;

  constructor(
    private readonly hooks: PollerHooks,
    private readonly clock: PollClock = realClock,
  ) {}

  start(): void {
    this.stopped = false;
    void this.request(false);
    this.timer = this.clock.setInterval(() => void this.request(false), POLL_MS);
  }

  stop(): void {
    this.stopped = true;
    this.seq += 1; // answers in flight are dropped
    if (this.timer !== null) this.clock.clearInterval(this.timer);
    this.timer = null;
  }

  async request(manual: boolean): Promise<void> {
    if (this.stopped) return;
    const mine = ++this.seq;
    if (manual) this.hooks.onRefreshing(true);
    let list: SourceStatus[] | null = null;
    let failure: unknown = null;
    let failed = false;
    try {
      const answer = await this.hooks.fetch();
      list = Array.isArray(answer) ? answer : [];
    } catch (e) {
      failed = true;
      failure = e;
    }
    if (mine !== this.seq || this.stopped) return;
    if (failed) {
      this.hooks.onError(errorMessage(failure));
    } else {
      this.hooks.onStatuses(list ?? []);
      this.hooks.onError(null);
    }
    // The newest answer also ends a manual refresh that a later request overtook.
    this.hooks.onRefreshing(false);
  }
}

export interface RunnerHooks {
  setBusy(key: string | null): void;
  setError(text: string | null): void;
  setMessage(text: string | null): void;
  refresh(): void;
  onChanged(enabledSomething: boolean): void;
  t(key: string): string;
}

/**
 * One provider action: marks it busy, runs it, and on success shows its message (when
 * it has one), reads the statuses again and tells the host; on failure shows the
 * mapped text in the banner and tells nobody. The busy key is always cleared.
 */
export async function runGuarded(
  hooks: RunnerHooks,
  busyKey: string,
  action: () => Promise<string | null | void>,
  enabledSomething = false,
): Promise<boolean> {
  hooks.setBusy(busyKey);
  hooks.setError(null);
  hooks.setMessage(null);
  try {
    const message = await action();
    if (typeof message === 'string') hooks.setMessage(message);
    hooks.refresh();
    hooks.onChanged(enabledSomething);
    return true;
  } catch (e) {
    hooks.setError(actionErrorText(e, hooks.t));
    return false;
  } finally {
    hooks.setBusy(null);
  }
}
