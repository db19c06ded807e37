// The small rules every plan view shares, without React: comparing and describing
// references and conditions in both languages, new legs, level checks, a position
// drawing's levels, a plan's lines on a chart and the edit a dragged line makes, and the
// chart indicators a plan's references need.
//
//   describeOperand({ ref: 'indicator:boll_20_2_close:lower' }, t);      // 'BOLL(20, 2) LOWER'
//   applyPlanLineDrag(plan, 'STOP_LOSS', 95);                            // edited plan, or null

import type { PlanLine } from '../../chart-engine/indicator_types';
import { indicatorSpecHash } from '../../chart-engine/spec_key';
import { readPositionLevels, type PositionContext, type PositionLevels } from './plan_side';
import { createIndicatorInstance, type IndicatorMeta } from '../model/indicator_catalog';
import type { DrawingObject } from '../../chart-engine/drawing_model';
import type { Translate } from '../workspace/i18n/translate';
import type { IndicatorInstance } from '../model/records';
import { cachedAccountProfile } from './account_profile';
import { fixedEntryLevel } from './plan_risk';
import { baseAssetOf, isCryptoSymbol } from './plan_units';
import { isGroup, isNum, isRef } from '../model/plans';
import type { AccountProfile, Condition, ConditionTest, Operand, PlanRecord, PlanScope, PlanSide, ScaleInLeg, TakeProfitLeg, TestType, TradePlan } from '../model/plans';

export type { PositionLevels } from './plan_side';
export { signalText as signalKindLabel } from './plan_side';


const PLAN_OUTPUTS: Readonly<Record<string, readonly string[]>> = {
  SMA: ['value'], EMA: ['value'], WMA: ['value'], VWAP: ['value'], RSI: ['value'], ATR: ['value'], OBV: ['value'],
  MACD: ['dif', 'dea', 'hist'],
  BOLL: ['upper', 'middle', 'lower'],
  DONCHIAN: ['upper', 'middle', 'lower'],
  SUPERTREND: ['value', 'up', 'down'],
  EMA_RIBBON: ['e1', 'e2', 'e3', 'e4'],
  SESSION_HL: ['pdh', 'pdl', 'dopen'],
  FVG: ['bull', 'bear'],
  SMC: ['bull', 'bear'],
  VOL: ['volume', 'ma'],
  KDJ: ['k', 'd', 'j'],
  ADX: ['adx', 'plus_di', 'minus_di'],
};

/** Whether plan conditions may reference an indicator of this kind. */
export const isPlanIndicatorKind = (kind: string): boolean => Object.hasOwn(PLAN_OUTPUTS, kind);

/** The outputs of a kind that plans may reference. */
export const planIndicatorOutputs = (kind: string): readonly string[] => PLAN_OUTPUTS[kind] ?? [];

const EMPTY_NUMBER = (): Operand => ({ value: Number.NaN });

// ---- references and conditions --------------------------------------------------

const canonicalRef = (r: string): string => (r === 'price:last' ? 'bar:close' : r);

/** Both are references to the same value (`price:last` is the bar's close); a number never is. */
export function sameReference(a: Operand | null | undefined, b: Operand | null | undefined): boolean {
  return isRef(a) && isRef(b) && canonicalRef(a.ref) === canonicalRef(b.ref);
}

export function hasSelfComparison(condition: Condition): boolean {
  if (isGroup(condition)) return condition.conditions.some(hasSelfComparison);
  return sameReference(condition.left, condition.right) || sameReference(condition.left, condition.upper);
}

export function planHasSelfComparison(plan: TradePlan): boolean {
  return hasSelfComparison(plan.logic) || plan.scaleIns.some((leg) => hasSelfComparison(leg.condition));
}

function collectRefs(condition: Condition, out: string[]): void {
  if (isGroup(condition)) {
    for (const member of condition.conditions) collectRefs(member, out);
    return;
  }
  for (const o of [condition.left, condition.right, condition.upper]) if (isRef(o) && !out.includes(o.ref)) out.push(o.ref);
}

/** Every distinct reference a plan uses, in the order first met. */
export function planReferences(plan: TradePlan): string[] {
  const out: string[] = [];
  collectRefs(plan.logic, out);
  for (const leg of plan.scaleIns) collectRefs(leg.condition, out);
  for (const o of [plan.stopLoss, ...plan.takeProfits.map((t) => t.level)]) if (isRef(o) && !out.includes(o.ref)) out.push(o.ref);
  return out;
}

const LINE_LEFT = new Set(['price:last', 'bar:close', 'bar:high', 'bar:low']);
const isLineTest = (t: ConditionTest): boolean => isRef(t.left) && LINE_LEFT.has(t.left.ref) && isNum(t.right) && Number.isFinite(t.right.value);

/** The price a plan's entry line is drawn at: the first price test against a number. */
export function lineEntryLevel(condition: Condition): number | null {
  if (isGroup(condition)) {
    for (const member of condition.conditions) {
      const level = lineEntryLevel(member);
      if (level !== null) return level;
    }
    return null;
  }
  return isLineTest(condition) ? (condition.right as { value: number }).value : null;
}

/** A copy with exactly the number `lineEntryLevel` reads replaced. */
export function replaceLineEntryLevel(condition: Condition, value: number): { condition: Condition; replaced: boolean } {
  if (isGroup(condition)) {
    let replaced = false;
    const conditions = condition.conditions.map((member) => {
      if (replaced) return member;
      const r = replaceLineEntryLevel(member, value);
      replaced = r.replaced;
      return r.condition;
    });
    return { condition: { ...condition, conditions }, replaced };
  }
  if (!isLineTest(condition)) return { condition, replaced: false };
  return { condition: { ...condition, right: { value } }, replaced: true };
}

const OSCILLATOR = /^indicator:(rsi|macd|kdj|adx|atr|obv)_/;

/** The condition a new plan or a new row starts with for a reference. */
export function defaultConditionFor(reference?: string | null): Condition {
  if (!reference || sameReference({ ref: reference }, { ref: 'price:last' })) {
    return { type: 'TOUCH', left: { ref: reference || 'price:last' }, right: EMPTY_NUMBER() };
  }
  const osc = OSCILLATOR.exec(reference);
  if (osc || reference.startsWith('indicator:obv:')) {
    const kind = osc?.[1] ?? 'obv';
    const threshold = kind === 'rsi' ? 30 : kind === 'adx' ? 25 : kind === 'kdj' ? 20 : 0;
    return { type: 'CROSS_UP', left: { ref: reference }, right: { value: threshold } };
  }
  if (reference === 'bar:volume') return { type: 'GT', left: { ref: 'bar:volume' }, right: EMPTY_NUMBER() };
  if (reference.startsWith('indicator:vol_')) return { type: 'GT', left: { ref: 'bar:volume' }, right: { ref: reference } };
  return { type: 'CROSS_UP', left: { ref: 'price:last' }, right: { ref: reference } };
}

/** The level of a plan that is one price test of the last price or close against a number. */
export function quickLevelOf(condition: Condition): { op: TestType; price: number } | null {
  let test: Condition = condition;
  if (isGroup(test)) {
    if (test.conditions.length !== 1) return null;
    test = test.conditions[0]!;
    if (isGroup(test)) return null;
  }
  if (test.type === 'BETWEEN' || !isRef(test.left) || !isNum(test.right)) return null;
  if (test.left.ref !== 'price:last' && test.left.ref !== 'bar:close') return null;
  return { op: test.type, price: test.right.value };
}

export function quickCondition(op: TestType, price: number): Condition {
  return { type: op === 'BETWEEN' ? 'TOUCH' : op, left: { ref: 'price:last' }, right: { value: price } };
}

const DOLLAR_QUOTES = /(USDT|USDC|FDUSD|BUSD|TUSD|USD)([-_/].*)?$/;

/**
 * The currency a symbol's prices are in, and so a plan's money on it: an A-share's yuan, a
 * US share's dollars, a pair quoted in a dollar coin counted as dollars. Anything else
 * keeps `fallback`.
 */
export function currencyForSymbol(symbol: string, fallback = 'USD'): string {
  if (symbol.startsWith('CN:')) return 'CNY';
  if (symbol.startsWith('HK:')) return 'HKD';
  if (symbol.startsWith('US:')) return 'USD';
  if (symbol.startsWith('CRYPTO:') && DOLLAR_QUOTES.test(symbol.split(':')[2] ?? '')) return 'USD';
  return fallback;
}

// ---- describing plans -----------------------------------------------------------

const BASE_NAMES: Readonly<Record<string, string>> = {
  'price:last': 'planDescribe.lastPrice',
  'bar:close': 'planDescribe.close',
  'bar:open': 'planDescribe.open',
  'bar:high': 'planDescribe.high',
  'bar:low': 'planDescribe.low',
  'bar:volume': 'planDescribe.volume',
};

function describeIndicator(reference: string): string {
  const [, spec = '', output = 'value'] = reference.split(':');
  const parts = spec.split('_');
  let kind = parts[0] ?? '';
  let rest = parts.slice(1);
  if (kind === 'ema' && rest[0] === 'ribbon') {
    kind = 'EMA_RIBBON';
    rest = rest.slice(1);
  } else if (kind === 'session' && rest[0] === 'hl') {
    kind = 'PDH/PDL';
    rest = rest.slice(1);
  }
  const params = rest.filter((p) => p !== 'close');
  let text = kind.toUpperCase();
  if (params.length > 0) text += `(${params.join(', ')})`;
  if (output !== 'value') text += ` ${output.toUpperCase()}`;
  return text;
}

export function describeOperand(operand: Operand | null | undefined, t: Translate): string {
  if (!operand) return '—';
  if (isNum(operand)) return Number.isFinite(operand.value) ? String(operand.value) : '—';
  if (Object.hasOwn(BASE_NAMES, operand.ref)) return t(BASE_NAMES[operand.ref]!);
  if (operand.ref.startsWith('indicator:')) return describeIndicator(operand.ref);
  return operand.ref;
}

const JOINERS: Readonly<Record<string, string>> = {
  AND: 'planDescribe.and',
  OR: 'planDescribe.or',
  SEQUENCE: 'planDescribe.then',
};
const COMPARISON_WORDS: Readonly<Record<string, string>> = {
  GT: 'planDescribe.above',
  LT: 'planDescribe.below',
  CROSS_UP: 'planDescribe.crossesAbove',
  CROSS_DOWN: 'planDescribe.crossesBelow',
  TOUCH: 'planDescribe.touches',
  BETWEEN: 'planDescribe.between',
};

export function describeCondition(condition: Condition, t: Translate): string {
  if (isGroup(condition)) {
    const joiner = Object.hasOwn(JOINERS, condition.op) ? JOINERS[condition.op]! : JOINERS['AND']!;
    return condition.conditions
      .map((member) => (isGroup(member) ? `(${describeCondition(member, t)})` : describeCondition(member, t)))
      .join(` ${t(joiner)} `);
  }
  const word = Object.hasOwn(COMPARISON_WORDS, condition.type) ? t(COMPARISON_WORDS[condition.type]!) : condition.type;
  const parts = [describeOperand(condition.left, t), word, describeOperand(condition.right, t)];
  if (condition.type === 'BETWEEN') parts.push('–', describeOperand(condition.upper, t));
  return parts.join(' ');
}

export function sessionScopeLabel(session: string | null | undefined, t: Translate): string {
  switch (session) {
    case 'REGULAR':
      return t('planDescribe.regularOnly');
    case 'PRE':
      return t('planDescribe.preOnly');
    case 'POST':
      return t('planDescribe.postOnly');
    case 'OVERNIGHT':
      return t('planDescribe.overnightOnly');
    case null:
    case undefined:
    case '':
      return t('planDescribe.allSessions');
    default:
      // A kind a source reports that has no words here: its code, never "all sessions",
      // which would say the opposite of the filter the plan holds.
      return session;
  }
}

const UNIT_KEYS: Readonly<Record<string, string>> = {
  m: 'planDescribe.minutes',
  h: 'planDescribe.hours',
  d: 'planDescribe.days',
  w: 'planDescribe.weeks',
  M: 'planDescribe.months',
};

function timeframeText(code: string, t: Translate): string {
  const m = /^(\d+)([mhdwM])$/.exec(code);
  return m ? t(UNIT_KEYS[m[2]!]!, { n: m[1] }) : code;
}

/** A plan on one line, for cards, the run log and the journal export. */
export function planRuleDigest(plan: TradePlan, t: Translate): string {
  const parts = [
    plan.scope.symbol.split(':')[2] ?? plan.scope.symbol,
    timeframeText(plan.scope.timeframe, t),
    sessionScopeLabel(plan.scope.session, t),
    // Equities keep the digest's "10 股" / "10 sh"; a pair counts in its coin.
    isCryptoSymbol(plan.scope.symbol)
      ? t('planDescribe.initialCoins', { qty: plan.initialQty, coin: baseAssetOf(plan.scope.symbol) })
      : t('planDescribe.initialShares', { qty: plan.initialQty }),
  ];
  if (plan.scaleIns.length > 0) parts.push(t('planDescribe.scaleIns', { n: plan.scaleIns.length }));
  if (plan.takeProfits.length > 0) parts.push(t('planDescribe.takeProfits', { n: plan.takeProfits.length }));
  parts.push(describeCondition(plan.logic, t));
  const policy = plan.triggerPolicy;
  if (policy.repeat === 'COOLDOWN_SECONDS') parts.push(t('planDescribe.cooldown', { s: policy.cooldownSec ?? 0 }));
  else if (policy.repeat === 'ONCE') parts.push(t('planDescribe.once'));
  else parts.push(t('planDescribe.oncePerBar'));
  return parts.join(' · ');
}

// ---- factories ------------------------------------------------------------------

/** A new, unsaved plan for a chart scope, sized from the account profile. */
export function newTradePlan(scope: PlanScope, reference?: string | null, price?: number | null, profile?: AccountProfile | null): TradePlan {
  const account = profile ?? cachedAccountProfile();
  const barClose = !!reference && (reference.startsWith('indicator:rsi_') || reference.startsWith('indicator:macd_'));
  const logic: Condition =
    typeof price === 'number'
      ? { type: 'CROSS_UP', left: { ref: 'price:last' }, right: { value: price } }
      : defaultConditionFor(reference);
  return {
    id: crypto.randomUUID(),
    name: `${scope.symbol.split(':')[2] ?? scope.symbol} · ${scope.timeframe}`,
    enabled: true,
    scope: { ...scope },
    side: 'LONG',
    evaluationMode: barClose ? 'ON_BAR_CLOSE' : 'ON_TICK',
    exitMode: 'TOUCH',
    triggerPolicy: { repeat: barClose ? 'ONCE_PER_BAR' : 'ONCE' },
    logic,
    initialQty: 1,
    account: {
      equity: account.equity,
      // The plan's money is counted in the symbol's prices: an account kept in dollars
      // reads its figure in yuan on an A-share, as nothing converts between them.
      currency: currencyForSymbol(scope.symbol, account.currency || 'USD'),
      maxRiskPct: account.maxRiskPct || 2,
    },
    scaleIns: [],
    stopLoss: null,
    takeProfits: [],
    thesis: '',
    tags: [],
    sound: 'default',
  };
}

/** A plan that buys (or sells) at a position drawing's entry with its stop and one target. */
export function planFromPosition(scope: PlanScope, levels: PositionLevels, profile?: AccountProfile | null): TradePlan {
  return {
    ...newTradePlan(scope, null, levels.entry, profile),
    side: levels.side,
    logic: touchLast(levels.entry),
    stopLoss: { value: levels.stopLoss },
    takeProfits: [{ id: 'TP1', label: 'TP1', level: { value: levels.takeProfit }, sizeMode: 'REMAINING', sizeValue: 100 }],
  };
}

const touchLast = (price: number): Condition => ({ type: 'TOUCH', left: { ref: 'price:last' }, right: { value: price } });

function firstFreeId(prefix: string, existing: readonly { id: string }[]): string {
  const used = new Set(existing.map((leg) => leg.id));
  let n = existing.length + 1;
  while (used.has(`${prefix}${n}`)) n += 1;
  return `${prefix}${n}`;
}

/** A new scale-in leg; its label is stored in Chinese in both locales, as stored plans have it. */
export function newScaleInLeg(_side: PlanSide, existing: readonly ScaleInLeg[], price = Number.NaN, qty = 1): ScaleInLeg {
  return { id: firstFreeId('ADD', existing), label: `加仓 #${existing.length + 1}`, condition: touchLast(price), qty };
}

// The label a new scale-in is stored with reads in the screen's language until the user
// names the leg otherwise.
const STORED_SCALE_IN_LABEL = /^加仓 #(\d+)$/;

/** The label of a leg as the screens show it. */
export function legLabelText(label: string, t: Translate): string {
  const m = STORED_SCALE_IN_LABEL.exec(label);
  return m ? t('planCards.scaleInLabel', { n: m[1] }) : label;
}

export function newTakeProfitLeg(existing: readonly TakeProfitLeg[], price = Number.NaN): TakeProfitLeg {
  const id = firstFreeId('TP', existing);
  return { id, label: id, level: { value: price }, sizeMode: 'REMAINING', sizeValue: 100 };
}

// ---- validation -----------------------------------------------------------------

/** The i18n key of the first thing wrong with the levels, or null. */
export function validateLevels(side: PlanSide, entry: number, stop?: number | null, target?: number | null): string | null {
  const long = side === 'LONG';
  if (!Number.isFinite(entry)) return 'plan.invalidEntry';
  if (stop !== undefined && stop !== null) {
    if (!Number.isFinite(stop)) return 'plan.invalidStop';
    if (long ? stop >= entry : stop <= entry) return long ? 'plan.longStop' : 'plan.shortStop';
  }
  if (target !== undefined && target !== null) {
    if (!Number.isFinite(target)) return 'plan.invalidTarget';
    if (long ? target <= entry : target >= entry) return long ? 'plan.longTarget' : 'plan.shortTarget';
  }
  return null;
}

/** Checks the levels a plan got from a position drawing: the stop, then each numeric target. */
export function validateCopiedLevels(plan: TradePlan): string | null {
  const entry = fixedEntryLevel(plan.logic);
  if (entry === null) return null;
  const stop = isNum(plan.stopLoss) ? plan.stopLoss.value : null;
  const first = validateLevels(plan.side, entry, stop);
  if (first) return first;
  for (const tp of plan.takeProfits) {
    if (!isNum(tp.level)) continue;
    const key = validateLevels(plan.side, entry, null, tp.level.value);
    if (key) return key;
  }
  return null;
}

export type PositionLevelsAnswer = { levels: PositionLevels } | { error: string };

/**
 * A position drawing's entry, stop and target as the pane shows them (adjusted to the
 * pane's current basis and rounded to its price precision), or the key of what is wrong.
 */
export function levelsFromPositionDrawing(drawing: DrawingObject, geometry: PositionContext | null | undefined): PositionLevelsAnswer {
  if (drawing.kind !== 'LongPosition' && drawing.kind !== 'ShortPosition') return { error: 'plan.unreadablePosition' };
  const anchors = drawing.anchors ?? [];
  if (anchors.length < 3) return { error: 'plan.incompletePosition' };
  const [entry, target, stop] = anchors.map((a) => a.price);
  if (!Number.isFinite(entry)) return { error: 'plan.invalidEntry' };
  if (!Number.isFinite(target)) return { error: 'plan.invalidTarget' };
  if (!Number.isFinite(stop)) return { error: 'plan.invalidStop' };
  return readPositionLevels(drawing, geometry);
}

// ---- plan lines -----------------------------------------------------------------

function isPlanRecord(value: unknown): value is PlanRecord {
  if (typeof value !== 'object' || value === null) return false;
  const { plan, state } = value as Partial<PlanRecord>;
  return typeof plan === 'object' && plan !== null && typeof state === 'object' && state !== null
    && typeof plan.scope === 'object' && plan.scope !== null && Array.isArray(plan.scaleIns) && Array.isArray(plan.takeProfits);
}

const cutName = (name: string): string => (Array.from(name).length > 16 ? `${Array.from(name).slice(0, 15).join('')}…` : name);
const finiteNumber = (o: Operand | null | undefined): number | null => (isNum(o) && Number.isFinite(o.value) ? o.value : null);

/** The horizontal lines of the plans that belong on a chart of this symbol and adjustment. */
export function planChartLines(records: readonly unknown[], chart: { symbol: string; adjustment: string }, t: Translate): PlanLine[] {
  const lines: PlanLine[] = [];
  for (const record of records) {
    // The pane hands over whatever the plan list holds; a malformed entry draws nothing.
    if (!isPlanRecord(record)) continue;
    const { plan, state } = record;
    if (!plan.enabled || state.stage === 'COMPLETED' || plan.scope.symbol !== chart.symbol) continue;
    // Crypto has no corporate actions, so its prices read the same under every adjustment.
    if (!chart.symbol.startsWith('CRYPTO:') && plan.scope.adjustment !== chart.adjustment) continue;
    const name = cutName(plan.name);
    const waiting = state.stage === 'WAITING';
    const suffix = waiting ? '' : ` ${t('planLines.active')}`;
    const entryLevel = lineEntryLevel(plan.logic);
    if (waiting && entryLevel !== null) {
      const word = t(plan.side === 'SHORT' ? 'planLines.shortEntry' : 'planLines.longEntry');
      lines.push({ planId: plan.id, leg: 'ENTRY', price: entryLevel, label: `${word} ×${plan.initialQty} · ${name}`, color: '#f59e0b', dashed: true, draggable: true });
    }
    const avg = typeof state.avgEntryPrice === 'number' && Number.isFinite(state.avgEntryPrice) ? state.avgEntryPrice : null;
    if (!waiting && avg !== null) {
      lines.push({ planId: plan.id, leg: 'ENTRY', price: avg, label: `${t('planLines.average')} (${state.openQty}) · ${name}`, color: '#38bdf8', dashed: false, draggable: false });
    }
    const triggered = new Set(state.triggeredScaleIns ?? []);
    for (const leg of plan.scaleIns) {
      const level = lineEntryLevel(leg.condition);
      if (triggered.has(leg.id) || level === null) continue;
      lines.push({ planId: plan.id, leg: 'ENTRY', price: level, label: `${leg.label ? legLabelText(leg.label, t) : leg.id} ×${leg.qty} · ${name}`, color: '#fbbf24', dashed: true, draggable: false });
    }
    const stop = finiteNumber(plan.stopLoss);
    if (stop !== null) {
      lines.push({ planId: plan.id, leg: 'STOP_LOSS', price: stop, label: `SL · ${name}${suffix}`, color: '#ef5350', dashed: waiting, draggable: waiting });
    }
    const base = waiting ? entryLevel : avg;
    const resolved = new Set(state.resolvedTakeProfits ?? []);
    plan.takeProfits.forEach((tp, index) => {
      const level = finiteNumber(tp.level);
      if (resolved.has(tp.id) || level === null) return;
      const size = tp.sizeMode === 'PERCENT' ? ` ${tp.sizeValue}%` : tp.sizeMode === 'SHARES' ? ` ×${tp.sizeValue}` : '';
      let r = '';
      if (base !== null && stop !== null && Math.abs(base - stop) > 0) {
        const distance = Math.abs(level - base) / Math.abs(base - stop);
        if (distance !== 0) r = ` (${distance.toFixed(1)}R)`;
      }
      lines.push({
        planId: plan.id, leg: 'TAKE_PROFIT', price: level, label: `${tp.label || tp.id}${size} · ${name}${r}${suffix}`,
        color: '#26a69a', dashed: waiting, draggable: waiting && index === 0,
      });
    });
  }
  return lines;
}

/**
 * The plan with a dragged level moved, or null when the move would leave the stop and the
 * targets in the wrong order (or the line has nothing to move).
 */
export function applyPlanLineDrag(plan: TradePlan, leg: string, price: number): TradePlan | null {
  if (!Number.isFinite(price) || price <= 0) return null;
  const long = plan.side !== 'SHORT';
  if (leg === 'ENTRY') {
    const r = replaceLineEntryLevel(plan.logic, price);
    return r.replaced ? { ...plan, logic: r.condition } : null;
  }
  if (leg === 'STOP_LOSS') {
    if (!plan.stopLoss) return null;
    const crossed = plan.takeProfits.some((tp) => isNum(tp.level) && (long ? tp.level.value <= price : tp.level.value >= price));
    return crossed ? null : { ...plan, stopLoss: { value: price } };
  }
  if (leg === 'TAKE_PROFIT') {
    const [first, ...rest] = plan.takeProfits;
    if (!first) return null;
    const stop = isNum(plan.stopLoss) ? plan.stopLoss.value : null;
    if (stop !== null && (long ? stop >= price : stop <= price)) return null;
    return { ...plan, takeProfits: [{ ...first, level: { value: price } }, ...rest] };
  }
  return null;
}

/** The word the shell shows for a moved leg. */
export function planLegWord(leg: string, t: Translate): string {
  if (leg === 'STOP_LOSS') return t('planLines.stopLoss');
  if (leg === 'TAKE_PROFIT') return t('planLines.takeProfit');
  return t('planLines.entry');
}

export const planLineRejectedText = (t: Translate): string => t('planLines.rejected');

// ---- chart indicators for references -------------------------------------------

const paneSpecHash = (i: IndicatorInstance): string | null => indicatorSpecHash(i.kind, (i.params ?? {}) as Parameters<typeof indicatorSpecHash>[1]);

/** The pane's indicators with every indicator a plan references shown, adding what is missing. */
export function indicatorsForReferences(
  paneIndicators: readonly IndicatorInstance[],
  references: readonly string[],
  catalog: readonly IndicatorMeta[],
): IndicatorInstance[] {
  const result = paneIndicators.map((i) => ({ ...i }));
  for (const reference of references) {
    if (!reference.startsWith('indicator:')) continue;
    const spec = reference.split(':')[1] ?? '';
    const present = result.find((i) => paneSpecHash(i) === spec);
    if (present) {
      present.visible = true;
      continue;
    }
    const parts = spec.split('_');
    let kind = (parts[0] ?? '').toUpperCase();
    let values = parts.slice(1);
    if (kind === 'EMA' && values[0] === 'ribbon') [kind, values] = ['EMA_RIBBON', values.slice(1)];
    else if (kind === 'SESSION' && values[0] === 'hl') [kind, values] = ['SESSION_HL', values.slice(1)];
    const entry = catalog.find((c) => c.kind === kind);
    if (!entry) continue;
    const instance = createIndicatorInstance(entry, result);
    entry.params.forEach((param, index) => {
      const value = values[index];
      if (value === undefined) return;
      switch (param.paramType) {
        case 'source':
        case 'select':
        case 'symbol':
          instance.params[param.key] = value;
          break;
        case 'bool':
          instance.params[param.key] = value === '1' || value === 'true';
          break;
        default:
          instance.params[param.key] = Number(value);
      }
    });
    if (paneSpecHash(instance) === spec) result.push(instance);
  }
  return result;
}
