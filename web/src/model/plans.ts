// The plan records as the core sends them (list_trade_plans, plan-signal, plan_run_log,
// journal): only the fields the front end reads or writes are typed; the reader in the
// core refuses keys a plan does not declare, so nothing here adds keys of its own.

export type PlanSide = 'LONG' | 'SHORT';
export type GroupOp = 'AND' | 'OR' | 'SEQUENCE';
export type TestType = 'GT' | 'LT' | 'BETWEEN' | 'CROSS_UP' | 'CROSS_DOWN' | 'TOUCH';
export type SizeMode = 'PERCENT' | 'SHARES' | 'REMAINING';

/** A reference to a value (`price:last`, `indicator:{spec}:{output}`, `drawing:{id}:{line}`) or a number. */
export type Operand = { ref: string } | { value: number };

export interface ConditionGroup {
  op: GroupOp;
  conditions: Condition[];
}

export interface ConditionTest {
  type: TestType;
  left: Operand;
  right: Operand;
  upper?: Operand | null;
  toleranceAbs?: number;
  /** A fraction: 0.002 is 0.2 %. */
  tolerancePct?: number;
}

export type Condition = ConditionGroup | ConditionTest;

export interface PlanScope {
  symbol: string;
  timeframe: string;
  adjustment: string;
  session?: string | null;
}

export interface PlanAccount {
  equity: number;
  currency: string;
  maxRiskPct?: number | null;
}

export interface ScaleInLeg {
  id: string;
  label: string;
  condition: Condition;
  qty: number;
  estimatedPrice?: number | null;
}

export interface TakeProfitLeg {
  id: string;
  label: string;
  level: Operand;
  sizeMode: SizeMode;
  sizeValue: number;
}

export interface TriggerPolicy {
  repeat: 'ONCE' | 'ONCE_PER_BAR' | 'COOLDOWN_SECONDS';
  cooldownSec?: number;
}

export type Sound = 'silent' | 'default' | 'bell' | 'glass' | { custom: string };

export interface TradePlan {
  id: string;
  name: string;
  enabled: boolean;
  scope: PlanScope;
  side: PlanSide;
  evaluationMode: 'ON_TICK' | 'ON_BAR_CLOSE';
  exitMode: 'TOUCH' | 'SAMPLED_PRICE';
  triggerPolicy: TriggerPolicy;
  logic: Condition;
  initialQty: number;
  entryEstimatedPrice?: number | null;
  account?: PlanAccount | null;
  scaleIns: ScaleInLeg[];
  stopLoss?: Operand | null;
  takeProfits: TakeProfitLeg[];
  thesis?: string | null;
  tags: string[];
  sound: Sound;
}

export interface PlanState {
  stage: 'WAITING' | 'MANAGING' | 'COMPLETED';
  openQty: number;
  avgEntryPrice: number | null;
  realizedPnl: number;
  triggeredScaleIns: string[];
  resolvedTakeProfits: string[];
  [field: string]: unknown;
}

/** One entry of the plan list. */
export interface PlanRecord {
  plan: TradePlan;
  state: PlanState;
  revision: number;
  evaluatedMs: number | null;
  feedStatus: string | null;
  transportMs?: number | null;
  marketMs?: number | null;
  missingDrawings: string[];
}

export type JournalRole = 'ENTRY' | 'SCALE_IN' | 'MANUAL_ADD' | 'TAKE_PROFIT' | 'STOP_LOSS' | 'MANUAL_EXIT';
export type JournalLegStatus = 'AUTO_FILLED' | 'CONFIRMED' | 'ADJUSTED' | 'SKIPPED';
export type JournalOutcome = 'OPEN' | 'WIN' | 'LOSS' | 'BREAKEVEN';

export interface JournalExecutionLeg {
  id: string;
  legId: string;
  role: JournalRole;
  status: JournalLegStatus;
  plannedPrice?: number | null;
  plannedQty?: number | null;
  actualPrice?: number | null;
  actualQty: number;
  atMs: number;
  note?: string | null;
}

export interface JournalEntryRecord {
  id: string;
  planId: string;
  symbol: string;
  timeframe: string;
  side: string;
  planName: string;
  accountSize: number | null;
  currency: string;
  thesis: string;
  planSnapshot: TradePlan | null;
  executions: JournalExecutionLeg[];
  entryPrice: number | null;
  exitPrice: number | null;
  plannedSl: number | null;
  plannedTp: number | null;
  realizedPnl: number | null;
  accountReturnPct: number | null;
  outcome: JournalOutcome;
  rMultiple: number | null;
  holdingHigh: number | null;
  holdingLow: number | null;
  deviations: string[];
  tags: string[];
  notes: string;
  snapshotDataUrl: string | null;
  openedAtMs: number;
  closedAtMs: number | null;
  updatedAtMs: number;
}

export interface AccountProfile {
  equity: number;
  currency: string;
  maxRiskPct: number;
}

export const isGroup = (c: Condition): c is ConditionGroup => Array.isArray((c as ConditionGroup).conditions);
export const isRef = (o: Operand | null | undefined): o is { ref: string } => !!o && typeof (o as { ref?: unknown }).ref === 'string';
export const isNum = (o: Operand | null | undefined): o is { value: number } => !!o && typeof (o as { value?: unknown }).value === 'number';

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

export interface CoverageRow {
  at: number;
  since: number | null;
  phase: string;
}

/** The answer of `plan_run_log`: both lists newest first. */
export interface PlanRunLogData {
  signals: HistoryItem[];
  coverage: CoverageRow[];
}
