import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createWorkspace, serializeWorkspace, splitPane, type Workspace } from './workspace_model';
import {
  AUTOSAVE_DELAY_MS,
  loadWorkspaceTabs,
  planSessionRestore,
  readWorkspaceLayouts,
  restoreCandidates,
  SESSION_AUTOSAVE_ID,
  TABS_STORAGE_KEY,
  TABS_WRITE_DELAY_MS,
  toTabsDocument,
  userLayouts,
  WorkspacePersistence,
  writeWorkspaceTabs,
  type TabsState,
  type WorkspaceLayoutRecord,
} from './workspace_storage';
import type { KeyValueStorage } from '../platform/storage';

class MapStorage implements KeyValueStorage {
  readonly data = new Map<string, string>();
  writes = 0;
  failWrites = false;
  getItem(key: string): string | null {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.writes += 1;
    this.data.set(key, value);
  }
}

const wsOn = (symbolId: string, timeframe = '15m') => createWorkspace({ symbolId, timeframe });
const payload = (symbolId: string) => serializeWorkspace(wsOn(symbolId));

function storageWith(doc: unknown): MapStorage {
  const s = new MapStorage();
  s.data.set(TABS_STORAGE_KEY, typeof doc === 'string' ? doc : JSON.stringify(doc));
  return s;
}

describe('loading the tabs', () => {
  it('restores kept tabs with their titles, layout ids and new-tab flags', () => {
    const storage = storageWith({
      activeTabId: 't2',
      tabs: [
        { id: 't1', customTitle: 'Majors', activeLayoutId: 'ws-1', payloadJson: payload('CRYPTO:BINANCE:ETHUSDT') },
        { id: 't2', customTitle: 5, activeLayoutId: 7, isNewTab: 'true', payloadJson: payload('US:NASDAQ:NVDA') },
        { id: 't3', isNewTab: true, payloadJson: payload('CN:SSE:600519') },
      ],
    });
    const loaded = loadWorkspaceTabs(false, {}, storage);
    expect(loaded.restoredFromTabsStorage).toBe(true);
    expect(loaded.activeTabId).toBe('t2');
    expect(loaded.tabs.map((t) => [t.id, t.customTitle, t.activeLayoutId, t.isNewTab])).toEqual([
      ['t1', 'Majors', 'ws-1', undefined],
      ['t2', undefined, null, undefined],
      ['t3', undefined, null, true],
    ]);
    expect(loaded.tabs[1]!.workspace.panes['pane-1']!.symbolId).toBe('US:NASDAQ:NVDA');
  });

  it('drops damaged and repeated tabs and falls back to the first kept tab when the active one went', () => {
    const storage = storageWith({
      activeTabId: 'bad',
      tabs: [
        { id: 'bad', payloadJson: '{"root":{"type":"LEAF","paneId":"x"},"panes":{}}' },
        { id: 'nopayload' },
        null,
        { id: 3, payloadJson: payload('US:NASDAQ:NVDA') },
        { id: 'ok', payloadJson: payload('US:NASDAQ:AAPL') },
        { id: 'ok', payloadJson: payload('US:NASDAQ:NVDA') },
      ],
    });
    const loaded = loadWorkspaceTabs(false, {}, storage);
    expect(loaded.tabs.map((t) => t.id)).toEqual(['ok']);
    expect(loaded.tabs[0]!.workspace.panes['pane-1']!.symbolId).toBe('US:NASDAQ:AAPL');
    expect(loaded.activeTabId).toBe('ok');
  });

  const fallbacks: [string, KeyValueStorage | null][] = [
    ['no document', new MapStorage()],
    ['broken JSON', storageWith('{"tabs":')],
    ['an empty tab list', storageWith({ activeTabId: 'x', tabs: [] })],
    ['no tab surviving', storageWith({ tabs: [{ id: 'a', payloadJson: '{}' }] })],
    ['tabs not a list', storageWith({ tabs: { id: 'a' } })],
    ['no storage', null],
    ['a throwing storage', { getItem: () => { throw new Error('SecurityError'); }, setItem: () => {} }],
  ];
  it.each(fallbacks)('gives the default tab with %s', (_name, storage) => {
    const loaded = loadWorkspaceTabs(false, { symbolId: 'US:NASDAQ:NVDA', timeframe: '1h' }, storage);
    expect(loaded.restoredFromTabsStorage).toBe(false);
    expect(loaded.activeTabId).toBe('tab-1');
    expect(loaded.tabs).toHaveLength(1);
    expect(loaded.tabs[0]).toMatchObject({ id: 'tab-1', activeLayoutId: null });
    expect(loaded.tabs[0]!.workspace.panes['pane-1']).toMatchObject({ symbolId: 'US:NASDAQ:NVDA', timeframe: '1h' });
  });

  it('never reads the document in a detached window', () => {
    const storage = storageWith({ activeTabId: 't1', tabs: [{ id: 't1', payloadJson: payload('US:NASDAQ:AAPL') }] });
    const spy = vi.spyOn(storage, 'getItem');
    const loaded = loadWorkspaceTabs(true, { symbolId: 'CN:SSE:600519', regularHours: true }, storage);
    expect(spy).not.toHaveBeenCalled();
    expect(loaded.restoredFromTabsStorage).toBe(false);
    expect(loaded.tabs[0]!.workspace.panes['pane-1']).toMatchObject({ symbolId: 'CN:SSE:600519', regularHours: true });
  });

  it('restores a stored pane whose indicator list holds a malformed entry without that entry', () => {
    const ws = JSON.parse(payload('CRYPTO:BINANCE:BTCUSDT'));
    ws.panes['pane-1'].indicators = [{ instanceId: 'e', kind: 'EMA', visible: true, params: { period: 9 } }, { kind: 'RSI' }];
    const storage = storageWith({ activeTabId: 't', tabs: [{ id: 't', payloadJson: JSON.stringify(ws) }] });
    const loaded = loadWorkspaceTabs(false, {}, storage);
    expect(loaded.restoredFromTabsStorage).toBe(true);
    expect(loaded.tabs[0]!.workspace.panes['pane-1']!.indicators.map((i) => i.instanceId)).toEqual(['e']);
  });
});

describe('writing the tabs document', () => {
  const state: TabsState = {
    activeTabId: 'b',
    tabs: [
      { id: 'a', customTitle: 'Mine', activeLayoutId: 'ws-1', workspace: wsOn('US:NASDAQ:AAPL') },
      { id: 'b', activeLayoutId: null, isNewTab: true, workspace: wsOn('CN:SSE:600519') },
    ],
  };

  it('writes keys in order, leaves out absent titles and flags, and reads back', () => {
    const doc = toTabsDocument(state);
    expect(Object.keys(doc.tabs[0]!)).toEqual(['id', 'customTitle', 'activeLayoutId', 'payloadJson']);
    expect(Object.keys(doc.tabs[1]!)).toEqual(['id', 'activeLayoutId', 'isNewTab', 'payloadJson']);
    const storage = new MapStorage();
    expect(writeWorkspaceTabs(state, storage)).toBe(true);
    const back = loadWorkspaceTabs(false, {}, storage);
    expect({ tabs: back.tabs, activeTabId: back.activeTabId }).toEqual(state);
  });

  it('answers false instead of throwing when storage refuses', () => {
    const storage = new MapStorage();
    storage.failWrites = true;
    expect(writeWorkspaceTabs(state, storage)).toBe(false);
    expect(writeWorkspaceTabs(state, null)).toBe(false);
  });
});

describe('saved layouts and restore candidates', () => {
  const rec = (id: string, over: Partial<WorkspaceLayoutRecord> = {}): WorkspaceLayoutRecord => ({
    id, name: id, isActive: false, payloadJson: payload('US:NASDAQ:AAPL'), updatedAtMs: 100, ...over,
  });
  const auto = (updatedAtMs: number, over: Partial<WorkspaceLayoutRecord> = {}) => rec(SESSION_AUTOSAVE_ID, { updatedAtMs, ...over });

  it('reads listing answers and hides the autosave from users', () => {
    const listed = readWorkspaceLayouts([
      { id: 'ws-1', name: 'One', isActive: true, payloadJson: '{}', updatedAtMs: 5, extra: 1 },
      { id: SESSION_AUTOSAVE_ID, name: 'Session Autosave', isActive: false, payloadJson: '{}', updatedAtMs: 6 },
      { id: 'no-payload' }, 'junk', null,
    ]);
    expect(listed.map((l) => l.id)).toEqual(['ws-1', SESSION_AUTOSAVE_ID]);
    expect(userLayouts(listed).map((l) => l.id)).toEqual(['ws-1']);
    expect(readWorkspaceLayouts({})).toEqual([]);
  });

  const cases: [string, WorkspaceLayoutRecord[], string[]][] = [
    ['autosave wins a tie with the active layout', [rec('ws-a', { isActive: true, updatedAtMs: 100 }), auto(100)], [SESSION_AUTOSAVE_ID, 'ws-a']],
    ['a newer active layout comes first', [rec('ws-a', { isActive: true, updatedAtMs: 200 }), auto(100)], ['ws-a', SESSION_AUTOSAVE_ID]],
    ['the first saved layout comes last', [rec('ws-1'), rec('ws-a', { isActive: true }), auto(100)], [SESSION_AUTOSAVE_ID, 'ws-a', 'ws-1']],
    ['the first layout is not repeated', [rec('ws-a', { isActive: true }), rec('ws-2')], ['ws-a']],
    ['only the autosave', [auto(1)], [SESSION_AUTOSAVE_ID]],
    ['only plain layouts', [rec('ws-1'), rec('ws-2')], ['ws-1']],
    ['nothing listed', [], []],
  ];
  it.each(cases)('%s', (_name, listed, want) => expect(restoreCandidates(listed).map((l) => l.id)).toEqual(want));

  const current = createWorkspace();
  const main = { isDetached: false, restoredFromTabsStorage: false, current };

  it('restores the autosave without naming a layout', () => {
    const plan = planSessionRestore([rec('ws-a', { isActive: true, payloadJson: payload('US:NASDAQ:NVDA') }), auto(100, { payloadJson: payload('CN:SSE:600519') })], main);
    expect(plan.restored!.activeLayoutId).toBeNull();
    expect(plan.restored!.workspace.panes['pane-1']!.symbolId).toBe('CN:SSE:600519');
    expect(plan.lastAutosavedPayload).toBe(serializeWorkspace(plan.restored!.workspace));
    expect(plan.savedLayouts.map((l) => l.id)).toEqual(['ws-a']);
  });

  it('restores a newer active layout and names it', () => {
    const plan = planSessionRestore([rec('ws-a', { isActive: true, updatedAtMs: 200, payloadJson: payload('US:NASDAQ:NVDA') }), auto(100)], main);
    expect(plan.restored!.activeLayoutId).toBe('ws-a');
    expect(plan.restored!.workspace.panes['pane-1']!.symbolId).toBe('US:NASDAQ:NVDA');
  });

  it('skips a candidate that does not parse', () => {
    const plan = planSessionRestore([rec('ws-1', { payloadJson: payload('US:NASDAQ:NVDA') }), auto(100, { payloadJson: 'broken' })], main);
    expect(plan.restored!.activeLayoutId).toBe('ws-1');
  });

  it('keeps the current workspace with no usable candidate, in a detached window or after stored tabs', () => {
    const listed = [auto(100, { payloadJson: payload('CN:SSE:600519') })];
    for (const options of [
      { ...main, isDetached: true },
      { ...main, restoredFromTabsStorage: true },
    ]) {
      const plan = planSessionRestore(listed, options);
      expect(plan.restored).toBeNull();
      expect(plan.lastAutosavedPayload).toBe(serializeWorkspace(current));
    }
    expect(planSessionRestore([auto(1, { payloadJson: '[]' })], main).restored).toBeNull();
  });
});

describe('write timers', () => {
  let storage: MapStorage;
  let saved: WorkspaceLayoutRecord[];
  let saveLayout: (r: WorkspaceLayoutRecord) => Promise<unknown>;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_800_000_000_000);
    storage = new MapStorage();
    saved = [];
    saveLayout = async (r) => {
      saved.push(r);
    };
  });
  afterEach(() => vi.useRealTimers());

  const tabsOf = (ws: Workspace): TabsState => ({ tabs: [{ id: 'tab-1', activeLayoutId: null, workspace: ws }], activeTabId: 'tab-1' });

  it('writes the tabs document 350 ms after the last change', () => {
    const p = new WorkspacePersistence({ isDetached: false, saveLayout, storage });
    p.settle('');
    const first = tabsOf(wsOn('US:NASDAQ:AAPL'));
    const last = tabsOf(wsOn('US:NASDAQ:NVDA'));
    p.tabsChanged(first);
    vi.advanceTimersByTime(TABS_WRITE_DELAY_MS - 1);
    p.tabsChanged(last);
    vi.advanceTimersByTime(TABS_WRITE_DELAY_MS - 1);
    expect(storage.writes).toBe(0);
    vi.advanceTimersByTime(1);
    expect(storage.writes).toBe(1);
    expect(JSON.parse(storage.data.get(TABS_STORAGE_KEY)!)).toEqual(toTabsDocument(last));
  });

  it('autosaves 900 ms after the last change, once per real change', async () => {
    const p = new WorkspacePersistence({ isDetached: false, saveLayout, storage });
    const start = wsOn('US:NASDAQ:AAPL');
    p.settle(serializeWorkspace(start));
    p.workspaceChanged(start, false);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(saved).toHaveLength(0);

    const changed = splitPane(start, 'pane-1', 'HORIZONTAL');
    p.workspaceChanged(changed, false);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    expect(saved).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saved).toEqual([
      { id: SESSION_AUTOSAVE_ID, name: 'Session Autosave', isActive: false, payloadJson: serializeWorkspace(changed), updatedAtMs: 1_800_000_000_000 + AUTOSAVE_DELAY_MS * 3 },
    ]);
    expect(p.lastAutosavedPayload).toBe(serializeWorkspace(changed));
    p.workspaceChanged(changed, false);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(saved).toHaveLength(1);
  });

  it('drops a pending autosave when the workspace returns to what is stored', async () => {
    const p = new WorkspacePersistence({ isDetached: false, saveLayout, storage });
    const start = wsOn('US:NASDAQ:AAPL');
    p.settle(serializeWorkspace(start));
    p.workspaceChanged(wsOn('US:NASDAQ:NVDA'), false);
    await vi.advanceTimersByTimeAsync(500);
    p.workspaceChanged(start, false);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(saved).toHaveLength(0);
  });

  it('tries again on the next change after a failed autosave', async () => {
    let fail = true;
    const p = new WorkspacePersistence({
      isDetached: false,
      storage,
      saveLayout: async (r) => {
        if (fail) throw new Error('disk full');
        saved.push(r);
      },
    });
    p.settle('');
    const ws = wsOn('US:NASDAQ:AAPL');
    p.workspaceChanged(ws, false);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(p.lastAutosavedPayload).toBe('');
    fail = false;
    p.workspaceChanged(ws, false);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(saved).toHaveLength(1);
  });

  const silent: [string, (p: WorkspacePersistence) => void, boolean][] = [
    ['before the restore settles', () => {}, false],
    ['in a detached window', (p) => p.settle(''), true],
    ['after disposal', (p) => { p.settle(''); p.dispose(); }, false],
  ];
  it.each(silent)('writes nothing %s', async (_name, prepare, isDetached) => {
    const p = new WorkspacePersistence({ isDetached, saveLayout, storage });
    prepare(p);
    const ws = wsOn('US:NASDAQ:NVDA');
    p.tabsChanged(tabsOf(ws));
    p.workspaceChanged(ws, false);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(storage.writes).toBe(0);
    expect(saved).toHaveLength(0);
  });

  it('after a restore froze the tabs document it is never written again, while the autosave goes on', async () => {
    const p = new WorkspacePersistence({ isDetached: false, saveLayout, storage });
    p.settle('');
    p.tabsChanged(tabsOf(wsOn('US:NASDAQ:AAPL')));
    p.freezeTabs();
    p.tabsChanged(tabsOf(wsOn('US:NASDAQ:NVDA')));
    p.workspaceChanged(wsOn('US:NASDAQ:NVDA'), false);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(storage.writes).toBe(0);
    expect(saved).toHaveLength(1);
  });

  it('never autosaves a tab showing the new-tab page, and disposal cancels pending writes', async () => {
    const p = new WorkspacePersistence({ isDetached: false, saveLayout, storage });
    p.settle('');
    p.workspaceChanged(wsOn('US:NASDAQ:NVDA'), true);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(saved).toHaveLength(0);
    p.workspaceChanged(wsOn('US:NASDAQ:NVDA'), false);
    p.tabsChanged(tabsOf(wsOn('US:NASDAQ:NVDA')));
    p.dispose();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(saved).toHaveLength(0);
    expect(storage.writes).toBe(0);
  });
});
