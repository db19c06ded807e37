// Ready-made entry rules the workbench offers for a new plan. Each is a long setup judged
// on closed bars; its references are the spec hashes the chart's indicator catalogue
// builds with default parameters, so jumping to the plan's chart can show every line the
// rule reads.
//
//   const next = applyPlanTemplate(plan, PLAN_TEMPLATES[0], t);  // name "AAPL · Breakout & Retest (SEQUENCE)" in English

import type { Translate } from '../workspace/i18n/translate';
import type { ConditionGroup, PlanSide, TradePlan, TriggerPolicy } from '../model/plans';

export interface PlanTemplate {
  id: string;
  /** Dictionary keys of the name and the description. */
  name: string;
  description: string;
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
    name: 'planTemplate.breakoutRetestName',
    description: 'planTemplate.breakoutRetestDescription',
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
    name: 'planTemplate.volumeBreakoutName',
    description: 'planTemplate.volumeBreakoutDescription',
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
    name: 'planTemplate.bollRsiReboundName',
    description: 'planTemplate.bollRsiReboundDescription',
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
    name: 'planTemplate.emaMacdMomentumName',
    description: 'planTemplate.emaMacdMomentumDescription',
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
    name: 'planTemplate.kdjAdxTrendName',
    description: 'planTemplate.kdjAdxTrendDescription',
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

export const templateName = (template: PlanTemplate, t: Translate): string => t(template.name);
export const templateDescription = (template: PlanTemplate, t: Translate): string => t(template.description);

/**
 * The plan with a template's rule in place: named after its symbol's code and the
 * template, with the template's side, timing, frequency and its own copy of the entry
 * condition. Levels, legs and the account stay as the user set them.
 */
export function applyPlanTemplate(plan: TradePlan, template: PlanTemplate, t: Translate): TradePlan {
  const code = plan.scope.symbol.split(':')[2] ?? plan.scope.symbol;
  return {
    ...plan,
    name: `${code} · ${templateName(template, t)}`,
    side: template.side,
    evaluationMode: template.evaluationMode,
    triggerPolicy: structuredClone(template.triggerPolicy) as TriggerPolicy,
    logic: structuredClone(template.logic) as ConditionGroup,
  };
}
