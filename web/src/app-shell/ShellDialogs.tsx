// Where the window's dialogs, popovers and menus are placed, after the stage: each is
// mounted here with what it shows and what its buttons do; whether it is open is decided
// by the shell's hooks.

import { useMemo, type Dispatch } from 'react';
import type { SymbolInfo } from '../model/records';
import * as api from '../commands';
import { usePreferences } from '../workspace/i18n/preferences';
import type { UpdateCheckState } from '../settings/use_update_check';
import { duplicateCustomFormulaRecord, applySearchSelection, withCatalogSymbol } from '../state/workspace_ops';
import type { Workspace } from '../state/workspace_model';
import type { WorkspaceAction } from '../state/workspace_store';
import type { TabsState } from '../state/workspace_storage';
import { addFromSearch, targetGroup, toggleFromSearch, type WatchlistGroup } from '../state/watchlist_ops';
import { groupDisplayName } from '../watchlist/default_group_names';
import type { useDrawingSide } from './drawing_side';
import { LayoutPopover } from './LayoutPopover';
import { BackupDialog, FormulaEditorDialog, IndicatorContextMenu, IndicatorSettingsDialog, LegalDialog, ShortcutsDialog, UpdatesDialog } from './on_demand_screens';
import { ComparePopover, DataSourceManager, IndicatorsModal, OnboardingDialog, PlanWorkbench, PushChannelManager, SymbolSearchModal } from './placeholders';
import type { usePlanShell } from './plan_shell';
import type { IndicatorDialogs } from './use_indicator_dialogs';
import type { OpenDialogs } from './use_open_dialogs';
import type { PaneOperations } from './use_pane_operations';
import type { useProviderStatuses } from './use_provider_statuses';
import type { ShellLists } from './use_shell_lists';
import type { PaneConfig } from '../model/pane';

export interface ShellDialogsProps {
  workspace: Workspace;
  activePane: PaneConfig | undefined;
  showNewTabPage: boolean;
  /** The newest tabs and active pane, for what a dialog does after the render. */
  mirror: { readonly current: { tabsState: TabsState; activePane: PaneConfig | undefined } };
  dispatch: Dispatch<WorkspaceAction>;
  showToast: (text: string) => void;
  open: OpenDialogs;
  indicators: IndicatorDialogs;
  lists: ShellLists;
  providers: ReturnType<typeof useProviderStatuses>;
  updates: UpdateCheckState;
  ops: PaneOperations;
  drawingSide: ReturnType<typeof useDrawingSide>;
  planShell: ReturnType<typeof usePlanShell>;
  onBackupRestored: () => void;
}

export function ShellDialogs(props: ShellDialogsProps) {
  const { workspace, activePane, showNewTabPage, mirror, dispatch, showToast, open, indicators, lists, providers, updates, ops, drawingSide, planShell } = props;
  const { t } = usePreferences();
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

  return (
    <>
      {drawingSide.contextMenu}
      {drawingSide.settingsDialog}
      {drawingSide.seed && (
        <PlanWorkbench
          key={drawingSide.seed.record ? String((drawingSide.seed.record as { plan?: { id?: string } }).plan?.id) : 'new'}
          seed={drawingSide.seed}
          watchLastPrice={drawingSide.watchSeedPrice}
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
      <BackupDialog open={open.backupOpen} onClose={() => open.setBackupOpen(false)} onRestored={props.onBackupRestored} />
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
        catalogFailed={lists.indicatorCatalogFailed}
        onRetryCatalog={lists.reloadIndicators}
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
    </>
  );
}
