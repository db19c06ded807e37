// The settings dialog's Style tab: the sections the family table lists for the kind, in
// its order. The kind's own sub-style (levels, VWAP bands, profile) is the inputs panel
// in its style form.

import type { ComponentType } from 'react';
import { DrawingInputsPanel } from './DrawingInputsPanel';
import { Check } from './form_fields';
import { RectangleSection } from './RectangleSection';
import { StrokeRow } from './StrokeRow';
import { dashNameOfPattern, patternOfDashName, withDash } from './style_edit';
import type { StyleSection } from './settings_families';
import type { DrawingSettings } from './use_drawing_settings';

type Part = ComponentType<{ s: DrawingSettings }>;

function MainLine({ s }: { s: DrawingSettings }) {
  const style = s.working.style;
  return (
    <StrokeRow
      label={s.layout.lineLabel ?? s.t('drawSettings.line')}
      color={style.color}
      width={style.lineWidth}
      dash={dashNameOfPattern(style.lineDash)}
      onColor={(c) => s.setStyle({ color: c })}
      onWidth={(w) => s.setStyle({ lineWidth: w })}
      onDash={(d) => s.edit((w) => ({ ...w, style: withDash(w.style, patternOfDashName(d)) }))}
    />
  );
}

function KindStyle({ s }: { s: DrawingSettings }) {
  return <DrawingInputsPanel drawing={s.working} change={s.setStyle} tickSize={s.tickSize()} layout={s.layout} tab="style" />;
}

function FillField({ s }: { s: DrawingSettings }) {
  return (
    <label className="ds-field">
      <span>{s.t('drawSettings.fillBackground')}</span>
      <input type="text" placeholder="rgba(38, 166, 154, 0.14)" value={s.working.style.fillColor ?? ''} onChange={(e) => s.setStyle({ fillColor: e.target.value })} />
    </label>
  );
}

function ObjectActions({ s }: { s: DrawingSettings }) {
  const { t } = s;
  return (
    <div className="ds-row">
      <Check label={t('drawSettings.locked')} checked={s.working.locked} onChange={(on) => s.edit((w) => ({ ...w, locked: on }))} />
      <button
        type="button"
        className="qx-btn qx-btn-danger"
        aria-label={t('drawSettings.deleteDrawing')}
        title={t('drawSettings.deleteDrawing')}
        disabled={s.stale || s.lockedNow}
        onClick={s.remove}>
        {t('drawSettings.deleteDrawing')}
      </button>
    </div>
  );
}

const SECTIONS: Record<StyleSection, Part> = {
  line: MainLine,
  levels: KindStyle,
  vwap: KindStyle,
  profile: KindStyle,
  rectangle: RectangleSection,
  fill: FillField,
  objectActions: ObjectActions,
};

export function StyleTab({ s }: { s: DrawingSettings }) {
  return (
    <>
      {s.layout.style.map((name) => {
        const Section = SECTIONS[name];
        return <Section key={name} s={s} />;
      })}
    </>
  );
}
