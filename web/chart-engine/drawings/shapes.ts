// What each drawing kind looks like on screen, as plain geometry (see shape_builder):
// here the straight lines, channels and pitchforks, the shapes, freehand strokes and
// patterns, and the dispatch by kind. Fibonacci and Gann drawings are in shapes_fib,
// studies, positions, measurements and profiles in shapes_study.

import {
  drawingPricesAt,
  fromScaleSpace,
  isAnnotationKind,
  isFanKind,
  isPatternKind,
  isShapeKind,
  isStudyKind,
  patternGuidePairs,
  patternLabels,
  pitchforkRays,
  type DrawingObject,
} from '../drawing_model';
import { formatAdaptivePrice, measureDrawing, measurementLabels, type DrawingProjection, type DrawingRenderContext, type Point } from './primitives';
import {
  arcPoints,
  Builder,
  clipped,
  clipTo,
  dashOf,
  DASH_CONNECTOR,
  DASH_GUIDE,
  DASH_MID,
  EXTEND,
  grown,
  seg,
  type DrawingShape,
} from './shape_builder';
import { fanKinds, fibKinds } from './shapes_fib';
import { measures, positions, profile, study, vwap } from './shapes_study';

export type { DrawingShape, Fill, Label, Stroke } from './shape_builder';

// ---- line kinds -------------------------------------------------------------------------

function namePill(b: Builder, path: Point[] | undefined): void {
  const first = path?.[0];
  if (first) b.pill(first.x + 6, first.y - 12, b.d.name);
}

function lineKinds(b: Builder): boolean {
  const { d, pts } = b;
  const [p0, p1] = [pts[0]!, pts[1] ?? pts[0]!];
  switch (d.kind) {
    case 'HLine':
    case 'HRay':
    case 'CrossLine': {
      const price = d.anchors[0]!.price * b.pr.adjRatio;
      const slack = d.kind === 'CrossLine' ? 2 : Math.max(2, b.width);
      const inY = p0.y >= b.plotTop - slack && p0.y <= b.plotBottom + slack;
      const start = d.kind === 'HRay' ? Math.max(b.plotLeft, p0.x) : b.plotLeft - EXTEND;
      const horizontal = inY && start <= b.plotRight;
      if (horizontal) b.stroke([{ x: start, y: p0.y }, { x: b.plotRight + EXTEND, y: p0.y }]);
      if (d.kind === 'CrossLine' && p0.x >= b.plotLeft - 2 && p0.x <= b.plotRight + 2) b.stroke([{ x: p0.x, y: b.plotTop - EXTEND }, { x: p0.x, y: b.plotBottom + EXTEND }]);
      if (horizontal && d.style.measurement?.priceBadge !== false) b.shape.badges.push({ y: p0.y, text: b.fmt(price), bg: b.color });
      if (horizontal && d.kind !== 'CrossLine') b.pill(d.kind === 'HRay' ? start + 8 : b.plotLeft + 10, p0.y - 10, d.name);
      return true;
    }
    case 'VLine': {
      const r = b.ctx.allPanesRect;
      b.stroke([{ x: p0.x, y: r.y }, { x: p0.x, y: r.y + r.height }]);
      return true;
    }
    case 'TrendLine':
    case 'InfoLine':
    case 'ArrowLine': {
      const path = pts.length > 1 ? (sampled(b) ? crossScalePath(b) : clipped(p0, p1, b.ctx, 'segment')) : undefined;
      b.stroke(path);
      if (d.kind === 'ArrowLine' && pts.length > 1) arrowHead(b, p0, p1, Math.max(9, 4.5 * b.width));
      if (d.kind === 'InfoLine' && pts.length > 1) infoLabel(b, p0, p1);
      namePill(b, path);
      return true;
    }
    case 'Ray': {
      const path = pts.length > 1 ? (sampled(b) ? crossScalePath(b) : clipped(p0, p1, b.ctx, 'ray')) : undefined;
      b.stroke(path);
      namePill(b, path);
      return true;
    }
    case 'ExtendedLine': {
      const path = pts.length > 1 ? (sampled(b) ? crossScalePath(b) : clipped(p0, p1, b.ctx, 'line')) : undefined;
      b.stroke(path);
      namePill(b, path);
      return true;
    }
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

// The move between the two anchors in one pill over the line's middle: price change,
// bars (and time when asked), and the angle as the eye sees it.
function infoLabel(b: Builder, p0: Point, p1: Point): void {
  const { d } = b;
  const m = measureDrawing(d, b.pr, b.ctx, d.style.measurement?.volume === true);
  const l = measurementLabels(d, m, b.ctx, m.isPositive ? '+' : '-');
  const parts = [l.price, l.time];
  if (d.style.measurement?.angle !== false) parts.push(`${((-Math.atan2(p1.y - p0.y, p1.x - p0.x) * 180) / Math.PI).toFixed(1)}°`);
  b.pill((p0.x + p1.x) / 2, (p0.y + p1.y) / 2 - 12, parts.filter((t) => t !== '').join(' · '));
}

// A straight drawing made on the other kind of price scale keeps its shape in its own
// price space, so it is sampled through its own prices instead of joined by one segment,
// over the bars in view only: a ray must not be sampled across thousands of bars.
// Lines on one bar are vertical in any price space and are never sampled.
const sampled = (b: Builder) => b.pr.crossScale && Math.abs(b.pr.anchorIndices[1]! - b.pr.anchorIndices[0]!) >= 1e-12;

function crossScalePath(b: Builder): Point[] | undefined {
  const [i0, i1] = [b.pr.anchorIndices[0]!, b.pr.anchorIndices[1]!];
  const range = b.ctx.timeScale.getVisibleRange();
  const margin = Math.max(2, Math.ceil(24 / Math.max(0.1, b.ctx.timeScale.barSpacing)));
  const ws = range.fromFloat - margin;
  const we = range.toFloat + margin;
  let from: number;
  let to: number;
  if (b.d.kind === 'ExtendedLine') [from, to] = [ws, we];
  else if (b.d.kind === 'Ray') [from, to] = i1 > i0 ? [Math.max(i0, ws), we] : [ws, Math.min(i0, we)];
  else [from, to] = [Math.max(Math.min(i0, i1), ws), Math.min(Math.max(i0, i1), we)];
  if (!(to > from)) return undefined;
  return sampledLines(b, from, to, ['main'])?.get('main');
}

/** A filled arrowhead at `to`, its sides 0.42 rad off the line from `from`. */
function arrowHead(b: Builder, from: Point, to: Point, size: number): void {
  const ang = Math.atan2(to.y - from.y, to.x - from.x);
  const l = { x: to.x - size * Math.cos(ang - 0.42), y: to.y - size * Math.sin(ang - 0.42) };
  const r = { x: to.x - size * Math.cos(ang + 0.42), y: to.y - size * Math.sin(ang + 0.42) };
  b.fill([to, l, r], b.color, Infinity);
}

// Channels and pitchforks made on the other kind of price scale: each named line is
// sampled from the drawing's own prices along its bar range, so it keeps its shape.
function sampledLines(b: Builder, from: number, to: number, keys: readonly string[]): Map<string, Point[]> | undefined {
  if (!(to > from)) return undefined;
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
  return lines;
}

function channelLines(b: Builder, upper: Point[] | undefined, lower: Point[] | undefined, mid: Point[] | undefined): void {
  b.stroke(upper);
  b.stroke(lower);
  b.stroke(mid, b.color, DASH_MID, Math.max(1, 0.8 * b.width), { alpha: 0.6 });
  namePill(b, upper ?? lower ?? mid);
}

function channel(b: Builder): void {
  const { pts, d } = b;
  if (pts.length < 2) return;
  const [p0, p1] = [pts[0]!, pts[1]!];
  if (pts.length < 3) {
    b.stroke(clipped(p0, p1, b.ctx, 'segment', 16));
    return;
  }
  const fill = d.style.fillColor ?? b.color;
  const fillAlpha = d.style.fillColor ? undefined : 0.12;
  const [i0, i1] = [b.pr.anchorIndices[0]!, b.pr.anchorIndices[1]!];
  if (Math.abs(i1 - i0) < 1e-12) return;
  if (b.pr.crossScale) {
    const lines = sampledLines(b, Math.min(i0, i1), Math.max(i0, i1), ['upper', 'lower', 'mid']);
    if (!lines) return;
    const up = lines.get('upper')!;
    const lo = lines.get('lower')!;
    if (up.length >= 2 && lo.length >= 2) b.fill([...up, ...lo.slice().reverse()], fill, 6, fillAlpha);
    channelLines(b, up, lo, lines.get('mid'));
    return;
  }
  const p2 = pts[2]!;
  const dx = p1.x - p0.x;
  const off = p2.y - (p0.y + ((p1.y - p0.y) * (p2.x - p0.x)) / dx);
  if (!Number.isFinite(off)) return;
  const shifted = (by: number) => clipped({ x: p0.x, y: p0.y + by }, { x: p1.x, y: p1.y + by }, b.ctx, 'segment');
  if (Math.abs(off) >= 1e-6) {
    const lo = Math.min(0, off);
    const hi = Math.max(0, off);
    b.fill([{ x: p0.x, y: p0.y + lo }, { x: p1.x, y: p1.y + lo }, { x: p1.x, y: p1.y + hi }, { x: p0.x, y: p0.y + hi }], fill, 6, fillAlpha);
  }
  channelLines(b, shifted(Math.min(0, off)), shifted(Math.max(0, off)), shifted(off / 2));
}

function pitchfork(b: Builder, d: DrawingObject): void {
  const { pts } = b;
  if (pts.length < 3) {
    if (pts.length === 2) b.stroke(seg(pts[0]!, pts[1]!), b.color, DASH_GUIDE);
    return;
  }
  const rays = pitchforkRays(d, b.pr.anchorIndices, b.pr.adjRatio);
  const tines = new Map<string, Point[]>();
  if (rays && Math.abs(rays.dx) < 1e-12) {
    // A median straight up or down the screen: three vertical rays, none when flat.
    if (rays.dy !== 0) {
      const dir = { x: 0, y: rays.dy > 0 ? -1 : 1 };
      rays.rays.forEach((r, k) => {
        const p = pts[k]!;
        const ray = clipped(p, { x: p.x, y: p.y + dir.y }, b.ctx, 'ray');
        if (ray) tines.set(r.part, ray);
      });
    }
  } else if (rays) {
    if (b.pr.crossScale) {
      const right = b.ctx.timeScale.coordinateToFloatIndex(b.ctx.plotRect.width + EXTEND);
      const start = Math.min(...rays.rays.map((r) => r.index));
      const far = rays.dx > 0 ? Math.max(right, start + 1) : start;
      const near = rays.dx > 0 ? start : b.ctx.timeScale.coordinateToFloatIndex(-EXTEND);
      const lines = sampledLines(b, near, far, ['mid', 'upper', 'lower']);
      for (const [k, v] of lines ?? []) if (v.length >= 2) tines.set(k, v);
    } else {
      for (const r of rays.rays) {
        const a = fromScaleSpace(r.origin, d.scaleMode);
        const z = fromScaleSpace(r.origin + rays.dy * 3, d.scaleMode);
        if (a === undefined || z === undefined) continue;
        const p = clipped(b.at(r.index, a), b.at(r.index + rays.dx * 3, z), b.ctx, 'ray');
        if (p) tines.set(r.part, p);
      }
    }
  }
  // The area between the two outer tines, behind everything: a picture, not a handle.
  const t1 = rays?.rays[1] && tines.get(rays.rays[1].part);
  const t2 = rays?.rays[2] && tines.get(rays.rays[2].part);
  if (t1 && t2) b.fill([...t1, ...t2.slice().reverse()], d.style.fillColor ?? b.color, Infinity, d.style.fillColor ? undefined : 0.08);
  b.stroke(seg(pts[1]!, pts[2]!), b.color, DASH_CONNECTOR, 1, { alpha: 0.65 });
  for (const part of ['mid', 'upper', 'lower']) b.stroke(tines.get(part));
}

// ---- shapes, freehand and patterns -------------------------------------------------------

function quadPoints(a: Point, c: Point, z: Point, n = 64): Point[] {
  const out: Point[] = [];
  for (let k = 0; k <= n; k++) {
    const t = k / n;
    const u = 1 - t;
    out.push({ x: u * u * a.x + 2 * u * t * c.x + t * t * z.x, y: u * u * a.y + 2 * u * t * c.y + t * t * z.y });
  }
  return out;
}

function cubicPoints(a: Point, c1: Point, c2: Point, z: Point, n = 64): Point[] {
  const out: Point[] = [];
  for (let k = 0; k <= n; k++) {
    const t = k / n;
    const u = 1 - t;
    const w0 = u * u * u;
    const w1 = 3 * u * u * t;
    const w2 = 3 * u * t * t;
    const w3 = t * t * t;
    out.push({ x: w0 * a.x + w1 * c1.x + w2 * c2.x + w3 * z.x, y: w0 * a.y + w1 * c1.y + w2 * c2.y + w3 * z.y });
  }
  return out;
}

/** The arc from p0 to p1 that passes through p2, or undefined when the three are in line. */
export function arcThrough(p0: Point, p1: Point, p2: Point, chords = 96): Point[] | undefined {
  const s = { x: p1.x - p0.x, y: p1.y - p0.y };
  const t = { x: p2.x - p0.x, y: p2.y - p0.y };
  const e = 2 * (s.x * t.y - s.y * t.x);
  if (Math.abs(e) < 1e-6) return undefined;
  const ss = s.x * s.x + s.y * s.y;
  const tt = t.x * t.x + t.y * t.y;
  const c = { x: p0.x + (ss * t.y - tt * s.y) / e, y: p0.y + (s.x * tt - t.x * ss) / e };
  const r = Math.hypot(p0.x - c.x, p0.y - c.y);
  const a0 = Math.atan2(p0.y - c.y, p0.x - c.x);
  const rel = (p: Point) => {
    const a = Math.atan2(p.y - c.y, p.x - c.x) - a0;
    return ((a % (2 * Math.PI)) + 2 * Math.PI) % (2 * Math.PI);
  };
  let sweep = rel(p1);
  if (rel(p2) > sweep) sweep -= 2 * Math.PI;
  return arcPoints(c, r, r, a0, sweep, chords);
}

/** The outline of a block arrow whose tip is at `tip`, pointing along v. */
export function blockArrow(tip: Point, v: Point): Point[] {
  const l = Math.max(1, Math.hypot(v.x, v.y));
  const w = Math.min(18, Math.max(4, l / 4));
  const h = Math.min(0.6 * l, 1.5 * w);
  const outline: Array<[number, number]> = [[0, 0], [h, w], [h, w / 3], [l, w / 3], [l, -w / 3], [h, -w / 3], [h, -w]];
  return outline.map(([a, c]) => ({ x: tip.x - (a * v.x + c * v.y) / l, y: tip.y + (c * v.x - a * v.y) / l }));
}

function boxOutside(b: Builder, xs: number[], ys: number[], margin: number): boolean {
  return Math.max(...xs) < b.plotLeft - margin || Math.min(...xs) > b.plotRight + margin || Math.max(...ys) < b.plotTop - margin || Math.min(...ys) > b.plotBottom + margin;
}

// A colour written with its own alpha, made opaque so that a separate opacity can apply.
function opaque(colour: string): string {
  const m = /^rgba\(\s*([^,]+),\s*([^,]+),\s*([^,]+),\s*[^)]+\)$/i.exec(colour.trim());
  return m ? `rgb(${m[1]}, ${m[2]}, ${m[3]})` : colour;
}

function rect(b: Builder): void {
  const { d, pts } = b;
  if (pts.length < 2) return;
  const [p0, p1] = [pts[0]!, pts[1]!];
  const st = d.style.rectangle ?? {};
  const ext = st.extend ?? 'none';
  let l = Math.min(p0.x, p1.x);
  let r = Math.max(p0.x, p1.x);
  if (ext === 'left' || ext === 'both') l = Math.min(l, b.plotLeft - EXTEND);
  if (ext === 'right' || ext === 'both') r = Math.max(r, b.plotRight + EXTEND);
  const t = Math.min(p0.y, p1.y);
  const bt = Math.max(p0.y, p1.y);
  if (boxOutside(b, [l, r], [t, bt], 2)) return;
  const box = [{ x: l, y: t }, { x: r, y: t }, { x: r, y: bt }, { x: l, y: bt }];
  if (st.background !== false) {
    if (st.opacity !== undefined && Number.isFinite(st.opacity)) b.fill(box, opaque(d.style.fillColor ?? b.color), 6, st.opacity / 100);
    else if (d.style.fillColor) b.fill(box, d.style.fillColor);
    else b.fill(box, b.color, 6, 0.14);
  }
  b.stroke([...box, box[0]!]);
  if (st.middleLine) {
    const mid = drawingPricesAt(d, b.pr.anchorIndices[0]!, b.pr.anchorIndices, b.pr.adjRatio).mid;
    if (mid !== undefined && Number.isFinite(mid)) {
      const y = b.yAt(mid);
      b.stroke([{ x: l, y }, { x: r, y }], st.middleColor ?? b.color, dashOf(st.middleDash, [2, 3], [6, 4]), st.middleWidth ?? 1);
    }
  }
  // The box as drawn: its text and name stay inside the plot even when the box does not.
  const dl = Math.max(l, b.plotLeft - 2);
  const dr = Math.min(r, b.plotRight + 2);
  const dt = Math.max(t, b.plotTop - 2);
  const db = Math.min(bt, b.plotBottom + 2);
  const text = d.style.text;
  if (text) {
    const size = st.fontSize ?? 14;
    const font = `${st.italic ? 'italic ' : ''}${st.bold ? 'bold ' : ''}${size}px sans-serif`;
    const lines = text.split(/\r?\n/);
    const block = lines.length * size;
    const align = st.align === 'left' || st.align === 'right' ? st.align : 'center';
    const x = align === 'left' ? dl + 3 : align === 'right' ? dr - 3 : (dl + dr) / 2;
    const top = st.valign === 'top' ? dt + 3 : st.valign === 'bottom' ? db - block - 3 : (dt + db) / 2 - block / 2;
    const clip = { x: dl, y: dt, width: Math.max(1, dr - dl), height: Math.max(1, db - dt) };
    lines.forEach((line, k) => b.label(x, top + (k + 0.5) * size, line, st.textColor ?? b.color, undefined, align, { font, clip, noHit: true }));
  }
  b.pill(dl + 6, dt + 14, d.name);
}

function shapeKinds(b: Builder): boolean {
  const { d, pts } = b;
  const fillColor = d.style.fillColor ?? b.color;
  const fillAlpha = d.style.fillColor ? undefined : 0.14;
  const [p0, p1] = [pts[0]!, pts[1] ?? pts[0]!];
  switch (d.kind) {
    case 'Rect':
      rect(b);
      return true;
    case 'Ellipse': {
      if (pts.length < 2) return true;
      const rx = Math.max(1, Math.abs(p1.x - p0.x) / 2);
      const ry = Math.max(1, Math.abs(p1.y - p0.y) / 2);
      const c = { x: (p0.x + p1.x) / 2, y: (p0.y + p1.y) / 2 };
      if (boxOutside(b, [c.x - rx, c.x + rx], [c.y - ry, c.y + ry], 2)) return true;
      const ring = arcPoints(c, rx, ry, 0, 2 * Math.PI, 96);
      b.fill(ring, fillColor, 6, fillAlpha);
      b.stroke(ring);
      return true;
    }
    case 'Triangle': {
      if (pts.length < 3) {
        b.stroke(pts.length > 1 ? seg(p0, p1) : undefined);
        return true;
      }
      const tri = pts.slice(0, 3);
      b.fill(tri, fillColor, 6, fillAlpha);
      b.stroke([...tri, tri[0]!]);
      return true;
    }
    case 'Brush':
      b.stroke(pts.length > 1 ? pts.slice() : undefined, b.color, [], undefined, { round: true });
      return true;
    case 'Highlighter':
      b.stroke(pts.length > 1 ? pts.slice() : undefined, b.color, [], Math.max(10, b.width), { round: true, alpha: 0.34 });
      return true;
    case 'XABCD':
      xabcd(b);
      return true;
    case 'ElliottImpulse':
    case 'ElliottCorrection': {
      if (pts.length < 2) return true;
      const names = d.kind === 'ElliottImpulse' ? ['(0)', '(1)', '(2)', '(3)', '(4)', '(5)'] : ['(0)', '(A)', '(B)', '(C)'];
      b.stroke(pts.slice());
      pts.forEach((p, i) => {
        const above = i === 0 || p.y <= pts[i - 1]!.y;
        b.pill(p.x - 8, above ? p.y - 13 : p.y + 13, names[i]);
      });
      return true;
    }
    default:
      return isShapeKind(d.kind) ? (shapeFamily(b), true) : false;
  }
}

// The harmonic pattern with its retracement ratios written on the dashed connectors.
function xabcd(b: Builder): void {
  const { d, pts } = b;
  if (pts.length < 2) return;
  const fill = d.style.fillColor ?? b.color;
  const alpha = d.style.fillColor ? undefined : 0.14;
  if (pts.length >= 3) b.fill(pts.slice(0, 3), fill, 6, alpha);
  if (pts.length >= 5) b.fill(pts.slice(2, 5), fill, 6, alpha);
  b.stroke(pts.slice(), b.color, []);
  const leg = (i: number, j: number) => Math.abs(d.anchors[j]!.price - d.anchors[i]!.price);
  // X–B: |AB|/|XA|, A–C: |BC|/|AB|, B–D: |CD|/|BC|, and X–D: |AD|/|XA| for the whole pattern.
  const connectors: Array<[number, number, [number, number], [number, number]]> = [
    [0, 2, [1, 2], [0, 1]], [1, 3, [2, 3], [1, 2]], [2, 4, [3, 4], [2, 3]],
  ];
  if (pts.length >= 5) connectors.push([0, 4, [1, 4], [0, 1]]);
  for (const [from, to, num, den] of connectors) {
    if (!pts[to]) continue;
    b.stroke(seg(pts[from]!, pts[to]!), b.color, DASH_CONNECTOR, 1, { alpha: 0.65 });
    const q = leg(...den);
    if (q > 1e-12) b.pill((pts[from]!.x + pts[to]!.x) / 2, (pts[from]!.y + pts[to]!.y) / 2, (leg(...num) / q).toFixed(3));
  }
  ['X', 'A', 'B', 'C', 'D'].forEach((name, i) => {
    const p = pts[i];
    if (p) b.pill(p.x + 5, p.y - 12, name);
  });
}

function shapeFamily(b: Builder): void {
  const { d, pts } = b;
  const fillColor = d.style.fillColor ?? b.color;
  const fillAlpha = d.style.fillColor ? undefined : 0.18;
  const margin = Math.max(24, b.width + 8);
  const [p0, p1] = [pts[0]!, pts[1] ?? pts[0]!];
  if (boxOutside(b, pts.map((p) => p.x), pts.map((p) => p.y), margin)) return;
  const closedShape = (poly: Point[], filled = true) => {
    if (filled) b.fill(poly, fillColor, 6, fillAlpha);
    b.stroke([...poly, poly[0]!]);
  };
  const optionalFill = (curve: Point[]) => {
    if (d.style.fillColor) b.fill(curve, d.style.fillColor);
    b.stroke(curve);
  };
  switch (d.kind) {
    case 'ArrowMarkUp':
    case 'ArrowMarkDown':
      closedShape(blockArrow(p0, { x: 0, y: d.kind === 'ArrowMarkUp' ? -18 : 18 }));
      return;
    case 'ArrowMarker':
      if (pts.length > 1) closedShape(blockArrow(p1, { x: p1.x - p0.x, y: p1.y - p0.y }));
      return;
    case 'Path':
      b.stroke(pts.length > 1 ? pts.slice() : undefined);
      return;
    case 'Polyline': {
      const a = d.anchors;
      const ring = a.length > 2 && a[0]!.utcMs === a[a.length - 1]!.utcMs && a[0]!.price === a[a.length - 1]!.price;
      if (ring) closedShape(pts.slice(0, -1));
      else b.stroke(pts.length > 1 ? pts.slice() : undefined);
      return;
    }
    case 'Circle': {
      if (pts.length < 2) return;
      const r = Math.hypot(p1.x - p0.x, p1.y - p0.y);
      if (!Number.isFinite(r) || boxOutside(b, [p0.x - r, p0.x + r], [p0.y - r, p0.y + r], margin)) return;
      const k = Math.max(36, Math.min(512, Math.ceil(Math.PI * Math.sqrt(r))));
      const ring = arcPoints(p0, r, r, 0, 2 * Math.PI, k);
      if (r <= 50_000) closedShape(ring.slice(0, -1));
      else chords(b, ring);
      return;
    }
    case 'RotatedRect': {
      if (pts.length < 3) {
        b.stroke(pts.length > 1 ? seg(p0, p1) : undefined);
        return;
      }
      const s = { x: p1.x - p0.x, y: p1.y - p0.y };
      const p2 = pts[2]!;
      const m = ((p2.y - p0.y) * s.x - (p2.x - p0.x) * s.y) / Math.max(1e-12, s.x * s.x + s.y * s.y);
      const n = { x: -s.y * m, y: s.x * m };
      closedShape([p0, p1, { x: p1.x + n.x, y: p1.y + n.y }, { x: p0.x + n.x, y: p0.y + n.y }]);
      return;
    }
    case 'Arc': {
      if (pts.length < 3) {
        b.stroke(pts.length > 1 ? seg(p0, p1) : undefined);
        return;
      }
      const arc = arcThrough(p0, p1, pts[2]!);
      if (!arc) b.stroke(seg(p0, p1));
      else if (Math.hypot(arc[0]!.x - arc[48]!.x, arc[0]!.y - arc[48]!.y) > 100_000) chords(b, arc);
      else optionalFill(arc);
      return;
    }
    case 'Curve':
      if (pts.length < 3) b.stroke(pts.length > 1 ? seg(p0, p1) : undefined);
      else optionalFill(quadPoints(p0, pts[2]!, p1));
      return;
    case 'DoubleCurve':
      if (pts.length < 3) b.stroke(pts.length > 1 ? seg(p0, p1) : undefined);
      else if (pts.length < 4) optionalFill(quadPoints(p0, pts[2]!, p1));
      else optionalFill(cubicPoints(p0, pts[2]!, pts[3]!, p1));
      return;
    default:
      b.stroke(pts.length > 1 ? pts.slice() : undefined);
  }
}

// A circle too large for the canvas arc (zoomed far in) is drawn as chords clipped to the
// plot, and only those that show.
function chords(b: Builder, ring: Point[]): void {
  const r = grown(b.ctx, 4);
  for (let i = 1; i < ring.length; i++) b.stroke(clipTo(ring[i - 1]!, ring[i]!, r));
}

function pattern(b: Builder): void {
  const { d, pts } = b;
  if (pts.length === 0 || boxOutside(b, pts.map((p) => p.x), pts.map((p) => p.y), 32)) return;
  const labels = patternLabels(d.kind) ?? [];
  b.stroke(pts.slice());
  for (const [i, j] of patternGuidePairs(d.kind)) {
    if (pts[i] && pts[j]) b.stroke(seg(pts[i]!, pts[j]!), b.color, DASH_CONNECTOR);
  }
  pts.forEach((p, i) => {
    const below = i > 0 && pts[i - 1]!.y < p.y;
    b.label(p.x, below ? p.y + 12 : p.y - 12, labels[i] ?? '', b.color, undefined, 'center');
  });
}

// ---- entry ------------------------------------------------------------------------------

export function drawingShape(d: DrawingObject, pr: DrawingProjection, ctx: DrawingRenderContext, active = false, selected = false): DrawingShape {
  const b = new Builder(d, pr, ctx, active, selected);
  const k = d.kind;
  if (isAnnotationKind(k) || k === 'Text') return b.shape; // boxes: drawn and hit by their own rules
  if (isStudyKind(k)) study(b);
  else if (isPatternKind(k)) pattern(b);
  else if (isFanKind(k)) fanKinds(b);
  else if (lineKinds(b) || fibKinds(b) || shapeKinds(b)) {
    // drawn above
  } else if (k === 'LongPosition' || k === 'ShortPosition') positions(b);
  else if (k === 'Measure' || k === 'PriceRange' || k === 'DateRange') measures(b);
  else if (k === 'AnchoredVWAP') vwap(b);
  else if (k === 'FixedRangeVP' || k === 'AnchoredVP') profile(b);
  return b.shape;
}

export { formatAdaptivePrice };
