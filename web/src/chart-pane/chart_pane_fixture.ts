// The stand-ins the chart pane's tests drive a whole pane with: an engine that records
// its calls, a scripted core, the test clock as the pane's host, and the core's indicator
// jobs held open until the test ends them.

import { afterEach, beforeEach, vi } from 'vitest';
import type { ColumnarBars } from '../../chart-engine/decoders';
import { translate } from '../workspace/i18n/translate';
import { ChartPaneController } from './chart_pane_controller';
import type { PaneCommands, PaneEngine, PaneHost, SyncCoordinator } from './pane_context';
import type { PaneFeedSnapshot } from './feed_status';
import { defaultPaneIndicators } from '../model/indicator_catalog';
import { fixtureCatalog } from '../model/indicator_catalog_fixture';
import type { PaneConfig, PaneInputs } from '../model/pane';

export const MIN = 60_000;

export function columns(times: number[]): ColumnarBars {
  const f = (v: number) => new Float64Array(times.map(() => v));
  return { count: times.length, timestamps: new Float64Array(times), opens: f(1), highs: f(2), lows: f(0.5), closes: f(1.5), volumes: f(10) };
}
export const range = (first: number, n: number, step = MIN) => Array.from({ length: n }, (_, i) => first + i * step);

/** A stand-in engine that keeps a timestamp buffer and records every call by name. */
export class FakeEngine {
  calls: [string, ...unknown[]][] = [];
  times: number[] = [];
  wantsHistory = false;
  historyPrefetch = { warmupBars: 0, lookahead: () => 1, recordNetworkPage: vi.fn() };
  drawings = { getDrawingAdjustment: () => null };
  priceScale = { snapToAutoScale: () => this.calls.push(['snapToAutoScale']) };
  get buffer() {
    return { length: this.times.length, timestamps: this.times };
  }
  named(name: string) {
    return this.calls.filter((c) => c[0] === name);
  }
  constructor() {
    const record = (name: string) => (...args: unknown[]) => {
      this.calls.push([name, ...args]);
    };
    for (const name of [
      'setTheme', 'setPriceScaleMode', 'setScalePriceOnly', 'setCandleStyle', 'setMagnetMode', 'setShowVolume',
      'setShowOverlayLabels', 'setShowHud', 'setTickSize', 'setPricePrecision', 'setTimezone', 'setWatermark', 'setSessionBands',
      'setReportedVolumes', 'setIndicators', 'applyColumnarIndicators', 'beginIndicatorSnapshot', 'cancelIndicatorSnapshot',
      'setDrawingContext', 'setDrawingBasisReady', 'setAdjustmentScale', 'loadDrawings', 'resetView', 'cancelDrawingInteraction',
      'upsertBarWithIndicators', 'destroy', 'setExternalCrosshair',
    ]) (this as unknown as Record<string, unknown>)[name] = record(name);
  }
  setBars(bars: unknown[]) {
    this.calls.push(['setBars', bars]);
    this.times = [];
  }
  setColumnarBars(bars: ColumnarBars, options: unknown) {
    this.calls.push(['setColumnarBars', bars, options]);
    this.times = [...bars.timestamps];
  }
  prependColumnarBars(bars: ColumnarBars, options: unknown) {
    this.calls.push(['prependColumnarBars', bars, options]);
    const first = this.times[0] ?? Infinity;
    const added = [...bars.timestamps].filter((t) => t < first);
    this.times = [...added, ...this.times];
    return { prependedCount: added.length, appendedTailCount: 0 };
  }
  trackBarSnapshot() {
    return { stop: () => undefined, replay: () => this.calls.push(['replay']) };
  }
  needsMoreHistory() {
    return this.wantsHistory;
  }
  historyRequestSize() {
    return 800;
  }
  isPaneAutoScale() {
    return true;
  }
  onScaleStateChange() {
    return () => undefined;
  }
  onNeedMoreHistory() {
    return () => undefined;
  }
  onCrosshairMove() {
    return () => undefined;
  }
  onViewportCenterChange() {
    return () => undefined;
  }
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(v: T): void;
  reject(e: unknown): void;
}
export function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

export type Page = { times: number[]; reason?: number; prefix?: boolean; before?: number; indicators?: unknown[] };

/** Scripted core: bars per symbol, pages in turn, live channels kept for the test to drive. */
export class FakeCore {
  sent: { cmd: string; args: unknown[] }[] = [];
  barsFor: (symbolId: string, limit: number) => Promise<{ bars: ColumnarBars; ipcMs: number; byteLength: number; meta: Record<string, unknown> | null }> =
    async () => ({ bars: columns(range(1_000 * MIN, 300)), ipcMs: 12, byteLength: 0, meta: { supportsWebsocket: true, fromCache: true } });
  pages: (Page | Error)[] = [];
  snapshot: number[] = range(900 * MIN, 400);
  streams: { onEvent: (m: never) => void; onStatus: (s: string) => void; unsubscribed: boolean }[] = [];
  /** A source's answer to a search by code. */
  listed: (query: string, market: string | null, providerId?: string) => Promise<unknown[]> = async () => [];
  /** What the core's record of the symbols' sources says of them: a failing one's issue. */
  issues: (symbols: string[]) => Promise<Record<string, string>> = async () => ({});
  count(cmd: string) {
    return this.sent.filter((s) => s.cmd === cmd).length;
  }
  commands(): PaneCommands {
    const log = (cmd: string, args: unknown[]) => this.sent.push({ cmd, args });
    return {
      fetchBars: ((...args: unknown[]) => {
        log('fetch_bars_binary', args);
        return this.barsFor(args[0] as string, args[2] as number);
      }) as never,
      fetchEarlierChartPage: (async (...args: unknown[]) => {
        log('fetch_earlier_chart_page', args);
        const next = this.pages.shift() ?? { times: [], reason: 1 };
        if (next instanceof Error) throw next;
        return {
          bars: columns(next.times), meta: null, byteLength: 0, ipcMs: 5,
          page: { indicators: next.indicators ?? [{}], prefix: next.prefix ?? false, before: next.before ?? 0, reason: next.reason ?? 0 },
        };
      }) as never,
      snapshotSessionBars: (async (...args: unknown[]) => {
        log('snapshot_session_bars', args);
        return { bars: columns(this.snapshot), ipcMs: 1, byteLength: 0, meta: null };
      }) as never,
      computeChartIndicators: (async (...args: unknown[]) => {
        log('compute_chart_indicators', args);
        return { data: { series: [] }, ipcMs: 1, byteLength: 0 };
      }) as never,
      indicatorWarmupBars: (async (...args: unknown[]) => {
        log('indicator_warmup_bars', args);
        return 50;
      }) as never,
      getAdjustmentScale: (async (...args: unknown[]) => {
        log('get_adjustment_scale', args);
        return null;
      }) as never,
      listDrawings: (async (...args: unknown[]) => {
        log('list_drawings', args);
        return [];
      }) as never,
      whenSerialIdle: async () => undefined,
      listSymbols: (async (...args: unknown[]) => {
        log('list_symbols', args);
        return this.listed(args[0] as string, args[1] as string | null, args[2] as string | undefined);
      }) as never,
      quoteIssues: (async (symbols: string[]) => {
        log('quote_issues', [symbols]);
        return this.issues(symbols);
      }) as never,
      closeChartSession: (async (key: string) => {
        log('close_chart_session', [key]);
      }) as never,
      subscribeLiveChartStream: (async (...args: unknown[]) => {
        log('subscribe_live_chart_stream', args);
        const stream = { onEvent: args[4] as never, onStatus: args[5] as never, unsubscribed: false };
        this.streams.push(stream);
        return () => {
          stream.unsubscribed = true;
          log('unsubscribe_live_bars', []);
        };
      }) as never,
    };
  }
}

export const en = (key: string, vars?: Record<string, unknown>) => translate('en', key, vars);

export function config(over: Partial<PaneConfig> = {}): PaneConfig {
  return {
    paneId: 'p1', symbolId: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '1m', adjustment: 'NONE', scaleMode: 'LINEAR', scalePriceOnly: false,
    candleStyle: 'SOLID', magnetMode: 'OFF', regularHours: false, showVolume: true, showOverlayLabels: true, linkGroup: 'NONE',
    syncSymbol: true, syncCrosshair: true, syncTimeframe: true, syncViewport: true, indicators: defaultPaneIndicators(), compareSymbols: [], ...over,
  };
}

export function inputs(over: Partial<PaneInputs> = {}, cfg: Partial<PaneConfig> = {}): PaneInputs {
  return {
    windowId: 'main', config: config(cfg), isActive: true, isMultiPane: false, showHud: false, themeMode: 'dark', symbols: [],
    providerRevision: 1, indicatorCatalog: fixtureCatalog, ...over,
  };
}

let ids = 0;
export const host: PaneHost = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
  requestFrame: (fn) => void setTimeout(fn, 16),
  documentHidden: () => false,
  hostDisplayed: () => true,
  newId: () => `u${++ids}`,
};

export function setup(input: PaneInputs = inputs(), core = new FakeCore(), coordinator?: SyncCoordinator) {
  const engine = new FakeEngine();
  const feeds: PaneFeedSnapshot[] = [];
  const controller = new ChartPaneController(input, {
    commands: core.commands(), host, t: en, syncCoordinator: coordinator ?? null,
    callbacks: { onFeedSnapshotChange: (_p, s) => feeds.push(s) },
  });
  controller.attach(engine as unknown as PaneEngine);
  return { engine, core, controller, feeds, input };
}

export const settle = () => vi.advanceTimersByTimeAsync(0);

/**
 * Indicator jobs as the core runs them for one session: each request advances the
 * session's indicator generation, and a job whose generation moved on before it ends
 * fails with the core's text. The test ends each job when it chooses, or has the core
 * give it up (its passes ran out while the bars kept being rewritten).
 */
export class IndicatorJobs {
  generation = 0;
  jobs: { generation: number; answer: Deferred<unknown> }[] = [];
  constructor(core: FakeCore, commands: PaneCommands) {
    commands.computeChartIndicators = ((...args: unknown[]) => {
      core.sent.push({ cmd: 'compute_chart_indicators', args });
      const answer = deferred<unknown>();
      this.jobs.push({ generation: ++this.generation, answer });
      return answer.promise;
    }) as never;
  }
  finish(i: number) {
    const job = this.jobs[i]!;
    if (job.generation !== this.generation) job.answer.reject('indicator computation superseded');
    else job.answer.resolve({ data: { series: [], job: i }, ipcMs: 1, byteLength: 0 });
  }
  giveUp(i: number) {
    this.jobs[i]!.answer.reject('indicator computation superseded');
  }
}

export function withIndicatorJobs(input: PaneInputs) {
  const core = new FakeCore();
  const commands = core.commands();
  const jobs = new IndicatorJobs(core, commands);
  const engine = new FakeEngine();
  const controller = new ChartPaneController(input, { commands, host, t: en });
  controller.attach(engine as unknown as PaneEngine);
  const applied = () => engine.named('applyColumnarIndicators').map((c) => (c[1] as { job: number }).job);
  return { core, jobs, engine, controller, applied };
}

/** Every test runs on the fake clock, from one fixed time. */
export function useFakeClock(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_700_000_000_000);
  });
  afterEach(() => {
    vi.useRealTimers();
  });
}
