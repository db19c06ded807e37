// The rectangle's own style section: extension, border, middle line and background. The
// fill colour and opacity open from the background's swatch; the swatch shows the fill
// the chart will draw.

import { Check, Choice, NumField } from './form_fields';
import { StrokeRow } from './StrokeRow';
import { dashNameOfPattern, normaliseColour, patternOfDashName, rgbaAlpha, withDash } from './style_edit';
import type { DrawingSettings } from './use_drawing_settings';

export function RectangleSection({ s }: { s: DrawingSettings }) {
  const { t, setRect, setStyle } = s;
  const style = s.working.style;
  const rect = style.rectangle ?? {};
  const opacityShown = rect.opacity ?? (style.fillColor ? Math.round((rgbaAlpha(style.fillColor) ?? 1) * 100) : 14);
  const swatchBase = style.fillColor ?? style.color;
  const swatch =
    rect.opacity !== undefined
      ? `color-mix(in srgb, ${normaliseColour(swatchBase, '#808080')} ${rect.opacity}%, transparent)`
      : style.fillColor
        ? style.fillColor
        : `color-mix(in srgb, ${normaliseColour(swatchBase, '#808080')} 14%, transparent)`;
  const background = rect.background ?? true;
  return (
    <div className="ds-section" data-family="rect">
      <Choice
        label={t('drawSettings.extend')}
        value={rect.extend ?? 'none'}
        options={[
          ['none', t('drawSettings.none')],
          ['left', t('drawSettings.left')],
          ['right', t('drawSettings.right')],
          ['both', t('drawSettings.both')],
        ]}
        onChange={(v) => setRect({ extend: v })}
      />
      <StrokeRow
        label={t('drawSettings.border')}
        color={style.color}
        width={style.lineWidth}
        dash={dashNameOfPattern(style.lineDash)}
        onColor={(c) => setStyle({ color: c })}
        onWidth={(w) => setStyle({ lineWidth: w })}
        onDash={(d) => s.edit((w) => ({ ...w, style: withDash(w.style, patternOfDashName(d)) }))}
      />
      <StrokeRow
        label={t('drawSettings.middleLineStyle')}
        toggle={<Check label={t('drawSettings.middleLine')} checked={rect.middleLine === true} onChange={(on) => setRect({ middleLine: on })} />}
        disabled={rect.middleLine !== true}
        color={rect.middleColor ?? style.color}
        width={rect.middleWidth ?? 1}
        dash={rect.middleDash ?? 'dashed'}
        onColor={(c) => setRect({ middleColor: c })}
        onWidth={(w) => setRect({ middleWidth: w })}
        onDash={(d) => setRect({ middleDash: d })}
      />
      <div className="ds-row">
        <Check label={t('drawSettings.background')} checked={background} onChange={(on) => setRect({ background: on })} />
        <button type="button" className="qx-stroke-sample" aria-label={t('drawSettings.fillBackground')} aria-expanded={s.fillOpen} disabled={!background} onClick={s.toggleFill}>
          <span className="qx-stroke-swatch" style={{ background: swatch }} />
        </button>
      </div>
      {s.fillOpen && background && (
        <>
          <label className="ds-field">
            <span>{t('drawSettings.fillBackground')}</span>
            <input type="text" placeholder="rgba(38, 166, 154, 0.14)" value={style.fillColor ?? ''} onChange={(e) => setStyle({ fillColor: e.target.value })} />
          </label>
          <NumField label={t('drawSettings.opacity')} value={opacityShown} min={0} max={100} onValue={(v) => setRect({ opacity: v })} />
        </>
      )}
    </div>
  );
}
