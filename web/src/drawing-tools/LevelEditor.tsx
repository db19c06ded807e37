// The Style tab section of the Fibonacci and Gann tools: the level rows with their
// ratios and colours, and for the retracement its trend line, level texts and labels.
// Which parts a kind shows comes from the family table.

import { useState } from 'react';
import { usePreferences } from '../workspace/i18n/preferences';
import { Check, Choice, ColourField, NumField } from './form_fields';
import { editorLevels, levelSwatches, replaceAt, type KindSectionProps } from './kind_inputs';
import { StrokeRow } from './StrokeRow';
import type { FibLevel, FibStyle } from '../../chart-engine/drawing_model';

const ALIGN: Readonly<Record<string, string>> = {
  left: 'drawSettings.alignLeft',
  center: 'drawSettings.center',
  right: 'drawSettings.alignRight',
  top: 'drawSettings.top',
  middle: 'drawInput.vMiddle',
  bottom: 'drawSettings.bottom',
};

export function LevelEditor({ drawing: d, change, layout }: KindSectionProps) {
  const { t } = usePreferences();
  const [showLevelText, setShowLevelText] = useState(false);
  const parts = layout.levels;
  const fib: FibStyle = d.style.fib ?? {};
  const setFib = (patch: Partial<FibStyle>) => change({ fib: { ...fib, ...patch } });
  const levels = editorLevels(d);
  const setLevel = (i: number, patch: Partial<FibLevel>) => setFib({ levels: replaceAt(levels, i, patch) });
  const swatches = levelSwatches(d, levels);
  const align = (v: string) => [v, t(ALIGN[v]!)] as const;
  return (
    <div className="ds-section" data-family="fib">
      {parts.includes('trendLine') && (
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
      {parts.includes('rows') && (
        <div className="ds-levels">
          {levels.map((l, i) => (
            <div key={`${l.key}-${i}`} className="ds-level" data-level={i + 1}>
              <input type="checkbox" aria-label={t('drawInput.enableLevel', { n: i + 1 })} checked={l.enabled} onChange={(e) => setLevel(i, { enabled: e.target.checked })} />
              <RatioField value={l.ratio} disabled={!l.enabled} label={t('drawInput.ratio')} onValue={(v) => setLevel(i, { ratio: v })} />
              <input type="color" aria-label={t('drawInput.color')} disabled={!l.enabled} value={swatches[i]} onChange={(e) => setLevel(i, { color: e.target.value })} />
              {parts.includes('levelText') && showLevelText && (
                <input type="text" aria-label={t('drawInput.levelText')} disabled={!l.enabled} value={l.text ?? ''} onChange={(e) => setLevel(i, { text: e.target.value })} />
              )}
            </div>
          ))}
        </div>
      )}
      {parts.includes('levelText') && (
        <button type="button" className="qx-btn" onClick={() => setShowLevelText((s) => !s)}>
          {showLevelText ? t('drawInput.hideLevelTextFields') : t('drawInput.editLevelText')}
        </button>
      )}
      {parts.includes('reverse') && <Check label={t('drawInput.reverse')} checked={fib.reverse === true} onChange={(on) => setFib({ reverse: on })} />}
      {parts.includes('labels') && (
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
              if (on) next.oneColor = d.style.color;
              else delete next.oneColor;
              change({ fib: next });
            }}
          />
          {fib.oneColor !== undefined && <ColourField label={t('drawInput.oneColor')} value={fib.oneColor} fallback="#94a3b8" onChange={(c) => setFib({ oneColor: c })} />}
          {(fib.background ?? true) && (
            <NumField label={t('drawInput.backgroundOpacity')} value={fib.backgroundOpacity ?? 15} min={0} max={100} onValue={(v) => setFib({ backgroundOpacity: v })} />
          )}
          <NumField label={t('drawInput.fontSizePx')} value={fib.fontSize ?? 12} min={6} max={96} onValue={(v) => setFib({ fontSize: v })} />
          <Choice label={`${t('drawInput.label')} ↔`} value={fib.labelAlign ?? 'left'} options={['left', 'center', 'right'].map(align)} onChange={(v) => setFib({ labelAlign: v as FibStyle['labelAlign'] })} />
          <Choice label={`${t('drawInput.label')} ↕`} value={fib.labelValign ?? 'bottom'} options={['top', 'middle', 'bottom'].map(align)} onChange={(v) => setFib({ labelValign: v as FibStyle['labelValign'] })} />
          <Choice label={`${t('drawInput.text')} ↔`} value={fib.textAlign ?? 'center'} options={['left', 'center', 'right'].map(align)} onChange={(v) => setFib({ textAlign: v as FibStyle['textAlign'] })} />
          <Choice label={`${t('drawInput.text')} ↕`} value={fib.textValign ?? 'middle'} options={['top', 'middle', 'bottom'].map(align)} onChange={(v) => setFib({ textValign: v as FibStyle['textValign'] })} />
          <Check label={t('drawInput.percentageLabels')} checked={fib.percentages === true} onChange={(on) => setFib({ percentages: on })} />
        </>
      )}
    </div>
  );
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
