// Ready-made entry rules the workbench offers for a new plan. Each is a long setup judged
// on closed bars; its references are the spec hashes the chart's indicator catalogue
// builds with default parameters, so jumping to the plan's chart can show every line the
// rule reads.
//
//   const next = applyPlanTemplate(plan, PLAN_TEMPLATES[0], true);  // name "AAPL · 突破回踩确认 (SEQUENCE)"

import type { ConditionGroup, PlanSide, TradePlan, TriggerPolicy } from './types';

export interface PlanTemplate {
  id: string;
  name: { zh: string; en: string };
  description: { zh: string; en: string };
  side: PlanSide;
  evaluationMode: 'ON_BAR_CLOSE';
  triggerPolicy: TriggerPolicy;
  logic: ConditionGroup;
}

const EMA20 = { ref: 'indicator:ema_20_close:value' };

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null) {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

/** Shared by every workbench: frozen, so a plan always works on its own copy. */
export const PLAN_TEMPLATES: readonly PlanTemplate[] = deepFreeze([
  {
    id: 'breakout-retest',
    name: { zh: '突破回踩确认 (SEQUENCE)', en: 'Breakout & Retest (SEQUENCE)' },
    description: { zh: '先上穿 EMA20，随后回踩触及 EMA20 触发做多', en: 'Price crosses above EMA20, then pulls back to touch EMA20' },
    side: 'LONG',
    evaluationMode: 'ON_BAR_CLOSE',
    triggerPolicy: { repeat: 'ONCE' },
    logic: {
      op: 'SEQUENCE',
      conditions: [
        { type: 'CROSS_UP', left: { ref: 'bar:close' }, right: EMA20 },
        { type: 'TOUCH', left: { ref: 'price:last' }, right: EMA20, tolerancePct: 0.002 },
      ],
    },
  },
  {
    id: 'volume-breakout',
    name: { zh: '放量突破均线', en: 'Volume Surge Breakout' },
    description: { zh: '收盘上穿 EMA20 且 成交量大于 20 均量', en: 'Close crosses above EMA20 with volume above 20-bar volume MA' },
    side: 'LONG',
    evaluationMode: 'ON_BAR_CLOSE',
    triggerPolicy: { repeat: 'ONCE_PER_BAR' },
    logic: {
      op: 'AND',
      conditions: [
        { type: 'CROSS_UP', left: { ref: 'bar:close' }, right: EMA20 },
        { type: 'GT', left: { ref: 'bar:volume' }, right: { ref: 'indicator:vol_20:ma' } },
      ],
    },
  },
  {
    id: 'boll-rsi-rebound',
    name: { zh: '布林下轨 + RSI 超卖反弹', en: 'Bollinger Lower + RSI Rebound' },
    description: { zh: '价格触及布林下轨 且 RSI 上穿 30', en: 'Price touches lower Bollinger Band while RSI crosses above 30' },
    side: 'LONG',
    evaluationMode: 'ON_BAR_CLOSE',
    triggerPolicy: { repeat: 'ONCE_PER_BAR' },
    logic: {
      op: 'AND',
      conditions: [
        { type: 'TOUCH', left: { ref: 'price:last' }, right: { ref: 'indicator:boll_20_2_close:lower' }, tolerancePct: 0.003 },
        { type: 'CROSS_UP', left: { ref: 'indicator:rsi_14_close:value' }, right: { value: 30 } },
      ],
    },
  },
  {
    id: 'ema-macd-momentum',
    name: { zh: '均线金叉 + MACD 共振', en: 'EMA Golden Cross + MACD' },
    description: { zh: 'EMA20 上穿 EMA50 且 MACD DIF 高于 DEA', en: 'EMA20 crosses above EMA50 while MACD DIF is above DEA' },
    side: 'LONG',
    evaluationMode: 'ON_BAR_CLOSE',
    triggerPolicy: { repeat: 'ONCE_PER_BAR' },
    logic: {
      op: 'AND',
      conditions: [
        { type: 'CROSS_UP', left: EMA20, right: { ref: 'indicator:ema_50_close:value' } },
        { type: 'GT', left: { ref: 'indicator:macd_12_26_9:dif' }, right: { ref: 'indicator:macd_12_26_9:dea' } },
      ],
    },
  },
  {
    id: 'kdj-adx-trend',
    name: { zh: 'KDJ 金叉 + ADX 强趋势', en: 'KDJ Cross + ADX Trend Filter' },
    description: { zh: 'KDJ K 线上穿 D 线 且 ADX > 25', en: 'KDJ K crosses above D with ADX trend strength above 25' },
    side: 'LONG',
    evaluationMode: 'ON_BAR_CLOSE',
    triggerPolicy: { repeat: 'ONCE_PER_BAR' },
    logic: {
      op: 'AND',
      conditions: [
        { type: 'CROSS_UP', left: { ref: 'indicator:kdj_9_3_3:k' }, right: { ref: 'indicator:kdj_9_3_3:d' } },
        { type: 'GT', left: { ref: 'indicator:adx_14:adx' }, right: { value: 25 } },
      ],
    },
  },
]);

export const templateName = (template: PlanTemplate, zh: boolean): string => (zh ? template.name.zh : template.name.en);
export const templateDescription = (template: PlanTemplate, zh: boolean): string => (zh ? template.description.zh : template.description.en);

/**
 * The plan with a template's rule in place: named after its symbol's code and the
 * template, with the template's side, timing, frequency and its own copy of the entry
 * condition. Levels, legs and the account stay as the user set them.
 */
export function applyPlanTemplate(plan: TradePlan, template: PlanTemplate, zh: boolean): TradePlan {
  const code = plan.scope.symbol.split(':')[2] ?? plan.scope.symbol;
  return {
    ...plan,
    name: `${code} · ${templateName(template, zh)}`,
    side: template.side,
    evaluationMode: template.evaluationMode,
    triggerPolicy: structuredClone(template.triggerPolicy) as TriggerPolicy,
    logic: structuredClone(template.logic) as ConditionGroup,
  };
}
