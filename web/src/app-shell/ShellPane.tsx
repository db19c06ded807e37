// One tile of the chart stage: the chart pane with the inputs the shell gives it, and
// the callbacks a pane header calls back with. A press anywhere in it makes it active.

import { useCallback, useMemo } from 'react';
import { ChartPane, type ChartPaneHandlers } from '../chart-pane/ChartPane';
import type { PaneConfig, PaneInputs } from '../model/pane';
import type { SymbolInfo } from '../model/records';
import type { PaneFeedSnapshot } from '../chart-pane/feed_status';
import type { IndicatorMeta } from '../model/indicator_catalog';
import type { LinkGroup } from '../../chart-engine/domain';
import type { PanePlanSide } from './plan_shell';
import type { PanePatch, SyncFlag } from '../state/workspace_ops';
import type { SplitDirection } from '../state/workspace_model';

export interface ShellPaneProps {
  paneKey: string;
  windowId: string;
  tabId: string;
  config: PaneConfig;
  isActive: boolean;
  isMultiPane: boolean;
  isMaximized: boolean;
  showHud: boolean;
  themeMode: 'light' | 'dark';
  symbols: readonly SymbolInfo[];
  providerRevision: number;
  indicatorCatalog: readonly IndicatorMeta[];
  replayActive?: boolean;
  onFocus: (paneId: string) => void;
  onFeed: (key: string, snapshot: PaneFeedSnapshot) => void;
  onOpenDataSources: (market?: string) => void;
  // What the pane header calls back with (symbol, timeframe, links, layout, indicators).
  onOpenSymbolSearch: (paneId: string) => void;
  onChangeTimeframe: (paneId: string, timeframe: string) => void;
  onChangeLinkGroup: (paneId: string, group: LinkGroup) => void;
  onToggleSync: (paneId: string, flag: SyncFlag) => void;
  onPatch: (paneId: string, fields: PanePatch) => void;
  onOpenIndicators: (paneId: string) => void;
  onRemoveCompare: (paneId: string, symbolId: string) => void;
  onClearCompares: (paneId: string) => void;
  onToggleIndicatorVisibility: (paneId: string, instanceId: string) => void;
  onEditIndicator: (paneId: string, instanceId: string) => void;
  onRemoveIndicator: (paneId: string, instanceId: string) => void;
  onMoveIndicator: (paneId: string, instanceId: string, step: number) => void;
  onIndicatorContextMenu?: (paneId: string, instanceId: string, ref: string | null, x: number, y: number) => void;
  onSplit: (paneId: string, direction: SplitDirection) => void;
  onToggleMaximize: (paneId: string) => void;
  onClosePane: (paneId: string) => void;
  onDetachWindow: (paneId: string) => void;
  onToast: (text: string) => void;
  /** The shell's drawing and plan side: the pane reports its drawings and asks for dialogs. */
  drawingHandlers?: Pick<ChartPaneHandlers, 'onDrawingSnapshotChange' | 'onDrawingContextMenu' | 'onRequestEditDrawing' | 'onPricePlan'>;
  /** The plans of this window: their lines, the plan chart view on this pane and the drag commit. */
  planSide?: PanePlanSide;
}

/** One tile's chart pane: a press anywhere in it makes it the active pane. */
export function ShellPane(p: ShellPaneProps) {
  const inputs: PaneInputs = useMemo(
    () => ({
      windowId: p.windowId,
      tabId: p.tabId,
      config: p.config,
      isActive: p.isActive,
      isMultiPane: p.isMultiPane,
      showHud: p.showHud,
      themeMode: p.themeMode,
      symbols: p.symbols,
      providerRevision: p.providerRevision,
      indicatorCatalog: p.indicatorCatalog,
      replayActive: p.replayActive === true,
      planRecords: p.planSide?.planRecords,
      planLineBuilder: p.planSide?.planLineBuilder,
      planView: p.planSide?.planView ?? null,
      alertDrawings: p.planSide?.alertDrawings,
    }),
    [
      p.windowId, p.tabId, p.config, p.isActive, p.isMultiPane, p.showHud, p.themeMode, p.symbols, p.providerRevision, p.indicatorCatalog, p.replayActive,
      p.planSide?.planRecords, p.planSide?.planLineBuilder, p.planSide?.planView, p.planSide?.alertDrawings,
    ],
  );
  const planSide = p.planSide;
  const { paneKey, onFeed, onFocus } = p;
  const paneId = p.config.paneId;
  const onFeedSnapshotChange = useCallback((_id: string, snapshot: PaneFeedSnapshot) => onFeed(paneKey, snapshot), [onFeed, paneKey]);
  return (
    <div
      className={`qx-tile-pane${p.isActive && p.isMultiPane ? ' active' : ''}`}
      data-active={p.isActive ? 'true' : 'false'}
      onPointerDownCapture={() => onFocus(paneId)}>
      <ChartPane
        inputs={inputs}
        isMaximized={p.isMaximized}
        onOpenDataSources={p.onOpenDataSources}
        onFeedSnapshotChange={onFeedSnapshotChange}
        onOpenSymbolSearch={p.onOpenSymbolSearch}
        onChangeTimeframe={p.onChangeTimeframe}
        onChangeLinkGroup={p.onChangeLinkGroup}
        onToggleSync={p.onToggleSync}
        onChangeScaleMode={(id, scaleMode) => p.onPatch(id, { scaleMode })}
        onChangeScalePriceOnly={(id, scalePriceOnly) => p.onPatch(id, { scalePriceOnly })}
        onChangeHours={(id, regularHours) => p.onPatch(id, { regularHours })}
        onToggleMaximize={p.onToggleMaximize}
        onOpenIndicators={p.onOpenIndicators}
        onSplit={p.onSplit}
        onDetachWindow={p.onDetachWindow}
        onClosePane={p.onClosePane}
        onToggleIndicatorVisibility={p.onToggleIndicatorVisibility}
        onEditIndicator={p.onEditIndicator}
        onRemoveIndicator={p.onRemoveIndicator}
        onMoveIndicator={p.onMoveIndicator}
        onIndicatorContextMenu={p.onIndicatorContextMenu}
        onRemoveCompare={p.onRemoveCompare}
        onClearCompares={p.onClearCompares}
        onToast={p.onToast}
        {...p.drawingHandlers}
        onEditPlan={planSide ? (planId) => planSide.onEditPlan(paneId, planId) : undefined}
        onDragPlanLevel={planSide?.onDragPlanLevel}
        onClosePlanChart={planSide?.onClosePlanChart}
        overlay={planSide?.banner}
      />
    </div>
  );
}
