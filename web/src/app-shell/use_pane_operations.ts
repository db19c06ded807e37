// What the user does to tabs, panes and layouts: each dispatches its store action and
// performs the side effects the store cannot (core calls, link broadcasts to other
// windows, toasts, closing dialogs that would point at something gone).

import { coreErrorText, coreFailure } from '../workspace/i18n/core_message';
import { useCallback, type Dispatch } from 'react';
import * as api from '../commands';
import type { SyncCoordinator } from '../chart-pane/sync_coordinator';
import { translate, type Translate } from '../workspace/i18n/translate';
import type { LinkGroup } from '../../chart-engine/domain';
import {
  chooseSymbol,
  chooseTimeframe,
  loadLayoutIntoActiveTab,
  newLayoutRecord,
  INVALID_LAYOUT_NOTICE,
  type LinkBroadcast,
  type PanePatch,
  type ShellNotice,
  type SyncFlag,
} from '../state/workspace_ops';
import { serializeWorkspace, type GridPresetId, type SplitDirection, type Workspace } from '../state/workspace_model';
import type { WorkspaceAction } from '../state/workspace_store';
import type { TabsState, WorkspaceLayoutRecord, WorkspacePersistence } from '../state/workspace_storage';
import type { useDrawingSide } from './drawing_side';
import type { IndicatorDialogs } from './use_indicator_dialogs';
import type { OpenDialogs } from './use_open_dialogs';
import type { ShellLists } from './use_shell_lists';
import { paneLookText } from '../model/pane';

export interface PaneOperationsInputs {
  isDetached: boolean;
  alive: { readonly current: boolean };
  /** The newest document and language, for callbacks made once. */
  mirror: { readonly current: { tabsState: TabsState; workspace: Workspace; locale: string } };
  persistenceOf: () => WorkspacePersistence | null;
  dispatch: Dispatch<WorkspaceAction>;
  sync: SyncCoordinator;
  t: Translate;
  showToast: (text: string) => void;
  notify: (notice: ShellNotice) => void;
  lists: Pick<ShellLists, 'reloadLayouts' | 'reloadWindows'>;
  open: Pick<OpenDialogs, 'setLayoutPopoverOpen' | 'setComparePopoverOpen'>;
  indicators: Pick<IndicatorDialogs, 'closeIndicatorDialogs' | 'forgetPane'>;
  drawingSideRef: { readonly current: Pick<ReturnType<typeof useDrawingSide>, 'closeDrawingDialogs'> | null };
}

/** What focusing a pane asks of the chart it leaves and the one it comes to. */
interface ToolEngine {
  isPlacingDrawing?(): boolean;
  cancelDrawingInteraction?(): boolean;
  getActiveDrawingTool?(): string | null;
  setActiveDrawingTool?(kind: string | null): void;
}

export function usePaneOperations(inp: PaneOperationsInputs) {
  const { isDetached, alive, mirror, persistenceOf, dispatch, sync, t, showToast, notify, drawingSideRef } = inp;
  const { reloadLayouts, reloadWindows } = inp.lists;
  const { setLayoutPopoverOpen, setComparePopoverOpen } = inp.open;
  const { closeIndicatorDialogs, forgetPane } = inp.indicators;

  const broadcast = useCallback(
    (b: LinkBroadcast | null) => {
      if (b) sync.broadcastLinkGroupChange(b.paneId, b.linkGroup, b.symbolId, b.timeframe);
    },
    [sync],
  );
  const closePaneDialogs = useCallback(() => {
    closeIndicatorDialogs();
    drawingSideRef.current?.closeDrawingDialogs();
  }, [closeIndicatorDialogs, drawingSideRef]);

  // ---- Tabs -------------------------------------------------------------------------------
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
  }, [closePaneDialogs, reloadLayouts, dispatch, setLayoutPopoverOpen, setComparePopoverOpen]);
  const onCloseTab = useCallback(
    (id: string) => {
      closePaneDialogs();
      dispatch({ type: 'tab/close', tabId: id });
    },
    [closePaneDialogs, dispatch],
  );
  const onApplyPreset = useCallback((preset: GridPresetId) => dispatch({ type: 'tab/applyPreset', preset }), [dispatch]);

  // ---- Saved layouts ----------------------------------------------------------------------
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
    [closePaneDialogs, isDetached, notify, reloadLayouts, showToast, t, persistenceOf, dispatch, mirror],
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
    [reloadLayouts, dispatch, alive],
  );
  const onSaveWorkspace = useCallback(
    (name: string) => {
      const record = newLayoutRecord(mirror.current.workspace, name, isDetached);
      // A refusal is the layout popover's to show, beside the name it refused.
      return api.saveWorkspaceLayout(record).then(
        () => {
          if (!alive.current) return null;
          if (!isDetached) persistenceOf()?.setLastAutosavedPayload(record.payloadJson);
          dispatch({ type: 'layout/saved', layoutId: record.id });
          reloadLayouts();
          showToast(t('toast.workspaceSaved', { name }));
          return null;
        },
        (e: unknown) => coreFailure(e),
      );
    },
    [isDetached, reloadLayouts, showToast, t, persistenceOf, dispatch, alive, mirror],
  );

  // ---- Panes ------------------------------------------------------------------------------
  const onChooseSymbol = useCallback(
    (paneId: string, symbolId: string) => {
      const change = chooseSymbol(mirror.current.workspace, paneId, symbolId);
      dispatch({ type: 'pane/chooseSymbol', paneId, symbolId });
      broadcast(change.broadcast);
    },
    [broadcast, dispatch, mirror],
  );
  const onChooseTimeframe = useCallback(
    (paneId: string, timeframe: string) => {
      const change = chooseTimeframe(mirror.current.workspace, paneId, timeframe);
      dispatch({ type: 'pane/chooseTimeframe', paneId, timeframe });
      broadcast(change.broadcast);
    },
    [broadcast, dispatch, mirror],
  );
  const onFocusPane = useCallback(
    (paneId: string) => {
      // A drawing cannot span two charts: a press in another pane while one is half placed
      // ends it there, and says so, instead of leaving it waiting out of sight.
      const left = mirror.current.workspace.activePaneId;
      if (left && left !== paneId) {
        const engine = sync.getEngine(left) as ToolEngine | null;
        const tool = engine?.getActiveDrawingTool?.() ?? null;
        if (engine?.isPlacingDrawing?.() === true) {
          engine.cancelDrawingInteraction?.();
          showToast(translate(mirror.current.locale, 'shell.drawingCancelled'));
        } else if (tool !== null) {
          // An armed tool goes with the focus, before the press that moved it reaches the
          // other chart: that press is the new drawing's first point there.
          engine?.setActiveDrawingTool?.(null);
          (sync.getEngine(paneId) as ToolEngine | null)?.setActiveDrawingTool?.(tool);
        }
      }
      dispatch({ type: 'pane/focus', paneId });
    },
    [dispatch, sync, showToast, mirror],
  );
  const onSplit = useCallback((paneId: string, direction: SplitDirection) => dispatch({ type: 'pane/split', paneId, direction }), [dispatch]);
  const onToggleMaximize = useCallback((paneId: string) => dispatch({ type: 'pane/toggleMaximize', paneId }), [dispatch]);
  const onClosePane = useCallback(
    (paneId: string) => {
      forgetPane(paneId);
      dispatch({ type: 'pane/close', paneId });
    },
    [dispatch, forgetPane],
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
          adjustment: pane.adjustment,
          regularHours: pane.regularHours,
          scaleMode: pane.scaleMode,
          magnetMode: pane.magnetMode,
          paneState: paneLookText(pane),
        })
        .then((info) => {
          showToast(t('toast.detachedOpened', { title: info.title }));
          reloadWindows();
        })
        .catch((e: unknown) => showToast(t('toast.detachFailed', { err: coreErrorText(e, t) })));
    },
    [reloadWindows, showToast, t, mirror],
  );
  const onLinkGroup = useCallback((paneId: string, linkGroup: LinkGroup) => dispatch({ type: 'pane/linkGroup', paneId, linkGroup }), [dispatch]);
  const onToggleSync = useCallback((paneId: string, flag: SyncFlag) => dispatch({ type: 'pane/toggleSync', paneId, flag }), [dispatch]);
  const onPatchPane = useCallback((paneId: string, fields: PanePatch) => dispatch({ type: 'pane/patch', paneId, fields }), [dispatch]);

  return {
    broadcast,
    closePaneDialogs,
    onSelectTab,
    onAddTab,
    onCloseTab,
    onApplyPreset,
    onLoadLayout,
    onDeleteLayout,
    onSaveWorkspace,
    onChooseSymbol,
    onChooseTimeframe,
    onFocusPane,
    onSplit,
    onToggleMaximize,
    onClosePane,
    onDetachWindow,
    onLinkGroup,
    onToggleSync,
    onPatchPane,
  };
}

export type PaneOperations = ReturnType<typeof usePaneOperations>;
