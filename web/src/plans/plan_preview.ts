// The words and figures of the workbench's risk preview, worked out from the risk model
// without React so that each text can be checked in both languages. The preview
// component only lays them out.

import { translate, type Translate } from '../workspace/i18n/translate';
import { formatMoney, formatPercent, formatPlanPrice } from './plan_format';
import type { PlanRiskModel, PlanScenario, PlanWarning } from './plan_risk';
import { quantityWords } from './plan_units';
import type { TradePlan } from '../model/plans';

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
export function previewKpis(model: PlanRiskModel, plan: TradePlan, t: Translate): PreviewKpis {
  const full = model.fullScenario;
  const scaled = plan.scaleIns.length > 0;
  const cur = model.currency;
  const risk = model.maxAccountRiskPct;
  const target = full.targetAccountPct;
  const { amount } = quantityWords(plan.scope.symbol, t);
  return {
    loss: {
      title: t('planPreview.maxPlannedLoss'),
      value: formatMoney(model.maxPlannedLoss, cur, true),
      line:
        risk !== null
          ? t('planPreview.lossShare', { pct: formatPercent(risk, false) })
          : plan.stopLoss == null
            ? t('planPreview.noSlSet')
            : '—',
      warn: model.warnings.includes('RISK_EXCEEDS_THRESHOLD'),
    },
    profit: {
      title: scaled ? t('planPreview.fullProfit') : t('planPreview.targetProfit'),
      value: formatMoney(full.targetProfit, cur, true),
      // Signed: a target on the wrong side of the entry is a loss, not "+-3.0%".
      line:
        target !== null
          ? t('planPreview.profitShare', { pct: formatPercent(target, true) })
          : plan.takeProfits.length === 0
            ? t('planPreview.noTpSet')
            : '—',
      warn: false,
    },
    ratio: {
      title: scaled ? t('planPreview.fullRR') : t('planPreview.riskReward'),
      value: full.riskReward !== null ? `${full.riskReward.toFixed(2)} : 1` : '—',
      line: full.avgEntry !== null ? t('planDesk.average', { price: formatPlanPrice(full.avgEntry) }) : '—',
      warn: false,
    },
    capital: {
      title: t('planPreview.maxCapital'),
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
export function scenarioRow(name: string, s: PlanScenario, currency: string, t: Translate, symbol: string): ScenarioRow {
  return {
    name,
    size: `${quantityWords(symbol, t).amount(s.qty)} @ ${formatPlanPrice(s.avgEntry)}`,
    profit: formatMoney(s.targetProfit, currency, true),
    ratio: s.riskReward !== null ? `${s.riskReward.toFixed(2)}R` : '—',
  };
}

/** One warning line without its "⚠ " mark; a code without words of its own shows as itself. */
export function riskWarningText(code: PlanWarning | string, model: PlanRiskModel, t: Translate): string {
  const risk = String(model.maxAccountRiskPct);
  const threshold = String(model.maxRiskPctThreshold);
  const ratio = String(model.conservativeRiskReward);
  switch (code) {
    case 'CAPITAL_EXCEEDS_EQUITY':
      return t('planPreview.warnCapital', { share: '>100%' });
    case 'RISK_EXCEEDS_THRESHOLD':
      return t('planPreview.warnRisk', { risk, threshold });
    case 'CONSERVATIVE_RR_BELOW_ONE':
      return t('planPreview.warnConservativeRatio', { ratio });
    case 'TP_PERCENT_EXCEEDS_100':
      return t('planPreview.warnTpPercent');
    case 'TP_LEAVES_UNCLOSED_SHARES':
      return t('planPreview.warnUnclosed');
    case 'INVALID_LEVEL_ORDER':
      return t('planPreview.warnLevelOrder');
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
