// The four cards of the workbench's form: the initial entry, the scale-in tiers, the stop
// and take-profit tiers, and the thesis with its review tags. Each card reads the working
// plan and its risk model and hands every change to the dialog's one edit function.

import { usePreferences } from '../workspace/i18n/preferences';
import { ConditionEditor } from './ConditionEditor';
import type { ReferenceChoice } from './condition_edit';
import { formatMoney, formatPercent, formatPlanPrice } from './plan_format';
import { quickCondition, quickLevelOf } from './plan_helpers';
import { REVIEW_TAGS, reviewTagLabel } from './review_tags';
import type { PlanRiskModel } from './plan_risk';
import { quantityWords } from './plan_units';
import { ReferenceSelect } from './ReferenceSelect';
import { isNum } from './types';
import type { Condition, Operand, ScaleInLeg, SizeMode, TakeProfitLeg, TestType, TradePlan } from './types';
import { addScaleIn, addTakeProfit, entryAsGroup, inputNumber, numberText, toggleStop, withSizeMode, type WorkbenchMode } from './workbench_logic';

export interface CardProps {
  plan: TradePlan;
  model: PlanRiskModel;
  mode: WorkbenchMode;
  edit: (change: (p: TradePlan) => TradePlan) => void;
  choices: readonly ReferenceChoice[];
  levels: readonly ReferenceChoice[];
  zh: boolean;
  t: (key: string) => string;
  lastPrice?: number | undefined;
  /** Made from a position drawing and not stored yet. */
  fromPosition: boolean;
}

const TRIGGERS: readonly [TestType, string, string][] = [
  ['TOUCH', '触及', 'Touch'],
  ['LT', '低于', 'Below'],
  ['GT', '高于', 'Above'],
  ['CROSS_UP', '上穿', 'Cross ↑'],
  ['CROSS_DOWN', '下穿', 'Cross ↓'],
];

/** The fixed-size mode is named by the plan's unit (shares or coins). */
const SIZE_MODES: readonly [SizeMode, string, string][] = [
  ['REMAINING', '清仓剩余全部', 'Close remaining'],
  ['PERCENT', '按持仓比例 (%)', 'Percent (%)'],
  ['SHARES', '', ''],
];

function TriggerSelect({ value, label, zh, onChange }: { value: TestType; label: string; zh: boolean; onChange: (op: TestType) => void }) {
  return (
    <select className="pw-trigger" aria-label={label} value={value === 'BETWEEN' ? 'TOUCH' : value} onChange={(e) => onChange(e.target.value as TestType)}>
      {TRIGGERS.map(([op, z, e]) => (
        <option key={op} value={op}>
          {zh ? z : e}
        </option>
      ))}
    </select>
  );
}

function NumberField(p: {
  label: string;
  value: number | null | undefined;
  onChange: (v: number) => void;
  placeholder?: string;
  min?: number;
  max?: number;
  step?: string;
  required?: boolean;
  className?: string;
}) {
  return (
    <label className={`pw-field${p.className ? ` ${p.className}` : ''}`}>
      <span>{p.label}</span>
      <input
        type="number"
        aria-label={p.label}
        value={numberText(p.value)}
        placeholder={p.placeholder}
        min={p.min}
        max={p.max}
        step={p.step ?? 'any'}
        required={p.required}
        onChange={(e) => p.onChange(inputNumber(e.target.value))}
      />
    </label>
  );
}

function CardHead({ badge, title, children }: { badge: string; title: string; children?: React.ReactNode }) {
  return (
    <div className="pw-card-head">
      <span className="pw-badge">{badge}</span>
      <strong className="pw-card-title">{title}</strong>
      <span className="pw-card-head-extra">{children}</span>
    </div>
  );
}

export function EntryCard({ plan, model, mode, edit, choices, zh, t, lastPrice, fromPosition }: CardProps) {
  const L = (a: string, b: string) => (zh ? a : b);
  const quick = quickLevelOf(plan.logic);
  const initial = model.initialScenario;
  const words = quantityWords(plan.scope.symbol, zh);
  return (
    <section className={`pw-card pw-card-entry ${plan.side.toLowerCase()}`}>
      <CardHead badge="1" title={L('首仓入场', 'Initial entry')}>
        {fromPosition && <span className="pw-chip-muted">{t('plan.copiedLevels')}</span>}
        {initial.notional !== null && (
          <span className="pw-card-figure">
            {formatMoney(initial.notional, model.currency)}
            {initial.capitalPct !== null && ` · ${formatPercent(initial.capitalPct, false)}`}
          </span>
        )}
      </CardHead>
      {mode === 'quick' && quick ? (
        <div className="pw-row">
          <label className="pw-field">
            <span>{L('首仓触发方式', 'Entry trigger')}</span>
            <TriggerSelect value={quick.op} label={L('首仓触发方式', 'Entry trigger')} zh={zh} onChange={(op) => edit((p) => ({ ...p, logic: quickCondition(op, quick.price) }))} />
          </label>
          <NumberField label={L('入场价', 'Entry price')} value={quick.price} placeholder="730" min={0} required onChange={(v) => edit((p) => ({ ...p, logic: quickCondition(quick.op, v) }))} />
          <NumberField label={words.qty} value={plan.initialQty} placeholder="2" min={0.0001} required onChange={(v) => edit((p) => ({ ...p, initialQty: v }))} />
        </div>
      ) : (
        <>
          <ConditionEditor node={entryAsGroup(plan.logic)} choices={choices} onChange={(node: Condition) => edit((p) => ({ ...p, logic: node }))} />
          <div className="pw-row">
            <NumberField label={words.initialQty} value={plan.initialQty} min={0.0001} required onChange={(v) => edit((p) => ({ ...p, initialQty: v }))} />
            {!quick && (
              <NumberField
                label={L('预估成交价（用于算盈亏比）', 'Est. fill price (for R:R)')}
                value={plan.entryEstimatedPrice}
                placeholder={lastPrice !== undefined && Number.isFinite(lastPrice) ? String(lastPrice) : '—'}
                min={0}
                onChange={(v) =>
                  edit((p) => {
                    const { entryEstimatedPrice: _old, ...rest } = p;
                    return Number.isFinite(v) ? { ...rest, entryEstimatedPrice: v } : rest;
                  })
                }
              />
            )}
          </div>
        </>
      )}
    </section>
  );
}

const replaceAt = <T,>(list: readonly T[], index: number, item: T): T[] => list.map((x, i) => (i === index ? item : x));

export function ScaleInCard({ plan, model, mode, edit, choices, zh }: CardProps) {
  const L = (a: string, b: string) => (zh ? a : b);
  const words = quantityWords(plan.scope.symbol, zh);
  const setLeg = (index: number, change: (leg: ScaleInLeg) => ScaleInLeg) =>
    edit((p) => ({ ...p, scaleIns: replaceAt(p.scaleIns, index, change(p.scaleIns[index]!)) }));
  return (
    <section className="pw-card pw-card-scalein">
      <CardHead badge="2" title={L('分批加仓', 'Scale-in tiers')}>
        <span className="pw-count">{plan.scaleIns.length}</span>
        <button type="button" className="pw-add-btn" onClick={() => edit((p) => addScaleIn(p, model))}>
          {`+ ${L('添加加仓档位', 'Add scale-in')}`}
        </button>
      </CardHead>
      {plan.scaleIns.length === 0 && (
        <p className="pw-hint">
          {L('可选：设置回撤低吸或顺势加仓档位（仅在首仓成交后激活，自动重算持仓均价）。', 'Optional: add pullback or breakout scale-in tiers (armed only after initial entry fills).')}
        </p>
      )}
      {plan.scaleIns.map((leg, index) => {
        const preview = model.scaleIns[index];
        const quick = quickLevelOf(leg.condition);
        return (
          <div key={leg.id} className="pw-subleg-card" data-leg={leg.id}>
            <div className="pw-subleg-head">
              <span className="pw-subleg-index">{`#${index + 1}`}</span>
              {preview && preview.price !== null && (
                <span className={`pw-subleg-kind${preview.isPullback ? ' pullback' : ' breakout'}`}>
                  {preview.isPullback ? L('回撤加仓', 'Pullback') : L('顺势加仓', 'Breakout')}
                  {preview.avgPriceAfter !== null &&
                    ` → ${L('均价', 'Avg')} ${formatPlanPrice(preview.avgPriceAfter)} (${words.amount(preview.cumQtyAfter)})`}
                </span>
              )}
              <button
                type="button"
                className="pw-remove-btn"
                aria-label={L('移除加仓档位', 'Remove scale-in')}
                title={L('移除加仓档位', 'Remove scale-in')}
                onClick={() => edit((p) => ({ ...p, scaleIns: p.scaleIns.filter((_, i) => i !== index) }))}>
                ×
              </button>
            </div>
            {mode === 'quick' && quick ? (
              <div className="pw-row">
                <TriggerSelect value={quick.op} label={`${leg.id} trigger`} zh={zh} onChange={(op) => setLeg(index, (l) => ({ ...l, condition: quickCondition(op, quick.price) }))} />
                <NumberField label={L('加仓价', 'Add price')} value={quick.price} placeholder="670" min={0} required onChange={(v) => setLeg(index, (l) => ({ ...l, condition: quickCondition(quick.op, v) }))} />
                <NumberField label={words.addQty} value={leg.qty} min={0.0001} required onChange={(v) => setLeg(index, (l) => ({ ...l, qty: v }))} />
              </div>
            ) : (
              <>
                <ConditionEditor node={leg.condition} choices={choices} onChange={(node) => setLeg(index, (l) => ({ ...l, condition: node }))} />
                <div className="pw-row">
                  <NumberField label={words.addQty} value={leg.qty} min={0.0001} required onChange={(v) => setLeg(index, (l) => ({ ...l, qty: v }))} />
                  {!quick && (
                    <NumberField
                      label={L('预估价', 'Est. price')}
                      value={leg.estimatedPrice}
                      min={0}
                      onChange={(v) =>
                        setLeg(index, (l) => {
                          const { estimatedPrice: _old, ...rest } = l;
                          return Number.isFinite(v) ? { ...rest, estimatedPrice: v } : rest;
                        })
                      }
                    />
                  )}
                </div>
              </>
            )}
          </div>
        );
      })}
    </section>
  );
}

export function ExitsCard({ plan, model, mode, edit, levels, zh }: CardProps) {
  const L = (a: string, b: string) => (zh ? a : b);
  const words = quantityWords(plan.scope.symbol, zh);
  const stop = plan.stopLoss ?? null;
  const setTp = (index: number, change: (tp: TakeProfitLeg) => TakeProfitLeg) =>
    edit((p) => ({ ...p, takeProfits: replaceAt(p.takeProfits, index, change(p.takeProfits[index]!)) }));
  const loss = model.maxPlannedLoss;
  return (
    <section className="pw-card pw-card-exits">
      <CardHead badge="3" title={L('止损与分批止盈', 'Stop-loss & take-profit')}>
        <button type="button" className="pw-add-btn" onClick={() => edit((p) => addTakeProfit(p, model))}>
          {`+ ${L('添加止盈档位', 'Add TP tier')}`}
        </button>
      </CardHead>
      <div className="pw-stop-box">
        <label className="pw-stop-toggle">
          <input type="checkbox" checked={stop !== null} onChange={(e) => {
            const on = e.target.checked;
            edit((p) => toggleStop(p, model, on));
          }} />
          <span className="pw-tag-sl">SL</span>
          <span>{L('保护止损（全平退出）', 'Stop-loss (exit 100%)')}</span>
        </label>
        {stop !== null &&
          (mode === 'quick' && isNum(stop) ? (
            <div className="pw-row">
              <NumberField label={L('止损价', 'Stop price')} value={stop.value} placeholder="625" min={0} required onChange={(v) => edit((p) => ({ ...p, stopLoss: { value: v } }))} />
              <span className="pw-stop-loss-figure down">
                {loss !== null && Number.isFinite(loss)
                  ? `${formatMoney(loss, model.currency, true)} (${model.maxAccountRiskPct ?? '—'}%)`
                  : '—'}
              </span>
            </div>
          ) : (
            <div className="pw-row">
              <ReferenceSelect value={stop} choices={levels} label={L('止损位', 'Stop loss')} onChange={(next: Operand) => edit((p) => ({ ...p, stopLoss: next }))} />
            </div>
          ))}
      </div>
      {plan.takeProfits.length === 0 && (
        <p className="pw-hint">
          {L('暂无止盈档位，点击右上角「+ 添加止盈档位」可设置单档或多档分批止盈。', 'No take-profit tiers yet. Add one or multiple TP tiers above.')}
        </p>
      )}
      {plan.takeProfits.map((tp, index) => {
        const fill = model.fullScenario.tpBreakdown.find((f) => f.id === tp.id);
        return (
          <div key={tp.id} className="pw-subleg-card tp" data-leg={tp.id}>
            <div className="pw-subleg-head">
              <span className="pw-subleg-index">{tp.label || tp.id}</span>
              {fill && (
                <span className="pw-tp-fill up">
                  {`${L('平', 'Sell')} ${words.amount(fill.closeQty)} · ${formatMoney(fill.pnl, model.currency, true)} (${formatPercent(fill.returnPct)})`}
                </span>
              )}
              <button
                type="button"
                className="pw-remove-btn"
                aria-label={L('移除止盈档位', 'Remove take-profit')}
                title={L('移除止盈档位', 'Remove take-profit')}
                onClick={() => edit((p) => ({ ...p, takeProfits: p.takeProfits.filter((_, i) => i !== index) }))}>
                ×
              </button>
            </div>
            <div className="pw-row">
              {mode === 'quick' && isNum(tp.level) ? (
                <NumberField label={L('目标价', 'Target price')} value={tp.level.value} placeholder="900" min={0} required onChange={(v) => setTp(index, (x) => ({ ...x, level: { value: v } }))} />
              ) : (
                <ReferenceSelect value={tp.level} choices={levels} label={tp.id} onChange={(next: Operand) => setTp(index, (x) => ({ ...x, level: next }))} />
              )}
              <label className="pw-field">
                <span>{L('平仓方式', 'Exit sizing')}</span>
                <select aria-label={L('平仓方式', 'Exit sizing')} value={tp.sizeMode} onChange={(e) => setTp(index, (x) => withSizeMode(x, e.target.value as SizeMode))}>
                  {SIZE_MODES.map(([m, z, e]) => (
                    <option key={m} value={m}>
                      {m === 'SHARES' ? words.fixedQty : zh ? z : e}
                    </option>
                  ))}
                </select>
              </label>
              {tp.sizeMode === 'PERCENT' && (
                <NumberField label="%" value={tp.sizeValue} min={1} max={100} required onChange={(v) => setTp(index, (x) => ({ ...x, sizeValue: v }))} />
              )}
              {tp.sizeMode === 'SHARES' && (
                <NumberField label={words.qty} value={tp.sizeValue} min={0.0001} required onChange={(v) => setTp(index, (x) => ({ ...x, sizeValue: v }))} />
              )}
            </div>
          </div>
        );
      })}
    </section>
  );
}

export function ThesisCard({ plan, edit, zh }: CardProps) {
  const { t } = usePreferences();
  const L = (a: string, b: string) => (zh ? a : b);
  const tags = plan.tags ?? [];
  return (
    <section className="pw-card pw-card-thesis">
      <CardHead badge="4" title={L('交易逻辑与标签（用于复盘与 AI 分析）', 'Trade thesis & tags')} />
      <textarea
        className="pw-thesis-input"
        rows={2}
        aria-label={L('交易逻辑与标签（用于复盘与 AI 分析）', 'Trade thesis & tags')}
        placeholder={L('写下这笔计划的核心逻辑、支撑阻力依据或失效前提…', 'Capture setup rationale, key structure, and invalidation notes…')}
        value={plan.thesis ?? ''}
        onChange={(e) => {
          const thesis = e.target.value;
          edit((p) => ({ ...p, thesis }));
        }}
      />
      <div className="pw-tag-row">
        {REVIEW_TAGS.map((tag) => {
          const on = tags.includes(tag);
          return (
            <button
              key={tag}
              type="button"
              className={`pw-tag-pill${on ? ' active' : ''}`}
              aria-pressed={on}
              onClick={() => edit((p) => ({ ...p, tags: on ? (p.tags ?? []).filter((x) => x !== tag) : [...(p.tags ?? []), tag] }))}>
              {`#${reviewTagLabel(tag, t)}`}
            </button>
          );
        })}
      </div>
    </section>
  );
}
