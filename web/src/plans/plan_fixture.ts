// A small long plan that the plan tests change field by field.

import type { ConditionTest, Operand, TakeProfitLeg, TradePlan } from '../model/plans';

export const num = (value: number): Operand => ({ value });
export const ref = (r: string): Operand => ({ ref: r });
export const touch = (price: number): ConditionTest => ({ type: 'TOUCH', left: ref('price:last'), right: num(price) });

export function tp(id: string, level: number, sizeMode: TakeProfitLeg['sizeMode'] = 'REMAINING', sizeValue = 100): TakeProfitLeg {
  return { id, label: id, level: num(level), sizeMode, sizeValue };
}

export function plan(over: Partial<TradePlan> = {}): TradePlan {
  return {
    id: 'p1',
    name: 'BTC swing',
    enabled: true,
    scope: { symbol: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '1h', adjustment: 'NONE' },
    side: 'LONG',
    evaluationMode: 'ON_TICK',
    exitMode: 'TOUCH',
    triggerPolicy: { repeat: 'ONCE' },
    logic: touch(100),
    initialQty: 10,
    account: { equity: 10000, currency: 'USD', maxRiskPct: 2 },
    scaleIns: [],
    stopLoss: num(90),
    takeProfits: [],
    thesis: '',
    tags: [],
    sound: 'default',
    ...over,
  };
}
