// The workspace document of one window as a reducer: its tabs, each tab's tiled layout
// and pane settings, the active tab and the active pane. Every change is an action of
// the union below, answered by the pure operations of workspace_ops / workspace_model.
// An action that changes nothing answers the very same state, so the writers that watch
// the document (the tabs document, the session autosave) see no change either.
//
// Actions on panes and layout address the active tab, as the shell shows only that one.
//
//   const next = workspaceReducer(state, { type: 'pane/split', paneId: 'pane-1', direction: 'HORIZONTAL' });
//   const pane = selectActivePane(next);

import type { IndicatorMeta } from '../model/indicator_catalog';
import type { IndicatorInstance, SymbolId, Timeframe } from '../model/records';
import {
  leafPaneIds,
  removePane,
  setMagnetModeForAll,
  setSplitRatio,
  splitPane,
  toggleMaximizedPane,
  type GridPresetId,
  type SplitDirection,
  type Workspace,
  type WorkspaceTab,
} from './workspace_model';
import {
  activeTabOf,
  addIndicator,
  addTab,
  applyIndicatorTemplate,
  applyPresetToActiveTab,
  applyRemoteLinkChange,
  applySearchSelection,
  changeLinkGroup,
  chooseSymbol,
  chooseTimeframe,
  closeTab,
  compareClear,
  compareRemove,
  conformSavedFormula,
  duplicatePreviousTab,
  forgetDeletedLayout,
  loadLayoutIntoActiveTab,
  markActiveTabLayout,
  moveIndicator,
  moveTab,
  normaliseTimeframes,
  patchPane,
  removeFormulaInstances,
  removeIndicator,
  renameTab,
  replaceIndicator,
  selectTab,
  setActivePane,
  startFromPreset,
  toggleIndicatorVisibility,
  toggleSyncFlag,
  updateActiveTab,
  updateActiveWorkspace,
  type PanePatch,
  type SearchSelectionMode,
  type SyncFlag,
} from './workspace_ops';
import type { TabsState, WorkspaceLayoutRecord } from './workspace_storage';
import type { MagnetMode } from '../../chart-engine/interaction';
import type { PaneConfig } from '../model/pane';
import type { LinkGroup } from '../../chart-engine/domain';

// Actions that make ids or instances take the time from `nowMs`; left out, the clock's.
export type WorkspaceAction =
  // ---- Tabs
  | { type: 'tab/select'; tabId: string }
  | { type: 'tab/add'; nowMs?: number }
  | { type: 'tab/close'; tabId: string }
  | { type: 'tab/rename'; tabId: string; title: string | undefined }
  | { type: 'tab/move'; tabId: string; targetId: string }
  | { type: 'tab/startPreset'; preset: GridPresetId }
  | { type: 'tab/duplicatePrevious' }
  | { type: 'tab/applyPreset'; preset: GridPresetId }
  // ---- Saved layouts
  | { type: 'layout/restore'; workspace: Workspace; activeLayoutId: string | null }
  | { type: 'layout/load'; record: WorkspaceLayoutRecord }
  | { type: 'layout/saved'; layoutId: string }
  | { type: 'layout/deleted'; layoutId: string }
  // ---- The active tab's layout
  | { type: 'pane/focus'; paneId: string; maximize?: boolean }
  | { type: 'pane/split'; paneId: string; direction: SplitDirection }
  | { type: 'pane/close'; paneId: string }
  | { type: 'pane/toggleMaximize'; paneId: string }
  | { type: 'pane/restoreMaximized' }
  | { type: 'split/resize'; splitId: string; ratio: number }
  // ---- Pane settings and routing
  | { type: 'pane/patch'; paneId: string; fields: PanePatch }
  | { type: 'pane/chooseSymbol'; paneId: string; symbolId: SymbolId }
  | { type: 'pane/chooseTimeframe'; paneId: string; timeframe: Timeframe }
  | { type: 'pane/linkGroup'; paneId: string; linkGroup: LinkGroup }
  | { type: 'pane/toggleSync'; paneId: string; flag: SyncFlag }
  | { type: 'panes/magnetMode'; magnetMode: MagnetMode }
  | { type: 'panes/normaliseTimeframes' }
  | { type: 'link/remote'; linkGroup: LinkGroup; symbolId: SymbolId | null; timeframe: Timeframe | null }
  | { type: 'search/select'; mode: SearchSelectionMode; paneId: string; symbolId: SymbolId; newTabPageShown: boolean }
  | { type: 'compare/remove'; paneId: string; symbolId: SymbolId }
  | { type: 'compare/clear'; paneId: string }
  // ---- Indicators and custom formulas
  | { type: 'indicator/add'; paneId: string; entry: IndicatorMeta; nowMs?: number }
  | { type: 'indicator/toggleVisibility'; paneId: string; instanceId: string }
  | { type: 'indicator/replace'; paneId: string; instance: IndicatorInstance }
  | { type: 'indicator/remove'; paneId: string; instanceId: string }
  | { type: 'indicator/move'; paneId: string; instanceId: string; step: number; catalog: readonly IndicatorMeta[] }
  | { type: 'indicator/applyTemplate'; paneId: string; instances: readonly IndicatorInstance[]; nowMs?: number }
  | { type: 'formula/saved'; metadata: IndicatorMeta; addToChart: boolean; targetPaneId: string | null; nowMs?: number }
  | { type: 'formula/deleted'; formulaId: string }
  // ---- A screen's own transition of the active workspace (the plan rules' signal lines)
  | { type: 'workspace/apply'; update: (workspace: Workspace) => Workspace };

export function workspaceReducer(state: TabsState, action: WorkspaceAction): TabsState {
  const onWorkspace = (fn: (workspace: Workspace) => Workspace) => updateActiveWorkspace(state, fn);
  switch (action.type) {
    case 'tab/select':
      return selectTab(state, action.tabId);
    case 'tab/add':
      return addTab(state, action.nowMs);
    case 'tab/close':
      return closeTab(state, action.tabId);
    case 'tab/rename':
      return renameTab(state, action.tabId, action.title);
    case 'tab/move':
      return moveTab(state, action.tabId, action.targetId);
    case 'tab/startPreset':
      return startFromPreset(state, action.preset);
    case 'tab/duplicatePrevious':
      return duplicatePreviousTab(state);
    case 'tab/applyPreset':
      return applyPresetToActiveTab(state, action.preset);

    case 'layout/restore': {
      const { workspace, activeLayoutId } = action;
      return updateActiveTab(state, (tab) => ({ ...tab, workspace, activeLayoutId: activeLayoutId ?? tab.activeLayoutId }));
    }
    case 'layout/load':
      return loadLayoutIntoActiveTab(state, action.record)?.state ?? state;
    case 'layout/saved':
      return markActiveTabLayout(state, action.layoutId);
    case 'layout/deleted':
      return forgetDeletedLayout(state, action.layoutId);

    case 'pane/focus': {
      const { paneId, maximize } = action;
      return onWorkspace((ws) => {
        const next = setActivePane(ws, paneId);
        return maximize === true && next.maximizedPaneId !== paneId ? { ...next, maximizedPaneId: paneId } : next;
      });
    }
    case 'pane/split':
      return onWorkspace((ws) => splitPane(ws, action.paneId, action.direction));
    case 'pane/close':
      return onWorkspace((ws) => removePane(ws, action.paneId));
    case 'pane/toggleMaximize':
      return onWorkspace((ws) => toggleMaximizedPane(ws, action.paneId));
    case 'pane/restoreMaximized':
      return onWorkspace((ws) => (ws.maximizedPaneId == null ? ws : { ...ws, maximizedPaneId: null }));
    case 'split/resize':
      return onWorkspace((ws) => {
        const root = setSplitRatio(ws.root, action.splitId, action.ratio);
        return root === ws.root ? ws : { ...ws, root };
      });

    case 'pane/patch':
      return onWorkspace((ws) => patchPane(ws, action.paneId, action.fields));
    case 'pane/chooseSymbol':
      return onWorkspace((ws) => chooseSymbol(ws, action.paneId, action.symbolId).workspace);
    case 'pane/chooseTimeframe':
      return onWorkspace((ws) => chooseTimeframe(ws, action.paneId, action.timeframe).workspace);
    case 'pane/linkGroup':
      return onWorkspace((ws) => changeLinkGroup(ws, action.paneId, action.linkGroup));
    case 'pane/toggleSync':
      return onWorkspace((ws) => toggleSyncFlag(ws, action.paneId, action.flag));
    case 'panes/magnetMode':
      return onWorkspace((ws) => setMagnetModeForAll(ws, action.magnetMode));
    case 'panes/normaliseTimeframes':
      return normaliseTimeframes(state);
    case 'link/remote':
      return onWorkspace((ws) => applyRemoteLinkChange(ws, action.linkGroup, action.symbolId, action.timeframe));
    case 'search/select':
      return applySearchSelection(state, action.mode, action.paneId, action.symbolId, action.newTabPageShown).state;
    case 'compare/remove':
      return onWorkspace((ws) => compareRemove(ws, action.paneId, action.symbolId));
    case 'compare/clear':
      return onWorkspace((ws) => compareClear(ws, action.paneId));

    case 'indicator/add':
      return onWorkspace((ws) => addIndicator(ws, action.paneId, action.entry, action.nowMs));
    case 'indicator/toggleVisibility':
      return onWorkspace((ws) => toggleIndicatorVisibility(ws, action.paneId, action.instanceId));
    case 'indicator/replace':
      return onWorkspace((ws) => replaceIndicator(ws, action.paneId, action.instance));
    case 'indicator/remove':
      return onWorkspace((ws) => removeIndicator(ws, action.paneId, action.instanceId));
    case 'indicator/move':
      return onWorkspace((ws) => moveIndicator(ws, action.paneId, action.instanceId, action.step, action.catalog));
    case 'indicator/applyTemplate':
      return onWorkspace((ws) => applyIndicatorTemplate(ws, action.paneId, action.instances, action.nowMs));
    case 'formula/saved':
      return conformSavedFormula(state, action.metadata, action.addToChart, action.targetPaneId, action.nowMs);
    case 'formula/deleted':
      return removeFormulaInstances(state, action.formulaId);

    case 'workspace/apply':
      return onWorkspace(action.update);
  }
}

// ---- Selectors -------------------------------------------------------------------------

/** The active tab; the first tab when the active id names none. */
export function selectActiveTab(state: TabsState): WorkspaceTab {
  return activeTabOf(state) ?? state.tabs[0]!;
}

export function selectActiveWorkspace(state: TabsState): Workspace {
  return selectActiveTab(state).workspace;
}

/** The active pane of the active tab, or the first leaf's pane when the active id names none. */
export function selectActivePane(state: TabsState): PaneConfig | undefined {
  const workspace = selectActiveWorkspace(state);
  return workspace.panes[workspace.activePaneId] ?? workspace.panes[leafPaneIds(workspace.root)[0] ?? ''];
}

/** How many panes the active tab tiles. */
export function selectPaneCount(state: TabsState): number {
  return leafPaneIds(selectActiveWorkspace(state).root).length;
}

/** Whether another tab than the active one shows panes (one "duplicate previous tab" can copy). */
export function selectHasPreviousTab(state: TabsState): boolean {
  const active = selectActiveTab(state);
  return state.tabs.some((tab) => tab.id !== active.id && tab.isNewTab !== true);
}

/** Whether the active tab shows the new-tab page rather than its panes. */
export function selectNewTabShown(state: TabsState): boolean {
  return selectActiveTab(state).isNewTab === true;
}
