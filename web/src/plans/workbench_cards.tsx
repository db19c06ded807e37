// The four cards of the workbench's form: the initial entry, the scale-in tiers, the stop
// and take-profit tiers, and the thesis with its review tags. Each card reads the working
// plan and its risk model and hands every change to the dialog's one edit function.

import type { Translate } from '../workspace/i18n/translate';
import { ConditionEditor } from './ConditionEditor';
import type { ReferenceChoice } from './condition_edit';
import { formatMoney, formatPercent, formatPlanPrice } from './plan_format';
import { quickCondition, quickLevelOf } from './plan_helpers';
import { REVIEW_TAGS, reviewTagLabel } from './review_tags';
import type { PlanRiskModel } from './plan_risk';
import { quantityWords } from './plan_units';
import { ReferenceSelect } from './ReferenceSelect';
import { isNum } from '../model/plans';
import type { Condition, Operand, ScaleInLeg, SizeMode, TakeProfitLeg, TestType, TradePlan } from '../model/plans';
import { addScaleIn, addTakeProfit, entryAsGroup, inputNumber, numberText, pricePlaceholders, toggleStop, withSizeMode, type WorkbenchMode } from './workbench_logic';

export interface CardProps {
  plan: TradePlan;
  model: PlanRiskModel;
  mode: WorkbenchMode;
  edit: (change: (p: TradePlan) => TradePlan) => void;
  choices: readonly ReferenceChoice[];
  levels: readonly ReferenceChoice[];
  t: Translate;
  lastPrice?: number | undefined;
  /** Made from a position drawing and not stored yet. */
  fromPosition: boolean;
}

const TRIGGERS: readonly [TestType, string][] = [
  ['TOUCH', 'planCards.triggerTouch'],
  ['LT', 'planCards.triggerBelow'],
  ['GT', 'planCards.triggerAbove'],
  ['CROSS_UP', 'planCards.triggerCrossUp'],
  ['CROSS_DOWN', 'planCards.triggerCrossDown'],
];

/** The fixed-size mode is named by the plan's unit (shares or coins). */
const SIZE_MODES: readonly [SizeMode, string][] = [
  ['REMAINING', 'planCards.sizeRemaining'],
  ['PERCENT', 'planCards.sizePercent'],
  ['SHARES', ''],
];

function TriggerSelect({ value, label, t, onChange }: { value: TestType; label: string; t: Translate; onChange: (op: TestType) => void }) {
  return (
    <select className="pw-trigger" aria-label={label} value={value === 'BETWEEN' ? 'TOUCH' : value} onChange={(e) => onChange(e.target.value as TestType)}>
      {TRIGGERS.map(([op, key]) => (
        <option key={op} value={op}>
          {t(key)}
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

export function EntryCard({ plan, model, mode, edit, choices, t, lastPrice, fromPosition }: CardProps) {
  const quick = quickLevelOf(plan.logic);
  const initial = model.initialScenario;
  const words = quantityWords(plan.scope.symbol, t);
  return (
    <section className={`pw-card pw-card-entry ${plan.side.toLowerCase()}`}>
      <CardHead badge="1" title={t('planCards.initialEntry')}>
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
            <span>{t('planCards.entryTrigger')}</span>
            <TriggerSelect value={quick.op} label={t('planCards.entryTrigger')} t={t} onChange={(op) => edit((p) => ({ ...p, logic: quickCondition(op, quick.price) }))} />
          </label>
          <NumberField label={t('planCards.entryPrice')} value={quick.price} placeholder={pricePlaceholders(plan.side, lastPrice).entry} min={0} required onChange={(v) => edit((p) => ({ ...p, logic: quickCondition(quick.op, v) }))} />
          <NumberField label={words.qty} value={plan.initialQty} placeholder="2" min={0.0001} required onChange={(v) => edit((p) => ({ ...p, initialQty: v }))} />
        </div>
      ) : (
        <>
          <ConditionEditor node={entryAsGroup(plan.logic)} choices={choices} onChange={(node: Condition) => edit((p) => ({ ...p, logic: node }))} />
          <div className="pw-row">
            <NumberField label={words.initialQty} value={plan.initialQty} min={0.0001} required onChange={(v) => edit((p) => ({ ...p, initialQty: v }))} />
            {!quick && (
              <NumberField
                label={t('planCards.estimatedFill')}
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

export function ScaleInCard({ plan, model, mode, edit, choices, t, lastPrice }: CardProps) {
  const words = quantityWords(plan.scope.symbol, t);
  const setLeg = (index: number, change: (leg: ScaleInLeg) => ScaleInLeg) =>
    edit((p) => ({ ...p, scaleIns: replaceAt(p.scaleIns, index, change(p.scaleIns[index]!)) }));
  return (
    <section className="pw-card pw-card-scalein">
      <CardHead badge="2" title={t('planCards.scaleInTitle')}>
        <span className="pw-count">{plan.scaleIns.length}</span>
        <button type="button" className="pw-add-btn" onClick={() => edit((p) => addScaleIn(p, model))}>
          {t('planCards.addScaleIn')}
        </button>
      </CardHead>
      {plan.scaleIns.length === 0 && (
        <p className="pw-hint">
          {t('planCards.scaleInHelp')}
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
                  {preview.isPullback ? t('planCards.pullback') : t('planCards.breakout')}
                  {preview.avgPriceAfter !== null &&
                    ` → ${t('planDesk.average', { price: formatPlanPrice(preview.avgPriceAfter) })} (${words.amount(preview.cumQtyAfter)})`}
                </span>
              )}
              <button
                type="button"
                className="pw-remove-btn"
                aria-label={t('planCards.removeScaleIn')}
                title={t('planCards.removeScaleIn')}
                onClick={() => edit((p) => ({ ...p, scaleIns: p.scaleIns.filter((_, i) => i !== index) }))}>
                ×
              </button>
            </div>
            {mode === 'quick' && quick ? (
              <div className="pw-row">
                <TriggerSelect value={quick.op} label={`${leg.id} trigger`} t={t} onChange={(op) => setLeg(index, (l) => ({ ...l, condition: quickCondition(op, quick.price) }))} />
                <NumberField label={t('planCards.addPrice')} value={quick.price} placeholder={pricePlaceholders(plan.side, lastPrice).add} min={0} required onChange={(v) => setLeg(index, (l) => ({ ...l, condition: quickCondition(quick.op, v) }))} />
                <NumberField label={words.addQty} value={leg.qty} min={0.0001} required onChange={(v) => setLeg(index, (l) => ({ ...l, qty: v }))} />
              </div>
            ) : (
              <>
                <ConditionEditor node={leg.condition} choices={choices} onChange={(node) => setLeg(index, (l) => ({ ...l, condition: node }))} />
                <div className="pw-row">
                  <NumberField label={words.addQty} value={leg.qty} min={0.0001} required onChange={(v) => setLeg(index, (l) => ({ ...l, qty: v }))} />
                  {!quick && (
                    <NumberField
                      label={t('planCards.estimatedPrice')}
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

export function ExitsCard({ plan, model, mode, edit, levels, t, lastPrice }: CardProps) {
  const words = quantityWords(plan.scope.symbol, t);
  const stop = plan.stopLoss ?? null;
  const setTp = (index: number, change: (tp: TakeProfitLeg) => TakeProfitLeg) =>
    edit((p) => ({ ...p, takeProfits: replaceAt(p.takeProfits, index, change(p.takeProfits[index]!)) }));
  const loss = model.maxPlannedLoss;
  return (
    <section className="pw-card pw-card-exits">
      <CardHead badge="3" title={t('planCards.exitsTitle')}>
        <button type="button" className="pw-add-btn" onClick={() => edit((p) => addTakeProfit(p, model))}>
          {t('planCards.addTakeProfit')}
        </button>
      </CardHead>
      <div className="pw-stop-box">
        <label className="pw-stop-toggle">
          <input type="checkbox" checked={stop !== null} onChange={(e) => {
            const on = e.target.checked;
            edit((p) => toggleStop(p, model, on));
          }} />
          <span className="pw-tag-sl">SL</span>
          <span>{t('planCards.stopLossLabel')}</span>
        </label>
        {stop !== null &&
          (mode === 'quick' && isNum(stop) ? (
            <div className="pw-row">
              <NumberField label={t('planCards.stopPrice')} value={stop.value} placeholder={pricePlaceholders(plan.side, lastPrice).stop} min={0} required onChange={(v) => edit((p) => ({ ...p, stopLoss: { value: v } }))} />
              <span className="pw-stop-loss-figure down">
                {loss !== null && Number.isFinite(loss)
                  ? `${formatMoney(loss, model.currency, true)} (${model.maxAccountRiskPct ?? '—'}%)`
                  : '—'}
              </span>
            </div>
          ) : (
            <div className="pw-row">
              <ReferenceSelect value={stop} choices={levels} label={t('planCards.stopLossRef')} onChange={(next: Operand) => edit((p) => ({ ...p, stopLoss: next }))} />
            </div>
          ))}
      </div>
      {plan.takeProfits.length === 0 && (
        <p className="pw-hint">
          {t('planCards.noTakeProfits')}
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
                  {`${t(plan.side === 'SHORT' ? 'planCards.buy' : 'planCards.sell', { qty: words.amount(fill.closeQty) })} · ${formatMoney(fill.pnl, model.currency, true)} (${formatPercent(fill.returnPct)})`}
                </span>
              )}
              <button
                type="button"
                className="pw-remove-btn"
                aria-label={t('planCards.removeTakeProfit')}
                title={t('planCards.removeTakeProfit')}
                onClick={() => edit((p) => ({ ...p, takeProfits: p.takeProfits.filter((_, i) => i !== index) }))}>
                ×
              </button>
            </div>
            <div className="pw-row">
              {mode === 'quick' && isNum(tp.level) ? (
                <NumberField label={t('planCards.targetPrice')} value={tp.level.value} placeholder={pricePlaceholders(plan.side, lastPrice).target} min={0} required onChange={(v) => setTp(index, (x) => ({ ...x, level: { value: v } }))} />
              ) : (
                <ReferenceSelect value={tp.level} choices={levels} label={tp.id} onChange={(next: Operand) => setTp(index, (x) => ({ ...x, level: next }))} />
              )}
              <label className="pw-field">
                <span>{t('planCards.exitSizing')}</span>
                <select aria-label={t('planCards.exitSizing')} value={tp.sizeMode} onChange={(e) => setTp(index, (x) => withSizeMode(x, e.target.value as SizeMode))}>
                  {SIZE_MODES.map(([m, key]) => (
                    <option key={m} value={m}>
                      {m === 'SHARES' ? words.fixedQty : t(key)}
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

export function ThesisCard({ plan, edit, t }: CardProps) {
  const tags = plan.tags ?? [];
  return (
    <section className="pw-card pw-card-thesis">
      <CardHead badge="4" title={t('planCards.thesisTitle')} />
      <textarea
        className="pw-thesis-input"
        rows={2}
        aria-label={t('planCards.thesisTitle')}
        placeholder={t('planCards.thesisPlaceholder')}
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
