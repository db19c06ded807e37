// The shell's plan rules without React: which plans count as live, the plan counts and
// alert drawings per symbol, where a plan's signals are shown, the session a workbench
// seed carries, the banner's text, and which journal entry takes a signal's chart image.
//
//   const { workspace, paneId } = showSignalsOnWorkspace(ws, scope, refs, catalog);
//   planCountsBySymbol(records);        // { 'US:NASDAQ:AAPL': 2 }

import { coreErrorText } from '../workspace/i18n/core_message';
import type { IndicatorMeta } from '../model/indicator_catalog';
import { formatPrice } from '../workspace/quote_format';
import { applyPlanLineDrag, indicatorsForReferences, planLegWord, planLineRejectedText, planReferences } from '../plans/plan_helpers';
import type { JournalEntryRecord, PlanRecord, TradePlan, HistoryItem } from '../model/plans';
import { signalText } from '../plans/plan_side';
import { leafPaneIds, type Workspace } from '../state/workspace_model';
import type { Translate } from '../workspace/i18n/translate';
import type { PaneConfig } from '../model/pane';

export type PlanSignal = HistoryItem['signal'];

export type PlanScopeView = {
  symbol: string;
  timeframe: string;
  adjustment: string;
  session?: string;
};

/** Signals of one plan shown on one pane. */
export type PlanChartView = {
  paneId: string;
  scope: PlanScopeView;
  signals: PlanSignal[];
  focus?: PlanSignal;
};

/** A plan the monitor still watches: switched on and not yet completed. */
export function isLivePlan(record: PlanRecord): boolean {
  return record.plan?.enabled === true && record.state?.stage !== 'COMPLETED';
}

/** The number of live plans of each symbol. */
export function planCountsBySymbol(records: readonly PlanRecord[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const r of records) {
    if (!isLivePlan(r)) continue;
    const symbol = r.plan.scope.symbol;
    counts[symbol] = (counts[symbol] ?? 0) + 1;
  }
  return counts;
}

/** For each symbol, the ids of the drawings its live plans watch. */
export function alertDrawingsBySymbol(records: readonly PlanRecord[]): Map<string, ReadonlySet<string>> {
  const out = new Map<string, Set<string>>();
  for (const r of records) {
    if (!isLivePlan(r)) continue;
    for (const ref of planReferences(r.plan)) {
      const parts = ref.split(':');
      if (parts[0] !== 'drawing' || parts.length < 3 || !parts[1]) continue;
      let set = out.get(r.plan.scope.symbol);
      if (!set) out.set(r.plan.scope.symbol, (set = new Set()));
      set.add(parts[1]);
    }
  }
  return out;
}

/** The references to bring onto the chart: those given, else the focus's, else the last signal's. */
export function signalReferences(references: readonly string[] | undefined, signals: readonly PlanSignal[], focus?: PlanSignal | null): string[] {
  if (references) return [...references];
  if (focus?.references) return [...focus.references];
  return [...(signals[signals.length - 1]?.references ?? [])];
}

/**
 * The workspace with a plan's signals brought onto a pane: the first pane already showing
 * the scope's symbol and timeframe, else the active one. It becomes the active pane, and
 * the maximised one when a pane is maximised, so the signals are in view. That pane takes
 * the scope as it is, without link propagation, so the panes linked to it keep what they
 * show, and the indicators the plan watches are shown.
 */
export function showSignalsOnWorkspace(
  ws: Workspace,
  scope: PlanScopeView,
  references: readonly string[],
  catalog: readonly IndicatorMeta[],
): { workspace: Workspace; paneId: string } {
  const order = Object.keys(ws.panes);
  const target = order.find((id) => ws.panes[id]!.symbolId === scope.symbol && ws.panes[id]!.timeframe === scope.timeframe) ?? ws.activePaneId;
  const pane = ws.panes[target];
  if (!pane || !leafPaneIds(ws.root).includes(target)) return { workspace: ws, paneId: target };
  const next: PaneConfig = {
    ...pane,
    symbolId: scope.symbol,
    timeframe: scope.timeframe,
    adjustment: (scope.adjustment || pane.adjustment) as PaneConfig['adjustment'],
    indicators: indicatorsForReferences(pane.indicators, references, catalog),
  };
  const maximizedPaneId = ws.maximizedPaneId ? target : ws.maximizedPaneId;
  return { workspace: { ...ws, activePaneId: target, maximizedPaneId, panes: { ...ws.panes, [target]: next } }, paneId: target };
}

/**
 * The pane the plan banner stands on: the plan chart view's, while it is shown; else, for
 * a latest signal, the first pane showing its symbol (where showing it would lead);
 * else the maximised pane or the active one. Over the whole stage the banner sat across
 * the panes of a grid, on their readouts and their link menus.
 */
export function bannerPaneId(ws: Workspace, viewPaneId: string | null, signalSymbol: string | null): string | null {
  const shown = new Set(leafPaneIds(ws.root).filter((id) => ws.panes[id]));
  if (viewPaneId !== null && shown.has(viewPaneId)) return viewPaneId;
  const ofSymbol = signalSymbol === null ? undefined : [...shown].find((id) => ws.panes[id]!.symbolId === signalSymbol);
  if (ofSymbol) return ofSymbol;
  for (const id of [ws.maximizedPaneId, ws.activePaneId]) if (id && shown.has(id)) return id;
  return shown.values().next().value ?? null;
}

/**
 * The session a workbench opened on this pane starts with: the plan chart view's, when
 * the view is on this pane and shows what the pane shows (none when the viewed plan
 * names none: the pane then shows every session, whatever its regular-hours switch);
 * "REGULAR" on a regular-hours pane; otherwise none.
 */
export function seedSession(view: PlanChartView | null, pane: PaneConfig, usesRegularHours: boolean): string | undefined {
  if (
    view &&
    view.paneId === pane.paneId &&
    view.scope.symbol === pane.symbolId &&
    view.scope.timeframe === pane.timeframe &&
    view.scope.adjustment === pane.adjustment
  ) {
    return view.scope.session || undefined;
  }
  return usesRegularHours ? 'REGULAR' : undefined;
}

/** "Long entry · name · 101.5 ↗": the banner button of the latest signal. */
export function signalBannerText(signal: PlanSignal, t: Translate): string {
  const price = formatPrice(signal.price, { symbol: signal.scope?.symbol, trimTrailingZeros: true });
  return `${signalText(signal, t)} · ${signal.name} · ${price} ↗`;
}

/** "name · Stop loss → 95": the toast after a dragged level was saved. */
export function levelMovedText(name: string, leg: string, price: number, t: Translate): string {
  return `${name} · ${planLegWord(leg, t)} → ${price}`;
}

export interface LevelDragDeps {
  save: (plan: TradePlan, expectedRevision: number, restart: boolean) => Promise<unknown>;
  refresh: () => void;
  toast: (text: string) => void;
}

/**
 * Saves a plan level dragged on a chart. The save names the revision the line was drawn
 * from, so a plan the monitor or another window changed meanwhile is refused by the core
 * (its message is shown) instead of being overwritten.
 */
export async function commitPlanLevelDrag(record: PlanRecord, leg: string, price: number, t: Translate, deps: LevelDragDeps): Promise<void> {
  const moved = applyPlanLineDrag(record.plan, leg, price);
  if (!moved) {
    deps.toast(planLineRejectedText(t));
    return;
  }
  try {
    await deps.save(moved, record.revision, false);
  } catch (e) {
    deps.toast(coreErrorText(e, t));
    return;
  }
  deps.refresh();
  deps.toast(levelMovedText(record.plan.name, leg, price, t));
}

/** The journal entry of this plan that has no chart image yet, if any. */
export function journalEntryWithoutImage(entries: unknown, planId: string): JournalEntryRecord | null {
  if (!Array.isArray(entries)) return null;
  const hit = entries.find(
    (e): e is JournalEntryRecord => !!e && typeof e === 'object' && (e as JournalEntryRecord).planId === planId && !(e as JournalEntryRecord).snapshotDataUrl,
  );
  return hit ?? null;
}

/** The third part of a symbol id ("US:NASDAQ:AAPL" → "AAPL"), or the whole id. */
export const symbolCode = (symbolId: string): string => symbolId.split(':')[2] ?? symbolId;
