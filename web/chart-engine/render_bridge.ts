// Studies and trade markers computed by the user's local bridge, drawn over our own
// chart: lines over the prices, a strip at the bottom of the main plot for studies that
// live on another scale, and markers on the drawings layer. The bridge is a program we
// do not control, so what it sends is read defensively here once and drawn as plain
// canvas text and strokes.

import type { Rect } from './panes';
import type { Ctx } from './pixel';
import { placedShift, placeInRoom, type LabelRequest, type LabelRoom } from './label_placement';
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

/** A marker as it is to be drawn: its point and where its label goes, null when the
 *  label has no room. */
export interface PlacedBridgeMarker {
  marker: BridgeStudyMarker;
  x: number;
  y: number;
  /** The point the label is written at (its centre, its top or bottom edge by side). */
  label: { x: number; y: number } | null;
}

const MARKER_FONT_PX = 10;

/**
 * Where the bridge's markers and their labels go, taking their room out of the pane's: the
 * strip of sub-pane studies first (the labels placed after these keep off it), then each
 * marker's triangle, then the labels, each beyond its triangle or moved a few pixels, and
 * left out where that finds no room (the strip, the pane's edge, a neighbour's label: the
 * earlier marker in the bridge's list keeps its own).
 */
export function placeBridgeMarkers(
  c: Ctx,
  inp: BridgePassInput,
  studies: readonly BridgeStudyOverlay[],
  markers: readonly BridgeStudyMarker[],
  room: LabelRoom,
): PlacedBridgeMarker[] {
  const { plot, theme } = inp;
  const strip = studies.some((st) => st.placement === 'SUB_PANE') ? bridgeStripRect(plot) : null;
  if (strip) room.taken.push({ x: plot.x, y: strip.top, width: plot.width, height: strip.height });
  const shown: PlacedBridgeMarker[] = [];
  for (const m of markers) {
    const at = markerPoint(inp, m);
    if (!at) continue;
    shown.push({ marker: m, x: at.x, y: at.y, label: null });
    // The triangle: 4 to 12 px from the price, up or down.
    room.taken.push({ x: at.x - 5, y: isShortMarker(m) ? at.y - 12 : at.y + 4, width: 10, height: 8 });
  }
  c.save();
  c.font = `600 ${MARKER_FONT_PX}px ${theme.fontFamily}`;
  const requests: LabelRequest[] = [];
  const withText = shown.filter((p) => p.marker.label !== '');
  for (const p of withText) {
    const w = Math.max(10, c.measureText(p.marker.label).width);
    requests.push({ box: { x: p.x - w / 2, y: labelTextY(p) - (isShortMarker(p.marker) ? LABEL_BOX_HEIGHT - 1 : 1), width: w, height: LABEL_BOX_HEIGHT }, priority: 0, slideY: 8 });
  }
  c.restore();
  const placed = placeInRoom(room, requests);
  withText.forEach((p, k) => {
    const r = requests[k]!;
    const got = placed[k]!;
    if (got.dropped) return;
    p.label = { x: p.x, y: labelTextY(p) + placedShift(r, got).dy };
  });
  return shown;
}

const LABEL_BOX_HEIGHT = MARKER_FONT_PX + 2;

/** Where a marker's label is written: its top 22 px below the price of a long marker, its
 *  bottom 18 px above the price of a short one, beyond the triangle. */
const labelTextY = (p: { marker: BridgeStudyMarker; y: number }): number => (isShortMarker(p.marker) ? p.y - 18 : p.y + 22);

/** Where a marker stands: on a bar in view, at a finite price; else nowhere. */
function markerPoint(inp: BridgePassInput, m: BridgeStudyMarker): { x: number; y: number } | null {
  const i = lookupBarIndexByTime(inp.timestamps, inp.length, m.time);
  if (i < 0 || i < inp.range.startIndex || i > inp.range.endIndex) return null;
  const y = inp.plot.y + inp.priceScale.priceToCoordinate(m.price);
  if (!Number.isFinite(y)) return null;
  return { x: inp.plot.x + inp.timeScale.indexToCoordinate(i), y };
}

/** The bridge's trade markers on the drawings layer, on bars in view only, each label
 *  where there is room for it on the whole plot. */
export function drawBridgeMarkers(c: Ctx, inp: BridgePassInput, markers: readonly BridgeStudyMarker[]): void {
  paintBridgeMarkers(c, inp, placeBridgeMarkers(c, inp, [], markers, { bounds: inp.plot, taken: [] }));
}

/** The markers as `placeBridgeMarkers` placed them. */
export function paintBridgeMarkers(c: Ctx, inp: BridgePassInput, placed: readonly PlacedBridgeMarker[]): void {
  const { plot, theme } = inp;
  if (placed.length === 0) return;
  c.save();
  c.beginPath();
  c.rect(plot.x, plot.y, plot.width, plot.height);
  c.clip();
  c.font = `600 ${MARKER_FONT_PX}px ${theme.fontFamily}`;
  c.textAlign = 'center';
  for (const { marker: m, x, y, label } of placed) {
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
    if (!label) continue;
    c.textBaseline = short ? 'bottom' : 'top';
    c.fillText(m.label, label.x, label.y);
  }
  c.restore();
}
