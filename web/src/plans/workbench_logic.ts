// The plan workbench's rules without React: where a working plan starts, which mode shows
// it, what stops a save, the legs the add buttons create, and the choices its pickers
// offer. The dialog keeps one working plan and replaces it through these functions.

import { indicatorSpecHash, indicatorTitle, indicatorValueRef, type IndicatorParams } from '../../chart-engine/spec_key';
import { activeFibLevels, isVisibleOnTimeframe } from '../../chart-engine/drawing_model';
import type { ReferenceChoice } from './condition_edit';
import { drawingPlanReferences } from './drawing_references';
import type { DrawingObject } from '../../chart-engine/drawing_model';
import { drawingKindLabel } from '../workspace/i18n/labels';
import { translate, type Translate } from '../workspace/i18n/translate';
import {
  currencyForSymbol,
  isPlanIndicatorKind,
  newScaleInLeg,
  newTakeProfitLeg,
  newTradePlan,
  planFromPosition,
  planHasSelfComparison,
  planIndicatorOutputs,
  quickLevelOf,
  sessionScopeLabel,
  validateCopiedLevels,
  type PositionLevels,
} from './plan_helpers';
import { resolveEntryPrice, round2, type PlanRiskModel } from './plan_risk';
import { defaultPlanQuantity, isCryptoSymbol, quantityWords } from './plan_units';
import { formatPlanPrice } from './plan_format';
import { isGroup, isNum } from '../model/plans';
import type { AccountProfile, Condition, ConditionGroup, PlanAccount, PlanRecord, PlanScope, PlanState, SizeMode, TakeProfitLeg, TradePlan } from '../model/plans';

/** What the shell opens the workbench with. */
export interface WorkbenchSeed {
  scope: PlanScope;
  indicators?: readonly unknown[];
  reference?: string;
  price?: number;
  lastPrice?: number;
  /** The decimals the seed's chart writes its prices with. */
  pricePrecision?: number;
  record?: unknown;
  position?: PositionLevels;
}

export type WorkbenchMode = 'quick' | 'advanced';

export const DEFAULT_PLAN_ACCOUNT: Readonly<PlanAccount> = Object.freeze({ equity: 10000, currency: 'USD', maxRiskPct: 2 });
export const CURRENCIES: readonly string[] = ['USD', 'CNY', 'HKD'];
export const WORKBENCH_TIMEFRAMES: readonly string[] = ['1s', '1m', '3m', '5m', '15m', '30m', '1h', '2h', '4h', '1d', '1w', '1M'];

/** A plan-list entry handed over by the shell, or null when the seed holds none. */
export function seedRecord(seed: WorkbenchSeed): PlanRecord | null {
  const r = seed.record as PlanRecord | undefined;
  return r && typeof r === 'object' && r.plan && typeof r.plan === 'object' ? r : null;
}

/** Quick mode fits when every level of the plan is a plain price. */
export function planFitsQuickMode(plan: TradePlan): boolean {
  return (
    quickLevelOf(plan.logic) !== null &&
    plan.scaleIns.every((leg) => quickLevelOf(leg.condition) !== null) &&
    (!plan.stopLoss || isNum(plan.stopLoss)) &&
    plan.takeProfits.every((tp) => isNum(tp.level))
  );
}

/** The working plan, its revision and mode when the dialog opens. */
export function initialWorkbench(seed: WorkbenchSeed, profile: AccountProfile): { plan: TradePlan; revision: number | null; mode: WorkbenchMode } {
  const record = seedRecord(seed);
  if (record) {
    const plan = structuredClone(record.plan);
    return { plan, revision: record.revision, mode: planFitsQuickMode(plan) ? 'quick' : 'advanced' };
  }
  const plan = seed.position ? planFromPosition(seed.scope, seed.position, profile) : newTradePlan(seed.scope, seed.reference ?? null, seed.price, profile);
  const advanced = !!seed.reference && seed.reference !== 'price:last' && seed.reference !== 'bar:close';
  return { plan: sizedToAccount(plan, seed.lastPrice), revision: null, mode: advanced ? 'advanced' : 'quick' };
}

/**
 * A new plan with the quantity its account's risk allows at its entry (else the chart's
 * last close) and stop; unchanged when neither price nor account says how much.
 */
export function sizedToAccount(plan: TradePlan, lastPrice?: number | null): TradePlan {
  const entry = resolveEntryPrice(plan.logic, plan.entryEstimatedPrice, { lastPrice: lastPrice ?? null }).price;
  const stop = plan.stopLoss && isNum(plan.stopLoss) ? plan.stopLoss.value : null;
  const qty = defaultPlanQuantity(plan.scope.symbol, entry, stop, plan.account);
  return qty === null ? plan : { ...plan, initialQty: qty };
}

export const planAccount = (plan: TradePlan): PlanAccount => plan.account ?? { ...DEFAULT_PLAN_ACCOUNT, currency: currencyForSymbol(plan.scope.symbol) };

/** What stops a save, as the key of its text. */
export type WorkbenchIssue = { key: string };

/**
 * The first thing that stops a save, or null. Levels copied from a position drawing are
 * checked only until the plan is first stored: after that the user owns them.
 */
export function workbenchIssue(plan: TradePlan, checkCopiedLevels: boolean): WorkbenchIssue | null {
  if (planHasSelfComparison(plan)) return { key: 'planWorkbench.selfComparison' };
  if (!Number.isFinite(plan.initialQty) || plan.initialQty <= 0) return quantityIssue(plan, 'initialQtyInvalid');
  if (plan.scaleIns.some((leg) => !Number.isFinite(leg.qty) || leg.qty <= 0)) return quantityIssue(plan, 'addQtyInvalid');
  if (checkCopiedLevels) {
    const key = validateCopiedLevels(plan);
    if (key) return { key };
  }
  return null;
}

function quantityIssue(plan: TradePlan, which: 'initialQtyInvalid' | 'addQtyInvalid'): WorkbenchIssue {
  const crypto = isCryptoSymbol(plan.scope.symbol);
  if (which === 'initialQtyInvalid') return { key: crypto ? 'planUnits.initialCoinInvalid' : 'planUnits.initialSharesInvalid' };
  return { key: crypto ? 'planUnits.addCoinInvalid' : 'planUnits.addSharesInvalid' };
}

const nan = Number.NaN;
const known = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);
const long = (plan: TradePlan) => plan.side !== 'SHORT';

/** "+ Add scale-in": 5 % against the side from the entry, sized like the first fill. */
export function addScaleIn(plan: TradePlan, model: PlanRiskModel): TradePlan {
  const price = known(model.entryPrice) ? round2(model.entryPrice * (long(plan) ? 0.95 : 1.05)) : nan;
  const qty = Number.isFinite(plan.initialQty) && plan.initialQty > 0 ? plan.initialQty : 1;
  return { ...plan, scaleIns: [...plan.scaleIns, newScaleInLeg(plan.side, plan.scaleIns, price, qty)] };
}

/**
 * "+ Add TP tier": 10 % beyond the last numeric target (else the entry). A last tier that
 * closed everything would leave the new one nothing, so it becomes a half first.
 */
export function addTakeProfit(plan: TradePlan, model: PlanRiskModel): TradePlan {
  const last = plan.takeProfits[plan.takeProfits.length - 1];
  const base = last && isNum(last.level) && Number.isFinite(last.level.value) ? last.level.value : model.entryPrice;
  const price = known(base) ? round2(base * (long(plan) ? 1.1 : 0.9)) : nan;
  const tiers = plan.takeProfits.map((tp, i) =>
    i === plan.takeProfits.length - 1 && tp.sizeMode === 'REMAINING' ? { ...tp, sizeMode: 'PERCENT' as const, sizeValue: 50 } : tp,
  );
  return { ...plan, takeProfits: [...tiers, newTakeProfitLeg(tiers, price)] };
}

/** Ticking the stop box starts 10 % against the side from the average entry. */
export function toggleStop(plan: TradePlan, model: PlanRiskModel, on: boolean): TradePlan {
  if (!on) return { ...plan, stopLoss: null };
  const base = known(model.fullScenario.avgEntry) ? model.fullScenario.avgEntry : model.entryPrice;
  return { ...plan, stopLoss: { value: known(base) ? round2(base * (long(plan) ? 0.9 : 1.1)) : nan } };
}

const SIZE_DEFAULTS: Readonly<Record<SizeMode, number>> = { REMAINING: 100, PERCENT: 50, SHARES: 1 };

export const withSizeMode = (tp: TakeProfitLeg, mode: SizeMode): TakeProfitLeg => ({ ...tp, sizeMode: mode, sizeValue: SIZE_DEFAULTS[mode] });

/**
 * A new symbol drops the session (its sessions are another market's), keeps the
 * timeframe where the symbol offers it, reads crypto unadjusted, and counts the account in
 * the new symbol's currency.
 */
export function changeSymbol(plan: TradePlan, symbol: string, offers: (symbol: string, timeframe: string) => boolean): TradePlan {
  const { session: _dropped, ...scope } = plan.scope;
  const account = plan.account ? { ...plan.account, currency: currencyForSymbol(symbol, plan.account.currency) } : plan.account;
  return {
    ...plan,
    ...(account ? { account } : {}),
    scope: {
      ...scope,
      symbol,
      timeframe: offers(symbol, plan.scope.timeframe) ? plan.scope.timeframe : '1m',
      adjustment: symbol.startsWith('CRYPTO:') ? 'NONE' : plan.scope.adjustment,
    },
  };
}

/** Only the regular session exists on every timeframe; any other filter goes. */
export function changeTimeframe(plan: TradePlan, timeframe: string): TradePlan {
  const { session, ...scope } = plan.scope;
  return { ...plan, scope: session === 'REGULAR' ? { ...scope, timeframe, session } : { ...scope, timeframe } };
}

/** The entry condition as the condition editor edits it: a lone test shows as a group of one. */
export const entryAsGroup = (condition: Condition): ConditionGroup => (isGroup(condition) ? condition : { op: 'AND', conditions: [condition] });

/** A choice of the Sessions field, worded as the rule digest words the plan's session. */
export const sessionChoiceLabel = (kind: string | null, t: Translate): string => sessionScopeLabel(kind, t);

/** The plan's session, then the source's kinds, each once. */
export function sessionChoices(kinds: readonly string[], current: string | null | undefined): string[] {
  const out = [...kinds];
  if (current && !out.includes(current)) out.push(current);
  return out;
}

/** The plan's symbol, the seed's and the watchlist's, each once. */
export function symbolChoices(planSymbol: string, seedSymbol: string, symbols: readonly string[]): string[] {
  return [...new Set([planSymbol, seedSymbol, ...symbols])];
}

/** The timeframe table the symbol's sources offer, with the plan's own kept in its place. */
export function timeframeChoices(symbol: string, current: string, offers: (symbol: string, timeframe: string) => boolean): string[] {
  const listed = WORKBENCH_TIMEFRAMES.filter((tf) => tf === current || offers(symbol, tf));
  return listed.includes(current) ? listed : [...listed, current];
}

interface PaneIndicator {
  kind: string;
  visible?: boolean;
  params?: Record<string, unknown>;
}

const SOURCE_TEXT: Readonly<Record<string, string>> = { hl2: '(H+L)/2', hlc3: '(H+L+C)/3', ohlc4: '(O+H+L+C)/4' };
const SOURCE_KEYS: Readonly<Record<string, string>> = { close: 'ind.srcClose', open: 'ind.srcOpen', high: 'ind.srcHigh', low: 'ind.srcLow' };

/**
 * The chart's references for the condition editors: the pane's visible plan indicators
 * (only while the plan still looks at the pane's symbol and timeframe), then the lines of
 * the plan symbol's drawings that show on the plan's timeframe.
 */
export function chartReferenceChoices(
  plan: TradePlan,
  seed: WorkbenchSeed,
  drawings: readonly DrawingObject[],
  locale: string,
  t: (key: string) => string,
): ReferenceChoice[] {
  const choices: ReferenceChoice[] = [];
  if (plan.scope.symbol === seed.scope.symbol && plan.scope.timeframe === seed.scope.timeframe) {
    for (const raw of seed.indicators ?? []) {
      const ind = raw as PaneIndicator;
      if (!ind || typeof ind.kind !== 'string' || ind.visible === false || !isPlanIndicatorKind(ind.kind)) continue;
      const params = (ind.params ?? {}) as IndicatorParams;
      const spec = indicatorSpecHash(ind.kind, params);
      if (!spec) continue;
      const source = typeof ind.params?.['source'] === 'string' ? (ind.params['source'] as string) : null;
      const sourceText = source === null ? null : SOURCE_KEYS[source] ? t(SOURCE_KEYS[source]!) : (SOURCE_TEXT[source] ?? null);
      for (const output of planIndicatorOutputs(ind.kind)) {
        let label = indicatorTitle(ind.kind, params);
        if (output !== 'value') label += ` · ${output.toUpperCase()}`;
        if (sourceText) label += ` · ${sourceText}`;
        choices.push({ ref: indicatorValueRef(spec, output), label });
      }
    }
  }
  const seen = new Map<string, number>();
  for (const d of drawings) {
    if (d.hidden || d.symbolId !== plan.scope.symbol || !isVisibleOnTimeframe(d, plan.scope.timeframe)) continue;
    const refs = drawingPlanReferences(d);
    if (refs.length === 0) continue;
    const base = (typeof d.name === 'string' && d.name.trim() !== '' ? d.name : drawingKindLabel(d.kind, locale)) as string;
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    const name = n > 1 ? `${base} (${n})` : base;
    for (const ref of refs) {
      const line = ref.split(':').slice(2).join(':');
      let label = name;
      if (line !== 'main') {
        if (d.kind === 'Rect') label += ` · ${translate(locale, line === 'upper' ? 'planCondition.upperEdge' : 'planCondition.lowerEdge')}`;
        else if (d.kind === 'Fib') label += ` · ${fibText(d, ref)}`;
        else label += ` · ${line}`;
      }
      choices.push({ ref, label });
    }
  }
  return choices;
}

function fibText(d: DrawingObject, ref: string): string {
  const key = ref.split(':').slice(2).join(':');
  const level = activeFibLevels(d).find((l) => l.key === key);
  if (!level) return key;
  const text = (level.text ?? '').trim();
  return text !== '' ? text : String(level.ratio);
}

const NOT_A_LEVEL = /^indicator:(macd|rsi|kdj|atr|adx|obv|vol)_|^indicator:obv:/;

/** Stops and targets are prices: oscillators and volume are left out. */
export const levelChoices = (choices: readonly ReferenceChoice[]): ReferenceChoice[] => choices.filter((c) => !NOT_A_LEVEL.test(c.ref));

/** Parses a number input: an empty field is not a number, so the form and figures see it as unset. */
export const inputNumber = (text: string): number => (text.trim() === '' ? nan : Number(text));

/**
 * The banner of a plan holding a position. The core keeps the open quantity and average
 * unrounded (a scale-in at another price averages to 683.8333333333334), so both go
 * through the plan price format.
 */
export function managingBannerText(state: Pick<PlanState, 'openQty' | 'avgEntryPrice'>, t: Translate, symbol: string): string {
  const avg = formatPlanPrice(state.avgEntryPrice);
  const held = isCryptoSymbol(symbol)
    ? quantityWords(symbol, t).amount(state.openQty)
    : t('planWorkbench.heldShares', { qty: formatPlanPrice(state.openQty) });
  return t('planWorkbench.managingBanner', { held, avg });
}

/** Shows a number in an input: a non-finite value is an empty field. */
export const numberText = (v: number | null | undefined): string => (typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

/** The example prices the quick fields show while empty. */
export interface PricePlaceholders {
  entry: string;
  add: string;
  stop: string;
  target: string;
}

// One example plan, drawn about a price of 730: a pullback add, a stop and a target around
// it. Near a chart's price the same shape is drawn about that price, mirrored for a short.
const EXAMPLE_ENTRY = 730;
const EXAMPLE = { add: 670, stop: 625, target: 900 } as const;

/** Three significant figures: an example, not a price to be read to the tick. */
const roughly = (v: number): string => String(Number(v.toPrecision(3)));

/** The quick fields' example prices, at the scale of `lastPrice` when it is known. */
export function pricePlaceholders(side: TradePlan['side'], lastPrice: number | null | undefined): PricePlaceholders {
  if (typeof lastPrice !== 'number' || !Number.isFinite(lastPrice) || lastPrice <= 0) {
    return { entry: String(EXAMPLE_ENTRY), add: String(EXAMPLE.add), stop: String(EXAMPLE.stop), target: String(EXAMPLE.target) };
  }
  const at = (example: number) => roughly(lastPrice * (side === 'SHORT' ? EXAMPLE_ENTRY / example : example / EXAMPLE_ENTRY));
  return { entry: roughly(lastPrice), add: at(EXAMPLE.add), stop: at(EXAMPLE.stop), target: at(EXAMPLE.target) };
}
