import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The core stands behind a scripted fake of the platform layer: each command answers
// from a table, every call is recorded in order, channels and events are driven by hand.
type Answer = (args: Record<string, unknown>) => unknown;
const fake = vi.hoisted(() => {
  const state = {
    calls: [] as { cmd: string; args: Record<string, unknown> }[],
    answers: new Map<string, Answer>(),
    listeners: new Map<string, Set<(e: { name: string; payload: unknown }) => void>>(),
    channels: [] as { id: number; onmessage: ((m: unknown) => void) | null; dropped: boolean }[],
    listenDelay: null as Promise<void> | null,
    inShell: true,
  };
  return state;
});

vi.mock('../platform', () => {
  class Channel<T> {
    id: number;
    onmessage: ((m: T) => void) | null;
    dropped = false;
    constructor(onmessage?: (m: T) => void) {
      this.id = fake.channels.length + 1;
      this.onmessage = onmessage ?? null;
      fake.channels.push(this as never);
    }
    drop() {
      this.dropped = true;
    }
    toJSON() {
      return { __channel: this.id };
    }
  }
  return {
    Channel,
    isDesktopShell: () => fake.inShell,
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      fake.calls.push({ cmd, args });
      const answer = fake.answers.get(cmd);
      if (!answer) throw `command ${cmd} is not available yet`;
      return answer(args);
    },
    listen: async (name: string, handler: (e: { name: string; payload: unknown }) => void) => {
      if (fake.listenDelay) await fake.listenDelay;
      let set = fake.listeners.get(name);
      if (!set) fake.listeners.set(name, (set = new Set()));
      const entry = (e: { name: string; payload: unknown }) => handler(e);
      set.add(entry);
      return () => set!.delete(entry);
    },
  };
});

import * as api from '.';
import { ApiError, normaliseCommandError } from '../model/api_error';
import { runSerialByKey, whenSerialIdle } from '../platform/serial_queue';
import { setTimeframeRoutes } from '../model/timeframe_support';

function barsPayload(closes: number[], volumes?: number[]): ArrayBuffer {
  const n = closes.length;
  const buf = new ArrayBuffer(16 + 48 * n);
  const v = new DataView(buf);
  'QXB1'.split('').forEach((c, i) => v.setUint8(i, c.charCodeAt(0)));
  v.setUint32(4, 1, true);
  v.setUint32(8, n, true);
  v.setUint32(12, 0, true);
  for (let i = 0; i < n; i++) {
    const at = (col: number) => 16 + (col * n + i) * 8;
    v.setFloat64(at(0), 1_700_000_000_000 + i * 60_000, true);
    for (const col of [1, 2, 3, 4]) v.setFloat64(at(col), closes[i], true);
    v.setFloat64(at(5), volumes?.[i] ?? 1, true);
  }
  return buf;
}

const commands = () => fake.calls.map((c) => c.cmd);
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  fake.calls.length = 0;
  fake.answers.clear();
  fake.listeners.clear();
  fake.channels.length = 0;
  fake.listenDelay = null;
  fake.inShell = true;
  setTimeframeRoutes([]);
});

afterEach(() => vi.useRealTimers());

describe('normaliseCommandError', () => {
  const cases: { name: string; value: unknown; message: string; code?: string; retry?: number | null }[] = [
    { name: 'retry 0 becomes 1', value: { message: 'busy', code: 'RATE_LIMITED', retryAfterMs: 0 }, message: 'busy', code: 'RATE_LIMITED', retry: 1 },
    { name: 'retry kept', value: { message: 'net', code: 'NETWORK', retryAfterMs: 30000 }, message: 'net', code: 'NETWORK', retry: 30000 },
    { name: 'negative retry raised', value: { message: 'x', code: 'RATE_LIMITED', retryAfterMs: -5 }, message: 'x', code: 'RATE_LIMITED', retry: 1 },
    { name: 'retry missing', value: { message: 'off', code: 'SOURCE_DISABLED' }, message: 'off', code: 'SOURCE_DISABLED', retry: null },
    { name: 'retry null', value: { message: 'bad', code: 'MARKET_DATA', retryAfterMs: null }, message: 'bad', code: 'MARKET_DATA', retry: null },
    { name: 'retry infinite', value: { message: 'i', code: 'NETWORK', retryAfterMs: Infinity }, message: 'i', code: 'NETWORK', retry: null },
    { name: 'retry NaN', value: { message: 'i', code: 'NETWORK', retryAfterMs: NaN }, message: 'i', code: 'NETWORK', retry: null },
    { name: 'retry as text', value: { message: 'i', code: 'NETWORK', retryAfterMs: '500' }, message: 'i', code: 'NETWORK', retry: null },
    { name: 'plain text', value: 'chart load superseded', message: 'chart load superseded' },
    { name: 'object without code', value: { message: 'half' }, message: '[object Object]' },
  ];
  it.each(cases)('$name', ({ value, message, code, retry }) => {
    const e = normaliseCommandError(value);
    expect(e).toBeInstanceOf(Error);
    expect(e.message).toBe(message);
    if (code === undefined) {
      expect(e).not.toBeInstanceOf(ApiError);
    } else {
      expect(e).toBeInstanceOf(ApiError);
      expect((e as ApiError).code).toBe(code);
      expect((e as ApiError).retryAfterMs).toBe(retry);
    }
  });

  it('passes an error through unchanged', () => {
    const original = new TypeError('boom');
    expect(normaliseCommandError(original)).toBe(original);
  });
});

describe('fetchBars', () => {
  const table: { filter: string | null; cmd: string; sent: string | null }[] = [
    { filter: null, cmd: 'fetch_bars_binary', sent: null },
    { filter: '', cmd: 'fetch_bars_binary', sent: '' },
    { filter: 'ALL', cmd: 'fetch_plan_chart_bars', sent: null },
    { filter: 'REGULAR', cmd: 'fetch_plan_chart_bars', sent: 'REGULAR' },
  ];
  it.each(table)('filter $filter goes to $cmd with filter $sent', async ({ filter, cmd, sent }) => {
    fake.answers.set(cmd, () => barsPayload([1, 2, 3]));
    fake.answers.set('fetch_last_bar_meta', () => ({ fromCache: false }));
    const r = await api.fetchBars('US:NASDAQ:AAPL', '5m', 100, 'QFQ', false, 'main:p1', true, filter);
    expect(commands()).toEqual([cmd, 'fetch_last_bar_meta']);
    // Each command gets the arguments it takes: the plan chart loads a fixed depth of
    // bars with an optional session filter.
    expect(fake.calls[0].args).toEqual(
      cmd === 'fetch_plan_chart_bars'
        ? { filter: sent, symbolId: 'US:NASDAQ:AAPL', timeframe: '5m', adjustment: 'QFQ', sessionKey: 'main:p1' }
        : {
            regularHours: false, background: false, symbolId: 'US:NASDAQ:AAPL', timeframe: '5m',
            limit: 100, adjustment: 'QFQ', forceRefresh: false, sessionKey: 'main:p1', progressive: true,
          },
    );
    expect(fake.calls[1].args).toEqual({ sessionKey: 'main:p1', symbolId: 'US:NASDAQ:AAPL', timeframe: '5m' });
    expect(r.bars.count).toBe(3);
    expect(Array.from(r.bars.closes)).toEqual([1, 2, 3]);
    expect(r.byteLength).toBe(16 + 48 * 3);
    expect(r.meta).toEqual({ fromCache: false });
    expect(r.ipcMs).toBeGreaterThanOrEqual(0);
  });

  it('fills the defaults', async () => {
    fake.answers.set('fetch_bars_binary', () => barsPayload([1]));
    fake.answers.set('fetch_last_bar_meta', () => null);
    const r = await api.fetchBars('CRYPTO:BINANCE:BTCUSDT', '1h');
    expect(fake.calls[0].args).toMatchObject({ limit: 5000, adjustment: 'NONE', sessionKey: 'main-pane', progressive: false, forceRefresh: false });
    expect(r.meta).toBeNull();
  });

  it('asks for the metadata once the bars have arrived, and keeps the bars when that fails', async () => {
    let arrive!: (bars: ArrayBuffer) => void;
    fake.answers.set('fetch_bars_binary', () => new Promise<ArrayBuffer>((r) => (arrive = r)));
    fake.answers.set('fetch_last_bar_meta', () => {
      throw 'no session';
    });
    const pending = api.fetchBars('CRYPTO:BINANCE:BTCUSDT', '1m');
    await flush();
    // Asked before the load has stored its bars, the core would answer null.
    expect(commands()).toEqual(['fetch_bars_binary']);
    arrive(barsPayload([5, 6]));
    const r = await pending;
    expect(commands()).toEqual(['fetch_bars_binary', 'fetch_last_bar_meta']);
    expect(r.bars.count).toBe(2);
    expect(r.meta).toBeNull();
  });

  it('normalises the core error object', async () => {
    fake.answers.set('fetch_bars_binary', () => {
      throw { message: 'slow down', code: 'RATE_LIMITED', retryAfterMs: 0 };
    });
    const e = await api.fetchBars('CRYPTO:BINANCE:BTCUSDT', '1m').catch((x) => x);
    expect(e).toBeInstanceOf(ApiError);
    expect(e.retryAfterMs).toBe(1);
    expect(commands()).toEqual(['fetch_bars_binary']);
  });

  it('refuses an unsupported timeframe before any command', async () => {
    setTimeframeRoutes([{ id: 'p', enabled: true, timeframeRanges: [{ unit: 'd', min: 1, max: 1 }], chartRoutes: [{ market: 'US', exchange: 'NASDAQ', selected: true }] }]);
    await expect(api.fetchBars('US:NASDAQ:AAPL', '5m')).rejects.toThrow('Unsupported timeframe: 5m');
    await expect(api.fetchEarlierChartPage('US:NASDAQ:AAPL', '5m')).rejects.toThrow('Unsupported timeframe: 5m');
    await expect(api.subscribeLiveChartStream('k', 'US:NASDAQ:AAPL', '5m', 'NONE', () => {})).rejects.toThrow('Unsupported timeframe: 5m');
    expect(fake.calls).toEqual([]);
  });

  it.each([
    { name: 'a short answer', answer: () => new ArrayBuffer(8), error: 'QXB1 payload too short: 8 bytes' },
    { name: 'another payload', answer: () => new TextEncoder().encode('QXP1' + ' '.repeat(44)).buffer, error: 'Invalid QXB1 magic header' },
    { name: 'damaged bars', answer: () => barsPayload([1]).slice(0, 40), error: 'QXB1 length mismatch: got 40, expected 64' },
  ])('rejects $name with the decoder text', async ({ answer, error }) => {
    fake.answers.set('fetch_bars_binary', answer);
    fake.answers.set('fetch_last_bar_meta', () => null);
    await expect(api.fetchBars('CRYPTO:BINANCE:BTCUSDT', '1m')).rejects.toThrow(error);
  });
});

describe('snapshotSessionBars', () => {
  const table = [
    { symbol: 'US:NASDAQ:AAPL', tf: '5m', meta: true },
    { symbol: 'US:NASDAQ:AAPL', tf: '1d', meta: false },
    { symbol: 'CRYPTO:BINANCE:BTCUSDT', tf: '1m', meta: false },
    { symbol: 'CN:SSE:600000', tf: '4h', meta: true },
  ];
  it.each(table)('$symbol $tf asks for metadata: $meta', async ({ symbol, tf, meta }) => {
    fake.answers.set('snapshot_session_bars', () => barsPayload([1]));
    fake.answers.set('fetch_last_bar_meta', () => ({ fromCache: true }));
    const r = await api.snapshotSessionBars('main:p', symbol, tf);
    expect(commands()).toEqual(meta ? ['snapshot_session_bars', 'fetch_last_bar_meta'] : ['snapshot_session_bars']);
    expect(fake.calls[0].args).toEqual({ sessionKey: 'main:p' });
    if (meta) expect(fake.calls[1].args).toEqual({ sessionKey: 'main:p', symbolId: symbol, timeframe: tf });
    expect(r.bars.count).toBe(1);
    expect(r.meta).toEqual(meta ? { fromCache: true } : null);
  });

  it('does not swallow a metadata failure', async () => {
    fake.answers.set('snapshot_session_bars', () => barsPayload([1]));
    await expect(api.snapshotSessionBars('k', 'US:NASDAQ:AAPL', '1m')).rejects.toBe('command fetch_last_bar_meta is not available yet');
  });
});

describe('calls that send no command', () => {
  const table: { name: string; run: () => Promise<unknown>; answer: unknown }[] = [
    { name: 'upsertDrawingsBatch([])', run: () => api.upsertDrawingsBatch([], 'main'), answer: 0 },
    { name: 'reorderDrawings with no ids', run: () => api.reorderDrawings('CRYPTO:BINANCE:BTCUSDT', [], 'main'), answer: undefined },
    { name: 'quoteIssues([])', run: () => api.quoteIssues([]), answer: {} },
    { name: 'indicatorWarmupBars([])', run: () => api.indicatorWarmupBars([]), answer: 0 },
    { name: 'getAdjustmentScale crypto QFQ', run: () => api.getAdjustmentScale('CRYPTO:BINANCE:BTCUSDT', '1d', 'QFQ'), answer: null },
    { name: 'getAdjustmentScale crypto NONE', run: () => api.getAdjustmentScale('CRYPTO:OKX:BTCUSDT', '1d', 'NONE'), answer: null },
    { name: 'getAdjustmentScale US NONE', run: () => api.getAdjustmentScale('US:NASDAQ:AAPL', '1d', 'NONE'), answer: null },
  ];
  it.each(table)('$name', async ({ run, answer }) => {
    expect(await run()).toEqual(answer);
    expect(fake.calls).toEqual([]);
  });

  it('asks for the scale of an A-share even without adjustment', async () => {
    fake.answers.set('get_adjustment_scale', () => 1.5);
    expect(await api.getAdjustmentScale('CN:SSE:600000', '1d', 'NONE')).toBe(1.5);
    expect(fake.calls[0]).toEqual({
      cmd: 'get_adjustment_scale',
      args: { symbolId: 'CN:SSE:600000', timeframe: '1d', adjustment: 'NONE', sessionKey: 'main-pane' },
    });
  });

  it('shell-only window calls send nothing outside the shell', async () => {
    fake.inShell = false;
    await api.setWindowTitle('main', 'T');
    await api.focusWindow('qx-win-1');
    await api.closeDetachedWindow('qx-win-1');
    await api.revealSavedFile('/tmp/x');
    expect(fake.calls).toEqual([]);
  });
});

describe('publishing to the sync bus', () => {
  const table: { name: string; run: () => void; sent: Record<string, unknown> | null }[] = [
    { name: 'crosshair rounds halves upward', run: () => api.publishCrosshairSync('main', 'p', 'RED', 1000.5, true), sent: { sourceWindowId: 'main', sourcePaneId: 'p', linkGroup: 'RED', utcMs: 1001, visible: true } },
    { name: 'crosshair negative half', run: () => api.publishCrosshairSync('main', 'p', 'RED', -2.5, true), sent: { sourceWindowId: 'main', sourcePaneId: 'p', linkGroup: 'RED', utcMs: -2, visible: true } },
    { name: 'hidden crosshair sends null', run: () => api.publishCrosshairSync('main', 'p', 'BLUE', 1000, false), sent: { sourceWindowId: 'main', sourcePaneId: 'p', linkGroup: 'BLUE', utcMs: null, visible: false } },
    { name: 'NaN crosshair sends null', run: () => api.publishCrosshairSync('main', 'p', 'BLUE', NaN, true), sent: { sourceWindowId: 'main', sourcePaneId: 'p', linkGroup: 'BLUE', utcMs: null, visible: true } },
    { name: 'crosshair in NONE', run: () => api.publishCrosshairSync('main', 'p', 'NONE', 1000, true), sent: null },
    { name: 'viewport rounded', run: () => api.publishViewportSync('main', 'p', 'GREEN', 99.4), sent: { sourceWindowId: 'main', sourcePaneId: 'p', linkGroup: 'GREEN', centerUtcMs: 99 } },
    { name: 'viewport NaN', run: () => api.publishViewportSync('main', 'p', 'GREEN', NaN), sent: null },
    { name: 'viewport NONE', run: () => api.publishViewportSync('main', 'p', 'NONE', 5), sent: null },
    { name: 'link group nulls', run: () => api.publishLinkGroupSync('main', 'p', 'YELLOW'), sent: { sourceWindowId: 'main', sourcePaneId: 'p', linkGroup: 'YELLOW', symbolId: null, timeframe: null } },
    { name: 'link group NONE', run: () => api.publishLinkGroupSync('main', 'p', 'NONE', 'X:Y:Z', '1m'), sent: null },
  ];
  it.each(table)('$name', async ({ run, sent }) => {
    // The bus is not there yet: the failure must be swallowed.
    run();
    await flush();
    expect(fake.calls.map((c) => c.args)).toEqual(sent ? [sent] : []);
  });
});

describe('live chart stream', () => {
  it('turns missing volumes into NaN and hands other messages through', async () => {
    fake.answers.set('subscribe_live_chart_stream', () => 7);
    fake.answers.set('unsubscribe_live_bars', () => null);
    const got: unknown[] = [];
    const statuses: string[] = [];
    const stop = await api.subscribeLiveChartStream('main:p', 'CRYPTO:BINANCE:BTCUSDT', '1m', 'NONE', (m) => got.push(m), (s) => statuses.push(s));
    const [events, status] = fake.channels;
    expect(fake.calls[0].args).toMatchObject({ subKey: 'main:p', symbolId: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '1m', adjustment: 'NONE' });
    expect(fake.calls[0].args.onEvent).toBe(events);
    const updated = { event: { type: 'BarUpdated', bar: { close: 1, volume: null } } };
    const closed = { event: { type: 'BarClosed', bar: { close: 1 } } };
    const kept = { event: { type: 'BarClosed', bar: { close: 1, volume: 0 } } };
    const quote = { event: { type: 'QuoteSnap', volume: null } };
    const interrupted = { event: { type: 'StreamInterrupted' } };
    for (const m of [updated, closed, kept, quote, interrupted]) events.onmessage!(m);
    status.onmessage!('receiving');
    expect((got[0] as typeof updated).event.bar.volume).toBeNaN();
    expect((got[1] as { event: { bar: { volume: number } } }).event.bar.volume).toBeNaN();
    expect((got[2] as typeof kept).event.bar.volume).toBe(0);
    expect(got[3]).toEqual({ event: { type: 'QuoteSnap', volume: null } });
    expect(got[4]).toBe(interrupted);
    expect(statuses).toEqual(['receiving']);
    stop();
    stop();
    await flush();
    expect(fake.calls.slice(1)).toEqual([{ cmd: 'unsubscribe_live_bars', args: { subKey: 'main:p', subId: 7 } }]);
    expect(events.dropped && status.dropped).toBe(true);
  });

  it('drops its channels when the subscription fails', async () => {
    await expect(api.subscribeLiveChartStream('k', 'CRYPTO:BINANCE:BTCUSDT', '1m', 'NONE', () => {})).rejects.toBeDefined();
    expect(fake.channels.every((c) => c.dropped)).toBe(true);
  });

  it('unsubscribes watchlist quotes and the sync bus with their own keys', async () => {
    fake.answers.set('subscribe_watchlist_quotes', () => 3);
    fake.answers.set('subscribe_sync_bus', () => 4);
    const quotes: unknown[] = [];
    (await api.subscribeWatchlistQuotes('main-wl', (q) => quotes.push(q)))();
    (await api.subscribeSyncBus('main', () => {}))();
    await flush();
    expect(fake.calls.filter((c) => c.cmd.startsWith('unsub'))).toEqual([
      { cmd: 'unsubscribe_watchlist_quotes', args: { watcherId: 'main-wl', subId: 3 } },
      { cmd: 'unsubscribe_sync_bus', args: { windowId: 'main', subId: 4 } },
    ]);
  });
});

describe('indicator templates', () => {
  const good = { instanceId: 'a', kind: 'SMA', visible: true, params: { period: 20 } };
  it('parses stored templates and leaves out what cannot be read', async () => {
    fake.answers.set('list_indicator_templates', () => [
      { id: '1', name: 'ok', payloadJson: JSON.stringify([good]), updatedAtMs: 5 },
      { id: '2', name: 'not json', payloadJson: '{oops', updatedAtMs: 6 },
      { id: '3', name: 'object', payloadJson: '{"a":1}', updatedAtMs: 7 },
      {
        id: '4',
        name: 'mixed',
        payloadJson: JSON.stringify([
          good,
          { ...good, kind: 'CUSTOM:f1' },
          { ...good, params: [] },
          { ...good, visible: 'yes' },
          null,
          { ...good, kind: 'NOPE' },
        ]),
        updatedAtMs: 8,
      },
    ]);
    expect(await api.listIndicatorTemplates()).toEqual([
      { id: '1', name: 'ok', items: [good], updatedAtMs: 5 },
      { id: '4', name: 'mixed', items: [good], updatedAtMs: 8 },
    ]);
  });

  it('saves the items as JSON text and answers them as passed', async () => {
    fake.answers.set('save_indicator_template', (a) => ({ id: a.id, name: 'Stored', payloadJson: a.payloadJson, updatedAtMs: 9 }));
    const t = await api.saveIndicatorTemplate('t1', 'Mine', [good]);
    expect(fake.calls[0].args).toEqual({ id: 't1', name: 'Mine', payloadJson: JSON.stringify([good]) });
    expect(t).toEqual({ id: 't1', name: 'Stored', items: [good], updatedAtMs: 9 });
  });
});

describe('event listeners', () => {
  it('a dispose before registration leaves no listener behind', async () => {
    let release!: () => void;
    fake.listenDelay = new Promise((r) => (release = r));
    const cb = vi.fn();
    const dispose = api.onCustomIndicatorsChanged(cb);
    dispose();
    release();
    await flush();
    expect(fake.listeners.get('custom-indicators-changed')?.size ?? 0).toBe(0);
  });

  it('calls back on each event until disposed', async () => {
    const cb = vi.fn();
    const dispose = api.onCustomIndicatorsChanged(cb);
    await flush();
    const fire = () => [...(fake.listeners.get('custom-indicators-changed') ?? [])].forEach((h) => h({ name: 'x', payload: 1 }));
    fire();
    expect(cb).toHaveBeenCalledTimes(1);
    expect(cb).toHaveBeenCalledWith();
    dispose();
    fire();
    expect(cb).toHaveBeenCalledTimes(1);
  });
});

describe('argument building', () => {
  it.each([
    { name: 'proxy trimmed', run: () => api.setNetworkProxy('  http://127.0.0.1:8080 '), cmd: 'set_network_proxy', args: { proxyUrl: 'http://127.0.0.1:8080' } },
    { name: 'proxy blank', run: () => api.setNetworkProxy('   '), cmd: 'set_network_proxy', args: { proxyUrl: null } },
    { name: 'provider defaults', run: () => api.updateProviderConfig({ providerId: 'bridge', enabled: true }), cmd: 'update_provider_config', args: { providerId: 'bridge', enabled: true, apiKey: null, clearApiKey: false, endpointUrl: null } },
    { name: 'market api', run: () => api.addMarketApi('US', 'https://x', ' k ', ''), cmd: 'add_market_api', args: { market: 'US', endpointUrl: 'https://x', apiKey: 'k', providerHint: null } },
    { name: 'detached window defaults', run: () => api.openDetachedWindow({ symbolId: 'A:B:C', timeframe: '1m', linkGroup: 'RED' }), cmd: 'open_detached_window', args: { symbolId: 'A:B:C', timeframe: '1m', linkGroup: 'RED', adjustment: 'QFQ', regularHours: false, scaleMode: 'LINEAR', magnetMode: 'WEAK' } },
    { name: 'upsert without revision', run: () => api.upsertDrawing({ id: 'd' }, 'main'), cmd: 'upsert_drawing', args: { drawing: { id: 'd' }, sourceWindowId: 'main', restore: false } },
  ])('$name', async ({ run, cmd, args }) => {
    fake.answers.set(cmd, () => null);
    await run();
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it('hands other rejections through unchanged', async () => {
    await expect(api.listWatchlistGroups()).rejects.toBe('command list_watchlist_groups is not available yet');
  });
});

describe('serial queue', () => {
  it('runs the tasks of a key in order and isolates failures', async () => {
    const log: string[] = [];
    const errors: unknown[] = [];
    const slow = (name: string, ms: number) => () => new Promise<void>((r) => setTimeout(() => (log.push(name), r()), ms));
    const a = runSerialByKey('S', slow('a', 20));
    const b = runSerialByKey('S', () => {
      log.push('b');
      throw new Error('b failed');
    }, (e) => errors.push(e));
    const c = runSerialByKey('S', slow('c', 1));
    const other = runSerialByKey('T', slow('t', 1));
    await expect(Promise.all([a, b, c, other])).resolves.toBeDefined();
    expect(log).toEqual(['t', 'a', 'b', 'c']);
    expect((errors[0] as Error).message).toBe('b failed');
  });

  it('whenSerialIdle waits for the tail and settles at once when idle', async () => {
    let done = false;
    runSerialByKey('K', () => new Promise<void>((r) => setTimeout(() => ((done = true), r()), 10)));
    await whenSerialIdle('K');
    expect(done).toBe(true);
    await expect(whenSerialIdle('K')).resolves.toBeUndefined();
    await expect(whenSerialIdle('never')).resolves.toBeUndefined();
  });

  it('a rejected task without a handler does not reject the tail', async () => {
    await expect(runSerialByKey('R', () => Promise.reject('nope'))).resolves.toBeUndefined();
  });
});

describe('chart pages and indicator values', () => {
  const u32 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];
  const ascii = (s: string) => [...new TextEncoder().encode(s)];
  const f64 = (x: number) => [...new Uint8Array(new Float64Array([x]).buffer)];
  // One series of `values` named s0/v, as the core writes an indicator payload.
  function qxi1(values: number[]): Uint8Array {
    const m = ascii(JSON.stringify([{ specHash: 's0', outputKey: 'v', valueRef: 'indicator:s0:v' }]));
    const pad = (8 - ((24 + m.length) % 8)) % 8;
    return new Uint8Array([
      ...ascii('QXI1'), ...u32(1), ...u32(values.length), ...u32(1), ...u32(m.length), ...u32(9),
      ...m, ...Array(pad).fill(0), ...values.flatMap(f64),
    ]);
  }
  function qxc1(part: Uint8Array): Uint8Array {
    return new Uint8Array([...ascii('QXC1'), ...u32(1), ...u32(part.length), ...u32(0), ...part]);
  }
  function qxp1(bars: ArrayBuffer, ind: Uint8Array, meta: string, flags: number, reason = 0): ArrayBuffer {
    const m = ascii(meta);
    const b = [...new Uint8Array(bars)];
    return new Uint8Array([
      ...ascii('QXP1'), ...u32(b.length), ...u32(ind.length), ...u32(flags), ...u32(1_000), ...u32(0), ...u32(m.length), ...u32(reason),
      ...b, ...ind, ...m,
    ]).buffer;
  }

  it('inflates a compressed indicator page and decodes it', async () => {
    const { deflateSync } = await import('node:zlib');
    const packed = new Uint8Array(deflateSync(qxc1(qxi1([1.5, 2.5]))));
    const page = qxp1(barsPayload([1, 2]), packed, '{"fromCache":true}', 3);
    fake.answers.set('fetch_earlier_chart_page', () => page);
    const r = await api.fetchEarlierChartPage('CRYPTO:BINANCE:BTCUSDT', '1m', 10, 'NONE', 'main:p');
    expect(fake.calls[0].args).toEqual({
      symbolId: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '1m', limit: 10, adjustment: 'NONE', sessionKey: 'main:p',
      background: false, lookahead: 0, acceptCompression: true,
    });
    expect(r.bars.count).toBe(2);
    expect(r.meta).toEqual({ fromCache: true });
    expect(r.byteLength).toBe(page.byteLength);
    expect(r.page.prefix).toBe(true);
    expect(r.page.before).toBe(1_000);
    expect(r.page.indicators).toHaveLength(1);
    expect([...r.page.indicators[0].series[0].values]).toEqual([1.5, 2.5]);
  });

  it('an empty page answers its reason and no indicators', async () => {
    fake.answers.set('fetch_earlier_chart_page', () => qxp1(barsPayload([]), new Uint8Array(), '', 0, 5));
    const r = await api.fetchEarlierChartPage('CRYPTO:BINANCE:BTCUSDT', '1m');
    expect(r.page).toEqual({ indicators: [], prefix: false, before: 1_000, reason: 5 });
    expect(r.meta).toBeNull();
  });

  it('normalises a failed page load', async () => {
    fake.answers.set('fetch_earlier_chart_page', () => {
      throw { message: 'net down', code: 'NETWORK', retryAfterMs: 30000 };
    });
    const e = await api.fetchEarlierChartPage('CRYPTO:BINANCE:BTCUSDT', '1m').catch((x) => x);
    expect(e).toBeInstanceOf(ApiError);
    expect(e.code).toBe('NETWORK');
  });

  it('decodes computed indicator values', async () => {
    fake.answers.set('compute_chart_indicators', () => qxi1([7, 8, 9]));
    const specs = [{ kind: 'SMA', params: { period: 3 } }];
    const r = await api.computeChartIndicators('main:p', specs);
    expect(fake.calls[0].args).toEqual({ sessionKey: 'main:p', specs });
    expect(r.data.barCount).toBe(3);
    expect(r.data.series[0].valueRef).toBe('indicator:s0:v');
    expect(r.data.marketRevision).toBe(9);
  });
});
