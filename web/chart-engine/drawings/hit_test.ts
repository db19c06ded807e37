// Which drawing lies under the pointer, and which of its handles: the handle points of
// every kind, the distances from a point to a drawing's body, and the precedence that
// lets a line near the pointer win over the interior of a filled drawing above it.

import {
  isAnnotationKind,
  isFanKind,
  isPatternKind,
  isShapeKind,
  isStudyKind,
  isVisibleOnTimeframe,
  type DrawingObject,
} from '../drawing_model';
import {
  annotationBox,
  annotationFont,
  estimateTextWidth,
  projectDrawing,
  textBox,
  type DrawingProjection,
  type DrawingRenderContext,
  type Point,
} from './primitives';
import { drawingShape } from './shapes';
import { anchoredVwapSeries, priceSource, vwapAnchorBar } from './vwap_profile';

export const HANDLE_RADIUS = 8.5;
export const BODY_TOLERANCE = 6.5;
export const STRONG_BODY = 5.5;

export interface HandlePoint {
  x: number;
  y: number;
  handleIndex: number;
}

export interface DrawingHit {
  drawingId: string;
  kind: 'HANDLE' | 'BODY';
  handleIndex: number;
  distancePx: number;
}

export function segmentDistance(p: Point, a: Point, b: Point, ray = false): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  if (len2 < 1e-12) return Math.hypot(p.x - a.x, p.y - a.y);
  let t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
  t = ray ? Math.max(0, t) : Math.max(0, Math.min(1, t));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

export function polylineDistance(p: Point, pts: readonly Point[]): number {
  if (pts.length === 0) return Infinity;
  if (pts.length === 1) return Math.hypot(p.x - pts[0]!.x, p.y - pts[0]!.y);
  let best = Infinity;
  for (let i = 1; i < pts.length; i++) best = Math.min(best, segmentDistance(p, pts[i - 1]!, pts[i]!));
  return best;
}

export function pointInPolygon(p: Point, poly: readonly Point[]): boolean {
  let inside = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const a = poly[i]!;
    const b = poly[j]!;
    if (a.y > p.y !== b.y > p.y && p.x < ((b.x - a.x) * (p.y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

const THREE = new Set(['Channel', 'Pitchfork', 'FibExtension', 'LongPosition', 'ShortPosition', 'Triangle']);
const EVERY = new Set(['XABCD', 'ElliottImpulse', 'ElliottCorrection']);
const ONE = new Set(['Text', 'HRay', 'CrossLine', 'AnchoredVP']);

export function drawingHandles(d: DrawingObject, pr: DrawingProjection, ctx: DrawingRenderContext): HandlePoint[] {
  const pts = pr.anchorScreen;
  if (pts.length === 0) return [];
  const h = (p: Point, i: number): HandlePoint => ({ x: p.x, y: p.y, handleIndex: i });
  const k = d.kind;
  const plot = ctx.plotRect;
  if (isShapeKind(k) || isFanKind(k) || isPatternKind(k) || isStudyKind(k) || isAnnotationKind(k) || EVERY.has(k)) return pts.map(h);
  if (k === 'HLine') {
    const x = Math.max(plot.x + 28, Math.min(plot.x + plot.width - 28, pts[0]!.x));
    return [{ x, y: pts[0]!.y, handleIndex: 0 }];
  }
  if (k === 'VLine') {
    const y = Math.max(plot.y + 28, Math.min(plot.y + plot.height - 28, pts[0]!.y));
    return [{ x: pts[0]!.x, y, handleIndex: 0 }];
  }
  if (ONE.has(k)) return [h(pts[0]!, 0)];
  if (k === 'AnchoredVWAP') {
    const bar = vwapAnchorBar(pr.anchorIndices[0]!, ctx.buffer, d.style.vwap?.source);
    if (bar === undefined) return [];
    const x = plot.x + ctx.timeScale.indexToCoordinate(bar);
    const y = plot.y + ctx.priceScale.priceToCoordinate(priceSource(ctx.buffer, bar, d.style.vwap?.source));
    return Number.isFinite(x) && Number.isFinite(y) ? [{ x, y, handleIndex: 0 }] : [];
  }
  if (k === 'Brush' || k === 'Highlighter') {
    return pts.length === 1 ? [h(pts[0]!, 0)] : [h(pts[0]!, 0), h(pts[pts.length - 1]!, pts.length - 1)];
  }
  if (k === 'Rect') {
    if (pts.length < 2) return [h(pts[0]!, 0)];
    const [a, b] = [pts[0]!, pts[1]!];
    const mx = (a.x + b.x) / 2;
    const my = (a.y + b.y) / 2;
    return [
      h(a, 0), h(b, 1), { x: b.x, y: a.y, handleIndex: 2 }, { x: a.x, y: b.y, handleIndex: 3 },
      { x: a.x, y: my, handleIndex: 4 }, { x: b.x, y: my, handleIndex: 5 }, { x: mx, y: a.y, handleIndex: 6 }, { x: mx, y: b.y, handleIndex: 7 },
    ];
  }
  return pts.slice(0, THREE.has(k) ? 3 : 2).map(h);
}

function boxDistance(p: Point, l: number, t: number, r: number, b: number): number {
  return Math.hypot(Math.max(0, l - p.x, p.x - r), Math.max(0, t - p.y, p.y - b));
}

export function drawingDistance(
  x: number,
  y: number,
  d: DrawingObject,
  pr: DrawingProjection,
  ctx: DrawingRenderContext,
  measure: (text: string) => number = ctx.measureText ?? estimateTextWidth,
  selected = false,
): number {
  const p = { x, y };
  const pts = pr.anchorScreen;
  const k = d.kind;
  if (isAnnotationKind(k)) {
    const box = annotationBox(k, d, pr, ctx, selected);
    let dist = boxDistance(p, box.x, box.y, box.x + box.width, box.y + box.height);
    if (box.hasLeader) dist = Math.min(dist, segmentDistance(p, box.origin, box.point));
    return dist <= BODY_TOLERANCE ? dist : Infinity;
  }
  if (k === 'Text') {
    const m = d.style.annotation && ctx.measureFont ? (s: string) => ctx.measureFont!(s, annotationFont(d, 12)) : measure;
    const box = textBox(d, pts[0]!, m);
    return boxDistance(p, box.x - 4, box.y - 4, box.x + box.width + 4, box.y + box.height + 4) === 0 ? 0 : Infinity;
  }
  if (k === 'LongPosition' || k === 'ShortPosition') {
    if (pts.length < 3) return Infinity;
    const xs = pts.slice(0, 3).map((q) => q.x);
    const ys = pts.slice(0, 3).map((q) => q.y);
    const [l, r, t, b] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
    if (boxDistance(p, l, t, r, b) > BODY_TOLERANCE) return Infinity;
    const line = Math.min(...ys.map((yy) => segmentDistance(p, { x: l, y: yy }, { x: r, y: yy })));
    if (line <= BODY_TOLERANCE) return line;
    return boxDistance(p, l, t, r, b) === 0 ? STRONG_BODY : Infinity;
  }
  if (k === 'Measure' || k === 'PriceRange' || k === 'DateRange') {
    if (pts.length < 2) return Infinity;
    const [l, r, t, b] = [Math.min(pts[0]!.x, pts[1]!.x), Math.max(pts[0]!.x, pts[1]!.x), Math.min(pts[0]!.y, pts[1]!.y), Math.max(pts[0]!.y, pts[1]!.y)];
    if (boxDistance(p, l, t, r, b) > BODY_TOLERANCE) return Infinity;
    if (p.x >= l && p.x <= r && p.y >= t && p.y <= b) return STRONG_BODY;
    return boxDistance(p, l, t, r, b);
  }
  if (k === 'AnchoredVWAP') {
    const s = anchoredVwapSeries(d, pr, ctx);
    if (!s) return Infinity;
    const toPts = (list: Array<{ index: number; value: number }>) =>
      list.map((q) => ({ x: ctx.plotRect.x + ctx.timeScale.indexToCoordinate(q.index), y: ctx.plotRect.y + ctx.priceScale.priceToCoordinate(q.value) }));
    let best = polylineDistance(p, toPts(s.main));
    for (const b of s.bands) best = Math.min(best, polylineDistance(p, toPts(b.upper)), polylineDistance(p, toPts(b.lower)));
    return best;
  }
  if (k === 'FixedRangeVP' || k === 'AnchoredVP') {
    const left = pts[0]!.x;
    const right = k === 'FixedRangeVP' && pts.length >= 2 && d.style.profile?.extendRight !== true
      ? pts[1]!.x
      : ctx.plotRect.x + ctx.timeScale.indexToCoordinate(ctx.buffer.length - 1);
    if (k === 'AnchoredVP') return Math.abs(x - Math.min(left, right));
    return Math.min(Math.abs(x - Math.min(left, right)), Math.abs(x - Math.max(left, right)));
  }
  // Every other kind: the lines it strokes, and the fills it paints as a weak hit.
  const shape = drawingShape(d, pr, ctx);
  let best = Infinity;
  for (const s of shape.strokes) if (!s.noHit) best = Math.min(best, polylineDistance(p, s.pts));
  if (best > BODY_TOLERANCE) {
    for (const f of shape.fills) {
      if (f.hitDistance !== undefined && Number.isFinite(f.hitDistance) && pointInPolygon(p, f.pts)) best = Math.min(best, f.hitDistance);
    }
  }
  for (const l of shape.labels) {
    if (l.noHit || l.box || k === 'TrendAngle' || isPatternKind(k)) continue;
    const w = measure(l.text);
    const left = l.align === 'center' ? l.x - w / 2 : l.x;
    if (boxDistance(p, left - 4, l.y - 7.5, left + w + 4, l.y + 7.5) === 0) best = Math.min(best, STRONG_BODY - 0.5);
  }
  return best;
}

function inside(p: Point, r: { x: number; y: number; width: number; height: number }, pad = 0): boolean {
  return p.x >= r.x - pad && p.x <= r.x + r.width + pad && p.y >= r.y - pad && p.y <= r.y + r.height + pad;
}

export function drawingHitTest(
  x: number,
  y: number,
  drawings: readonly DrawingObject[],
  selectedId: string | null | undefined,
  ctx: DrawingRenderContext,
  measure: (text: string) => number = ctx.measureText ?? estimateTextWidth,
): DrawingHit | undefined {
  if (drawings.length === 0 || ctx.buffer.length <= 0) return undefined;
  const p = { x, y };
  if (!inside(p, ctx.allPanesRect)) return undefined;
  const inPlot = inside(p, ctx.plotRect);
  const projections = new Map<DrawingObject, DrawingProjection | null>();
  const eligible = (d: DrawingObject): DrawingProjection | undefined => {
    if (projections.has(d)) return projections.get(d) ?? undefined;
    let pr: DrawingProjection | undefined;
    if (!d.hidden && isVisibleOnTimeframe(d, ctx.timeframe) && (d.kind === 'VLine' || inPlot)) pr = projectDrawing(d, ctx);
    projections.set(d, pr ?? null);
    return pr;
  };
  const handlesNear = (d: DrawingObject, pr: DrawingProjection): HandlePoint[] => {
    const area = d.kind === 'VLine' ? ctx.allPanesRect : ctx.plotRect;
    return drawingHandles(d, pr, ctx).filter((h) => inside(h, area, HANDLE_RADIUS) && Math.hypot(h.x - x, h.y - y) <= HANDLE_RADIUS);
  };
  if (selectedId) {
    for (let i = drawings.length - 1; i >= 0; i--) {
      const d = drawings[i]!;
      if (d.id !== selectedId) continue;
      const pr = eligible(d);
      if (pr) {
        let best: HandlePoint | undefined;
        let bestDist = Infinity;
        for (const h of handlesNear(d, pr)) {
          const dist = Math.hypot(h.x - x, h.y - y);
          if (dist <= bestDist) {
            best = h;
            bestDist = dist;
          }
        }
        if (best) return { drawingId: d.id, kind: 'HANDLE', handleIndex: best.handleIndex, distancePx: bestDist };
      }
      break;
    }
  }
  let weak: DrawingHit | undefined;
  for (let i = drawings.length - 1; i >= 0; i--) {
    const d = drawings[i]!;
    const pr = eligible(d);
    if (!pr) continue;
    const h = handlesNear(d, pr)[0];
    if (h) return { drawingId: d.id, kind: 'HANDLE', handleIndex: h.handleIndex, distancePx: Math.hypot(h.x - x, h.y - y) };
    const dist = drawingDistance(x, y, d, pr, ctx, measure, d.id === selectedId);
    if (dist < STRONG_BODY) return { drawingId: d.id, kind: 'BODY', handleIndex: -1, distancePx: dist };
    if (dist <= BODY_TOLERANCE && !weak) weak = { drawingId: d.id, kind: 'BODY', handleIndex: -1, distancePx: dist };
  }
  return weak;
}
