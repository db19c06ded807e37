// The volume profile's sections: on the Inputs tab its rows, volume split, value area and
// source bars; on the Style tab its width, histogram colours, range background and the
// POC, VAH and VAL lines.

import { usePreferences } from '../workspace/i18n/preferences';
import { Check, Choice, ColourField, NumField } from './form_fields';
import { profileReader, type KindSectionProps } from './kind_inputs';

const profileOf = ({ drawing }: KindSectionProps) => (drawing.style.profile ?? {}) as Record<string, unknown>;

export function ProfileInputs(p: KindSectionProps) {
  const { t } = usePreferences();
  const prof = profileOf(p);
  const get = profileReader(prof);
  const set = (patch: Record<string, unknown>) => p.change({ profile: { ...prof, ...patch } });
  const layout = get<string>('layout', 'rows');
  const volume = get<string>('volume', 'split');
  const hasTick = typeof p.tickSize === 'number' && p.tickSize > 0;
  return (
    <div className="ds-section" data-family="profile">
      <Choice
        label={t('drawInput.rowsLayout')}
        value={layout}
        options={[
          ['rows', t('drawInput.numberRows')],
          ['ticks', t('drawInput.ticksPerRow'), !hasTick],
        ]}
        onChange={(v) => set({ layout: v })}
      />
      <NumField label={layout === 'ticks' ? 'Ticks / row' : t('drawInput.rows')} value={get('size', 36)} min={1} max={10000} onValue={(v) => set({ size: v })} />
      <Choice
        label={t('drawInput.volume')}
        value={volume}
        options={[
          ['split', t('drawInput.upDown')],
          ['total', t('drawInput.total')],
          ['delta', t('drawInput.delta')],
        ]}
        onChange={(v) => set({ volume: v })}
      />
      <NumField label={t('drawInput.valueArea')} value={get('valueArea', 70)} min={0} max={100} step={0.1} onValue={(v) => set({ valueArea: v })} />
      <Choice
        label={t('drawInput.sourceTimeframe')}
        value={get('source', 'chart') as string}
        options={[
          ['chart', t('drawInput.chartTimeframe')],
          ['minute', t('drawInput.minuteBars')],
        ]}
        onChange={(v) => set({ source: v })}
      />
      {p.layout.extendRight && <Check label={t('drawInput.extendRight')} checked={get('extendRight', false)} onChange={(on) => set({ extendRight: on })} />}
      {volume !== 'total' && <p className="ds-note">{t('drawInput.upDownNote')}</p>}
    </div>
  );
}

export function ProfileStyle(p: KindSectionProps) {
  const { t } = usePreferences();
  const prof = profileOf(p);
  const get = profileReader(prof);
  const set = (patch: Record<string, unknown>) => p.change({ profile: { ...prof, ...patch } });
  const color = p.drawing.style.color;
  const histogram = get('histogram', true);
  const up = get('upColor', '#26a69a');
  const down = get('downColor', '#ef5350');
  const bg = prof['backgroundColor'] as string | undefined;
  const boundaries = prof['boundaries'] === true;
  return (
    <div className="ds-section" data-family="profile">
      <NumField label={t('drawInput.profileWidth')} value={get('width', 45)} min={1} max={100} onValue={(v) => set({ width: v })} />
      <Check label={t('drawInput.placeRight')} checked={get<string>('placement', 'left') === 'right'} onChange={(on) => set({ placement: on ? 'right' : 'left' })} />
      <Check label={t('drawInput.histogram')} checked={histogram} onChange={(on) => set({ histogram: on })} />
      <Check label={t('drawInput.pocLabel')} checked={get('pocLabel', true)} onChange={(on) => set({ pocLabel: on })} />
      <Check label={t('drawInput.rowValues')} checked={get('values', false)} onChange={(on) => set({ values: on })} />
      {histogram && (
        <>
          <ColourField label={t('drawInput.upVolume')} value={up} fallback="#26a69a" onChange={(c) => set({ upColor: c })} />
          <ColourField label={t('drawInput.downVolume')} value={down} fallback="#ef5350" onChange={(c) => set({ downColor: c })} />
          <ColourField label={t('drawInput.valueAreaUp')} value={get('valueUpColor', up)} fallback="#26a69a" onChange={(c) => set({ valueUpColor: c })} />
          <ColourField label={t('drawInput.valueAreaDown')} value={get('valueDownColor', down)} fallback="#ef5350" onChange={(c) => set({ valueDownColor: c })} />
          <NumField label={t('drawInput.histogramOpacity')} value={get('opacity', 100)} min={0} max={100} onValue={(v) => set({ opacity: v })} />
        </>
      )}
      <Check
        label={t('drawInput.rangeBackground')}
        checked={bg !== undefined}
        onChange={(on) => {
          const next = { ...prof };
          if (on) next['backgroundColor'] = color;
          else delete next['backgroundColor'];
          p.change({ profile: next });
        }}
      />
      {bg !== undefined && (
        <>
          <ColourField label={t('drawInput.backgroundColor')} value={bg} fallback="#808080" onChange={(c) => set({ backgroundColor: c })} />
          <NumField label={t('drawInput.backgroundOpacity')} value={get('backgroundOpacity', 12)} min={0} max={100} onValue={(v) => set({ backgroundOpacity: v })} />
        </>
      )}
      {(['poc', 'vah', 'val'] as const).map((key) => {
        const on = get(key, key === 'poc' ? true : boundaries);
        const upper = key.toUpperCase();
        return (
          <div key={key} className="ds-row">
            <Check label={upper} checked={on} onChange={(v) => set({ [key]: v })} />
            {on && (
              <>
                <ColourField label={`${upper} ${t('drawInput.color')}`} value={get(`${key}Color`, color)} fallback="#808080" onChange={(c) => set({ [`${key}Color`]: c })} />
                <NumField label={`${upper} (px)`} value={get(`${key}Width`, key === 'poc' ? 1.5 : 1)} min={0.5} max={16} step={0.5} onValue={(v) => set({ [`${key}Width`]: v })} />
                <Choice
                  label={`${upper} ${t('drawInput.lineStyle')}`}
                  value={get(`${key}Dash`, key === 'poc' ? 'solid' : 'dashed')}
                  options={[
                    ['solid', t('drawInput.solid')],
                    ['dashed', t('drawInput.dashed')],
                    ['dotted', t('drawInput.dotted')],
                  ]}
                  onChange={(v) => set({ [`${key}Dash`]: v })}
                />
              </>
            )}
          </div>
        );
      })}
    </div>
  );
}
