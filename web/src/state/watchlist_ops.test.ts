import { describe, expect, it } from 'vitest';
import {
  addFromSearch,
  createGroup,
  deleteGroup,
  importSymbols,
  newGroupId,
  readWatchlistGroups,
  reloadedGroups,
  removeGroupSymbol,
  renameGroup,
  setGroupSymbols,
  toggleFromSearch,
  type GroupName,
  type WatchlistGroup,
  type WatchlistState,
} from './watchlist_ops';
import { groupDisplayName } from '../watchlist/default_group_names';
import { translate } from '../workspace/i18n/translate';
import { noticeText } from './workspace_ops';

const NOW = 1_800_000_000_000;
const group = (id: string, symbols: string[] = [], name = id.toUpperCase()): WatchlistGroup => ({ id, name, sortOrder: 0, symbols, updatedAtMs: 1 });
const stored: GroupName = (g) => g.name;
const state = (groups: WatchlistGroup[], activeGroupId = groups[0]?.id ?? ''): WatchlistState => ({ groups, activeGroupId });

describe('watchlist groups', () => {
  it.each([
    ['keeps an active group that still exists', 'b', ['a', 'b'], 'b'],
    ['falls back to the first group', 'gone', ['a', 'b'], 'a'],
    ['falls back to the core group when none is listed', 'gone', [], 'wl-crypto-core'],
  ])('reload %s', (_n, active, ids, want) => {
    expect(reloadedGroups(state([group('a')], active), ids.map((id) => group(id))).activeGroupId).toBe(want);
  });

  it('reads listed groups and skips entries without an id', () => {
    const groups = readWatchlistGroups([{ id: 'a', name: 'A', sortOrder: 2, symbols: ['X:Y:Z', 3], updatedAtMs: 9 }, { name: 'no id' }, null]);
    expect(groups).toEqual([{ id: 'a', name: 'A', sortOrder: 2, symbols: ['X:Y:Z'], updatedAtMs: 9 }]);
  });

  it('creates an empty active group at the end and saves it', () => {
    const c = createGroup(state([group('a'), group('b')]), 'Tech', NOW);
    const made = c.state.groups[2]!;
    expect(made).toEqual({ id: `wl-${NOW.toString(36)}`, name: 'Tech', sortOrder: 2, symbols: [], updatedAtMs: NOW });
    expect(c.state.activeGroupId).toBe(made.id);
    expect(c.write).toEqual({ kind: 'save', group: made });
    expect(newGroupId([made], NOW)).not.toBe(made.id);
  });

  it('renames locally and asks the core', () => {
    const r = renameGroup(state([group('a'), group('b')]), 'b', 'Swing');
    expect(r.state.groups[1]!.name).toBe('Swing');
    expect(r.write).toEqual({ kind: 'rename', groupId: 'b', name: 'Swing' });
    expect(renameGroup(state([group('a')]), 'zz', 'x').write).toBeNull();
  });

  it('refuses to delete the last group and moves the active one after a delete', () => {
    const only = state([group('a')]);
    expect(deleteGroup(only, 'a')).toEqual({ state: only, write: null });
    const d = deleteGroup(state([group('a'), group('b'), group('c')], 'b'), 'b');
    expect(d.state.groups.map((g) => g.id)).toEqual(['a', 'c']);
    expect(d.state.activeGroupId).toBe('a');
    expect(d.write).toEqual({ kind: 'delete', groupId: 'b' });
    expect(deleteGroup(state([group('a'), group('b')], 'b'), 'a').state.activeGroupId).toBe('b');
  });

  it('sets and removes symbols with a new time', () => {
    const s = setGroupSymbols(state([group('a', ['X:Y:1'])]), 'a', ['X:Y:2', 'X:Y:3'], NOW);
    expect(s.state.groups[0]).toMatchObject({ symbols: ['X:Y:2', 'X:Y:3'], updatedAtMs: NOW });
    expect(s.write).toEqual({ kind: 'setSymbols', groupId: 'a', symbols: ['X:Y:2', 'X:Y:3'] });
    expect(removeGroupSymbol(s.state, 'a', 'X:Y:2', NOW).state.groups[0]!.symbols).toEqual(['X:Y:3']);
  });

  it('adds from search to the active group, or says it is already there', () => {
    const s = state([group('a'), group('b', ['US:NASDAQ:NVDA'], 'Chips')], 'b');
    const again = addFromSearch(s, 'US:NASDAQ:NVDA', stored, NOW);
    expect(again.write).toBeNull();
    expect(noticeText(again.notice!, 'en')).toBe('NVDA already in Chips');
    expect(noticeText(again.notice!, 'zh')).toBe('NVDA 已在分组「Chips」中');
    const added = addFromSearch(s, 'US:NASDAQ:AMD', stored, NOW);
    expect(added.state.groups[1]!.symbols).toEqual(['US:NASDAQ:NVDA', 'US:NASDAQ:AMD']);
    expect(noticeText(added.notice!, 'en')).toBe('Added AMD to Chips');
    expect(noticeText(added.notice!, 'zh')).toBe('已将 AMD 添加至「Chips」');
  });

  it('toggles from search in the active group, else the first', () => {
    const s = state([group('a', ['US:NASDAQ:NVDA'], 'Main'), group('b')], 'gone');
    const removed = toggleFromSearch(s, 'US:NASDAQ:NVDA', stored, NOW);
    expect(removed.state.groups[0]!.symbols).toEqual([]);
    expect(noticeText(removed.notice!, 'en')).toBe('Removed NVDA from Main');
    expect(noticeText(removed.notice!, 'zh')).toBe('已将 NVDA 移出「Main」');
    const back = toggleFromSearch(removed.state, 'US:NASDAQ:NVDA', stored, NOW);
    expect(back.state.groups[0]!.symbols).toEqual(['US:NASDAQ:NVDA']);
    expect(noticeText(back.notice!, 'en')).toBe('Added NVDA to Main');
  });

  it('imports into a new group that becomes active', () => {
    const r = importSymbols(state([group('a')]), { mode: 'NEW', groupName: 'Imported', symbols: ['X:Y:1', 'X:Y:2'] }, stored, NOW);
    expect(r.groupId).toBe(`wl-${NOW.toString(36)}`);
    expect(r.state.activeGroupId).toBe(r.groupId);
    expect(r.write).toMatchObject({ kind: 'save', group: { name: 'Imported', symbols: ['X:Y:1', 'X:Y:2'], sortOrder: 1 } });
    expect(noticeText(r.notice!, 'zh')).toBe('已导入 2 个标的到「Imported」');
    expect(noticeText(r.notice!, 'en')).toBe('Imported 2 symbol(s) into "Imported"');
  });

  it('imports into the active group only what it lacks, reporting 0 when it holds all', () => {
    const s = state([group('a', ['X:Y:1'], 'Main')]);
    const some = importSymbols(s, { mode: 'MERGE', groupName: '', symbols: ['X:Y:1', 'X:Y:2', 'X:Y:2'] }, stored, NOW);
    expect(some.state.groups[0]!.symbols).toEqual(['X:Y:1', 'X:Y:2']);
    expect(noticeText(some.notice!, 'en')).toBe('Added 1 symbol(s) to "Main"');
    const none = importSymbols(s, { mode: 'MERGE', groupName: '', symbols: ['X:Y:1'] }, stored, NOW);
    expect(none.groupId).toBe('a');
    expect(none.write).toEqual({ kind: 'setSymbols', groupId: 'a', symbols: ['X:Y:1'] });
    expect(noticeText(none.notice!, 'zh')).toBe('已向「Main」新增 0 个标的');
  });

  it('names a shipped group the user never renamed in the language of the message', () => {
    const shipped = (name: string) => state([group('wl-crypto-core', ['X:Y:1'], name)]);
    const ops = [
      (s: WatchlistState, nameOf: GroupName) => addFromSearch(s, 'X:Y:1', nameOf, NOW),
      (s: WatchlistState, nameOf: GroupName) => toggleFromSearch(s, 'X:Y:2', nameOf, NOW),
      (s: WatchlistState, nameOf: GroupName) => importSymbols(s, { mode: 'MERGE', groupName: '', symbols: ['X:Y:3'] }, nameOf, NOW),
    ];
    const cases = [
      { locale: 'en', stored: 'Crypto 主流', shown: 'Crypto Majors' },
      { locale: 'zh', stored: 'Crypto 主流', shown: 'Crypto 主流' },
      { locale: 'en', stored: 'Swing', shown: 'Swing' },
    ];
    for (const c of cases) {
      const nameOf: GroupName = (g) => groupDisplayName(g, (key, vars) => translate(c.locale, key, vars));
      for (const op of ops) {
        const text = noticeText(op(shipped(c.stored), nameOf).notice!, c.locale);
        expect(text).toContain(c.shown);
        if (c.shown !== c.stored) expect(text).not.toContain(c.stored);
      }
    }
  });

  it('imports nothing without symbols or without a group', () => {
    expect(importSymbols(state([group('a')]), { mode: 'NEW', groupName: 'x', symbols: [] }, stored).groupId).toBeNull();
    expect(importSymbols(state([]), { mode: 'MERGE', groupName: 'x', symbols: ['X:Y:1'] }, stored).groupId).toBeNull();
  });
});
