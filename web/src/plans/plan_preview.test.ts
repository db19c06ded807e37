import { describe, expect, it } from 'vitest';
import { num, plan, ref, touch, tp } from './plan_fixture';
import { planRiskModel } from './plan_risk';
import { previewErrorText, previewKpis, riskWarningText, scenarioRow } from './plan_preview';
import type { TradePlan } from '../model/plans';
import { translatorFor } from '../workspace/i18n/translate';

// Entry 100 × 10, a pullback add of 30 at 97, stop 95, target 110 on 5,000 of equity:
// full 40 at 97.75 stops out at -110 (2.2 % of the account); the initial target earns 100.
const scaled = (over: Partial<TradePlan> = {}) =>
  plan({
    account: { equity: 5000, currency: 'USD', maxRiskPct: 2 },
    stopLoss: num(95),
    scaleIns: [{ id: 'ADD1', label: '加仓 #1', condition: touch(97), qty: 30 }],
    takeProfits: [tp('TP1', 110)],
    ...over,
  });

describe('previewKpis', () => {
  it('shows the scaled plan in both languages', () => {
    const p = scaled();
    const m = planRiskModel(p);
    const zh = previewKpis(m, p, translatorFor('zh'));
    const en = previewKpis(m, p, translatorFor('en'));
    expect([zh.loss, zh.profit, zh.ratio, zh.capital]).toEqual([
      { title: '最大计划亏损', value: '-110.00 USD', line: '占账户 -2.2%', warn: true },
      { title: '满仓预期盈利', value: '+490.00 USD', line: '占账户 +9.8%', warn: false },
      { title: '满仓盈亏比', value: '4.45 : 1', line: '均价 97.75', warn: false },
      { title: '最高资金占用', value: '3,910.00 USD', line: '78.2% · 40 BTC', warn: false },
    ]);
    expect([en.loss.line, en.profit.title, en.profit.line, en.ratio.title, en.ratio.line, en.capital.line]).toEqual([
      '-2.2% acct',
      'Full-size profit',
      '+9.8% acct',
      'Full R:R',
      'Avg 97.75',
      '78.2% · 40 BTC',
    ]);
    // A share plan counts in shares.
    const share = scaled({ scope: { symbol: 'US:NASDAQ:AAPL', timeframe: '1h', adjustment: 'QFQ' } });
    expect([previewKpis(m, share, translatorFor('zh')).capital.line, previewKpis(m, share, translatorFor('en')).capital.line]).toEqual(['78.2% · 40股', '78.2% · 40sh']);
  });

  it.each<[string, Partial<TradePlan>, [string, string, string, string]]>([
    // [loss value, loss line, ratio value, profit line]
    ['no stop', { stopLoss: null, takeProfits: [tp('TP1', 110)] }, ['—', '未设止损', '—', '占账户 +1.0%']],
    ['no take-profit', { takeProfits: [] }, ['-100.00 USD', '占账户 -1.0%', '—', '未设止盈']],
    // A stop that is set but has no share of an unknown equity is not "missing".
    ['no equity', { account: { equity: 0, currency: 'USD' }, takeProfits: [tp('TP1', 110)] }, ['-100.00 USD', '—', '1.00 : 1', '—']],
    ['a reference stop', { stopLoss: ref('indicator:ema_20_close:value'), takeProfits: [tp('TP1', 110)] }, ['—', '—', '—', '占账户 +1.0%']],
  ])('%s', (_name, over, [lossValue, lossLine, ratio, profitLine]) => {
    const p = plan(over);
    const k = previewKpis(planRiskModel(p), p, translatorFor('zh'));
    expect([k.loss.value, k.loss.line, k.ratio.value, k.profit.line]).toEqual([lossValue, lossLine, ratio, profitLine]);
    expect([k.profit.title, k.ratio.title]).toEqual(['预期盈利', '预期盈亏比']);
  });

  it('signs a target below a long entry as a loss and marks capital above equity', () => {
    const p = plan({ initialQty: 200, takeProfits: [tp('TP1', 99)] });
    const k = previewKpis(planRiskModel(p), p, translatorFor('en'));
    expect([k.profit.value, k.profit.line]).toEqual(['-200.00 USD', '-2.0% acct']);
    expect([k.capital.value, k.capital.line, k.capital.warn]).toEqual(['20,000.00 USD', '200.0% · 200 BTC', true]);
  });
});

describe('scenarioRow', () => {
  it('gives size, profit and ratio in R, or "—" without a ratio', () => {
    const m = planRiskModel(scaled());
    const AAPL = 'US:NASDAQ:AAPL';
    expect(scenarioRow('A', m.initialScenario, m.currency, translatorFor('zh'), AAPL)).toEqual({ name: 'A', size: '10股 @ 100', profit: '+100.00 USD', ratio: '2.00R' });
    const noStop = planRiskModel(scaled({ stopLoss: null }));
    expect(scenarioRow('B', noStop.fullScenario, noStop.currency, translatorFor('en'), AAPL)).toEqual({ name: 'B', size: '40sh @ 97.75', profit: '+490.00 USD', ratio: '—' });
    expect(scenarioRow('B', noStop.fullScenario, noStop.currency, translatorFor('en'), 'CRYPTO:BINANCE:ETHUSDT').size).toBe('40 ETH @ 97.75');
  });
});

describe('riskWarningText', () => {
  const m = planRiskModel(scaled());

  it('names the conservative ratio and the risk the model gives', () => {
    expect(m.warnings).toEqual(['RISK_EXCEEDS_THRESHOLD', 'CONSERVATIVE_RR_BELOW_ONE']);
    expect(m.conservativeRiskReward).toBe(0.91);
  });

  it.each<[string, string, string]>([
    ['CAPITAL_EXCEEDS_EQUITY', '满仓投入超过当前账户参考金额（>100%），请注意资金规划。', 'Full position cost exceeds account reference equity (>100%).'],
    ['RISK_EXCEEDS_THRESHOLD', '最大计划亏损占账户 2.2% ，高于风控警戒线 2%。', 'Max planned risk (2.2%) exceeds your 2% threshold.'],
    [
      'CONSERVATIVE_RR_BELOW_ONE',
      '保守盈亏比（首仓直达止盈 / 满仓最大亏损）仅 0.91:1，存在“涨轻仓、跌重仓”风险。',
      'Conservative R:R (initial TP / full SL) is 0.91:1 — averaging-down asymmetry.',
    ],
    ['TP_PERCENT_EXCEEDS_100', '分批止盈比例合计超过 100%，触发时将按剩余持仓封顶。', 'TP percentages exceed 100%; capped at remaining shares.'],
    ['TP_LEAVES_UNCLOSED_SHARES', '所有止盈档位完成后仍有剩余持仓未平，建议最后一档设为「清仓剩余」。', 'Shares remain after all TPs; set the final tier to Close remaining.'],
    ['INVALID_LEVEL_ORDER', '止损或止盈价位方向与做多/做空方向冲突，请核对。', 'Stop-loss or take-profit price order conflicts with side.'],
    ['SOMETHING_NEW', 'SOMETHING_NEW', 'SOMETHING_NEW'],
  ])('%s', (code, zh, en) => {
    expect(riskWarningText(code, m, translatorFor('zh'))).toBe(zh);
    expect(riskWarningText(code, m, translatorFor('en'))).toBe(en);
  });
});

describe('previewErrorText', () => {
  it.each<[string | null, string, string]>([
    [null, 'zh', ''],
    ['plan.longStop', 'zh', '做多的止损价必须低于入场价。'],
    ['plan.longStop', 'en', 'A long stop must be below entry.'],
    ['首仓股数必须大于 0。', 'zh', '首仓股数必须大于 0。'],
    // Only a dictionary key is looked up; text that merely starts alike is shown as it is.
    ['plan.longStop is wrong', 'en', 'plan.longStop is wrong'],
  ])('%j in %s', (error, locale, want) => {
    expect(previewErrorText(error, locale)).toBe(want);
  });
});
