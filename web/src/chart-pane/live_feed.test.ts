// A chart pane's live stream and feed status, driven through its controller with a scripted core.

import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../model/api_error';
import { ChartPaneController } from './chart_pane_controller';
import type { PaneEngine, SyncCoordinator } from './pane_context';
import {
  columns,
  deferred,
  en,
  FakeCore,
  FakeEngine,
  host,
  inputs,
  MIN,
  range,
  settle,
  setup,
  useFakeClock,
} from './chart_pane_fixture';

useFakeClock();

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

  // A timeframe the source does not serve is this pane's own refusal: the pane says so,
  // and its source's state (the pill's) is what the core's record of the source says.
  it('a refused timeframe is the pane\'s error while its source stands as the core records it', async () => {
    const core = new FakeCore();
    const refusal = new ApiError("provider 'bridge-us' does not support timeframe 15m", 'MARKET_DATA', null, {
      code: 'unsupportedTimeframe', args: { provider: 'bridge-us', timeframe: '15m' },
    });
    let failing = false;
    core.issues = async (symbols) => (failing ? Object.fromEntries(symbols.map((s) => [s, 'upstream request timed out'])) : {});
    let calls = 0;
    core.barsFor = async () => {
      calls += 1;
      if (calls === 1) throw refusal;
      return { bars: columns(range(0, 10)), ipcMs: 2, byteLength: 0, meta: { supportsWebsocket: true } };
    };
    const { controller } = setup(inputs(), core);
    await settle();
    expect(controller.feedSnapshot).toMatchObject({ status: 'ERROR', sourceStatus: 'LIVE', errorMsg: "provider 'Local bridge' does not support timeframe 15m" });
    expect(core.count('quote_issues')).toBe(1);
    // The source then fails for the rows and the other panes: the pill follows it on its next look.
    failing = true;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(controller.feedSnapshot).toMatchObject({ status: 'ERROR', sourceStatus: 'ERROR' });
    failing = false;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(controller.feedSnapshot.sourceStatus).toBe('LIVE');
    // A load that works ends the looks, and the pane's status is its own again.
    controller.update(inputs({ providerRevision: 2 }));
    await settle();
    expect(controller.feedSnapshot.status).not.toBe('ERROR');
    expect(controller.feedSnapshot.sourceStatus).toBeUndefined();
    const looks = core.count('quote_issues');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(core.count('quote_issues')).toBe(looks);
  });

  // Every other load failure tells of the source itself.
  it('a source that fails a load carries no status of its own beside the pane\'s', async () => {
    const core = new FakeCore();
    core.barsFor = async () => {
      throw new ApiError('upstream network error: reset', 'NETWORK', 30_000, { code: 'network', args: { detail: 'reset' } });
    };
    const { controller } = setup(inputs(), core);
    await settle();
    expect(controller.feedSnapshot.status).toBe('ERROR');
    expect(controller.feedSnapshot.sourceStatus).toBeUndefined();
    expect(core.count('quote_issues')).toBe(0);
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
