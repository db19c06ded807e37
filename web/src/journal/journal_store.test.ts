import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { entry, leg } from './journal_fixture';
import { deleteJournalEntry, listJournalEntries, LOCAL_JOURNAL_KEY, upsertJournalEntry } from './journal_store';

// Outside the desktop shell the journal lives in the page's storage; a small stand-in
// for it (with a quota) is the page here.
class MemoryStorage {
  items = new Map<string, string>();
  quota = Infinity;
  getItem(k: string) {
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    if (v.length > this.quota) throw new Error('QuotaExceededError');
    this.items.set(k, v);
  }
}

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  (globalThis as { window?: unknown }).window = { localStorage: storage };
});
afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

const PICTURE = 'data:image/png;base64,iVBORw0KGgo=';

describe('the journal outside the desktop shell', () => {
  it('stores, lists newest first and deletes', async () => {
    await upsertJournalEntry(entry({ id: 'a', openedAtMs: 5 }), 100);
    await upsertJournalEntry(entry({ id: 'c', openedAtMs: 9 }), 100);
    await upsertJournalEntry(entry({ id: 'b', openedAtMs: 5 }), 100);
    expect((await listJournalEntries()).map((e) => e.id)).toEqual(['c', 'b', 'a']);
    expect((await listJournalEntries(2)).map((e) => e.id)).toEqual(['c', 'b']);
    await deleteJournalEntry('b');
    expect((await listJournalEntries()).map((e) => e.id)).toEqual(['c', 'a']);
  });

  it('keeps identity, opening time, plan snapshot and picture of a stored entry on update', async () => {
    await upsertJournalEntry(entry({ id: ' j1 ', openedAtMs: 5, snapshotDataUrl: PICTURE, currency: '  ' }), 100);
    const saved = await upsertJournalEntry(entry({ id: 'j1', openedAtMs: 99, symbol: 'US:NYSE:IBM', notes: 'second look', snapshotDataUrl: null }), 200);
    expect(saved).toMatchObject({ id: 'j1', openedAtMs: 5, symbol: 'US:NASDAQ:AAPL', notes: 'second look', snapshotDataUrl: PICTURE, currency: 'USD', updatedAtMs: 200 });
    expect(await listJournalEntries()).toEqual([saved]);
  });

  it('recomputes an entry with legs before storing it', async () => {
    const open = entry({ outcome: 'WIN', executions: [leg('ENTRY', { actualPrice: 10, actualQty: 2, atMs: 1 }), leg('MANUAL_EXIT', { actualPrice: 12, actualQty: 1, atMs: 2 })] });
    expect(await upsertJournalEntry(open, 1)).toMatchObject({ outcome: 'OPEN', realizedPnl: 2, entryPrice: 10 });
  });

  it('refuses a blank id, and reports a full storage instead of losing the entry silently', async () => {
    await expect(upsertJournalEntry(entry({ id: '  ' }))).rejects.toThrow('journal entry id required');
    await upsertJournalEntry(entry({ id: 'kept' }), 1);
    storage.quota = 10;
    await expect(upsertJournalEntry(entry({ id: 'big', notes: 'x'.repeat(100) }), 2)).rejects.toThrow('QuotaExceededError');
    expect((await listJournalEntries()).map((e) => e.id)).toEqual(['kept']);
  });

  it('reads a damaged store as empty, and skips damaged members', async () => {
    storage.items.set(LOCAL_JOURNAL_KEY, '{not json');
    expect(await listJournalEntries()).toEqual([]);
    storage.items.set(LOCAL_JOURNAL_KEY, JSON.stringify([{ id: 'ok', openedAtMs: 1 }, { nope: true }]));
    expect((await listJournalEntries()).map((e) => e.id)).toEqual(['ok']);
  });
});
