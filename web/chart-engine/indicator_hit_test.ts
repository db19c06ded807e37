// Which indicator plot a pointer is on, for the double click that opens its settings and
// the context menu that offers an alert on one of its outputs.

import type { ChartModel } from './chart_model';

export interface IndicatorHit {
  instanceId: string;
  ref?: string;
}

// Kinds whose outputs may be named as alert references from a hit.
const REF_KINDS = new Set(['RSI', 'MACD', 'EMA', 'SMA', 'WMA', 'VWAP', 'BOLL', 'SUPERTREND', 'EMA_RIBBON', 'SESSION_HL', 'DONCHIAN', 'VOL', 'KDJ', 'ATR', 'OBV', 'ADX']);

/** The indicator plot nearest to a point within 7 px, in the pane under it. */
export function hitTestIndicator(model: ChartModel, x: number, y: number): IndicatorHit | null {
  const m = model.layout.panes.find(
    (p) => !p.hiddenByMaximize && !p.collapsed && p.plotRect.height > 0 && y >= p.plotRect.y && y < p.plotRect.y + p.plotRect.height,
  );
  const paneScale = m ? model.paneScale(m.id) : undefined;
  if (!m || !paneScale) return null;
  const f = model.timeScale.coordinateToFloatIndex(x - m.plotRect.x);
  const d = Math.floor(f);
  const py = y - m.plotRect.y;
  const spacing = model.timeScale.barSpacing;
  let best = 7;
  let hit: IndicatorHit | null = null;
  for (const ind of model.indicators.list) {
    if (!ind.visible || ind.paneId !== m.id) continue;
    const scale = ind.scaleBinding === 'OWN_SCALE' && ind.ownPriceScale ? ind.ownPriceScale : paneScale;
    for (const s of ind.series) {
      if (s.plotType === 'STRUCTURE' || s.plotType === 'HIDDEN' || d < 0 || d >= s.length) continue;
      const k = Math.max(0, Math.min(s.length - 1, Math.round(f)));
      let dist: number;
      let limit = best;
      if (s.plotType === 'DOT' || s.plotType === 'MARKER_ABOVE' || s.plotType === 'MARKER_BELOW') {
        const v = s.values[k]!;
        if (!Number.isFinite(v)) continue;
        const shift = s.plotType === 'MARKER_ABOVE' ? -10 : s.plotType === 'MARKER_BELOW' ? 10 : 0;
        dist = Math.hypot(Math.abs(f - k) * spacing, py - (scale.priceToCoordinate(v) + shift));
        limit = best + 4;
      } else {
        const v = s.values[d]!;
        if (!Number.isFinite(v)) continue;
        if (s.plotType === 'HISTOGRAM' || s.plotType === 'VOLUME_BAR') {
          const zero = scale.priceToCoordinate(0);
          const top = scale.priceToCoordinate(s.values[k]!);
          const lo = Math.min(zero, top);
          const hi = Math.max(zero, top);
          dist = 4 + (py < lo ? lo - py : py > hi ? py - hi : 0);
        } else {
          const next = d + 1 < s.length && Number.isFinite(s.values[d + 1]!) ? s.values[d + 1]! : v;
          dist = Math.abs(py - scale.priceToCoordinate(v + (next - v) * (f - d)));
        }
      }
      if (!(dist <= limit)) continue;
      best = Math.min(best, dist);
      hit = REF_KINDS.has(ind.kind) ? { instanceId: ind.instanceId, ref: s.valueRef } : { instanceId: ind.instanceId };
    }
  }
  return hit;
}
