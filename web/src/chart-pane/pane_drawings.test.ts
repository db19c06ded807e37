import { describe, expect, it } from 'vitest';
import type { DrawingPersistAction } from '../../chart-engine/drawings/controller';
import type { DrawingObject } from '../../chart-engine/drawing_model';
import { runSerialByKey } from '../platform/serial_queue';
import type { BarsLoadResult } from '../commands';
import { commitSummary, DrawingWriter, needsMinuteProfile, PictureCache, type DrawingWriteCommands } from './pane_drawings';
import { bridgeStudyCount, CompareOverlay, MinuteProfileFeed, signalMarkers } from './pane_overlays';

const S = 'US:NASDAQ:AAPL';
const drawing = (id: string, extra: Partial<DrawingObject> = {}): DrawingObject =>
  ({ id, symbolId: S, kind: 'TrendLine', anchors: [], scaleMode: 'LINEAR', visibleTimeframes: [], style: { color: '#fff', lineWidth: 1 }, locked: false, revision: 1, ...extra }) as DrawingObject;
const flush = async (n = 10) => {
  for (let i = 0; i < n; i += 1) await new Promise((r) => setTimeout(r, 0));
};

describe('commit summaries', () => {
  const d = drawing('a');
  it.each<{ change: DrawingPersistAction; want: unknown }>([
    { change: { type: 'UPSERT', drawing: d, expectedRevision: 1 }, want: { symbolId: S, action: { kind: 'Upsert', drawing: d } } },
    { change: { type: 'DELETE', symbolId: S, drawingId: 'a', revision: 3 }, want: { symbolId: S, action: { kind: 'Delete', drawingId: 'a', revision: 3 } } },
    { change: { type: 'REORDER', symbolId: S, orderedIds: ['b', 'a'] }, want: { symbolId: S, action: { kind: 'Reorder', orderedIds: ['b', 'a'] } } },
    { change: { type: 'CLEAR_SYMBOL', symbolId: S, revisions: { a: 2 } }, want: { symbolId: S, action: { kind: 'ClearSymbol', revisions: { a: 2 } } } },
    { change: { type: 'BATCH_RESTORE', drawings: [d] }, want: { symbolId: S, action: { kind: 'BatchUpsert', drawings: [d] } } },
    { change: { type: 'BATCH_RESTORE', drawings: [] }, want: null },
    { change: { type: 'DELETE', symbolId: '', drawingId: 'a', revision: 3 }, want: null },
  ])('$change.type', ({ change, want }) => {
    expect(commitSummary(change)).toEqual(want);
  });
});

function fakeWrites(failOn: (n: number) => string | null) {
  const log: string[] = [];
  let inFlight = 0;
  let n = 0;
  const stored = [drawing('a', { revision: 7 })];
  const write = async (label: string) => {
    n += 1;
    const me = n;
    inFlight += 1;
    if (inFlight > 1) log.push('OVERLAP');
    log.push(`${label}#${me}`);
    await flush(2);
    inFlight -= 1;
    const err = failOn(me);
    if (err) throw new Error(err);
  };
  const cmds: DrawingWriteCommands = {
    upsertDrawing: (d, w, rev) => write(`upsert ${(d as DrawingObject).id}@${rev} from ${w}`),
    deleteDrawing: (_s, id) => write(`delete ${id}`),
    reorderDrawings: (_s, ids) => write(`reorder ${ids.join(',')}`),
    clearSymbolDrawings: () => write('clear'),
    upsertDrawingsBatch: async (list) => {
      await write(`batch ${list.length}`);
      return list.length;
    },
    listDrawings: async () => {
      log.push('list');
      return stored;
    },
    runSerialByKey,
  };
  return { log, cmds, stored };
}

describe('drawing writes', () => {
  it('sends quick edits one after another and announces each', async () => {
    const { log, cmds } = fakeWrites(() => null);
    const committed: string[] = [];
    const writer = new DrawingWriter(cmds, {
      windowId: () => 'w1',
      engineShowing: () => null,
      onCommitted: (s) => committed.push(s.action.kind),
      onFailed: () => committed.push('FAILED'),
    });
    for (const rev of [1, 2, 3]) void writer.persist({ type: 'UPSERT', drawing: drawing('a'), expectedRevision: rev });
    void writer.persist({ type: 'DELETE', symbolId: S, drawingId: 'b', revision: 1 });
    await flush(40);
    expect(log).toEqual(['upsert a@1 from w1#1', 'upsert a@2 from w1#2', 'upsert a@3 from w1#3', 'delete b#4']);
    expect(committed).toEqual(['Upsert', 'Upsert', 'Upsert', 'Delete']);
  });

  it('after a conflict skips what was queued, reloads the stored drawings and reports the core text', async () => {
    const { log, cmds, stored } = fakeWrites((n) => (n === 2 ? 'revision conflict: drawing a is at revision 7' : null));
    const loaded: unknown[] = [];
    const toasts: string[] = [];
    const engine = { loadDrawings: (list: never) => void loaded.push(list) };
    const writer = new DrawingWriter(cmds, {
      windowId: () => 'w1',
      engineShowing: (s) => (s === S ? engine : null),
      onCommitted: () => undefined,
      onFailed: (m) => toasts.push(m.message),
    });
    for (const rev of [1, 2, 3]) void writer.persist({ type: 'UPSERT', drawing: drawing('a'), expectedRevision: rev });
    await flush(40);
    expect(log).toEqual(['upsert a@1 from w1#1', 'upsert a@2 from w1#2', 'list']);
    expect(loaded).toEqual([stored]);
    expect(toasts).toEqual(['revision conflict: drawing a is at revision 7']);
    // Writes made after the recovery go through again.
    void writer.persist({ type: 'UPSERT', drawing: drawing('a'), expectedRevision: 7 });
    await flush(20);
    expect(log.at(-1)).toBe('upsert a@7 from w1#3');
  });

  it('does not load the stored list into a pane that moved to another symbol', async () => {
    const { cmds } = fakeWrites(() => 'boom');
    const toasts: string[] = [];
    const writer = new DrawingWriter(cmds, { windowId: () => 'w', engineShowing: () => null, onCommitted: () => undefined, onFailed: (m) => toasts.push(m.message) });
    await writer.persist({ type: 'REORDER', symbolId: S, orderedIds: ['a'] });
    expect(toasts).toEqual(['boom']);
  });
});

describe('picture cache', () => {
  class Pic {
    closed = false;
    constructor(readonly key: string) {}
    close() {
      this.closed = true;
    }
  }
  it('loads each key once, refreshes the engine and closes unused or late pictures', async () => {
    const loads: string[] = [];
    const made: Pic[] = [];
    let refreshes = 0;
    const cache = new PictureCache<Pic>(
      async (key) => {
        loads.push(key);
        if (key === 'bad') return null;
        const p = new Pic(key);
        made.push(p);
        return p;
      },
      () => (refreshes += 1),
    );
    expect(cache.lookup('k1')).toBeUndefined();
    expect(cache.lookup('k1')).toBeUndefined();
    cache.lookup('bad');
    await flush();
    expect(cache.lookup('k1')).toBe(made[0]);
    cache.lookup('bad');
    expect(loads).toEqual(['k1', 'bad']);
    expect(refreshes).toBe(1);
    // The last drawing using k1 went.
    cache.prune([drawing('x', { style: { color: '#fff', lineWidth: 1, annotation: { assetKey: 'other' } as never } })]);
    expect(made[0]!.closed).toBe(true);
    cache.lookup('k2');
    cache.close();
    await flush();
    expect(made[1]!.closed).toBe(true);
  });
});

function bars(count: number): BarsLoadResult {
  const col = () => Float64Array.from({ length: count }, (_, i) => i + 1);
  return { bars: { count, timestamps: col(), opens: col(), highs: col(), lows: col(), closes: col(), volumes: col() }, ipcMs: 1, byteLength: 0, meta: null };
}

describe('compare overlay', () => {
  it('fetches each symbol under its own session, crypto without adjustment, and closes removed ones', async () => {
    const fetched: unknown[][] = [];
    const closed: string[] = [];
    const applied: string[][] = [];
    const items: string[][] = [];
    const overlay = new CompareOverlay(
      async (...args) => {
        fetched.push(args);
        return args[0] === 'US:NYSE:FAIL' ? Promise.reject(new Error('no data')) : bars(args[0] === 'CN:SSE:EMPTY' ? 0 : 3);
      },
      async (key) => void closed.push(key),
      (series) => applied.push(series.map((s) => `${s.label}:${s.color}`)),
      (list) => items.push(list.map((i) => `${i.label}:${i.status}`)),
    );
    const req = { paneKey: 'w:t:p', timeframe: '1h', adjustment: 'QFQ', regularHours: true, symbols: ['US:NYSE:IBM', 'CRYPTO:BINANCE:BTCUSDT', 'US:NYSE:FAIL', 'CN:SSE:EMPTY'] };
    await overlay.refresh(req);
    expect(fetched.map((a) => [a[0], a[3], a[5], a[2], a[9]])).toEqual([
      ['US:NYSE:IBM', 'QFQ', 'w:t:p:cmp:US:NYSE:IBM', 1500, true],
      ['CRYPTO:BINANCE:BTCUSDT', 'NONE', 'w:t:p:cmp:CRYPTO:BINANCE:BTCUSDT', 1500, true],
      ['US:NYSE:FAIL', 'QFQ', 'w:t:p:cmp:US:NYSE:FAIL', 1500, true],
      ['CN:SSE:EMPTY', 'QFQ', 'w:t:p:cmp:CN:SSE:EMPTY', 1500, true],
    ]);
    expect(items).toEqual([
      ['IBM:loading', 'BTCUSDT:loading', 'FAIL:loading', 'EMPTY:loading'],
      ['IBM:ready', 'BTCUSDT:ready', 'FAIL:error', 'EMPTY:error'],
    ]);
    expect(applied).toEqual([['IBM:#f59e0b', 'BTCUSDT:#a855f7']]);
    // A refresh of the same list reuses every session; removing two closes theirs.
    await overlay.refresh(req);
    expect(closed).toEqual([]);
    await overlay.refresh({ ...req, symbols: ['US:NYSE:IBM', 'CN:SSE:EMPTY'] });
    expect(closed).toEqual(['w:t:p:cmp:CRYPTO:BINANCE:BTCUSDT', 'w:t:p:cmp:US:NYSE:FAIL']);
    overlay.dispose();
    expect(closed.slice(2)).toEqual(['w:t:p:cmp:US:NYSE:IBM', 'w:t:p:cmp:CN:SSE:EMPTY']);
  });

  it('drops the answers of a superseded run', async () => {
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => (release = r));
    const applied: number[] = [];
    const overlay = new CompareOverlay(
      async (symbol) => {
        if (symbol === 'US:NYSE:SLOW') await gate;
        return bars(2);
      },
      async () => undefined,
      (series) => applied.push(series.length),
      () => undefined,
    );
    const first = overlay.refresh({ paneKey: 'p', timeframe: '1h', adjustment: 'NONE', regularHours: false, symbols: ['US:NYSE:SLOW'] });
    await overlay.refresh({ paneKey: 'p', timeframe: '1h', adjustment: 'NONE', regularHours: false, symbols: [] });
    release();
    await first;
    expect(applied).toEqual([0]);
  });
});

describe('minute profile and other overlays', () => {
  it('opens a session of its own and closes it when no longer needed', async () => {
    const keys: string[] = [];
    const closed: string[] = [];
    const minutes: (number | undefined)[] = [];
    const timers = new Map<number, () => void>();
    let t = 0;
    const feed = new MinuteProfileFeed(
      async (_s, tf, limit, _a, _f, key) => {
        keys.push(`${tf}/${limit}/${key}`);
        return bars(4);
      },
      async (k) => void closed.push(k),
      (buffer) => minutes.push(buffer?.length),
      { setTimeout: (fn) => (timers.set(++t, fn), t), clearTimeout: (id) => void timers.delete(id as number) },
      () => 'id1',
    );
    feed.update({ symbolId: S, adjustment: 'NONE', sessionKey: 'w:t:p:s1', filter: null, regularHours: false });
    await flush();
    expect(keys).toEqual(['1m/5000/w:t:p:s1-vp-id1']);
    expect(minutes).toEqual([4]);
    expect(timers.size).toBe(1);
    feed.update(null);
    expect(closed).toEqual(['w:t:p:s1-vp-id1']);
    expect(timers.size).toBe(0);
    expect(minutes).toEqual([4, undefined]);
  });

  it('needs minutes only for visible minute-based profiles', () => {
    const vp = (extra: Partial<DrawingObject>) => drawing('v', { kind: 'AnchoredVP', style: { color: '#fff', lineWidth: 1, profile: { source: 'minute' } as never }, ...extra });
    expect(needsMinuteProfile([vp({})])).toBe(true);
    expect(needsMinuteProfile([vp({ hidden: true })])).toBe(false);
    expect(needsMinuteProfile([vp({ kind: 'TrendLine' })])).toBe(false);
    expect(needsMinuteProfile([vp({ style: { color: '#fff', lineWidth: 1 } })])).toBe(false);
  });

  it('counts bridge studies and builds signal markers', () => {
    expect(bridgeStudyCount({ enabled: true, studies: [{}, {}], markers: [{}] })?.count).toBe(3);
    expect(bridgeStudyCount({ enabled: true, studies: [{}], markers: [] })?.count).toBe(1);
    expect(bridgeStudyCount({ enabled: false, studies: [{}] })).toBeNull();
    expect(bridgeStudyCount({ enabled: true })).toBeNull();
    expect(
      signalMarkers([
        { kind: 'ENTRY', side: 'LONG', barTime: 1, price: 10 },
        { kind: 'ENTRY', side: 'SHORT', barTime: 2, price: 11 },
        { kind: 'EXIT_INDETERMINATE', barTime: 3, price: 12 },
        { kind: 'STOP_LOSS', barTime: 4, price: 13, exitMode: 'TOUCH', exitThreshold: 12.5 },
        { kind: 'TAKE_PROFIT', barTime: 5, price: 14 },
      ]),
    ).toEqual([
      { time: 1, price: 10, label: 'L', up: true },
      { time: 2, price: 11, label: 'S', up: false },
      { time: 3, price: 12, label: '?', up: false },
      { time: 4, price: 12.5, label: 'SL', up: false },
      { time: 5, price: 14, label: 'TP', up: true },
    ]);
  });
});
