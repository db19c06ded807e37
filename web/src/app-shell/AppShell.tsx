// The window: its tabs and their tiled chart panes, the lists it loads from the core,
// the top bar, the side rail and every dialog. The workspace document (tabs, layout,
// panes) lives in the window's store (state/use_workspace) and changes only through its
// actions; this component dispatches them and performs their side effects (core
// commands, broadcasts, toasts, closing dialogs that point at something gone).

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { isDesktopShell, listen } from '../platform';
import type { SymbolInfo } from '../chart-pane/chart_pane_controller';
import { INITIAL_FEED_SNAPSHOT, type PaneFeedSnapshot } from '../chart-pane/feed_status';
import { readIndicatorCatalog, type IndicatorMeta } from '../chart-pane/indicator_catalog';
import * as api from '../commands';
import { Icon } from '../workspace/icons';
import { usePreferences } from '../workspace/i18n/preferences';
import { translate } from '../workspace/i18n/translate';
import { isTimeframeSupported, setTimeframeRoutes } from '../workspace/timeframe_support';
import type { LinkGroup, ProviderStatus, WindowInfo } from '../workspace/types';
import { isTextEntry, readWindowParams } from '../workspace/window_params';
import { handleWindowKey, type KeyEngine, type KeyHandlerContext } from './key_handler';
import { LayoutPopover } from './LayoutPopover';
import { QuickTimeframeHud } from './QuickTimeframeHud';
import { SyncCoordinatorContext } from '../chart-pane/sync_context';
import { SyncCoordinator } from '../chart-pane/sync_coordinator';
import { FRONTEND_PREFS_RESTORED_EVENT, WATCHLIST_FLAGS_KEY, WATCHLIST_SECTIONS_KEY, WORKSPACE_TABS_KEY } from '../settings/backup';
import { CandleSettingsPopover } from '../settings/CandleSettingsPopover';
import { SettingsPopover, SettingsTrigger } from '../settings/SettingsPopover';
import { useUpdateCheck } from '../settings/use_update_check';
import { NewTabPage } from './NewTabPage';
import {
  BackupDialog,
  FormulaEditorDialog,
  IndicatorContextMenu,
  IndicatorSettingsDialog,
  LegalDialog,
  ShortcutsDialog,
  UpdatesDialog,
} from './on_demand_screens';
import { ReplayBar } from '../replay/ReplayBar';
import { ReplayPill } from '../replay/ReplayPill';
import { asReplayEngine, useReplay } from '../replay/use_replay';
import {
  ComparePopover,
  DataSourceManager,
  IndicatorsModal,
  OnboardingDialog,
  WatchlistPanel,
  PlanSidePanel,
  PlanWorkbench,
  PushChannelManager,
  SymbolSearchModal,
  type SourceMarket,
} from './placeholders';
import { ShellPane } from './ShellPane';
import { useDrawingSide, type DrawingEngine } from './drawing_side';
import { usePlanShell } from './plan_shell';
import { TabBar } from './TabBar';
import { TopBar } from './TopBar';
import { TilingView } from './TilingView';
import { earlyOr } from '../workspace/startup/early_calls';
import {
  activeTabOf,
  duplicateCustomFormulaRecord,
  mergeSavedCustomFormula,
  removeDeletedCustomFormula,
  savedFormulaNotice,
  DELETED_FORMULA_NOTICE,
  applySearchSelection,
  withCatalogSymbol,
  chooseSymbol,
  chooseTimeframe,
  loadLayoutIntoActiveTab,
  newLayoutRecord,
  noticeText,
  INVALID_LAYOUT_NOTICE,
  type CustomIndicatorRecord,
  type LinkBroadcast,
  type SavedCustomFormula,
  type PanePatch,
  type ShellNotice,
  type SyncFlag,
} from '../state/workspace_ops';
import { leafPaneIds, paneLookText, serializeWorkspace, type GridPresetId, type PaneConfig, type SplitDirection } from '../state/workspace_model';
import { useWorkspaceStore, WorkspaceContext } from '../state/use_workspace';
import { selectActivePane, selectActiveTab } from '../state/workspace_store';
import {
  addFromSearch,
  createGroup,
  deleteGroup,
  FALLBACK_GROUP_ID,
  importSymbols,
  readWatchlistGroups,
  reloadedGroups,
  removeGroupSymbol,
  renameGroup,
  setGroupSymbols,
  targetGroup,
  toggleFromSearch,
  type WatchlistChange,
  type WatchlistGroup,
  type WatchlistState,
} from '../state/watchlist_ops';
import {
  loadWorkspaceTabs,
  planSessionRestore,
  readWorkspaceLayouts,
  userLayouts,
  type TabsState,
  type WorkspaceLayoutRecord,
} from '../state/workspace_storage';
import { groupDisplayName } from '../watchlist/default_group_names';

/** A toast stays this long; a newer one replaces it and gets its own full time. */
export const TOAST_MS = 1800;
/** Quick-timeframe typing is forgotten this long after its last key. */
export const QUICK_TF_MS = 2800;
/** The notice that closes every pane's link popover but the sender's. */
const CLOSE_LINK_POPOVERS = 'qx-close-link-popovers';
const NO_PANE = '__none__';
const ONBOARDING_DISMISSED_KEY = 'orvex.onboarding.dismissed.v1';

type SidePanel = 'watchlist' | 'plans' | 'objects' | null;
type SearchMode = 'SWITCH_PANE' | 'ADD_WATCHLIST' | 'ADD_COMPARE';
interface SearchRequest {
  open: boolean;
  mode: SearchMode;
  targetPaneId: string;
  initialQuery: string;
}
function onboardingDismissed(): boolean {
  try {
    return window.localStorage.getItem(ONBOARDING_DISMISSED_KEY) === '1';
  } catch {
    return false;
  }
}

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

  // ---- Lists loaded from the core -------------------------------------------------------
  const [savedLayouts, setSavedLayouts] = useState<WorkspaceLayoutRecord[]>([]);
  const [openWindows, setOpenWindows] = useState<WindowInfo[]>([]);
  const [symbols, setSymbols] = useState<readonly SymbolInfo[]>([]);
  // The core's catalog, empty until its first answer; panes draw their indicators then.
  const [indicatorCatalog, setIndicatorCatalog] = useState<readonly IndicatorMeta[]>([]);
  const [indicatorCatalogFailed, setIndicatorCatalogFailed] = useState(false);
  const [customIndicators, setCustomIndicators] = useState<readonly CustomIndicatorRecord[]>([]);
  const [watchlist, setWatchlist] = useState<WatchlistState>({ groups: [], activeGroupId: FALLBACK_GROUP_ID });
  const [providerStatuses, setProviderStatuses] = useState<ProviderStatus[]>([]);
  const [providerRevision, setProviderRevision] = useState(0);
  const updates = useUpdateCheck(isDetached);
  // Raised when a restore rewrote the watchlist's stored flags or sections: the panel
  // is mounted afresh and reads them again.
  const [watchlistStoreRevision, setWatchlistStoreRevision] = useState(0);

  // ---- What is open ---------------------------------------------------------------------
  const [sidePanel, setSidePanel] = useState<SidePanel>(isDetached ? null : 'watchlist');
  const [showHud, setShowHud] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [layoutPopoverOpen, setLayoutPopoverOpen] = useState(false);
  const [comparePopoverOpen, setComparePopoverOpen] = useState(false);
  const [searchRequest, setSearchRequest] = useState<SearchRequest>(() => ({
    open: false,
    mode: 'SWITCH_PANE',
    targetPaneId: loaded.tabs.find((x) => x.id === loaded.activeTabId)?.workspace.activePaneId ?? '',
    initialQuery: '',
  }));
  const [dataSources, setDataSources] = useState<{ open: boolean; market: SourceMarket }>({ open: false, market: 'ALL' });
  const [pushChannelsOpen, setPushChannelsOpen] = useState(false);
  const [backupOpen, setBackupOpen] = useState(false);
  const [updatesOpen, setUpdatesOpen] = useState(false);
  const [onboardingOpen, setOnboardingOpen] = useState(false);
  const [indicatorsModalPane, setIndicatorsModalPane] = useState<string | null>(null);
  const [indicatorSettings, setIndicatorSettings] = useState<{ paneId: string; instanceId: string } | null>(null);
  const [indicatorMenu, setIndicatorMenu] = useState<{ paneId: string; instanceId: string; ref: string | null; x: number; y: number } | null>(null);
  const [formulaEditor, setFormulaEditor] = useState<{ open: boolean; paneId: string | null; record: CustomIndicatorRecord | null }>({
    open: false,
    paneId: null,
    record: null,
  });
  const [feed, setFeed] = useState<PaneFeedSnapshot>(INITIAL_FEED_SNAPSHOT);
  const [legalOpen, setLegalOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  // The window keys, drawing tools, plans and replay add their state next to these as
  // they arrive; the toast is already theirs to raise.
  const [toast, setToast] = useState<string | null>(null);
  const [quickTf, setQuickTf] = useState('');

  // ---- Derived --------------------------------------------------------------------------
  const activeTab = selectActiveTab(tabsState);
  const showNewTabPage = !isDetached && activeTab.isNewTab === true;
  const workspace = activeTab.workspace;
  const leaves = useMemo(() => leafPaneIds(workspace.root), [workspace.root]);
  const multiPane = leaves.length > 1;
  const activePane: PaneConfig | undefined = selectActivePane(tabsState);

  // Callbacks made once read the newest values through these.
  const mirror = useRef({ tabsState, workspace, activePane, watchlist, locale });
  mirror.current = { tabsState, workspace, activePane, watchlist, locale };
  const alive = useRef(true);

  // ---- Cross-window sync ------------------------------------------------------------------
  // One coordinator per window; panes find it through the context below.
  const [sync] = useState(() => new SyncCoordinator(windowId));
  useEffect(() => () => sync.destroy(), [sync]);

  // ---- Bar replay -------------------------------------------------------------------------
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
    toast: (key, vars) => showToastRef.current(translate(mirror.current.locale, key, vars)),
  });
  const replayRef = useRef(replay);
  replayRef.current = replay;
  const showToastRef = useRef<(text: string) => void>(() => undefined);

  // ---- Toast ----------------------------------------------------------------------------
  const toastTimer = useRef<number | null>(null);
  const showToast = useCallback((text: string) => {
    setToast(text);
    if (toastTimer.current !== null) window.clearTimeout(toastTimer.current);
    toastTimer.current = window.setTimeout(() => {
      toastTimer.current = null;
      setToast(null);
    }, TOAST_MS);
  }, []);
  // ---- Quick-timeframe buffer --------------------------------------------------------------
  // Mirrored in a reference so that keys typed faster than a render see the newest text.
  const quickTfRef = useRef('');
  const quickTfTimer = useRef<number | null>(null);
  const clearQuickTf = useCallback(() => {
    quickTfRef.current = '';
    setQuickTf('');
    if (quickTfTimer.current !== null) window.clearTimeout(quickTfTimer.current);
    quickTfTimer.current = null;
  }, []);
  const setQuickTfBuffer = useCallback(
    (text: string) => {
      quickTfRef.current = text;
      setQuickTf(text);
      if (quickTfTimer.current !== null) window.clearTimeout(quickTfTimer.current);
      quickTfTimer.current = window.setTimeout(clearQuickTf, QUICK_TF_MS);
    },
    [clearQuickTf],
  );
  showToastRef.current = showToast;
  const notify = useCallback((notice: ShellNotice) => showToast(noticeText(notice, mirror.current.locale)), [showToast]);

  // ---- Lists ----------------------------------------------------------------------------
  const reloadLayouts = useCallback(() => {
    api
      .listWorkspaceLayouts()
      .then((answer) => {
        if (alive.current) setSavedLayouts(userLayouts(readWorkspaceLayouts(answer)));
      })
      .catch(() => undefined);
  }, []);
  const reloadWindows = useCallback(() => {
    earlyOr('list_open_windows', () => api.listOpenWindows())
      .then((list) => {
        if (alive.current && Array.isArray(list)) setOpenWindows(list);
      })
      .catch(() => undefined);
  }, []);
  const reloadSymbols = useCallback(() => {
    earlyOr('list_symbols', () => api.listSymbols('', null))
      .then((list) => {
        if (alive.current && Array.isArray(list)) setSymbols(list as SymbolInfo[]);
      })
      .catch(() => undefined);
  }, []);
  const reloadGroups = useCallback(() => {
    earlyOr('list_watchlist_groups', () => api.listWatchlistGroups())
      .then((answer) => {
        if (alive.current) setWatchlist((w) => reloadedGroups(w, readWatchlistGroups(answer)));
      })
      .catch(() => undefined);
  }, []);
  // Every group change is applied here at once and sent to the core without waiting;
  // the other windows learn of it through the sync bus.
  const applyWatchlist = useCallback(
    (change: WatchlistChange) => {
      mirror.current.watchlist = change.state;
      setWatchlist(change.state);
      if (change.notice) notify(change.notice);
      const w = change.write;
      if (!w) return;
      if (w.kind === 'save') void api.saveWatchlistGroup(w.group, windowId).catch(() => undefined);
      else if (w.kind === 'rename') void api.renameWatchlistGroup(w.groupId, w.name, windowId).catch(() => reloadGroups());
      else if (w.kind === 'delete') void api.deleteWatchlistGroup(w.groupId, windowId).catch(() => undefined);
      else void api.setWatchlistGroupSymbols(w.groupId, w.symbols, windowId).catch(() => undefined);
    },
    [notify, reloadGroups, windowId],
  );
  const reloadIndicators = useCallback(() => {
    setIndicatorCatalogFailed(false);
    earlyOr('list_indicators', () => api.listIndicators())
      .then(readIndicatorCatalog, () => null)
      .then((list) => {
        if (!alive.current) return;
        // A failed or empty answer keeps the catalog in use, and says so.
        if (list) setIndicatorCatalog(list);
        else {
          setIndicatorCatalogFailed(true);
          notify({ key: 'indicators.catalogFailed' });
        }
      });
    earlyOr('list_custom_indicators', () => api.listCustomIndicators())
      .then((list) => {
        if (alive.current && Array.isArray(list)) setCustomIndicators(list as CustomIndicatorRecord[]);
      })
      .catch(() => undefined);
  }, [notify]);

  // ---- Provider statuses ----------------------------------------------------------------
  const providerSeq = useRef(0);
  const onboardingDecided = useRef(false);
  const loadProviders = useCallback(() => {
    const seq = ++providerSeq.current;
    earlyOr('list_provider_statuses', () => api.listProviderStatuses())
      .then(
        (statuses) => {
          if (!alive.current || seq !== providerSeq.current) return;
          const list = Array.isArray(statuses) ? statuses : [];
          setProviderStatuses(list);
          setTimeframeRoutes(list);
          if (!onboardingDecided.current) {
            onboardingDecided.current = true;
            if (!isDetached && isDesktopShell() && !list.some((p) => p.enabled === true)) {
              if (firstRun || !onboardingDismissed()) setOnboardingOpen(true);
            }
          }
          dispatch({ type: 'panes/normaliseTimeframes' });
        },
        () => undefined,
      )
      .then(() => {
        // Answered or not, the panes may load now and show their own errors.
        if (alive.current && seq === providerSeq.current) setProviderRevision((r) => r + 1);
      });
  }, [firstRun, isDetached]);

  // ---- Start-up -------------------------------------------------------------------------
  useEffect(() => {
    alive.current = true;
    // The store made its writers in an earlier effect of this same mount.
    const persistence = persistenceOf();
    const offs: Promise<() => void>[] = [];
    offs.push(
      listen('market-provider-changed', () => loadProviders())
        .catch(() => () => undefined)
        .then((off) => {
          loadProviders();
          return off;
        }),
    );
    reloadSymbols();
    reloadGroups();
    reloadWindows();
    reloadIndicators();
    offs.push(listen('custom-indicators-changed', () => reloadIndicators()).catch(() => () => undefined));
    // The session restore: the first listing decides the starting workspace once.
    earlyOr('list_workspace_layouts', () => api.listWorkspaceLayouts())
      .then(
        (answer) => {
          if (!alive.current) return;
          const listed = readWorkspaceLayouts(answer);
          const current = activeTabOf(mirror.current.tabsState)?.workspace ?? mirror.current.workspace;
          const plan = planSessionRestore(listed, { isDetached, restoredFromTabsStorage: loaded.restoredFromTabsStorage, current });
          setSavedLayouts(plan.savedLayouts);
          persistence?.settle(plan.lastAutosavedPayload);
          const restored = plan.restored;
          if (restored) dispatch({ type: 'layout/restore', workspace: restored.workspace, activeLayoutId: restored.activeLayoutId });
        },
        () => {
          if (!alive.current) return;
          const current = activeTabOf(mirror.current.tabsState)?.workspace ?? mirror.current.workspace;
          persistence?.settle(serializeWorkspace(current));
        },
      );
    // Cross-window messages: linked choices of other windows and their watchlist changes.
    sync.setShellHandlers({
      onLinkGroupRemoteChange: (linkGroup, symbolId, timeframe) => dispatch({ type: 'link/remote', linkGroup, symbolId, timeframe }),
      onWatchlistRemoteChange: () => reloadGroups(),
    });
    const bus = api
      .subscribeSyncBus(windowId, (message) => {
        if (alive.current) sync.handleRemoteBusEvent(message);
      })
      .then(
        (close) => {
          // A subscription that answers after the shell has gone is closed at once.
          if (!alive.current) close();
          return close;
        },
        () => () => undefined,
      );
    return () => {
      alive.current = false;
      for (const off of offs) void off.then((fn) => fn());
      void bus.then((close) => close());
      if (toastTimer.current !== null) window.clearTimeout(toastTimer.current);
      if (quickTfTimer.current !== null) window.clearTimeout(quickTfTimer.current);
    };
    // Start-up runs once per shell.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- Feed snapshot of the active pane ---------------------------------------------------
  const feedByPane = useRef(new Map<string, PaneFeedSnapshot>());
  const activePaneId = activePane?.paneId ?? null;
  const activeKey = `${activeTab.id}:${activePaneId ?? ''}`;
  const activeKeyRef = useRef(activeKey);
  activeKeyRef.current = activeKey;
  useEffect(() => {
    setFeed(feedByPane.current.get(activeKey) ?? INITIAL_FEED_SNAPSHOT);
  }, [activeKey]);
  const onPaneFeed = useCallback((key: string, snapshot: PaneFeedSnapshot) => {
    feedByPane.current.set(key, snapshot);
    if (key === activeKeyRef.current) setFeed(snapshot);
  }, []);

  // ---- Dialog targets that no longer exist close themselves ------------------------------
  useEffect(() => {
    if (indicatorsModalPane && !workspace.panes[indicatorsModalPane]) setIndicatorsModalPane(null);
    if (indicatorSettings) {
      const pane = workspace.panes[indicatorSettings.paneId];
      if (!pane || !pane.indicators.some((i) => i.instanceId === indicatorSettings.instanceId)) setIndicatorSettings(null);
    }
    if (comparePopoverOpen && (activePane?.compareSymbols.length ?? 0) === 0) setComparePopoverOpen(false);
    if (indicatorMenu && indicatorMenu.paneId !== workspace.activePaneId) setIndicatorMenu(null);
  }, [workspace, indicatorsModalPane, indicatorSettings, comparePopoverOpen, activePane, indicatorMenu]);

  // ---- Operations -----------------------------------------------------------------------
  const broadcast = useCallback(
    (b: LinkBroadcast | null) => {
      if (b) sync.broadcastLinkGroupChange(b.paneId, b.linkGroup, b.symbolId, b.timeframe);
    },
    [sync],
  );
  const closePaneDialogs = useCallback(() => {
    setIndicatorsModalPane(null);
    setIndicatorSettings(null);
    setIndicatorMenu(null);
    drawingSideRef.current.closeDrawingDialogs();
  }, []);

  const onSelectTab = useCallback(
    (id: string) => {
      closePaneDialogs();
      dispatch({ type: 'tab/select', tabId: id });
    },
    [closePaneDialogs, dispatch],
  );
  const onAddTab = useCallback(() => {
    closePaneDialogs();
    setLayoutPopoverOpen(false);
    setComparePopoverOpen(false);
    reloadLayouts();
    dispatch({ type: 'tab/add' });
  }, [closePaneDialogs, reloadLayouts, dispatch]);
  const onCloseTab = useCallback(
    (id: string) => {
      closePaneDialogs();
      dispatch({ type: 'tab/close', tabId: id });
    },
    [closePaneDialogs, dispatch],
  );
  const onApplyPreset = useCallback((preset: GridPresetId) => dispatch({ type: 'tab/applyPreset', preset }), [dispatch]);

  const onLoadLayout = useCallback(
    (record: WorkspaceLayoutRecord) => {
      const result = loadLayoutIntoActiveTab(mirror.current.tabsState, record);
      if (!result) {
        notify(INVALID_LAYOUT_NOTICE);
        return;
      }
      closePaneDialogs();
      if (!isDetached) persistenceOf()?.setLastAutosavedPayload(serializeWorkspace(result.workspace));
      dispatch({ type: 'layout/load', record });
      if (!isDetached) {
        api
          .setActiveWorkspaceLayout(record.id)
          .catch(() => undefined)
          .then(() => reloadLayouts());
      } else {
        reloadLayouts();
      }
      showToast(t('toast.workspaceLoaded', { name: record.name }));
    },
    [closePaneDialogs, isDetached, notify, reloadLayouts, showToast, t, persistenceOf, dispatch],
  );
  const onDeleteLayout = useCallback(
    (id: string) => {
      api
        .deleteWorkspaceLayout(id)
        .then(() => {
          if (!alive.current) return;
          dispatch({ type: 'layout/deleted', layoutId: id });
          reloadLayouts();
        })
        .catch(() => undefined);
    },
    [reloadLayouts, dispatch],
  );
  const onSaveWorkspace = useCallback(
    (name: string) => {
      const record = newLayoutRecord(mirror.current.workspace, name, isDetached);
      api
        .saveWorkspaceLayout(record)
        .then(() => {
          if (!alive.current) return;
          if (!isDetached) persistenceOf()?.setLastAutosavedPayload(record.payloadJson);
          dispatch({ type: 'layout/saved', layoutId: record.id });
          reloadLayouts();
          showToast(t('toast.workspaceSaved', { name }));
        })
        .catch((e: unknown) => showToast(t('toast.saveFailed', { err: e instanceof Error ? e.message : String(e) })));
    },
    [isDetached, reloadLayouts, showToast, t, persistenceOf, dispatch],
  );

  const onChooseSymbol = useCallback(
    (paneId: string, symbolId: string) => {
      const change = chooseSymbol(mirror.current.workspace, paneId, symbolId);
      dispatch({ type: 'pane/chooseSymbol', paneId, symbolId });
      broadcast(change.broadcast);
    },
    [broadcast, dispatch],
  );
  const onChooseTimeframe = useCallback(
    (paneId: string, timeframe: string) => {
      const change = chooseTimeframe(mirror.current.workspace, paneId, timeframe);
      dispatch({ type: 'pane/chooseTimeframe', paneId, timeframe });
      broadcast(change.broadcast);
    },
    [broadcast, dispatch],
  );
  const onFocusPane = useCallback(
    (paneId: string) => {
      // A drawing cannot span two charts: a press in another pane while one is half placed
      // ends it there, and says so, instead of leaving it waiting out of sight.
      const left = mirror.current.workspace.activePaneId;
      if (left && left !== paneId) {
        const engine = sync.getEngine(left) as { isPlacingDrawing?(): boolean; cancelDrawingInteraction?(): boolean } | null;
        if (engine?.isPlacingDrawing?.() === true) {
          engine.cancelDrawingInteraction?.();
          showToast(translate(mirror.current.locale, 'shell.drawingCancelled'));
        }
      }
      dispatch({ type: 'pane/focus', paneId });
    },
    [dispatch, sync, showToast],
  );
  const onSplit = useCallback((paneId: string, direction: SplitDirection) => dispatch({ type: 'pane/split', paneId, direction }), [dispatch]);
  const onToggleMaximize = useCallback((paneId: string) => dispatch({ type: 'pane/toggleMaximize', paneId }), [dispatch]);
  const onClosePane = useCallback(
    (paneId: string) => {
      setIndicatorsModalPane((p) => (p === paneId ? null : p));
      setIndicatorSettings((s) => (s?.paneId === paneId ? null : s));
      dispatch({ type: 'pane/close', paneId });
    },
    [dispatch],
  );
  const onDetachWindow = useCallback(
    (paneId: string) => {
      const pane = mirror.current.workspace.panes[paneId];
      if (!pane) return;
      api
        .openDetachedWindow({
          symbolId: pane.symbolId,
          timeframe: pane.timeframe,
          linkGroup: pane.linkGroup,
          adjustment: pane.adjustment ?? 'QFQ',
          regularHours: pane.regularHours ?? false,
          scaleMode: pane.scaleMode ?? 'LINEAR',
          magnetMode: pane.magnetMode ?? 'WEAK',
          paneState: paneLookText(pane),
        })
        .then((info) => {
          showToast(t('toast.detachedOpened', { title: info.title }));
          reloadWindows();
        })
        .catch((e: unknown) => showToast(t('toast.detachFailed', { err: e instanceof Error ? e.message : String(e) })));
    },
    [reloadWindows, showToast, t],
  );
  const onLinkGroup = useCallback((paneId: string, linkGroup: LinkGroup) => dispatch({ type: 'pane/linkGroup', paneId, linkGroup }), [dispatch]);
  const onToggleSync = useCallback((paneId: string, flag: SyncFlag) => dispatch({ type: 'pane/toggleSync', paneId, flag }), [dispatch]);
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
    focusPane: onFocusPane,
    closeSidePanel: () => setSidePanel(null),
    beforeOpenWorkbench: () => {
      setLayoutPopoverOpen(false);
      setSettingsOpen(false);
      setIndicatorMenu(null);
    },
    planSession: (pane, regular) => planShellRef.current?.sessionFor(pane, regular) ?? (regular ? 'REGULAR' : undefined),
  });
  const drawingSideRef = useRef(drawingSide);
  drawingSideRef.current = drawingSide;
  const planShell = usePlanShell({
    windowLabel: windowId,
    workspace,
    activePane,
    indicatorCatalog,
    engineOf: paneEngine,
    t,
    showToast,
    updateWorkspace: (update) => dispatch({ type: 'workspace/apply', update }),
    openPlanWorkbench: (paneId, options) => drawingSideRef.current.openPlanWorkbench(paneId, options),
    closeWorkbench: () => drawingSideRef.current.closeWorkbench(),
    chooseSymbol: onChooseSymbol,
    chooseTimeframe: onChooseTimeframe,
    openPushChannels: () => setPushChannelsOpen(true),
  });
  planShellRef.current = planShell;
  const onPatchPane = useCallback((paneId: string, fields: PanePatch) => dispatch({ type: 'pane/patch', paneId, fields }), [dispatch]);

  const openSearch = useCallback((mode: SearchMode, targetPaneId: string, initialQuery = '') => {
    setSearchRequest({ open: true, mode, targetPaneId, initialQuery });
  }, []);
  const openDataSources = useCallback((market?: string) => {
    setDataSources((d) => ({ open: true, market: (market as SourceMarket | undefined) ?? d.market }));
  }, []);

  // ---- Popovers, keyboard and window title -------------------------------------------------
  const closePopovers = useCallback(() => {
    drawingSideRef.current.closeWorkbench();
    setLayoutPopoverOpen(false);
    setComparePopoverOpen(false);
    setSettingsOpen(false);
    window.dispatchEvent(new CustomEvent(CLOSE_LINK_POPOVERS, { detail: NO_PANE }));
  }, []);
  // A pane's link popover opening closes ours; ours opening closes every pane's.
  useEffect(() => {
    if (!layoutPopoverOpen) return undefined;
    window.dispatchEvent(new CustomEvent(CLOSE_LINK_POPOVERS, { detail: NO_PANE }));
    const onNotice = (e: Event) => {
      if ((e as CustomEvent).detail !== NO_PANE) setLayoutPopoverOpen(false);
    };
    window.addEventListener(CLOSE_LINK_POPOVERS, onNotice);
    return () => window.removeEventListener(CLOSE_LINK_POPOVERS, onNotice);
  }, [layoutPopoverOpen]);

  const tRef = useRef(t);
  tRef.current = t;
  const keyView = useRef({ workspace, activePane, showNewTabPage, sidePanel, layoutPopoverOpen, settingsOpen, shortcutsOpen, modalOpen: false, legalOpen });
  keyView.current = {
    workspace,
    activePane,
    showNewTabPage,
    sidePanel,
    layoutPopoverOpen,
    settingsOpen,
    shortcutsOpen,
    legalOpen,
    modalOpen:
      searchRequest.open ||
      dataSources.open ||
      onboardingOpen ||
      pushChannelsOpen ||
      backupOpen ||
      updatesOpen ||
      indicatorsModalPane !== null ||
      indicatorSettings !== null ||
      formulaEditor.open ||
      drawingSide.settingsOpen,
  };
  const keyContext = useMemo<KeyHandlerContext>(() => {
    const active = () => keyView.current.activePane;
    const activeEngine = () => {
      const pane = active();
      return pane ? ((sync.getEngine(pane.paneId) as KeyEngine | null) ?? null) : null;
    };
    return {
      state: () => {
        const v = keyView.current;
        const ws = v.workspace;
        const pane = v.activePane;
        return {
          isDetached,
          exclusiveDialogOpen: v.legalOpen,
          newTabShown: v.showNewTabPage,
          modalOpen: v.modalOpen,
          focusInTextEntry: isTextEntry(document.activeElement),
          shortcutsOpen: v.shortcutsOpen,
          quickTfBuffer: quickTfRef.current,
          leaves: leafPaneIds(ws.root),
          activePaneId: pane?.paneId ?? null,
          activeSymbolId: pane?.symbolId ?? null,
          maximizedPaneId: ws.maximizedPaneId ?? null,
          watchlistSymbols: targetGroup(mirror.current.watchlist)?.symbols ?? [],
          drawingContextMenuOpen: drawingSideRef.current.contextMenuOpen,
          objectsPanelOpen: v.sidePanel === 'objects',
          layoutPopoverOpen: v.layoutPopoverOpen,
          settingsPopoverOpen: v.settingsOpen,
          replayActive: replayRef.current.state.active,
          replayPickingStart: replayRef.current.state.pickingStart,
        };
      },
      activeEngine,
      setQuickTfBuffer,
      clearQuickTfBuffer: clearQuickTf,
      closePopovers,
      addTab: onAddTab,
      toggleSymbolSearch: () => {
        setDataSources((d) => ({ ...d, open: false }));
        setIndicatorsModalPane(null);
        setIndicatorSettings(null);
        setShortcutsOpen(false);
        const paneId = keyView.current.workspace.activePaneId;
        setSearchRequest((r) => ({ open: !r.open, mode: 'SWITCH_PANE', targetPaneId: paneId, initialQuery: '' }));
      },
      openSymbolSearch: (query) => {
        const pane = active();
        if (pane) setSearchRequest({ open: true, mode: 'SWITCH_PANE', targetPaneId: pane.paneId, initialQuery: query });
      },
      toggleWatchlistPanel: () => setSidePanel((p) => (p === 'watchlist' ? null : 'watchlist')),
      closeShortcuts: () => setShortcutsOpen(false),
      openShortcuts: () => setShortcutsOpen(true),
      chooseTimeframe: (timeframe) => {
        const pane = active();
        if (!pane || !isTimeframeSupported(pane.symbolId, timeframe)) return false;
        onChooseTimeframe(pane.paneId, timeframe);
        return true;
      },
      toast: (key, vars) => showToast(tRef.current(`toast.${key}`, vars)),
      toggleMaximize: () => {
        const pane = active();
        if (pane) onToggleMaximize(pane.paneId);
      },
      restoreMaximized: () => dispatch({ type: 'pane/restoreMaximized' }),
      applyPreset: onApplyPreset,
      setActivePane: (paneId, maximize) => dispatch({ type: 'pane/focus', paneId, maximize }),
      chooseSymbol: (symbolId) => {
        const pane = active();
        if (pane) onChooseSymbol(pane.paneId, symbolId);
      },
      // The drawing context menu, replay and snapshots answer
      // here once they exist.
      closeDrawingContextMenu: () => drawingSideRef.current.closeDrawingContextMenu(),
      closeObjectsPanel: () => setSidePanel(null),
      closeLayoutPopover: () => setLayoutPopoverOpen(false),
      closeSettingsPopover: () => setSettingsOpen(false),
      deleteDrawing: (id) => drawingSideRef.current.deleteDrawing(id),
      replayStep: (direction) => replayRef.current.step(direction),
      takeSnapshot: () => void drawingSideRef.current.takeSnapshot(),
    };
  }, [sync, isDetached, setQuickTfBuffer, clearQuickTf, closePopovers, onAddTab, onChooseTimeframe, showToast, onToggleMaximize, dispatch, onApplyPreset, onChooseSymbol]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void handleWindowKey(e, keyContext);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [keyContext]);

  const activeSymbolId = activePane?.symbolId;
  const activeTimeframe = activePane?.timeframe;
  useEffect(() => {
    let title: string;
    if (showNewTabPage) title = `Orvex · ${t('tabs.newTabTitle')}`;
    else if (activeSymbolId !== undefined && activeTimeframe !== undefined) {
      const code = activeSymbolId.split(':')[2] ?? activeSymbolId;
      title = isDetached ? `Orvex — ${code} (${activeTimeframe})` : `Orvex · ${code} ${activeTimeframe}`;
    } else return;
    document.title = title;
    void api.setWindowTitle(windowId, title).catch(() => undefined);
  }, [showNewTabPage, activeSymbolId, activeTimeframe, isDetached, windowId, t]);

  // ---- Settings, updates, backups and legal documents --------------------------------------
  const { runUpdateCheck, result: updateResult } = updates;
  const openUpdates = useCallback(() => {
    setUpdatesOpen(true);
    if (!updateResult) runUpdateCheck(true);
  }, [runUpdateCheck, updateResult]);
  const onSettingsPill = useCallback(() => {
    setLayoutPopoverOpen(false);
    drawingSideRef.current.closeWorkbench();
    // Opening closes any pane's link popover, and none of the shell's own.
    if (!settingsOpen) window.dispatchEvent(new CustomEvent(CLOSE_LINK_POPOVERS, { detail: NO_PANE }));
    setSettingsOpen(!settingsOpen);
  }, [settingsOpen]);
  useEffect(() => {
    // A pane opening its link popover closes the shell's own popovers.
    const onLinkPopover = (e: Event) => {
      if ((e as CustomEvent<unknown>).detail === NO_PANE) return;
      setSettingsOpen(false);
      setLayoutPopoverOpen(false);
      drawingSideRef.current.closeWorkbench();
    };
    window.addEventListener(CLOSE_LINK_POPOVERS, onLinkPopover);
    return () => window.removeEventListener(CLOSE_LINK_POPOVERS, onLinkPopover);
  }, []);
  useEffect(() => {
    const onRestoredPrefs = (e: Event) => {
      const keys = (e as CustomEvent<unknown>).detail;
      if (!Array.isArray(keys)) return;
      // The restored tabs apply at the next start; this page must not write over them.
      if (keys.includes(WORKSPACE_TABS_KEY)) persistenceOf()?.freezeTabs();
      if (keys.includes(WATCHLIST_FLAGS_KEY) || keys.includes(WATCHLIST_SECTIONS_KEY)) setWatchlistStoreRevision((r) => r + 1);
    };
    window.addEventListener(FRONTEND_PREFS_RESTORED_EVENT, onRestoredPrefs);
    return () => window.removeEventListener(FRONTEND_PREFS_RESTORED_EVENT, onRestoredPrefs);
  }, []);
  const onBackupRestored = useCallback(() => {
    reloadGroups();
    reloadLayouts();
    reloadIndicators();
    setProviderRevision((r) => r + 1);
    showToast(translate(mirror.current.locale, 'shell.backupRestored'));
    // The trade plans refresh themselves on the core's "plans-changed" after the import.
  }, [reloadGroups, reloadIndicators, reloadLayouts, showToast]);
  const closeLegal = useCallback(() => {
    setLegalOpen(false);
    window.requestAnimationFrame(() => document.querySelector<HTMLElement>('.qx-settings-btn')?.focus());
  }, []);

  // ---- Indicator dialogs and custom formulas -----------------------------------------------
  const closeIndicatorsModal = useCallback(() => setIndicatorsModalPane(null), []);
  const closeIndicatorSettings = useCallback(() => setIndicatorSettings(null), []);
  const closeIndicatorMenu = useCallback(() => setIndicatorMenu(null), []);
  const menuInstance = indicatorMenu ? workspace.panes[indicatorMenu.paneId]?.indicators.find((i) => i.instanceId === indicatorMenu.instanceId) ?? null : null;
  const closeFormulaEditor = useCallback(() => setFormulaEditor((f) => ({ ...f, open: false })), []);
  const openFormulaEditor = useCallback(
    (record: CustomIndicatorRecord | null, paneId: string | null = null) => {
      setIndicatorsModalPane(null);
      const target = paneId ?? indicatorsModalPane ?? mirror.current.activePane?.paneId ?? null;
      setFormulaEditor({ open: true, paneId: target, record });
    },
    [indicatorsModalPane],
  );
  const settingsPane = indicatorSettings ? workspace.panes[indicatorSettings.paneId] : undefined;
  const settingsInstance = settingsPane?.indicators.find((i) => i.instanceId === indicatorSettings?.instanceId) ?? null;
  const settingsMeta = settingsInstance ? indicatorCatalog.find((e) => e.kind === settingsInstance.kind) ?? null : null;
  const formulaTargetPane = formulaEditor.paneId ? workspace.panes[formulaEditor.paneId] : undefined;
  const formulaTargetHasIndicator =
    !!formulaEditor.record?.id && !!formulaTargetPane?.indicators.some((i) => i.kind === `CUSTOM:${formulaEditor.record!.id}`);
  const formulaState = useRef({ customIndicators, indicatorCatalog });
  formulaState.current = { customIndicators, indicatorCatalog };
  const onFormulaSaved = useCallback(
    (saved: SavedCustomFormula, apply: boolean) => {
      const target = formulaEditor.paneId;
      const merge = (tabs: TabsState) =>
        mergeSavedCustomFormula(
          { customIndicators: formulaState.current.customIndicators, catalog: formulaState.current.indicatorCatalog, tabs },
          saved,
          apply,
          target,
        );
      const merged = merge(mirror.current.tabsState);
      setCustomIndicators(merged.customIndicators);
      setIndicatorCatalog(merged.catalog);
      dispatch({ type: 'formula/saved', metadata: saved.metadata, addToChart: apply, targetPaneId: target });
      setFormulaEditor((f) => ({ ...f, record: saved.record }));
      notify(savedFormulaNotice(saved.record.name));
    },
    [formulaEditor.paneId, notify, dispatch],
  );
  const onDeleteCustomFormula = useCallback(
    async (id: string) => {
      await api.deleteCustomIndicator(id);
      if (!alive.current) return;
      const strip = (tabs: TabsState) =>
        removeDeletedCustomFormula({ customIndicators: formulaState.current.customIndicators, catalog: formulaState.current.indicatorCatalog, tabs }, id);
      const next = strip(mirror.current.tabsState);
      setCustomIndicators(next.customIndicators);
      setIndicatorCatalog(next.catalog);
      dispatch({ type: 'formula/deleted', formulaId: id });
      notify(DELETED_FORMULA_NOTICE);
    },
    [notify, dispatch],
  );

  // ---- Panes ----------------------------------------------------------------------------
  const renderPane = (paneId: string) => {
    const config = workspace.panes[paneId];
    if (!config) return null;
    const key = `${activeTab.id}:${paneId}`;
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
        showHud={showHud && (!multiPane || workspace.maximizedPaneId === paneId)}
        themeMode={themeMode}
        symbols={symbols}
        providerRevision={providerRevision}
        indicatorCatalog={indicatorCatalog}
        replayActive={replay.state.active}
        onFocus={onFocusPane}
        onFeed={onPaneFeed}
        onOpenDataSources={openDataSources}
        onOpenSymbolSearch={(id) => openSearch('SWITCH_PANE', id)}
        onChangeTimeframe={onChooseTimeframe}
        onChangeLinkGroup={onLinkGroup}
        onToggleSync={onToggleSync}
        onPatch={onPatchPane}
        onOpenIndicators={setIndicatorsModalPane}
        onRemoveCompare={(id, symbolId) => dispatch({ type: 'compare/remove', paneId: id, symbolId })}
        onClearCompares={(id) => dispatch({ type: 'compare/clear', paneId: id })}
        onToggleIndicatorVisibility={(id, inst) => dispatch({ type: 'indicator/toggleVisibility', paneId: id, instanceId: inst })}
        onEditIndicator={(id, inst) => setIndicatorSettings({ paneId: id, instanceId: inst })}
        onRemoveIndicator={(id, inst) => {
          setIndicatorSettings((x) => (x?.instanceId === inst ? null : x));
          dispatch({ type: 'indicator/remove', paneId: id, instanceId: inst });
        }}
        onMoveIndicator={(id, inst, step) => dispatch({ type: 'indicator/move', paneId: id, instanceId: inst, step, catalog: indicatorCatalog })}
        onIndicatorContextMenu={(id, inst, ref, x, y) => setIndicatorMenu({ paneId: id, instanceId: inst, ref, x, y })}
        onSplit={onSplit}
        onToggleMaximize={onToggleMaximize}
        onClosePane={onClosePane}
        onDetachWindow={onDetachWindow}
        onToast={showToast}
        drawingHandlers={drawingSide.paneHandlers}
        planSide={planShell.paneSide(config)}
      />
    );
  };

  const onComparePill = () => {
    if (!activePane) return;
    setLayoutPopoverOpen(false);
    if (activePane.compareSymbols.length === 0) {
      setComparePopoverOpen(false);
      openSearch('ADD_COMPARE', activePane.paneId);
    } else {
      setComparePopoverOpen((o) => !o);
    }
  };
  const topBar = (
    <TopBar
      isDetached={isDetached}
      activePane={activePane}
      feed={feed}
      paneCount={leaves.length}
      comparePopoverOpen={comparePopoverOpen}
      indicatorsModalOpen={indicatorsModalPane !== null}
      layoutPopoverOpen={layoutPopoverOpen}
      onOpenSymbolSearch={() => activePane && openSearch('SWITCH_PANE', activePane.paneId)}
      onComparePill={onComparePill}
      onOpenIndicators={() => activePane && setIndicatorsModalPane(activePane.paneId)}
      onSelectTimeframe={(tf) => activePane && onChooseTimeframe(activePane.paneId, tf)}
      onLayoutPill={() => {
        drawingSide.closeWorkbench();
        reloadWindows();
        reloadLayouts();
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
      candleSettings={activePane && <CandleSettingsPopover pane={activePane} onChange={(patch) => onPatchPane(activePane.paneId, patch)} />}
      replay={<ReplayPill active={replay.state.active} onToggle={replay.toggleReplay} />}
      settings={
        <SettingsTrigger open={settingsOpen} updateVersion={updates.availableVersion} onToggle={onSettingsPill}>
          <SettingsPopover
            open={settingsOpen}
            showHud={showHud}
            appVersion={updates.versionInfo?.version}
            updateAvailableVersion={updates.availableVersion ?? undefined}
            onClose={() => setSettingsOpen(false)}
            onToggleHud={() => setShowHud((on) => !on)}
            onOpenDataSources={() => openDataSources('ALL')}
            onOpenPushChannels={() => setPushChannelsOpen(true)}
            onOpenBackup={() => setBackupOpen(true)}
            onOpenUpdates={openUpdates}
            onOpenShortcuts={() => setShortcutsOpen(true)}
            onOpenLegal={() => setLegalOpen(true)}
          />
        </SettingsTrigger>
      }
    />
  );

  const toastEl = toast !== null && (
    <div className="qx-toast" role="status">
      {toast}
    </div>
  );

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
      applyWatchlist(addFromSearch(mirror.current.watchlist, symbol.id, groupName));
      return;
    }
    const newTabPageShown = showNewTabPage;
    broadcast(applySearchSelection(mirror.current.tabsState, mode, targetPaneId, symbol.id, newTabPageShown).broadcast);
    dispatch({ type: 'search/select', mode, paneId: targetPaneId, symbolId: symbol.id, newTabPageShown });
  };
  const symbolIds = useMemo(() => symbols.map((x) => x.id), [symbols]);
  const closeSearch = useCallback(() => setSearchRequest((r) => ({ ...r, open: false, initialQuery: '' })), []);

  const shell = (
    <div className="qx-shell" data-window-id={windowId} data-first-run={firstRun ? 'true' : 'false'}>
      {!isDetached && (
        <TabBar onSelectTab={onSelectTab} onAddTab={onAddTab} onCloseTab={onCloseTab} />
      )}
      {showNewTabPage ? (
        <div className="qx-newtab-stage">
          <NewTabPage
            layouts={savedLayouts}
            onSelectWorkspace={onLoadLayout}
            onDeleteWorkspace={onDeleteLayout}
            onOpenSymbolSearch={() => openSearch('SWITCH_PANE', workspace.activePaneId)}
          />
          {toastEl}
        </div>
      ) : (
        <>
          {topBar}
          <div className="qx-workspace">
            {drawingSide.rail}
            <main className="qx-chart-stage">
              <SyncCoordinatorContext.Provider value={sync}>
                <TilingView renderPane={renderPane} />
              </SyncCoordinatorContext.Provider>
              <QuickTimeframeHud buffer={quickTf} />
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
                key={watchlistStoreRevision}
                providerRevision={providerRevision}
                watcherId={windowId}
                groups={watchlist.groups}
                activeGroupId={watchlist.activeGroupId}
                activeSymbolId={activePane.symbolId}
                symbolsCatalog={symbols}
                planCountsBySymbol={planShell.planCountsBySymbol}
                onSelectGroup={(id) => setWatchlist((w) => ({ ...w, activeGroupId: id }))}
                onSelectSymbol={(symbolId) => onChooseSymbol(activePane.paneId, symbolId)}
                onOpenAddSymbol={() => openSearch('ADD_WATCHLIST', activePane.paneId)}
                onCreateGroup={(name) => applyWatchlist(createGroup(mirror.current.watchlist, name))}
                onRenameGroup={(id, name) => applyWatchlist(renameGroup(mirror.current.watchlist, id, name))}
                onDeleteGroup={(id) => applyWatchlist(deleteGroup(mirror.current.watchlist, id))}
                onReorderSymbols={(id, list) => applyWatchlist(setGroupSymbols(mirror.current.watchlist, id, list))}
                onRemoveSymbol={(id, symbolId) => applyWatchlist(removeGroupSymbol(mirror.current.watchlist, id, symbolId))}
                onImportSymbols={(request) => {
                  const change = importSymbols(mirror.current.watchlist, request, groupName);
                  applyWatchlist(change);
                  return change.groupId;
                }}
                onCollapse={() => setSidePanel(null)}
              />
            )}
            {activePane && sidePanel === 'plans' && (
              <PlanSidePanel {...planShell.sidePanelProps} />
            )}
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
        open={layoutPopoverOpen}
        layouts={savedLayouts}
        openWindows={openWindows}
        onClose={() => setLayoutPopoverOpen(false)}
        onSaveWorkspace={onSaveWorkspace}
        onLoadWorkspace={onLoadLayout}
        onDeleteWorkspace={onDeleteLayout}
        onOpenDetachedWindow={() => onDetachWindow(workspace.activePaneId)}
        onFocusWindow={(label) => void api.focusWindow(label).catch(() => undefined)}
        onCloseDetachedWindow={(label) =>
          void api
            .closeDetachedWindow(label)
            .then(() => reloadWindows())
            .catch(() => undefined)
        }
      />
      <ComparePopover
        open={comparePopoverOpen}
        symbols={activePane?.compareSymbols ?? []}
        onClose={() => setComparePopoverOpen(false)}
        onAddMore={() => activePane && openSearch('ADD_COMPARE', activePane.paneId)}
        onRemove={(symbolId) => activePane && dispatch({ type: 'compare/remove', paneId: activePane.paneId, symbolId })}
        onClearAll={() => activePane && dispatch({ type: 'compare/clear', paneId: activePane.paneId })}
      />
      <SymbolSearchModal
        open={searchRequest.open}
        forChart={searchRequest.mode === 'SWITCH_PANE'}
        compareMode={searchRequest.mode === 'ADD_COMPARE'}
        providerRevision={providerRevision}
        initialQuery={searchRequest.initialQuery}
        mainSymbolId={searchTarget?.symbolId ?? ''}
        watchlistSymbols={watchlistSymbols}
        watchlistGroupName={activeGroup ? groupName(activeGroup) : ''}
        onToggleWatchlist={
          activeGroup
            ? (symbol) => {
                setSymbols((c) => withCatalogSymbol(c, symbol));
                applyWatchlist(toggleFromSearch(mirror.current.watchlist, symbol.id, groupName));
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
        onClose={closeSearch}
        onSelect={onSearchSelect}
      />
      <DataSourceManager
        open={dataSources.open}
        initialMarket={dataSources.market}
        onClose={() => setDataSources((d) => ({ ...d, open: false }))}
        onChanged={reloadSymbols}
      />
      {legalOpen && <LegalDialog onClose={closeLegal} />}
      <ShortcutsDialog open={shortcutsOpen} onClose={() => setShortcutsOpen(false)} />
      <PushChannelManager open={pushChannelsOpen} onClose={() => setPushChannelsOpen(false)} />
      <BackupDialog open={backupOpen} onClose={() => setBackupOpen(false)} onRestored={onBackupRestored} />
      <UpdatesDialog
        open={updatesOpen}
        versionInfo={updates.versionInfo}
        result={updates.result}
        checking={updates.checking}
        error={updates.error}
        prefs={updates.prefs}
        onClose={() => setUpdatesOpen(false)}
        onCheckNow={() => runUpdateCheck(true)}
        onToggleAutoCheck={updates.setAutoCheck}
        onSkipVersion={updates.setSkippedVersion}
        onOpenDataSources={() => openDataSources('ALL')}
      />
      <OnboardingDialog
        open={onboardingOpen}
        providers={providerStatuses}
        onCompleted={(symbolId) => {
          setOnboardingOpen(false);
          reloadSymbols();
          const pane = mirror.current.activePane;
          if (symbolId && pane) onChooseSymbol(pane.paneId, symbolId);
          showToast(t('shell.feedsConnected'));
        }}
        onDismiss={() => setOnboardingOpen(false)}
        onOpenAdvancedSources={() => {
          setOnboardingOpen(false);
          openDataSources('BRIDGE');
        }}
      />
      <IndicatorsModal
        open={indicatorsModalPane !== null && workspace.panes[indicatorsModalPane] !== undefined}
        onClose={closeIndicatorsModal}
        catalog={indicatorCatalog}
        catalogFailed={indicatorCatalogFailed}
        onRetryCatalog={reloadIndicators}
        customIndicators={customIndicators}
        activeIndicators={indicatorsModalPane ? workspace.panes[indicatorsModalPane]?.indicators ?? [] : []}
        onAddIndicator={(entry) => indicatorsModalPane && dispatch({ type: 'indicator/add', paneId: indicatorsModalPane, entry })}
        onApplyTemplate={(items) => {
          if (!indicatorsModalPane) return;
          setIndicatorSettings(null);
          setIndicatorMenu(null);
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
        onDeleteCustomFormula={onDeleteCustomFormula}
        onOpenPythonBridge={() => openDataSources('BRIDGE')}
      />
      <IndicatorSettingsDialog
        instance={settingsInstance}
        meta={settingsMeta}
        chartSymbol={settingsPane?.symbolId ?? ''}
        providerRevision={providerRevision}
        onClose={closeIndicatorSettings}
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
          onClose={closeIndicatorMenu}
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
        open={formulaEditor.open}
        initialRecord={formulaEditor.record}
        targetPaneHasIndicator={formulaTargetHasIndicator}
        onClose={closeFormulaEditor}
        onSaved={onFormulaSaved}
      />
    </div>
  );
  return <WorkspaceContext.Provider value={store}>{shell}</WorkspaceContext.Provider>;
}
