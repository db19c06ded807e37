// Thin wrappers of the core's plan commands, so views name what they do rather than the
// command and its argument shape.

import { invoke } from '../platform';
import type { PlanRecord, TradePlan } from './types';

/** A stored plan signal: the payload of "plan-signal" and the answer of take_plan_focus. */
export interface HistoryItem {
  id: number;
  signal: {
    planId: string;
    name: string;
    scope: { symbol: string; timeframe: string; adjustment?: string };
    side: string;
    kind: string;
    legId?: string | null;
    price: number;
    atMs: number;
    references?: string[];
    recovered?: boolean;
    [field: string]: unknown;
  };
  notification?: string;
}

export const listTradePlans = (): Promise<PlanRecord[]> => invoke<PlanRecord[]>('list_trade_plans');

/** Saves a plan against the revision it was opened at (null for a new plan); answers the new revision. */
export const savePlan = (plan: TradePlan, expectedRevision: number | null, restart = false): Promise<number> =>
  invoke<number>('save_trade_plan', { plan, expectedRevision, restart });

export const deletePlan = (record: PlanRecord): Promise<unknown> => invoke('delete_trade_plan', { id: record.plan.id, revision: record.revision });

/** Up to 100 stored signals older than `before` (all when null), newest first. */
export const listPlanSignalsPage = (before: number | null = null): Promise<HistoryItem[]> => invoke<HistoryItem[]>('list_plan_signals', { before });

export const takePlanFocus = (): Promise<HistoryItem | null> => invoke<HistoryItem | null>('take_plan_focus');
