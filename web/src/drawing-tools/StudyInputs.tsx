// The Inputs tab of measurements, positions and the two studies with inputs: which
// figures a measurement shows, the position's sizing, the regression's deviations and
// the bars pattern's flips.

import { measurementFlagLabel, measurementFlags } from '../../chart-engine/drawing_model';
import { usePreferences } from '../workspace/i18n/preferences';
import { Check, NumField } from './form_fields';
import type { KindSectionProps } from './kind_inputs';

export function MeasurementInputs({ drawing, change }: KindSectionProps) {
  const { locale } = usePreferences();
  const m = drawing.style.measurement ?? {};
  return (
    <div className="ds-section" data-family="measurement">
      {(measurementFlags(drawing.kind) ?? []).map(({ flag, defaultOn }) => (
        <Check key={flag} label={measurementFlagLabel(flag, locale !== 'en')} checked={m[flag] ?? defaultOn} onChange={(on) => change({ measurement: { ...m, [flag]: on } })} />
      ))}
    </div>
  );
}

export function PositionInputs({ drawing, change }: KindSectionProps) {
  const { t } = usePreferences();
  const pos = drawing.style.position ?? {};
  const set = (patch: Partial<typeof pos>) => change({ position: { ...pos, ...patch } });
  const percent = pos.percent ?? true;
  return (
    <div className="ds-section" data-family="position">
      <NumField label={t('drawInput.accountSize')} value={pos.account ?? 10000} min={0.01} max={1e15} step={0.01} onValue={(v) => set({ account: v })} />
      <label className="ds-field">
        <span>{t('drawInput.accountCurrency')}</span>
        <input type="text" value={pos.currency ?? ''} onChange={(e) => set({ currency: e.target.value })} />
      </label>
      <NumField label={t('drawInput.accountCurrencyPerQuote')} value={pos.fx ?? 1} min={1e-12} max={1e12} step={1e-6} onValue={(v) => set({ fx: v })} />
      <Check label={t('drawInput.riskPercentAccount')} checked={percent} onChange={(on) => set({ percent: on })} />
      <NumField
        key={percent ? 'pct' : 'amt'}
        label={percent ? t('drawInput.risk') : t('drawInput.riskAmount')}
        value={pos.risk ?? 1}
        min={1e-6}
        max={percent ? 100 : 1e15}
        step={1e-6}
        onValue={(v) => set({ risk: v })}
      />
      <NumField label={t('drawInput.lotSize')} value={pos.lot ?? 1} min={1e-6} max={1e9} step={1e-6} onValue={(v) => set({ lot: v })} />
      <NumField label={t('drawInput.pointValue')} value={pos.pointValue ?? 1} min={1e-6} max={1e9} step={1e-6} onValue={(v) => set({ pointValue: v })} />
      <NumField label={t('drawInput.leverage')} value={pos.leverage ?? 1} min={0.01} max={1e6} step={0.01} onValue={(v) => set({ leverage: v })} />
      <NumField label={t('drawInput.quantityDecimals')} value={pos.precision ?? 2} min={0} max={8} step={1} onValue={(v) => set({ precision: v })} />
    </div>
  );
}

export function RegressionInputs({ drawing, change }: KindSectionProps) {
  const { t } = usePreferences();
  const s = drawing.style.study ?? {};
  return (
    <div className="ds-section" data-family="study">
      <NumField label={t('drawInput.upperDeviations')} value={s.upper ?? 2} min={0} max={100} step={0.1} onValue={(v) => change({ study: { ...s, upper: v } })} />
      <NumField label={t('drawInput.lowerDeviations')} value={s.lower ?? 2} min={0} max={100} step={0.1} onValue={(v) => change({ study: { ...s, lower: v } })} />
    </div>
  );
}

export function BarsPatternInputs({ drawing, change }: KindSectionProps) {
  const { t } = usePreferences();
  const s = drawing.style.study ?? {};
  return (
    <div className="ds-section" data-family="study">
      <Check label={t('drawInput.reverseTime')} checked={s.flip === true} onChange={(on) => change({ study: { ...s, flip: on } })} />
      <Check label={t('drawInput.mirrorPrices')} checked={s.mirror === true} onChange={(on) => change({ study: { ...s, mirror: on } })} />
    </div>
  );
}
