// The indicator dialogs of the window (the indicators modal, one indicator's settings,
// an indicator's context menu, the formula editor) and the custom formulas they save
// and delete. A dialog whose pane or indicator is gone closes itself.

import { useCallback, useEffect, useRef, useState, type Dispatch } from 'react';
import * as api from '../commands';
import {
  mergeSavedCustomFormula,
  removeDeletedCustomFormula,
  savedFormulaNotice,
  DELETED_FORMULA_NOTICE,
  type CustomIndicatorRecord,
  type SavedCustomFormula,
  type ShellNotice,
} from '../state/workspace_ops';
import type { Workspace } from '../state/workspace_model';
import type { WorkspaceAction } from '../state/workspace_store';
import type { TabsState } from '../state/workspace_storage';
import type { ShellLists } from './use_shell_lists';
import type { PaneConfig } from '../model/pane';

export interface IndicatorDialogsInputs {
  workspace: Workspace;
  /** The newest tabs and active pane, for callbacks made once. */
  mirror: { readonly current: { tabsState: TabsState; activePane: PaneConfig | undefined } };
  alive: { readonly current: boolean };
  lists: Pick<ShellLists, 'indicatorCatalog' | 'setIndicatorCatalog' | 'customIndicators' | 'setCustomIndicators'>;
  dispatch: Dispatch<WorkspaceAction>;
  notify: (notice: ShellNotice) => void;
}

export function useIndicatorDialogs({ workspace, mirror, alive, lists, dispatch, notify }: IndicatorDialogsInputs) {
  const { indicatorCatalog, setIndicatorCatalog, customIndicators, setCustomIndicators } = lists;
  const [indicatorsModalPane, setIndicatorsModalPane] = useState<string | null>(null);
  const [indicatorSettings, setIndicatorSettings] = useState<{ paneId: string; instanceId: string } | null>(null);
  const [indicatorMenu, setIndicatorMenu] = useState<{ paneId: string; instanceId: string; ref: string | null; x: number; y: number } | null>(null);
  const [formulaEditor, setFormulaEditor] = useState<{ open: boolean; paneId: string | null; record: CustomIndicatorRecord | null }>({
    open: false,
    paneId: null,
    record: null,
  });

  useEffect(() => {
    if (indicatorsModalPane && !workspace.panes[indicatorsModalPane]) setIndicatorsModalPane(null);
    if (indicatorSettings) {
      const pane = workspace.panes[indicatorSettings.paneId];
      if (!pane || !pane.indicators.some((i) => i.instanceId === indicatorSettings.instanceId)) setIndicatorSettings(null);
    }
    if (indicatorMenu && indicatorMenu.paneId !== workspace.activePaneId) setIndicatorMenu(null);
  }, [workspace, indicatorsModalPane, indicatorSettings, indicatorMenu]);

  /** Closes every indicator dialog that points into a pane. */
  const closeIndicatorDialogs = useCallback(() => {
    setIndicatorsModalPane(null);
    setIndicatorSettings(null);
    setIndicatorMenu(null);
  }, []);
  /** Forgets a closing pane in the dialogs that point at it. */
  const forgetPane = useCallback((paneId: string) => {
    setIndicatorsModalPane((p) => (p === paneId ? null : p));
    setIndicatorSettings((s) => (s?.paneId === paneId ? null : s));
  }, []);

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
    [indicatorsModalPane, mirror],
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
    [formulaEditor.paneId, notify, dispatch, mirror, setCustomIndicators, setIndicatorCatalog],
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
    [notify, dispatch, alive, mirror, setCustomIndicators, setIndicatorCatalog],
  );

  return {
    indicatorsModalPane,
    setIndicatorsModalPane,
    closeIndicatorsModal,
    indicatorSettings,
    setIndicatorSettings,
    closeIndicatorSettings,
    settingsPane,
    settingsInstance,
    settingsMeta,
    indicatorMenu,
    setIndicatorMenu,
    closeIndicatorMenu,
    menuInstance,
    formulaEditor,
    openFormulaEditor,
    closeFormulaEditor,
    formulaTargetHasIndicator,
    onFormulaSaved,
    onDeleteCustomFormula,
    closeIndicatorDialogs,
    forgetPane,
  };
}

export type IndicatorDialogs = ReturnType<typeof useIndicatorDialogs>;
