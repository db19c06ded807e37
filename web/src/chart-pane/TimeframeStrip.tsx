// The top bar's timeframe strip (pinned timeframes and a popover with every preset, the
// custom ones and a form that adds one) and the compact timeframe select of a pane
// header. Both read the stored preferences; every change is applied to a fresh read.

import { useMemo, useRef, useState } from 'react';
import type { TimeframeUnit } from '../../chart-engine/domain';
import { Popover } from '../components/Popover';
import { usePreferences } from '../workspace/i18n/preferences';
import './chart_pane.css';
import {
  addCustom,
  availableUnits,
  customCode,
  CUSTOM_UNITS,
  deleteCustom,
  effectiveUnit,
  intervalOptions,
  PRESET_SECTIONS,
  readTimeframePrefs,
  stripCodes,
  togglePin,
  updateTimeframePrefs,
  type TimeframePrefs,
} from './timeframe_prefs';
import { pageStorage } from '../platform/storage';

export interface TimeframeChoiceProps {
  activeTimeframe: string;
  onSelect: (timeframe: string) => void;
  allowed: (timeframe: string) => boolean;
}

export function TimeframeStrip({ activeTimeframe, onSelect, allowed }: TimeframeChoiceProps) {
  const { t } = usePreferences();
  const [prefs, setPrefs] = useState<TimeframePrefs>(() => readTimeframePrefs(pageStorage()));
  const [open, setOpen] = useState(false);
  const [amount, setAmount] = useState('10');
  const [unit, setUnit] = useState<TimeframeUnit>('m');
  const root = useRef<HTMLDivElement>(null);

  const change = (fn: (p: TimeframePrefs) => TimeframePrefs) => setPrefs(updateTimeframePrefs(pageStorage(), fn));

  const units = useMemo(() => availableUnits(allowed), [allowed]);
  const usedUnit = effectiveUnit(unit, units);
  const pick = (code: string) => {
    onSelect(code);
    setOpen(false);
  };
  const add = () => {
    const code = customCode(amount, usedUnit);
    if (code === null || !allowed(code)) return;
    change((p) => addCustom(p, code));
    pick(code);
  };
  const cell = (code: string, custom: boolean) => (
    <span key={code} className={`qx-tf-cell${code === activeTimeframe ? ' active' : ''}`}>
      <button type="button" className="qx-tf-pick" onClick={() => pick(code)}>
        {code}
      </button>
      <button
        type="button"
        className={`qx-tf-star${prefs.pinned.includes(code) ? ' starred' : ''}`}
        title={t('tf.pinTooltip')}
        aria-label={`${t('tf.pinTooltip')} ${code}`}
        onClick={() => change((p) => togglePin(p, code))}>
        ★
      </button>
      {custom && (
        <button type="button" className="qx-tf-del" title={t('tf.deleteCustom')} aria-label={`${t('tf.deleteCustom')} ${code}`} onClick={() => change((p) => deleteCustom(p, code))}>
          ×
        </button>
      )}
    </span>
  );
  const customAllowed = prefs.custom.filter(allowed);

  return (
    <div className="qx-tf-strip" ref={root} role="group" aria-label={t('topbar.timeframeAria')}>
      {stripCodes(prefs, activeTimeframe, allowed).map((code) => (
        <button
          key={code}
          type="button"
          className={`qx-tf-btn${code === activeTimeframe ? ' active' : ''}`}
          title={t('topbar.timeframeHint', { tf: code })}
          onClick={() => onSelect(code)}>
          {code}
        </button>
      ))}
      <button type="button" className={`qx-tf-more${open ? ' active' : ''}`} title={t('tf.moreTooltip')} aria-label={t('tf.moreTooltip')} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        ▾
      </button>
      {open && (
        <Popover className="qx-tf-popover" label={t('tf.moreTooltip')} anchor={() => root.current} onClose={() => setOpen(false)}>
          {PRESET_SECTIONS.map((s) => {
            const codes = s.codes.filter(allowed);
            if (codes.length === 0) return null;
            return (
              <section key={s.titleKey} className="qx-tf-section" data-section={s.titleKey}>
                <div className="qx-tf-section-title">{t(s.titleKey)}</div>
                <div className="qx-tf-grid">{codes.map((c) => cell(c, false))}</div>
              </section>
            );
          })}
          {customAllowed.length > 0 && (
            <section className="qx-tf-section" data-section="tf.secCustom">
              <div className="qx-tf-section-title">{t('tf.secCustom')}</div>
              <div className="qx-tf-grid">{customAllowed.map((c) => cell(c, true))}</div>
            </section>
          )}
          <section className="qx-tf-section qx-tf-form">
            <div className="qx-tf-section-title">{t('tf.addCustomTitle')}</div>
            <input
              type="number"
              min={1}
              max={999}
              aria-label={t('tf.addCustomTitle')}
              value={amount}
              onChange={(e) => setAmount(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== 'Enter' || e.nativeEvent.isComposing || e.keyCode === 229) return;
                e.preventDefault();
                add();
              }}
            />
            <select aria-label={t('tf.unit')} value={usedUnit} onChange={(e) => setUnit(e.target.value as TimeframeUnit)}>
              {CUSTOM_UNITS.filter((u) => units.includes(u.unit)).map((u) => (
                <option key={u.unit} value={u.unit}>
                  {t(u.labelKey)}
                </option>
              ))}
            </select>
            <button type="button" className="qx-btn" onClick={add}>
              {t('tf.addBtn')}
            </button>
          </section>
        </Popover>
      )}
    </div>
  );
}

export function PaneIntervalSelect({ activeTimeframe, onSelect, allowed }: TimeframeChoiceProps) {
  const { t } = usePreferences();
  const [custom, setCustom] = useState<string[]>(() => readTimeframePrefs(pageStorage()).custom);
  const options = intervalOptions(custom, activeTimeframe, allowed);
  return (
    <select
      className="qx-pane-interval"
      aria-label={t('topbar.timeframeAria')}
      value={activeTimeframe}
      onFocus={() => setCustom(readTimeframePrefs(pageStorage()).custom)}
      onPointerDown={(e) => e.stopPropagation()}
      onChange={(e) => onSelect(e.target.value)}>
      {options.map((c) => (
        <option key={c} value={c}>
          {c}
        </option>
      ))}
    </select>
  );
}
