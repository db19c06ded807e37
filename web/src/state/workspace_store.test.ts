import { afterEach, describe, expect, it } from 'vitest';
import type { IndicatorMeta } from '../model/indicator_catalog';
import { fixtureCatalog } from '../model/indicator_catalog_fixture';
import { setTimeframeRoutes } from '../model/timeframe_support';
import type { IndicatorInstance, ProviderStatus } from '../model/records';
import { createWorkspace, leafPaneIds, serializeWorkspace, splitIds, splitPane, type Workspace, type WorkspaceTab } from './workspace_model';
import type { TabsState, WorkspaceLayoutRecord } from './workspace_storage';
import { selectActivePane, selectActiveTab, selectHasPreviousTab, workspaceReducer, type WorkspaceAction } from './workspace_store';

afterEach(() => setTimeframeRoutes([]));

const custom: IndicatorInstance = { instanceId: 'f1-a', kind: 'CUSTOM:f1', visible: true, params: { n: 3 } };

/**
 * Three tabs: "main" with two panes side by side (pane-1 active, carrying a custom formula
 * instance and a compared symbol), "solo" with its single pane also named pane-1, and a
 * tab on the new-tab page. "main" is active.
 */
function fixture(): TabsState {
  const one = createWorkspace({ indicators: [custom], compareSymbols: ['CRYPTO:BINANCE:ETHUSDT'], scaleMode: 'PERCENTAGE' });
  const split = splitPane(one, 'pane-1', 'HORIZONTAL');
  const main: Workspace = { ...split, activePaneId: 'pane-1' };
  const tabs: WorkspaceTab[] = [
    { id: 'main', activeLayoutId: 'ws-1', workspace: main },
    { id: 'solo', activeLayoutId: null, workspace: createWorkspace({ symbolId: 'US:NASDAQ:AAPL', timeframe: '1d', indicators: [custom] }) },
    { id: 'fresh', activeLayoutId: null, isNewTab: true, workspace: createWorkspace() },
  ];
  return { tabs, activeTabId: 'main' };
}

const mainPanes = (s: TabsState) => leafPaneIds(s.tabs.find((t) => t.id === 'main')!.workspace.root);
const secondPane = (s: TabsState) => mainPanes(s)[1]!;
const layout = (payloadJson: string): WorkspaceLayoutRecord => ({ id: 'ws-2', name: 'Two', isActive: true, payloadJson, updatedAtMs: 1 });
const formulaMeta: IndicatorMeta = {
  ...fixtureCatalog.find((e) => e.placement === 'SUB_PANE')!,
  kind: 'CUSTOM:f1',
  params: [],
  outputs: [],
};

/** Whatever the action, the document stays one the shell can show and the writers can store. */
function expectWhole(s: TabsState): void {
  expect(s.tabs.length).toBeGreaterThan(0);
  expect(s.tabs.some((t) => t.id === s.activeTabId)).toBe(true);
  expect(new Set(s.tabs.map((t) => t.id)).size).toBe(s.tabs.length);
  for (const tab of s.tabs) {
    const ws = tab.workspace;
    const leaves = leafPaneIds(ws.root);
    expect(leaves.length).toBeGreaterThan(0);
    expect(Object.keys(ws.panes).sort()).toEqual([...leaves].sort());
    expect(leaves).toContain(ws.activePaneId);
    if (ws.maximizedPaneId !== null) expect(leaves).toContain(ws.maximizedPaneId);
  }
}

type Case = {
  name: string;
  /** Actions that bring the fixture to the starting point. */
  before?: (s: TabsState) => WorkspaceAction[];
  action: (s: TabsState) => WorkspaceAction;
  check: (before: TabsState, after: TabsState) => void;
};

const inMain = (s: TabsState, paneId: string) => selectActiveTab(s).workspace.panes[paneId]!;
const formulaCount = (s: TabsState, paneId: string) => inMain(s, paneId).indicators.filter((i) => i.kind === 'CUSTOM:f1').length;

describe('workspace reducer', () => {
  // The actions that can lose a tab or a pane, each with what it must leave behind.
  const cases: Case[] = [
    {
      name: 'closing the active tab activates its right neighbour',
      action: () => ({ type: 'tab/close', tabId: 'main' }),
      check: (_b, a) => {
        expect(a.tabs.map((t) => t.id)).toEqual(['solo', 'fresh']);
        expect(a.activeTabId).toBe('solo');
      },
    },
    {
      name: 'closing an inactive tab keeps the others as they were',
      action: () => ({ type: 'tab/close', tabId: 'fresh' }),
      check: (b, a) => {
        expect(a.tabs).toHaveLength(2);
        expect(a.tabs[0]).toBe(b.tabs[0]);
        expect(a.tabs[1]).toBe(b.tabs[1]);
        expect(a.activeTabId).toBe('main');
      },
    },
    {
      name: 'moving a tab keeps every tab and the active one',
      action: () => ({ type: 'tab/move', tabId: 'fresh', targetId: 'main' }),
      check: (b, a) => {
        expect(a.tabs.map((t) => t.id)).toEqual(['fresh', 'main', 'solo']);
        expect(a.tabs[1]).toBe(b.tabs[0]);
        expect(a.activeTabId).toBe('main');
      },
    },
    {
      name: 'adding a tab appends a new-tab page on the active pane symbol',
      action: () => ({ type: 'tab/add', nowMs: 1_000 }),
      check: (b, a) => {
        expect(a.tabs.slice(0, 3)).toEqual(b.tabs);
        const added = a.tabs[3]!;
        expect(a.activeTabId).toBe(added.id);
        expect(added.isNewTab).toBe(true);
        expect(selectActivePane(a)?.symbolId).toBe(inMain(b, 'pane-1').symbolId);
      },
    },
    {
      name: 'closing the active pane of two keeps the other with its settings',
      action: () => ({ type: 'pane/close', paneId: 'pane-1' }),
      check: (b, a) => {
        const kept = secondPane(b);
        expect(mainPanes(a)).toEqual([kept]);
        expect(selectActivePane(a)?.paneId).toBe(kept);
        expect(inMain(a, kept)).toBe(inMain(b, kept));
      },
    },
    {
      name: 'closing the maximised pane ends the maximised view',
      before: (s) => [{ type: 'pane/toggleMaximize', paneId: secondPane(s) }],
      action: (s) => ({ type: 'pane/close', paneId: secondPane(s) }),
      check: (_b, a) => {
        expect(mainPanes(a)).toEqual(['pane-1']);
        expect(selectActiveTab(a).workspace.maximizedPaneId).toBeNull();
      },
    },
    {
      name: 'splitting a pane activates the new one beside it, without compared symbols',
      action: () => ({ type: 'pane/split', paneId: 'pane-1', direction: 'VERTICAL' }),
      check: (b, a) => {
        const leaves = mainPanes(a);
        expect(leaves).toEqual(['pane-1', leaves[1], secondPane(b)]);
        expect(selectActivePane(a)?.paneId).toBe(leaves[1]);
        expect(selectActivePane(a)?.compareSymbols).toEqual([]);
      },
    },
    {
      name: 'a saved layout replaces the active tab only',
      action: () => ({ type: 'layout/load', record: layout(serializeWorkspace(createWorkspace({ timeframe: '4h' }))) }),
      check: (b, a) => {
        expect(selectActiveTab(a).activeLayoutId).toBe('ws-2');
        expect(selectActivePane(a)?.timeframe).toBe('4h');
        expect(a.tabs[1]).toBe(b.tabs[1]);
        expect(a.tabs[2]).toBe(b.tabs[2]);
      },
    },
    {
      name: 'a deleted formula leaves every pane of every tab, and the panes stay',
      action: () => ({ type: 'formula/deleted', formulaId: 'f1' }),
      check: (b, a) => {
        const kinds = a.tabs.flatMap((t) => Object.values(t.workspace.panes).flatMap((p) => p.indicators.map((i) => i.kind)));
        expect(kinds).not.toContain('CUSTOM:f1');
        expect(a.tabs.map((t) => leafPaneIds(t.workspace.root))).toEqual(b.tabs.map((t) => leafPaneIds(t.workspace.root)));
        expect(a.tabs[2]).toBe(b.tabs[2]);
      },
    },
    {
      name: 'a saved formula joins the target pane of the active tab once',
      before: (s) => [{ type: 'indicator/remove', paneId: secondPane(s), instanceId: custom.instanceId }],
      action: (s) => ({ type: 'formula/saved', metadata: formulaMeta, addToChart: true, targetPaneId: secondPane(s), nowMs: 5 }),
      check: (b, a) => {
        expect(formulaCount(b, secondPane(b))).toBe(0);
        expect(formulaCount(a, secondPane(b))).toBe(1);
        expect(formulaCount(a, 'pane-1')).toBe(1);
      },
    },
    {
      name: 'a symbol picked on the new-tab page fills that tab and makes it a normal one',
      before: () => [{ type: 'tab/select', tabId: 'fresh' }],
      action: () => ({ type: 'search/select', mode: 'SWITCH_PANE', paneId: 'pane-1', symbolId: 'US:NASDAQ:NVDA', newTabPageShown: true }),
      check: (b, a) => {
        expect(selectActiveTab(a).id).toBe('fresh');
        expect(selectActiveTab(a).isNewTab).toBeUndefined();
        expect(selectActivePane(a)?.symbolId).toBe('US:NASDAQ:NVDA');
        expect(a.tabs[0]).toBe(b.tabs[0]);
        expect(a.tabs[1]).toBe(b.tabs[1]);
      },
    },
  ];

  it.each(cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const fresh = fixture();
    const start = (c.before?.(fresh) ?? []).reduce(workspaceReducer, fresh);
    const after = workspaceReducer(start, c.action(start));
    expectWhole(after);
    c.check(start, after);
  });

  // An action that changes nothing answers the same state, so the tabs document and the
  // session autosave are not written again.
  it.each<[string, (s: TabsState) => WorkspaceAction]>([
    ['selecting an unknown tab', () => ({ type: 'tab/select', tabId: 'nope' })],
    ['selecting the active tab', () => ({ type: 'tab/select', tabId: 'main' })],
    ['closing an unknown tab', () => ({ type: 'tab/close', tabId: 'nope' })],
    ['moving a tab onto itself', () => ({ type: 'tab/move', tabId: 'solo', targetId: 'solo' })],
    ['closing an unknown pane', () => ({ type: 'pane/close', paneId: 'nope' })],
    ['focusing a pane outside the layout', () => ({ type: 'pane/focus', paneId: 'nope' })],
    ['focusing the active pane', () => ({ type: 'pane/focus', paneId: 'pane-1' })],
    ['resizing an unknown split', () => ({ type: 'split/resize', splitId: 'nope', ratio: 0.3 })],
    ['resizing to no number', (s) => ({ type: 'split/resize', splitId: splitIds(selectActiveTab(s).workspace.root)[0]!, ratio: Number.NaN })],
    ['restoring when nothing is maximised', () => ({ type: 'pane/restoreMaximized' })],
    ['loading a layout that does not parse', () => ({ type: 'layout/load', record: layout('{broken') })],
    ['forgetting a layout no tab shows', () => ({ type: 'layout/deleted', layoutId: 'ws-9' })],
    ['removing an unknown indicator', () => ({ type: 'indicator/remove', paneId: 'pane-1', instanceId: 'nope' })],
    ['patching a pane with its own values', () => ({ type: 'pane/patch', paneId: 'pane-1', fields: { showVolume: true } })],
    ['deleting a formula nobody uses', () => ({ type: 'formula/deleted', formulaId: 'f9' })],
    ['normalising timeframes every route serves', () => ({ type: 'panes/normaliseTimeframes' })],
    ['a screen transition that keeps the workspace', () => ({ type: 'workspace/apply', update: (ws) => ws })],
  ])('%s keeps the very same state', (_name, makeAction) => {
    const before = fixture();
    expect(workspaceReducer(before, makeAction(before))).toBe(before);
  });

  it('addresses panes in the active tab only, and never closes the last pane of a tab', () => {
    // "solo" has a pane-1 of its own; with it active, pane-1 of "main" is out of reach.
    const s = workspaceReducer(fixture(), { type: 'tab/select', tabId: 'solo' });
    expect(workspaceReducer(s, { type: 'pane/close', paneId: 'pane-1' })).toBe(s);
    const patched = workspaceReducer(s, { type: 'pane/patch', paneId: 'pane-1', fields: { candleStyle: 'LINE' } });
    expect(selectActivePane(patched)?.candleStyle).toBe('LINE');
    expect(patched.tabs[0]).toBe(s.tabs[0]);
    // The last tab stays too.
    const last: TabsState = { tabs: [s.tabs[1]!], activeTabId: 'solo' };
    expect(workspaceReducer(last, { type: 'tab/close', tabId: 'solo' })).toBe(last);
  });

  it('moves every pane of every tab onto a timeframe its route serves once routes are known', () => {
    const routes: ProviderStatus[] = [
      { id: 'yahoo', enabled: true, timeframeRanges: [{ unit: 'd', min: 1, max: 1 }], chartRoutes: [{ market: 'US', exchange: 'NASDAQ', selected: true }] },
    ];
    const before = workspaceReducer(fixture(), { type: 'pane/patch', paneId: 'pane-1', fields: { symbolId: 'US:NASDAQ:NVDA', timeframe: '15m' } });
    setTimeframeRoutes(routes);
    const after = workspaceReducer(before, { type: 'panes/normaliseTimeframes' });
    expect(selectActivePane(after)?.timeframe).toBe('1d');
    // "solo" is on AAPL 1d already and crypto has no route here: both stay as they were.
    expect(after.tabs[1]).toBe(before.tabs[1]);
    expect(selectActiveTab(after).workspace.panes[secondPane(before)]).toBe(selectActiveTab(before).workspace.panes[secondPane(before)]);
  });

  it('lets "duplicate previous tab" copy only from a tab that shows panes', () => {
    const s = workspaceReducer(fixture(), { type: 'tab/select', tabId: 'fresh' });
    expect(selectHasPreviousTab(s)).toBe(true);
    const copied = workspaceReducer(s, { type: 'tab/duplicatePrevious' });
    expect(selectActiveTab(copied).isNewTab).toBeUndefined();
    expect(selectActiveTab(copied).workspace).toEqual(s.tabs[1]!.workspace);
    expect(selectActiveTab(copied).workspace.panes['pane-1']).not.toBe(s.tabs[1]!.workspace.panes['pane-1']);
    const alone: TabsState = { tabs: [s.tabs[2]!], activeTabId: 'fresh' };
    expect(selectHasPreviousTab(alone)).toBe(false);
    expect(workspaceReducer(alone, { type: 'tab/duplicatePrevious' })).toBe(alone);
  });

  it('restores a session into the active tab and keeps its layout id when the restore names none', () => {
    const restored = createWorkspace({ symbolId: 'CN:SSE:600519', timeframe: '1d' });
    const a = workspaceReducer(fixture(), { type: 'layout/restore', workspace: restored, activeLayoutId: null });
    expect(selectActiveTab(a)).toMatchObject({ id: 'main', activeLayoutId: 'ws-1', workspace: restored });
    const b = workspaceReducer(fixture(), { type: 'layout/restore', workspace: restored, activeLayoutId: 'ws-3' });
    expect(selectActiveTab(b).activeLayoutId).toBe('ws-3');
  });
});
