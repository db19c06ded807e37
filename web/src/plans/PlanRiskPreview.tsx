// The workbench's right column: a read-only preview of what the plan being edited risks
// and may earn, recomputed from the working plan on every edit. Key figures, the
// execution scenarios when the plan scales in, the price ladder, the warnings in words,
// the workbench's first validation message and a footnote.

import { useMemo } from 'react';
import { formatPercent, formatPlanPrice } from './plan_format';
import { legLabelText } from './plan_helpers';
import { isCryptoSymbol } from './plan_units';
import { planRiskModel, type RiskContext } from './plan_risk';
import { previewErrorText, previewKpis, riskWarningText, scenarioRow, type KpiFigure, type ScenarioRow } from './plan_preview';
import type { TradePlan } from '../model/plans';
import { translate, type Translate } from '../workspace/i18n/translate';
import { formatPrice } from '../workspace/quote_format';
import './plan_risk_preview.css';

export interface PlanRiskPreviewProps {
  /** The working plan of the workbench, as edited. */
  plan: TradePlan;
  /** The last close of the chart the workbench was opened from, when there is one. */
  context?: RiskContext | null;
  /** The workbench's first validation message (a text, or a dictionary key of the copied-levels check). */
  error?: string | null;
  locale: string;
  /** The decimals of the chart the plan was opened from: the ladder's prices read as its axis does. */
  precision?: number;
}

export function PlanRiskPreview({ plan, context, error, locale, precision }: PlanRiskPreviewProps) {
  // Takes the workbench's language rather than the context's, like the validation text.
  const t: Translate = (key, vars) => translate(locale, key, vars);
  const lastPrice = context?.lastPrice ?? null;
  const model = useMemo(() => planRiskModel(plan, { lastPrice }), [plan, lastPrice]);
  const kpis = previewKpis(model, plan, t);
  const errorText = previewErrorText(error, locale);
  const scaled = plan.scaleIns.length > 0;
  const rr = model.conservativeRiskReward;

  return (
    <aside className="pw-right-col" aria-label={t('planPreview.asideLabel')}>
      <div className="pw-preview-sticky">
        <div className="pw-preview-header">
          <h3>{t('planPreview.title')}</h3>
          <span className="pw-preview-chip">{t(isCryptoSymbol(plan.scope.symbol) ? 'planPreview.chipCrypto' : 'planPreview.chip')}</span>
        </div>

        <div className="pw-kpi-grid">
          <Kpi kind="loss" figure={kpis.loss} valueClass="down" />
          <Kpi kind="profit" figure={kpis.profit} valueClass="up" />
          <Kpi kind="ratio" figure={kpis.ratio} valueClass="accent" />
          <Kpi kind="capital" figure={kpis.capital} />
        </div>

        {scaled && (
          <section className="pw-scenarios-card">
            <h4>{t('planPreview.scenarios')}</h4>
            <Scenario row={scenarioRow(t('planPreview.scenarioA'), model.initialScenario, model.currency, t, plan.scope.symbol)} tag="a" />
            <Scenario row={scenarioRow(t('planPreview.scenarioB'), model.fullScenario, model.currency, t, plan.scope.symbol)} tag="b" />
            {rr !== null && (
              <div className={`pw-scenario-row conservative${rr < 1 ? ' warn' : ''}`} data-scenario="conservative">
                <span className="pw-scenario-name">
                  {t('planPreview.conservative')}
                  <small className="pw-scenario-hint">{t('planPreview.conservativeHint')}</small>
                </span>
                <span className="pw-scenario-ratio">{`${rr.toFixed(2)} : 1`}</span>
              </div>
            )}
          </section>
        )}

        {model.ladder.length > 0 && (
          <section className="pw-ladder-card">
            <h4>{t('planPreview.ladder')}</h4>
            <ol className="pw-ladder">
              {model.ladder.map((rung) => {
                const pct = rung.pctFromAvg;
                return (
                  <li key={rung.id} className={`pw-ladder-item kind-${rung.kind.toLowerCase()}`} data-rung={rung.id}>
                    <span className="pw-ladder-dot" aria-hidden="true" />
                    <span className="pw-ladder-label">{legLabelText(rung.label, t)}</span>
                    <span className="pw-ladder-price">{formatPrice(rung.price, { symbol: plan.scope.symbol, precision })}</span>
                    <span className="pw-ladder-size">{rung.qty !== undefined ? `×${formatPlanPrice(rung.qty)}` : (rung.meta ?? '')}</span>
                    <span className={`pw-ladder-dist${pct !== null && pct > 0 ? ' up' : pct !== null && pct < 0 ? ' down' : ''}`}>
                      {rung.kind === 'AVG_COST' ? t('planPreview.ladderAverage') : pct !== null ? formatPercent(pct, true) : ''}
                    </span>
                  </li>
                );
              })}
            </ol>
          </section>
        )}

        {model.warnings.length > 0 && (
          <div className="pw-warnings-box">
            {model.warnings.map((code) => (
              <div key={code} className="pw-warning-item" data-warning={code}>
                {`⚠ ${riskWarningText(code, model, t)}`}
              </div>
            ))}
          </div>
        )}

        {errorText && (
          <div className="pw-inline-error" role="alert">
            {errorText}
          </div>
        )}

        <p className="pw-local-footnote">
          {t('planPreview.footnote')}
        </p>
      </div>
    </aside>
  );
}

function Kpi({ kind, figure, valueClass }: { kind: string; figure: KpiFigure; valueClass?: string }) {
  return (
    <div className={`pw-kpi-box ${kind}${figure.warn ? ' warn' : ''}`} data-kpi={kind}>
      <span className="pw-kpi-title">{figure.title}</span>
      <strong className={`pw-kpi-value${valueClass ? ` ${valueClass}` : ''}`}>{figure.value}</strong>
      <span className="pw-kpi-line">{figure.line}</span>
    </div>
  );
}

function Scenario({ row, tag }: { row: ScenarioRow; tag: string }) {
  return (
    <div className="pw-scenario-row" data-scenario={tag}>
      <span className="pw-scenario-name">{row.name}</span>
      <span className="pw-scenario-size">{row.size}</span>
      <span className="pw-scenario-profit">{row.profit}</span>
      <span className="pw-scenario-ratio">{row.ratio}</span>
    </div>
  );
}
