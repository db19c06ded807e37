import { describe, expect, it } from 'vitest';
import { indicatorSpecHash } from '../../chart-engine/spec_key';
import { fixtureCatalog } from '../model/indicator_catalog_fixture';
import { describeCondition, hasSelfComparison, indicatorsForReferences, planIndicatorOutputs, planReferences } from './plan_helpers';
import { plan } from './plan_fixture';
import { applyPlanTemplate, PLAN_TEMPLATES } from './plan_templates';
import type { Condition, Operand } from '../model/plans';
import { isGroup, isNum, isRef } from '../model/plans';
import { translatorFor } from '../workspace/i18n/translate';

const TEST_TYPES = new Set(['GT', 'LT', 'BETWEEN', 'CROSS_UP', 'CROSS_DOWN', 'TOUCH']);
const BASE_REFS = new Set(['price:last', 'bar:close', 'bar:open', 'bar:high', 'bar:low', 'bar:volume']);

/** Every problem of one condition tree, as text; empty when the tree is one the core reads. */
function problems(node: Condition, path = 'logic'): string[] {
  if (isGroup(node)) {
    const out = ['AND', 'OR', 'SEQUENCE'].includes(node.op) ? [] : [`${path}: op ${node.op}`];
    if (node.conditions.length < 2) out.push(`${path}: a group of ${node.conditions.length}`);
    node.conditions.forEach((c, i) => out.push(...problems(c, `${path}[${i}]`)));
    return out;
  }
  const out: string[] = [];
  if (!TEST_TYPES.has(node.type)) out.push(`${path}: type ${node.type}`);
  const operand = (o: Operand | null | undefined, side: string) => {
    if (isNum(o)) {
      if (!Number.isFinite(o.value)) out.push(`${path}.${side}: not a finite number`);
    } else if (!isRef(o)) out.push(`${path}.${side}: missing`);
    else if (!BASE_REFS.has(o.ref) && !/^indicator:[a-z0-9_.]+:[a-z_0-9]+$/.test(o.ref)) out.push(`${path}.${side}: ${o.ref}`);
  };
  operand(node.left, 'left');
  operand(node.right, 'right');
  if (node.type === 'BETWEEN') operand(node.upper, 'upper');
  else if (node.upper != null) out.push(`${path}: upper without BETWEEN`);
  if (node.type !== 'TOUCH' && (node.tolerancePct !== undefined || node.toleranceAbs !== undefined)) out.push(`${path}: tolerance on ${node.type}`);
  return out;
}

describe('PLAN_TEMPLATES', () => {
  it('lists the five templates in order, each a long rule judged at bar close', () => {
    expect(PLAN_TEMPLATES.map((t) => [t.id, t.side, t.evaluationMode, t.triggerPolicy.repeat])).toEqual([
      ['breakout-retest', 'LONG', 'ON_BAR_CLOSE', 'ONCE'],
      ['volume-breakout', 'LONG', 'ON_BAR_CLOSE', 'ONCE_PER_BAR'],
      ['boll-rsi-rebound', 'LONG', 'ON_BAR_CLOSE', 'ONCE_PER_BAR'],
      ['ema-macd-momentum', 'LONG', 'ON_BAR_CLOSE', 'ONCE_PER_BAR'],
      ['kdj-adx-trend', 'LONG', 'ON_BAR_CLOSE', 'ONCE_PER_BAR'],
    ]);
  });

  it.each(PLAN_TEMPLATES.map((t) => [t.id, t] as const))('%s is a well-formed condition tree without self comparisons', (_id, template) => {
    expect(problems(template.logic)).toEqual([]);
    expect(hasSelfComparison(template.logic)).toBe(false);
  });

  it('reads exactly the references and thresholds of each setup', () => {
    const described = Object.fromEntries(PLAN_TEMPLATES.map((t) => [t.id, describeCondition(t.logic, translatorFor('en'))]));
    expect(described).toEqual({
      'breakout-retest': 'Close crosses above EMA(20) then Last price touches EMA(20)',
      'volume-breakout': 'Close crosses above EMA(20) and Volume above VOL(20) MA',
      'boll-rsi-rebound': 'Last price touches BOLL(20, 2) LOWER and RSI(14) crosses above 30',
      'ema-macd-momentum': 'EMA(20) crosses above EMA(50) and MACD(12, 26, 9) DIF above MACD(12, 26, 9) DEA',
      'kdj-adx-trend': 'KDJ(9, 3, 3) K crosses above KDJ(9, 3, 3) D and ADX(14) ADX above 25',
    });
    const touches = PLAN_TEMPLATES.flatMap((t) => t.logic.conditions.filter((c) => !isGroup(c) && c.type === 'TOUCH').map((c) => [t.id, (c as { tolerancePct?: number }).tolerancePct]));
    expect(touches).toEqual([
      ['breakout-retest', 0.002],
      ['boll-rsi-rebound', 0.003],
    ]);
  });

  it('references only indicators the chart can rebuild from its catalogue, with outputs plans may read', () => {
    for (const template of PLAN_TEMPLATES) {
      const refs = planReferences({ ...plan(), logic: template.logic }).filter((r) => r.startsWith('indicator:'));
      const built = indicatorsForReferences([], refs, fixtureCatalog);
      const hashes = built.map((i) => indicatorSpecHash(i.kind, i.params as Parameters<typeof indicatorSpecHash>[1]));
      for (const r of refs) {
        const [, spec, output] = r.split(':');
        expect(hashes, `${template.id}: ${r}`).toContain(spec);
        const kind = built[hashes.indexOf(spec!)]!.kind;
        expect(planIndicatorOutputs(kind), `${template.id}: ${r}`).toContain(output);
      }
    }
  });

  it('cannot be changed through a plan that applied it', () => {
    const template = PLAN_TEMPLATES[0]!;
    const applied = applyPlanTemplate(plan(), template, translatorFor('en'));
    (applied.logic as { op: string }).op = 'OR';
    expect(template.logic.op).toBe('SEQUENCE');
    expect(Object.isFrozen(template.logic.conditions[0])).toBe(true);
  });
});

describe('applyPlanTemplate', () => {
  it('takes name, side, timing, frequency and condition and keeps levels and legs', () => {
    const base = plan({ side: 'SHORT', scope: { symbol: 'US:NASDAQ:AAPL', timeframe: '1h', adjustment: 'NONE' } });
    const template = PLAN_TEMPLATES[4]!;
    const zh = applyPlanTemplate(base, template, translatorFor('zh'));
    expect(zh.name).toBe('AAPL · KDJ 金叉 + ADX 强趋势');
    expect(applyPlanTemplate(base, template, translatorFor('en')).name).toBe('AAPL · KDJ Cross + ADX Trend Filter');
    expect([zh.side, zh.evaluationMode, zh.triggerPolicy]).toEqual(['LONG', 'ON_BAR_CLOSE', { repeat: 'ONCE_PER_BAR' }]);
    expect(zh.logic).toEqual(template.logic);
    expect(zh.logic).not.toBe(template.logic);
    expect([zh.stopLoss, zh.takeProfits, zh.initialQty, zh.account, zh.id]).toEqual([base.stopLoss, base.takeProfits, base.initialQty, base.account, base.id]);
  });
});
