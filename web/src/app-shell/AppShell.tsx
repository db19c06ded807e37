// The window: its tabs and their tiled chart panes, the top bar, the side rail and every
// dialog. The workspace document (tabs, layout, panes) lives in the window's store
// (state/use_workspace) and changes only through its actions. This component lays the
// window out and composes the hooks that own its parts: the lists loaded from the core,
// what is open, the tab, pane and layout operations with their side effects, start-up,
// the keyboard, the drawing side and the plan side.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { SymbolInfo } from '../chart-pane/chart_pane_controller';
import { SyncCoordinatorContext } from '../chart-pane/sync_context';
import { SyncCoordinator } from '../chart-pane/sync_coordinator';
import * as api from '../commands';
import { Icon } from '../workspace/icons';
import { usePreferences } from '../workspace/i18n/preferences';
import { translate } from '../workspace/i18n/translate';
import { readWindowParams } from '../workspace/window_params';
import { CandleSettingsPopover } from '../settings/CandleSettingsPopover';
import { SettingsPopover, SettingsTrigger } from '../settings/SettingsPopover';
import { useUpdateCheck } from '../settings/use_update_check';
import { ReplayBar } from '../replay/ReplayBar';
import { ReplayPill } from '../replay/ReplayPill';
import { asReplayEngine, useReplay } from '../replay/use_replay';
import { applySearchSelection, duplicateCustomFormulaRecord, noticeText, withCatalogSymbol, type ShellNotice } from '../state/workspace_ops';
import { leafPaneIds, type PaneConfig } from '../state/workspace_model';
import { useWorkspaceStore, WorkspaceContext } from '../state/use_workspace';
import { selectActivePane, selectActiveTab } from '../state/workspace_store';
import { loadWorkspaceTabs } from '../state/workspace_storage';
import {
  addFromSearch,
  createGroup,
  deleteGroup,
  importSymbols,
  removeGroupSymbol,
  renameGroup,
  setGroupSymbols,
  targetGroup,
  toggleFromSearch,
  type WatchlistGroup,
} from '../state/watchlist_ops';
import { groupDisplayName } from '../watchlist/default_group_names';
import { useDrawingSide, type DrawingEngine } from './drawing_side';
import { LayoutPopover } from './LayoutPopover';
import { NewTabPage } from './NewTabPage';
import { BackupDialog, FormulaEditorDialog, IndicatorContextMenu, IndicatorSettingsDialog, LegalDialog, ShortcutsDialog, UpdatesDialog } from './on_demand_screens';
import {
  ComparePopover,
  DataSourceManager,
  IndicatorsModal,
  OnboardingDialog,
  PlanSidePanel,
  PlanWorkbench,
  PushChannelManager,
  SymbolSearchModal,
  WatchlistPanel,
} from './placeholders';
import { usePlanShell } from './plan_shell';
import { QuickTimeframeHud } from './QuickTimeframeHud';
import { ShellPane } from './ShellPane';
import { TabBar } from './TabBar';
import { TilingView } from './TilingView';
import { TopBar } from './TopBar';
import { useActiveFeed } from './use_active_feed';
import { useBackupRestore } from './use_backup_restore';
import { useIndicatorDialogs } from './use_indicator_dialogs';
import { useOpenDialogs, type SidePanel } from './use_open_dialogs';
import { usePaneOperations } from './use_pane_operations';
import { useProviderStatuses } from './use_provider_statuses';
import { useQuickTimeframe } from './use_quick_timeframe';
import { useShellLists } from './use_shell_lists';
import { useShellStartup } from './use_shell_startup';
import { useToast } from './use_toast';
import { useWindowKeys } from './use_window_keys';
import { useWindowTitle } from './use_window_title';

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
  const { feed, onPaneFeed } = useActiveFeed(`${activeTab.id}:${activePane?.paneId ?? ''}`);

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
    chinese: locale !== 'en',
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

  // ---- What the top bar, side panels and dialogs are handed ------------------------------
  const { setLayoutPopoverOpen, setComparePopoverOpen, setSettingsOpen, settingsOpen } = open;
  const onComparePill = () => {
    if (!activePane) return;
    setLayoutPopoverOpen(false);
    if (activePane.compareSymbols.length === 0) {
      setComparePopoverOpen(false);
      open.openSearch('ADD_COMPARE', activePane.paneId);
    } else {
      setComparePopoverOpen((o) => !o);
    }
  };
  const { sidePanel, setSidePanel } = open;
  const railButton = (panel: Exclude<SidePanel, null>, icon: string, label: string) => (
    <button
      type="button"
      className="qx-icon-button"
      aria-pressed={sidePanel === panel}
      title={label}
      aria-label={label}
      onClick={() => setSidePanel((p) => (p === panel ? null : panel))}>
      <Icon name={icon} />
    </button>
  );
  const { searchRequest, openSearch, openDataSources } = open;
  const { indicatorsModalPane, indicatorSettings, indicatorMenu, menuInstance, setIndicatorSettings, openFormulaEditor } = indicators;
  const { symbols, setSymbols, watchlist, watchlistRef, applyWatchlist, indicatorCatalog, customIndicators } = lists;

  const searchPlaceholder =
    searchRequest.mode === 'ADD_WATCHLIST'
      ? t('search.placeholderWl')
      : searchRequest.mode === 'ADD_COMPARE'
        ? t('shell.comparePlaceholder')
        : t('search.placeholderPane');
  const searchTarget = workspace.panes[searchRequest.targetPaneId] ?? activePane;
  const activeGroup = targetGroup(watchlist);
  const groupName = (group: WatchlistGroup) => groupDisplayName(group, t);
  const watchlistSymbols = useMemo(() => new Set(activeGroup?.symbols ?? []), [activeGroup]);
  const onSearchSelect = (symbol: SymbolInfo) => {
    setSymbols((c) => withCatalogSymbol(c, symbol));
    const { mode, targetPaneId } = searchRequest;
    if (mode === 'ADD_WATCHLIST') {
      applyWatchlist(addFromSearch(watchlistRef.current, symbol.id, groupName));
      return;
    }
    const newTabPageShown = showNewTabPage;
    ops.broadcast(applySearchSelection(mirror.current.tabsState, mode, targetPaneId, symbol.id, newTabPageShown).broadcast);
    dispatch({ type: 'search/select', mode, paneId: targetPaneId, symbolId: symbol.id, newTabPageShown });
  };
  const symbolIds = useMemo(() => symbols.map((x) => x.id), [symbols]);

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
          <TopBar
            isDetached={isDetached}
            activePane={activePane}
            feed={feed}
            paneCount={leaves.length}
            comparePopoverOpen={open.comparePopoverOpen}
            indicatorsModalOpen={indicators.indicatorsModalPane !== null}
            layoutPopoverOpen={open.layoutPopoverOpen}
            onOpenSymbolSearch={() => activePane && open.openSearch('SWITCH_PANE', activePane.paneId)}
            onComparePill={onComparePill}
            onOpenIndicators={() => activePane && indicators.setIndicatorsModalPane(activePane.paneId)}
            onSelectTimeframe={(tf) => activePane && ops.onChooseTimeframe(activePane.paneId, tf)}
            onLayoutPill={() => {
              drawingSide.closeWorkbench();
              lists.reloadWindows();
              lists.reloadLayouts();
              setSettingsOpen(false);
              setLayoutPopoverOpen((o) => !o);
            }}
            planActions={
              <>
                <span className="qx-alert-trigger-wrap">
                  <button
                    type="button"
                    className={`qx-topbar-pill qx-alert-pill${drawingSide.seed ? ' active' : ''}`}
                    title={t('topbar.alertTooltip')}
                    aria-label={t('topbar.newPlan')}
                    onPointerDown={(e) => e.stopPropagation()}
                    onClick={() => {
                      setSettingsOpen(false);
                      setLayoutPopoverOpen(false);
                      if (activePane) drawingSide.openPlanWorkbench(activePane.paneId);
                    }}>
                    <Icon name="plans" />
                    {t('topbar.newPlan')}
                  </button>
                </span>
                <button
                  type="button"
                  className="qx-topbar-pill qx-snapshot-pill"
                  title={t('shell.snapshotTitle')}
                  aria-label={t('shell.snapshotAria')}
                  onClick={() => void drawingSide.takeSnapshot()}>
                  <svg width="16" height="16" viewBox="0 0 18 18" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinejoin="round" aria-hidden="true">
                    <path d="M2.5 6h3l1.5-2h4l1.5 2h3v8.5h-13z" />
                    <circle cx="9" cy="10" r="2.6" />
                  </svg>
                </button>
                <span className="qx-divider" />
              </>
            }
            candleSettings={activePane && <CandleSettingsPopover pane={activePane} onChange={(patch) => ops.onPatchPane(activePane.paneId, patch)} />}
            replay={<ReplayPill active={replay.state.active} onToggle={replay.toggleReplay} />}
            settings={
              <SettingsTrigger open={settingsOpen} updateVersion={updates.availableVersion} onToggle={open.onSettingsPill}>
                <SettingsPopover
                  open={settingsOpen}
                  showHud={open.showHud}
                  appVersion={updates.versionInfo?.version}
                  updateAvailableVersion={updates.availableVersion ?? undefined}
                  onClose={() => setSettingsOpen(false)}
                  onToggleHud={() => open.setShowHud((on) => !on)}
                  onOpenDataSources={() => open.openDataSources('ALL')}
                  onOpenPushChannels={() => open.setPushChannelsOpen(true)}
                  onOpenBackup={() => open.setBackupOpen(true)}
                  onOpenUpdates={open.openUpdates}
                  onOpenShortcuts={() => open.setShortcutsOpen(true)}
                  onOpenLegal={() => open.setLegalOpen(true)}
                />
              </SettingsTrigger>
            }
          />
          <div className="qx-workspace">
            {drawingSide.rail}
            <main className="qx-chart-stage">
              <SyncCoordinatorContext.Provider value={sync}>
                <TilingView renderPane={renderPane} />
              </SyncCoordinatorContext.Provider>
              <QuickTimeframeHud buffer={quick.quickTf} />
              {replay.state.active && (
                <ReplayBar
                  pickingStart={replay.state.pickingStart}
                  playing={replay.state.playing}
                  speed={replay.state.speed}
                  syncAllPanes={replay.state.syncAllPanes}
                  currentTimeMs={replay.state.cutoffMs}
                  timezone={replay.state.timezone}
                  currentIndex={replay.state.currentIndex}
                  totalBars={replay.state.totalBars}
                  lastPrice={replay.state.lastPrice}
                  paperAccount={replay.state.paper}
                  onTogglePick={replay.togglePick}
                  onStepBack={() => replay.step(-1)}
                  onTogglePlay={replay.togglePlay}
                  onStepForward={() => replay.step(1)}
                  onChangeSpeed={replay.setSpeed}
                  onToggleSyncAll={replay.toggleSync}
                  onPaperAction={replay.paperAction}
                  onResetPaper={replay.resetPaper}
                  onExit={replay.exitReplay}
                />
              )}
              {drawingSide.toolbar}
              {planShell.banner}
              {toastEl}
            </main>
            {activePane && sidePanel === 'watchlist' && (
              <WatchlistPanel
                key={backup.watchlistStoreRevision}
                providerRevision={providers.providerRevision}
                watcherId={windowId}
                groups={watchlist.groups}
                activeGroupId={watchlist.activeGroupId}
                activeSymbolId={activePane.symbolId}
                symbolsCatalog={lists.symbols}
                planCountsBySymbol={planShell.planCountsBySymbol}
                onSelectGroup={(id) => lists.setWatchlist((w) => ({ ...w, activeGroupId: id }))}
                onSelectSymbol={(symbolId) => ops.onChooseSymbol(activePane.paneId, symbolId)}
                onOpenAddSymbol={() => open.openSearch('ADD_WATCHLIST', activePane.paneId)}
                onCreateGroup={(name) => applyWatchlist(createGroup(watchlistRef.current, name))}
                onRenameGroup={(id, name) => applyWatchlist(renameGroup(watchlistRef.current, id, name))}
                onDeleteGroup={(id) => applyWatchlist(deleteGroup(watchlistRef.current, id))}
                onReorderSymbols={(id, list) => applyWatchlist(setGroupSymbols(watchlistRef.current, id, list))}
                onRemoveSymbol={(id, symbolId) => applyWatchlist(removeGroupSymbol(watchlistRef.current, id, symbolId))}
                onImportSymbols={(request) => {
                  const change = importSymbols(watchlistRef.current, request, groupName);
                  applyWatchlist(change);
                  return change.groupId;
                }}
                onCollapse={() => setSidePanel(null)}
              />
            )}
            {activePane && sidePanel === 'plans' && <PlanSidePanel {...planShell.sidePanelProps} />}
            {activePane && sidePanel === 'objects' && drawingSide.objectTree}
            <nav className="qx-side-rail" aria-label={t('shell.sidebar')}>
              {railButton('watchlist', 'watchlist', t('wl.title'))}
              {railButton('plans', 'plans', t('topbar.alert'))}
              {railButton('objects', 'layers', t('draw.listTitle'))}
            </nav>
          </div>
        </>
      )}
      {drawingSide.contextMenu}
      {drawingSide.settingsDialog}
      {drawingSide.seed && (
        <PlanWorkbench
          key={drawingSide.seed.record ? String((drawingSide.seed.record as { plan?: { id?: string } }).plan?.id) : 'new'}
          seed={drawingSide.seed}
          onClose={drawingSide.closeWorkbench}
          symbols={symbolIds}
          {...planShell.workbenchProps}
        />
      )}
      <LayoutPopover
        open={open.layoutPopoverOpen}
        layouts={lists.savedLayouts}
        openWindows={lists.openWindows}
        onClose={() => open.setLayoutPopoverOpen(false)}
        onSaveWorkspace={ops.onSaveWorkspace}
        onLoadWorkspace={ops.onLoadLayout}
        onDeleteWorkspace={ops.onDeleteLayout}
        onOpenDetachedWindow={() => ops.onDetachWindow(workspace.activePaneId)}
        onFocusWindow={(label) => void api.focusWindow(label).catch(() => undefined)}
        onCloseDetachedWindow={(label) =>
          void api
            .closeDetachedWindow(label)
            .then(() => lists.reloadWindows())
            .catch(() => undefined)
        }
      />
      <ComparePopover
        open={open.comparePopoverOpen}
        symbols={activePane?.compareSymbols ?? []}
        onClose={() => open.setComparePopoverOpen(false)}
        onAddMore={() => activePane && openSearch('ADD_COMPARE', activePane.paneId)}
        onRemove={(symbolId) => activePane && dispatch({ type: 'compare/remove', paneId: activePane.paneId, symbolId })}
        onClearAll={() => activePane && dispatch({ type: 'compare/clear', paneId: activePane.paneId })}
      />
      <SymbolSearchModal
        open={searchRequest.open}
        forChart={searchRequest.mode === 'SWITCH_PANE'}
        compareMode={searchRequest.mode === 'ADD_COMPARE'}
        providerRevision={providers.providerRevision}
        initialQuery={searchRequest.initialQuery}
        mainSymbolId={searchTarget?.symbolId ?? ''}
        watchlistSymbols={watchlistSymbols}
        watchlistGroupName={activeGroup ? groupName(activeGroup) : ''}
        onToggleWatchlist={
          activeGroup
            ? (symbol) => {
                setSymbols((c) => withCatalogSymbol(c, symbol));
                applyWatchlist(toggleFromSearch(watchlistRef.current, symbol.id, groupName));
              }
            : undefined
        }
        activeCompareSymbols={searchRequest.mode === 'ADD_COMPARE' ? searchTarget?.compareSymbols ?? [] : undefined}
        onRemoveCompare={
          searchRequest.mode === 'ADD_COMPARE'
            ? (symbolId) => dispatch({ type: 'compare/remove', paneId: searchRequest.targetPaneId, symbolId })
            : undefined
        }
        onClearCompares={
          searchRequest.mode === 'ADD_COMPARE' ? () => dispatch({ type: 'compare/clear', paneId: searchRequest.targetPaneId }) : undefined
        }
        placeholder={searchPlaceholder}
        onClose={open.closeSearch}
        onSelect={onSearchSelect}
      />
      <DataSourceManager
        open={open.dataSources.open}
        initialMarket={open.dataSources.market}
        onClose={() => open.setDataSources((d) => ({ ...d, open: false }))}
        onChanged={lists.reloadSymbols}
      />
      {open.legalOpen && <LegalDialog onClose={open.closeLegal} />}
      <ShortcutsDialog open={open.shortcutsOpen} onClose={() => open.setShortcutsOpen(false)} />
      <PushChannelManager open={open.pushChannelsOpen} onClose={() => open.setPushChannelsOpen(false)} />
      <BackupDialog open={open.backupOpen} onClose={() => open.setBackupOpen(false)} onRestored={backup.onBackupRestored} />
      <UpdatesDialog
        open={open.updatesOpen}
        versionInfo={updates.versionInfo}
        result={updates.result}
        checking={updates.checking}
        error={updates.error}
        prefs={updates.prefs}
        onClose={() => open.setUpdatesOpen(false)}
        onCheckNow={() => updates.runUpdateCheck(true)}
        onToggleAutoCheck={updates.setAutoCheck}
        onSkipVersion={updates.setSkippedVersion}
        onOpenDataSources={() => openDataSources('ALL')}
      />
      <OnboardingDialog
        open={providers.onboardingOpen}
        providers={providers.providerStatuses}
        onCompleted={(symbolId) => {
          providers.setOnboardingOpen(false);
          lists.reloadSymbols();
          const pane = mirror.current.activePane;
          if (symbolId && pane) ops.onChooseSymbol(pane.paneId, symbolId);
          showToast(t('shell.feedsConnected'));
        }}
        onDismiss={() => providers.setOnboardingOpen(false)}
        onOpenAdvancedSources={() => {
          providers.setOnboardingOpen(false);
          openDataSources('BRIDGE');
        }}
      />
      <IndicatorsModal
        open={indicatorsModalPane !== null && workspace.panes[indicatorsModalPane] !== undefined}
        onClose={indicators.closeIndicatorsModal}
        catalog={indicatorCatalog}
        customIndicators={customIndicators}
        activeIndicators={indicatorsModalPane ? workspace.panes[indicatorsModalPane]?.indicators ?? [] : []}
        onAddIndicator={(entry) => indicatorsModalPane && dispatch({ type: 'indicator/add', paneId: indicatorsModalPane, entry })}
        onApplyTemplate={(items) => {
          if (!indicatorsModalPane) return;
          setIndicatorSettings(null);
          indicators.setIndicatorMenu(null);
          dispatch({ type: 'indicator/applyTemplate', paneId: indicatorsModalPane, instances: items });
        }}
        onEditIndicator={(id) => indicatorsModalPane && setIndicatorSettings({ paneId: indicatorsModalPane, instanceId: id })}
        onToggleIndicatorVisibility={(id) =>
          indicatorsModalPane && dispatch({ type: 'indicator/toggleVisibility', paneId: indicatorsModalPane, instanceId: id })
        }
        onRemoveIndicator={(id) => {
          if (!indicatorsModalPane) return;
          setIndicatorSettings((x) => (x?.instanceId === id ? null : x));
          dispatch({ type: 'indicator/remove', paneId: indicatorsModalPane, instanceId: id });
        }}
        onCreateCustomFormula={() => openFormulaEditor(null)}
        onEditCustomFormula={(record) => openFormulaEditor(record)}
        onDuplicateCustomFormula={(record) => openFormulaEditor(duplicateCustomFormulaRecord(record, t))}
        onDeleteCustomFormula={indicators.onDeleteCustomFormula}
        onOpenPythonBridge={() => openDataSources('BRIDGE')}
      />
      <IndicatorSettingsDialog
        instance={indicators.settingsInstance}
        meta={indicators.settingsMeta}
        chartSymbol={indicators.settingsPane?.symbolId ?? ''}
        providerRevision={providers.providerRevision}
        onClose={indicators.closeIndicatorSettings}
        onChange={(instance) => indicatorSettings && dispatch({ type: 'indicator/replace', paneId: indicatorSettings.paneId, instance })}
        onRemove={(id) => {
          if (!indicatorSettings) return;
          const paneId = indicatorSettings.paneId;
          setIndicatorSettings(null);
          dispatch({ type: 'indicator/remove', paneId, instanceId: id });
        }}
        onEditFormula={(formulaId) => {
          const record = customIndicators.find((r) => r.id === formulaId);
          if (record) openFormulaEditor(record, indicatorSettings?.paneId ?? null);
        }}
      />
      {menuInstance && indicatorMenu && (
        <IndicatorContextMenu
          instance={menuInstance}
          meta={indicatorCatalog.find((e) => e.kind === menuInstance.kind) ?? null}
          x={indicatorMenu.x}
          y={indicatorMenu.y}
          valueRef={indicatorMenu.ref}
          onClose={indicators.closeIndicatorMenu}
          onAddToPlan={(ref) => drawingSide.openPlanWorkbench(indicatorMenu.paneId, { reference: ref })}
          onOpenSettings={(id) => setIndicatorSettings({ paneId: indicatorMenu.paneId, instanceId: id })}
          onToggleVisibility={(id) => dispatch({ type: 'indicator/toggleVisibility', paneId: indicatorMenu.paneId, instanceId: id })}
          onReplace={(instance) => dispatch({ type: 'indicator/replace', paneId: indicatorMenu.paneId, instance })}
          onRemove={(id) => {
            setIndicatorSettings((x) => (x?.instanceId === id ? null : x));
            dispatch({ type: 'indicator/remove', paneId: indicatorMenu.paneId, instanceId: id });
          }}
        />
      )}
      <FormulaEditorDialog
        open={indicators.formulaEditor.open}
        initialRecord={indicators.formulaEditor.record}
        targetPaneHasIndicator={indicators.formulaTargetHasIndicator}
        onClose={indicators.closeFormulaEditor}
        onSaved={indicators.onFormulaSaved}
      />
    </div>
  );
  return <WorkspaceContext.Provider value={store}>{shell}</WorkspaceContext.Provider>;
}
