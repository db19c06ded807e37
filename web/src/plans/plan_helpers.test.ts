import { describe, expect, it } from 'vitest';
import { fixtureCatalog } from '../model/indicator_catalog_fixture';
import type { DrawingObject } from '../../chart-engine/drawing_model';
import type { IndicatorInstance } from '../model/records';
import {
  applyPlanLineDrag, defaultConditionFor, describeCondition, describeOperand, hasSelfComparison, indicatorsForReferences, legLabelText,
  levelsFromPositionDrawing, lineEntryLevel, newScaleInLeg, newTakeProfitLeg, planChartLines, planReferences,
  newTradePlan, planFromPosition, planRuleDigest, quickCondition, quickLevelOf, replaceLineEntryLevel, validateCopiedLevels, validateLevels,
} from './plan_helpers';
import { translatorFor } from '../workspace/i18n/translate';
import { num, plan, ref, touch, tp } from './plan_fixture';
import type { Condition, PlanRecord, PlanState, TradePlan } from '../model/plans';

const zhT = translatorFor('zh');
const enT = translatorFor('en');

describe('legLabelText', () => {
  it.each([
    ['加仓 #2', '加仓 #2', 'Scale-in #2'],
    ['加仓 #2 ', '加仓 #2 ', '加仓 #2 '],
    ['Dip buy', 'Dip buy', 'Dip buy'],
    ['加仓', '加仓', '加仓'],
  ])('%j reads %j / %j', (label, zh, en) => {
    expect([legLabelText(label, zhT), legLabelText(label, enT)]).toEqual([zh, en]);
  });
});

describe('describeOperand', () => {
  it.each([
    [ref('indicator:boll_20_2_close:lower'), 'BOLL(20, 2) LOWER', 'BOLL(20, 2) LOWER'],
    [ref('indicator:ema_20_close:value'), 'EMA(20)', 'EMA(20)'],
    [ref('indicator:session_hl:pdh'), 'PDH/PDL PDH', 'PDH/PDL PDH'],
    [ref('indicator:ema_ribbon_8_13_21_55_close:e1'), 'EMA_RIBBON(8, 13, 21, 55) E1', 'EMA_RIBBON(8, 13, 21, 55) E1'],
    [ref('price:last'), '最新价', 'Last price'],
    [ref('bar:volume'), '成交量', 'Volume'],
    [ref('drawing:d1:main'), 'drawing:d1:main', 'drawing:d1:main'],
    [num(101.5), '101.5', '101.5'],
    [num(Number.NaN), '—', '—'],
  ])('%j', (operand, zh, en) => {
    expect(describeOperand(operand, zhT)).toBe(zh);
    expect(describeOperand(operand, enT)).toBe(en);
  });
});

const nested: Condition = {
  op: 'SEQUENCE',
  conditions: [
    { type: 'CROSS_UP', left: ref('price:last'), right: ref('indicator:ema_20_close:value') },
    { op: 'OR', conditions: [{ type: 'BETWEEN', left: ref('bar:close'), right: num(95), upper: num(99) }, { type: 'GT', left: ref('bar:volume'), right: num(5000) }] },
  ],
};

describe('describeCondition and planRuleDigest', () => {
  it('joins nested groups in parentheses in both languages', () => {
    expect(describeCondition(nested, zhT)).toBe('最新价 上穿 EMA(20) 随后 (收盘价 介于 95 – 99 或 成交量 高于 5000)');
    expect(describeCondition(nested, enT)).toBe('Last price crosses above EMA(20) then (Close between 95 – 99 or Volume above 5000)');
  });

  it('digests a plan on one line', () => {
    const p = plan({
      scope: { symbol: 'US:NASDAQ:AAPL', timeframe: '15m', adjustment: 'QFQ', session: 'REGULAR' },
      scaleIns: [newScaleInLeg('LONG', [], 95)],
      takeProfits: [tp('TP1', 110), tp('TP2', 120)],
      triggerPolicy: { repeat: 'COOLDOWN_SECONDS', cooldownSec: 300 },
    });
    expect(planRuleDigest(p, zhT)).toBe('AAPL · 15 分钟 · 仅常规时段 · 首仓 10 股 · 1 档加仓 · 2 档止盈 · 最新价 触及 100 · 冷却 300s');
    expect(planRuleDigest(p, enT)).toBe('AAPL · 15m · Regular hours only · Initial 10 sh · 1 scale-in · 2 TP · Last price touches 100 · Cooldown 300s');
    const bare = plan({ triggerPolicy: { repeat: 'ONCE_PER_BAR' }, scope: { symbol: 'CN:SSE:600000', timeframe: '1M', adjustment: 'QFQ' } });
    expect(planRuleDigest(bare, zhT)).toBe('600000 · 1 月 · 来源全部时段 · 首仓 10 股 · 最新价 触及 100 · 每根 K 线一次');
    expect(planRuleDigest({ ...bare, triggerPolicy: { repeat: 'ONCE' } }, enT)).toMatch(/ · Once$/);
    const pair = plan({ initialQty: 0.05 });
    expect(planRuleDigest(pair, zhT)).toMatch(/^BTCUSDT · 1 小时 · 来源全部时段 · 首仓 0\.05 BTC · /);
    expect(planRuleDigest(pair, enT)).toMatch(/^BTCUSDT · 1h · All source sessions · Initial 0\.05 BTC · /);
  });
});

describe('references and conditions', () => {
  it('counts price:last against bar:close as a self comparison', () => {
    expect(hasSelfComparison({ type: 'GT', left: ref('price:last'), right: ref('bar:close') })).toBe(true);
    expect(hasSelfComparison({ type: 'BETWEEN', left: ref('bar:low'), right: num(1), upper: ref('bar:low') })).toBe(true);
    expect(hasSelfComparison(nested)).toBe(false);
  });

  it.each<[string | null, Condition]>([
    [null, { type: 'TOUCH', left: ref('price:last'), right: num(Number.NaN) }],
    ['bar:close', { type: 'TOUCH', left: ref('bar:close'), right: num(Number.NaN) }],
    ['indicator:rsi_14_close:value', { type: 'CROSS_UP', left: ref('indicator:rsi_14_close:value'), right: num(30) }],
    ['indicator:adx_14:adx', { type: 'CROSS_UP', left: ref('indicator:adx_14:adx'), right: num(25) }],
    ['indicator:kdj_9_3_3:k', { type: 'CROSS_UP', left: ref('indicator:kdj_9_3_3:k'), right: num(20) }],
    ['indicator:obv:value', { type: 'CROSS_UP', left: ref('indicator:obv:value'), right: num(0) }],
    ['bar:volume', { type: 'GT', left: ref('bar:volume'), right: num(Number.NaN) }],
    ['indicator:vol_20:ma', { type: 'GT', left: ref('bar:volume'), right: ref('indicator:vol_20:ma') }],
    ['drawing:d1:main', { type: 'CROSS_UP', left: ref('price:last'), right: ref('drawing:d1:main') }],
  ])('defaultConditionFor(%s)', (reference, want) => {
    expect(defaultConditionFor(reference)).toEqual(want);
  });

  it('finds and replaces only the first line level', () => {
    const c: Condition = { op: 'AND', conditions: [{ type: 'GT', left: ref('bar:open'), right: num(1) }, { type: 'LT', left: ref('bar:low'), right: num(-3) }, touch(7)] };
    expect(lineEntryLevel(c)).toBe(-3);
    const r = replaceLineEntryLevel(c, 5);
    expect(r.replaced).toBe(true);
    expect(lineEntryLevel(r.condition)).toBe(5);
    expect((r.condition as { conditions: Condition[] }).conditions[2]).toEqual(touch(7));
  });

  it('lists a plan references once, in first-seen order', () => {
    const p = plan({ logic: nested, stopLoss: ref('indicator:ema_20_close:value'), takeProfits: [{ ...tp('TP1', 1), level: ref('drawing:d1:upper') }] });
    expect(planReferences(p)).toEqual(['price:last', 'indicator:ema_20_close:value', 'bar:close', 'bar:volume', 'drawing:d1:upper']);
  });
});

describe('leg factories', () => {
  it('takes the first unused id from count + 1', () => {
    const legs = [newScaleInLeg('LONG', []), newScaleInLeg('LONG', [])];
    legs[1] = { ...legs[1]!, id: 'ADD3' };
    const leg = newScaleInLeg('LONG', legs, 95, 2);
    expect([legs[0]!.id, leg.id, leg.label, leg.qty]).toEqual(['ADD1', 'ADD4', '加仓 #3', 2]);
    expect(leg.condition).toEqual(touch(95));
    expect(newTakeProfitLeg([tp('TP2', 1)], 110)).toEqual({ id: 'TP3', label: 'TP3', level: num(110), sizeMode: 'REMAINING', sizeValue: 100 });
  });
});

describe('validateLevels', () => {
  it.each<[string, 'LONG' | 'SHORT', number, number | undefined, number | undefined, string | null]>([
    ['entry NaN', 'LONG', Number.NaN, 90, 110, 'plan.invalidEntry'],
    ['stop NaN', 'LONG', 100, Number.NaN, 110, 'plan.invalidStop'],
    ['long stop at entry', 'LONG', 100, 100, 110, 'plan.longStop'],
    ['short stop at entry', 'SHORT', 100, 100, 90, 'plan.shortStop'],
    ['target NaN', 'LONG', 100, 90, Number.NaN, 'plan.invalidTarget'],
    ['long target at entry', 'LONG', 100, 90, 100, 'plan.longTarget'],
    ['short target at entry', 'SHORT', 100, 110, 100, 'plan.shortTarget'],
    ['good long', 'LONG', 100, 90, 110, null],
    ['good short, no target', 'SHORT', 100, 110, undefined, null],
  ])('%s', (_n, side, entry, stop, target, want) => {
    expect(validateLevels(side, entry, stop, target)).toBe(want);
  });

  it('checks copied levels stop first, then each numeric target', () => {
    expect(validateCopiedLevels(plan({ takeProfits: [tp('TP1', 110), tp('TP2', 99)] }))).toBe('plan.longTarget');
    expect(validateCopiedLevels(plan({ stopLoss: num(101), takeProfits: [tp('TP1', 99)] }))).toBe('plan.longStop');
    expect(validateCopiedLevels(plan({ logic: defaultConditionFor('drawing:d1:main') }))).toBeNull();
  });
});

describe('levelsFromPositionDrawing', () => {
  const drawing = (kind: string, prices: number[], adjBaseline?: number): DrawingObject =>
    ({ id: 'd1', symbolId: 'US:NASDAQ:AAPL', kind, anchors: prices.map((price, i) => ({ utcMs: i * 60000, price })), adjBaseline } as unknown as DrawingObject);
  const pane = { adjCurrent: 2, priceScale: { precision: 2 } };

  it.each<[string, DrawingObject, object | null, object]>([
    ['other kind', drawing('TrendLine', [1, 2, 3]), pane, { error: 'plan.unreadablePosition' }],
    ['two anchors', drawing('LongPosition', [100, 110]), pane, { error: 'plan.incompletePosition' }],
    ['two anchors without geometry', drawing('LongPosition', [100, 110]), null, { error: 'plan.incompletePosition' }],
    ['entry NaN', drawing('LongPosition', [Number.NaN, 110, 90]), pane, { error: 'plan.invalidEntry' }],
    ['target NaN', drawing('LongPosition', [100, Number.NaN, 90]), pane, { error: 'plan.invalidTarget' }],
    ['stop NaN', drawing('LongPosition', [100, 110, Number.NaN]), pane, { error: 'plan.invalidStop' }],
    ['no geometry', drawing('LongPosition', [100, 110, 90]), null, { error: 'plan.unreadablePosition' }],
    ['long stop above entry', drawing('LongPosition', [100, 110, 105]), pane, { error: 'plan.longStop' }],
    ['short target above entry', drawing('ShortPosition', [100, 110, 105]), pane, { error: 'plan.shortTarget' }],
    ['adjusted and rounded', drawing('LongPosition', [50.0049, 55.333, 45.1], 1), pane, { levels: { side: 'LONG', entry: 100.01, takeProfit: 110.67, stopLoss: 90.2 } }],
  ])('%s', (_n, d, geometry, want) => {
    expect(levelsFromPositionDrawing(d, geometry as never)).toEqual(want);
  });
});

const state = (over: Partial<PlanState> = {}): PlanState => ({ stage: 'WAITING', openQty: 0, avgEntryPrice: null, realizedPnl: 0, triggeredScaleIns: [], resolvedTakeProfits: [], ...over });
const record = (p: TradePlan, s: PlanState = state()): PlanRecord => ({ plan: p, state: s, revision: 3, evaluatedMs: null, feedStatus: null, missingDrawings: [] });

describe('applyPlanLineDrag', () => {
  const longPlan = plan({ takeProfits: [tp('TP1', 110), tp('TP2', 120)] });
  it.each<[string, TradePlan, string, number, Partial<TradePlan> | null]>([
    ['stop between the targets', longPlan, 'STOP_LOSS', 115, null],
    ['stop below the targets, entry not consulted', longPlan, 'STOP_LOSS', 95, { stopLoss: num(95) }],
    ['stop above the entry is still allowed', longPlan, 'STOP_LOSS', 105, { stopLoss: num(105) }],
    ['stop without a stop', plan({ stopLoss: null }), 'STOP_LOSS', 80, null],
    ['target below the stop', longPlan, 'TAKE_PROFIT', 85, null],
    ['target moves the first take-profit', longPlan, 'TAKE_PROFIT', 130, { takeProfits: [tp('TP1', 130), tp('TP2', 120)] }],
    ['short target above the stop', plan({ side: 'SHORT', stopLoss: num(110), takeProfits: [tp('TP1', 90)] }), 'TAKE_PROFIT', 111, null],
    ['target without targets', plan(), 'TAKE_PROFIT', 130, null],
    ['entry', longPlan, 'ENTRY', 101, { logic: touch(101) }],
    ['entry of an indicator plan', plan({ logic: defaultConditionFor('indicator:ema_20_close:value') }), 'ENTRY', 101, null],
    ['zero price', longPlan, 'STOP_LOSS', 0, null],
    ['NaN price', longPlan, 'ENTRY', Number.NaN, null],
  ])('%s', (_n, p, leg, price, change) => {
    const out = applyPlanLineDrag(p, leg, price);
    expect(out).toEqual(change === null ? null : { ...p, ...change });
  });
});

describe('planChartLines', () => {
  const chart = { symbol: 'CRYPTO:BINANCE:BTCUSDT', adjustment: 'NONE' };
  const p = plan({
    name: 'A very long plan name here',
    scaleIns: [{ ...newScaleInLeg('LONG', [], 95, 2) }],
    takeProfits: [tp('TP1', 120, 'PERCENT', 50), tp('TP2', 130, 'SHARES', 3)],
  });

  it('draws a waiting plan with its draggable entry, stop and first target', () => {
    expect(planChartLines([record(p)], chart, zhT).map((l) => [l.leg, l.price, l.label, l.color, l.dashed, l.draggable])).toEqual([
      ['ENTRY', 100, '多首仓 ×10 · A very long pla…', '#f59e0b', true, true],
      ['ENTRY', 95, '加仓 #1 ×2 · A very long pla…', '#fbbf24', true, false],
      ['STOP_LOSS', 90, 'SL · A very long pla…', '#ef5350', true, true],
      ['TAKE_PROFIT', 120, 'TP1 50% · A very long pla… (2.0R)', '#26a69a', true, true],
      ['TAKE_PROFIT', 130, 'TP2 ×3 · A very long pla… (3.0R)', '#26a69a', true, false],
    ]);
  });

  it('draws a managed plan from its average without dragging', () => {
    const s = state({ stage: 'MANAGING', openQty: 12, avgEntryPrice: 99, triggeredScaleIns: ['ADD1'], resolvedTakeProfits: ['TP1'] });
    expect(planChartLines([record(p, s)], chart, enT).map((l) => [l.leg, l.label, l.draggable])).toEqual([
      ['ENTRY', 'Avg (12) · A very long pla…', false],
      ['STOP_LOSS', 'SL · A very long pla… [Active]', false],
      ['TAKE_PROFIT', 'TP2 ×3 · A very long pla… (3.4R) [Active]', false],
    ]);
  });

  it('skips disabled, completed, other-symbol and (outside crypto) other-adjustment plans', () => {
    const qfq = { ...p.scope, adjustment: 'QFQ' };
    expect(planChartLines([record({ ...p, scope: qfq })], chart, zhT)).not.toHaveLength(0);
    const aapl = plan({ scope: { symbol: 'US:NASDAQ:AAPL', timeframe: '1d', adjustment: 'QFQ' } });
    expect(planChartLines([record(aapl)], { symbol: 'US:NASDAQ:AAPL', adjustment: 'NONE' }, zhT)).toEqual([]);
    expect(planChartLines([record(aapl)], { symbol: 'US:NASDAQ:AAPL', adjustment: 'QFQ' }, zhT)).toHaveLength(2);
    expect(planChartLines([record({ ...p, enabled: false }), record(p, state({ stage: 'COMPLETED' })), record(aapl)], chart, zhT)).toEqual([]);
    expect(planChartLines([null, 'x', { plan: {} , state: {} }, { plan: p }], chart, zhT)).toEqual([]);
  });
});

describe('indicatorsForReferences', () => {
  const ema20: IndicatorInstance = { instanceId: 'i1', kind: 'EMA', visible: false, params: { period: 20, source: 'close' } };
  it('shows a pane indicator, adds a missing one and skips what it cannot rebuild', () => {
    const out = indicatorsForReferences(
      [ema20],
      ['price:last', 'indicator:ema_20_close:value', 'indicator:boll_30_2.5_close:upper', 'indicator:nope_1:value', 'indicator:rsi_14_high:value', 'indicator:session_hl:pdh'],
      fixtureCatalog,
    );
    expect(ema20.visible).toBe(false);
    expect(out.map((i) => [i.kind, i.visible, i.params])).toEqual([
      ['EMA', true, { period: 20, source: 'close' }],
      ['BOLL', true, expect.objectContaining({ period: 30, stdDev: 2.5, source: 'close' })],
      ['RSI', true, expect.objectContaining({ period: 14, source: 'high' })],
      ['SESSION_HL', true, expect.any(Object)],
    ]);
  });
});

describe('plan factories', () => {
  const scope = { symbol: 'CN:SSE:600000', timeframe: '1d', adjustment: 'QFQ' };
  const profile = { equity: 50000, currency: '', maxRiskPct: 0 };

  it('starts oscillator plans on bar close and others on tick', () => {
    const rsi = newTradePlan(scope, 'indicator:rsi_14_close:value', null, profile);
    expect(rsi).toMatchObject({
      name: '600000 · 1d', evaluationMode: 'ON_BAR_CLOSE', triggerPolicy: { repeat: 'ONCE_PER_BAR' },
      logic: { type: 'CROSS_UP', left: ref('indicator:rsi_14_close:value'), right: num(30) },
      account: { equity: 50000, currency: 'CNY', maxRiskPct: 2 }, initialQty: 1, exitMode: 'TOUCH', sound: 'default',
    });
    const priced = newTradePlan(scope, 'indicator:rsi_14_close:value', 10.5, profile);
    expect(priced.logic).toEqual({ type: 'CROSS_UP', left: ref('price:last'), right: num(10.5) });
    expect(newTradePlan(scope, 'drawing:d1:main', null, profile)).toMatchObject({ evaluationMode: 'ON_TICK', triggerPolicy: { repeat: 'ONCE' } });
    expect(newTradePlan(scope, null, null, profile).id).not.toBe(newTradePlan(scope, null, null, profile).id);
  });

  it('builds a plan from position levels that passes the copied-level check', () => {
    const p = planFromPosition(scope, { side: 'SHORT', entry: 10, stopLoss: 11, takeProfit: 8 }, profile);
    expect(p).toMatchObject({ side: 'SHORT', logic: touch(10), stopLoss: num(11), takeProfits: [{ id: 'TP1', label: 'TP1', level: num(8), sizeMode: 'REMAINING', sizeValue: 100 }] });
    expect(validateCopiedLevels(p)).toBeNull();
  });

  it('reads a quick level only from a single price test', () => {
    expect(quickLevelOf({ op: 'AND', conditions: [{ type: 'GT', left: ref('bar:close'), right: num(5) }] })).toEqual({ op: 'GT', price: 5 });
    expect(quickLevelOf(nested)).toBeNull();
    expect(quickLevelOf({ type: 'BETWEEN', left: ref('price:last'), right: num(1), upper: num(2) })).toBeNull();
    expect(quickLevelOf({ type: 'GT', left: ref('bar:high'), right: num(5) })).toBeNull();
    expect(quickCondition('BETWEEN', 7)).toEqual(touch(7));
  });
});
