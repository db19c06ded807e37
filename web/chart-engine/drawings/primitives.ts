// The small pieces every drawing renderer, the hit test and the drawing controller stand
// on: the render context, projecting a drawing's anchors to pixels, pixel alignment,
// clipping of segments, rays and polygons, text measurement and box layouts, the
// measurement statistics between two anchors and the constrained placement point. All
// pure computation except canvas sizing and the three small canvas helpers at the end.

import {
  adjustmentRatio,
  barIndexAtTime,
  isScreenAnchoredKind,
  type DrawingObject,
} from '../drawing_model';
import { textWidth } from '../label_placement';
import type { BarBuffer } from '../bar_buffer';
import type { Rect } from '../panes';
import type { PriceScale } from '../price_scale';
import type { TimeScale } from '../time_scale';

export interface Point {
  x: number;
  y: number;
}

export interface DrawingRenderContext {
  plotRect: Rect;
  allPanesRect: Rect;
  priceAxisRect: Rect;
  timeAxisRect: Rect;
  timeScale: Pick<TimeScale, 'indexToCoordinate' | 'coordinateToFloatIndex' | 'getVisibleRange' | 'barSpacing'>;
  priceScale: Pick<PriceScale, 'priceToCoordinate' | 'coordinateToPrice' | 'formatPrice' | 'mode' | 'precision' | 'priceToInternal' | 'internalToPrice'>;
  buffer: Pick<BarBuffer, 'timestamps' | 'opens' | 'highs' | 'lows' | 'closes' | 'volumes' | 'length' | 'revision'>;
  barDurationMs: number;
  timeframe: string;
  adjCurrent: number | null;
  dpr: number;
  timezone: string;
  measureText?: (text: string) => number;
  measureFont?: (text: string, font: string) => number;
  tickSize?: number;
  // The loaded picture of an Image drawing's asset, or nothing while it loads.
  drawingImage?: (assetKey: string) => CanvasImageSource | null | undefined;
  // One-minute bars for volume profiles whose source is "minute", when the pane has them.
  profileMinutes?: Pick<BarBuffer, 'timestamps' | 'opens' | 'highs' | 'lows' | 'closes' | 'volumes' | 'length' | 'revision'>;
}

export interface DrawingProjection {
  anchorIndices: number[];
  anchorScreen: Point[];
  adjRatio: number;
  crossScale: boolean;
}

// A drawing with no bars under it, or one anchor that cannot be placed, is neither drawn
// nor hit: a half-placed drawing would mislead more than a missing one.
export function projectDrawing(drawing: DrawingObject, ctx: DrawingRenderContext): DrawingProjection | undefined {
  const anchors = drawing.anchors;
  if (!anchors || anchors.length === 0 || ctx.buffer.length <= 0) return undefined;
  const adjRatio = adjustmentRatio(drawing.adjBaseline, ctx.adjCurrent);
  const { plotRect: plot } = ctx;
  const anchorIndices: number[] = [];
  const anchorScreen: Point[] = [];
  const pinned = isScreenAnchoredKind(drawing.kind) && Number.isFinite(drawing.style?.annotation?.x) && Number.isFinite(drawing.style?.annotation?.y);
  for (let k = 0; k < anchors.length; k++) {
    const a = anchors[k]!;
    const index = barIndexAtTime(ctx.buffer.timestamps, ctx.buffer.length, a.utcMs, ctx.barDurationMs);
    if (index === undefined || !Number.isFinite(index) || !Number.isFinite(a.price)) return undefined;
    let x = plot.x + ctx.timeScale.indexToCoordinate(index);
    let y = plot.y + ctx.priceScale.priceToCoordinate(a.price * adjRatio);
    if (!Number.isFinite(x) || !Number.isFinite(y)) return undefined;
    if (pinned) {
      x = plot.x + drawing.style.annotation!.x! * plot.width;
      y = plot.y + drawing.style.annotation!.y! * plot.height;
    } else if (drawing.kind === 'Signpost' && k === 1) {
      x = anchorScreen[0]!.x;
    }
    anchorIndices.push(index);
    anchorScreen.push({ x, y });
  }
  const crossScale = (drawing.scaleMode === 'LOG') !== (ctx.priceScale.mode === 'LOG');
  return { anchorIndices, anchorScreen, adjRatio, crossScale };
}

export const alignStroke = (v: number, dpr: number): number => (Math.round(v * dpr) + 0.5) / dpr;
export const alignEdge = (v: number, dpr: number): number => Math.round(v * dpr) / dpr;

// Resets the backing store only when its size changes, so a canvas that is already right
// keeps what it shows.
export function sizeCanvas(canvas: HTMLCanvasElement, cssWidth: number, cssHeight: number, dpr: number, alpha = true): CanvasRenderingContext2D {
  const w = Math.max(1, Math.round(cssWidth * dpr));
  const h = Math.max(1, Math.round(cssHeight * dpr));
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
    canvas.style.width = `${cssWidth}px`;
    canvas.style.height = `${cssHeight}px`;
  }
  const ctx = canvas.getContext('2d', { alpha }) as CanvasRenderingContext2D | null;
  if (!ctx) throw new Error('Failed to acquire 2D canvas context');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  return ctx;
}

// ---- clipping --------------------------------------------------------------------------

const clipScratch = new Float64Array(4);

// Liang-Barsky into `out`; no allocation, so it can run for every segment of every frame.
export function clipSegmentInto(
  out: Float64Array,
  x0: number, y0: number, x1: number, y1: number,
  left: number, top: number, right: number, bottom: number,
): boolean {
  if (!Number.isFinite(x0) || !Number.isFinite(y0) || !Number.isFinite(x1) || !Number.isFinite(y1)) return false;
  const dx = x1 - x0;
  const dy = y1 - y0;
  let t0 = 0;
  let t1 = 1;
  const edge = (p: number, q: number): boolean => {
    if (Math.abs(p) < 1e-12) return q >= 0;
    const r = q / p;
    if (p < 0) {
      if (r > t1) return false;
      if (r > t0) t0 = r;
    } else {
      if (r < t0) return false;
      if (r < t1) t1 = r;
    }
    return true;
  };
  if (Math.abs(dx) < 1e-12) {
    if (x0 < left || x0 > right) return false;
  } else if (!edge(-dx, x0 - left) || !edge(dx, right - x0)) return false;
  if (Math.abs(dy) < 1e-12) {
    if (y0 < top || y0 > bottom) return false;
  } else if (!edge(-dy, y0 - top) || !edge(dy, bottom - y0)) return false;
  if (t0 > t1) return false;
  out[0] = x0 + t0 * dx;
  out[1] = y0 + t0 * dy;
  out[2] = x0 + t1 * dx;
  out[3] = y0 + t1 * dy;
  return Number.isFinite(out[0]) && Number.isFinite(out[1]) && Number.isFinite(out[2]) && Number.isFinite(out[3]);
}

export function clipSegment(
  x0: number, y0: number, x1: number, y1: number,
  left: number, top: number, right: number, bottom: number,
): [number, number, number, number] | undefined {
  if (!clipSegmentInto(clipScratch, x0, y0, x1, y1, left, top, right, bottom)) return undefined;
  return [clipScratch[0]!, clipScratch[1]!, clipScratch[2]!, clipScratch[3]!];
}

export function clipRay(
  x: number, y: number, dx: number, dy: number,
  left: number, top: number, right: number, bottom: number,
): [number, number, number, number] | undefined {
  const len = Math.hypot(dx, dy);
  if (!Number.isFinite(len) || len < 1e-9 || !Number.isFinite(x) || !Number.isFinite(y)) return undefined;
  const ux = dx / len;
  const uy = dy / len;
  let t0 = 0;
  let t1 = Infinity;
  const slab = (o: number, d: number, lo: number, hi: number): boolean => {
    if (Math.abs(d) < 1e-12) return o >= lo && o <= hi;
    let a = (lo - o) / d;
    let b = (hi - o) / d;
    if (a > b) [a, b] = [b, a];
    t0 = Math.max(t0, a);
    t1 = Math.min(t1, b);
    return true;
  };
  if (!slab(x, ux, left, right) || !slab(y, uy, top, bottom)) return undefined;
  if (!(t0 <= t1) || !Number.isFinite(t1) || t1 < 0) return undefined;
  return [x + t0 * ux, y + t0 * uy, x + t1 * ux, y + t1 * uy];
}

// Sutherland-Hodgman against the four edges in turn.
export function clipPolygon(points: readonly Point[], left: number, top: number, right: number, bottom: number): Point[] | undefined {
  type Side = { inside: (p: Point) => boolean; cross: (a: Point, b: Point) => Point | undefined };
  const vertical = (c: number, keepAbove: boolean): Side => ({
    inside: (p) => (keepAbove ? p.x >= c : p.x <= c),
    cross: (a, b) => {
      const d = b.x - a.x;
      if (Math.abs(d) < 1e-12) return undefined;
      const t = (c - a.x) / d;
      return { x: c, y: a.y + t * (b.y - a.y) };
    },
  });
  const horizontal = (c: number, keepAbove: boolean): Side => ({
    inside: (p) => (keepAbove ? p.y >= c : p.y <= c),
    cross: (a, b) => {
      const d = b.y - a.y;
      if (Math.abs(d) < 1e-12) return undefined;
      const t = (c - a.y) / d;
      return { x: a.x + t * (b.x - a.x), y: c };
    },
  });
  let poly: Point[] = points.slice();
  for (const side of [vertical(left, true), vertical(right, false), horizontal(top, true), horizontal(bottom, false)]) {
    if (poly.length === 0) break;
    const out: Point[] = [];
    let prev = poly[poly.length - 1]!;
    for (const cur of poly) {
      const pin = side.inside(prev);
      const cin = side.inside(cur);
      if (pin !== cin) {
        const c = side.cross(prev, cur);
        if (c) out.push(c);
      }
      if (cin) out.push(cur);
      prev = cur;
    }
    poly = out;
    if (poly.length < 3) return undefined;
  }
  return poly.length >= 3 ? poly : undefined;
}

// ---- text -------------------------------------------------------------------------------

export function estimateTextWidth(text: string): number {
  let w = 0;
  for (const ch of text) w += (ch.codePointAt(0) ?? 0) <= 255 ? 7.2 : 12.2;
  return w;
}

export function annotationFont(drawing: DrawingObject, defaultSize = 14): string {
  const a = drawing.style?.annotation;
  const parts: string[] = [];
  if (a?.italic) parts.push('italic');
  if (a?.bold) parts.push('bold');
  parts.push(`${a?.size ?? defaultSize}px`, 'sans-serif');
  return parts.join(' ');
}

export interface AnnotationBox {
  origin: Point;
  point: Point;
  size: number;
  cells: string[][];
  columnWidths: number[];
  width: number;
  height: number;
  x: number;
  y: number;
  lineHeight: number;
  hasLeader: boolean;
}

function annotationText(kind: string, drawing: DrawingObject, projection: DrawingProjection, ctx: DrawingRenderContext, expanded: boolean): string {
  const text = drawing.style?.text ?? '';
  const join = (parts: string[], sep: string) => parts.filter((p) => p !== '').join(sep);
  const price = () => {
    const p = drawing.anchors[0]!.price * projection.adjRatio;
    return ctx.priceScale.formatPrice(p);
  };
  switch (kind) {
    case 'PriceLabel':
    case 'PriceNote':
      return join([price(), text], ' ');
    case 'Pin':
      return expanded && text !== '' ? `◆ ${text}` : '◆';
    case 'Icon':
      return text || '★';
    case 'Emoji':
      return text || '🙂';
    case 'FlagMark':
      return '⚑';
    case 'Sticker':
      return text || '📈';
    case 'TradingIdea':
      return join([text || 'TradingView', drawing.style?.annotation?.url ?? ''], '\n');
    case 'XPost':
      return join([text || 'X', drawing.style?.annotation?.url ?? ''], '\n');
    case 'Image':
      return '▧';
    default:
      return text;
  }
}

export function annotationBox(
  kind: string,
  drawing: DrawingObject,
  projection: DrawingProjection,
  ctx: DrawingRenderContext,
  expanded: boolean,
): AnnotationBox {
  const pts = projection.anchorScreen;
  const origin = pts[0]!;
  const point = pts.length > 1 ? pts[1]! : origin;
  const ann = drawing.style?.annotation;
  const size = Math.min(96, Math.max(6, ann?.size ?? 14));
  const text = annotationText(kind, drawing, projection, ctx, expanded);
  const lines = text.split('\n');
  const cells = lines.map((l) => (kind === 'Table' ? l.split('\t') : [l]));
  const columns = Math.max(1, ...cells.map((r) => r.length));
  const font = annotationFont(drawing);
  const measure = (s: string): number => {
    if (ctx.measureFont) return ctx.measureFont(s, font);
    return [...s].length * size;
  };
  const columnWidths: number[] = [];
  for (let c = 0; c < columns; c++) {
    let w = 0;
    for (const row of cells) if (row[c] !== undefined) w = Math.max(w, measure(row[c]!));
    columnWidths.push(Math.max(w, size) + 12);
  }
  const lineHeight = size + 7;
  let width: number;
  let height: number;
  if (kind === 'Image') {
    width = ann?.width ?? 160;
    const aspect = ann?.aspect ? ann.aspect : 1;
    height = width / aspect;
  } else {
    width = columnWidths.reduce((a, b) => a + b, 0);
    height = lines.length * lineHeight + 4;
  }
  return { origin, point, size, cells, columnWidths, width, height, x: point.x, y: point.y - height, lineHeight, hasLeader: pts.length > 1 };
}

export interface TextBox {
  lines: string[];
  x: number;
  y: number;
  width: number;
  height: number;
  lineHeight: number;
}

export function textBox(drawing: DrawingObject, point: Point, measure: (text: string) => number = estimateTextWidth): TextBox {
  const raw = (drawing.style?.text || drawing.name || 'Text').trim();
  const lines = (raw === '' ? 'Text' : raw).split(/\r?\n/);
  const lineHeight = (drawing.style?.annotation?.size ?? 12) + 3;
  const widest = Math.max(0, ...lines.map((l) => measure(l)));
  const width = Math.ceil(Math.max(24, widest) + 16);
  const height = Math.ceil(lines.length * lineHeight + 10);
  return { lines, x: point.x, y: point.y - height / 2, width, height, lineHeight };
}

// ---- measurement ------------------------------------------------------------------------

export interface DrawingMeasurement {
  priceDelta: number;
  pricePct: number;
  barDelta: number;
  durationMs: number;
  durationLabel: string;
  totalVolume: number;
  isPositive: boolean;
}

export function formatDuration(ms: number): string {
  const s = Math.round(ms / 1000);
  if (!Number.isFinite(s) || s <= 0) return '0s';
  const parts: Array<[number, string]> = [
    [Math.floor(s / 86400), 'd'],
    [Math.floor(s / 3600) % 24, 'h'],
    [Math.floor(s / 60) % 60, 'm'],
    [s % 60, 's'],
  ];
  return parts.filter(([n]) => n !== 0).map(([n, u]) => `${n}${u}`).join(' ');
}

export function measureDrawing(drawing: DrawingObject, projection: DrawingProjection, ctx: DrawingRenderContext, withVolume = false): DrawingMeasurement {
  const a0 = drawing.anchors[0]!;
  const a1 = drawing.anchors[1] ?? a0;
  const p0 = a0.price * projection.adjRatio;
  const p1 = a1.price * projection.adjRatio;
  const priceDelta = p1 - p0;
  const i0 = projection.anchorIndices[0] ?? 0;
  const i1 = projection.anchorIndices[1] ?? i0;
  const durationMs = Math.abs(a1.utcMs - a0.utcMs);
  let totalVolume = 0;
  const n = ctx.buffer.length;
  if (withVolume && n > 0) {
    const from = Math.max(0, Math.round(Math.min(i0, i1)));
    const to = Math.min(n - 1, Math.round(Math.max(i0, i1)));
    for (let i = from; i <= to; i++) {
      const v = ctx.buffer.volumes[i]!;
      if (Number.isFinite(v)) totalVolume += v;
    }
  }
  return {
    priceDelta,
    pricePct: Math.abs(p0) <= 1e-12 ? 0 : (priceDelta / p0) * 100,
    barDelta: Math.round(i1 - i0),
    durationMs,
    durationLabel: formatDuration(durationMs),
    totalVolume,
    isPositive: priceDelta >= 0,
  };
}

export function formatAdaptivePrice(value: number, precision: number): string {
  if (!Number.isFinite(value)) return '--';
  let p = precision;
  const a = Math.abs(value);
  if (a > 0 && a < 0.001 && p < 6) p = Math.min(10, Math.ceil(-Math.log10(a)) + 3);
  return value.toFixed(Math.max(0, Math.min(100, p)));
}

export function measurementLabels(
  drawing: DrawingObject,
  m: DrawingMeasurement,
  ctx: DrawingRenderContext,
  sign: string,
): { price: string; time: string } {
  const st = drawing.style?.measurement ?? {};
  const price: string[] = [];
  if (st.price !== false) price.push(`${sign}${formatAdaptivePrice(Math.abs(m.priceDelta), ctx.priceScale.precision)}`);
  if (st.percent !== false && drawing.anchors[0]!.price !== 0) price.push(`(${sign}${Math.abs(m.pricePct).toFixed(2)}%)`);
  if (st.ticks === true && ctx.tickSize && ctx.tickSize > 0) price.push(`${Math.round(m.priceDelta / ctx.tickSize)} ticks`);
  const time: string[] = [];
  if (st.bars !== false) {
    const b = Math.abs(m.barDelta);
    time.push(`${b} ${b === 1 ? 'bar' : 'bars'}`);
  }
  if (st.duration === true || (st.duration === undefined && drawing.kind !== 'InfoLine')) time.push(m.durationLabel);
  if (st.volume === true) time.push(`Vol ${m.totalVolume.toLocaleString()}`);
  return { price: price.join(' '), time: time.join(' · ') };
}

// ---- constrained placement --------------------------------------------------------------

const DIAGONAL_KINDS = new Set(['TrendLine', 'Ray', 'ExtendedLine', 'InfoLine', 'ArrowLine', 'Channel']);

export interface ConstrainedPoint {
  x: number;
  y: number;
  exactDisplayPrice?: number;
  exactUtcMs?: number;
}

export function constrainDrawingPoint(
  kind: string,
  start: Point,
  pointer: Point,
  firstAnchor: { utcMs: number; price: number },
  adjRatio: number,
): ConstrainedPoint {
  const dx = pointer.x - start.x;
  const dy = pointer.y - start.y;
  if (kind === 'Rect' || kind === 'Ellipse') {
    const u = Math.max(Math.abs(dx), Math.abs(dy));
    return { x: start.x + (dx < 0 ? -u : u), y: start.y + (dy < 0 ? -u : u) };
  }
  if (!DIAGONAL_KINDS.has(kind)) return { x: pointer.x, y: pointer.y };
  if (Math.abs(dx) < 1e-6 && Math.abs(dy) < 1e-6) return { x: pointer.x, y: pointer.y };
  const octant = ((Math.round(Math.atan2(dy, dx) / (Math.PI / 4)) % 8) + 8) % 8;
  if (octant === 0 || octant === 4) return { x: pointer.x, y: start.y, exactDisplayPrice: firstAnchor.price * adjRatio };
  if ((octant === 2 || octant === 6) && kind !== 'Channel') return { x: start.x, y: pointer.y, exactUtcMs: firstAnchor.utcMs };
  const g = Math.max(4, (Math.abs(dx) + Math.abs(dy)) / 2);
  return { x: start.x + g * (dx < 0 ? -1 : 1), y: start.y + g * (dy < 0 ? -1 : 1) };
}

// ---- canvas helpers ---------------------------------------------------------------------

export function withAlpha(colour: string, alpha: number): string {
  let r = 56;
  let g = 189;
  let b = 248;
  const m6 = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour);
  const m3 = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(colour);
  if (m6) [r, g, b] = [parseInt(m6[1]!, 16), parseInt(m6[2]!, 16), parseInt(m6[3]!, 16)];
  else if (m3) [r, g, b] = [parseInt(m3[1]! + m3[1]!, 16), parseInt(m3[2]! + m3[2]!, 16), parseInt(m3[3]! + m3[3]!, 16)];
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

export function strokePolyline(c: CanvasRenderingContext2D, points: readonly Point[], colour: string, width: number, dash: readonly number[] = []): void {
  if (points.length < 2) return;
  c.strokeStyle = colour;
  c.lineWidth = width;
  if (points.length === 2) {
    const [a, b] = [points[0]!, points[1]!];
    const len = Math.hypot(b.x - a.x, b.y - a.y);
    if (len < 1.5) {
      // A degenerate line still shows as a short solid mark instead of vanishing.
      const ux = len < 1e-6 ? 1 : (b.x - a.x) / len;
      const uy = len < 1e-6 ? 0 : (b.y - a.y) / len;
      const mx = (a.x + b.x) / 2;
      const my = (a.y + b.y) / 2;
      c.setLineDash([]);
      c.beginPath();
      c.moveTo(mx - ux * 0.75, my - uy * 0.75);
      c.lineTo(mx + ux * 0.75, my + uy * 0.75);
      c.stroke();
      return;
    }
  }
  c.setLineDash(dash as number[]);
  c.beginPath();
  c.moveTo(points[0]!.x, points[0]!.y);
  for (let i = 1; i < points.length; i++) c.lineTo(points[i]!.x, points[i]!.y);
  c.stroke();
  c.setLineDash([]);
}

export function drawLabelPill(c: CanvasRenderingContext2D, x: number, y: number, text: string, colour: string, font: string, background: string): void {
  const w = Math.ceil(textWidth(c, font, text));
  c.font = font;
  const prevAlpha = c.globalAlpha;
  c.globalAlpha = prevAlpha * 0.82;
  c.fillStyle = background;
  c.fillRect(Math.round(x - 4), Math.round(y - 7.5), Math.round(w + 8), 15);
  c.globalAlpha = prevAlpha;
  c.fillStyle = colour;
  c.textAlign = 'left';
  c.textBaseline = 'middle';
  c.fillText(text, x, y + 0.5);
}

export function drawAxisBadge(c: CanvasRenderingContext2D, axis: Rect, y: number, text: string, background: string, textColour: string, monoFamily: string): void {
  const top = Math.round(Math.min(axis.y + axis.height - 19, Math.max(axis.y + 1, y - 9)));
  c.fillStyle = background;
  c.fillRect(axis.x + 1, top, axis.width - 2, 18);
  c.fillStyle = textColour;
  c.font = `600 10.5px ${monoFamily}`;
  c.textAlign = 'left';
  c.textBaseline = 'middle';
  c.fillText(text, axis.x + 7, top + 9.36);
}
