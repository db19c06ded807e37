// A compact line-style editor for secondary lines of the settings dialog: a sample that
// opens a colour, width and dash choice.

import { useState, type ReactNode } from 'react';
import { usePreferences } from '../workspace/i18n/preferences';
import { normaliseColour } from './style_edit';

export interface StrokeRowProps {
  label: string;
  toggle?: ReactNode;
  disabled?: boolean;
  color: string;
  width: number;
  dash: string;
  min?: number;
  max?: number;
  step?: number;
  onColor: (c: string) => void;
  onWidth: (w: number) => void;
  onDash: (d: 'solid' | 'dashed' | 'dotted') => void;
}

export function StrokeRow(p: StrokeRowProps) {
  const { t } = usePreferences();
  const [open, setOpen] = useState(false);
  const min = p.min ?? 0.1;
  const max = p.max ?? 48;
  const sample = normaliseColour(p.color, '#808080');
  return (
    <div className="qx-stroke-row">
      <div className="qx-stroke-head">
        {p.toggle ?? <span className="qx-stroke-label">{p.label}</span>}
        <button
          type="button"
          className="qx-stroke-sample"
          aria-label={p.label}
          aria-expanded={open}
          disabled={p.disabled}
          onClick={() => setOpen((o) => !o)}>
          <span className="qx-stroke-swatch" style={{ background: p.color }} />
          <svg width="28" height="8" aria-hidden="true">
            <line
              x1="1"
              y1="4"
              x2="27"
              y2="4"
              stroke={p.color}
              strokeWidth={Math.min(5, p.width)}
              strokeDasharray={p.dash === 'dotted' ? '2 3' : p.dash === 'dashed' ? '6 4' : undefined}
            />
          </svg>
        </button>
      </div>
      {open && !p.disabled && (
        <div className="qx-stroke-options">
          <label>
            {t('draw.modalColor')}
            <input type="color" value={sample} onChange={(e) => p.onColor(e.target.value)} />
          </label>
          <label>
            {`${t('draw.lineWidth')} (px)`}
            <input
              type="number"
              min={min}
              max={max}
              step={p.step ?? 'any'}
              defaultValue={p.width}
              onChange={(e) => {
                const v = Number(e.target.value);
                if (e.target.value.trim() !== '' && Number.isFinite(v) && v >= min && v <= max) p.onWidth(v);
              }}
            />
          </label>
          <label>
            {t('draw.lineStyle')}
            <select value={p.dash} onChange={(e) => p.onDash(e.target.value as 'solid' | 'dashed' | 'dotted')}>
              <option value="solid">{t('draw.dashSolid')}</option>
              <option value="dashed">{t('draw.dashDashed')}</option>
              <option value="dotted">{t('draw.dashDotted')}</option>
            </select>
          </label>
        </div>
      )}
    </div>
  );
}
