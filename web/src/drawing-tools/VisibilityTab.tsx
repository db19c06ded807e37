// The settings dialog's Visibility tab: a range of intervals per time unit, hiding the
// drawing, and the timeframe chips with "all timeframes" first.

import { useState } from 'react';
import { Check } from './form_fields';
import {
  isAllTimeframes,
  rangeOf,
  setRangeFrom,
  setRangeTo,
  setUnitShown,
  showOnAllTimeframes,
  timeframeChips,
  toggleTimeframe,
  VISIBILITY_UNITS,
} from './settings_logic';
import type { DrawingSettings } from './use_drawing_settings';

export function VisibilityTab({ s }: { s: DrawingSettings }) {
  const { t, working, edit } = s;
  return (
    <div className="ds-section">
      {VISIBILITY_UNITS.map((u) => {
        const range = rangeOf(working.style, u.unit);
        return (
          <div key={u.unit} className="ds-row" data-unit={u.unit}>
            <Check label={t(u.labelKey)} checked={range !== undefined} onChange={(on) => edit((w) => ({ ...w, style: setUnitShown(w.style, u.unit, on) }))} />
            {range && (
              <>
                <RangeField label={t('drawSettings.from')} value={range.min} onText={(text) => edit((w) => ({ ...w, style: setRangeFrom(w.style, u.unit, text) ?? w.style }))} />
                <RangeField label={t('drawSettings.to')} value={range.max} onText={(text) => edit((w) => ({ ...w, style: setRangeTo(w.style, u.unit, text) ?? w.style }))} />
              </>
            )}
          </div>
        );
      })}
      <Check label={t('drawSettings.hideDrawing')} checked={working.hidden === true} onChange={(on) => edit((w) => ({ ...w, hidden: on }))} />
      <div className="ds-chips">
        <button type="button" className={`qx-btn${isAllTimeframes(working) ? ' active' : ''}`} aria-pressed={isAllTimeframes(working)} onClick={() => edit((w) => showOnAllTimeframes(w))}>
          {t('drawSettings.allTimeframes')}
        </button>
        {timeframeChips(working.visibleTimeframes).map((tf) => {
          const on = working.visibleTimeframes.includes(tf);
          return (
            <button key={tf} type="button" className={`qx-btn${on ? ' active' : ''}`} aria-pressed={on} onClick={() => edit((w) => ({ ...w, visibleTimeframes: toggleTimeframe(w.visibleTimeframes, tf) }))}>
              {tf}
            </button>
          );
        })}
      </div>
    </div>
  );
}

function RangeField({ label, value, onText }: { label: string; value: number; onText: (text: string) => void }) {
  const [text, setText] = useState<string | null>(null);
  return (
    <label className="ds-field">
      <span>{label}</span>
      <input
        type="number"
        min={1}
        step={1}
        value={text ?? String(value)}
        onChange={(e) => {
          setText(e.target.value);
          onText(e.target.value);
        }}
        onBlur={() => setText(null)}
      />
    </label>
  );
}
