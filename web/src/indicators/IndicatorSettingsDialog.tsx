// The settings of one indicator instance on one pane. Every edit is handed to the shell
// at once as the whole changed instance; "Done" only closes. Numeric fields keep what
// the user types and write a value only when the text is a usable number.

import { useEffect, useRef, useState } from 'react';
import type { IndicatorMeta, IndicatorParamMeta } from '../model/indicator_catalog';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
import type { IndicatorInstance } from '../model/records';
import { BenchmarkPicker } from './BenchmarkPicker';
import {
  benchmarkValue,
  boolParamOn,
  committedNumericValue,
  currentParamValue,
  hasLabelSwitch,
  numericBounds,
  outputColor,
  outputWidth,
  paramText,
  resetInstance,
  scaleChoice,
  typedNumericValue,
  widthChoices,
  withColor,
  withLineWidth,
  withParam,
  withScaleBinding,
  withShowLabels,
  type ScaleChoice,
} from './indicator_ops';
import { indicatorName, optionLabel, paramLabel, PRICE_SOURCES } from './indicator_labels';
import './indicators.css';

export interface IndicatorSettingsDialogProps {
  instance: IndicatorInstance | null;
  meta: IndicatorMeta | null;
  chartSymbol: string;
  providerRevision?: number;
  onClose: () => void;
  onChange: (instance: IndicatorInstance) => void;
  onRemove: (instanceId: string) => void;
  onEditFormula?: (formulaId: string) => void;
}

function numericTexts(instance: IndicatorInstance | null, meta: IndicatorMeta | null): Record<string, string> {
  const texts: Record<string, string> = {};
  if (!instance || !meta) return texts;
  for (const p of meta.params) if (p.paramType === 'int' || p.paramType === 'float') texts[p.key] = paramText(currentParamValue(instance, p));
  return texts;
}

export function IndicatorSettingsDialog(props: IndicatorSettingsDialogProps) {
  const { instance, meta, chartSymbol, onClose, onChange, onRemove } = props;
  const { locale, t } = usePreferences();
  const [texts, setTexts] = useState<Record<string, string>>(() => numericTexts(instance, meta));
  // The newest instance, so a blur right after typing compares with what was just written.
  const latest = useRef(instance);
  latest.current = instance;

  const instanceId = instance?.instanceId ?? null;
  useEffect(() => {
    setTexts(numericTexts(latest.current, meta));
  }, [instanceId, meta]);

  if (!instance || !meta) return null;

  const change = (next: IndicatorInstance) => {
    latest.current = next;
    onChange(next);
  };
  const commitNumber = (p: IndicatorParamMeta) => {
    const current = latest.current ?? instance;
    const stored = currentParamValue(current, p);
    const v = committedNumericValue(texts[p.key] ?? '', p, stored);
    setTexts((prev) => ({ ...prev, [p.key]: String(v) }));
    if (v !== stored) change(withParam(current, p.key, v));
  };

  const paramField = (p: IndicatorParamMeta) => {
    const label = paramLabel(locale, p.key, p.label);
    const value = currentParamValue(instance, p);
    switch (p.paramType) {
      case 'symbol':
        return (
          <div key={p.key} className="qx-ind-field" data-param={p.key}>
            <BenchmarkPicker
              value={benchmarkValue(value)}
              chartSymbol={chartSymbol}
              providerRevision={props.providerRevision ?? 0}
              onSelect={(id) => change(withParam(latest.current ?? instance, p.key, id))}
            />
          </div>
        );
      case 'source':
      case 'select': {
        const options =
          p.paramType === 'source'
            ? PRICE_SOURCES.map((s) => ({ value: s.value, label: s.key ? t(s.key) : s.label! }))
            : (p.options ?? []).map((o) => ({ value: o.value, label: optionLabel(locale, o.value, o.label) }));
        return (
          <label key={p.key} className="qx-ind-field" data-param={p.key}>
            <span>{p.paramType === 'source' ? p.label : label}</span>
            <select className="qx-select qx-select-sm" value={String(value)} onChange={(e) => change(withParam(instance, p.key, e.target.value))}>
              {options.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                </option>
              ))}
            </select>
          </label>
        );
      }
      case 'bool':
        return (
          <label key={p.key} className="qx-ind-field qx-ind-check" data-param={p.key}>
            <input type="checkbox" checked={boolParamOn(value)} onChange={(e) => change(withParam(instance, p.key, e.target.checked))} />
            <span>{label}</span>
          </label>
        );
      default: {
        const { min, max } = numericBounds(p);
        const hint = meta.kind === 'RS' && p.key === 'maPeriod' ? ` · ${t('indicators.maZeroHint')}` : '';
        return (
          <label key={p.key} className="qx-ind-field" data-param={p.key}>
            <span>
              {label}
              {hint}
            </span>
            <input
              className="qx-input qx-ind-number"
              type="number"
              min={min}
              max={max}
              step={p.step ?? (p.paramType === 'int' ? 1 : 0.1)}
              value={texts[p.key] ?? ''}
              onChange={(e) => {
                const text = e.target.value;
                setTexts((prev) => ({ ...prev, [p.key]: text }));
                const v = typedNumericValue(text, p);
                if (v !== null) change(withParam(latest.current ?? instance, p.key, v));
              }}
              onBlur={() => commitNumber(p)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') commitNumber(p);
              }}
            />
          </label>
        );
      }
    }
  };

  const scale = scaleChoice(instance);
  const labelsOn = instance['showLabels'] !== false;

  return (
    <Dialog
        onClose={onClose}
        escapeAfterContent
        className="qx-ind-settings"
        label={`${meta.shortName} · ${indicatorName(meta, locale)}`}
        data-kind={meta.kind}
        onMouseDown={(e) => e.stopPropagation()}>
        <div className="qx-ind-head">
          <strong>{`${meta.shortName} · ${indicatorName(meta, locale)}`}</strong>
          <button type="button" className="qx-btn active" onClick={onClose}>
            {t('indicators.done')}
          </button>
        </div>
        <div className="qx-ind-settings-body">
          {meta.params.length > 0 && (
            <section className="qx-ind-section" data-section="params">
              <h4>{t('indicators.secParams')}</h4>
              {meta.params.map(paramField)}
            </section>
          )}
          {meta.placement === 'MAIN' && (
            <section className="qx-ind-section" data-section="scale">
              <h4>{t('indicators.scaleSection')}</h4>
              <label className="qx-ind-field">
                <span>{t('indicators.scaleLabel')}</span>
                <select
                  className="qx-select qx-select-sm"
                  value={scale}
                  onChange={(e) => change(withScaleBinding(instance, e.target.value as ScaleChoice))}>
                  <option value="FOLLOW_PRICE">{t('indicators.scaleFollow')}</option>
                  <option value="NO_SCALE">{t('indicators.scaleNone')}</option>
                  <option value="OWN_SCALE">{t('indicators.scaleOwn')}</option>
                </select>
              </label>
              <p className="qx-ind-hint">{t('indicators.scaleHint')}</p>
            </section>
          )}
          <section className="qx-ind-section" data-section="style">
            <h4>{t('indicators.secStyle')}</h4>
            {hasLabelSwitch(meta) && (
              <label className="qx-ind-field qx-ind-check">
                <input type="checkbox" checked={labelsOn} onChange={(e) => change(withShowLabels(instance, e.target.checked))} />
                <span>{t('indicators.showLabels')}</span>
              </label>
            )}
            {meta.outputs.map((o) => {
              const color = outputColor(instance, o);
              const width = outputWidth(instance, o);
              const marker = o.plotType === 'MARKER_ABOVE' || o.plotType === 'MARKER_BELOW';
              const lineLike = o.plotType === 'LINE' || o.plotType === 'STRUCTURE' || o.plotType === 'DOT';
              return (
                <div key={o.key} className="qx-ind-field qx-ind-output" data-output={o.key}>
                  <span>
                    {o.label}
                    {marker && ` · ${o.plotType === 'MARKER_ABOVE' ? t('indicators.markerAbove') : t('indicators.markerBelow')}`}
                  </span>
                  {(lineLike || marker) && (
                    <input
                      type="color"
                      title={t('indicators.modalColor')}
                      aria-label={`${o.label} ${t('indicators.modalColor')}`}
                      value={color.startsWith('#') ? color : marker ? '#26a69a' : '#38bdf8'}
                      onChange={(e) => change(withColor(latest.current ?? instance, o.key, e.target.value))}
                    />
                  )}
                  {lineLike && (
                    <select
                      className="qx-select qx-select-sm"
                      title={t('indicators.modalWidth')}
                      aria-label={`${o.label} ${t('indicators.modalWidth')}`}
                      value={String(width)}
                      onChange={(e) => change(withLineWidth(instance, o.key, Number(e.target.value)))}>
                      {widthChoices(width).map((w) => (
                        <option key={w} value={String(w)}>
                          {`${w}px`}
                        </option>
                      ))}
                    </select>
                  )}
                  {o.plotType === 'HIDDEN' && <span className="qx-tag">{t('indicators.legendOnly')}</span>}
                  {(o.plotType === 'HISTOGRAM' || o.plotType === 'VOLUME_BAR') && <span className="qx-tag">{t('indicators.themeUpDown')}</span>}
                </div>
              );
            })}
          </section>
        </div>
        <div className="qx-ind-foot">
          <button
            type="button"
            className="qx-btn"
            onClick={() => {
              const next = resetInstance(instance, meta, chartSymbol);
              setTexts(numericTexts(next, meta));
              change(next);
            }}>
            {t('indicators.resetDefaults')}
          </button>
          {meta.custom === true && meta.formulaId && props.onEditFormula && (
            <button
              type="button"
              className="qx-btn"
              onClick={() => {
                onClose();
                props.onEditFormula?.(meta.formulaId!);
              }}>
              {t('indicators.editFormula')}
            </button>
          )}
          <span className="qx-ind-spacer" />
          <button
            type="button"
            className="qx-btn qx-btn-danger"
            onClick={() => {
              onRemove(instance.instanceId);
              onClose();
            }}>
            {t('indicators.remove')}
          </button>
        </div>
    </Dialog>
  );
}
