// The first screen's calls, sent by the page's entry before the application's code is
// fetched and evaluated: the core answers them while the page is still parsing the
// rest, and the bridge socket is open by the time the chart asks for its bars. Each
// answer is handed once to the code that would have asked; later asks go to the core.
// A staleness rule drops an answer that an application event may have outdated.

/** One call of the first screen, with the exact arguments its owner sends. */
export interface EarlyCall {
  cmd: string;
  args: Record<string, unknown>;
  /** Events after which the answer may be out of date: it is then not handed out. */
  staleOn?: readonly string[];
}

/** The storage check that decides what the page shows; asked first and alone. */
export const STORAGE_CHECK: EarlyCall = Object.freeze({ cmd: 'startup_storage_error', args: {} });

/**
 * What the window's shell asks for as it mounts, sent as soon as the storage check has
 * answered that the database is open (after a failure the page asks nothing more): the
 * provider statuses the chart panes wait for, the symbol catalog that gives their
 * prices' precision, and the lists the shell shows.
 */
export const FIRST_SCREEN_CALLS: readonly EarlyCall[] = Object.freeze([
  { cmd: 'list_provider_statuses', args: {}, staleOn: ['market-provider-changed'] },
  { cmd: 'list_symbols', args: { query: '', market: null } },
  { cmd: 'list_workspace_layouts', args: {} },
  { cmd: 'list_watchlist_groups', args: {} },
  { cmd: 'list_open_windows', args: {} },
  { cmd: 'list_indicators', args: {}, staleOn: ['custom-indicators-changed'] },
  { cmd: 'list_custom_indicators', args: {}, staleOn: ['custom-indicators-changed'] },
]);

/** Whether the page of this address starts the application (a standalone page does not). */
export function startsApplication(search: string): boolean {
  return !new URLSearchParams(search).has('page');
}

/** Whether the storage check's answer lets the application start: no failure text. */
export function storageOpened(answer: unknown): boolean {
  return answer === null || answer === undefined || answer === '';
}

export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
/** Starts listening to an application event (locally: nothing goes to the core). */
export type Listen = (name: string, handler: () => void) => void;

const NOT_SENT = Symbol('not sent');

/** Answers of calls already sent, each given out once. */
export class EarlyCalls {
  private readonly pending = new Map<string, Promise<unknown>>();

  constructor(check: EarlyCall, calls: readonly EarlyCall[], invoke: Invoke, listen: Listen) {
    // Listening starts before any call goes out, so a change answered after its call
    // was made is never missed.
    for (const c of calls) {
      for (const name of c.staleOn ?? []) listen(name, () => this.pending.delete(c.cmd));
    }
    const checked = invoke(check.cmd, check.args);
    this.keep(check.cmd, checked);
    const opened = checked.then(storageOpened, () => false);
    for (const c of calls) this.keep(c.cmd, opened.then((ok) => (ok ? invoke(c.cmd, c.args) : NOT_SENT)));
  }

  private keep(cmd: string, answer: Promise<unknown>): void {
    // Nobody may ever take it (the page may show something else): a failure unseen is
    // no error of its own.
    answer.catch(() => undefined);
    this.pending.set(cmd, answer);
  }

  /** The early answer of `cmd` (once), else what `ask` answers. */
  take<T>(cmd: string, ask: () => Promise<T>): Promise<T> {
    const answer = this.pending.get(cmd);
    if (!answer) return ask();
    this.pending.delete(cmd);
    return answer.then((v) => (v === NOT_SENT ? ask() : (v as T)));
  }
}

let early: EarlyCalls | null = null;

/** Sends the first screen's calls for this page (once). */
export function startEarlyCalls(search: string, invoke: Invoke, listen: Listen): void {
  if (!early && startsApplication(search)) early = new EarlyCalls(STORAGE_CHECK, FIRST_SCREEN_CALLS, invoke, listen);
}

/** The early answer of `cmd` if one is waiting, else a fresh call made by `ask`. */
export function earlyOr<T>(cmd: string, ask: () => Promise<T>): Promise<T> {
  return early ? early.take(cmd, ask) : ask();
}
