// The settings dialog's Coordinates tab: per anchor a UTC date-time and a price, each
// where the kind has that coordinate. A change is written only when both are numbers.

import type { DrawingSettings } from './use_drawing_settings';

function utcInput(ms: number): string {
  if (!Number.isFinite(ms)) return '';
  return new Date(ms).toISOString().slice(0, 23);
}

export function CoordinatesTab({ s }: { s: DrawingSettings }) {
  const fields = s.layout.coordinates;
  return (
    <div className="ds-section">
      {s.working.anchors.map((a, i) => {
        const replace = (utcMs: number, price: number) => {
          if (!Number.isFinite(utcMs) || !Number.isFinite(price)) return;
          s.edit((w) => ({ ...w, anchors: w.anchors.map((x, k) => (k === i ? { utcMs, price } : x)) }));
        };
        return (
          <div key={i} className="ds-row" data-anchor={i + 1}>
            {fields.includes('time') && (
              <label className="ds-field">
                <span>{`#${i + 1} UTC`}</span>
                <input type="datetime-local" step="0.001" value={utcInput(a.utcMs)} onChange={(e) => replace(Date.parse(`${e.target.value}Z`), a.price)} />
              </label>
            )}
            {fields.includes('price') && (
              <label className="ds-field">
                <span>{s.t('drawSettings.price')}</span>
                <input type="number" step="any" defaultValue={a.price} onChange={(e) => e.target.value.trim() !== '' && replace(a.utcMs, Number(e.target.value))} />
              </label>
            )}
          </div>
        );
      })}
    </div>
  );
}
