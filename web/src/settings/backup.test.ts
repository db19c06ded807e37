import { describe, expect, it } from 'vitest';
import {
  applyFrontendPrefs,
  backupFileName,
  collectFrontendPrefs,
  exportSummary,
  parseBackupFile,
  restoreStatus,
  WATCHLIST_FLAGS_KEY,
  WATCHLIST_SECTIONS_KEY,
  WORKSPACE_TABS_KEY,
} from './backup';

function memoryStorage(initial: Record<string, string> = {}, refuse: string[] = []) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => {
      if (refuse.includes(k)) throw new Error('QuotaExceededError');
      map.set(k, v);
    },
  };
}

describe('front-end entries in the backup', () => {
  it('collects the three keys, leaving out missing, empty and damaged ones and every other key', () => {
    const storage = memoryStorage({
      [WATCHLIST_FLAGS_KEY]: '{"US:NASDAQ:AAPL":"red"}',
      [WORKSPACE_TABS_KEY]: '{"version":1,"tabs":[]}',
      'orvex.theme.v1': 'light',
      'orvex.legal.acknowledgement': '{}',
    });
    const prefs = collectFrontendPrefs(storage);
    expect(prefs).toEqual({ [WATCHLIST_FLAGS_KEY]: { 'US:NASDAQ:AAPL': 'red' }, [WORKSPACE_TABS_KEY]: { version: 1, tabs: [] } });
    expect(Object.keys(prefs)).toEqual([WATCHLIST_FLAGS_KEY, WORKSPACE_TABS_KEY]);
    expect(collectFrontendPrefs(memoryStorage({ [WATCHLIST_SECTIONS_KEY]: '', [WATCHLIST_FLAGS_KEY]: '{bad' }))).toEqual({});
    expect(collectFrontendPrefs(null)).toEqual({});
  });

  it('applies only the known keys with a defined value, skipping a refused write', () => {
    const storage = memoryStorage({}, [WATCHLIST_SECTIONS_KEY]);
    const written = applyFrontendPrefs(storage, {
      [WATCHLIST_FLAGS_KEY]: { a: 'blue' },
      [WATCHLIST_SECTIONS_KEY]: { g: [] },
      [WORKSPACE_TABS_KEY]: undefined,
      'orvex.theme.v1': 'light',
    });
    expect(written).toEqual([WATCHLIST_FLAGS_KEY]);
    expect([...storage.map.entries()]).toEqual([[WATCHLIST_FLAGS_KEY, '{"a":"blue"}']]);
  });

  it.each<[string, unknown]>([
    ['absent', undefined],
    ['null', null],
    ['an array', [1]],
    ['text', 'x'],
  ])('writes nothing when frontendPrefs is %s', (_name, prefs) => {
    const storage = memoryStorage();
    expect(applyFrontendPrefs(storage, prefs)).toEqual([]);
    expect(storage.map.size).toBe(0);
  });

  it('what is collected applies back to the same entries', () => {
    const source = memoryStorage({ [WATCHLIST_FLAGS_KEY]: '{"x":"red"}', [WATCHLIST_SECTIONS_KEY]: '{"g":[{"t":"A"}]}', [WORKSPACE_TABS_KEY]: '[1,2]' });
    const target = memoryStorage();
    applyFrontendPrefs(target, JSON.parse(JSON.stringify(collectFrontendPrefs(source))));
    expect(target.map).toEqual(source.map);
  });
});

describe('the backup file', () => {
  it.each([
    [Date.UTC(2026, 11, 12, 13, 45, 59, 999), 'orvex-backup-2026-12-12-13-45.json'],
    [Date.UTC(2027, 0, 1, 0, 0), 'orvex-backup-2027-01-01-00-00.json'],
  ])('name at %s is %s', (now, name) => {
    expect(backupFileName(now)).toBe(name);
  });

  it.each<[string, string, string | null]>([
    ['version 1', '{"version":1,"watchlists":[]}', null],
    ['version 2', '{"version":2}', 'Invalid Orvex backup file (unsupported version)'],
    ['version "1" as text', '{"version":"1"}', 'Invalid Orvex backup file (unsupported version)'],
    ['no version', '{}', 'Invalid Orvex backup file (unsupported version)'],
    ['an array', '[{"version":1}]', 'Invalid Orvex backup file (unsupported version)'],
    ['a number', '1', 'Invalid Orvex backup file (unsupported version)'],
    ['null', 'null', 'Invalid Orvex backup file (unsupported version)'],
  ])('%s', (_name, text, error) => {
    const parsed = parseBackupFile(text, 'en');
    if (error === null) expect(parsed.ok).toBe(true);
    else expect(parsed).toEqual({ ok: false, error });
  });

  it('refuses in Chinese, and shows the parser message for text that is not JSON', () => {
    expect(parseBackupFile('{"version":2}', 'zh')).toEqual({ ok: false, error: '无效的 Orvex 备份文件（版本号不匹配）' });
    const bad = parseBackupFile('not json', 'en');
    expect(bad.ok).toBe(false);
    expect(!bad.ok && bad.error.length > 0 && bad.error !== 'Invalid Orvex backup file (unsupported version)').toBe(true);
  });

  it('summaries count the lists, missing ones as 0, and templates of both kinds together', () => {
    const payload = { version: 1, watchlists: [1, 2], drawings: [1, 2], plans: [1, 2, 3], journalEntries: [], workspaceLayouts: [1, 2] };
    expect(exportSummary(payload, 'en')).toBe('2 watchlists · 2 drawings · 3 plans · 0 journal entries · 0 custom formulas · 2 layouts');
    expect(exportSummary(payload, 'zh')).toBe('自选 2 组 · 画线 2 条 · 计划 3 个 · 复盘 0 条 · 自编指标 0 个 · 布局 2 个');
    const summary = { watchlists: 2, drawings: 5, plans: 3, journalEntries: 4, indicatorTemplates: 2, drawingTemplates: 3, workspaceLayouts: 2 };
    expect(restoreStatus(summary, 'en')).toBe('Restored: 2 watchlists · 5 drawings · 3 plans · 4 journal entries · 0 custom formulas · 5 templates · 2 layouts');
    expect(restoreStatus(summary, 'zh')).toBe('恢复完成：自选 2 组 · 画线 5 条 · 计划 3 个 · 复盘 4 条 · 自编指标 0 个 · 模板 5 个 · 布局 2 个');
  });

  it('a single thing is written in the singular in English, the same way in Chinese', () => {
    const one = { version: 1, watchlists: [1], drawings: [1], plans: [1], journalEntries: [1], customIndicators: [1], workspaceLayouts: [1] };
    expect(exportSummary(one, 'en')).toBe('1 watchlist · 1 drawing · 1 plan · 1 journal entry · 1 custom formula · 1 layout');
    expect(exportSummary(one, 'zh')).toBe('自选 1 组 · 画线 1 条 · 计划 1 个 · 复盘 1 条 · 自编指标 1 个 · 布局 1 个');
    const summary = { watchlists: 1, drawings: 1, plans: 1, journalEntries: 1, customIndicators: 1, indicatorTemplates: 1, drawingTemplates: 0, workspaceLayouts: 1 };
    expect(restoreStatus(summary, 'en')).toBe('Restored: 1 watchlist · 1 drawing · 1 plan · 1 journal entry · 1 custom formula · 1 template · 1 layout');
    expect(restoreStatus(summary, 'zh')).toBe('恢复完成：自选 1 组 · 画线 1 条 · 计划 1 个 · 复盘 1 条 · 自编指标 1 个 · 模板 1 个 · 布局 1 个');
  });
});
