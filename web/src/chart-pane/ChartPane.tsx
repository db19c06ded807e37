// A chart pane on the page: its frame, header, readout bar, legend and canvas stage,
// around the engine and the two halves of its controller (the bars, and the user's
// objects and overlays). The controller does the work; this component creates the
// engine, hands the controller the latest inputs and shows what it reports. Values that
// follow the crosshair are written into their elements by the parts that show them.

import { useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ChartEngine } from '../../chart-engine/engine';
import { chartThemeFor } from '../../chart-engine/theme';
import { timeframeToMs, type LinkGroup } from '../../chart-engine/domain';
import { SyncCoordinatorContext } from './sync_context';
import type { DrawingObject } from '../../chart-engine/drawing_model';
import { usePreferences } from '../workspace/i18n/preferences';
import { isCoreAway, useCoreConnection } from '../workspace/core_connection';
import { paneFeedHealth } from '../model/feed_health';
import type { PaneInputs } from '../model/pane';
import type { SymbolInfo } from '../model/records';
import { ChartPaneController } from './chart_pane_controller';
import { browserPaneHost, type SyncCoordinator } from './pane_context';
import { ensureDrawingTemplates } from './drawing_templates';
import { dataSourceMarket, feedWithoutCore, INITIAL_FEED_SNAPSHOT, sourceFeedStatus, type PaneFeedSnapshot } from './feed_status';
import type { HistoryNotice } from './history_notice';
import { Legend } from './Legend';
import { isUsIntraday } from './pane_format';
import type { PaneDrawingSnapshot } from './pane_drawings';
import { PaneObjects, type DrawingSyncCoordinator, type PlanInputs } from './pane_objects';
import type { CompareItem } from './pane_overlays';
import { CornerButtons, MainPaneToggle, PlanChartTitle, PriceAxisMenu, ReadoutBar, type AxisMenuRequest } from './PaneChrome';
import { LinkPicker, PaneHeader } from './PaneHeader';
import { ChartQuoteHeader, PlanPriceButton } from './QuoteHeader';
import './chart_pane.css';

type ScaleMode = 'LINEAR' | 'LOG' | 'PERCENTAGE';
type SyncFlag = 'syncSymbol' | 'syncCrosshair' | 'syncTimeframe' | 'syncViewport';

/** What the shell does for a pane; every one is optional so a lone pane needs none. */
export interface ChartPaneHandlers {
  onOpenSymbolSearch?: (paneId: string) => void;
  onChangeTimeframe?: (paneId: string, timeframe: string) => void;
  onChangeLinkGroup?: (paneId: string, group: LinkGroup) => void;
  onToggleSync?: (paneId: string, flag: SyncFlag) => void;
  onChangeScaleMode?: (paneId: string, mode: ScaleMode) => void;
  onChangeScalePriceOnly?: (paneId: string, on: boolean) => void;
  onChangeHours?: (paneId: string, regularHours: boolean) => void;
  onToggleMaximize?: (paneId: string) => void;
  onOpenIndicators?: (paneId: string) => void;
  onSplit?: (paneId: string, direction: 'HORIZONTAL' | 'VERTICAL') => void;
  onDetachWindow?: (paneId: string) => void;
  onClosePane?: (paneId: string) => void;
  onToggleIndicatorVisibility?: (paneId: string, instanceId: string) => void;
  onEditIndicator?: (paneId: string, instanceId: string) => void;
  onRemoveIndicator?: (paneId: string, instanceId: string) => void;
  onMoveIndicator?: (paneId: string, instanceId: string, step: -1 | 1) => void;
  onRemoveCompare?: (paneId: string, symbolId: string) => void;
  onClearCompares?: (paneId: string) => void;
  onIndicatorContextMenu?: (paneId: string, instanceId: string, ref: string | null, x: number, y: number) => void;
  onDrawingSnapshotChange?: (paneId: string, snapshot: PaneDrawingSnapshot) => void;
  onDrawingContextMenu?: (paneId: string, event: { clientX: number; clientY: number; drawing: DrawingObject }) => void;
  onRequestEditDrawing?: (paneId: string, drawing: DrawingObject) => void;
  onPricePlan?: (paneId: string, price: number) => void;
  onEditPlan?: (planId: string) => void;
  onDragPlanLevel?: (planId: string, leg: string, price: number) => void;
  onClosePlanChart?: () => void;
  onFocus?: (paneId: string) => void;
  onToast?: (text: string) => void;
}

export interface ChartPaneProps extends ChartPaneHandlers {
  inputs: PaneInputs & PlanInputs;
  isMaximized?: boolean;
  syncCoordinator?: (SyncCoordinator & DrawingSyncCoordinator) | null;
  onOpenDataSources?: (market?: string) => void;
  /** The shell's status pill follows the active pane's feed through this. */
  onFeedSnapshotChange?: (paneId: string, snapshot: PaneFeedSnapshot) => void;
  /** What the shell shows over this pane's chart (the plan banner). */
  overlay?: ReactNode;
}

export function ChartPane(props: ChartPaneProps) {
  const { inputs, onOpenDataSources } = props;
  const { t, locale, themeMode, priceColors } = usePreferences();
  const hostRef = useRef<HTMLDivElement | null>(null);
  const [heard, setFeed] = useState<PaneFeedSnapshot>(INITIAL_FEED_SNAPSHOT);
  const connection = useCoreConnection();
  const feed = feedWithoutCore(heard, connection, t);
  const [sourceDisabled, setSourceDisabled] = useState(false);
  const [historyNotice, setHistoryNotice] = useState<HistoryNotice | null>(null);
  const [listing, setListing] = useState<SymbolInfo | null>(null);
  // Earlier history is fetched well before the view reaches the first bar; that a source
  // has none to give matters once the person has scrolled back to where the bars begin.
  const [historyStartSeen, setHistoryStartSeen] = useState(false);
  const stageRef = useRef<HTMLDivElement | null>(null);
  const [engine, setEngine] = useState<ChartEngine | null>(null);
  const [chartState, setChartState] = useState(0);
  const [mainAutoScale, setMainAutoScale] = useState(true);
  const [compareItems, setCompareItems] = useState<CompareItem[]>([]);
  const [bridgeCount, setBridgeCount] = useState(0);
  const [bridgeRefresh, setBridgeRefresh] = useState(0);
  const [axisMenu, setAxisMenu] = useState<AxisMenuRequest | null>(null);
  const zh = locale !== 'en';
  const full = useMemo(
    () => ({ ...inputs, themeMode, priceColors, zh, bridgeRefresh }),
    [inputs, themeMode, priceColors, zh, bridgeRefresh],
  );
  const latest = useRef(full);
  latest.current = full;
  const controllerRef = useRef<ChartPaneController | null>(null);
  const objectsRef = useRef<PaneObjects | null>(null);
  // Texts made after a language switch follow the new language.
  const tRef = useRef(t);
  tRef.current = t;
  const handlers = useRef<ChartPaneProps>(props);
  handlers.current = props;
  // The window's coordinator keeps linked panes in step, here and in other windows.
  const windowSync = useContext(SyncCoordinatorContext);
  const syncRef = useRef(windowSync);
  syncRef.current = windowSync;

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return undefined;
    void ensureDrawingTemplates().catch(() => undefined);
    const now = latest.current;
    const paneHost = browserPaneHost(() => hostRef.current);
    const h = () => handlers.current;
    const coordinator = h().syncCoordinator ?? syncRef.current ?? null;
    const controller = new ChartPaneController(now, {
      host: paneHost,
      t: (key, vars) => tRef.current(key, vars),
      syncCoordinator: coordinator,
      callbacks: {
        onFeedSnapshotChange: (paneId, snapshot) => {
          setFeed(snapshot);
          h().onFeedSnapshotChange?.(paneId, snapshot);
        },
        onSourceDisabledChange: (_paneId, on) => setSourceDisabled(on),
        onHistoryNoticeChange: (_paneId, notice) => {
          setHistoryNotice(notice);
          if (!notice) setHistoryStartSeen(false);
        },
        onSymbolListingChange: (_paneId, listed) => setListing(listed),
        onStateChange: () => setMainAutoScale(controller.isMainAutoScale),
        onChartStateChange: () => {
          objectsRef.current?.refresh();
          setChartState((n) => n + 1);
        },
      },
    });
    const objects = new PaneObjects(now, {
      host: paneHost,
      t: (key, vars) => tRef.current(key, vars),
      coordinator,
      load: {
        sessionKey: () => controller.currentSessionKey,
        isChartReady: () => controller.isChartReady(),
        chartKey: () => controller.chartKey(),
        adjustment: () => controller.adjustmentInEffect,
        planFilter: () => controller.planSessionFilter(),
      },
      callbacks: {
        onDrawingSnapshotChange: (id, s) => h().onDrawingSnapshotChange?.(id, s),
        onDrawingContextMenu: (id, e) => h().onDrawingContextMenu?.(id, e),
        onRequestEditDrawing: (id, d) => h().onRequestEditDrawing?.(id, d),
        onToast: (text) => h().onToast?.(text),
        onIndicatorContextMenu: (id, inst, ref, x, y) => h().onIndicatorContextMenu?.(id, inst, ref, x, y),
        onEditIndicator: (id, inst) => h().onEditIndicator?.(id, inst),
        onEditPlan: (planId) => h().onEditPlan?.(planId),
        onDragPlanLevel: (planId, leg, price) => h().onDragPlanLevel?.(planId, leg, price),
        onPriceAxisMenu: (req) => setAxisMenu(req),
        onCompareItems: (items) => setCompareItems(items),
        onBridgeCount: (n) => setBridgeCount(n),
      },
    });
    const c = now.config;
    const created = new ChartEngine({
      theme: chartThemeFor(now.themeMode, now.priceColors ?? 'greenUp'),
      candleStyle: c.candleStyle as never,
      priceScaleMode: c.scaleMode,
      scalePriceOnly: c.scalePriceOnly,
      magnetMode: c.magnetMode,
      showVolume: c.showVolume,
      showOverlayLabels: c.showOverlayLabels,
      showHud: now.showHud,
    });
    created.mount(host);
    controller.attach(created);
    objects.attach(created);
    controllerRef.current = controller;
    objectsRef.current = objects;
    setEngine(created);
    const onVisibility = () => controller.visibilityChanged();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      controllerRef.current = null;
      objectsRef.current = null;
      objects.detach();
      controller.dispose();
      setEngine(null);
    };
    // The engine lives as long as the pane's identity in the window.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [full.windowId, full.tabId, full.config.paneId]);

  useEffect(() => {
    controllerRef.current?.update(full);
    objectsRef.current?.update(full);
  }, [full]);

  const closeAxisMenu = useCallback(() => setAxisMenu(null), []);
  const config = full.config;
  const paneId = config.paneId;
  const controller = controllerRef.current;
  const chartReady = controller?.isChartReady() === true && chartState >= 0;
  const market = dataSourceMarket(config.symbolId);
  const usIntraday = isUsIntraday(config.symbolId, config.timeframe);
  // The serving bridge's listing first, as the chart's own scale takes it.
  const symbolMeta = (listing?.id === config.symbolId ? listing.meta : undefined) ?? full.symbols.find((s) => s.id === config.symbolId)?.meta;
  const withheld = config.adjustment === 'HFQ' && (market === 'US' || market === 'CN');
  const p = props;
  const linkProps = {
    paneId,
    group: config.linkGroup,
    syncSymbol: config.syncSymbol,
    syncCrosshair: config.syncCrosshair,
    syncTimeframe: config.syncTimeframe,
    syncViewport: config.syncViewport,
    onChangeLinkGroup: (id: string, g: LinkGroup) => p.onChangeLinkGroup?.(id, g),
    onToggleSync: (id: string, f: SyncFlag) => p.onToggleSync?.(id, f),
  };
  const planView = full.planView as ({ scope: { session?: string | null } } & object) | null | undefined;
  const code = config.symbolId.split(':')[2] ?? config.symbolId;

  // Whether the first bar held is in view, looked at whenever the view nears the oldest
  // bars, while a refusal waits to be shown.
  useEffect(() => {
    if (!engine || !historyNotice || historyStartSeen) return undefined;
    const look = () => {
      if (engine.buffer.length > 0 && engine.timeScale.getVisibleRange().fromFloat < 1) setHistoryStartSeen(true);
    };
    look();
    return engine.onNeedMoreHistory(look);
  }, [engine, historyNotice, historyStartSeen]);

  // The notices stand at the bottom of the price pane, never over the indicator panes
  // under it: the stage learns how far below the price pane its bottom lies.
  useEffect(() => {
    const stage = stageRef.current;
    if (!engine || !stage) return undefined;
    return engine.onPaneLayoutChange(() => {
      const l = engine.getLayout();
      const below = Math.max(0, l.totalHeight - (l.plotRect.y + l.plotRect.height));
      stage.style.setProperty('--qx-below-price-pane', `${Math.round(below)}px`);
    });
  }, [engine]);

  return (
    <section
      className={`qx-chart-pane qx-pane-frame${full.isActive ? ' active' : ''}${full.isMultiPane ? ' multi' : ''}`}
      data-pane-id={paneId}
      data-symbol={config.symbolId}
      data-feed-status={feed.status}
      onPointerDownCapture={() => {
        if (!full.isActive) p.onFocus?.(paneId);
      }}>
      {full.isMultiPane && (
        <PaneHeader
          {...linkProps}
          symbolId={config.symbolId}
          timeframe={config.timeframe}
          status={feed.status}
          maximized={p.isMaximized === true}
          onOpenSymbolSearch={(id) => p.onOpenSymbolSearch?.(id)}
          onChangeTimeframe={(id, tf) => p.onChangeTimeframe?.(id, tf)}
          onToggleMaximize={(id) => p.onToggleMaximize?.(id)}
          onOpenIndicators={(id) => p.onOpenIndicators?.(id)}
          onSplit={(id, d) => p.onSplit?.(id, d)}
          onDetachWindow={(id) => p.onDetachWindow?.(id)}
          onClosePane={(id) => p.onClosePane?.(id)}
        />
      )}
      {planView && <PlanChartTitle session={planView.scope.session} onClose={() => p.onClosePlanChart?.()} />}
      <ReadoutBar
        engine={engine}
        symbolLabel={`${code} · ${config.timeframe}`}
        usIntraday={usIntraday}
        extendedVolumeIncomplete={controller?.extendedVolumeIsIncomplete === true}
        leading={full.isMultiPane ? null : <LinkPicker {...linkProps} compact />}
        // A replay shows the past: the live quote, and the last-price line the quote moves
        // away from the replayed close, would give the future away.
        quote={
          full.replayActive ? null : (
            <ChartQuoteHeader
              key={`${config.symbolId}|${full.providerRevision}`}
              symbol={config.symbolId}
              zh={zh}
              owner={full.windowId}
              engine={withheld ? null : engine}
              chart={!withheld && chartReady && controller?.holdsChart(config.symbolId, config.timeframe) ? engine : null}
              barMs={timeframeToMs(config.timeframe)}
              precision={symbolMeta?.pricePrecision}
              regularHoursOnly={usIntraday && config.regularHours}
              stale={isCoreAway(connection)}
              feedFailed={paneFeedHealth(sourceFeedStatus(feed)) === 'failed'}
            />
          )
        }
        bridgeCount={bridgeCount}
        onRefreshBridge={() => setBridgeRefresh((n) => n + 1)}
        trailing={<MainPaneToggle engine={engine} />}
      />
      <div className="qx-pane-stage" ref={stageRef}>
        <Legend
          engine={engine}
          indicators={config.indicators}
          catalog={full.indicatorCatalog}
          compareItems={compareItems}
          showHud={full.showHud}
          isMultiPane={full.isMultiPane}
          onToggleVisibility={(inst) => p.onToggleIndicatorVisibility?.(paneId, inst)}
          onEditSettings={(inst) => p.onEditIndicator?.(paneId, inst)}
          onRemove={(inst) => p.onRemoveIndicator?.(paneId, inst)}
          onMoveIndicator={p.onMoveIndicator ? (inst, step) => p.onMoveIndicator?.(paneId, inst, step) : undefined}
          onRemoveCompare={(s) => p.onRemoveCompare?.(paneId, s)}
          onClearCompares={() => p.onClearCompares?.(paneId)}
          onIndicatorContextMenu={(inst, ref, x, y) => p.onIndicatorContextMenu?.(paneId, inst, ref, x, y)}
        />
        <div className="qx-chart-pane-canvas" ref={hostRef} />
        {engine && chartReady && (
          <PlanPriceButton engine={engine} label={t('pane.planAtPrice')} onPrice={(price) => p.onPricePlan?.(paneId, price)} />
        )}
        <CornerButtons
          engine={engine}
          scaleMode={config.scaleMode}
          mainAutoScale={mainAutoScale}
          sessionMenu={controller?.extendedHoursSupported === true && chartReady && !planView}
          regularHours={config.regularHours}
          onChangeHours={(v) => p.onChangeHours?.(paneId, v)}
          onChangeScaleMode={(m) => p.onChangeScaleMode?.(paneId, m)}
        />
        {historyNotice && historyStartSeen && (
          <div className={`qx-pane-history-notice${feed.errorMsg ? ' above-error' : ''}`} role="status">
            <span className="qx-pane-history-text">{historyNotice.text}</span>
            <span className="qx-pane-history-hint">{historyNotice.hint}</span>
            <span className="qx-pane-history-actions">
              <button type="button" className="qx-btn" onClick={() => controllerRef.current?.retryEarlierPages()}>
                {t('pane.historyRetry')}
              </button>
              {onOpenDataSources && (
                <button type="button" className="qx-btn" onClick={() => onOpenDataSources(market)}>
                  {t('pane.openSources')}
                </button>
              )}
            </span>
          </div>
        )}
        {props.overlay}
        {feed.errorMsg && (
          <div className="qx-pane-error-banner" role="status">
            {`${t('pane.feedError')}: `}
            <span className="qx-chart-pane-error">{feed.errorMsg}</span>
            {sourceDisabled && !isCoreAway(connection) && onOpenDataSources && (
              <button type="button" className="qx-btn" onClick={() => onOpenDataSources(market)}>
                {t('pane.connectSource')}
              </button>
            )}
          </div>
        )}
      </div>
      {axisMenu && engine && (
        <PriceAxisMenu
          engine={engine}
          request={axisMenu}
          scaleMode={config.scaleMode}
          scalePriceOnly={config.scalePriceOnly}
          onChangeScaleMode={(m) => p.onChangeScaleMode?.(paneId, m)}
          onChangeScalePriceOnly={(on) => p.onChangeScalePriceOnly?.(paneId, on)}
          onClose={closeAxisMenu}
        />
      )}
    </section>
  );
}
