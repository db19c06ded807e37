import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ColumnarBars } from '../../chart-engine/decoders';
import { ApiError } from '../model/api_error';
import { translate } from '../workspace/i18n/translate';
import { ChartPaneController } from './chart_pane_controller';
import type { PaneCommands, PaneEngine, PaneHost, SyncCoordinator } from './pane_context';
import type { PaneFeedSnapshot } from './feed_status';
import { defaultPaneIndicators } from '../model/indicator_catalog';
import { fixtureCatalog } from '../model/indicator_catalog_fixture';
import type { PaneConfig, PaneInputs } from '../model/pane';

const MIN = 60_000;

function columns(times: number[]): ColumnarBars {
  const f = (v: number) => new Float64Array(times.map(() => v));
  return { count: times.length, timestamps: new Float64Array(times), opens: f(1), highs: f(2), lows: f(0.5), closes: f(1.5), volumes: f(10) };
}
const range = (first: number, n: number, step = MIN) => Array.from({ length: n }, (_, i) => first + i * step);

/** A stand-in engine that keeps a timestamp buffer and records every call by name. */
class FakeEngine {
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

interface Deferred<T> {
  promise: Promise<T>;
  resolve(v: T): void;
  reject(e: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

type Page = { times: number[]; reason?: number; prefix?: boolean; before?: number; indicators?: unknown[] };

/** Scripted core: bars per symbol, pages in turn, live channels kept for the test to drive. */
class FakeCore {
  sent: { cmd: string; args: unknown[] }[] = [];
  barsFor: (symbolId: string, limit: number) => Promise<{ bars: ColumnarBars; ipcMs: number; byteLength: number; meta: Record<string, unknown> | null }> =
    async () => ({ bars: columns(range(1_000 * MIN, 300)), ipcMs: 12, byteLength: 0, meta: { supportsWebsocket: true, fromCache: true } });
  pages: (Page | Error)[] = [];
  snapshot: number[] = range(900 * MIN, 400);
  streams: { onEvent: (m: never) => void; onStatus: (s: string) => void; unsubscribed: boolean }[] = [];
  /** A source's answer to a search by code. */
  listed: (query: string, market: string | null, providerId?: string) => Promise<unknown[]> = async () => [];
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

const en = (key: string, vars?: Record<string, unknown>) => translate('en', key, vars);

function config(over: Partial<PaneConfig> = {}): PaneConfig {
  return {
    paneId: 'p1', symbolId: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '1m', adjustment: 'NONE', scaleMode: 'LINEAR', scalePriceOnly: false,
    candleStyle: 'SOLID', magnetMode: 'OFF', regularHours: false, showVolume: true, showOverlayLabels: true, linkGroup: 'NONE',
    syncSymbol: true, syncCrosshair: true, syncTimeframe: true, syncViewport: true, indicators: defaultPaneIndicators(), compareSymbols: [], ...over,
  };
}

function inputs(over: Partial<PaneInputs> = {}, cfg: Partial<PaneConfig> = {}): PaneInputs {
  return {
    windowId: 'main', config: config(cfg), isActive: true, isMultiPane: false, showHud: false, themeMode: 'dark', symbols: [],
    providerRevision: 1, indicatorCatalog: fixtureCatalog, ...over,
  };
}

let ids = 0;
const host: PaneHost = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
  requestFrame: (fn) => void setTimeout(fn, 16),
  documentHidden: () => false,
  hostDisplayed: () => true,
  newId: () => `u${++ids}`,
};

function setup(input: PaneInputs = inputs(), core = new FakeCore(), coordinator?: SyncCoordinator) {
  const engine = new FakeEngine();
  const feeds: PaneFeedSnapshot[] = [];
  const controller = new ChartPaneController(input, {
    commands: core.commands(), host, t: en, syncCoordinator: coordinator ?? null,
    callbacks: { onFeedSnapshotChange: (_p, s) => feeds.push(s) },
  });
  controller.attach(engine as unknown as PaneEngine);
  return { engine, core, controller, feeds, input };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('loading', () => {
  it('sends nothing while the provider revision is 0, then loads with a fresh session key', async () => {
    const core = new FakeCore();
    const { controller, engine, feeds } = setup(inputs({ providerRevision: 0 }), core);
    await settle();
    expect(core.sent.filter((s) => s.cmd !== 'indicator_warmup_bars')).toEqual([]);
    expect(controller.feedSnapshot.status).toBe('LOADING');
    controller.update(inputs({ providerRevision: 1 }));
    await settle();
    const fetch = core.sent.find((s) => s.cmd === 'fetch_bars_binary')!;
    expect(fetch.args.slice(0, 6)).toEqual(['CRYPTO:BINANCE:BTCUSDT', '1m', 800, 'NONE', false, 'main:tab-1:p1:u1']);
    expect(engine.named('setColumnarBars')).toHaveLength(1);
    expect(engine.named('setPricePrecision')[0]).toEqual(['setPricePrecision', 2]);
    expect(engine.named('setTimezone')[0]).toEqual(['setTimezone', 'UTC']);
    expect(core.count('compute_chart_indicators')).toBe(1);
    expect(core.count('subscribe_live_chart_stream')).toBe(1);
    expect(controller.isChartReady()).toBe(true);
    expect(feeds.at(-1)).toEqual({ status: 'LOADING', latencyMs: 12, errorMsg: null });
  });

  it("a symbol's facts are the serving bridge's listing, whatever the catalog holds for it", async () => {
    const MSFT = 'US:NASDAQ:MSFT';
    const builtIn = { id: MSFT, meta: { market: 'US', pricePrecision: 2, tickSize: 0.01, timezone: 'America/New_York' } };
    const bridged = { id: MSFT, meta: { market: 'US', pricePrecision: 3, tickSize: 0.001, timezone: 'America/New_York' } };
    const cases = [
      { what: 'the catalog has another listing', symbols: [builtIn], provider: 'bridge-us', precision: 3, tick: 0.001, asked: 1 },
      { what: 'the catalog lacks the symbol', symbols: [], provider: 'bridge-us', precision: 3, tick: 0.001, asked: 1 },
      { what: 'another source serves it', symbols: [builtIn], provider: 'us-equities', precision: 2, tick: 0.01, asked: 0 },
    ];
    for (const c of cases) {
      const core = new FakeCore();
      core.barsFor = async () => ({ bars: columns(range(1_000 * MIN, 50)), ipcMs: 1, byteLength: 0, meta: { providerId: c.provider } });
      core.listed = async (query, market, providerId) =>
        query === 'MSFT' && market === 'US' && providerId === 'bridge-us' ? [{ id: 'US:NASDAQ:MSFTX', meta: {} }, bridged] : [];
      const listings: unknown[] = [];
      const input = inputs({ symbols: c.symbols }, { symbolId: MSFT, timeframe: '1d' });
      const engine = new FakeEngine();
      const controller = new ChartPaneController(input, {
        commands: core.commands(), host, t: en, callbacks: { onSymbolListingChange: (_p, l) => listings.push(l) },
      });
      controller.attach(engine as unknown as PaneEngine);
      await settle();
      expect(core.sent.filter((x) => x.cmd === 'list_symbols').map((x) => x.args), c.what).toEqual(
        c.asked ? [['MSFT', 'US', 'bridge-us']] : [],
      );
      expect(engine.named('setPricePrecision').at(-1), c.what).toEqual(['setPricePrecision', c.precision]);
      expect(engine.named('setTickSize').at(-1), c.what).toEqual(['setTickSize', c.tick]);
      expect(controller.symbolListing, c.what).toEqual(c.asked ? bridged : null);
      if (c.asked) expect(listings, c.what).toEqual([bridged]);
      // A catalog that arrives later does not take the bridge's facts back.
      controller.update({ ...input, symbols: [{ ...builtIn }] });
      await settle();
      expect(engine.named('setPricePrecision').at(-1), c.what).toEqual(['setPricePrecision', c.precision]);
      controller.dispose();
    }
  });

  it('never refetches bars for display settings', async () => {
    const { controller, core, engine } = setup();
    await settle();
    const base = inputs();
    controller.update({ ...base, themeMode: 'light', showHud: true, config: { ...base.config, scaleMode: 'LOG', candleStyle: 'HOLLOW', magnetMode: 'STRONG', showVolume: false, scalePriceOnly: true } });
    await settle();
    expect(core.count('fetch_bars_binary')).toBe(1);
    for (const name of ['setPriceScaleMode', 'setCandleStyle', 'setMagnetMode', 'setShowVolume', 'setTheme', 'setShowHud', 'setScalePriceOnly']) {
      expect(engine.named(name)).toHaveLength(1);
    }
  });

  it('two quick symbol changes show only the second symbol and close the first key', async () => {
    const core = new FakeCore();
    const first = deferred<Awaited<ReturnType<FakeCore['barsFor']>>>();
    core.barsFor = async (symbol) => {
      if (symbol === 'CRYPTO:BINANCE:ETHUSDT') return first.promise;
      return { bars: columns(range(5_000 * MIN, 100)), ipcMs: 3, byteLength: 0, meta: null };
    };
    const { controller, engine } = setup(inputs({ providerRevision: 0 }), core);
    controller.update(inputs({}, { symbolId: 'CRYPTO:BINANCE:ETHUSDT' }));
    await settle();
    controller.update(inputs({}, { symbolId: 'CRYPTO:BINANCE:SOLUSDT' }));
    await settle();
    first.resolve({ bars: columns(range(1, 10)), ipcMs: 1, byteLength: 0, meta: null });
    await settle();
    const applied = engine.named('setColumnarBars');
    expect(applied).toHaveLength(1);
    expect((applied[0]![1] as ColumnarBars).count).toBe(100);
    const firstKey = core.sent.find((s) => s.cmd === 'fetch_bars_binary')!.args[5];
    expect(core.sent.filter((s) => s.cmd === 'close_chart_session').map((s) => s.args[0])).toContain(firstKey);
  });

  it('an adjustment-only reload asks for max(5000, bars held) and keeps the view', async () => {
    const core = new FakeCore();
    const symbols = [{ id: 'US:NASDAQ:AAPL', meta: { supportsAdjustment: true, pricePrecision: 2, timezone: 'America/New_York' } }];
    core.barsFor = async (_s, limit) => ({ bars: columns(range(0, limit === 800 ? 6_000 : 7_000, 86_400_000)), ipcMs: 1, byteLength: 0, meta: null });
    const { controller, engine } = setup(inputs({ symbols }, { symbolId: 'US:NASDAQ:AAPL', timeframe: '1d', adjustment: 'QFQ' }), core);
    await settle();
    controller.update(inputs({ symbols }, { symbolId: 'US:NASDAQ:AAPL', timeframe: '1d', adjustment: 'HFQ' }));
    await settle();
    const fetches = core.sent.filter((s) => s.cmd === 'fetch_bars_binary');
    expect(fetches.map((f) => [f.args[2], f.args[3]])).toEqual([[800, 'QFQ'], [6_000, 'HFQ']]);
    expect(engine.named('setColumnarBars').map((c) => (c[2] as { resetView: boolean }).resetView)).toEqual([true, false]);
    expect(engine.named('setBars')).toHaveLength(1);
    expect(engine.named('snapToAutoScale')).toHaveLength(1);
    // A US intraday pane reloads from scratch.
    controller.update(inputs({ symbols }, { symbolId: 'US:NASDAQ:AAPL', timeframe: '5m', adjustment: 'HFQ' }));
    await settle();
    controller.update(inputs({ symbols }, { symbolId: 'US:NASDAQ:AAPL', timeframe: '5m', adjustment: 'QFQ' }));
    await settle();
    expect(core.sent.filter((s) => s.cmd === 'fetch_bars_binary').at(-1)!.args[2]).toBe(800);
  });

  it('changes of colour or visibility never recompute indicators; a parameter does', async () => {
    const { controller, core } = setup();
    await settle();
    const base = inputs();
    const recoloured = base.config.indicators.map((i, n) => (n === 0 ? { ...i, colors: { value: '#fff' }, visible: false } : i));
    controller.update({ ...base, config: { ...base.config, indicators: recoloured } });
    await settle();
    expect(core.count('compute_chart_indicators')).toBe(1);
    const reparam = base.config.indicators.map((i, n) => (n === 0 ? { ...i, params: { period: 30, source: 'close' } } : i));
    controller.update({ ...base, config: { ...base.config, indicators: reparam } });
    await settle();
    expect(core.count('compute_chart_indicators')).toBe(2);
  });

  it('draws the indicators when the catalog arrives after the bars, asking their values again', async () => {
    const { controller, core, engine } = setup(inputs({ indicatorCatalog: [] }));
    await settle();
    expect(core.count('compute_chart_indicators')).toBe(1);
    const drawn = () => (engine.named('setIndicators').at(-1)![1] as { instanceId: string }[]).map((i) => i.instanceId);
    expect(drawn()).toEqual([]);
    controller.update(inputs());
    await settle();
    expect(drawn()).toEqual(defaultPaneIndicators().map((i) => i.instanceId));
    expect(core.count('compute_chart_indicators')).toBe(2);
    // The same catalog answered again changes nothing the core computes.
    controller.update(inputs({ indicatorCatalog: [...fixtureCatalog] }));
    await settle();
    expect(core.count('compute_chart_indicators')).toBe(2);
  });
});

/**
 * Indicator jobs as the core runs them for one session: each request advances the
 * session's indicator generation, and a job whose generation moved on before it ends
 * fails with the core's text. The test ends each job when it chooses, or has the core
 * give it up (its passes ran out while the bars kept being rewritten).
 */
class IndicatorJobs {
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

function withIndicatorJobs(input: PaneInputs) {
  const core = new FakeCore();
  const commands = core.commands();
  const jobs = new IndicatorJobs(core, commands);
  const engine = new FakeEngine();
  const controller = new ChartPaneController(input, { commands, host, t: en });
  controller.attach(engine as unknown as PaneEngine);
  const applied = () => engine.named('applyColumnarIndicators').map((c) => (c[1] as { job: number }).job);
  return { core, jobs, engine, controller, applied };
}

describe('indicator values', () => {
  it.each([
    { order: 'older first', finish: [0, 1] },
    { order: 'newer first', finish: [1, 0] },
  ])('a computation superseded during the load ends with the newest values, not an error ($order)', async ({ finish }) => {
    // The catalog answers only after the bars: the load's computation is still running
    // in the core when the catalog asks for the values again.
    const { core, jobs, controller, applied } = withIndicatorJobs(inputs({ indicatorCatalog: [] }));
    await settle();
    expect(core.count('compute_chart_indicators')).toBe(1);
    controller.update(inputs());
    await settle();
    expect(core.count('compute_chart_indicators')).toBe(2);
    for (const i of finish) {
      jobs.finish(i);
      await settle();
    }
    expect(controller.feedSnapshot).toEqual({ status: 'LOADING', latencyMs: 12, errorMsg: null });
    expect(controller.isChartReady()).toBe(true);
    expect(core.count('subscribe_live_chart_stream')).toBe(1);
    expect(applied()).toEqual([1]);
    core.streams[0]!.onStatus('receiving');
    expect(controller.feedSnapshot.status).toBe('LIVE');
  });

  it('a computation the core gave up on is asked again, later each time it gives up again', async () => {
    const { core, jobs, controller, applied } = withIndicatorJobs(inputs());
    await settle();
    jobs.giveUp(0);
    await settle();
    // At once the first time: the load waits for it.
    expect(core.count('compute_chart_indicators')).toBe(2);
    expect(controller.isChartReady()).toBe(false);
    jobs.giveUp(1);
    await vi.advanceTimersByTimeAsync(900);
    expect(core.count('compute_chart_indicators')).toBe(2);
    await vi.advanceTimersByTimeAsync(200);
    expect(core.count('compute_chart_indicators')).toBe(3);
    jobs.finish(2);
    await settle();
    expect(applied()).toEqual([2]);
    expect(controller.isChartReady()).toBe(true);
    expect(controller.feedSnapshot).toEqual({ status: 'LOADING', latencyMs: 12, errorMsg: null });

    // Outside a load too: a parameter change whose computation the core gives up on.
    const base = inputs();
    const reparam = base.config.indicators.map((i, n) => (n === 0 ? { ...i, params: { period: 30, source: 'close' } } : i));
    controller.update({ ...base, config: { ...base.config, indicators: reparam } });
    await settle();
    jobs.giveUp(3);
    await settle();
    expect(core.count('compute_chart_indicators')).toBe(5);
    jobs.finish(4);
    await settle();
    expect(applied()).toEqual([2, 4]);
    expect(controller.feedSnapshot.errorMsg).toBeNull();
  });

  it('other failures of the load\'s computation still fail the load', async () => {
    const { jobs, controller } = withIndicatorJobs(inputs());
    await settle();
    jobs.jobs[0]!.answer.reject('Unknown indicator kind: NOPE');
    await settle();
    expect(controller.feedSnapshot).toMatchObject({ status: 'ERROR', errorMsg: 'Unknown indicator kind: NOPE' });
  });
});

describe('earlier pages', () => {
  async function loaded(pages: (Page | Error)[]) {
    const core = new FakeCore();
    core.pages = pages;
    const s = setup(inputs(), core);
    s.engine.wantsHistory = true;
    await settle();
    return s;
  }
  const pageCount = (core: FakeCore) => core.count('fetch_earlier_chart_page');

  it('prepends pages while more history is wanted, and stops for good on reasons 1-3', async () => {
    for (const reason of [1, 2, 3]) {
      const { core, engine, controller } = await loaded([{ times: range(700 * MIN, 300) }, { times: [], reason }]);
      await vi.advanceTimersByTimeAsync(100);
      expect(pageCount(core)).toBe(2);
      expect(engine.buffer.length).toBe(600);
      controller.runEarlierPages();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(pageCount(core)).toBe(2);
    }
  });

  it('backs off 1 s doubling to 30 s on reason 5', async () => {
    const { core } = await loaded(Array.from({ length: 8 }, () => ({ times: [], reason: 5 })));
    const at: number[] = [];
    let seen = pageCount(core);
    const start = Date.now();
    for (let ms = 0; ms < 95_000; ms += 250) {
      await vi.advanceTimersByTimeAsync(250);
      if (pageCount(core) !== seen) {
        seen = pageCount(core);
        at.push(Math.round((Date.now() - start) / 1000));
      }
    }
    // Gaps between attempts: 1, 2, 4, 8, 16, 30, 30 s.
    const gaps = at.map((t, i) => t - (i === 0 ? 0 : at[i - 1]!));
    expect(gaps.slice(0, 7)).toEqual([1, 2, 4, 8, 16, 30, 30]);
  });

  it('a page that adds nothing backs off instead of asking every frame', async () => {
    const stale = () => ({ times: range(1_000 * MIN, 50) }); // starts at the buffer's first bar
    const { core } = await loaded(Array.from({ length: 20 }, stale));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(pageCount(core)).toBeLessThanOrEqual(2);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(pageCount(core)).toBe(3);
  });

  it('stops at 50,000 bars', async () => {
    const pages = Array.from({ length: 10 }, (_, i) => ({ times: range((1_000 - (i + 1) * 10_000) * MIN, 10_000) }));
    const { core, engine } = await loaded(pages);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(engine.buffer.length).toBe(50_300);
    expect(pageCount(core)).toBe(5);
  });

  it('a failure with CHART_SOURCE_CHANGED starts a full load; a prefix page against another first bar resyncs', async () => {
    const { core } = await loaded([new ApiError('CHART_SOURCE_CHANGED', 'MARKET_DATA', null)]);
    await settle();
    expect(core.count('fetch_bars_binary')).toBe(2);

    const second = await loaded([{ times: range(600 * MIN, 100), prefix: true, before: 1 }]);
    await settle();
    expect(second.core.count('snapshot_session_bars')).toBe(1);
    expect(second.engine.named('prependColumnarBars')).toHaveLength(0);
    expect(second.engine.buffer.timestamps[0]).toBe(900 * MIN);
  });

  it('a refused page says why and when it is asked again; a page that arrives clears it', async () => {
    const refusal = 'incomplete candle history: Missing regular-session candles after 2026-12-11 15:30 America/New_York';
    const core = new FakeCore();
    core.pages = [new ApiError(refusal, 'MARKET_DATA', null), { times: [], reason: 5 }, { times: range(700 * MIN, 300) }];
    const engine = new FakeEngine();
    const notices: ({ text: string; hint: string } | null)[] = [];
    const controller = new ChartPaneController(inputs(), {
      commands: core.commands(), host, t: en,
      callbacks: { onHistoryNoticeChange: (_p, n) => notices.push(n) },
    });
    controller.attach(engine as unknown as PaneEngine);
    engine.wantsHistory = true;
    await settle();
    expect(pageCount(core)).toBe(1);
    expect(notices.at(-1)?.text).toBe(`Earlier history refused: ${refusal}`);
    expect(notices.at(-1)?.hint).toContain('Trying again in 1 s');
    expect(controller.historyNotice).toEqual(notices.at(-1));

    // The back-off goes on: the next attempt finds no earlier bars, and says so.
    await vi.advanceTimersByTimeAsync(1_100);
    expect(pageCount(core)).toBe(2);
    // The crypto pane's clock is UTC: 1,000 minutes after the epoch.
    expect(notices.at(-1)?.text).toBe('The source sent no bars before 1970-01-01 16:40 UTC.');
    expect(notices.at(-1)?.hint).toContain('Trying again in 2 s');

    // Retry now asks at once, whatever the back-off; the bars it brings clear the notice.
    controller.retryEarlierPages();
    await settle();
    expect(pageCount(core)).toBe(3);
    expect(engine.buffer.length).toBe(600);
    expect(notices.at(-1)).toBeNull();
    expect(controller.historyNotice).toBeNull();
  });

  it('the end of the source\'s history is no refusal', async () => {
    const core = new FakeCore();
    core.pages = [{ times: [], reason: 1 }];
    const engine = new FakeEngine();
    const notices: unknown[] = [];
    const controller = new ChartPaneController(inputs(), {
      commands: core.commands(), host, t: en,
      callbacks: { onHistoryNoticeChange: (_p, n) => notices.push(n) },
    });
    controller.attach(engine as unknown as PaneEngine);
    engine.wantsHistory = true;
    await settle();
    expect(pageCount(core)).toBe(1);
    expect(notices).toEqual([]);
  });

  it('other failures honour the retry hint', async () => {
    const { core } = await loaded([new ApiError('slow down', 'RATE_LIMITED', 7_000), { times: [], reason: 1 }]);
    await vi.advanceTimersByTimeAsync(6_900);
    expect(pageCount(core)).toBe(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(pageCount(core)).toBe(2);
  });
});

describe('live stream and feed status', () => {
  const bar = (time: number) => ({ time, open: 1, high: 2, low: 1, close: 1.5, volume: 3 });

  it('applies live bars, ignores them during replay, and maps statuses', async () => {
    const { core, engine, controller } = setup();
    await settle();
    const stream = core.streams[0]!;
    stream.onEvent({ event: { type: 'BarUpdated', bar: bar(1_300 * MIN) }, indicatorPoints: [], marketRevision: 9 } as never);
    stream.onEvent({ event: { type: 'QuoteSnap' } } as never);
    expect(engine.named('upsertBarWithIndicators')).toHaveLength(1);
    expect(engine.named('upsertBarWithIndicators')[0]![3]).toBe(9);
    controller.update(inputs({ replayActive: true }));
    stream.onEvent({ event: { type: 'BarClosed', bar: bar(1_301 * MIN) } } as never);
    expect(engine.named('upsertBarWithIndicators')).toHaveLength(1);
    expect(core.count('snapshot_session_bars')).toBe(0);
    controller.update(inputs());
    await settle();
    // Leaving replay takes the core's copy again: the bar that closed meanwhile is not lost.
    expect(core.count('snapshot_session_bars')).toBe(1);
    for (const [status, want] of [['receiving', 'LIVE'], ['quiet', 'QUIET'], ['stale', 'STALE'], ['waiting', 'LOADING'], ['CHART_SOURCE_CHANGED', 'LIVE']] as const) {
      stream.onStatus(status);
      expect(controller.feedSnapshot.status).toBe(want);
    }
    const from = Date.UTC(2024, 0, 1, 1);
    const to = Date.UTC(2024, 0, 1, 2);
    stream.onStatus(`gap:${from}:${to}`);
    expect(controller.feedSnapshot).toMatchObject({
      status: 'STALE',
      errorMsg: `Repairing candles from ${new Date(from).toLocaleString()} to ${new Date(to).toLocaleString()}. Indicators paused.`,
    });
    stream.onStatus('receiving');
    expect(controller.feedSnapshot).toMatchObject({ status: 'LIVE', errorMsg: null });
    stream.onEvent({ requiresResync: true, event: { type: 'BarUpdated', bar: bar(1) } } as never);
    await settle();
    expect(core.count('snapshot_session_bars')).toBe(2);
  });

  it('a stream interruption on a pane without bars shows the failure until bars arrive', async () => {
    const core = new FakeCore();
    core.barsFor = async () => ({ bars: columns([]), ipcMs: 2, byteLength: 0, meta: { supportsWebsocket: false } });
    const { core: c, controller } = setup(inputs(), core);
    await settle();
    const stream = c.streams[0]!;
    stream.onStatus('waiting');
    expect(controller.feedSnapshot.status).toBe('LOADING');
    // The shape the core sends: no bar, no session kind, empty points.
    stream.onEvent({ event: { type: 'StreamInterrupted' }, indicatorPoints: [], marketRevision: 1, requiresResync: false } as never);
    const failed = { status: 'ERROR', errorMsg: 'No bars from the data source yet. Retrying…' };
    expect(controller.feedSnapshot).toMatchObject(failed);
    // The stream still says "waiting" while its source fails; that does not hide the failure.
    stream.onStatus('waiting');
    expect(controller.feedSnapshot).toMatchObject(failed);
    stream.onEvent({ event: { type: 'BarUpdated', bar: bar(1_300 * MIN) }, indicatorPoints: [], marketRevision: 2 } as never);
    expect(controller.feedSnapshot).toMatchObject({ status: 'POLL', errorMsg: null });
    stream.onStatus('waiting');
    expect(controller.feedSnapshot.status).toBe('LOADING');
  });

  it('a bar flagged for a resync also ends a shown interruption', async () => {
    const core = new FakeCore();
    core.barsFor = async () => ({ bars: columns([]), ipcMs: 2, byteLength: 0, meta: { supportsWebsocket: true } });
    const { controller } = setup(inputs(), core);
    await settle();
    core.streams[0]!.onEvent({ event: { type: 'StreamInterrupted' }, indicatorPoints: [], marketRevision: 1, requiresResync: false } as never);
    expect(controller.feedSnapshot.status).toBe('ERROR');
    core.streams[0]!.onEvent({ requiresResync: true, event: { type: 'BarUpdated', bar: bar(1_300 * MIN) } } as never);
    expect(controller.feedSnapshot).toMatchObject({ status: 'LIVE', errorMsg: null });
    await settle();
    expect(core.count('snapshot_session_bars')).toBe(1);
  });

  it('a stream interruption leaves a pane that shows history as it was', async () => {
    const { core, controller } = setup();
    await settle();
    core.streams[0]!.onStatus('waiting');
    core.streams[0]!.onEvent({ event: { type: 'StreamInterrupted' }, indicatorPoints: [], marketRevision: 1, requiresResync: false } as never);
    expect(controller.feedSnapshot).toMatchObject({ status: 'LOADING', errorMsg: null });
    core.streams[0]!.onStatus('receiving');
    expect(controller.feedSnapshot).toMatchObject({ status: 'LIVE', errorMsg: null });
  });

  it('a status "receiving" after an interruption clears it as a bar does', async () => {
    const core = new FakeCore();
    core.barsFor = async () => ({ bars: columns([]), ipcMs: 2, byteLength: 0, meta: { supportsWebsocket: true } });
    const { controller } = setup(inputs(), core);
    await settle();
    core.streams[0]!.onEvent({ event: { type: 'StreamInterrupted' }, indicatorPoints: [], marketRevision: 1, requiresResync: false } as never);
    expect(controller.feedSnapshot.status).toBe('ERROR');
    core.streams[0]!.onStatus('receiving');
    expect(controller.feedSnapshot).toMatchObject({ status: 'LIVE', errorMsg: null });
    core.streams[0]!.onStatus('waiting');
    expect(controller.feedSnapshot.status).toBe('LOADING');
  });

  it('two disconnects give one reload', async () => {
    const { core, controller } = setup();
    await settle();
    core.streams[0]!.onStatus('disconnected');
    expect(controller.feedSnapshot).toMatchObject({ status: 'ERROR', errorMsg: 'Market subscription disconnected' });
    await vi.advanceTimersByTimeAsync(10_000);
    core.streams[0]!.onStatus('disconnected');
    await vi.advanceTimersByTimeAsync(20_100);
    expect(core.count('fetch_bars_binary')).toBe(2);
    expect(core.streams[0]!.unsubscribed).toBe(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(core.count('fetch_bars_binary')).toBe(2);
  });

  it('a cache notice of kind "cache" opens no stream, shows "—" for time 0 and reloads after 30 s', async () => {
    const core = new FakeCore();
    core.barsFor = async () => ({ bars: columns(range(0, 10)), ipcMs: 2, byteLength: 0, meta: { cacheNotice: 'cache:0' } });
    const { controller } = setup(inputs(), core);
    await settle();
    expect(controller.feedSnapshot).toMatchObject({ status: 'STALE', errorMsg: 'Cached prices through —' });
    expect(core.count('subscribe_live_chart_stream')).toBe(0);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(core.count('fetch_bars_binary')).toBe(2);
  });

  it('an actions notice keeps STALE over stream statuses but opens the stream', async () => {
    const core = new FakeCore();
    core.barsFor = async () => ({ bars: columns(range(0, 10)), ipcMs: 2, byteLength: 0, meta: { cacheNotice: 'actions:0', supportsWebsocket: false } });
    const { controller } = setup(inputs(), core);
    await settle();
    core.streams[0]!.onStatus('receiving');
    expect(controller.feedSnapshot).toMatchObject({ status: 'STALE', errorMsg: 'Corporate actions pending confirmation. Last verified —' });
  });

  it.each([
    { name: 'rate limit after the hint', error: new ApiError('Too many requests', 'RATE_LIMITED', 1_200), reloadAfter: 1_200 },
    { name: 'network after 30 s', error: new ApiError('upstream network error', 'NETWORK', 30_000), reloadAfter: 30_000 },
    { name: 'incomplete history after 30 s', error: new ApiError('incomplete candle history', 'MARKET_DATA', null), reloadAfter: 30_000 },
    { name: 'other market data never', error: new ApiError('no such symbol', 'MARKET_DATA', null), reloadAfter: null },
  ])('load failure: $name', async ({ error, reloadAfter }) => {
    const core = new FakeCore();
    let calls = 0;
    core.barsFor = async () => {
      calls += 1;
      if (calls === 1) throw error;
      return { bars: columns(range(0, 10)), ipcMs: 2, byteLength: 0, meta: null };
    };
    const { controller } = setup(inputs(), core);
    await settle();
    expect(controller.feedSnapshot).toMatchObject({ status: 'ERROR', errorMsg: error.message });
    expect(controller.isChartReady()).toBe(false);
    if (reloadAfter === null) {
      await vi.advanceTimersByTimeAsync(120_000);
      expect(core.count('fetch_bars_binary')).toBe(1);
      return;
    }
    await vi.advanceTimersByTimeAsync(reloadAfter - 10);
    expect(core.count('fetch_bars_binary')).toBe(1);
    await vi.advanceTimersByTimeAsync(20);
    expect(core.count('fetch_bars_binary')).toBe(2);
  });

  it('a disabled source shows its text and the connect flag, cleared by the next full load', async () => {
    const core = new FakeCore();
    let calls = 0;
    core.barsFor = async () => {
      calls += 1;
      if (calls === 1) throw new ApiError('Binance is disabled', 'SOURCE_DISABLED', null);
      return { bars: columns(range(0, 10)), ipcMs: 2, byteLength: 0, meta: null };
    };
    const { controller } = setup(inputs(), core);
    await settle();
    expect(controller.feedSnapshot).toMatchObject({
      status: 'ERROR', errorMsg: 'Market data is disconnected for this symbol. Connect it in Settings under Data Sources.',
    });
    expect(controller.isSourceDisabled).toBe(true);
    controller.update(inputs({ providerRevision: 2 }));
    await settle();
    expect(controller.isSourceDisabled).toBe(false);
    expect(core.count('fetch_bars_binary')).toBe(2);
  });

  it('an A-share pane streams before its drawing basis and waits again on a new trading day', async () => {
    const core = new FakeCore();
    const lastBar = Date.UTC(2026, 0, 14, 7, 0); // 15:00 in Shanghai
    core.barsFor = async () => ({ bars: columns(range(lastBar - 99 * 3_600_000, 100, 3_600_000)), ipcMs: 1, byteLength: 0, meta: null });
    const basis = [deferred<unknown>(), deferred<unknown>()];
    let asked = 0;
    const commands = core.commands();
    commands.getAdjustmentScale = ((...args: unknown[]) => {
      core.sent.push({ cmd: 'get_adjustment_scale', args });
      return basis[asked++]!.promise;
    }) as never;
    const engine = new FakeEngine();
    const controller = new ChartPaneController(inputs({}, { symbolId: 'CN:SSE:600000', timeframe: '1h', adjustment: 'QFQ' }), { commands, host, t: en });
    controller.attach(engine as unknown as PaneEngine);
    await settle();
    // The chart loaded and streams while the basis is still out.
    expect(core.count('subscribe_live_chart_stream')).toBe(1);
    expect(engine.named('setDrawingBasisReady').map((c) => c[1])).toEqual([false]);
    basis[0]!.resolve({ through: lastBar });
    await settle();
    expect(engine.named('loadDrawings')).toHaveLength(1);
    expect(engine.named('setDrawingBasisReady').map((c) => c[1])).toEqual([false, true]);
    const nextDay = Date.UTC(2026, 0, 14, 17, 0); // after 16:00 UTC: the next China trading day
    core.streams[0]!.onEvent({ event: { type: 'BarUpdated', bar: { time: nextDay, open: 1, high: 1, low: 1, close: 1, volume: 1 } } } as never);
    expect(engine.named('setDrawingBasisReady').map((c) => c[1])).toEqual([false, true, false]);
    expect(core.sent.filter((s) => s.cmd === 'get_adjustment_scale').at(-1)!.args[4]).toBe(nextDay);
    // A failed basis keeps the chart, shows the waiting text and reloads later.
    basis[1]!.reject(new Error('reference unavailable'));
    await settle();
    expect(controller.feedSnapshot.errorMsg).toBe('Checking the adjustment for drawings. Market prices continue to update.');
    expect(controller.isChartReady()).toBe(true);
  });

  it('teardown ends the stream, leaves the crosshair group and closes the session', async () => {
    const recorded: string[] = [];
    const coordinator: SyncCoordinator = {
      registerPane: (b) => {
        recorded.push(`register:${b.paneId}`);
        return () => recorded.push('unregister');
      },
      clearCrosshairForGroup: (p, g) => recorded.push(`clear:${p}:${g}`),
      dispatchLocalCrosshair: () => undefined,
      dispatchLocalViewportCenter: () => undefined,
    };
    const { core, controller, engine } = setup(inputs(), new FakeCore(), coordinator);
    await settle();
    const key = controller.currentSessionKey;
    controller.dispose();
    expect(recorded).toEqual(['register:p1', 'clear:p1:NONE', 'unregister']);
    expect(core.streams[0]!.unsubscribed).toBe(true);
    expect(engine.named('destroy')).toHaveLength(1);
    expect(core.sent.at(-1)).toEqual({ cmd: 'close_chart_session', args: [key] });
  });
});
