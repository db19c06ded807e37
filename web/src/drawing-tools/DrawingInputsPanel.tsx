// The settings dialog's section for a kind family's own sub-style: measurement flags,
// position sizing, regression deviations, bars-pattern flips, Fibonacci and Gann levels,
// the anchored VWAP's source and bands, and the volume profile's rows and colours.

import { useState } from 'react';
import { usePreferences } from '../workspace/i18n/preferences';
import {
  defaultVwapBands,
  fibLevelColor,
  isFibGannKind,
  levelEditorStartingLevels,
  measurementFlagLabel,
  measurementFlags,
  VWAP_SOURCES,
} from '.';
import { Check, Choice, ColourField, NumField } from './form_fields';
import { StrokeRow } from './StrokeRow';
import type { DrawingObject, DrawingStyle, FibLevel, FibStyle, VwapBand } from '.';

export interface DrawingInputsPanelProps {
  drawing: DrawingObject;
  change: (patch: Partial<DrawingStyle>) => void;
  tickSize?: number;
  tab: 'inputs' | 'style';
}

const isFibFamily = (kind: string) => kind === 'Fib' || kind === 'FibExtension' || kind === 'FibTimeZone' || isFibGannKind(kind);

/** The level list the editor shows: the stored one, else the kind's starting list. */
export function editorLevels(d: DrawingObject): FibLevel[] {
  const stored = d.style.fib?.levels;
  if (Array.isArray(stored)) return stored.map((l) => ({ ...l }));
  return levelEditorStartingLevels(d.kind) ?? [];
}

export function DrawingInputsPanel(p: DrawingInputsPanelProps) {
  const { t, locale } = usePreferences();
  const zh = locale !== 'en';
  const d = p.drawing;
  const kind = d.kind;
  const style = d.style;
  const [showLevelText, setShowLevelText] = useState(false);

  // ---- measurement flags --------------------------------------------------------------
  const flags = measurementFlags(kind);
  if (flags && p.tab === 'inputs') {
    const m = style.measurement ?? {};
    return (
      <div className="ds-section" data-family="measurement">
        {flags.map(({ flag, defaultOn }) => (
          <Check
            key={flag}
            label={measurementFlagLabel(flag, zh)}
            checked={m[flag] ?? defaultOn}
            onChange={(on) => p.change({ measurement: { ...m, [flag]: on } })}
          />
        ))}
      </div>
    );
  }

  // ---- positions ---------------------------------------------------------------------
  if ((kind === 'LongPosition' || kind === 'ShortPosition') && p.tab === 'inputs') {
    const pos = style.position ?? {};
    const set = (patch: Partial<typeof pos>) => p.change({ position: { ...pos, ...patch } });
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

  // ---- regression and bars pattern -------------------------------------------------------
  if (kind === 'Regression' && p.tab === 'inputs') {
    const s = style.study ?? {};
    return (
      <div className="ds-section" data-family="study">
        <NumField label={t('drawInput.upperDeviations')} value={s.upper ?? 2} min={0} max={100} step={0.1} onValue={(v) => p.change({ study: { ...s, upper: v } })} />
        <NumField label={t('drawInput.lowerDeviations')} value={s.lower ?? 2} min={0} max={100} step={0.1} onValue={(v) => p.change({ study: { ...s, lower: v } })} />
      </div>
    );
  }
  if (kind === 'BarsPattern' && p.tab === 'inputs') {
    const s = style.study ?? {};
    return (
      <div className="ds-section" data-family="study">
        <Check label={t('drawInput.reverseTime')} checked={s.flip === true} onChange={(on) => p.change({ study: { ...s, flip: on } })} />
        <Check label={t('drawInput.mirrorPrices')} checked={s.mirror === true} onChange={(on) => p.change({ study: { ...s, mirror: on } })} />
      </div>
    );
  }

  // ---- Fibonacci and Gann levels ----------------------------------------------------------
  if (isFibFamily(kind) && p.tab === 'style') {
    const fib: FibStyle = style.fib ?? {};
    const setFib = (patch: Partial<FibStyle>) => p.change({ fib: { ...fib, ...patch } });
    const levels = editorLevels(d);
    const setLevel = (i: number, patch: Partial<FibLevel>) => setFib({ levels: levels.map((l, k) => (k === i ? { ...l, ...patch } : l)) });
    const enabledSorted = levels.filter((l) => l.enabled).sort((a, b) => a.ratio - b.ratio);
    const isFib = kind === 'Fib';
    const ALIGN: Readonly<Record<string, string>> = {
      left: 'drawSettings.alignLeft',
      center: 'drawSettings.center',
      right: 'drawSettings.alignRight',
      top: 'drawSettings.top',
      middle: 'drawInput.vMiddle',
      bottom: 'drawSettings.bottom',
    };
    const H = (v: string) => [v, t(ALIGN[v]!)] as const;
    const V = H;
    return (
      <div className="ds-section" data-family="fib">
        {isFib && (
          <>
            <StrokeRow
              label={t('drawInput.trendLineStyle')}
              toggle={<Check label={t('drawInput.trendLine')} checked={fib.baseline ?? true} onChange={(on) => setFib({ baseline: on })} />}
              disabled={(fib.baseline ?? true) === false}
              color={fib.baselineColor ?? '#94a3b8'}
              width={fib.baselineWidth ?? 1}
              dash={fib.baselineDash ?? 'dashed'}
              min={0.5}
              max={16}
              onColor={(c) => setFib({ baselineColor: c })}
              onWidth={(w) => setFib({ baselineWidth: w })}
              onDash={(v) => setFib({ baselineDash: v })}
            />
            <Choice
              label={t('drawInput.extend')}
              value={fib.extend ?? 'none'}
              options={[
                ['none', t('drawInput.none')],
                ['left', t('drawInput.left')],
                ['right', t('drawInput.right')],
                ['both', t('drawInput.both')],
              ]}
              onChange={(v) => setFib({ extend: v })}
            />
          </>
        )}
        {kind !== 'FibSpiral' && (
          <div className="ds-levels">
            {levels.map((l, i) => {
              const position = l.enabled ? enabledSorted.indexOf(l) : -1;
              return (
                <div key={`${l.key}-${i}`} className="ds-level" data-level={i + 1}>
                  <input type="checkbox" aria-label={t('drawInput.enableLevel', { n: i + 1 })} checked={l.enabled} onChange={(e) => setLevel(i, { enabled: e.target.checked })} />
                  <RatioField value={l.ratio} disabled={!l.enabled} label={t('drawInput.ratio')} onValue={(v) => setLevel(i, { ratio: v })} />
                  <input
                    type="color"
                    aria-label={t('drawInput.color')}
                    disabled={!l.enabled}
                    value={toHex(fibLevelColor(d, l, position, enabledSorted.length))}
                    onChange={(e) => setLevel(i, { color: e.target.value })}
                  />
                  {isFib && showLevelText && (
                    <input type="text" aria-label={t('drawInput.levelText')} disabled={!l.enabled} value={l.text ?? ''} onChange={(e) => setLevel(i, { text: e.target.value })} />
                  )}
                </div>
              );
            })}
          </div>
        )}
        {isFib && (
          <button type="button" className="qx-btn" onClick={() => setShowLevelText((s) => !s)}>
            {showLevelText ? t('drawInput.hideLevelTextFields') : t('drawInput.editLevelText')}
          </button>
        )}
        {(isFib || kind === 'FibSpiral') && <Check label={t('drawInput.reverse')} checked={fib.reverse === true} onChange={(on) => setFib({ reverse: on })} />}
        {isFib && (
          <>
            <Check label={t('drawInput.logInterpolation')} checked={fib.log ?? d.scaleMode === 'LOG'} onChange={(on) => setFib({ log: on })} />
            <Check label={t('drawInput.background')} checked={fib.background ?? true} onChange={(on) => setFib({ background: on })} />
            <Check label={t('drawInput.prices')} checked={fib.prices ?? true} onChange={(on) => setFib({ prices: on })} />
            <Check label={t('drawInput.levelLabels')} checked={fib.levelLabels ?? true} onChange={(on) => setFib({ levelLabels: on })} />
            <Check label={t('drawInput.customText')} checked={fib.levelText ?? true} onChange={(on) => setFib({ levelText: on })} />
            <Check
              label={t('drawInput.oneColor')}
              checked={fib.oneColor !== undefined}
              onChange={(on) => {
                const next = { ...fib };
                if (on) next.oneColor = style.color;
                else delete next.oneColor;
                p.change({ fib: next });
              }}
            />
            {fib.oneColor !== undefined && <ColourField label={t('drawInput.oneColor')} value={fib.oneColor} fallback="#94a3b8" onChange={(c) => setFib({ oneColor: c })} />}
            {(fib.background ?? true) && (
              <NumField label={t('drawInput.backgroundOpacity')} value={fib.backgroundOpacity ?? 15} min={0} max={100} onValue={(v) => setFib({ backgroundOpacity: v })} />
            )}
            <NumField label={t('drawInput.fontSizePx')} value={fib.fontSize ?? 12} min={6} max={96} onValue={(v) => setFib({ fontSize: v })} />
            <Choice label={`${t('drawInput.label')} ↔`} value={fib.labelAlign ?? 'left'} options={['left', 'center', 'right'].map(H)} onChange={(v) => setFib({ labelAlign: v as FibStyle['labelAlign'] })} />
            <Choice label={`${t('drawInput.label')} ↕`} value={fib.labelValign ?? 'bottom'} options={['top', 'middle', 'bottom'].map(V)} onChange={(v) => setFib({ labelValign: v as FibStyle['labelValign'] })} />
            <Choice label={`${t('drawInput.text')} ↔`} value={fib.textAlign ?? 'center'} options={['left', 'center', 'right'].map(H)} onChange={(v) => setFib({ textAlign: v as FibStyle['textAlign'] })} />
            <Choice label={`${t('drawInput.text')} ↕`} value={fib.textValign ?? 'middle'} options={['top', 'middle', 'bottom'].map(V)} onChange={(v) => setFib({ textValign: v as FibStyle['textValign'] })} />
            <Check label={t('drawInput.percentageLabels')} checked={fib.percentages === true} onChange={(on) => setFib({ percentages: on })} />
          </>
        )}
      </div>
    );
  }

  // ---- anchored VWAP ---------------------------------------------------------------------
  if (kind === 'AnchoredVWAP') {
    const vwap = style.vwap ?? {};
    const bands: VwapBand[] = Array.isArray(vwap.bands) ? vwap.bands.map((b) => ({ ...b })) : defaultVwapBands();
    const setBand = (i: number, patch: Partial<VwapBand>) => p.change({ vwap: { ...vwap, bands: bands.map((b, k) => (k === i ? { ...b, ...patch } : b)) } });
    if (p.tab === 'inputs') {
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
                  width={b[`${side}Width`] ?? style.lineWidth}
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

  // ---- volume profiles -------------------------------------------------------------------
  if (kind === 'AnchoredVP' || kind === 'FixedRangeVP') {
    const prof = (style.profile ?? {}) as Record<string, unknown>;
    const get = <T,>(k: string, fallback: T): T => (prof[k] === undefined ? fallback : (prof[k] as T));
    const set = (patch: Record<string, unknown>) => p.change({ profile: { ...prof, ...patch } });
    if (p.tab === 'inputs') {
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
          {kind === 'FixedRangeVP' && <Check label={t('drawInput.extendRight')} checked={get('extendRight', false)} onChange={(on) => set({ extendRight: on })} />}
          {volume !== 'total' && <p className="ds-note">{t('drawInput.upDownNote')}</p>}
        </div>
      );
    }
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
            if (on) next['backgroundColor'] = style.color;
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
                  <ColourField label={`${upper} ${t('drawInput.color')}`} value={get(`${key}Color`, style.color)} fallback="#808080" onChange={(c) => set({ [`${key}Color`]: c })} />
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
  return null;
}

function toHex(c: string): string {
  return /^#[0-9a-fA-F]{6}$/.test(c) ? c : '#94a3b8';
}

/** A level ratio: any number, written when the field is left; a non-number shows the old ratio again. */
function RatioField({ value, disabled, label, onValue }: { value: number; disabled: boolean; label: string; onValue: (v: number) => void }) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      type="text"
      inputMode="decimal"
      aria-label={label}
      disabled={disabled}
      value={text ?? String(value)}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => {
        const v = text === null || text.trim() === '' ? Number.NaN : Number(text);
        if (Number.isFinite(v) && v !== value) onValue(v);
        setText(null);
      }}
    />
  );
}
