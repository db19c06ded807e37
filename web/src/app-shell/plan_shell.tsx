// The shell's plan side: the window's plan records (one plans hook per shell), what the
// panes, the watchlist, the side panel and the workbench get from them, signals shown on
// a chart, the plan banner, a dragged plan level saved, and the chart image a new signal
// attaches to its journal entry.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { IndicatorMeta } from '../model/indicator_catalog';
import { listJournalEntries, upsertJournalEntry } from '../commands/journal';
import { savePlan } from '../commands/plans';
import { planChartLines } from '../plans/plan_helpers';
import type { PlanRecord, PlanScope, HistoryItem } from '../model/plans';
import { usePlans } from '../plans/use_plans';
import { isTimeframeSupported } from '../model/timeframe_support';
import type { DrawingEngine } from './drawing_side';
import { signalText, snapshotTitle } from '../plans/plan_side';
import {
  alertDrawingsBySymbol,
  bannerPaneId,
  commitPlanLevelDrag,
  journalEntryWithoutImage,
  planCountsBySymbol,
  seedSession,
  showSignalsOnWorkspace,
  signalBannerText,
  signalReferences,
  symbolCode,
  type PlanChartView,
  type PlanScopeView,
  type PlanSignal,
} from './plan_shell_rules';
import type { Workspace } from '../state/workspace_model';
import type { Translate } from '../workspace/i18n/translate';
import './plan_shell.css';
import type { PaneConfig } from '../model/pane';

export type { PlanChartView } from './plan_shell_rules';

type WorkbenchOptions = { reference?: string; price?: number; record?: unknown; positionId?: string };

export interface PlanShellInputs {
  windowLabel: string;
  workspace: Workspace;
  activePane: PaneConfig | undefined;
  indicatorCatalog: readonly IndicatorMeta[];
  engineOf: (paneId: string) => DrawingEngine | null;
  t: Translate;
  showToast: (text: string) => void;
  updateWorkspace: (fn: (ws: Workspace) => Workspace) => void;
  openPlanWorkbench: (paneId: string, options?: WorkbenchOptions) => void;
  closeWorkbench: () => void;
  chooseSymbol: (paneId: string, symbolId: string) => void;
  chooseTimeframe: (paneId: string, timeframe: string) => void;
  openPushChannels: () => void;
}

/** What one chart pane gets from the plan side. */
export interface PanePlanSide {
  planRecords: readonly PlanRecord[];
  planLineBuilder: typeof planChartLines;
  planView: PlanChartView | null;
  alertDrawings: ReadonlySet<string>;
  onEditPlan: (paneId: string, planId: string) => void;
  onDragPlanLevel: (planId: string, leg: string, price: number) => void;
  onClosePlanChart: () => void;
  /** The plan banner, on the one pane it stands on. */
  banner: ReactNode;
}

const NO_DRAWINGS: ReadonlySet<string> = new Set();

/** A plan scope as the chart view keeps it: a session only when one is named. */
function scopeView(scope: PlanScope | PlanScopeView): PlanScopeView {
  const { symbol, timeframe, adjustment, session } = scope;
  return session ? { symbol, timeframe, adjustment, session } : { symbol, timeframe, adjustment };
}

export function usePlanShell(inp: PlanShellInputs) {
  const latest = useRef(inp);
  latest.current = inp;
  const [view, setView] = useState<PlanChartView | null>(null);
  const viewRef = useRef(view);
  viewRef.current = view;

  // ---- show signals on chart -----------------------------------------------------------
  const showSignalsOnChart = useCallback((scope: PlanScopeView, signals: PlanSignal[], focus?: PlanSignal | null, references?: string[]) => {
    const now = latest.current;
    const refs = signalReferences(references, signals, focus);
    const planned = showSignalsOnWorkspace(now.workspace, scope, refs, now.indicatorCatalog);
    const pane = planned.workspace.panes[planned.paneId];
    if (!pane) return;
    now.updateWorkspace((ws) => showSignalsOnWorkspace(ws, scope, refs, now.indicatorCatalog).workspace);
    setView({
      paneId: planned.paneId,
      scope: { ...scope, adjustment: pane.adjustment },
      signals,
      ...(focus ? { focus } : {}),
    });
    now.closeWorkbench();
  }, []);

  const onFocus = useCallback(
    (item: HistoryItem) => showSignalsOnChart(scopeView(item.signal.scope as PlanScope), [item.signal], item.signal),
    [showSignalsOnChart],
  );
  const plans = usePlans(inp.windowLabel, onFocus);
  const plansRef = useRef(plans);
  plansRef.current = plans;

  const counts = useMemo(() => planCountsBySymbol(plans.records), [plans.records]);
  const alertDrawings = useMemo(() => alertDrawingsBySymbol(plans.records), [plans.records]);

  // ---- journal image of a new signal ----------------------------------------------------
  const lastHandled = useRef<number | null>(null);
  useEffect(() => {
    const item = plans.latest;
    if (!item || !item.signal || item.id === lastHandled.current) return;
    lastHandled.current = item.id;
    const now = latest.current;
    const signal = item.signal;
    const paneId = Object.keys(now.workspace.panes).find((id) => now.workspace.panes[id]!.symbolId === signal.scope?.symbol);
    const engine = paneId ? now.engineOf(paneId) : null;
    if (!paneId || !engine) return;
    let image: string | null = null;
    try {
      const title = `${symbolCode(signal.scope.symbol)} · ${signal.scope.timeframe} · ${signalText(signal, now.t)} · Orvex`;
      image = engine.captureSnapshot(title);
    } catch {
      image = null;
    }
    if (!image) return;
    const dataUrl = image;
    // Another window may attach its own image; only an entry still without one is written.
    void listJournalEntries(50)
      .then((entries) => {
        const entry = journalEntryWithoutImage(entries, signal.planId);
        if (entry) return upsertJournalEntry({ ...entry, snapshotDataUrl: dataUrl });
        return undefined;
      })
      .catch(() => undefined);
  }, [plans.latest]);

  // ---- drag plan level and edit from chart ----------------------------------------------
  const onDragPlanLevel = useCallback((planId: string, leg: string, price: number) => {
    const record = plansRef.current.records.find((r) => r.plan.id === planId);
    if (!record) return;
    void commitPlanLevelDrag(record, leg, price, latest.current.t, {
      save: savePlan,
      refresh: () => plansRef.current.refresh(),
      toast: (text) => latest.current.showToast(text),
    });
  }, []);

  const onEditPlan = useCallback((paneId: string, planId: string) => {
    const record = plansRef.current.records.find((r) => r.plan.id === planId);
    if (record) latest.current.openPlanWorkbench(paneId, { record });
  }, []);

  const onClosePlanChart = useCallback(() => setView(null), []);

  /** The session a workbench seeded from this pane starts with. */
  const sessionFor = useCallback((pane: PaneConfig, usesRegularHours: boolean) => seedSession(viewRef.current, pane, usesRegularHours), []);

  // ---- side panel and workbench ---------------------------------------------------------
  const onSignal = useCallback((signal: PlanSignal) => showSignalsOnChart(scopeView(signal.scope as PlanScope), [signal], signal), [showSignalsOnChart]);

  const captureSnapshot = useCallback((): string | null => {
    const now = latest.current;
    const pane = now.activePane;
    const engine = pane ? now.engineOf(pane.paneId) : null;
    if (!pane || !engine) return null;
    try {
      return engine.captureSnapshot(snapshotTitle(symbolCode(pane.symbolId), pane.timeframe, new Date().toLocaleString())) ?? null;
    } catch {
      return null;
    }
  }, []);

  const jumpToChart = useCallback((symbolId: string, timeframe: string) => {
    const now = latest.current;
    const pane = now.activePane;
    if (!pane) return;
    now.chooseSymbol(pane.paneId, symbolId);
    if (isTimeframeSupported(symbolId, timeframe)) now.chooseTimeframe(pane.paneId, timeframe);
  }, []);

  const sidePanelProps = {
    records: plans.records,
    error: plans.error,
    refresh: plans.refresh,
    historyRevision: plans.historyRevision,
    activeSymbol: inp.activePane?.symbolId ?? '',
    activeTimeframe: inp.activePane?.timeframe ?? '',
    onNew: () => {
      const pane = latest.current.activePane;
      if (pane) latest.current.openPlanWorkbench(pane.paneId);
    },
    onEdit: (record: PlanRecord) => {
      const pane = latest.current.activePane;
      if (pane) latest.current.openPlanWorkbench(pane.paneId, { record });
    },
    onSignal,
    onOpenPushChannels: inp.openPushChannels,
    onCaptureSnapshot: captureSnapshot,
    onJumpToChart: jumpToChart,
  };

  const workbenchProps = {
    records: plans.records,
    historyRevision: plans.historyRevision,
    loadError: plans.error,
    refresh: plans.refresh,
    onChart: (scope: PlanScope, signals: readonly unknown[], focus?: unknown, references?: readonly string[]) =>
      showSignalsOnChart(scopeView(scope), signals as PlanSignal[], (focus ?? null) as PlanSignal | null, references ? [...references] : undefined),
  };

  // ---- plan banner ----------------------------------------------------------------------
  // It stands on one pane, over that pane's chart: below its readout, under its menus.
  let banner: ReactNode = null;
  const latestSignal = plans.latest?.signal ?? null;
  const bannerPane = latestSignal || view ? bannerPaneId(inp.workspace, view?.paneId ?? null, latestSignal?.scope?.symbol ?? null) : null;
  if (bannerPane !== null) {
    const item = plans.latest?.signal ? plans.latest : null;
    banner = (
      <div className="plan-chart-banner" role="status">
        {item ? (
          <button
            type="button"
            className="plan-chart-banner-signal"
            onClick={() => {
              onSignal(item.signal);
              plansRef.current.setLatest(null);
            }}>
            {signalBannerText(item.signal, inp.t)}
          </button>
        ) : (
          <span className="plan-chart-banner-text">{inp.t('shell.chartSignals', { n: view?.signals.length ?? 0 })}</span>
        )}
        <button
          type="button"
          className="plan-chart-banner-close"
          aria-label={inp.t('shell.dismiss')}
          onClick={() => {
            plansRef.current.setLatest(null);
            setView(null);
          }}>
          ×
        </button>
      </div>
    );
  }

  const paneSide = useCallback(
    (pane: PaneConfig): PanePlanSide => ({
      planRecords: plans.records,
      planLineBuilder: planChartLines,
      planView: view && view.paneId === pane.paneId ? view : null,
      alertDrawings: alertDrawings.get(pane.symbolId) ?? NO_DRAWINGS,
      onEditPlan,
      onDragPlanLevel,
      onClosePlanChart,
      banner: pane.paneId === bannerPane ? banner : null,
    }),
    [plans.records, view, alertDrawings, onEditPlan, onDragPlanLevel, onClosePlanChart, bannerPane, banner],
  );

  return {
    plans,
    planCountsBySymbol: counts,
    paneSide,
    sessionFor,
    showSignalsOnChart,
    sidePanelProps,
    workbenchProps,
  };
}
