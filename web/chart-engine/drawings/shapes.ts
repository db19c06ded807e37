// What each drawing kind looks like on screen, as plain geometry: the polylines it
// strokes, the polygons it fills and the labels it writes. The renderer paints this and
// the hit test measures against the same lists, so what you see is what you can grab.

import {
  activeFibLevels,
  drawingPricesAt,
  familyRatios,
  fibLevelColor,
  fromScaleSpace,
  isAnnotationKind,
  isFanKind,
  isPatternKind,
  isShapeKind,
  isStudyKind,
  patternGuidePairs,
  patternLabels,
  pitchforkRays,
  toScaleSpace,
  type DrawingObject,
} from '../../src/drawing-tools';
import { anchoredVwapSeries, volumeProfile } from './vwap_profile';
import {
  clipRay,
  clipSegment,
  formatAdaptivePrice,
  measureDrawing,
  measurementLabels,
  withAlpha,
  type DrawingProjection,
  type DrawingRenderContext,
  type Point,
} from './primitives';

export interface Stroke {
  pts: Point[];
  color: string;
  width?: number;
  dash?: number[];
}

export interface Fill {
  pts: Point[];
  color: string;
  // Distance reported for a pointer inside this fill: a weak hit so that lines win.
  hitDistance?: number;
}

export interface Label {
  x: number;
  y: number;
  text: string;
  color: string;
  background?: string;
  align?: CanvasTextAlign;
}

export interface DrawingShape {
  strokes: Stroke[];
  fills: Fill[];
  labels: Label[];
  // Price-axis badges a drawing asks for.
  badges: Array<{ y: number; text: string; bg: string }>;
}

const EXTEND = 24;
const DASH_GUIDE = [4, 3];
const DASH_CONNECTOR = [3, 3];
const DASH_MID = [4, 4];

function far(ctx: DrawingRenderContext) {
  const p = ctx.plotRect;
  return { left: p.x - EXTEND, top: p.y - EXTEND, right: p.x + p.width + EXTEND, bottom: p.y + p.height + EXTEND };
}

function seg(a: Point, b: Point): Point[] {
  return [a, b];
}

function clipped(a: Point, b: Point, ctx: DrawingRenderContext, mode: 'segment' | 'ray' | 'line'): Point[] | undefined {
  const r = far(ctx);
  if (mode === 'segment') {
    const c = clipSegment(a.x, a.y, b.x, b.y, r.left, r.top, r.right, r.bottom);
    return c ? [{ x: c[0], y: c[1] }, { x: c[2], y: c[3] }] : undefined;
  }
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  if (Math.hypot(dx, dy) < 1e-9) return [a, b];
  const fwd = clipRay(a.x, a.y, dx, dy, r.left, r.top, r.right, r.bottom);
  if (mode === 'ray') return fwd ? [{ x: fwd[0], y: fwd[1] }, { x: fwd[2], y: fwd[3] }] : undefined;
  const back = clipRay(a.x, a.y, -dx, -dy, r.left, r.top, r.right, r.bottom);
  if (!fwd && !back) return undefined;
  const p0 = back ? { x: back[2], y: back[3] } : a;
  const p1 = fwd ? { x: fwd[2], y: fwd[3] } : a;
  return [p0, p1];
}

class Builder {
  readonly shape: DrawingShape = { strokes: [], fills: [], labels: [], badges: [] };
  constructor(readonly d: DrawingObject, readonly pr: DrawingProjection, readonly ctx: DrawingRenderContext) {}
  get color() { return this.d.style.color; }
  get pts() { return this.pr.anchorScreen; }
  stroke(pts: Point[] | undefined, color = this.color, dash?: number[], width?: number) {
    if (pts && pts.length >= 2) this.shape.strokes.push({ pts, color, dash, width });
  }
  fill(pts: Point[], color: string | undefined, hitDistance = 6) {
    if (color && pts.length >= 3) this.shape.fills.push({ pts, color, hitDistance });
  }
  label(x: number, y: number, text: string, color = this.color, background?: string, align: CanvasTextAlign = 'left') {
    if (text !== '') this.shape.labels.push({ x, y, text, color, background, align });
  }
  // Screen point of a bar index and a displayed price.
  at(index: number, price: number): Point {
    const p = this.ctx.plotRect;
    return { x: p.x + this.ctx.timeScale.indexToCoordinate(index), y: p.y + this.ctx.priceScale.priceToCoordinate(price) };
  }
  xAt(index: number): number {
    return this.ctx.plotRect.x + this.ctx.timeScale.indexToCoordinate(index);
  }
  yAt(price: number): number {
    return this.ctx.plotRect.y + this.ctx.priceScale.priceToCoordinate(price);
  }
  get plotLeft() { return this.ctx.plotRect.x; }
  get plotRight() { return this.ctx.plotRect.x + this.ctx.plotRect.width; }
  get plotTop() { return this.ctx.plotRect.y; }
  get plotBottom() { return this.ctx.plotRect.y + this.ctx.plotRect.height; }
  fmt(price: number) { return this.ctx.priceScale.formatPrice(price); }
}

// ---- line kinds -------------------------------------------------------------------------

function lineKinds(b: Builder): boolean {
  const { d, pts } = b;
  const [p0, p1] = [pts[0]!, pts[1] ?? pts[0]!];
  switch (d.kind) {
    case 'HLine':
    case 'HRay':
    case 'CrossLine': {
      const price = d.anchors[0]!.price * b.pr.adjRatio;
      const inY = p0.y >= b.plotTop - 2 && p0.y <= b.plotBottom + 2;
      const start = d.kind === 'HRay' ? Math.max(b.plotLeft, p0.x) : b.plotLeft - EXTEND;
      const horizontal = inY && start <= b.plotRight;
      if (horizontal) b.stroke([{ x: start, y: p0.y }, { x: b.plotRight + EXTEND, y: p0.y }]);
      if (d.kind === 'CrossLine') b.stroke([{ x: p0.x, y: b.plotTop - EXTEND }, { x: p0.x, y: b.plotBottom + EXTEND }]);
      if (horizontal && d.style.measurement?.priceBadge !== false) b.shape.badges.push({ y: p0.y, text: b.fmt(price), bg: b.color });
      if (horizontal && d.name && d.kind !== 'CrossLine') b.label(d.kind === 'HRay' ? start + 8 : b.plotLeft + 10, p0.y - 10, d.name, b.color, '#0b0e14');
      return true;
    }
    case 'VLine': {
      const r = b.ctx.allPanesRect;
      b.stroke([{ x: p0.x, y: r.y }, { x: p0.x, y: r.y + r.height }]);
      return true;
    }
    case 'TrendLine':
    case 'InfoLine':
    case 'ArrowLine':
      b.stroke(pts.length > 1 ? crossScalePath(b, 0, 1, 0, 1) ?? clipped(p0, p1, b.ctx, 'segment') : undefined);
      if (d.kind === 'ArrowLine') arrowHead(b, p0, p1);
      if (d.kind === 'InfoLine' && pts.length > 1) {
        const m = measureDrawing(d, b.pr, b.ctx);
        const l = measurementLabels(d, m, b.ctx, m.isPositive ? '+' : '-');
        b.label(p1.x + 8, p1.y - 8, l.price, b.color, '#131926');
        b.label(p1.x + 8, p1.y + 8, l.time, b.color, '#131926');
      }
      return true;
    case 'Ray':
      b.stroke(pts.length > 1 ? crossScalePath(b, 0, 1, 0, 40) ?? clipped(p0, p1, b.ctx, 'ray') : undefined);
      return true;
    case 'ExtendedLine':
      b.stroke(pts.length > 1 ? crossScalePath(b, 0, 1, -40, 40) ?? clipped(p0, p1, b.ctx, 'line') : undefined);
      return true;
    case 'Channel':
      channel(b);
      return true;
    case 'Pitchfork':
      pitchfork(b, d);
      return true;
    default:
      return false;
  }
}

// A straight drawing made on the other kind of price scale keeps its shape in its own
// price space, so it is sampled along that space instead of joined by one segment.
function crossScalePath(b: Builder, a: number, c: number, t0: number, t1: number): Point[] | undefined {
  if (!b.pr.crossScale) return undefined;
  const [i0, i1] = [b.pr.anchorIndices[a]!, b.pr.anchorIndices[c]!];
  const mode = b.d.scaleMode;
  const q0 = toScaleSpace(b.d.anchors[a]!.price * b.pr.adjRatio, mode);
  const q1 = toScaleSpace(b.d.anchors[c]!.price * b.pr.adjRatio, mode);
  const out: Point[] = [];
  const steps = 48;
  for (let k = 0; k <= steps; k++) {
    const t = t0 + ((t1 - t0) * k) / steps;
    const p = fromScaleSpace(q0 + (q1 - q0) * t, mode);
    if (p === undefined) continue;
    out.push(b.at(i0 + (i1 - i0) * t, p));
  }
  return out.length >= 2 ? out : undefined;
}

function arrowHead(b: Builder, from: Point, to: Point, size = 10): void {
  const ang = Math.atan2(to.y - from.y, to.x - from.x);
  const l = { x: to.x - size * Math.cos(ang - 0.45), y: to.y - size * Math.sin(ang - 0.45) };
  const r = { x: to.x - size * Math.cos(ang + 0.45), y: to.y - size * Math.sin(ang + 0.45) };
  b.stroke([l, to, r]);
}

// Channels and pitchforks made on the other kind of price scale: each named line is
// sampled from the drawing's own prices along its bar range, so it keeps its shape.
function sampledLines(b: Builder, from: number, to: number, keys: readonly string[], dash: Record<string, number[] | undefined> = {}): boolean {
  if (!(to > from)) return false;
  const lines = new Map<string, Point[]>(keys.map((k) => [k, []]));
  const steps = 32;
  for (let k = 0; k <= steps; k++) {
    const index = from + ((to - from) * k) / steps;
    const prices = drawingPricesAt(b.d, index, b.pr.anchorIndices, b.pr.adjRatio);
    for (const key of keys) {
      const p = prices[key];
      if (p === undefined || !Number.isFinite(p)) continue;
      // Far samples of a steep log curve are held a little beyond the plot, not at infinity.
      const q = b.at(index, p);
      q.y = Math.max(b.plotTop - 4000, Math.min(b.plotBottom + 4000, q.y));
      if (Number.isFinite(q.x) && Number.isFinite(q.y)) lines.get(key)!.push(q);
    }
  }
  for (const key of keys) b.stroke(lines.get(key), b.color, dash[key]);
  return true;
}

function channel(b: Builder): void {
  const { pts } = b;
  if (pts.length >= 3 && b.pr.crossScale) {
    const [i0, i1] = [b.pr.anchorIndices[0]!, b.pr.anchorIndices[1]!];
    if (sampledLines(b, Math.min(i0, i1), Math.max(i0, i1), ['upper', 'lower', 'mid'], { mid: DASH_MID })) return;
  }
  if (pts.length < 2) return;
  const [p0, p1] = [pts[0]!, pts[1]!];
  if (pts.length < 3) {
    b.stroke(seg(p0, p1));
    return;
  }
  const p2 = pts[2]!;
  const dx = p1.x - p0.x;
  const off = Math.abs(dx) < 1e-9 ? 0 : p2.y - (p0.y + ((p1.y - p0.y) * (p2.x - p0.x)) / dx);
  const q0 = { x: p0.x, y: p0.y + off };
  const q1 = { x: p1.x, y: p1.y + off };
  b.fill([p0, p1, q1, q0], b.d.style.fillColor);
  b.stroke(seg(p0, p1));
  b.stroke(seg(q0, q1));
  b.stroke(seg({ x: p0.x, y: p0.y + off / 2 }, { x: p1.x, y: p1.y + off / 2 }), b.color, DASH_MID);
}

function pitchfork(b: Builder, d: DrawingObject): void {
  const { pts } = b;
  if (pts.length < 3) {
    if (pts.length === 2) b.stroke(seg(pts[0]!, pts[1]!));
    return;
  }
  const rays = pitchforkRays(d, b.pr.anchorIndices, b.pr.adjRatio);
  b.stroke(seg(pts[1]!, pts[2]!), b.color, DASH_CONNECTOR);
  if (!rays || Math.abs(rays.dx) < 1e-12) return;
  if (b.pr.crossScale) {
    const right = b.ctx.timeScale.coordinateToFloatIndex(b.ctx.plotRect.width + EXTEND);
    const start = Math.min(...rays.rays.map((r) => r.index));
    const far = rays.dx > 0 ? Math.max(right, start + 1) : start;
    const near = rays.dx > 0 ? start : b.ctx.timeScale.coordinateToFloatIndex(-EXTEND);
    if (sampledLines(b, near, far, ['mid', 'upper', 'lower'])) return;
  }
  const ends: Point[][] = [];
  for (const r of rays.rays) {
    const a = fromScaleSpace(r.origin, d.scaleMode);
    const z = fromScaleSpace(r.origin + rays.dy * 3, d.scaleMode);
    if (a === undefined || z === undefined) continue;
    const p = clipped(b.at(r.index, a), b.at(r.index + rays.dx * 3, z), b.ctx, 'ray');
    if (p) ends.push(p);
    b.stroke(p, b.color, r.part === 'mid' ? undefined : undefined);
  }
  if (ends.length === 3) b.fill([ends[1]![0]!, ends[1]![1]!, ends[2]![1]!, ends[2]![0]!], d.style.fillColor);
}

// ---- Fibonacci and Gann ------------------------------------------------------------------

function fibKinds(b: Builder): boolean {
  const { d, pr, pts } = b;
  if (d.kind === 'Fib' || d.kind === 'FibExtension') {
    if (pts.length < 2) return true;
    const levels = activeFibLevels(d);
    const idx = pr.anchorIndices;
    const at = d.kind === 'Fib' ? (idx[0]! + idx[1]!) / 2 : idx[pts.length > 2 ? 2 : 1]! + 1;
    const prices = drawingPricesAt(d, at, idx, pr.adjRatio);
    let left: number;
    let right: number;
    if (d.kind === 'Fib') {
      left = Math.min(pts[0]!.x, pts[1]!.x);
      right = Math.max(pts[0]!.x, pts[1]!.x);
      const ext = d.style.fib?.extend ?? 'none';
      if (ext === 'left' || ext === 'both') left = Math.min(left, b.plotLeft - EXTEND);
      if (ext === 'right' || ext === 'both') right = Math.max(right, b.plotRight + EXTEND);
      b.stroke(seg(pts[0]!, pts[1]!), b.color, DASH_MID);
    } else {
      // The projection runs from the third anchor to the right edge of the plot.
      const from = pts[pts.length > 2 ? 2 : 1]!.x;
      left = Math.max(b.plotLeft, from);
      right = b.plotRight;
      b.stroke(pts.length > 2 ? seg(pts[1]!, pts[2]!) : seg(pts[0]!, pts[1]!), withAlpha(b.color, 0.65), DASH_GUIDE, 1);
      if (pts.length > 2) b.stroke(seg(pts[0]!, pts[1]!), withAlpha(b.color, 0.65), DASH_GUIDE, 1);
      if (left > right) return true;
    }
    levels.forEach((lv, i) => {
      const p = prices[lv.key];
      if (p === undefined) return;
      const y = b.yAt(p);
      const c = fibLevelColor(d, lv, i, levels.length);
      b.stroke([{ x: left, y }, { x: right, y }], c);
      b.label(left + 4, y - 7, `${lv.ratio} (${b.fmt(p)})`, c);
    });
    return true;
  }
  if (d.kind === 'FibTimeZone') {
    if (pts.length < 2) return true;
    const [i0, i1] = [pr.anchorIndices[0]!, pr.anchorIndices[1]!];
    activeFibLevels(d).forEach((lv, i) => {
      const x = b.xAt(i0 + (i1 - i0) * lv.ratio);
      b.stroke([{ x, y: b.plotTop - EXTEND }, { x, y: b.plotBottom + EXTEND }], b.color, i === 0 ? undefined : DASH_CONNECTOR);
    });
    return true;
  }
  return false;
}

function fan(b: Builder): void {
  const { d, pts } = b;
  const ratios = (d.style.fib?.levels ? activeFibLevels(d).map((l) => l.ratio) : familyRatios(d.kind)) ?? [];
  const colorOf = (i: number) => fibLevelColor(d, { key: String(i), ratio: ratios[i]!, enabled: true }, i, ratios.length);
  if (pts.length < 2) return;
  const [p0, p1] = [pts[0]!, pts[1]!];
  const dx = p1.x - p0.x;
  const dy = p1.y - p0.y;
  switch (d.kind) {
    case 'FibSpeedFan':
    case 'GannFan':
    case 'Pitchfan': {
      const origin = d.kind === 'Pitchfan' && pts[2] ? p0 : p0;
      const target = d.kind === 'Pitchfan' && pts[2] ? { x: (p1.x + pts[2].x) / 2, y: (p1.y + pts[2].y) / 2 } : p1;
      const tdx = target.x - origin.x;
      const tdy = target.y - origin.y;
      ratios.forEach((r, i) => {
        const end = d.kind === 'GannFan' ? { x: origin.x + tdx, y: origin.y + tdy * r } : { x: origin.x + tdx, y: origin.y + tdy * (1 - r) };
        b.stroke(clipped(origin, end, b.ctx, 'ray'), colorOf(i));
      });
      if (d.kind === 'Pitchfan' && pts[2]) b.stroke(seg(p1, pts[2]), b.color, DASH_CONNECTOR);
      return;
    }
    case 'FibCircles':
    case 'FibSpeedArcs':
    case 'FibSpiral': {
      const radius = Math.hypot(dx, dy);
      ratios.forEach((r, i) => {
        if (r <= 0) return;
        const pts2: Point[] = [];
        const n = 64;
        const full = d.kind === 'FibCircles';
        for (let k = 0; k <= n; k++) {
          const a = full ? (2 * Math.PI * k) / n : Math.PI + (Math.PI * k) / n;
          pts2.push({ x: (full ? (p0.x + p1.x) / 2 : p1.x) + Math.cos(a) * radius * r * (full ? 0.5 : 1), y: (full ? (p0.y + p1.y) / 2 : p1.y) + Math.sin(a) * radius * r * (full ? 0.5 : 1) * (dy > 0 ? -1 : 1) });
        }
        b.stroke(pts2, colorOf(i));
      });
      b.stroke(seg(p0, p1), b.color, DASH_GUIDE);
      return;
    }
    case 'FibTrendTime':
    case 'FibChannel':
    case 'FibWedge': {
      const p2 = pts[2] ?? p1;
      b.stroke(pts.slice(0, 3), b.color, DASH_GUIDE);
      ratios.forEach((r, i) => {
        if (d.kind === 'FibTrendTime') {
          const x = p2.x + dx * r;
          b.stroke([{ x, y: b.plotTop - EXTEND }, { x, y: b.plotBottom + EXTEND }], colorOf(i));
        } else if (d.kind === 'FibChannel') {
          const off = (p2.y - p0.y) * r;
          b.stroke(clipped({ x: p0.x, y: p0.y + off }, { x: p1.x, y: p1.y + off }, b.ctx, 'segment'), colorOf(i));
        } else {
          const e = { x: p1.x + (p2.x - p1.x) * r, y: p1.y + (p2.y - p1.y) * r };
          b.stroke(seg(p0, e), colorOf(i));
        }
      });
      return;
    }
    default: {
      // The Gann boxes and squares: a grid of the ratios across the box of the anchors.
      const l = Math.min(p0.x, p1.x);
      const r = Math.max(p0.x, p1.x);
      const t = Math.min(p0.y, p1.y);
      const bt = Math.max(p0.y, p1.y);
      const side = d.kind === 'GannBox' ? 0 : Math.max(r - l, bt - t);
      const R = d.kind === 'GannBox' ? r : l + side;
      const B = d.kind === 'GannBox' ? bt : t + side;
      ratios.forEach((q, i) => {
        b.stroke([{ x: l + (R - l) * q, y: t }, { x: l + (R - l) * q, y: B }], colorOf(i));
        b.stroke([{ x: l, y: t + (B - t) * q }, { x: R, y: t + (B - t) * q }], colorOf(i));
      });
      if (d.kind !== 'GannBox') {
        b.stroke([{ x: l, y: B }, { x: R, y: t }], b.color, DASH_GUIDE);
        b.stroke([{ x: l, y: t }, { x: R, y: B }], b.color, DASH_GUIDE);
      }
      b.fill([{ x: l, y: t }, { x: R, y: t }, { x: R, y: B }, { x: l, y: B }], withAlpha(b.color, 0.06));
    }
  }
}

// ---- shapes, freehand and patterns -------------------------------------------------------

function ellipsePoints(cx: number, cy: number, rx: number, ry: number, from = 0, to = 2 * Math.PI, n = 64): Point[] {
  const out: Point[] = [];
  for (let k = 0; k <= n; k++) {
    const a = from + ((to - from) * k) / n;
    out.push({ x: cx + Math.cos(a) * rx, y: cy + Math.sin(a) * ry });
  }
  return out;
}

function quad(a: Point, c: Point, z: Point, n = 32): Point[] {
  const out: Point[] = [];
  for (let k = 0; k <= n; k++) {
    const t = k / n;
    const u = 1 - t;
    out.push({ x: u * u * a.x + 2 * u * t * c.x + t * t * z.x, y: u * u * a.y + 2 * u * t * c.y + t * t * z.y });
  }
  return out;
}

function shapeKinds(b: Builder): boolean {
  const { d, pts } = b;
  const fillColor = d.style.fillColor ?? (isShapeKind(d.kind) ? withAlpha(b.color, 0.14) : undefined);
  const [p0, p1] = [pts[0]!, pts[1] ?? pts[0]!];
  switch (d.kind) {
    case 'Rect': {
      const ext = d.style.rectangle?.extend ?? 'none';
      let l = Math.min(p0.x, p1.x);
      let r = Math.max(p0.x, p1.x);
      if (ext === 'left' || ext === 'both') l = Math.min(l, b.plotLeft - EXTEND);
      if (ext === 'right' || ext === 'both') r = Math.max(r, b.plotRight + EXTEND);
      const t = Math.min(p0.y, p1.y);
      const bt = Math.max(p0.y, p1.y);
      const box = [{ x: l, y: t }, { x: r, y: t }, { x: r, y: bt }, { x: l, y: bt }];
      if (d.style.rectangle?.background !== false) b.fill(box, fillColor);
      b.stroke([...box, box[0]!]);
      if (d.style.rectangle?.middleLine) b.stroke([{ x: l, y: (t + bt) / 2 }, { x: r, y: (t + bt) / 2 }], d.style.rectangle.middleColor ?? b.color, [6, 4]);
      return true;
    }
    case 'Ellipse':
    case 'Circle': {
      const rx = d.kind === 'Circle' ? Math.hypot(p1.x - p0.x, p1.y - p0.y) : Math.abs(p1.x - p0.x) / 2;
      const ry = d.kind === 'Circle' ? rx : Math.abs(p1.y - p0.y) / 2;
      const c = d.kind === 'Circle' ? p0 : { x: (p0.x + p1.x) / 2, y: (p0.y + p1.y) / 2 };
      const ring = ellipsePoints(c.x, c.y, rx, ry);
      b.fill(ring, fillColor);
      b.stroke(ring);
      return true;
    }
    case 'Triangle':
    case 'RotatedRect': {
      let poly = pts.slice(0, 3);
      if (d.kind === 'RotatedRect' && pts.length >= 3) {
        const ux = p1.x - p0.x;
        const uy = p1.y - p0.y;
        const len = Math.hypot(ux, uy) || 1;
        const nx = -uy / len;
        const ny = ux / len;
        const h = (pts[2]!.x - p0.x) * nx + (pts[2]!.y - p0.y) * ny;
        poly = [p0, p1, { x: p1.x + nx * h, y: p1.y + ny * h }, { x: p0.x + nx * h, y: p0.y + ny * h }];
      }
      b.fill(poly, fillColor);
      b.stroke([...poly, poly[0]!]);
      return true;
    }
    case 'Brush':
    case 'Highlighter':
    case 'Path':
    case 'Polyline':
      b.stroke(pts.length === 1 ? [p0, p0] : pts.slice(), d.kind === 'Highlighter' ? withAlpha(b.color, 0.4) : b.color);
      if (d.kind === 'Path' && pts.length > 1) arrowHead(b, pts[pts.length - 2]!, pts[pts.length - 1]!);
      return true;
    case 'ArrowMarker':
      b.stroke(seg(p0, p1));
      arrowHead(b, p0, p1, 14);
      return true;
    case 'ArrowMarkUp':
    case 'ArrowMarkDown': {
      const s = d.kind === 'ArrowMarkUp' ? 1 : -1;
      const tri = [p0, { x: p0.x - 8, y: p0.y + 14 * s }, { x: p0.x + 8, y: p0.y + 14 * s }];
      b.fill(tri, b.color);
      b.stroke([...tri, p0]);
      return true;
    }
    case 'Arc':
    case 'Curve': {
      if (pts.length < 3) {
        b.stroke(seg(p0, p1));
        return true;
      }
      // The third anchor is the point the curve passes through halfway.
      const c = { x: 2 * pts[2]!.x - (p0.x + p1.x) / 2, y: 2 * pts[2]!.y - (p0.y + p1.y) / 2 };
      const curve = quad(p0, c, p1);
      if (d.kind === 'Arc') b.fill(curve, fillColor);
      b.stroke(curve);
      return true;
    }
    case 'DoubleCurve': {
      if (pts.length < 4) {
        b.stroke(pts.slice());
        return true;
      }
      b.stroke([...quad(p0, pts[1]!, pts[2]!), ...quad(pts[2]!, { x: 2 * pts[2]!.x - pts[1]!.x, y: 2 * pts[2]!.y - pts[1]!.y }, pts[3]!)]);
      return true;
    }
    case 'XABCD':
    case 'ElliottImpulse':
    case 'ElliottCorrection': {
      const labels = d.kind === 'XABCD' ? ['X', 'A', 'B', 'C', 'D'] : d.kind === 'ElliottImpulse' ? ['0', '1', '2', '3', '4', '5'] : ['0', 'A', 'B', 'C'];
      if (d.kind === 'XABCD') {
        if (pts.length >= 3) b.fill(pts.slice(0, 3), d.style.fillColor);
        if (pts.length >= 5) b.fill(pts.slice(2, 5), d.style.fillColor);
        if (pts.length >= 3) b.stroke(seg(pts[0]!, pts[2]!), b.color, DASH_CONNECTOR);
        if (pts.length >= 5) b.stroke(seg(pts[2]!, pts[4]!), b.color, DASH_CONNECTOR);
      }
      b.stroke(pts.slice());
      pts.forEach((p, i) => b.label(p.x, p.y - 10, labels[i] ?? '', b.color, undefined, 'center'));
      return true;
    }
    default:
      return false;
  }
}

function pattern(b: Builder): void {
  const { d, pts } = b;
  const labels = patternLabels(d.kind) ?? [];
  b.stroke(pts.slice());
  for (const [i, j] of patternGuidePairs(d.kind)) {
    if (pts[i] && pts[j]) b.stroke(seg(pts[i]!, pts[j]!), b.color, DASH_CONNECTOR);
  }
  pts.forEach((p, i) => b.label(p.x, p.y - 10, labels[i] ?? '', b.color, undefined, 'center'));
}

// ---- studies -----------------------------------------------------------------------------

function regression(b: Builder): void {
  const { ctx, pr } = b;
  const [a, z] = [Math.round(Math.min(pr.anchorIndices[0]!, pr.anchorIndices[1]!)), Math.round(Math.max(pr.anchorIndices[0]!, pr.anchorIndices[1]!))];
  const from = Math.max(0, a);
  const to = Math.min(ctx.buffer.length - 1, z);
  let n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (let i = from; i <= to; i++) {
    const c = ctx.buffer.closes[i]!;
    if (!Number.isFinite(c)) continue;
    n++; sx += i; sy += c; sxx += i * i; sxy += i * c;
  }
  if (n < 2) {
    b.stroke(seg(b.pts[0]!, b.pts[1]!));
    return;
  }
  const slope = (n * sxy - sx * sy) / (n * sxx - sx * sx || 1);
  const icpt = (sy - slope * sx) / n;
  let dev = 0;
  for (let i = from; i <= to; i++) dev = Math.max(dev, Math.abs(ctx.buffer.closes[i]! - (icpt + slope * i)));
  for (const off of [0, dev, -dev]) {
    b.stroke(seg(b.at(from, icpt + slope * from + off), b.at(to, icpt + slope * to + off)), b.color, off === 0 ? undefined : DASH_MID);
  }
}

function study(b: Builder): void {
  const { d, pts, pr } = b;
  if (pts.length < 2) return;
  const [p0, p1] = [pts[0]!, pts[1]!];
  const p2 = pts[2];
  switch (d.kind) {
    case 'TrendAngle': {
      b.stroke(seg(p0, p1));
      const deg = (Math.atan2(p0.y - p1.y, p1.x - p0.x) * 180) / Math.PI;
      b.stroke([p0, { x: p0.x + 40, y: p0.y }], b.color, DASH_GUIDE);
      b.label(p0.x + 44, p0.y - 6, `${deg.toFixed(1)}°`);
      return;
    }
    case 'Regression':
      regression(b);
      return;
    case 'FlatChannel':
    case 'DisjointChannel': {
      b.stroke(seg(p0, p1));
      if (!p2) return;
      const q = d.kind === 'FlatChannel' ? [{ x: p0.x, y: p2.y }, { x: p1.x, y: p2.y }] : [{ x: p0.x, y: p2.y }, { x: p1.x, y: p2.y + (p0.y - p1.y) }];
      b.stroke(q);
      b.fill([p0, p1, q[1]!, q[0]!], withAlpha(b.color, 0.1));
      return;
    }
    case 'Schiff':
    case 'ModifiedSchiff':
    case 'InsideFork': {
      if (!p2) {
        b.stroke(seg(p0, p1));
        return;
      }
      const base = d.kind === 'Schiff' ? { x: p0.x, y: (p0.y + p1.y) / 2 } : d.kind === 'ModifiedSchiff' ? { x: (p0.x + p1.x) / 2, y: (p0.y + p1.y) / 2 } : p0;
      const mid = { x: (p1.x + p2.x) / 2, y: (p1.y + p2.y) / 2 };
      const dx = mid.x - base.x;
      const dy = mid.y - base.y;
      b.stroke(seg(p1, p2), b.color, DASH_CONNECTOR);
      for (const o of [base, p1, p2]) b.stroke(clipped(o === base ? base : o, { x: (o === base ? base : o).x + dx, y: (o === base ? base : o).y + dy }, b.ctx, 'ray'));
      return;
    }
    case 'CyclicLines':
    case 'TimeCycles': {
      const w = p1.x - p0.x;
      if (Math.abs(w) < 2) {
        b.stroke(seg(p0, p1));
        return;
      }
      for (let k = 0, x = p0.x; k < 200 && x <= b.plotRight + EXTEND && x >= b.plotLeft - EXTEND - Math.abs(w) * 200; k++, x += Math.abs(w)) {
        if (d.kind === 'CyclicLines') b.stroke([{ x, y: b.plotTop }, { x, y: b.plotBottom }]);
        else b.stroke(ellipsePoints(x + Math.abs(w) / 2, p0.y, Math.abs(w) / 2, Math.abs(w) / 2, Math.PI, 2 * Math.PI, 24));
      }
      return;
    }
    case 'SineLine': {
      const w = Math.abs(p1.x - p0.x);
      const amp = (p1.y - p0.y) / 2;
      const out: Point[] = [];
      if (w < 2) {
        b.stroke(seg(p0, p1));
        return;
      }
      // About two dozen samples per half wave, and never more than a few thousand.
      const from = Math.max(b.plotLeft - EXTEND, p0.x - w * 50);
      const to = Math.min(b.plotRight + EXTEND, p0.x + w * 200);
      const step = Math.max(2, w / 24, (to - from) / 4000);
      for (let x = from; x <= to; x += step) {
        out.push({ x, y: p0.y + amp - amp * Math.cos((Math.PI * (x - p0.x)) / w) });
      }
      b.stroke(out);
      return;
    }
    case 'PositionForecast': {
      b.stroke(seg(p0, p1), b.color, DASH_GUIDE);
      arrowHead(b, p0, p1);
      const d0 = d.anchors[0]!.price;
      const pct = d0 !== 0 ? ((d.anchors[1]!.price - d0) / d0) * 100 : 0;
      b.label(p1.x + 6, p1.y, `${pct >= 0 ? '+' : ''}${pct.toFixed(2)}%`);
      return;
    }
    case 'BarsPattern':
    case 'GhostFeed': {
      if (d.kind === 'GhostFeed') {
        b.stroke(pts.slice(), withAlpha(b.color, 0.7), DASH_GUIDE);
        return;
      }
      // The bars between the first two anchors, copied to start at the third.
      const [i0, i1] = [Math.round(pr.anchorIndices[0]!), Math.round(pr.anchorIndices[1]!)];
      const from = Math.max(0, Math.min(i0, i1));
      const to = Math.min(b.ctx.buffer.length - 1, Math.max(i0, i1));
      const target = p2 ?? p1;
      const shiftIdx = (pr.anchorIndices[2] ?? pr.anchorIndices[1]!) - from;
      const base = b.ctx.buffer.closes[from]!;
      const targetPrice = (d.anchors[2] ?? d.anchors[1]!).price * pr.adjRatio;
      const out: Point[] = [];
      for (let i = from; i <= to; i++) out.push(b.at(i + shiftIdx, targetPrice + (b.ctx.buffer.closes[i]! - base)));
      b.stroke(out.length >= 2 ? out : seg(p0, target));
      return;
    }
    case 'Sector': {
      if (!p2) {
        b.stroke(seg(p0, p1));
        return;
      }
      const r = Math.hypot(p1.x - p0.x, p1.y - p0.y);
      const a0 = Math.atan2(p1.y - p0.y, p1.x - p0.x);
      let a1 = Math.atan2(p2.y - p0.y, p2.x - p0.x);
      if (a1 < a0) a1 += 2 * Math.PI;
      const arc = ellipsePoints(p0.x, p0.y, r, r, a0, a1, 32);
      const poly = [p0, ...arc, p0];
      b.fill(poly, withAlpha(b.color, 0.12));
      b.stroke(poly);
      return;
    }
    default:
      b.stroke(pts.slice());
  }
}

// ---- positions, measurements, VWAP and profiles -----------------------------------------

function positions(b: Builder): void {
  const { d, pts } = b;
  if (pts.length < 3) return;
  const [e, t, s] = [pts[0]!, pts[1]!, pts[2]!];
  const l = Math.min(e.x, t.x, s.x);
  const r = Math.max(e.x, t.x, s.x);
  const box = (y0: number, y1: number): Point[] => [{ x: l, y: y0 }, { x: r, y: y0 }, { x: r, y: y1 }, { x: l, y: y1 }];
  b.fill(box(e.y, t.y), 'rgba(38, 166, 154, 0.18)', 5.5);
  b.fill(box(e.y, s.y), 'rgba(239, 83, 80, 0.18)', 5.5);
  for (const p of [t, s]) b.stroke([{ x: l, y: p.y }, { x: r, y: p.y }], p === t ? '#26a69a' : '#ef5350');
  b.stroke([{ x: l, y: e.y }, { x: r, y: e.y }]);
  const entry = d.anchors[0]!.price * b.pr.adjRatio;
  const target = d.anchors[1]!.price * b.pr.adjRatio;
  const stop = d.anchors[2]!.price * b.pr.adjRatio;
  const rr = Math.abs(entry - stop) > 1e-12 ? Math.abs(target - entry) / Math.abs(entry - stop) : 0;
  b.label(l + 4, t.y + (t.y < e.y ? 10 : -10), `Target ${b.fmt(target)}`, '#f8fafc', '#26a69a');
  b.label(l + 4, s.y + (s.y < e.y ? 10 : -10), `Stop ${b.fmt(stop)}`, '#f8fafc', '#ef5350');
  b.label(l + 4, e.y + (t.y < e.y ? 10 : -10), `Entry ${b.fmt(entry)}  R:R ${rr.toFixed(2)}`, '#f8fafc', '#131926');
}

function measures(b: Builder): void {
  const { d, pts } = b;
  if (pts.length < 2) return;
  const [p0, p1] = [pts[0]!, pts[1]!];
  const box = [p0, { x: p1.x, y: p0.y }, p1, { x: p0.x, y: p1.y }];
  const m = measureDrawing(d, b.pr, b.ctx, d.style.measurement?.volume === true);
  const col = d.kind === 'Measure' ? (m.isPositive ? '#26a69a' : '#ef5350') : b.color;
  b.fill(box, withAlpha(col, 0.14), 5.5);
  const mx = (p0.x + p1.x) / 2;
  const my = (p0.y + p1.y) / 2;
  if (d.kind !== 'DateRange') b.stroke(seg({ x: mx, y: p0.y }, { x: mx, y: p1.y }), col);
  if (d.kind !== 'PriceRange') b.stroke(seg({ x: p0.x, y: my }, { x: p1.x, y: my }), col);
  const l = measurementLabels(d, m, b.ctx, m.isPositive ? '+' : '-');
  const text = d.kind === 'PriceRange' ? l.price : d.kind === 'DateRange' ? l.time : `${l.price}  ${l.time}`;
  b.label(mx, Math.max(p0.y, p1.y) + 12, text, '#f8fafc', withAlpha(col, 0.9), 'center');
}

function vwap(b: Builder): void {
  const series = anchoredVwapSeries(b.d, b.pr, b.ctx);
  if (!series) return;
  b.stroke(series.main.map((p) => b.at(p.index, p.value)));
  for (const band of series.bands) {
    if (band.upper.length > 1) b.stroke(band.upper.map((p) => b.at(p.index, p.value)), band.color, DASH_GUIDE);
    if (band.lower.length > 1) b.stroke(band.lower.map((p) => b.at(p.index, p.value)), band.color, DASH_GUIDE);
  }
  if (b.d.style.vwap?.label !== false && series.main.length > 0) {
    const last = series.main[series.main.length - 1]!;
    b.label(b.xAt(last.index) + 6, b.yAt(last.value), `VWAP ${b.fmt(last.value)}`);
  }
}

function profile(b: Builder): void {
  const { d, pts } = b;
  const prof = volumeProfile(d, b.pr, b.ctx);
  if (!prof) return;
  const left = prof.leftX;
  const width = Math.max(20, Math.min(160, (prof.rightX - prof.leftX) * 0.5));
  for (const row of prof.rows) {
    const y0 = b.yAt(row.high);
    const y1 = b.yAt(row.low);
    const w = prof.maxVolume > 0 ? (row.volume / prof.maxVolume) * width : 0;
    if (w <= 0) continue;
    const inValue = row.inValueArea;
    b.shape.fills.push({ pts: [{ x: left, y: y0 }, { x: left + w, y: y0 }, { x: left + w, y: y1 }, { x: left, y: y1 }], color: withAlpha(b.color, inValue ? 0.45 : 0.2), hitDistance: Infinity });
  }
  const poc = b.yAt(prof.poc);
  b.stroke([{ x: left, y: poc }, { x: Math.max(left + width, prof.rightX), y: poc }], '#ef5350');
  b.stroke([{ x: prof.leftX, y: b.plotTop }, { x: prof.leftX, y: b.plotBottom }], withAlpha(b.color, 0.5), DASH_GUIDE);
  if (d.kind === 'FixedRangeVP' && pts.length > 1) b.stroke([{ x: prof.rightX, y: b.plotTop }, { x: prof.rightX, y: b.plotBottom }], withAlpha(b.color, 0.5), DASH_GUIDE);
}

// ---- entry ------------------------------------------------------------------------------

export function drawingShape(d: DrawingObject, pr: DrawingProjection, ctx: DrawingRenderContext): DrawingShape {
  const b = new Builder(d, pr, ctx);
  const k = d.kind;
  if (isAnnotationKind(k) || k === 'Text') return b.shape; // boxes: drawn and hit by their own rules
  if (isStudyKind(k)) study(b);
  else if (isPatternKind(k)) pattern(b);
  else if (isFanKind(k)) fan(b);
  else if (lineKinds(b) || fibKinds(b) || shapeKinds(b)) {
    // drawn above
  } else if (k === 'LongPosition' || k === 'ShortPosition') positions(b);
  else if (k === 'Measure' || k === 'PriceRange' || k === 'DateRange') measures(b);
  else if (k === 'AnchoredVWAP') vwap(b);
  else if (k === 'FixedRangeVP' || k === 'AnchoredVP') profile(b);
  return b.shape;
}

export { formatAdaptivePrice };
