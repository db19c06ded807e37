// The pre-trade preview of a plan: the entry it implies, size and average cost after each
// scale-in, stop-out and target figures for the initial position and the full one, the
// share of the account at risk, warnings and a price ladder. Pure and deterministic; a
// figure that cannot be known is null, never NaN, so the views can show "—".
//
//   const model = planRiskModel(plan, { lastPrice: 101.5 });
//   model.fullScenario.stopLossPnl;   // -180
//   model.warnings;                   // ['RISK_EXCEEDS_THRESHOLD']

import { isGroup, isNum, isRef } from '../model/plans';
import type { Condition, Operand, PlanSide, SizeMode, TradePlan } from '../model/plans';

export const EPSILON = 1e-9;
const DEFAULT_RISK_PCT = 2;
const DEFAULT_CURRENCY = 'USD';
const AVG_SHOWN_THRESHOLD = 1e-6;
const UNCLOSED_THRESHOLD = 0.001;

/** Halves go towards +∞ (Math.round), which is what the views have always shown. */
export const round2 = (x: number): number => Math.round(x * 100) / 100;
export const round4 = (x: number): number => Math.round(x * 10000) / 10000;

const PRICE_LIKE = new Set(['price:last', 'bar:close', 'bar:open', 'bar:high', 'bar:low']);
const isPriceLike = (o: Operand | null | undefined): boolean => isRef(o) && PRICE_LIKE.has(o.ref);
const positive = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x) && x > 0;

export type PlanWarning =
  | 'CAPITAL_EXCEEDS_EQUITY'
  | 'RISK_EXCEEDS_THRESHOLD'
  | 'CONSERVATIVE_RR_BELOW_ONE'
  | 'TP_PERCENT_EXCEEDS_100'
  | 'TP_LEAVES_UNCLOSED_SHARES'
  | 'INVALID_LEVEL_ORDER';

export interface ResolvedPrice {
  price: number | null;
  isEstimated: boolean;
}

export interface RiskContext {
  lastPrice?: number | null;
}

export interface ScaleInPreview {
  id: string;
  label: string;
  price: number | null;
  isEstimated: boolean;
  qty: number;
  notional: number | null;
  isPullback: boolean;
  cumQtyAfter: number;
  avgPriceAfter: number | null;
}

export interface TakeProfitFill {
  id: string;
  label: string;
  price: number;
  isEstimated: boolean;
  closeQty: number;
  pnl: number;
  returnPct: number;
}

export interface PlanScenario {
  qty: number;
  avgEntry: number | null;
  notional: number | null;
  capitalPct: number | null;
  stopLossPnl: number | null;
  stopLossPct: number | null;
  stopLossAccountPct: number | null;
  targetProfit: number | null;
  targetReturnPct: number | null;
  targetAccountPct: number | null;
  weightedExitPrice: number | null;
  remainingQtyAfterTp: number;
  tpBreakdown: TakeProfitFill[];
  riskReward: number | null;
}

export interface LadderRung {
  id: string;
  kind: 'TP' | 'ENTRY' | 'AVG_COST' | 'SCALE_IN' | 'SL' | 'LAST';
  label: string;
  price: number;
  qty?: number;
  pctFromAvg: number | null;
  meta?: string;
}

export interface PlanRiskModel {
  side: PlanSide;
  accountEquity: number | null;
  currency: string;
  maxRiskPctThreshold: number;
  entryPrice: number | null;
  entryIsEstimated: boolean;
  initialQty: number;
  stopLossPrice: number | null;
  stopLossIsEstimated: boolean;
  scaleIns: ScaleInPreview[];
  hasPullbackScaleIn: boolean;
  initialScenario: PlanScenario;
  fullScenario: PlanScenario;
  maxPlannedLoss: number | null;
  maxAccountRiskPct: number | null;
  conservativeRiskReward: number | null;
  breakevenFullPrice: number | null;
  warnings: PlanWarning[];
  ladder: LadderRung[];
}

/** A level's price: numbers only; a reference has no price in the preview. */
export function resolveLevelPrice(operand: Operand | null | undefined): ResolvedPrice {
  if (!operand) return { price: null, isEstimated: false };
  if (isNum(operand)) return { price: positive(operand.value) ? operand.value : null, isEstimated: false };
  return { price: null, isEstimated: true };
}

/** The fixed price at which a condition enters: a price-like reference against a number. */
export function fixedEntryLevel(condition: Condition | null | undefined): number | null {
  if (!condition) return null;
  if (isGroup(condition)) {
    for (const member of condition.conditions) {
      const found = fixedEntryLevel(member);
      if (found !== null) return found;
    }
    return null;
  }
  const { left, right } = condition;
  if (isPriceLike(left) && isNum(right)) return positive(right.value) ? right.value : null;
  if (isPriceLike(right) && isNum(left) && positive(left.value)) return left.value;
  return null;
}

export function resolveEntryPrice(
  condition: Condition | null | undefined,
  estimate: number | null | undefined,
  context?: RiskContext | null,
): ResolvedPrice {
  const fixed = fixedEntryLevel(condition);
  if (fixed !== null) return { price: fixed, isEstimated: false };
  if (positive(estimate)) return { price: estimate, isEstimated: true };
  if (positive(context?.lastPrice)) return { price: context.lastPrice, isEstimated: true };
  return { price: null, isEstimated: true };
}

interface Tier {
  id: string;
  label: string;
  price: number;
  isEstimated: boolean;
  sizeMode: SizeMode;
  sizeValue: number;
}

function closeQuantity(tier: Tier, scenarioQty: number, open: number): number {
  if (scenarioQty <= EPSILON || open <= EPSILON) return 0;
  const value = Number.isFinite(tier.sizeValue) ? Math.max(0, tier.sizeValue) : 0;
  switch (tier.sizeMode) {
    case 'REMAINING':
      return open;
    case 'PERCENT':
      return Math.min(open, (scenarioQty * value) / 100);
    default:
      return Math.min(open, value);
  }
}

function scenario(d: number, avg: number | null, q: number, stop: number | null, tiers: readonly Tier[], equity: number | null): PlanScenario {
  const out: PlanScenario = {
    qty: round4(q),
    avgEntry: avg === null ? null : round4(avg),
    notional: null,
    capitalPct: null,
    stopLossPnl: null,
    stopLossPct: null,
    stopLossAccountPct: null,
    targetProfit: null,
    targetReturnPct: null,
    targetAccountPct: null,
    weightedExitPrice: null,
    remainingQtyAfterTp: round4(q),
    tpBreakdown: [],
    riskReward: null,
  };
  if (avg === null || q <= 0) return out;
  const notional = avg * q;
  out.notional = round2(notional);
  if (equity !== null) out.capitalPct = round2((notional / equity) * 100);
  let loss: number | null = null;
  if (stop !== null) {
    loss = d * (stop - avg) * q;
    out.stopLossPnl = round2(loss);
    out.stopLossPct = round2((loss / notional) * 100);
    if (equity !== null) out.stopLossAccountPct = round2((loss / equity) * 100);
  }
  if (tiers.length === 0) return out;
  let open = q;
  let profit = 0;
  let priceSum = 0;
  let closedSum = 0;
  for (const tier of tiers) {
    const close = closeQuantity(tier, q, open);
    if (close <= EPSILON) continue;
    const pnl = d * (tier.price - avg) * close;
    out.tpBreakdown.push({
      id: tier.id,
      label: tier.label,
      price: tier.price,
      isEstimated: tier.isEstimated,
      closeQty: round4(close),
      pnl: round2(pnl),
      returnPct: round2(((d * (tier.price - avg)) / avg) * 100),
    });
    profit += pnl;
    priceSum += tier.price * close;
    closedSum += close;
    open = Math.max(0, open - close);
  }
  out.remainingQtyAfterTp = round4(open);
  if (out.tpBreakdown.length > 0 && closedSum > EPSILON) {
    out.targetProfit = round2(profit);
    if (notional > 0) out.targetReturnPct = round2((profit / notional) * 100);
    if (equity !== null) out.targetAccountPct = round2((profit / equity) * 100);
    out.weightedExitPrice = round4(priceSum / closedSum);
    if (profit > 0 && loss !== null && loss < -EPSILON) out.riskReward = round2(profit / Math.abs(loss));
  }
  return out;
}

function sizeMeta(mode: SizeMode, value: number): string {
  if (mode === 'REMAINING') return '100%';
  if (mode === 'PERCENT') return `${value}%`;
  return `${value}`;
}

export function planRiskModel(plan: TradePlan, context?: RiskContext | null): PlanRiskModel {
  const side: PlanSide = plan.side === 'SHORT' ? 'SHORT' : 'LONG';
  const d = side === 'SHORT' ? -1 : 1;
  const account = plan.account ?? null;
  const equity = positive(account?.equity) ? account.equity : null;
  const currency = typeof account?.currency === 'string' && account.currency.trim() !== '' ? account.currency.trim() : DEFAULT_CURRENCY;
  const threshold = positive(account?.maxRiskPct) ? account.maxRiskPct : DEFAULT_RISK_PCT;
  const initialQty = positive(plan.initialQty) ? plan.initialQty : 0;

  const entry = resolveEntryPrice(plan.logic, plan.entryEstimatedPrice, context);
  const stop = resolveLevelPrice(plan.stopLoss);
  const takeProfits = plan.takeProfits ?? [];
  const tiers: Tier[] = [];
  for (const tp of takeProfits) {
    const r = resolveLevelPrice(tp.level);
    if (r.price === null) continue;
    tiers.push({ id: tp.id, label: tp.label || tp.id, price: r.price, isEstimated: r.isEstimated, sizeMode: tp.sizeMode, sizeValue: tp.sizeValue });
  }
  // Array.prototype.sort is stable, so equal prices keep plan order.
  tiers.sort((a, b) => (side === 'LONG' ? a.price - b.price : b.price - a.price));

  const entryPrice = entry.price;
  let fullQty = initialQty;
  let fullCost = entryPrice !== null ? entryPrice * initialQty : 0;
  let fullKnown = entryPrice !== null;
  let pullQty = fullQty;
  let pullCost = fullCost;
  let pullKnown = fullKnown;
  const scaleIns: ScaleInPreview[] = [];
  (plan.scaleIns ?? []).forEach((leg, index) => {
    const qty = positive(leg.qty) ? leg.qty : 0;
    const r = resolveEntryPrice(leg.condition, leg.estimatedPrice, context);
    const price = r.price;
    const isPullback = entryPrice !== null && price !== null && (side === 'LONG' ? price < entryPrice : price > entryPrice);
    fullQty += qty;
    if (price !== null && fullKnown) fullCost += price * qty;
    else fullKnown = false;
    if (isPullback) {
      pullQty += qty;
      if (price !== null && pullKnown) pullCost += price * qty;
      else pullKnown = false;
    }
    scaleIns.push({
      id: leg.id,
      label: leg.label || `#${index + 1}`,
      price,
      isEstimated: r.isEstimated,
      qty: round4(qty),
      notional: price !== null ? round2(price * qty) : null,
      isPullback,
      cumQtyAfter: round4(fullQty),
      avgPriceAfter: fullKnown && fullQty > EPSILON ? round4(fullCost / fullQty) : null,
    });
  });
  const fullAvg = fullKnown && fullQty > EPSILON ? fullCost / fullQty : null;
  const pullAvg = pullKnown && pullQty > EPSILON ? pullCost / pullQty : null;

  const initialScenario = scenario(d, entryPrice, initialQty, stop.price, tiers, equity);
  const fullScenario = scenario(d, fullAvg, fullQty, stop.price, tiers, equity);
  const pullbackStopOut = pullAvg !== null && stop.price !== null && pullQty > EPSILON ? round2(d * (stop.price - pullAvg) * pullQty) : null;

  let maxPlannedLoss: number | null;
  if (fullScenario.stopLossPnl !== null && pullbackStopOut !== null) maxPlannedLoss = Math.min(fullScenario.stopLossPnl, pullbackStopOut);
  else maxPlannedLoss = fullScenario.stopLossPnl ?? pullbackStopOut ?? initialScenario.stopLossPnl;
  const maxAccountRiskPct = maxPlannedLoss !== null && maxPlannedLoss < 0 && equity !== null ? round2((Math.abs(maxPlannedLoss) / equity) * 100) : null;
  const initialTarget = initialScenario.targetProfit;
  const conservativeRiskReward =
    scaleIns.length > 0 && initialTarget !== null && initialTarget > 0 && maxPlannedLoss !== null && maxPlannedLoss < -EPSILON
      ? round2(initialTarget / Math.abs(maxPlannedLoss))
      : null;
  const hasPullbackScaleIn = scaleIns.some((s) => s.isPullback);

  const warnings: PlanWarning[] = [];
  if (fullScenario.capitalPct !== null && fullScenario.capitalPct > 100 + EPSILON) warnings.push('CAPITAL_EXCEEDS_EQUITY');
  if (maxAccountRiskPct !== null && maxAccountRiskPct > threshold + EPSILON) warnings.push('RISK_EXCEEDS_THRESHOLD');
  if (hasPullbackScaleIn && conservativeRiskReward !== null && conservativeRiskReward < 1) warnings.push('CONSERVATIVE_RR_BELOW_ONE');
  const percentSum = takeProfits
    .filter((tp) => tp.sizeMode === 'PERCENT')
    .reduce((sum, tp) => sum + (Number.isFinite(tp.sizeValue) ? tp.sizeValue : 0), 0);
  if (percentSum > 100 + EPSILON) warnings.push('TP_PERCENT_EXCEEDS_100');
  if (tiers.length > 0 && fullScenario.remainingQtyAfterTp > UNCLOSED_THRESHOLD) warnings.push('TP_LEAVES_UNCLOSED_SHARES');
  if (entryPrice !== null) {
    const stopWrong = stop.price !== null && (side === 'LONG' ? stop.price >= entryPrice : stop.price <= entryPrice);
    const tierWrong = tiers.some((t) => (side === 'LONG' ? t.price <= entryPrice : t.price >= entryPrice));
    if (stopWrong || tierWrong) warnings.push('INVALID_LEVEL_ORDER');
  }

  const reference = fullAvg !== null && fullAvg > 0 ? fullAvg : entryPrice !== null && entryPrice > 0 ? entryPrice : null;
  const pctFrom = (price: number): number | null => (reference === null ? null : round2(((d * (price - reference)) / reference) * 100));
  const ladder: LadderRung[] = [];
  for (const t of tiers) {
    ladder.push({ id: `tp:${t.id}`, kind: 'TP', label: t.label, price: t.price, pctFromAvg: pctFrom(t.price), meta: sizeMeta(t.sizeMode, t.sizeValue) });
  }
  if (entryPrice !== null) ladder.push({ id: 'entry:initial', kind: 'ENTRY', label: 'E1', price: entryPrice, qty: initialQty, pctFromAvg: pctFrom(entryPrice) });
  if (scaleIns.length > 0 && fullAvg !== null && entryPrice !== null && Math.abs(fullAvg - entryPrice) > AVG_SHOWN_THRESHOLD) {
    ladder.push({ id: 'avg:full', kind: 'AVG_COST', label: 'AVG', price: round4(fullAvg), qty: round4(fullQty), pctFromAvg: 0 });
  }
  for (const s of scaleIns) {
    if (s.price !== null) ladder.push({ id: `add:${s.id}`, kind: 'SCALE_IN', label: s.label, price: s.price, qty: s.qty, pctFromAvg: pctFrom(s.price) });
  }
  if (stop.price !== null) ladder.push({ id: 'sl:main', kind: 'SL', label: 'SL', price: stop.price, pctFromAvg: pctFrom(stop.price) });
  const last = context?.lastPrice;
  if (positive(last)) ladder.push({ id: 'market:last', kind: 'LAST', label: 'LAST', price: last, pctFromAvg: pctFrom(last) });
  ladder.sort((a, b) => b.price - a.price);

  return {
    side,
    accountEquity: equity,
    currency,
    maxRiskPctThreshold: threshold,
    entryPrice,
    entryIsEstimated: entry.isEstimated,
    initialQty,
    stopLossPrice: stop.price,
    stopLossIsEstimated: stop.isEstimated,
    scaleIns,
    hasPullbackScaleIn,
    initialScenario,
    fullScenario,
    maxPlannedLoss,
    maxAccountRiskPct,
    conservativeRiskReward,
    breakevenFullPrice: fullAvg !== null ? round4(fullAvg) : null,
    warnings,
    ladder,
  };
}
