// The window's keyboard: one keydown listener hands every key to the key handler with a
// context that reads the newest shell state through references, so the listener is made
// once and never sees a stale render.

import { useEffect, useMemo, useRef, type Dispatch } from 'react';
import type { SyncCoordinator } from '../chart-pane/sync_coordinator';
import type { Translate } from '../workspace/i18n/translate';
import { isTimeframeSupported } from '../model/timeframe_support';
import { isTextEntry } from '../workspace/window_params';
import type { ReplayController } from '../replay/use_replay';
import { leafPaneIds, type Workspace } from '../state/workspace_model';
import type { WorkspaceAction } from '../state/workspace_store';
import { targetGroup, type WatchlistState } from '../state/watchlist_ops';
import { handleWindowKey, type KeyEngine, type KeyHandlerContext } from './key_handler';
import type { useDrawingSide } from './drawing_side';
import type { IndicatorDialogs } from './use_indicator_dialogs';
import type { OpenDialogs } from './use_open_dialogs';
import type { PaneOperations } from './use_pane_operations';
import type { useQuickTimeframe } from './use_quick_timeframe';
import type { PaneConfig } from '../model/pane';

export interface WindowKeysInputs {
  isDetached: boolean;
  sync: SyncCoordinator;
  workspace: Workspace;
  activePane: PaneConfig | undefined;
  showNewTabPage: boolean;
  open: OpenDialogs;
  indicators: IndicatorDialogs;
  onboardingOpen: boolean;
  drawingSide: ReturnType<typeof useDrawingSide>;
  replay: ReplayController;
  quick: ReturnType<typeof useQuickTimeframe>;
  watchlistRef: { readonly current: WatchlistState };
  t: Translate;
  showToast: (text: string) => void;
  ops: Pick<PaneOperations, 'onAddTab' | 'onChooseTimeframe' | 'onToggleMaximize' | 'onApplyPreset' | 'onChooseSymbol'>;
  dispatch: Dispatch<WorkspaceAction>;
}

export function useWindowKeys(inp: WindowKeysInputs) {
  const { isDetached, sync, workspace, activePane, showNewTabPage, open, indicators, drawingSide, replay, watchlistRef, showToast, dispatch } = inp;
  const { quickTfRef, setQuickTfBuffer, clearQuickTf } = inp.quick;
  const { onAddTab, onChooseTimeframe, onToggleMaximize, onApplyPreset, onChooseSymbol } = inp.ops;
  const { closePopovers, setDataSources, setShortcutsOpen, setSearchRequest, setSidePanel, setLayoutPopoverOpen, setSettingsOpen } = open;
  const { setIndicatorsModalPane, setIndicatorSettings } = indicators;

  const tRef = useRef(inp.t);
  tRef.current = inp.t;
  const replayRef = useRef(replay);
  replayRef.current = replay;
  const drawingSideRef = useRef(drawingSide);
  drawingSideRef.current = drawingSide;
  const view = {
    workspace,
    activePane,
    showNewTabPage,
    sidePanel: open.sidePanel,
    layoutPopoverOpen: open.layoutPopoverOpen,
    settingsOpen: open.settingsOpen,
    shortcutsOpen: open.shortcutsOpen,
    legalOpen: open.legalOpen,
    modalOpen:
      open.searchRequest.open ||
      open.dataSources.open ||
      inp.onboardingOpen ||
      open.pushChannelsOpen ||
      open.backupOpen ||
      open.updatesOpen ||
      indicators.indicatorsModalPane !== null ||
      indicators.indicatorSettings !== null ||
      indicators.formulaEditor.open ||
      drawingSide.settingsOpen,
  };
  const keyView = useRef(view);
  keyView.current = view;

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
          watchlistSymbols: targetGroup(watchlistRef.current)?.symbols ?? [],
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
      closeDrawingContextMenu: () => drawingSideRef.current.closeDrawingContextMenu(),
      closeObjectsPanel: () => setSidePanel(null),
      closeLayoutPopover: () => setLayoutPopoverOpen(false),
      closeSettingsPopover: () => setSettingsOpen(false),
      deleteDrawing: (id) => drawingSideRef.current.deleteDrawing(id),
      replayStep: (direction) => replayRef.current.step(direction),
      takeSnapshot: () => void drawingSideRef.current.takeSnapshot(),
    };
  }, [
    sync,
    isDetached,
    quickTfRef,
    setQuickTfBuffer,
    clearQuickTf,
    closePopovers,
    onAddTab,
    onChooseTimeframe,
    showToast,
    onToggleMaximize,
    dispatch,
    onApplyPreset,
    onChooseSymbol,
    watchlistRef,
    setDataSources,
    setIndicatorsModalPane,
    setIndicatorSettings,
    setShortcutsOpen,
    setSearchRequest,
    setSidePanel,
    setLayoutPopoverOpen,
    setSettingsOpen,
  ]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void handleWindowKey(e, keyContext);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [keyContext]);
}
