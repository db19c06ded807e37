// The words and figures of the workbench's risk preview, worked out from the risk model
// without React so that each text can be checked in both languages. The preview
// component only lays them out.

import { translate } from '../workspace/i18n/translate';
import { formatMoney, formatPercent, formatPlanPrice } from './plan_format';
import type { PlanRiskModel, PlanScenario, PlanWarning } from './plan_risk';
import { quantityWords } from './plan_units';
import type { TradePlan } from './types';

const pick = (zh: boolean, zhText: string, enText: string): string => (zh ? zhText : enText);


export interface KpiFigure {
  title: string;
  value: string;
  line: string;
  warn: boolean;
}

export interface PreviewKpis {
  loss: KpiFigure;
  profit: KpiFigure;
  ratio: KpiFigure;
  capital: KpiFigure;
}

/**
 * The four key figures. "No SL set" / "No TP set" are said only when the plan really has
 * no stop or no take-profit; a level that is set but cannot be put in proportion (no
 * equity yet, a reference level) shows "—" instead of claiming it is missing.
 */
export function previewKpis(model: PlanRiskModel, plan: TradePlan, zh: boolean): PreviewKpis {
  const full = model.fullScenario;
  const scaled = plan.scaleIns.length > 0;
  const cur = model.currency;
  const risk = model.maxAccountRiskPct;
  const target = full.targetAccountPct;
  const { amount } = quantityWords(plan.scope.symbol, zh);
  return {
    loss: {
      title: pick(zh, '最大计划亏损', 'Max planned loss'),
      value: formatMoney(model.maxPlannedLoss, cur, true),
      line:
        risk !== null
          ? pick(zh, `占账户 -${formatPercent(risk, false)}`, `-${formatPercent(risk, false)} acct`)
          : plan.stopLoss == null
            ? pick(zh, '未设止损', 'No SL set')
            : '—',
      warn: model.warnings.includes('RISK_EXCEEDS_THRESHOLD'),
    },
    profit: {
      title: scaled ? pick(zh, '满仓预期盈利', 'Full-size profit') : pick(zh, '预期盈利', 'Target profit'),
      value: formatMoney(full.targetProfit, cur, true),
      // Signed: a target on the wrong side of the entry is a loss, not "+-3.0%".
      line:
        target !== null
          ? pick(zh, `占账户 ${formatPercent(target, true)}`, `${formatPercent(target, true)} acct`)
          : plan.takeProfits.length === 0
            ? pick(zh, '未设止盈', 'No TP set')
            : '—',
      warn: false,
    },
    ratio: {
      title: scaled ? pick(zh, '满仓盈亏比', 'Full R:R') : pick(zh, '预期盈亏比', 'Risk / Reward'),
      value: full.riskReward !== null ? `${full.riskReward.toFixed(2)} : 1` : '—',
      line: full.avgEntry !== null ? `${pick(zh, '均价', 'Avg')} ${formatPlanPrice(full.avgEntry)}` : '—',
      warn: false,
    },
    capital: {
      title: pick(zh, '最高资金占用', 'Max capital'),
      value: formatMoney(full.notional, cur, false),
      line: full.capitalPct !== null ? `${formatPercent(full.capitalPct, false)} · ${amount(full.qty)}` : amount(full.qty),
      warn: model.warnings.includes('CAPITAL_EXCEEDS_EQUITY'),
    },
  };
}

export interface ScenarioRow {
  name: string;
  size: string;
  profit: string;
  ratio: string;
}

/** A row of the scenario card: "10股 @ 100" (or "0.5 BTC @ 95800"), its target profit and its ratio in R. */
export function scenarioRow(name: string, s: PlanScenario, currency: string, zh: boolean, symbol: string): ScenarioRow {
  return {
    name,
    size: `${quantityWords(symbol, zh).amount(s.qty)} @ ${formatPlanPrice(s.avgEntry)}`,
    profit: formatMoney(s.targetProfit, currency, true),
    ratio: s.riskReward !== null ? `${s.riskReward.toFixed(2)}R` : '—',
  };
}

/** One warning line without its "⚠ " mark; a code without words of its own shows as itself. */
export function riskWarningText(code: PlanWarning | string, model: PlanRiskModel, zh: boolean): string {
  const risk = String(model.maxAccountRiskPct);
  const threshold = String(model.maxRiskPctThreshold);
  const ratio = String(model.conservativeRiskReward);
  switch (code) {
    case 'CAPITAL_EXCEEDS_EQUITY':
      return pick(zh, '满仓投入超过当前账户参考金额（>100%），请注意资金规划。', 'Full position cost exceeds account reference equity (>100%).');
    case 'RISK_EXCEEDS_THRESHOLD':
      return pick(zh, `最大计划亏损占账户 ${risk}% ，高于风控警戒线 ${threshold}%。`, `Max planned risk (${risk}%) exceeds your ${threshold}% threshold.`);
    case 'CONSERVATIVE_RR_BELOW_ONE':
      return pick(
        zh,
        `保守盈亏比（首仓直达止盈 / 满仓最大亏损）仅 ${ratio}:1，存在“涨轻仓、跌重仓”风险。`,
        `Conservative R:R (initial TP / full SL) is ${ratio}:1 — averaging-down asymmetry.`,
      );
    case 'TP_PERCENT_EXCEEDS_100':
      return pick(zh, '分批止盈比例合计超过 100%，触发时将按剩余持仓封顶。', 'TP percentages exceed 100%; capped at remaining shares.');
    case 'TP_LEAVES_UNCLOSED_SHARES':
      return pick(zh, '所有止盈档位完成后仍有剩余持仓未平，建议最后一档设为「清仓剩余」。', 'Shares remain after all TPs; set the final tier to Close remaining.');
    case 'INVALID_LEVEL_ORDER':
      return pick(zh, '止损或止盈价位方向与做多/做空方向冲突，请核对。', 'Stop-loss or take-profit price order conflicts with side.');
    default:
      return code;
  }
}

const I18N_KEY = /^plan\.[A-Za-z]+$/;

/** The workbench's first validation message; a copied-levels check answers with a dictionary key. */
export function previewErrorText(error: string | null | undefined, locale: string): string {
  if (!error) return '';
  return I18N_KEY.test(error) ? translate(locale, error) : error;
}
