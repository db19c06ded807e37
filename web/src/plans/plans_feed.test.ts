import { describe, expect, it, vi } from 'vitest';
import { CallError, type EventHandler } from '../platform';
import { PlansFeed, type PlansBackend, type PlansSnapshot } from './plans_feed';
import { plan } from './plan_fixture';
import type { PlanRecord, HistoryItem } from '../model/plans';

// An in-page stand-in for the core: commands answer when the test says so, events are
// delivered to whoever listens. The bridge itself is exercised by the browser tests.
class Core implements PlansBackend {
  calls: string[] = [];
  pending: { cmd: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  handlers = new Map<string, EventHandler<unknown>[]>();
  holdListen: (() => void)[] = [];
  failListen = false;
  /** While set, registrations wait in `holdListen` until the test lets them complete. */
  holding = false;
  private ask<T>(cmd: string): Promise<T> {
    this.calls.push(cmd);
    return new Promise<T>((resolve, reject) => this.pending.push({ cmd, resolve: resolve as (v: unknown) => void, reject }));
  }
  listTradePlans(): Promise<PlanRecord[]> {
    return this.ask('list_trade_plans');
  }
  takePlanFocus(): Promise<HistoryItem | null> {
    return this.ask('take_plan_focus');
  }
  listen<T>(name: string, handler: EventHandler<T>): Promise<() => void> {
    if (this.failListen) return Promise.reject('listen refused');
    const stop = () => this.handlers.set(name, (this.handlers.get(name) ?? []).filter((h) => h !== handler));
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), handler as EventHandler<unknown>]);
    if (this.holding) return new Promise((resolve) => this.holdListen.push(() => resolve(stop)));
    return Promise.resolve(stop);
  }
  emit(name: string, payload: unknown): void {
    for (const h of this.handlers.get(name) ?? []) h({ name, payload });
  }
  answer(cmd: string, value: unknown, index = 0): void {
    const matching = this.pending.filter((p) => p.cmd === cmd);
    const p = matching[index]!;
    this.pending.splice(this.pending.indexOf(p), 1);
    p.resolve(value);
  }
  listenerCount(): number {
    return [...this.handlers.values()].reduce((n, hs) => n + hs.length, 0);
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const rec = (id: string): PlanRecord => ({ plan: plan({ id }), state: { stage: 'WAITING', openQty: 0, avgEntryPrice: null, realizedPnl: 0, triggeredScaleIns: [], resolvedTakeProfits: [] }, revision: 1, evaluatedMs: null, feedStatus: null, missingDrawings: [] });
const item = (id: number): HistoryItem => ({ id, signal: { planId: 'p1', name: 'n', scope: { symbol: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '1h' }, side: 'LONG', kind: 'ENTRY', price: 1, atMs: 0 } });

function setup(label = 'main') {
  const core = new Core();
  const focused: HistoryItem[] = [];
  let last: PlansSnapshot | null = null;
  const feed = new PlansFeed(core, label, (i) => focused.push(i), (s) => (last = s));
  return { core, feed, focused, snap: () => last ?? feed.current };
}

describe('PlansFeed', () => {
  it('takes a pending focus once at start, then refreshes', async () => {
    const { core, feed, focused, snap } = setup();
    void feed.start();
    await flush();
    expect(core.calls).toEqual(['take_plan_focus']);
    core.answer('take_plan_focus', item(7));
    await flush();
    expect(focused.map((i) => i.id)).toEqual([7]);
    expect(core.calls).toEqual(['take_plan_focus', 'list_trade_plans']);
    core.answer('list_trade_plans', [rec('a')]);
    await flush();
    expect(snap().records.map((r) => r.plan.id)).toEqual(['a']);
  });

  it('applies only the later of two quick refreshes, even when it answers first', async () => {
    const { core, feed, snap } = setup();
    void feed.refresh();
    void feed.refresh();
    core.answer('list_trade_plans', [rec('second')], 1);
    await flush();
    core.answer('list_trade_plans', [rec('first')], 0);
    await flush();
    expect(snap().records.map((r) => r.plan.id)).toEqual(['second']);
  });

  it('counts signals, keeps the latest and takes focus only in the main window', async () => {
    const { core, feed, snap } = setup('qx-win-2');
    void feed.start();
    await flush();
    expect(core.calls).toEqual(['list_trade_plans']);
    core.emit('plan-signal', item(3));
    core.emit('plan-history-recovered', null);
    core.emit('plan-focus', null);
    await flush();
    expect(snap().historyRevision).toBe(2);
    expect(snap().latest?.id).toBe(3);
    expect(core.calls.filter((c) => c === 'take_plan_focus')).toEqual([]);
    core.emit('plans-changed', null);
    expect(core.calls.filter((c) => c === 'list_trade_plans')).toHaveLength(4);
  });

  it('keeps a failure with its refusal and clears it on the next reply', async () => {
    const { core, feed, snap } = setup();
    void feed.refresh();
    core.pending.shift()!.reject('database is locked');
    await flush();
    expect(snap().error).toEqual({ message: 'database is locked', refusal: null });
    void feed.refresh();
    core.pending.shift()!.reject(new CallError('storage lock poisoned', { code: 'storageLockPoisoned', args: {} }));
    await flush();
    expect(snap().error).toEqual({ message: 'storage lock poisoned', refusal: { code: 'storageLockPoisoned', args: {} } });
    void feed.refresh();
    core.answer('list_trade_plans', []);
    await flush();
    expect(snap().error).toBeNull();
  });

  it('reports a refused subscription', async () => {
    const { core, feed, snap } = setup();
    core.failListen = true;
    await feed.start();
    expect(snap().error?.message).toBe('listen refused');
  });

  it('removes a subscription whose registration completes after the stop, and takes no focus', async () => {
    const { core, feed, focused, snap } = setup();
    core.holding = true;
    void feed.start();
    await flush();
    // Two registrations are in place before the stop, two complete after it.
    core.holdListen.splice(0, 2).forEach((done) => done());
    await flush();
    feed.stop();
    core.holdListen.splice(0).forEach((done) => done());
    await flush();
    expect(core.listenerCount()).toBe(0);
    expect(core.calls).toEqual([]);
    core.emit('plan-signal', item(2));
    expect(focused).toEqual([]);
    expect(snap().historyRevision).toBe(0);
  });

  it('follows the feeds of listed plans by listing again, and stops with the window', async () => {
    vi.useFakeTimers();
    try {
      const { core, feed, snap } = setup('qx-win-1');
      feed.follow(3000);
      const lists = () => core.calls.filter((c) => c === 'list_trade_plans').length;
      // Nothing listed, or nothing fed: nothing changes without a plan event.
      vi.advanceTimersByTime(3000);
      expect(lists()).toBe(0);
      void feed.refresh();
      core.answer('list_trade_plans', [rec('unfed')]);
      await vi.advanceTimersByTimeAsync(3000);
      expect(lists()).toBe(1);
      // A fed plan's status moves with the market: listed again at every beat.
      void feed.refresh();
      core.answer('list_trade_plans', [{ ...rec('fed'), feedStatus: 'LIVE' }]);
      await vi.advanceTimersByTimeAsync(0);
      expect(snap().records[0]?.feedStatus).toBe('LIVE');
      await vi.advanceTimersByTimeAsync(3000);
      expect(lists()).toBe(3);
      core.answer('list_trade_plans', [{ ...rec('fed'), feedStatus: 'Market data source not answering' }]);
      await vi.advanceTimersByTimeAsync(0);
      expect(snap().records[0]?.feedStatus).toBe('Market data source not answering');
      feed.stop();
      await vi.advanceTimersByTimeAsync(9000);
      expect(lists()).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it('drops in-flight replies and every subscription on stop', async () => {
    const { core, feed, snap } = setup('qx-win-1');
    void feed.start();
    await flush();
    expect(core.listenerCount()).toBe(4);
    feed.stop();
    core.answer('list_trade_plans', [rec('late')]);
    core.emit('plan-signal', item(1));
    await flush();
    expect(core.listenerCount()).toBe(0);
    expect(snap()).toEqual({ records: [], latest: null, historyRevision: 0, error: null });
  });
});
