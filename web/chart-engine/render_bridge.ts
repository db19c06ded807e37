// Studies and trade markers computed by the user's local bridge, drawn over our own
// chart: lines over the prices, a strip at the bottom of the main plot for studies that
// live on another scale, and markers on the drawings layer. The bridge is a program we
// do not control, so what it sends is read defensively here once and drawn as plain
// canvas text and strokes.

import type { Rect } from './panes';
import type { Ctx } from './pixel';
import type { PriceScale } from './price_scale';
import { studyColor } from './readable_color';
import type { ChartTheme } from './theme';
import type { TimeScale, VisibleRange } from './time_scale';

export interface BridgeStudySeries {
  /** [time UTC ms, value] in the bridge's order. */
  points: ReadonlyArray<readonly [number, number]>;
  color: string;
  lineWidth: number;
  lineDash: number[];
}

export interface BridgeStudyOverlay {
  name: string;
  /** "SUB_PANE" puts the study into the strip under the prices; anything else over them. */
  placement: string;
  series: BridgeStudySeries[];
}

export interface BridgeStudyMarker {
  time: number;
  price: number;
  label: string;
  side: string;
  color: string;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number => (typeof v === 'number' ? v : NaN);

function readSeries(raw: unknown): BridgeStudySeries | null {
  if (!raw || typeof raw !== 'object') return null;
  const s = raw as Record<string, unknown>;
  const points: Array<readonly [number, number]> = [];
  if (Array.isArray(s.points)) {
    for (const p of s.points) {
      if (Array.isArray(p) && p.length >= 2) points.push([num(p[0]), num(p[1])]);
    }
  }
  const width = num(s.lineWidth);
  const dash = Array.isArray(s.lineDash) && s.lineDash.every((d) => typeof d === 'number' && Number.isFinite(d) && d >= 0) ? (s.lineDash as number[]) : [];
  return { points, color: text(s.color), lineWidth: Number.isFinite(width) && width > 0 ? width : 0, lineDash: [...dash] };
}

/** The bridge's overlays as the engine draws them; entries that are not objects are dropped. */
export function readBridgeStudies(raw: readonly unknown[]): BridgeStudyOverlay[] {
  const out: BridgeStudyOverlay[] = [];
  for (const r of raw) {
    if (!r || typeof r !== 'object') continue;
    const o = r as Record<string, unknown>;
    const series = Array.isArray(o.series) ? o.series.map(readSeries).filter((s): s is BridgeStudySeries => s !== null) : [];
    out.push({ name: text(o.name), placement: text(o.placement), series });
  }
  return out;
}

export function readBridgeMarkers(raw: readonly unknown[]): BridgeStudyMarker[] {
  const out: BridgeStudyMarker[] = [];
  for (const r of raw) {
    if (!r || typeof r !== 'object') continue;
    const m = r as Record<string, unknown>;
    out.push({ time: num(m.time), price: num(m.price), label: text(m.label), side: text(m.side), color: text(m.color) });
  }
  return out;
}

export const isShortMarker = (m: Pick<BridgeStudyMarker, 'side'>): boolean => m.side.toUpperCase() === 'SHORT';

/**
 * The bar a bridge time belongs to: the bar of exactly that time or the last one before
 * it; -1 before the first bar and after the last, where we have no bar to put it on.
 */
export function lookupBarIndexByTime(timestamps: ArrayLike<number>, length: number, time: number): number {
  if (length === 0 || !Number.isFinite(time)) return -1;
  if (time < timestamps[0]! || time > timestamps[length - 1]!) return -1;
  let lo = 0;
  let hi = length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >>> 1;
    if (timestamps[mid]! <= time) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export interface BridgePassInput {
  plot: Rect;
  theme: ChartTheme;
  timestamps: ArrayLike<number>;
  length: number;
  range: VisibleRange;
  timeScale: Pick<TimeScale, 'indexToCoordinate'>;
  priceScale: Pick<PriceScale, 'priceToCoordinate'>;
}

/** Height and top of the strip of sub-pane studies, or null when the plot is too low for one. */
export function bridgeStripRect(plot: Rect): { top: number; height: number } | null {
  if (plot.height < 160) return null;
  const height = Math.min(76, Math.max(46, Math.round(plot.height * 0.16)));
  return { top: plot.y + plot.height - height - 4, height };
}

// Walks a series inside the visible time window; a point outside it, or one that gives no
// finite pixel, breaks the line rather than bridging a gap the bridge left.
function strokeSeries(c: Ctx, inp: BridgePassInput, s: BridgeStudySeries, window: [number, number], yOf: (v: number) => number): void {
  c.beginPath();
  let pen = false;
  for (const [t, v] of s.points) {
    if (!(t >= window[0] && t <= window[1]) || !Number.isFinite(v)) {
      pen = false;
      continue;
    }
    const i = lookupBarIndexByTime(inp.timestamps, inp.length, t);
    const x = i < 0 ? NaN : inp.plot.x + inp.timeScale.indexToCoordinate(i);
    const y = yOf(v);
    if (!Number.isFinite(x) || !Number.isFinite(y)) {
      pen = false;
      continue;
    }
    if (pen) c.lineTo(x, y);
    else c.moveTo(x, y);
    pen = true;
  }
  c.stroke();
}

export function drawBridgeStudies(c: Ctx, inp: BridgePassInput, studies: readonly BridgeStudyOverlay[]): void {
  const { plot, range } = inp;
  const from = Math.max(0, range.startIndex);
  const to = Math.min(inp.length - 1, range.endIndex);
  if (studies.length === 0 || to < from) return;
  const window: [number, number] = [inp.timestamps[from]!, inp.timestamps[to]!];
  c.save();
  c.beginPath();
  c.rect(plot.x, plot.y, plot.width, plot.height);
  c.clip();
  c.lineJoin = 'round';
  const strip: BridgeStudyOverlay[] = [];
  for (const study of studies) {
    if (study.placement === 'SUB_PANE') {
      strip.push(study);
      continue;
    }
    for (const s of study.series) {
      c.strokeStyle = studyColor(inp.theme, s.color || '#22d3ee');
      c.lineWidth = s.lineWidth || 1.5;
      c.setLineDash(s.lineDash);
      strokeSeries(c, inp, s, window, (v) => plot.y + inp.priceScale.priceToCoordinate(v));
    }
  }
  c.setLineDash([]);
  const rect = strip.length > 0 ? bridgeStripRect(plot) : null;
  if (rect) drawStrip(c, inp, strip, window, rect);
  c.restore();
}

function drawStrip(c: Ctx, inp: BridgePassInput, strip: readonly BridgeStudyOverlay[], window: [number, number], rect: { top: number; height: number }): void {
  const { plot, theme } = inp;
  const { top, height: h } = rect;
  c.fillStyle = theme.studyStripBg;
  c.fillRect(plot.x, top, plot.width, h);
  c.strokeStyle = theme.studyStripBorder;
  c.lineWidth = 1;
  c.beginPath();
  c.moveTo(plot.x, top + 0.5);
  c.lineTo(plot.x + plot.width, top + 0.5);
  c.stroke();
  let min = Infinity;
  let max = -Infinity;
  for (const study of strip) {
    for (const s of study.series) {
      for (const [t, v] of s.points) {
        if (!(t >= window[0] && t <= window[1]) || !Number.isFinite(v)) continue;
        if (v < min) min = v;
        if (v > max) max = v;
      }
    }
  }
  if (!Number.isFinite(min) || !Number.isFinite(max)) return;
  const span = Math.max(1e-9, max - min);
  const yOf = (v: number) => top + h - 6 - ((v - min) / span) * (h - 16);
  for (const study of strip) {
    for (const s of study.series) {
      c.strokeStyle = studyColor(theme, s.color || '#a78bfa');
      c.lineWidth = s.lineWidth || 1.4;
      c.setLineDash(s.lineDash);
      strokeSeries(c, inp, s, window, yOf);
    }
  }
  c.setLineDash([]);
  c.fillStyle = theme.textMuted;
  c.font = `600 10px ${theme.monoFontFamily}`;
  c.textAlign = 'left';
  c.textBaseline = 'top';
  c.fillText(stripCaption(strip), plot.x + 8, top + 3);
}

const stripCaption = (strip: readonly BridgeStudyOverlay[]): string => `Py: ${strip.map((s) => s.name).join(' · ')}`;

/**
 * The boxes the bridge's own texts take on the plot (the strip's caption, each marker with
 * its label), so that the labels of drawings can keep off them.
 */
export function bridgeLabelBoxes(c: Ctx, inp: BridgePassInput, studies: readonly BridgeStudyOverlay[], markers: readonly BridgeStudyMarker[]): Rect[] {
  const { plot, theme } = inp;
  const out: Rect[] = [];
  c.save();
  const strip = studies.filter((st) => st.placement === 'SUB_PANE');
  const rect = strip.length > 0 ? bridgeStripRect(plot) : null;
  if (rect) {
    c.font = `600 10px ${theme.monoFontFamily}`;
    out.push({ x: plot.x + 8, y: rect.top + 3, width: c.measureText(stripCaption(strip)).width, height: 12 });
  }
  c.font = `600 10px ${theme.fontFamily}`;
  for (const m of markers) {
    const at = markerPoint(inp, m);
    if (!at) continue;
    const w = Math.max(10, c.measureText(m.label).width);
    // The triangle and the label beyond it: 4 to 34 px from the price, up or down.
    out.push({ x: at.x - w / 2, y: isShortMarker(m) ? at.y - 34 : at.y + 4, width: w, height: 30 });
  }
  c.restore();
  return out;
}

/** Where a marker stands: on a bar in view, at a finite price; else nowhere. */
function markerPoint(inp: BridgePassInput, m: BridgeStudyMarker): { x: number; y: number } | null {
  const i = lookupBarIndexByTime(inp.timestamps, inp.length, m.time);
  if (i < 0 || i < inp.range.startIndex || i > inp.range.endIndex) return null;
  const y = inp.plot.y + inp.priceScale.priceToCoordinate(m.price);
  if (!Number.isFinite(y)) return null;
  return { x: inp.plot.x + inp.timeScale.indexToCoordinate(i), y };
}

/** The bridge's trade markers on the drawings layer, on bars in view only. */
export function drawBridgeMarkers(c: Ctx, inp: BridgePassInput, markers: readonly BridgeStudyMarker[]): void {
  const { plot, theme } = inp;
  if (markers.length === 0) return;
  c.save();
  c.beginPath();
  c.rect(plot.x, plot.y, plot.width, plot.height);
  c.clip();
  c.font = `600 10px ${theme.fontFamily}`;
  c.textAlign = 'center';
  for (const m of markers) {
    const at = markerPoint(inp, m);
    if (!at) continue;
    const { x, y } = at;
    const short = isShortMarker(m);
    const colour = m.color ? studyColor(theme, m.color) : short ? theme.downColor : theme.upColor;
    const dir = short ? -1 : 1;
    c.fillStyle = colour;
    c.beginPath();
    c.moveTo(x, y + 4 * dir);
    c.lineTo(x + 5, y + 12 * dir);
    c.lineTo(x - 5, y + 12 * dir);
    c.closePath();
    c.fill();
    c.textBaseline = short ? 'bottom' : 'top';
    c.fillText(m.label, x, short ? y - 18 : y + 22);
  }
  c.restore();
}
