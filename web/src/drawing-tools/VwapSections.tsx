// The anchored VWAP's sections: on the Inputs tab its price source, band mode and band
// multipliers; on the Style tab its labels and each band's lines and fill.

import { VWAP_SOURCES, type VwapBand } from '../../chart-engine/drawing_model';
import { usePreferences } from '../workspace/i18n/preferences';
import { Check, Choice, ColourField, NumField } from './form_fields';
import { replaceAt, vwapBands, type KindSectionProps } from './kind_inputs';
import { StrokeRow } from './StrokeRow';

function bandsOf({ drawing, change }: KindSectionProps) {
  const vwap = drawing.style.vwap ?? {};
  const bands = vwapBands(vwap);
  const setBand = (i: number, patch: Partial<VwapBand>) => change({ vwap: { ...vwap, bands: replaceAt(bands, i, patch) } });
  return { vwap, bands, setBand };
}

export function VwapInputs(p: KindSectionProps) {
  const { t } = usePreferences();
  const { vwap, bands, setBand } = bandsOf(p);
  return (
    <div className="ds-section" data-family="vwap">
      <Choice label={t('drawInput.source')} value={vwap.source ?? 'HLC3'} options={VWAP_SOURCES.map((s) => [s, s] as const)} onChange={(v) => p.change({ vwap: { ...vwap, source: v } })} />
      <Choice
        label={t('drawInput.bandMode')}
        value={vwap.mode ?? 'deviation'}
        options={[
          ['deviation', t('drawInput.standardDeviation')],
          ['percent', '%'],
        ]}
        onChange={(v) => p.change({ vwap: { ...vwap, mode: v } })}
      />
      {bands.map((b, i) => (
        <div key={i} className="ds-row">
          <Check label={t('drawInput.bandMultiplier', { n: i + 1 })} checked={b.enabled} onChange={(on) => setBand(i, { enabled: on })} />
          <NumField label="" ariaLabel={t('drawInput.multiplier', { n: i + 1 })} value={b.multiplier} min={0} max={1000} step={0.01} disabled={!b.enabled} onValue={(v) => setBand(i, { multiplier: v })} />
        </div>
      ))}
    </div>
  );
}

export function VwapStyle(p: KindSectionProps) {
  const { t } = usePreferences();
  const { vwap, bands, setBand } = bandsOf(p);
  return (
    <div className="ds-section" data-family="vwap">
      <Check label={t('drawInput.priceLabel')} checked={vwap.label ?? true} onChange={(on) => p.change({ vwap: { ...vwap, label: on } })} />
      <Check label={t('drawInput.nameLabelAvwap')} checked={vwap.nameLabel ?? vwap.label ?? true} onChange={(on) => p.change({ vwap: { ...vwap, nameLabel: on } })} />
      {bands.map((b, i) => (
        <fieldset key={i} className="ds-group" disabled={!b.enabled}>
          <legend>{t('drawInput.band', { n: i + 1 })}</legend>
          {(['lower', 'upper'] as const).map((side) => {
            const sw = side === 'lower' ? t('drawInput.lowerBand') : t('drawInput.upperBand');
            return (
              <StrokeRow
                key={side}
                label={t('drawInput.style', { band: sw, n: i + 1 })}
                toggle={<Check label={`${sw} #${i + 1}`} checked={b[side]} onChange={(on) => setBand(i, { [side]: on })} />}
                disabled={!b.enabled}
                color={b[`${side}Color`] ?? b.color}
                width={b[`${side}Width`] ?? p.drawing.style.lineWidth}
                dash={b[`${side}Dash`] ?? 'solid'}
                max={16}
                onColor={(c) => setBand(i, { [`${side}Color`]: c })}
                onWidth={(w) => setBand(i, { [`${side}Width`]: w })}
                onDash={(v) => setBand(i, { [`${side}Dash`]: v })}
              />
            );
          })}
          <Check label={t('drawInput.fill')} checked={b.fill} onChange={(on) => setBand(i, { fill: on })} />
          {b.fill && (
            <>
              <ColourField label={t('drawInput.fillColor')} value={b.fillColor ?? b.color} fallback="#66ab63" onChange={(c) => setBand(i, { fillColor: c })} />
              <NumField label={t('drawInput.opacity')} value={b.fillOpacity ?? 12} min={0} max={100} onValue={(v) => setBand(i, { fillOpacity: v })} />
            </>
          )}
          <ColourField label={t('drawInput.bandColor')} value={b.color} fallback="#66ab63" onChange={(c) => setBand(i, { color: c })} />
        </fieldset>
      ))}
    </div>
  );
}
