import { describe, expect, it } from 'vitest';
import { planRiskModel, round2, round4 } from './plan_risk';
import { num, plan, ref, touch, tp } from './plan_fixture';

describe('rounding', () => {
  it.each([
    [-2.5, -2.5],
    [0.125, 0.13],
    [-0.125, -0.12],
  ])('round2(%s)', (x, want) => expect(round2(x)).toBe(want));
  it('round4 sends halves towards +infinity', () => {
    expect(round4(0.03125)).toBe(0.0313);
    expect(round4(-0.03125)).toBe(-0.0312);
  });
});

describe('planRiskModel take-profit tiers', () => {
  it('closes 6 then 4 of 10 shares with two 60% tiers and warns only about the percentages', () => {
    const m = planRiskModel(plan({ takeProfits: [tp('TP1', 110, 'PERCENT', 60), tp('TP2', 120, 'PERCENT', 60)] }));
    expect(m.fullScenario.tpBreakdown.map((f) => [f.id, f.closeQty, f.pnl])).toEqual([
      ['TP1', 6, 60],
      ['TP2', 4, 80],
    ]);
    expect(m.fullScenario.remainingQtyAfterTp).toBe(0);
    expect(m.fullScenario.targetProfit).toBe(140);
    expect(m.fullScenario.weightedExitPrice).toBe(114);
    expect(m.fullScenario.riskReward).toBe(1.4);
    expect(m.warnings).toEqual(['TP_PERCENT_EXCEEDS_100']);
  });

  it('leaves half open with one 50% tier', () => {
    const m = planRiskModel(plan({ takeProfits: [tp('TP1', 110, 'PERCENT', 50)] }));
    expect(m.fullScenario.remainingQtyAfterTp).toBe(5);
    expect(m.warnings).toEqual(['TP_LEAVES_UNCLOSED_SHARES']);
  });

  it('counts an unresolved PERCENT leg towards the percentage warning', () => {
    const m = planRiskModel(plan({ takeProfits: [tp('TP1', 110, 'PERCENT', 60), { ...tp('TP2', 0, 'PERCENT', 60), level: ref('indicator:ema_20_close:value') }] }));
    expect(m.warnings).toContain('TP_PERCENT_EXCEEDS_100');
    expect(m.fullScenario.tpBreakdown).toHaveLength(1);
  });

  it('walks SHORT tiers nearest first', () => {
    const m = planRiskModel(plan({ side: 'SHORT', stopLoss: num(110), takeProfits: [tp('FAR', 80, 'SHARES', 4), tp('NEAR', 90, 'SHARES', 4)] }));
    expect(m.fullScenario.tpBreakdown.map((f) => [f.id, f.pnl, f.returnPct])).toEqual([
      ['NEAR', 40, 10],
      ['FAR', 80, 20],
    ]);
    expect(m.fullScenario.stopLossPnl).toBe(-100);
  });
});

describe('planRiskModel scale-ins', () => {
  const legs = [
    { id: 'ADD1', label: '', condition: touch(95), qty: 10 },
    { id: 'ADD2', label: 'breakout', condition: touch(105), qty: 10 },
  ];

  it('takes the worse of the pullback and the full stop-out', () => {
    const m = planRiskModel(plan({ scaleIns: legs, takeProfits: [tp('TP1', 120)] }));
    expect(m.scaleIns.map((s) => [s.label, s.isPullback, s.cumQtyAfter, s.avgPriceAfter])).toEqual([
      ['#1', true, 20, 97.5],
      ['breakout', false, 30, 100],
    ]);
    expect(m.fullScenario.stopLossPnl).toBe(-300);
    // Pullback only: 10 at 100 and 10 at 95, stopped at 90: -150. Full is worse.
    expect(m.maxPlannedLoss).toBe(-300);
    expect(m.maxAccountRiskPct).toBe(3);
    expect(m.conservativeRiskReward).toBe(round2(200 / 300));
    expect(m.warnings).toEqual(['RISK_EXCEEDS_THRESHOLD', 'CONSERVATIVE_RR_BELOW_ONE']);
  });

  it('uses the pullback stop-out when it is the worse one', () => {
    // Breakout tier far above entry lifts the full average, so the full stop-out is larger;
    // with a tiny breakout leg and a big pullback the pullback dominates.
    const m = planRiskModel(plan({ stopLoss: num(80), scaleIns: [{ ...legs[0]!, qty: 30 }, { ...legs[1]!, qty: 1 }] }));
    const pullback = round2((80 - (100 * 10 + 95 * 30) / 40) * 40);
    const full = m.fullScenario.stopLossPnl!;
    expect(m.maxPlannedLoss).toBe(Math.min(pullback, full));
  });

  it('marks later averages unknown once a leg price is unknown', () => {
    const m = planRiskModel(plan({ scaleIns: [{ id: 'A', label: 'A', condition: { type: 'CROSS_UP', left: ref('price:last'), right: ref('indicator:ema_20_close:value') }, qty: 1 }, legs[0]!] }));
    expect(m.scaleIns.map((s) => s.avgPriceAfter)).toEqual([null, null]);
    expect(m.fullScenario.avgEntry).toBeNull();
    expect(m.breakevenFullPrice).toBeNull();
  });
});

describe('planRiskModel levels and ladder', () => {
  it('raises INVALID_LEVEL_ORDER once for a bad stop and a bad tier', () => {
    const m = planRiskModel(plan({ stopLoss: num(100), takeProfits: [tp('TP1', 95)] }));
    expect(m.warnings.filter((w) => w === 'INVALID_LEVEL_ORDER')).toHaveLength(1);
  });

  it('sorts the ladder highest first and keeps push order for equal prices', () => {
    const m = planRiskModel(
      plan({ stopLoss: num(90), takeProfits: [tp('TP1', 110, 'SHARES', 3)], scaleIns: [{ id: 'ADD1', label: 'add', condition: touch(95), qty: 10 }] }),
      { lastPrice: 110 },
    );
    expect(m.ladder.map((r) => [r.kind, r.price])).toEqual([
      ['TP', 110],
      ['LAST', 110],
      ['ENTRY', 100],
      ['AVG_COST', 97.5],
      ['SCALE_IN', 95],
      ['SL', 90],
    ]);
    expect(m.ladder[0]).toMatchObject({ id: 'tp:TP1', meta: '3', pctFromAvg: round2((12.5 / 97.5) * 100) });
    expect(m.ladder.find((r) => r.kind === 'AVG_COST')).toMatchObject({ id: 'avg:full', qty: 20, pctFromAvg: 0 });
  });

  it('takes the entry from the context last price, marked estimated', () => {
    const logic = { type: 'CROSS_UP' as const, left: ref('price:last'), right: ref('indicator:ema_20_close:value') };
    const withContext = planRiskModel(plan({ logic }), { lastPrice: 101 });
    expect([withContext.entryPrice, withContext.entryIsEstimated]).toEqual([101, true]);
    expect(withContext.initialScenario.stopLossPnl).toBe(-110);
    const bare = planRiskModel(plan({ logic }));
    expect([bare.entryPrice, bare.entryIsEstimated]).toEqual([null, true]);
    expect(bare.initialScenario).toMatchObject({ qty: 10, notional: null, stopLossPnl: null });
    expect(bare.maxPlannedLoss).toBeNull();
    const fixed = planRiskModel(plan(), { lastPrice: 101 });
    expect([fixed.entryPrice, fixed.entryIsEstimated]).toEqual([100, false]);
  });

  it('falls back to the defaults for a missing account and a NaN quantity', () => {
    const m = planRiskModel(plan({ account: null, initialQty: Number.NaN }));
    expect([m.accountEquity, m.currency, m.maxRiskPctThreshold, m.initialQty]).toEqual([null, 'USD', 2, 0]);
    expect(m.initialScenario.notional).toBeNull();
  });

  it('warns when the full position costs more than the account', () => {
    const m = planRiskModel(plan({ initialQty: 200, stopLoss: num(99.9) }));
    expect(m.fullScenario.capitalPct).toBe(200);
    expect(m.warnings).toEqual(['CAPITAL_EXCEEDS_EQUITY']);
  });
});
