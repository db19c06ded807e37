// Trade plans, their signals and run logs, the account profile plans size against, and
// the sessions a plan may watch.

import type { AccountProfile, PlanRecord, TradePlan, HistoryItem, PlanRunLogData } from '../model/plans';
import type { SymbolId, Timeframe } from '../model/records';
import { call, command, optional, required, returns } from './call';

const LIST_TRADE_PLANS = command('list_trade_plans', {}, returns<PlanRecord[]>());
const SAVE_TRADE_PLAN = command(
  'save_trade_plan',
  { plan: required<TradePlan>(), expectedRevision: optional<number>(), restart: required<boolean>() },
  returns<number>(),
);
const DELETE_TRADE_PLAN = command('delete_trade_plan', { id: required<string>(), revision: required<number>() }, returns<unknown>());
const LIST_PLAN_SIGNALS = command('list_plan_signals', { before: optional<number>() }, returns<HistoryItem[]>());
const TAKE_PLAN_FOCUS = command('take_plan_focus', {}, returns<HistoryItem | null>());
const PLAN_RUN_LOG = command('plan_run_log', { id: required<string>() }, returns<PlanRunLogData>());
const PLAN_SESSIONS = command(
  'plan_sessions',
  { symbol: required<SymbolId>(), timeframe: required<Timeframe>() },
  returns<unknown>(),
);
const TEST_PLAN_NOTIFICATION = command('test_plan_notification', {}, returns<unknown>());
const GET_PLAN_ACCOUNT_PROFILE = command('get_plan_account_profile', {}, returns<unknown>());
const SAVE_PLAN_ACCOUNT_PROFILE = command(
  'save_plan_account_profile',
  { profile: required<AccountProfile>() },
  returns<unknown>(),
);

export const listTradePlans = (): Promise<PlanRecord[]> => call(LIST_TRADE_PLANS);

/** Saves a plan against the revision it was opened at (null for a new plan); answers the new revision. */
export const savePlan = (plan: TradePlan, expectedRevision: number | null, restart = false): Promise<number> =>
  call(SAVE_TRADE_PLAN, { plan, expectedRevision, restart });

export const deletePlan = (record: PlanRecord): Promise<unknown> =>
  call(DELETE_TRADE_PLAN, { id: record.plan.id, revision: record.revision });

/** Up to 100 stored signals older than `before` (all when null), newest first. */
export const listPlanSignalsPage = (before: number | null = null): Promise<HistoryItem[]> =>
  call(LIST_PLAN_SIGNALS, { before });

export const takePlanFocus = (): Promise<HistoryItem | null> => call(TAKE_PLAN_FOCUS);

export const planRunLog = (id: string): Promise<PlanRunLogData> => call(PLAN_RUN_LOG, { id });

/** The session kinds the plan's source offers for a symbol and timeframe. */
export const planSessions = (symbol: SymbolId, timeframe: Timeframe): Promise<unknown> =>
  call(PLAN_SESSIONS, { symbol, timeframe });

export const testPlanNotification = (): Promise<unknown> => call(TEST_PLAN_NOTIFICATION);

export const getPlanAccountProfile = (): Promise<unknown> => call(GET_PLAN_ACCOUNT_PROFILE);

export const savePlanAccountProfile = (profile: AccountProfile): Promise<unknown> =>
  call(SAVE_PLAN_ACCOUNT_PROFILE, { profile });
