// The shell's workspace operations as pure state transitions: tabs, saved layouts,
// symbol and timeframe routing through link groups, compared symbols, indicators and
// custom formulas. Each takes the newest state and answers the next one (the very same
// value when nothing changes); the shell performs the side effects (core commands,
// broadcasts, toasts, closing dialogs) that the answers describe.

import { createIndicatorInstance, type IndicatorMeta } from '../model/indicator_catalog';
import { translate, type Translate } from '../workspace/i18n/translate';
import { isTimeframeSupported, nearestSupportedTimeframe } from '../model/timeframe_support';
import type { IndicatorInstance, SymbolId, Timeframe } from '../model/records';
import { addCompareSymbol, clearCompareSymbols, rebaseCompareSymbols, removeCompareSymbol, type CompareChange } from './compare_symbols';
import {
  activePaneOf,
  applyGridPreset,
  createWorkspace,
  DEFAULT_SYMBOL_ID,
  leafPaneIds,
  parseWorkspace,
  putPane,
  serializeWorkspace,
  type GridPresetId,
  type Workspace,
  type WorkspaceTab,
} from './workspace_model';
import type { TabsState, WorkspaceLayoutRecord } from './workspace_storage';
import { copyIndicatorInstance, type PaneConfig } from '../model/pane';
import type { LinkGroup } from '../../chart-engine/domain';

const hasOwn = (o: object, key: string) => Object.prototype.hasOwnProperty.call(o, key);

function randomBase36(length: number): string {
  let out = '';
  for (let i = 0; i < length; i += 1) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

/** A message for the shell's toast, read in the language of the moment it is shown. */
export type ShellNotice = { key: string; vars?: Readonly<Record<string, string | number>> };

export function noticeText(notice: ShellNotice, locale: string): string {
  return translate(locale, notice.key, notice.vars);
}

// ---- Reaching the active tab and its panes -----------------------------------------

export function activeTabOf(state: TabsState): WorkspaceTab | undefined {
  return state.tabs.find((t) => t.id === state.activeTabId);
}

/** The state with the active tab replaced; the same state when `fn` answers the same tab. */
export function updateActiveTab(state: TabsState, fn: (tab: WorkspaceTab) => WorkspaceTab): TabsState {
  const index = state.tabs.findIndex((t) => t.id === state.activeTabId);
  if (index < 0) return state;
  const tab = state.tabs[index]!;
  const next = fn(tab);
  if (next === tab) return state;
  const tabs = [...state.tabs];
  tabs[index] = next;
  return { ...state, tabs };
}

/** The state with the active tab's workspace run through `fn`. */
export function updateActiveWorkspace(state: TabsState, fn: (workspace: Workspace) => Workspace): TabsState {
  return updateActiveTab(state, (tab) => {
    const workspace = fn(tab.workspace);
    return workspace === tab.workspace ? tab : { ...tab, workspace };
  });
}

/** The workspace with one pane run through `fn`; the same workspace when nothing changes. */
export function updatePane(workspace: Workspace, paneId: string, fn: (pane: PaneConfig) => PaneConfig): Workspace {
  if (!hasOwn(workspace.panes, paneId)) return workspace;
  const pane = workspace.panes[paneId]!;
  const next = fn(pane);
  if (next === pane) return workspace;
  return { ...workspace, panes: { ...workspace.panes, [paneId]: next } };
}

/** The workspace with every pane run through `fn`, leaving unchanged panes shared. */
function mapPanes(workspace: Workspace, fn: (pane: PaneConfig) => PaneConfig): Workspace {
  let changed = false;
  const panes: Record<string, PaneConfig> = {};
  for (const [id, pane] of Object.entries(workspace.panes)) {
    const next = fn(pane);
    if (next !== pane) changed = true;
    putPane(panes, id, next);
  }
  return changed ? { ...workspace, panes } : workspace;
}

/** Every pane of every tab run through `fn`, leaving unchanged tabs shared. */
function mapAllPanes(tabs: TabsState, fn: (pane: PaneConfig) => PaneConfig): TabsState {
  let changed = false;
  const next = tabs.tabs.map((tab) => {
    const workspace = mapPanes(tab.workspace, fn);
    if (workspace === tab.workspace) return tab;
    changed = true;
    return { ...tab, workspace };
  });
  return changed ? { ...tabs, tabs: next } : tabs;
}

function panesInLeafOrder(workspace: Workspace): PaneConfig[] {
  return leafPaneIds(workspace.root)
    .filter((id) => hasOwn(workspace.panes, id))
    .map((id) => workspace.panes[id]!);
}

/** Every pane of every tab on a timeframe its route serves; the same state when none moves. */
export function normaliseTimeframes(state: TabsState): TabsState {
  return mapAllPanes(state, (pane) => {
    const timeframe = nearestSupportedTimeframe(pane.symbolId, pane.timeframe);
    return timeframe === pane.timeframe ? pane : { ...pane, timeframe };
  });
}

// ---- Tabs ----------------------------------------------------------------------------

export function newTabId(nowMs: number = Date.now()): string {
  return `tab-${nowMs.toString(36)}-${randomBase36(3)}`;
}

export function selectTab(state: TabsState, tabId: string): TabsState {
  if (state.activeTabId === tabId || !state.tabs.some((t) => t.id === tabId)) return state;
  return { ...state, activeTabId: tabId };
}

/**
 * The tab a new tab takes its symbol and timeframe from: the active tab unless it shows
 * the new-tab page, else the last normal tab, else the first.
 */
export function addTabSource(state: TabsState): WorkspaceTab | undefined {
  const active = activeTabOf(state);
  if (active && active.isNewTab !== true) return active;
  for (let i = state.tabs.length - 1; i >= 0; i -= 1) if (state.tabs[i]!.isNewTab !== true) return state.tabs[i];
  return state.tabs[0];
}

export function addTab(state: TabsState, nowMs: number = Date.now()): TabsState {
  const source = addTabSource(state);
  const pane = source ? activePaneOf(source.workspace) : undefined;
  let id = newTabId(nowMs);
  while (state.tabs.some((t) => t.id === id)) id = newTabId(nowMs);
  const tab: WorkspaceTab = {
    id,
    activeLayoutId: null,
    isNewTab: true,
    workspace: createWorkspace({ symbolId: pane?.symbolId ?? DEFAULT_SYMBOL_ID, timeframe: pane?.timeframe ?? '15m' }),
  };
  return { tabs: [...state.tabs, tab], activeTabId: id };
}

export function closeTab(state: TabsState, tabId: string): TabsState {
  const index = state.tabs.findIndex((t) => t.id === tabId);
  if (state.tabs.length <= 1 || index < 0) return state;
  const tabs = state.tabs.filter((t) => t.id !== tabId);
  const activeTabId = state.activeTabId === tabId ? (tabs[index] ?? tabs[tabs.length - 1]!).id : state.activeTabId;
  return { tabs, activeTabId };
}

/** A title, or nothing to go back to the default title. */
export function renameTab(state: TabsState, tabId: string, title: string | undefined): TabsState {
  const index = state.tabs.findIndex((t) => t.id === tabId);
  if (index < 0) return state;
  const tab = state.tabs[index]!;
  if (tab.customTitle === title) return state;
  const next: WorkspaceTab = { ...tab };
  if (title === undefined) delete next.customTitle;
  else next.customTitle = title;
  const tabs = [...state.tabs];
  tabs[index] = next;
  return { ...state, tabs };
}

/** The moved tab takes the index the target had before the move. */
export function moveTab(state: TabsState, tabId: string, targetId: string): TabsState {
  if (tabId === targetId) return state;
  const from = state.tabs.findIndex((t) => t.id === tabId);
  const to = state.tabs.findIndex((t) => t.id === targetId);
  if (from < 0 || to < 0) return state;
  const tabs = [...state.tabs];
  const [moved] = tabs.splice(from, 1);
  tabs.splice(to, 0, moved!);
  return { ...state, tabs };
}

function asNormalTab(tab: WorkspaceTab, workspace: Workspace, activeLayoutId: string | null): WorkspaceTab {
  const next: WorkspaceTab = { ...tab, workspace, activeLayoutId };
  delete next.isNewTab;
  return next;
}

/** A preset chosen on the new-tab page fills the tab. */
export function startFromPreset(state: TabsState, preset: GridPresetId): TabsState {
  return updateActiveTab(state, (tab) =>
    asNormalTab(tab, preset === '1' ? tab.workspace : applyGridPreset(tab.workspace, preset), null),
  );
}

/** The tab "duplicate previous tab" copies: the nearest normal tab to the left, else any other normal tab. */
export function duplicateSourceTab(state: TabsState): WorkspaceTab | undefined {
  const index = state.tabs.findIndex((t) => t.id === state.activeTabId);
  for (let i = index - 1; i >= 0; i -= 1) if (state.tabs[i]!.isNewTab !== true) return state.tabs[i];
  return state.tabs.find((t, i) => i !== index && t.isNewTab !== true);
}

export function duplicatePreviousTab(state: TabsState): TabsState {
  const source = duplicateSourceTab(state);
  if (!source) return state;
  // Through the stored form, so the copy shares nothing with its source.
  const copy = parseWorkspace(serializeWorkspace(source.workspace));
  if (copy === null) return state;
  return updateActiveTab(state, (tab) => asNormalTab(tab, copy, source.activeLayoutId));
}

/** A preset from the layout popover or the keyboard; the tab no longer shows a saved layout. */
export function applyPresetToActiveTab(state: TabsState, preset: GridPresetId): TabsState {
  return updateActiveTab(state, (tab) => ({ ...tab, activeLayoutId: null, workspace: applyGridPreset(tab.workspace, preset) }));
}

// ---- Saved layouts -------------------------------------------------------------------

export function newLayoutRecord(workspace: Workspace, name: string, isDetached: boolean, nowMs: number = Date.now()): WorkspaceLayoutRecord {
  return { id: `ws-${nowMs.toString(36)}`, name, isActive: !isDetached, payloadJson: serializeWorkspace(workspace), updatedAtMs: nowMs };
}

/** The active tab names the layout it was saved as. */
export function markActiveTabLayout(state: TabsState, layoutId: string): TabsState {
  return updateActiveTab(state, (tab) => (tab.activeLayoutId === layoutId ? tab : { ...tab, activeLayoutId: layoutId }));
}

/**
 * A saved layout opened into the active tab: the next state and the parsed workspace,
 * or nothing when the layout's text does not parse (the shell shows the invalid notice).
 */
export function loadLayoutIntoActiveTab(
  state: TabsState,
  record: WorkspaceLayoutRecord,
): { state: TabsState; workspace: Workspace } | null {
  const workspace = parseWorkspace(record.payloadJson);
  if (workspace === null) return null;
  return { state: updateActiveTab(state, (tab) => asNormalTab(tab, workspace, record.id)), workspace };
}

export const INVALID_LAYOUT_NOTICE: ShellNotice = { key: 'toast.invalidLayout' };

/** After a delete: no tab names the deleted layout any more. */
export function forgetDeletedLayout(state: TabsState, layoutId: string): TabsState {
  if (!state.tabs.some((t) => t.activeLayoutId === layoutId)) return state;
  return { ...state, tabs: state.tabs.map((t) => (t.activeLayoutId === layoutId ? { ...t, activeLayoutId: null } : t)) };
}

// ---- Pane settings -------------------------------------------------------------------

export function setActivePane(workspace: Workspace, paneId: string): Workspace {
  if (workspace.activePaneId === paneId || !leafPaneIds(workspace.root).includes(paneId)) return workspace;
  return { ...workspace, activePaneId: paneId };
}

export type PanePatch = Partial<Omit<PaneConfig, 'paneId'>>;

export function patchPane(workspace: Workspace, paneId: string, fields: PanePatch): Workspace {
  return updatePane(workspace, paneId, (pane) => {
    const keys = Object.keys(fields) as (keyof PanePatch)[];
    if (keys.every((k) => fields[k] === undefined || pane[k] === fields[k])) return pane;
    const next: PaneConfig = { ...pane };
    for (const k of keys) if (fields[k] !== undefined) (next as Record<string, unknown>)[k] = fields[k];
    return next;
  });
}

function withCompare(pane: PaneConfig, change: CompareChange): PaneConfig {
  return { ...pane, compareSymbols: change.compareSymbols, scaleMode: change.scaleMode };
}

/** The pane switched to a new main symbol: compared list rebased, timeframe normalised. */
function switchSymbol(pane: PaneConfig, symbolId: SymbolId): PaneConfig {
  return { ...withCompare(pane, rebaseCompareSymbols(pane, symbolId)), symbolId, timeframe: nearestSupportedTimeframe(symbolId, pane.timeframe) };
}

/** What goes to the other windows after a linked choice. */
export type LinkBroadcast = { paneId: string; linkGroup: LinkGroup; symbolId: SymbolId | null; timeframe: Timeframe | null };

export type RoutedChange = { workspace: Workspace; broadcast: LinkBroadcast | null };

/** A symbol chosen for a pane, followed by its link group when the pane syncs symbols. */
export function chooseSymbol(workspace: Workspace, paneId: string, symbolId: SymbolId): RoutedChange {
  if (!hasOwn(workspace.panes, paneId)) return { workspace, broadcast: null };
  const pane = workspace.panes[paneId]!;
  if (pane.linkGroup !== 'NONE' && pane.syncSymbol) {
    const group = pane.linkGroup;
    const next = mapPanes(workspace, (p) =>
      p.linkGroup === group && p.syncSymbol && p.symbolId !== symbolId ? switchSymbol(p, symbolId) : p,
    );
    // Sent even when no pane here changed: another window may still show another symbol.
    return { workspace: next, broadcast: { paneId, linkGroup: group, symbolId, timeframe: null } };
  }
  return {
    workspace: updatePane(workspace, paneId, (p) => (p.symbolId === symbolId ? p : switchSymbol(p, symbolId))),
    broadcast: null,
  };
}

/** A timeframe chosen for a pane; ignored when the pane's route does not serve it. */
export function chooseTimeframe(workspace: Workspace, paneId: string, timeframe: Timeframe): RoutedChange {
  if (!hasOwn(workspace.panes, paneId)) return { workspace, broadcast: null };
  const pane = workspace.panes[paneId]!;
  if (!isTimeframeSupported(pane.symbolId, timeframe)) return { workspace, broadcast: null };
  if (pane.linkGroup !== 'NONE' && pane.syncTimeframe) {
    const group = pane.linkGroup;
    const next = mapPanes(workspace, (p) =>
      p.linkGroup === group && p.syncTimeframe && p.timeframe !== timeframe && isTimeframeSupported(p.symbolId, timeframe)
        ? { ...p, timeframe }
        : p,
    );
    return { workspace: next, broadcast: { paneId, linkGroup: group, symbolId: null, timeframe } };
  }
  return { workspace: updatePane(workspace, paneId, (p) => (p.timeframe === timeframe ? p : { ...p, timeframe })), broadcast: null };
}

/** Another window's linked choice, applied to this window's active workspace. */
export function applyRemoteLinkChange(
  workspace: Workspace,
  linkGroup: LinkGroup,
  symbolId: SymbolId | null,
  timeframe: Timeframe | null,
): Workspace {
  if (linkGroup === 'NONE') return workspace;
  return mapPanes(workspace, (p) => {
    if (p.linkGroup !== linkGroup) return p;
    const symbol = symbolId !== null && p.syncSymbol ? symbolId : p.symbolId;
    const wanted = timeframe !== null && p.syncTimeframe && isTimeframeSupported(symbol, timeframe) ? timeframe : p.timeframe;
    const tf = nearestSupportedTimeframe(symbol, wanted);
    return symbol === p.symbolId && tf === p.timeframe ? p : { ...p, symbolId: symbol, timeframe: tf };
  });
}

export type SyncFlag = 'syncSymbol' | 'syncCrosshair' | 'syncTimeframe' | 'syncViewport';
export const SYNC_FLAGS: readonly SyncFlag[] = ['syncSymbol', 'syncCrosshair', 'syncTimeframe', 'syncViewport'];

/** A pane joining a group takes over the sync flags of the group's members. */
export function changeLinkGroup(workspace: Workspace, paneId: string, linkGroup: LinkGroup): Workspace {
  return updatePane(workspace, paneId, (pane) => {
    if (pane.linkGroup === linkGroup) return pane;
    const member = linkGroup === 'NONE' ? undefined : panesInLeafOrder(workspace).find((p) => p.paneId !== paneId && p.linkGroup === linkGroup);
    const next: PaneConfig = { ...pane, linkGroup };
    if (member) for (const f of SYNC_FLAGS) next[f] = member[f];
    return next;
  });
}

/** Flips a flag on the pane and, for a linked pane, on every member of its group. */
export function toggleSyncFlag(workspace: Workspace, paneId: string, flag: SyncFlag): Workspace {
  if (!hasOwn(workspace.panes, paneId)) return workspace;
  const pane = workspace.panes[paneId]!;
  const value = !pane[flag];
  if (pane.linkGroup === 'NONE') return updatePane(workspace, paneId, (p) => ({ ...p, [flag]: value }));
  return mapPanes(workspace, (p) => (p.linkGroup === pane.linkGroup && p[flag] !== value ? { ...p, [flag]: value } : p));
}

// ---- Compared symbols ------------------------------------------------------------------

export function compareAdd(workspace: Workspace, paneId: string, symbolId: SymbolId): Workspace {
  return updatePane(workspace, paneId, (pane) => {
    const change = addCompareSymbol(pane, symbolId);
    return change === null ? pane : withCompare(pane, change);
  });
}

export function compareRemove(workspace: Workspace, paneId: string, symbolId: SymbolId): Workspace {
  return updatePane(workspace, paneId, (pane) => withCompare(pane, removeCompareSymbol(pane, symbolId)));
}

export function compareClear(workspace: Workspace, paneId: string): Workspace {
  return updatePane(workspace, paneId, (pane) =>
    pane.compareSymbols.length === 0 && pane.scaleMode !== 'PERCENTAGE' ? pane : withCompare(pane, clearCompareSymbols(pane)),
  );
}

/**
 * A symbol chosen in the search while the new-tab page shows: the target pane switches
 * directly (linked panes are not followed) and the tab becomes a normal tab.
 */
export function switchPaneOnNewTab(state: TabsState, paneId: string, symbolId: SymbolId): TabsState {
  return updateActiveTab(state, (tab) => {
    if (!hasOwn(tab.workspace.panes, paneId)) return tab;
    const workspace = updatePane(tab.workspace, paneId, (p) => switchSymbol(p, symbolId));
    return asNormalTab(tab, workspace, null);
  });
}

export type SearchSelectionMode = 'SWITCH_PANE' | 'ADD_COMPARE' | 'ADD_WATCHLIST';

/**
 * The tabs side of a symbol picked in the search: a compare addition or a symbol switch
 * of the target pane (linked on a normal tab, direct on the new-tab page). Additions to
 * the watchlist touch only the groups (`addFromSearch`).
 */
export function applySearchSelection(
  state: TabsState,
  mode: SearchSelectionMode,
  paneId: string,
  symbolId: SymbolId,
  newTabPageShown: boolean,
): { state: TabsState; broadcast: LinkBroadcast | null } {
  if (mode === 'ADD_WATCHLIST') return { state, broadcast: null };
  if (mode === 'ADD_COMPARE') return { state: updateActiveWorkspace(state, (ws) => compareAdd(ws, paneId, symbolId)), broadcast: null };
  if (newTabPageShown) return { state: switchPaneOnNewTab(state, paneId, symbolId), broadcast: null };
  let broadcast: LinkBroadcast | null = null;
  const next = updateActiveWorkspace(state, (ws) => {
    const routed = chooseSymbol(ws, paneId, symbolId);
    broadcast = routed.broadcast;
    return routed.workspace;
  });
  return { state: next, broadcast };
}

/** The symbol catalog with a chosen symbol added when no entry has its id. */
export function withCatalogSymbol<T extends { id: string }>(catalog: readonly T[], symbol: T): readonly T[] {
  return catalog.some((s) => s.id === symbol.id) ? catalog : [...catalog, symbol];
}

// ---- Indicators -------------------------------------------------------------------------

function setIndicators(workspace: Workspace, paneId: string, fn: (list: IndicatorInstance[], pane: PaneConfig) => IndicatorInstance[]): Workspace {
  return updatePane(workspace, paneId, (pane) => {
    const next = fn(pane.indicators, pane);
    return next === pane.indicators ? pane : { ...pane, indicators: next };
  });
}

export function addIndicator(workspace: Workspace, paneId: string, entry: IndicatorMeta, nowMs: number = Date.now()): Workspace {
  return setIndicators(workspace, paneId, (list, pane) => [...list, createIndicatorInstance(entry, list, pane.symbolId, nowMs)]);
}

export function toggleIndicatorVisibility(workspace: Workspace, paneId: string, instanceId: string): Workspace {
  return setIndicators(workspace, paneId, (list) =>
    list.some((i) => i.instanceId === instanceId) ? list.map((i) => (i.instanceId === instanceId ? { ...i, visible: !i.visible } : i)) : list,
  );
}

export function replaceIndicator(workspace: Workspace, paneId: string, instance: IndicatorInstance): Workspace {
  return setIndicators(workspace, paneId, (list) =>
    list.some((i) => i.instanceId === instance.instanceId) ? list.map((i) => (i.instanceId === instance.instanceId ? instance : i)) : list,
  );
}

export function removeIndicator(workspace: Workspace, paneId: string, instanceId: string): Workspace {
  return setIndicators(workspace, paneId, (list) =>
    list.some((i) => i.instanceId === instanceId) ? list.filter((i) => i.instanceId !== instanceId) : list,
  );
}

/**
 * Moves an instance `step` places among the instances of its own placement (main chart or
 * sub-pane); a kind the catalog does not know counts as a sub-pane indicator.
 */
export function moveIndicator(
  workspace: Workspace,
  paneId: string,
  instanceId: string,
  step: number,
  catalog: readonly IndicatorMeta[],
): Workspace {
  const placementOf = (kind: string) => {
    let found: IndicatorMeta | undefined;
    for (const e of catalog) if (e.kind === kind) found = e;
    return found?.placement ?? 'SUB_PANE';
  };
  return setIndicators(workspace, paneId, (list) => {
    const moved = list.find((i) => i.instanceId === instanceId);
    if (!moved || !Number.isInteger(step) || step === 0) return list;
    const placement = placementOf(moved.kind);
    const group = list.map((inst, index) => ({ inst, index })).filter((e) => placementOf(e.inst.kind) === placement);
    const at = group.findIndex((e) => e.inst === moved);
    const target = group[at + step];
    if (!target) return list;
    const next = [...list];
    next[group[at]!.index] = target.inst;
    next[target.index] = moved;
    return next;
  });
}

/** Copies of a template's instances with fresh ids, so repeated applications never collide. */
export function templateInstances(instances: readonly IndicatorInstance[], nowMs: number = Date.now()): IndicatorInstance[] {
  const stamp = nowMs.toString(36);
  return instances.map((inst, index) => ({ ...copyIndicatorInstance(inst), instanceId: `${inst.kind.toLowerCase()}-tpl-${index}-${stamp}` }));
}

export function applyIndicatorTemplate(
  workspace: Workspace,
  paneId: string,
  instances: readonly IndicatorInstance[],
  nowMs: number = Date.now(),
): Workspace {
  return setIndicators(workspace, paneId, () => templateInstances(instances, nowMs));
}

// ---- Custom formulas ------------------------------------------------------------------

export type CustomIndicatorRecord = {
  id: string;
  name: string;
  updatedAtMs: number;
  [field: string]: unknown;
};

export type SavedCustomFormula = { record: CustomIndicatorRecord; metadata: IndicatorMeta };

export type CustomFormulaState = {
  customIndicators: readonly CustomIndicatorRecord[];
  catalog: readonly IndicatorMeta[];
  tabs: TabsState;
};

export const customFormulaKind = (id: string) => `CUSTOM:${id}`;

/** An instance brought in line with a formula's (new) parameters and outputs. */
function conformInstance(instance: IndicatorInstance, metadata: IndicatorMeta): IndicatorInstance {
  const params: Record<string, unknown> = {};
  for (const p of metadata.params) params[p.key] = hasOwn(instance.params ?? {}, p.key) ? instance.params[p.key] : p.defaultValue;
  const old = instance['colors'];
  const oldColors = typeof old === 'object' && old !== null ? (old as Record<string, unknown>) : {};
  const colors: Record<string, unknown> = {};
  for (const o of metadata.outputs) colors[o.key] = hasOwn(oldColors, o.key) ? oldColors[o.key] : o.defaultColor;
  return { ...instance, params, colors };
}

/**
 * The tabs side of a formula saved in the editor: every instance of its kind in every tab
 * follows its parameters and outputs, and with `addToChart` the target pane (else the
 * active pane) of the active tab gains one.
 */
export function conformSavedFormula(
  tabs: TabsState,
  metadata: IndicatorMeta,
  addToChart: boolean,
  targetPaneId: string | null,
  nowMs: number = Date.now(),
): TabsState {
  let next = mapAllPanes(tabs, (pane) =>
    pane.indicators.some((i) => i.kind === metadata.kind)
      ? { ...pane, indicators: pane.indicators.map((i) => (i.kind === metadata.kind ? conformInstance(i, metadata) : i)) }
      : pane,
  );
  if (addToChart) {
    next = updateActiveWorkspace(next, (workspace) => {
      const paneId = targetPaneId !== null && hasOwn(workspace.panes, targetPaneId) ? targetPaneId : activePaneOf(workspace)?.paneId;
      if (paneId === undefined) return workspace;
      return setIndicators(workspace, paneId, (list, pane) =>
        list.some((i) => i.kind === metadata.kind) ? list : [...list, createIndicatorInstance(metadata, list, pane.symbolId, nowMs)],
      );
    });
  }
  return next;
}

/**
 * A formula saved in the editor: it heads the custom list, its catalog entry is replaced,
 * and the tabs follow it (`conformSavedFormula`).
 */
export function mergeSavedCustomFormula(
  state: CustomFormulaState,
  saved: SavedCustomFormula,
  addToChart: boolean,
  targetPaneId: string | null,
  nowMs: number = Date.now(),
): CustomFormulaState {
  const { record, metadata } = saved;
  const customIndicators = [record, ...state.customIndicators.filter((r) => r.id !== record.id)];
  const at = state.catalog.findIndex((e) => e.kind === metadata.kind);
  const catalog = at < 0 ? [...state.catalog, metadata] : state.catalog.map((e, i) => (i === at ? metadata : e));
  return { customIndicators, catalog, tabs: conformSavedFormula(state.tabs, metadata, addToChart, targetPaneId, nowMs) };
}

export function savedFormulaNotice(name: string): ShellNotice {
  return { key: 'customFormula.saved', vars: { name } };
}

/** The tabs without any instance of a deleted formula. */
export function removeFormulaInstances(tabs: TabsState, id: string): TabsState {
  const kind = customFormulaKind(id);
  return mapAllPanes(tabs, (pane) =>
    pane.indicators.some((i) => i.kind === kind) ? { ...pane, indicators: pane.indicators.filter((i) => i.kind !== kind) } : pane,
  );
}

/** A formula deleted in the core: gone from the list, the catalog and every pane of every tab. */
export function removeDeletedCustomFormula(state: CustomFormulaState, id: string): CustomFormulaState {
  const kind = customFormulaKind(id);
  return {
    customIndicators: state.customIndicators.filter((r) => r.id !== id),
    catalog: state.catalog.filter((e) => e.kind !== kind),
    tabs: removeFormulaInstances(state.tabs, id),
  };
}

export const DELETED_FORMULA_NOTICE: ShellNotice = { key: 'customFormula.deleted' };

/** The editor's starting record for "duplicate": no id yet, a marked name, never saved. */
export function duplicateCustomFormulaRecord(record: CustomIndicatorRecord, t: Translate): CustomIndicatorRecord {
  return { ...record, id: '', name: t('customFormula.copyName', { name: record.name }), updatedAtMs: 0 };
}
