import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { POLL_MS, runGuarded, StatusPoller, type RunnerHooks } from './source_actions';
import type { SourceStatus } from './source_model';

interface Pending {
  resolve(list: SourceStatus[]): void;
  reject(e: unknown): void;
}

function harness() {
  const pending: Pending[] = [];
  const applied: string[][] = [];
  const errors: (string | null)[] = [];
  const refreshing: boolean[] = [];
  const poller = new StatusPoller({
    fetch: () => new Promise<SourceStatus[]>((resolve, reject) => pending.push({ resolve, reject })),
    onStatuses: (list) => applied.push(list.map((s) => s.id)),
    onError: (m) => errors.push(m),
    onRefreshing: (on) => refreshing.push(on),
  });
  return { pending, applied, errors, refreshing, poller };
}

const list = (...ids: string[]): SourceStatus[] => ids.map((id) => ({ id, enabled: true }));

describe('StatusPoller', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks at once and every 2,500 ms until stopped', async () => {
    const h = harness();
    h.poller.start();
    expect(h.pending).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(POLL_MS - 1);
    expect(h.pending).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.pending).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(POLL_MS * 2);
    expect(h.pending).toHaveLength(4);
    h.poller.stop();
    await vi.advanceTimersByTimeAsync(POLL_MS * 4);
    expect(h.pending).toHaveLength(4);
  });

  it('drops a slow answer that arrives after a newer one', async () => {
    const h = harness();
    h.poller.start();
    await vi.advanceTimersByTimeAsync(POLL_MS);
    h.pending[1].resolve(list('new'));
    await vi.advanceTimersByTimeAsync(0);
    h.pending[0].resolve(list('old'));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.applied).toEqual([['new']]);
    h.poller.stop();
  });

  it('shows a failure of the newest request, keeps the last good list, and clears the error on success', async () => {
    const h = harness();
    h.poller.start();
    h.pending[0].resolve(list('a'));
    await vi.advanceTimersByTimeAsync(POLL_MS);
    h.pending[1].reject('database is locked');
    await vi.advanceTimersByTimeAsync(POLL_MS);
    h.pending[2].resolve(list('b'));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.applied).toEqual([['a'], ['b']]);
    expect(h.errors).toEqual([null, 'database is locked', null]);
    h.poller.stop();
  });

  it('ends a manual refresh with the newest answer, and drops answers in flight at stop', async () => {
    const h = harness();
    h.poller.start();
    void h.poller.request(true);
    expect(h.refreshing).toEqual([true]);
    h.pending[1].resolve(list('manual'));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.refreshing).toEqual([true, false]);
    h.poller.stop();
    h.pending[0].resolve(list('late'));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.applied).toEqual([['manual']]);
  });
});

describe('runGuarded', () => {
  function hooks() {
    const log: string[] = [];
    const h: RunnerHooks = {
      setBusy: (k) => log.push(`busy:${k}`),
      setError: (e) => e !== null && log.push(`error:${e}`),
      setMessage: (m) => m !== null && log.push(`message:${m}`),
      refresh: () => log.push('refresh'),
      onChanged: (on) => log.push(`changed:${on}`),
      t: (k) => (k === 'sources.limited' ? '接口已限流，请稍后重试。' : k),
    };
    return { h, log };
  }

  it('runs the action, reads again, tells the host and frees the busy key', async () => {
    const { h, log } = hooks();
    expect(await runGuarded(h, 'binance|https://a', async () => 'done', true)).toBe(true);
    expect(log).toEqual(['busy:binance|https://a', 'message:done', 'refresh', 'changed:true', 'busy:null']);
  });

  it('shows a mapped code or the text verbatim and neither reads again nor tells the host', async () => {
    for (const [thrown, shown] of [
      ['rate-limited', '接口已限流，请稍后重试。'],
      ['Disable the source before removing it.', 'Disable the source before removing it.'],
    ]) {
      const { h, log } = hooks();
      expect(await runGuarded(h, 'add:US', () => Promise.reject(thrown))).toBe(false);
      expect(log).toEqual(['busy:add:US', `error:${shown}`, 'busy:null']);
    }
  });
});
