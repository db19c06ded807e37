// The workbench's right column: a read-only preview of what the plan being edited risks
// and may earn, recomputed from the working plan on every edit. Key figures, the
// execution scenarios when the plan scales in, the price ladder, the warnings in words,
// the workbench's first validation message and a footnote.

import { useMemo } from 'react';
import { formatPercent, formatPlanPrice } from './plan_format';
import { planRiskModel, type RiskContext } from './plan_risk';
import { previewErrorText, previewKpis, riskWarningText, scenarioRow, type KpiFigure, type ScenarioRow } from './plan_preview';
import type { TradePlan } from './types';
import './plan_risk_preview.css';

export interface PlanRiskPreviewProps {
  /** The working plan of the workbench, as edited. */
  plan: TradePlan;
  /** The last close of the chart the workbench was opened from, when there is one. */
  context?: RiskContext | null;
  /** The workbench's first validation message (a text, or a dictionary key of the copied-levels check). */
  error?: string | null;
  locale: string;
}

export function PlanRiskPreview({ plan, context, error, locale }: PlanRiskPreviewProps) {
  const zh = locale === 'zh';
  const pick = (zhText: string, enText: string) => (zh ? zhText : enText);
  const lastPrice = context?.lastPrice ?? null;
  const model = useMemo(() => planRiskModel(plan, { lastPrice }), [plan, lastPrice]);
  const kpis = previewKpis(model, plan, zh);
  const errorText = previewErrorText(error, locale);
  const scaled = plan.scaleIns.length > 0;
  const rr = model.conservativeRiskReward;

  return (
    <aside className="pw-right-col" aria-label={pick('预期盈亏与风险预览', 'Pre-trade risk preview')}>
      <div className="pw-preview-sticky">
        <div className="pw-preview-header">
          <h3>{pick('预期盈亏与风控沙盘', 'Risk & reward preview')}</h3>
          <span className="pw-preview-chip">{pick('股票现货 · 无佣金', 'Spot · No commission')}</span>
        </div>

        <div className="pw-kpi-grid">
          <Kpi kind="loss" figure={kpis.loss} valueClass="down" />
          <Kpi kind="profit" figure={kpis.profit} valueClass="up" />
          <Kpi kind="ratio" figure={kpis.ratio} valueClass="accent" />
          <Kpi kind="capital" figure={kpis.capital} />
        </div>

        {scaled && (
          <section className="pw-scenarios-card">
            <h4>{pick('执行路径情景对比', 'Execution scenarios')}</h4>
            <Scenario row={scenarioRow(pick('情景 A · 仅首仓直达止盈', 'Scenario A · Initial only'), model.initialScenario, model.currency, zh, plan.scope.symbol)} tag="a" />
            <Scenario row={scenarioRow(pick('情景 B · 触发加仓满仓', 'Scenario B · Full scale-in'), model.fullScenario, model.currency, zh, plan.scope.symbol)} tag="b" />
            {rr !== null && (
              <div className={`pw-scenario-row conservative${rr < 1 ? ' warn' : ''}`} data-scenario="conservative">
                <span className="pw-scenario-name">
                  {pick('保守盈亏比（首仓盈 / 满仓亏）', 'Conservative R:R')}
                  <small className="pw-scenario-hint">{pick('衡量涨轻仓、跌重仓结构风险', 'Initial TP vs full worst-case SL')}</small>
                </span>
                <span className="pw-scenario-ratio">{`${rr.toFixed(2)} : 1`}</span>
              </div>
            )}
          </section>
        )}

        {model.ladder.length > 0 && (
          <section className="pw-ladder-card">
            <h4>{pick('价格阶梯分布', 'Price ladder')}</h4>
            <ol className="pw-ladder">
              {model.ladder.map((rung) => {
                const pct = rung.pctFromAvg;
                return (
                  <li key={rung.id} className={`pw-ladder-item kind-${rung.kind.toLowerCase()}`} data-rung={rung.id}>
                    <span className="pw-ladder-dot" aria-hidden="true" />
                    <span className="pw-ladder-label">{rung.label}</span>
                    <span className="pw-ladder-price">{formatPlanPrice(rung.price)}</span>
                    <span className="pw-ladder-size">{rung.qty !== undefined ? `×${formatPlanPrice(rung.qty)}` : (rung.meta ?? '')}</span>
                    <span className={`pw-ladder-dist${pct !== null && pct > 0 ? ' up' : pct !== null && pct < 0 ? ' down' : ''}`}>
                      {rung.kind === 'AVG_COST' ? pick('均价', 'Avg') : pct !== null ? formatPercent(pct, true) : ''}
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
                {`⚠ ${riskWarningText(code, model, zh)}`}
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
          {pick('本机运行时监控触发后自动按计划价记入持仓与日志，事后可在日志中修正实际成交价。', 'Runs locally. Triggered legs auto-log at plan price and can be adjusted in the journal.')}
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
