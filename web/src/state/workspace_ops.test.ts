import { afterEach, describe, expect, it } from 'vitest';
import type { IndicatorMeta } from '../model/indicator_catalog';
import { fixtureCatalog, fixtureEntry } from '../model/indicator_catalog_fixture';
import { translate } from '../workspace/i18n/translate';
import { setTimeframeRoutes } from '../model/timeframe_support';
import type { IndicatorInstance, ProviderStatus } from '../model/records';
import { addCompareSymbol, normaliseCompareSymbols, rebaseCompareSymbols, removeCompareSymbol } from './compare_symbols';
import {
  applyGridPreset,
  createPaneConfig,
  createWorkspace,
  leafPaneIds,
  putPane,
  serializeWorkspace,
  type LayoutNode,
  type PaneOverrides,
  type Workspace,
  type WorkspaceTab,
} from './workspace_model';
import {
  addIndicator,
  addTab,
  applySearchSelection,
  applyIndicatorTemplate,
  applyPresetToActiveTab,
  applyRemoteLinkChange,
  changeLinkGroup,
  chooseSymbol,
  chooseTimeframe,
  closeTab,
  compareAdd,
  compareClear,
  compareRemove,
  duplicateCustomFormulaRecord,
  duplicatePreviousTab,
  forgetDeletedLayout,
  loadLayoutIntoActiveTab,
  mergeSavedCustomFormula,
  moveIndicator,
  moveTab,
  newLayoutRecord,
  noticeText,
  patchPane,
  removeDeletedCustomFormula,
  removeIndicator,
  renameTab,
  replaceIndicator,
  selectTab,
  startFromPreset,
  switchPaneOnNewTab,
  toggleIndicatorVisibility,
  toggleSyncFlag,
  type CustomFormulaState,
} from './workspace_ops';
import type { TabsState } from './workspace_storage';
import type { PaneConfig } from '../model/pane';

afterEach(() => setTimeframeRoutes([]));

// US routes serve daily bars only; crypto serves minutes and hours.
const routes: ProviderStatus[] = [
  { id: 'yahoo', enabled: true, timeframeRanges: [{ unit: 'd', min: 1, max: 1 }], chartRoutes: [{ market: 'US', exchange: 'NASDAQ', selected: true }] },
  { id: 'bin', enabled: true, timeframeRanges: [{ unit: 'm', min: 1, max: 30 }, { unit: 'h', min: 1, max: 4 }], chartRoutes: [{ market: 'CRYPTO', exchange: 'BINANCE', selected: true }] },
];

/** A workspace of panes a, b, c, ... side by side with the given settings. */
function panes(...overrides: PaneOverrides[]): Workspace {
  const ids = overrides.map((_, i) => String.fromCharCode(97 + i));
  const chain = (rest: string[]): LayoutNode =>
    rest.length === 1
      ? { type: 'LEAF', paneId: rest[0]! }
      : { type: 'SPLIT', id: `s-${rest[0]}`, direction: 'HORIZONTAL', ratio: 0.5, first: { type: 'LEAF', paneId: rest[0]! }, second: chain(rest.slice(1)) };
  const map: Record<string, PaneConfig> = {};
  ids.forEach((id, i) => putPane(map, id, createPaneConfig(id, { timeframe: '15m', ...overrides[i] })));
  return { root: chain(ids), panes: map, activePaneId: 'a', maximizedPaneId: null };
}

const tab = (id: string, over: Partial<WorkspaceTab> = {}): WorkspaceTab => ({ id, activeLayoutId: null, workspace: createWorkspace(), ...over });
const tabsOf = (tabs: WorkspaceTab[], activeTabId = tabs[0]!.id): TabsState => ({ tabs, activeTabId });
const ids = (s: TabsState) => s.tabs.map((t) => t.id);

describe('tab operations', () => {
  it.each([
    ['the only tab', ['a'], 'a', 'a', ['a'], 'a'],
    ['the active last tab', ['a', 'b', 'c'], 'c', 'c', ['a', 'b'], 'b'],
    ['the active middle tab', ['a', 'b', 'c'], 'b', 'b', ['a', 'c'], 'c'],
    ['an inactive tab', ['a', 'b', 'c'], 'a', 'c', ['a', 'b'], 'a'],
    ['an unknown tab', ['a', 'b'], 'a', 'z', ['a', 'b'], 'a'],
  ])('closing %s', (_n, tabIds, active, closed, wantIds, wantActive) => {
    const s = closeTab(tabsOf(tabIds.map((id) => tab(id)), active), closed);
    expect(ids(s)).toEqual(wantIds);
    expect(s.activeTabId).toBe(wantActive);
  });

  it.each([
    ['a before c', 'a', 'c', ['b', 'c', 'a', 'd']],
    ['d before a', 'd', 'a', ['d', 'a', 'b', 'c']],
    ['b onto c', 'b', 'c', ['a', 'c', 'b', 'd']],
    ['c onto b', 'c', 'b', ['a', 'c', 'b', 'd']],
    ['onto itself', 'b', 'b', ['a', 'b', 'c', 'd']],
    ['an unknown target', 'b', 'z', ['a', 'b', 'c', 'd']],
  ])('moving %s', (_n, moved, target, want) => {
    expect(ids(moveTab(tabsOf(['a', 'b', 'c', 'd'].map((id) => tab(id))), moved, target))).toEqual(want);
  });

  it('selects known tabs only and renames or clears a title', () => {
    const s = tabsOf([tab('a'), tab('b')]);
    expect(selectTab(s, 'b').activeTabId).toBe('b');
    expect(selectTab(s, 'z')).toBe(s);
    const renamed = renameTab(s, 'b', 'Swing');
    expect(renamed.tabs[1]!.customTitle).toBe('Swing');
    const cleared = renameTab(renamed, 'b', undefined);
    expect(cleared.tabs[1]).not.toHaveProperty('customTitle');
    expect(renameTab(s, 'z', 'x')).toBe(s);
  });

  const onPane = (symbolId: string, timeframe: string) => createWorkspace({ symbolId, timeframe });
  const addCases: [string, WorkspaceTab[], string, string, string][] = [
    ['from the active normal tab', [tab('a', { workspace: onPane('US:NASDAQ:NVDA', '1d') }), tab('b', { workspace: onPane('CN:SSE:600519', '1h') })], 'a', 'US:NASDAQ:NVDA', '1d'],
    ['from the last normal tab when a new tab is active', [tab('a', { workspace: onPane('US:NASDAQ:NVDA', '1d') }), tab('b', { workspace: onPane('CN:SSE:600519', '1h') }), tab('n', { isNewTab: true, workspace: onPane('US:NASDAQ:AAPL', '5m') })], 'n', 'CN:SSE:600519', '1h'],
    ['from the first tab when all are new', [tab('n1', { isNewTab: true, workspace: onPane('US:NASDAQ:AAPL', '4h') }), tab('n2', { isNewTab: true })], 'n2', 'US:NASDAQ:AAPL', '4h'],
  ];
  it.each(addCases)('adds a new tab %s', (_n, tabs, active, symbol, tf) => {
    const s = addTab(tabsOf(tabs, active), 1_800_000_000_000);
    const added = s.tabs[s.tabs.length - 1]!;
    expect(s.tabs).toHaveLength(tabs.length + 1);
    expect(s.activeTabId).toBe(added.id);
    expect(added.id).toMatch(/^tab-[0-9a-z]+-[0-9a-z]{3}$/);
    expect(added.id.startsWith(`tab-${(1_800_000_000_000).toString(36)}-`)).toBe(true);
    expect(added).toMatchObject({ isNewTab: true, activeLayoutId: null });
    expect(added.workspace.panes['pane-1']).toMatchObject({ symbolId: symbol, timeframe: tf });
  });

  it('adds a BTC 15m tab when the source has no pane', () => {
    const empty: Workspace = { root: { type: 'LEAF', paneId: 'x' }, panes: {}, activePaneId: 'x', maximizedPaneId: null };
    const s = addTab(tabsOf([tab('n', { isNewTab: true, workspace: empty })]));
    expect(s.tabs[1]!.workspace.panes['pane-1']).toMatchObject({ symbolId: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '15m' });
  });

  it('starts from a preset and turns the tab into a normal one', () => {
    const s = tabsOf([tab('n', { isNewTab: true, activeLayoutId: 'ws-1' })]);
    const one = startFromPreset(s, '1');
    expect(one.tabs[0]).not.toHaveProperty('isNewTab');
    expect(one.tabs[0]!.activeLayoutId).toBeNull();
    expect(one.tabs[0]!.workspace).toBe(s.tabs[0]!.workspace);
    const four = startFromPreset(s, '4');
    expect(leafPaneIds(four.tabs[0]!.workspace.root)).toHaveLength(4);
  });

  it('duplicates the nearest normal tab to the left as an independent copy', () => {
    const left = tab('l', { activeLayoutId: 'ws-9', workspace: createWorkspace({ symbolId: 'US:NASDAQ:NVDA' }) });
    const s = tabsOf([tab('far', { workspace: createWorkspace({ symbolId: 'CN:SSE:600519' }) }), left, tab('n0', { isNewTab: true }), tab('n', { isNewTab: true })], 'n');
    const d = duplicatePreviousTab(s);
    const copy = d.tabs[3]!;
    expect(copy).not.toHaveProperty('isNewTab');
    expect(copy.activeLayoutId).toBe('ws-9');
    expect(serializeWorkspace(copy.workspace)).toBe(serializeWorkspace(left.workspace));
    expect(copy.workspace.panes['pane-1']).not.toBe(left.workspace.panes['pane-1']);
  });

  it('duplicates a normal tab to the right when none is to the left, and does nothing without one', () => {
    const right = tab('r', { workspace: createWorkspace({ symbolId: 'US:NASDAQ:NVDA' }) });
    const d = duplicatePreviousTab(tabsOf([tab('n', { isNewTab: true }), right], 'n'));
    expect(d.tabs[0]!.workspace.panes['pane-1']!.symbolId).toBe('US:NASDAQ:NVDA');
    const only = tabsOf([tab('n', { isNewTab: true }), tab('m', { isNewTab: true })], 'm');
    expect(duplicatePreviousTab(only)).toBe(only);
  });

  it('applies a preset to the active tab and forgets its layout', () => {
    const s = applyPresetToActiveTab(tabsOf([tab('a', { activeLayoutId: 'ws-1' })]), '2V');
    expect(s.tabs[0]!.activeLayoutId).toBeNull();
    expect(leafPaneIds(s.tabs[0]!.workspace.root)).toHaveLength(2);
  });
});

describe('saved layouts', () => {
  it('loads a layout into the active tab, or reports an invalid one', () => {
    const ws = applyGridPreset(createWorkspace(), '4');
    const s = tabsOf([tab('a'), tab('n', { isNewTab: true })], 'n');
    const record = { id: 'ws-7', name: 'Grid', isActive: true, payloadJson: serializeWorkspace(ws), updatedAtMs: 1 };
    const loaded = loadLayoutIntoActiveTab(s, record)!;
    expect(loaded.state.tabs[1]).toMatchObject({ id: 'n', activeLayoutId: 'ws-7' });
    expect(loaded.state.tabs[1]).not.toHaveProperty('isNewTab');
    expect(serializeWorkspace(loaded.state.tabs[1]!.workspace)).toBe(serializeWorkspace(ws));
    expect(loaded.workspace).toBe(loaded.state.tabs[1]!.workspace);
    expect(loadLayoutIntoActiveTab(s, { ...record, payloadJson: '{"nope":1}' })).toBeNull();
    expect(noticeText({ key: 'toast.invalidLayout' }, 'zh')).toBe('工作区布局数据无效');
    expect(noticeText({ key: 'toast.invalidLayout' }, 'en')).toBe('Invalid workspace layout JSON');
  });

  it('makes layout records and forgets a deleted layout in every tab', () => {
    const ws = createWorkspace();
    expect(newLayoutRecord(ws, 'Mine', false, 1_800_000_000_000)).toEqual({
      id: `ws-${(1_800_000_000_000).toString(36)}`, name: 'Mine', isActive: true, payloadJson: serializeWorkspace(ws), updatedAtMs: 1_800_000_000_000,
    });
    expect(newLayoutRecord(ws, 'Mine', true).isActive).toBe(false);
    const s = tabsOf([tab('a', { activeLayoutId: 'ws-1' }), tab('b', { activeLayoutId: 'ws-2' }), tab('c', { activeLayoutId: 'ws-1' })]);
    expect(forgetDeletedLayout(s, 'ws-1').tabs.map((t) => t.activeLayoutId)).toEqual([null, 'ws-2', null]);
    expect(forgetDeletedLayout(s, 'ws-x')).toBe(s);
  });
});

describe('symbol and timeframe routing', () => {
  it('routes a symbol through the link group to panes that sync symbols', () => {
    const ws = panes(
      { linkGroup: 'BLUE' },
      { linkGroup: 'BLUE', syncSymbol: false },
      { linkGroup: 'BLUE', symbolId: 'CRYPTO:BINANCE:ETHUSDT', compareSymbols: ['US:NASDAQ:NVDA'], scaleMode: 'PERCENTAGE' },
      { linkGroup: 'RED' },
    );
    const { workspace: next, broadcast } = chooseSymbol(ws, 'a', 'US:NASDAQ:NVDA');
    expect(['a', 'b', 'c', 'd'].map((id) => next.panes[id]!.symbolId)).toEqual(['US:NASDAQ:NVDA', 'CRYPTO:BINANCE:BTCUSDT', 'US:NASDAQ:NVDA', 'CRYPTO:BINANCE:BTCUSDT']);
    // The compared symbol became the main one: the list empties and percentages go.
    expect(next.panes['c']).toMatchObject({ compareSymbols: [], scaleMode: 'LINEAR' });
    expect(next.panes['b']).toBe(ws.panes['b']);
    expect(broadcast).toEqual({ paneId: 'a', linkGroup: 'BLUE', symbolId: 'US:NASDAQ:NVDA', timeframe: null });
  });

  it('broadcasts a linked choice even when nothing here changed', () => {
    const ws = panes({ linkGroup: 'GREEN' });
    const r = chooseSymbol(ws, 'a', 'CRYPTO:BINANCE:BTCUSDT');
    expect(r.workspace).toBe(ws);
    expect(r.broadcast).toMatchObject({ linkGroup: 'GREEN', symbolId: 'CRYPTO:BINANCE:BTCUSDT' });
  });

  it.each([
    ['an unlinked pane', { linkGroup: 'NONE' }],
    ['a pane that does not sync symbols', { syncSymbol: false }],
  ] as [string, PaneOverrides][])('changes only %s', (_n, over) => {
    setTimeframeRoutes(routes);
    const ws = panes({ ...over, timeframe: '5m' }, {});
    const r = chooseSymbol(ws, 'a', 'US:NASDAQ:AAPL');
    expect(r.broadcast).toBeNull();
    expect(r.workspace.panes['a']).toMatchObject({ symbolId: 'US:NASDAQ:AAPL', timeframe: '1d' });
    expect(r.workspace.panes['b']).toBe(ws.panes['b']);
    expect(chooseSymbol(ws, 'zz', 'US:NASDAQ:AAPL').workspace).toBe(ws);
  });

  it('routes a timeframe to synced members whose route serves it', () => {
    setTimeframeRoutes(routes);
    const ws = panes(
      { syncTimeframe: true },
      { syncTimeframe: true, symbolId: 'US:NASDAQ:AAPL', timeframe: '1d' },
      { syncTimeframe: true, symbolId: 'CRYPTO:BINANCE:ETHUSDT' },
      { syncTimeframe: false },
      { syncTimeframe: true, linkGroup: 'RED' },
    );
    const r = chooseTimeframe(ws, 'a', '1h');
    expect(['a', 'b', 'c', 'd', 'e'].map((id) => r.workspace.panes[id]!.timeframe)).toEqual(['1h', '1d', '1h', '15m', '15m']);
    expect(r.broadcast).toEqual({ paneId: 'a', linkGroup: 'BLUE', symbolId: null, timeframe: '1h' });
  });

  it('ignores a timeframe the pane route does not serve, and changes one pane when not syncing', () => {
    setTimeframeRoutes(routes);
    const ws = panes({ symbolId: 'US:NASDAQ:AAPL', timeframe: '1d', syncTimeframe: true }, { syncTimeframe: true });
    expect(chooseTimeframe(ws, 'a', '1h')).toEqual({ workspace: ws, broadcast: null });
    const solo = panes({}, {});
    const r = chooseTimeframe(solo, 'a', '4h');
    expect(r.broadcast).toBeNull();
    expect([r.workspace.panes['a']!.timeframe, r.workspace.panes['b']!.timeframe]).toEqual(['4h', '15m']);
  });

  it('applies a remote link change to the members of the group only', () => {
    setTimeframeRoutes(routes);
    const ws = panes(
      { syncTimeframe: true, compareSymbols: ['US:NASDAQ:NVDA'] },
      { syncSymbol: false, syncTimeframe: true },
      { linkGroup: 'RED' },
    );
    const next = applyRemoteLinkChange(ws, 'BLUE', 'CRYPTO:BINANCE:ETHUSDT', '1h');
    expect(next.panes['a']).toMatchObject({ symbolId: 'CRYPTO:BINANCE:ETHUSDT', timeframe: '1h', compareSymbols: ['US:NASDAQ:NVDA'] });
    expect(next.panes['b']).toMatchObject({ symbolId: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '1h' });
    expect(next.panes['c']).toBe(ws.panes['c']);
    expect(applyRemoteLinkChange(ws, 'NONE', 'US:NASDAQ:AAPL', null)).toBe(ws);
  });

  it('keeps the pane timeframe, normalised, when the remote one is not served on the new route', () => {
    setTimeframeRoutes(routes);
    const ws = panes({ syncTimeframe: true, timeframe: '5m' });
    const next = applyRemoteLinkChange(ws, 'BLUE', 'US:NASDAQ:AAPL', '4h');
    expect(next.panes['a']).toMatchObject({ symbolId: 'US:NASDAQ:AAPL', timeframe: '1d' });
  });

  it('copies the sync flags of a group a pane joins, and keeps its own in an empty group', () => {
    const flags = { syncSymbol: false, syncCrosshair: false, syncTimeframe: true, syncViewport: true };
    const ws = panes({ linkGroup: 'NONE' }, { linkGroup: 'RED', ...flags });
    expect(changeLinkGroup(ws, 'a', 'RED').panes['a']).toMatchObject({ linkGroup: 'RED', ...flags });
    expect(changeLinkGroup(ws, 'a', 'GREEN').panes['a']).toMatchObject({ linkGroup: 'GREEN', syncSymbol: true, syncCrosshair: true, syncTimeframe: false, syncViewport: false });
    expect(changeLinkGroup(ws, 'b', 'RED')).toBe(ws);
    expect(changeLinkGroup(ws, 'zz', 'RED')).toBe(ws);
  });

  it('toggles a sync flag across the whole group from the pane value', () => {
    const ws = panes({ syncCrosshair: true }, { syncCrosshair: false }, { linkGroup: 'RED' }, { linkGroup: 'NONE' }, { linkGroup: 'NONE' });
    const next = toggleSyncFlag(ws, 'a', 'syncCrosshair');
    expect(['a', 'b', 'c'].map((id) => next.panes[id]!.syncCrosshair)).toEqual([false, false, true]);
    const solo = toggleSyncFlag(ws, 'd', 'syncViewport');
    expect([solo.panes['d']!.syncViewport, solo.panes['e']!.syncViewport]).toEqual([true, false]);
  });

  it('patches pane fields and leaves the pane id alone', () => {
    const ws = panes({});
    const next = patchPane(ws, 'a', { candleStyle: 'LINE', showVolume: false });
    expect(next.panes['a']).toMatchObject({ paneId: 'a', candleStyle: 'LINE', showVolume: false });
    expect(patchPane(ws, 'a', { candleStyle: 'SOLID' })).toBe(ws);
  });
});

describe('compared symbols', () => {
  const base = createPaneConfig('a', { symbolId: 'US:NASDAQ:NVDA' });

  it('normalises lists against the main symbol', () => {
    expect(normaliseCompareSymbols('US:NASDAQ:NVDA', ['', 'US:NASDAQ:NVDA', 'A', 'B', 'A', 'C', 'D', 'E'])).toEqual(['A', 'B', 'C', 'D']);
  });

  it.each([
    ['the main symbol', [], 'US:NASDAQ:NVDA'],
    ['an empty symbol', [], ''],
    ['a repeat', ['US:NASDAQ:AAPL'], 'US:NASDAQ:AAPL'],
    ['a fifth symbol', ['A:B:1', 'A:B:2', 'A:B:3', 'A:B:4'], 'A:B:5'],
  ])('refuses %s', (_n, list, symbol) => {
    expect(addCompareSymbol({ ...base, compareSymbols: list }, symbol)).toBeNull();
    const ws = panes({ symbolId: 'US:NASDAQ:NVDA', compareSymbols: list });
    expect(compareAdd(ws, 'a', symbol)).toBe(ws);
  });

  it('switches to percentages on the first and back to linear after the last', () => {
    let ws = panes({ symbolId: 'US:NASDAQ:NVDA' });
    ws = compareAdd(ws, 'a', 'US:NASDAQ:AAPL');
    expect(ws.panes['a']).toMatchObject({ compareSymbols: ['US:NASDAQ:AAPL'], scaleMode: 'PERCENTAGE' });
    ws = compareRemove(ws, 'a', 'US:NASDAQ:AAPL');
    expect(ws.panes['a']).toMatchObject({ compareSymbols: [], scaleMode: 'LINEAR' });
    expect(removeCompareSymbol({ ...base, scaleMode: 'LOG', compareSymbols: ['X:Y:Z'] }, 'X:Y:Z').scaleMode).toBe('LOG');
    const cleared = compareClear(panes({ compareSymbols: ['US:NASDAQ:AAPL'], scaleMode: 'PERCENTAGE' }), 'a');
    expect(cleared.panes['a']).toMatchObject({ compareSymbols: [], scaleMode: 'LINEAR' });
  });

  it('rebases on a symbol change, leaving percentages only when the list empties', () => {
    const pct = { ...base, scaleMode: 'PERCENTAGE' as const, compareSymbols: ['US:NASDAQ:AAPL'] };
    expect(rebaseCompareSymbols(pct, 'US:NASDAQ:AAPL')).toEqual({ compareSymbols: [], scaleMode: 'LINEAR' });
    expect(rebaseCompareSymbols(pct, 'CN:SSE:600519')).toEqual({ compareSymbols: ['US:NASDAQ:AAPL'], scaleMode: 'PERCENTAGE' });
    expect(rebaseCompareSymbols({ ...base, scaleMode: 'PERCENTAGE' }, 'CN:SSE:600519').scaleMode).toBe('PERCENTAGE');
  });

  it('a symbol chosen on the new-tab page switches the target pane only and ends the new tab', () => {
    const ws = panes({ compareSymbols: ['US:NASDAQ:NVDA'], scaleMode: 'PERCENTAGE' }, {});
    const s = switchPaneOnNewTab(tabsOf([tab('n', { isNewTab: true, activeLayoutId: 'ws-1', workspace: ws })]), 'a', 'US:NASDAQ:NVDA');
    const t = s.tabs[0]!;
    expect(t).not.toHaveProperty('isNewTab');
    expect(t.activeLayoutId).toBeNull();
    expect(t.workspace.panes['a']).toMatchObject({ symbolId: 'US:NASDAQ:NVDA', compareSymbols: [], scaleMode: 'LINEAR' });
    expect(t.workspace.panes['b']).toBe(ws.panes['b']);
  });
});

describe('search selection', () => {
  const linked = () => tabsOf([tab('t', { workspace: panes({ linkGroup: 'RED' }, { linkGroup: 'RED' }) })]);

  it('switches linked panes on a normal tab and says what to broadcast', () => {
    const r = applySearchSelection(linked(), 'SWITCH_PANE', 'b', 'US:NASDAQ:NVDA', false);
    const ws = r.state.tabs[0]!.workspace;
    expect([ws.panes['a']!.symbolId, ws.panes['b']!.symbolId]).toEqual(['US:NASDAQ:NVDA', 'US:NASDAQ:NVDA']);
    expect(r.broadcast).toEqual({ paneId: 'b', linkGroup: 'RED', symbolId: 'US:NASDAQ:NVDA', timeframe: null });
  });

  it('on the new-tab page switches the target pane alone', () => {
    const s = linked();
    s.tabs[0]!.isNewTab = true;
    const r = applySearchSelection(s, 'SWITCH_PANE', 'b', 'US:NASDAQ:NVDA', true);
    const ws = r.state.tabs[0]!.workspace;
    expect([ws.panes['a']!.symbolId, ws.panes['b']!.symbolId]).toEqual(['CRYPTO:BINANCE:BTCUSDT', 'US:NASDAQ:NVDA']);
    expect(r.state.tabs[0]).not.toHaveProperty('isNewTab');
    expect(r.broadcast).toBeNull();
  });

  it('adds a compared symbol, and leaves the tabs alone for the watchlist', () => {
    const s = linked();
    const r = applySearchSelection(s, 'ADD_COMPARE', 'a', 'US:NASDAQ:NVDA', false);
    expect(r.state.tabs[0]!.workspace.panes['a']).toMatchObject({ compareSymbols: ['US:NASDAQ:NVDA'], scaleMode: 'PERCENTAGE' });
    expect(applySearchSelection(s, 'ADD_WATCHLIST', 'a', 'US:NASDAQ:NVDA', false).state).toBe(s);
  });
});

describe('indicators', () => {
  const inst = (instanceId: string, kind: string): IndicatorInstance => ({ instanceId, kind, visible: true, params: {} });
  const list = [inst('e1', 'EMA'), inst('m1', 'MACD'), inst('e2', 'EMA'), inst('r1', 'RSI'), inst('u1', 'UNKNOWN')];
  const withList = () => panes({ indicators: list });
  const order = (ws: Workspace) => ws.panes['a']!.indicators.map((i) => i.instanceId);

  it.each([
    ['the first main indicator down', 'e1', 1, ['e2', 'm1', 'e1', 'r1', 'u1']],
    ['the second main indicator up', 'e2', -1, ['e2', 'm1', 'e1', 'r1', 'u1']],
    ['the first sub-pane indicator up', 'm1', -1, ['e1', 'm1', 'e2', 'r1', 'u1']],
    ['the last main indicator down', 'e2', 1, ['e1', 'm1', 'e2', 'r1', 'u1']],
    ['a sub-pane indicator down', 'm1', 1, ['e1', 'r1', 'e2', 'm1', 'u1']],
    ['an unknown kind up among sub-panes', 'u1', -1, ['e1', 'm1', 'e2', 'u1', 'r1']],
    ['an unknown instance', 'zz', 1, ['e1', 'm1', 'e2', 'r1', 'u1']],
  ])('moves %s', (_n, id, step, want) => {
    expect(order(moveIndicator(withList(), 'a', id, step, fixtureCatalog))).toEqual(want);
  });

  it('adds, toggles, replaces and removes instances', () => {
    const ema = fixtureEntry('EMA');
    let ws = addIndicator(withList(), 'a', ema, 1_000);
    const added = ws.panes['a']!.indicators[5]!;
    expect(added.kind).toBe('EMA');
    expect(added.params['period']).toBe(200); // the third EMA on the pane
    ws = toggleIndicatorVisibility(ws, 'a', 'e1');
    expect(ws.panes['a']!.indicators[0]!.visible).toBe(false);
    ws = replaceIndicator(ws, 'a', { ...inst('r1', 'RSI'), params: { period: 7 } });
    expect(ws.panes['a']!.indicators[3]!.params).toEqual({ period: 7 });
    ws = removeIndicator(ws, 'a', 'm1');
    expect(order(ws)).toEqual(['e1', 'e2', 'r1', 'u1', added.instanceId]);
    const same = withList();
    expect(removeIndicator(same, 'a', 'zz')).toBe(same);
    expect(toggleIndicatorVisibility(same, 'zz', 'e1')).toBe(same);
  });

  it('applies a template as independent copies with fresh ids', () => {
    const template: IndicatorInstance[] = [
      { instanceId: 'x', kind: 'EMA', visible: true, params: { period: 9 }, colors: { value: '#fff' }, lineWidths: { value: 2 } },
      { instanceId: 'y', kind: 'RSI', visible: false, params: { period: 14 } },
    ];
    const ws = applyIndicatorTemplate(withList(), 'a', template, 1_800_000_000_000);
    const got = ws.panes['a']!.indicators;
    const stamp = (1_800_000_000_000).toString(36);
    expect(got.map((i) => i.instanceId)).toEqual([`ema-tpl-0-${stamp}`, `rsi-tpl-1-${stamp}`]);
    expect(got[1]).not.toHaveProperty('colors');
    (got[0]!['colors'] as Record<string, string>)['value'] = '#000';
    got[0]!.params['period'] = 1;
    expect(template[0]!['colors']).toEqual({ value: '#fff' });
    expect(template[0]!.params['period']).toBe(9);
  });
});

describe('custom formulas', () => {
  const meta = (id: string, params: [string, number][], outputs: [string, string][]): IndicatorMeta => ({
    kind: `CUSTOM:${id}`, name: id, shortName: id, category: 'CUSTOM', placement: 'SUB_PANE', custom: true,
    params: params.map(([key, defaultValue]) => ({ key, label: key, paramType: 'int', defaultValue })),
    outputs: outputs.map(([key, defaultColor]) => ({ key, label: key, plotType: 'LINE', defaultColor, lineWidth: 1 })),
  });
  const custom = (instanceId: string, params: Record<string, unknown>, colors?: Record<string, string>): IndicatorInstance => ({
    instanceId, kind: 'CUSTOM:f1', visible: true, params, ...(colors ? { colors } : {}),
  });

  function state(): CustomFormulaState {
    const t1 = tab('t1', { workspace: panes({ indicators: [custom('c1', { n: 5, gone: 1 }, { main: '#111' })] }, { indicators: [] }) });
    const t2 = tab('t2', { workspace: panes({ indicators: [custom('c2', {})] }) });
    return {
      customIndicators: [{ id: 'f0', name: 'Other', updatedAtMs: 1 }, { id: 'f1', name: 'Old', updatedAtMs: 1 }],
      catalog: [...fixtureCatalog.slice(0, 2), meta('f1', [['n', 3]], [['main', '#aaa']])],
      tabs: tabsOf([t1, t2], 't1'),
    };
  }

  it('merges a saved formula into the list, the catalog and every pane of every tab', () => {
    const saved = { record: { id: 'f1', name: 'New', updatedAtMs: 2 }, metadata: meta('f1', [['n', 3], ['m', 8]], [['main', '#aaa'], ['signal', '#bbb']]) };
    const next = mergeSavedCustomFormula(state(), saved, false, null);
    expect(next.customIndicators.map((r) => [r.id, r.name])).toEqual([['f1', 'New'], ['f0', 'Other']]);
    expect(next.catalog.filter((e) => e.kind === 'CUSTOM:f1')).toEqual([saved.metadata]);
    expect(next.catalog).toHaveLength(3);
    const c1 = next.tabs.tabs[0]!.workspace.panes['a']!.indicators[0]!;
    expect(c1.params).toEqual({ n: 5, m: 8 });
    expect(c1['colors']).toEqual({ main: '#111', signal: '#bbb' });
    const c2 = next.tabs.tabs[1]!.workspace.panes['a']!.indicators[0]!;
    expect(c2.params).toEqual({ n: 3, m: 8 });
    expect(next.tabs.tabs[0]!.workspace.panes['b']!.indicators).toEqual([]);
  });

  it('appends a new formula to the catalog and adds it to the target pane once', () => {
    const saved = { record: { id: 'f2', name: 'Fresh', updatedAtMs: 2 }, metadata: meta('f2', [['k', 1]], [['v', '#ccc']]) };
    const once = mergeSavedCustomFormula(state(), saved, true, 'b');
    expect(once.catalog[once.catalog.length - 1]).toBe(saved.metadata);
    const b = once.tabs.tabs[0]!.workspace.panes['b']!.indicators;
    expect(b.map((i) => i.kind)).toEqual(['CUSTOM:f2']);
    expect(b[0]!.params).toEqual({ k: 1 });
    const twice = mergeSavedCustomFormula(once, saved, true, 'b');
    expect(twice.tabs.tabs[0]!.workspace.panes['b']!.indicators).toHaveLength(1);
    const toActive = mergeSavedCustomFormula(state(), saved, true, 'gone');
    expect(toActive.tabs.tabs[0]!.workspace.panes['a']!.indicators.map((i) => i.kind)).toEqual(['CUSTOM:f1', 'CUSTOM:f2']);
    expect(toActive.tabs.tabs[1]!.workspace.panes['a']!.indicators.map((i) => i.kind)).toEqual(['CUSTOM:f1']);
  });

  it('removes a deleted formula from the list, the catalog and every pane', () => {
    const next = removeDeletedCustomFormula(state(), 'f1');
    expect(next.customIndicators.map((r) => r.id)).toEqual(['f0']);
    expect(next.catalog.some((e) => e.kind === 'CUSTOM:f1')).toBe(false);
    for (const t of next.tabs.tabs) for (const p of Object.values(t.workspace.panes)) expect(p.indicators).toEqual([]);
  });

  it('duplicates a record without id, with a marked name and no time', () => {
    const r = { id: 'f1', name: 'Trend', updatedAtMs: 5, source: 'X' };
    expect(duplicateCustomFormulaRecord(r, (key, vars) => translate('zh', key, vars))).toEqual({ id: '', name: 'Trend 副本', updatedAtMs: 0, source: 'X' });
    expect(duplicateCustomFormulaRecord(r, (key, vars) => translate('en', key, vars)).name).toBe('Trend Copy');
    // The user's name goes in as typed, even when it looks like a placeholder.
    expect(duplicateCustomFormulaRecord({ ...r, name: '{name} $&' }, (key, vars) => translate('en', key, vars)).name).toBe('{name} $& Copy');
  });
});
