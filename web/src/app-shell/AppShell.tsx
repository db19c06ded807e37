// The window: its tabs and their tiled chart panes, the top bar, the side rail and every
// dialog. The workspace document (tabs, layout, panes) lives in the window's store
// (state/use_workspace) and changes only through its actions. This component lays the
// window out and composes the hooks that own its parts: the lists loaded from the core,
// what is open, the tab, pane and layout operations with their side effects, start-up,
// the keyboard, the drawing side and the plan side.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { feedWithoutCore } from '../chart-pane/feed_status';
import { SyncCoordinator } from '../chart-pane/sync_coordinator';
import * as api from '../commands';
import { useCoreConnection } from '../workspace/core_connection';
import { usePreferences } from '../workspace/i18n/preferences';
import { translate } from '../workspace/i18n/translate';
import { readWindowParams } from '../workspace/window_params';
import { useUpdateCheck } from '../settings/use_update_check';
import { asReplayEngine, useReplay } from '../replay/use_replay';
import { noticeText, type ShellNotice } from '../state/workspace_ops';
import { leafPaneIds } from '../state/workspace_model';
import { useWorkspaceStore, WorkspaceContext } from '../state/use_workspace';
import { selectActivePane, selectActiveTab } from '../state/workspace_store';
import { loadWorkspaceTabs } from '../state/workspace_storage';
import { ChartStage } from './ChartStage';
import { useDrawingSide, type DrawingEngine } from './drawing_side';
import { NewTabPage } from './NewTabPage';
import { usePlanShell } from './plan_shell';
import { ShellDialogs } from './ShellDialogs';
import { ShellPane } from './ShellPane';
import { ShellSidePanels } from './ShellSidePanels';
import { ShellTopBar } from './ShellTopBar';
import { TabBar } from './TabBar';
import { useActiveFeed } from './use_active_feed';
import { useBackupRestore } from './use_backup_restore';
import { useIndicatorDialogs } from './use_indicator_dialogs';
import { useOpenDialogs } from './use_open_dialogs';
import { usePaneOperations } from './use_pane_operations';
import { useProviderStatuses } from './use_provider_statuses';
import { useQuickTimeframe } from './use_quick_timeframe';
import { useShellLists } from './use_shell_lists';
import { useShellStartup } from './use_shell_startup';
import { useToast } from './use_toast';
import { useWindowKeys } from './use_window_keys';
import { useWindowTitle } from './use_window_title';
import type { PaneConfig } from '../model/pane';

export function AppShell({ firstRun = false }: { firstRun?: boolean }) {
  const { t, locale, themeMode } = usePreferences();
  const [params] = useState(readWindowParams);
  const { windowId, isDetached } = params;
  const [loaded] = useState(() => loadWorkspaceTabs(isDetached, params.initialPane));
  // The workspace document and its writers (the tabs document, the session autosave).
  const store = useWorkspaceStore({
    initial: () => ({ tabs: loaded.tabs, activeTabId: loaded.activeTabId }),
    isDetached,
    saveLayout: (record) => api.saveWorkspaceLayout(record),
  });
  const { state: tabsState, dispatch, persistence: persistenceOf } = store;

  // ---- Derived --------------------------------------------------------------------------
  const activeTab = selectActiveTab(tabsState);
  const showNewTabPage = !isDetached && activeTab.isNewTab === true;
  const workspace = activeTab.workspace;
  const leaves = useMemo(() => leafPaneIds(workspace.root), [workspace.root]);
  const multiPane = leaves.length > 1;
  const activePane: PaneConfig | undefined = selectActivePane(tabsState);

  // Callbacks made once read the newest values through these.
  const mirror = useRef({ tabsState, workspace, activePane, locale });
  mirror.current = { tabsState, workspace, activePane, locale };
  const alive = useRef(true);
  // Made after the hooks that close its dialogs; they reach it here.
  const drawingSideRef = useRef<ReturnType<typeof useDrawingSide> | null>(null);

  // ---- Lists, toasts and what is open ----------------------------------------------------
  const { toast, showToast } = useToast();
  const quick = useQuickTimeframe();
  const notify = useCallback((notice: ShellNotice) => showToast(noticeText(notice, mirror.current.locale)), [showToast]);
  const lists = useShellLists({ alive, windowId, notify });
  const providers = useProviderStatuses({ alive, isDetached, firstRun, dispatch });
  const updates = useUpdateCheck(isDetached);
  const initialPaneId = loaded.tabs.find((x) => x.id === loaded.activeTabId)?.workspace.activePaneId ?? '';
  const open = useOpenDialogs({ isDetached, initialPaneId, activePane, drawingSideRef, updates });
  const indicators = useIndicatorDialogs({ workspace, mirror, alive, lists, dispatch, notify });
  const backup = useBackupRestore({ persistenceOf, lists, bumpProviderRevision: providers.bumpProviderRevision, showToast, mirror });

  // ---- Cross-window sync and bar replay ---------------------------------------------------
  // One coordinator per window; panes find it through the context below.
  const [sync] = useState(() => new SyncCoordinator(windowId));
  useEffect(() => () => sync.destroy(), [sync]);
  const replay = useReplay({
    panes: () => {
      const ws = mirror.current.workspace;
      return leafPaneIds(ws.root).flatMap((id) => {
        const pane = ws.panes[id];
        return pane ? [{ paneId: id, symbolId: pane.symbolId, timeframe: pane.timeframe }] : [];
      });
    },
    activePaneId: () => mirror.current.activePane?.paneId ?? null,
    engine: (paneId) => asReplayEngine(sync.getEngine(paneId)),
    toast: (key, vars) => showToast(translate(mirror.current.locale, key, vars)),
  });

  useShellStartup({
    alive,
    windowId,
    isDetached,
    restoredFromTabsStorage: loaded.restoredFromTabsStorage,
    mirror,
    persistenceOf,
    dispatch,
    sync,
    lists,
    loadProviders: providers.loadProviders,
  });
  const { feed: activeFeed, onPaneFeed } = useActiveFeed(`${activeTab.id}:${activePane?.paneId ?? ''}`);
  // The top bar shows the active pane's feed as the pane itself shows it.
  const connection = useCoreConnection();
  const feed = feedWithoutCore(activeFeed, connection, t);

  // ---- Operations, the drawing side and the plan side -------------------------------------
  const ops = usePaneOperations({ isDetached, alive, mirror, persistenceOf, dispatch, sync, t, showToast, notify, lists, open, indicators, drawingSideRef });
  const planShellRef = useRef<ReturnType<typeof usePlanShell> | null>(null);
  // The drawing side and the plan side reach a pane's chart engine the same way.
  const paneEngine = (paneId: string) => (sync.getEngine(paneId) as DrawingEngine | null) ?? null;
  const drawingSide = useDrawingSide({
    workspace,
    activePane,
    engineOf: paneEngine,
    t,
    showToast,
    dispatch,
    focusPane: ops.onFocusPane,
    closeSidePanel: () => open.setSidePanel(null),
    beforeOpenWorkbench: () => {
      open.setLayoutPopoverOpen(false);
      open.setSettingsOpen(false);
      indicators.setIndicatorMenu(null);
    },
    planSession: (pane, regular) => planShellRef.current?.sessionFor(pane, regular) ?? (regular ? 'REGULAR' : undefined),
  });
  drawingSideRef.current = drawingSide;
  const planShell = usePlanShell({
    windowLabel: windowId,
    workspace,
    activePane,
    indicatorCatalog: lists.indicatorCatalog,
    engineOf: paneEngine,
    t,
    showToast,
    updateWorkspace: (update) => dispatch({ type: 'workspace/apply', update }),
    openPlanWorkbench: (paneId, options) => drawingSideRef.current?.openPlanWorkbench(paneId, options),
    closeWorkbench: () => drawingSideRef.current?.closeWorkbench(),
    chooseSymbol: ops.onChooseSymbol,
    chooseTimeframe: ops.onChooseTimeframe,
    openPushChannels: () => open.setPushChannelsOpen(true),
  });
  planShellRef.current = planShell;

  // ---- Keyboard and window title ------------------------------------------------------------
  useWindowKeys({
    isDetached,
    sync,
    workspace,
    activePane,
    showNewTabPage,
    open,
    indicators,
    onboardingOpen: providers.onboardingOpen,
    drawingSide,
    replay,
    quick,
    watchlistRef: lists.watchlistRef,
    t,
    showToast,
    ops,
    dispatch,
  });
  useWindowTitle({ windowId, isDetached, showNewTabPage, activePane, t });

  // ---- Layout -------------------------------------------------------------------------------
  const renderPane = (paneId: string) => {
    const config = workspace.panes[paneId];
    if (!config) return null;
    const key = `${activeTab.id}:${paneId}`;
    const { setIndicatorSettings } = indicators;
    return (
      <ShellPane
        key={key}
        paneKey={key}
        windowId={windowId}
        tabId={activeTab.id}
        config={config}
        isActive={paneId === workspace.activePaneId}
        isMultiPane={multiPane}
        isMaximized={workspace.maximizedPaneId === paneId}
        showHud={open.showHud && (!multiPane || workspace.maximizedPaneId === paneId)}
        themeMode={themeMode}
        symbols={lists.symbols}
        providerRevision={providers.providerRevision}
        indicatorCatalog={lists.indicatorCatalog}
        replayActive={replay.state.active}
        onFocus={ops.onFocusPane}
        onFeed={onPaneFeed}
        onOpenDataSources={open.openDataSources}
        onOpenSymbolSearch={(id) => open.openSearch('SWITCH_PANE', id)}
        onChangeTimeframe={ops.onChooseTimeframe}
        onChangeLinkGroup={ops.onLinkGroup}
        onToggleSync={ops.onToggleSync}
        onPatch={ops.onPatchPane}
        onOpenIndicators={indicators.setIndicatorsModalPane}
        onRemoveCompare={(id, symbolId) => dispatch({ type: 'compare/remove', paneId: id, symbolId })}
        onClearCompares={(id) => dispatch({ type: 'compare/clear', paneId: id })}
        onToggleIndicatorVisibility={(id, inst) => dispatch({ type: 'indicator/toggleVisibility', paneId: id, instanceId: inst })}
        onEditIndicator={(id, inst) => setIndicatorSettings({ paneId: id, instanceId: inst })}
        onRemoveIndicator={(id, inst) => {
          setIndicatorSettings((x) => (x?.instanceId === inst ? null : x));
          dispatch({ type: 'indicator/remove', paneId: id, instanceId: inst });
        }}
        onMoveIndicator={(id, inst, step) => dispatch({ type: 'indicator/move', paneId: id, instanceId: inst, step, catalog: lists.indicatorCatalog })}
        onIndicatorContextMenu={(id, inst, ref, x, y) => indicators.setIndicatorMenu({ paneId: id, instanceId: inst, ref, x, y })}
        onSplit={ops.onSplit}
        onToggleMaximize={ops.onToggleMaximize}
        onClosePane={ops.onClosePane}
        onDetachWindow={ops.onDetachWindow}
        onToast={showToast}
        drawingHandlers={drawingSide.paneHandlers}
        planSide={planShell.paneSide(config)}
      />
    );
  };

  const toastEl = toast !== null && (
    <div className="qx-toast" role="status">
      {toast}
    </div>
  );

  const shell = (
    <div className="qx-shell" data-window-id={windowId} data-first-run={firstRun ? 'true' : 'false'}>
      {!isDetached && <TabBar onSelectTab={ops.onSelectTab} onAddTab={ops.onAddTab} onCloseTab={ops.onCloseTab} />}
      {showNewTabPage ? (
        <div className="qx-newtab-stage">
          <NewTabPage
            layouts={lists.savedLayouts}
            onSelectWorkspace={ops.onLoadLayout}
            onDeleteWorkspace={ops.onDeleteLayout}
            onOpenSymbolSearch={() => open.openSearch('SWITCH_PANE', workspace.activePaneId)}
          />
          {toastEl}
        </div>
      ) : (
        <>
          <ShellTopBar
            isDetached={isDetached}
            activePane={activePane}
            feed={feed}
            connection={connection}
            paneCount={leaves.length}
            open={open}
            indicators={indicators}
            lists={lists}
            ops={ops}
            drawingSide={drawingSide}
            replay={replay}
            updates={updates}
          />
          <div className="qx-workspace">
            {drawingSide.rail}
            <ChartStage
              sync={sync}
              renderPane={renderPane}
              quickTf={quick.quickTf}
              replay={replay}
              drawingToolbar={drawingSide.toolbar}
              toast={toastEl}
            />
            <ShellSidePanels
              windowId={windowId}
              activePane={activePane}
              open={open}
              lists={lists}
              providerRevision={providers.providerRevision}
              watchlistStoreRevision={backup.watchlistStoreRevision}
              onChooseSymbol={ops.onChooseSymbol}
              drawingSide={drawingSide}
              planShell={planShell}
            />
          </div>
        </>
      )}
      <ShellDialogs
        workspace={workspace}
        activePane={activePane}
        showNewTabPage={showNewTabPage}
        mirror={mirror}
        dispatch={dispatch}
        showToast={showToast}
        open={open}
        indicators={indicators}
        lists={lists}
        providers={providers}
        updates={updates}
        ops={ops}
        drawingSide={drawingSide}
        planShell={planShell}
        onBackupRestored={backup.onBackupRestored}
      />
    </div>
  );
  return <WorkspaceContext.Provider value={store}>{shell}</WorkspaceContext.Provider>;
}
