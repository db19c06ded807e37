import { describe, expect, it } from 'vitest';
import { EarlyCalls, FIRST_SCREEN_CALLS, STORAGE_CHECK, startsApplication, storageOpened, type EarlyCall } from './early_calls';

// A core that answers each call with its name and a running number, and a storage check
// with the given answer.
function fakeCore(storage: unknown = null) {
  const sent: string[] = [];
  const handlers = new Map<string, (() => void)[]>();
  let n = 0;
  return {
    sent,
    invoke: (cmd: string, args: Record<string, unknown>) => {
      sent.push(`${cmd} ${JSON.stringify(args)}`);
      n += 1;
      if (cmd === STORAGE_CHECK.cmd) return storage instanceof Error ? Promise.reject(storage.message) : Promise.resolve(storage);
      return cmd === 'fails' ? Promise.reject('no') : Promise.resolve(`${cmd}#${n}`);
    },
    listen: (name: string, handler: () => void) => {
      handlers.set(name, [...(handlers.get(name) ?? []), handler]);
      sent.push(`listen ${name}`);
    },
    emit: (name: string) => {
      for (const h of handlers.get(name) ?? []) h();
    },
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const never = () => Promise.reject(new Error('asked the core again'));

describe('early calls', () => {
  it('start the application only, never a standalone page', () => {
    const cases: [string, boolean][] = [
      ['', true],
      ['?windowId=qx-win-1&detached=1&symbol=US%3ANASDAQ%3AAAPL&tf=1m', true],
      ['?page=push-guide', false],
      ['?page=us-key-guide&section=KEYS', false],
    ];
    for (const [search, starts] of cases) expect(startsApplication(search), search).toBe(starts);
    const answers: [unknown, boolean][] = [[null, true], [undefined, true], ['', true], ['/data/orvex.sqlite — disk I/O error', false]];
    for (const [answer, opened] of answers) expect(storageOpened(answer), String(answer)).toBe(opened);
    expect(new Set(FIRST_SCREEN_CALLS.map((c) => c.cmd)).size).toBe(FIRST_SCREEN_CALLS.length);
  });

  it('ask the storage check alone, then the rest once it says the database is open', async () => {
    const core = fakeCore(null);
    const calls: EarlyCall[] = [
      { cmd: 'list_symbols', args: { query: '', market: null } },
      { cmd: 'list_open_windows', args: {} },
    ];
    const early = new EarlyCalls(STORAGE_CHECK, calls, core.invoke, core.listen);
    expect(core.sent).toEqual(['startup_storage_error {}']);
    await settle();
    expect(core.sent).toEqual(['startup_storage_error {}', 'list_symbols {"query":"","market":null}', 'list_open_windows {}']);
    // Each answer once; then the caller's own ask.
    await expect(early.take(STORAGE_CHECK.cmd, never)).resolves.toBeNull();
    await expect(early.take('list_open_windows', never)).resolves.toBe('list_open_windows#3');
    await expect(early.take('list_open_windows', () => Promise.resolve('again'))).resolves.toBe('again');
    await expect(early.take('list_watchlist_groups', () => Promise.resolve('own'))).resolves.toBe('own');
    await expect(early.take('list_symbols', never)).resolves.toBe('list_symbols#2');
  });

  it('send nothing more after a failed storage check', async () => {
    for (const answer of ['/data/orvex.sqlite — file is not a database', new Error('the connection to the core closed')]) {
      const core = fakeCore(answer);
      const early = new EarlyCalls(STORAGE_CHECK, FIRST_SCREEN_CALLS, core.invoke, core.listen);
      await settle();
      expect(core.sent.filter((s) => !s.startsWith('listen '))).toEqual(['startup_storage_error {}']);
      // Whoever asks anyway is answered by asking.
      await expect(early.take('list_open_windows', () => Promise.resolve('asked'))).resolves.toBe('asked');
    }
  });

  it('drop an answer that an event may have made stale, listening before any call goes out', async () => {
    const core = fakeCore(null);
    const early = new EarlyCalls(
      STORAGE_CHECK,
      [
        { cmd: 'list_provider_statuses', args: {}, staleOn: ['market-provider-changed'] },
        { cmd: 'list_open_windows', args: {} },
      ],
      core.invoke,
      core.listen,
    );
    expect(core.sent[0]).toBe('listen market-provider-changed');
    await settle();
    core.emit('market-provider-changed');
    await expect(early.take('list_provider_statuses', () => Promise.resolve('fresh'))).resolves.toBe('fresh');
    await expect(early.take('list_open_windows', never)).resolves.toBe('list_open_windows#3');
  });

  it('keep a failure for the one who takes it, unreported until then', async () => {
    const core = fakeCore(null);
    const early = new EarlyCalls(STORAGE_CHECK, [{ cmd: 'fails', args: {} }], core.invoke, core.listen);
    await settle();
    await expect(early.take('fails', never)).rejects.toBe('no');
  });
});
