// A drag on a drawing: a handle moves one point (a rectangle's corners and edges two, a
// position keeps its target and stop on their sides of the entry), the body moves every
// point by the same bars and scale distance, and lines, screen-anchored notes and
// anchored VWAPs move the way their kind allows.

import { isScreenAnchoredKind, positionDirection, timeAtBarIndex, type DrawingObject, type LogicalAnchor } from '../drawing_model';
import { drawingsEqual } from '../drawing_snapshot';
import type { CrosshairState } from '../interaction';
import { anchorFromPointer, sameAnchor } from './anchor_input';
import type { DrawingDragSession } from './controller_types';
import type { DrawingRenderContext, Point } from './primitives';

export interface DragStep {
  cursor: string;
  /** The drawing changed and other windows should see the preview. */
  preview: boolean;
}

/** Moves `d` (held in the list) for a pointer at x, y during the drag `s`. */
export function dragDrawingTo(d: DrawingObject, s: DrawingDragSession, ch: CrosshairState, ctx: DrawingRenderContext, x: number, y: number, shift: boolean): DragStep {
  const buf = ctx.buffer;
  const plot = ctx.plotRect;
  if (d.kind === 'AnchoredVWAP') {
    const shiftBars = Math.round(ctx.timeScale.coordinateToFloatIndex(x - plot.x) - ctx.timeScale.coordinateToFloatIndex(s.startScreen.x - plot.x));
    let target = s.mode === 'HANDLE' ? Math.round(ctx.timeScale.coordinateToFloatIndex(x - plot.x)) : Math.ceil(s.beforeAnchorIndices[0]!) + shiftBars;
    target = Math.max(0, Math.min(buf.length - 1, target));
    const t = shiftBars === 0 ? s.before.anchors[0]!.utcMs : buf.timestamps[target]!;
    let preview = false;
    if (t !== d.anchors[0]!.utcMs) {
      d.anchors[0] = { ...d.anchors[0]!, utcMs: t };
      preview = true;
    }
    s.hasMoved = t !== s.before.anchors[0]!.utcMs;
    return { cursor: 'ew-resize', preview };
  }
  if (isScreenAnchoredKind(d.kind) && s.before.style.annotation) {
    const a0 = s.before.style.annotation;
    d.style.annotation = { ...(d.style.annotation ?? {}), x: (a0.x ?? 0) + (x - s.startScreen.x) / plot.width, y: (a0.y ?? 0) + (y - s.startScreen.y) / plot.height };
    s.hasMoved = x !== s.startScreen.x || y !== s.startScreen.y;
    return { cursor: 'grabbing', preview: true };
  }
  if (s.mode === 'HANDLE') {
    dragHandle(d, s, ch, ctx, shift, { x, y });
    s.hasMoved = !drawingsEqual(d, s.before);
    return { cursor: 'grabbing', preview: true };
  }
  if (Math.abs(x - s.startScreen.x) > 0.5 || Math.abs(y - s.startScreen.y) > 0.5) s.hasMoved = true;
  if (!s.hasMoved) return { cursor: 'grabbing', preview: false };
  const ratio = s.adjRatio;
  if (d.kind === 'HLine') {
    const price = ch.magnetSnapped ? ch.price : ctx.priceScale.coordinateToPrice(y - plot.y);
    if (Number.isFinite(price)) d.anchors[0] = { utcMs: d.anchors[0]!.utcMs, price: price / ratio };
    return { cursor: 'ns-resize', preview: true };
  }
  if (d.kind === 'VLine') {
    const t = timeAtBarIndex(buf.timestamps, buf.length, Math.round(ctx.timeScale.coordinateToFloatIndex(x - plot.x)), ctx.barDurationMs);
    if (t !== undefined) d.anchors[0] = { utcMs: t, price: d.anchors[0]!.price };
    return { cursor: 'ew-resize', preview: true };
  }
  const sBars = Math.round(ctx.timeScale.coordinateToFloatIndex(x - plot.x) - ctx.timeScale.coordinateToFloatIndex(s.startScreen.x - plot.x));
  const q = ctx.priceScale.priceToInternal(ctx.priceScale.coordinateToPrice(y - plot.y)) - s.startPriceInternal;
  d.anchors = d.anchors.map((a, k) => {
    const idx = s.beforeAnchorIndices[k];
    const t = idx === undefined ? undefined : timeAtBarIndex(buf.timestamps, buf.length, idx + sBars, ctx.barDurationMs);
    const disp = s.beforeAnchorDisplayPrices[k];
    const p = disp === undefined ? NaN : ctx.priceScale.internalToPrice(ctx.priceScale.priceToInternal(disp) + q) / ratio;
    return { utcMs: t !== undefined && Number.isFinite(t) ? t : a.utcMs, price: Number.isFinite(p) ? p : a.price };
  });
  return { cursor: 'grabbing', preview: true };
}

/** Moves the point (or points) under the dragged handle to the pointer. */
function dragHandle(d: DrawingObject, s: DrawingDragSession, ch: CrosshairState, ctx: DrawingRenderContext, shift: boolean, pointer: Point): void {
  const h = s.handleIndex;
  const b = s.before.anchors;
  let opposite: LogicalAnchor | undefined;
  if (d.kind === 'Rect') {
    if (h === 0) opposite = b[1];
    else if (h === 1) opposite = b[0];
    else if (h === 2 && b[0] && b[1]) opposite = { utcMs: b[0].utcMs, price: b[1].price };
    else if (h === 3 && b[0] && b[1]) opposite = { utcMs: b[1].utcMs, price: b[0].price };
  } else if (b.length >= 2) {
    if (h === 1) opposite = b[0];
    else if (h === 0) opposite = b[1];
  }
  const U = anchorFromPointer(ch, ctx, s.adjRatio, opposite ? { anchor0: opposite, kind: d.kind } : undefined, shift, true, pointer);
  if (!U) return;
  const A = d.anchors;
  if (d.kind === 'Rect' && A.length >= 2) {
    if (h === 0 || h === 1) A[h] = U;
    else if (h === 2) { A[1] = { utcMs: U.utcMs, price: A[1]!.price }; A[0] = { utcMs: A[0]!.utcMs, price: U.price }; }
    else if (h === 3) { A[0] = { utcMs: U.utcMs, price: A[0]!.price }; A[1] = { utcMs: A[1]!.utcMs, price: U.price }; }
    else if (h === 4) A[0] = { utcMs: U.utcMs, price: A[0]!.price };
    else if (h === 5) A[1] = { utcMs: U.utcMs, price: A[1]!.price };
    else if (h === 6) A[0] = { utcMs: A[0]!.utcMs, price: U.price };
    else if (h === 7) A[1] = { utcMs: A[1]!.utcMs, price: U.price };
    return;
  }
  if ((d.kind === 'LongPosition' || d.kind === 'ShortPosition') && A.length >= 3) {
    const dir = positionDirection(d.kind);
    const [e, t, st] = [A[0]!, A[1]!, A[2]!];
    if (h === 0) {
      const ok = (U.price - st.price) * dir > 0 && (t.price - U.price) * dir > 0;
      A[0] = ok ? U : { utcMs: U.utcMs, price: e.price };
    } else if (h === 1 || h === 2) {
      const side = h === 1 ? (U.price - e.price) * dir > 0 : (e.price - U.price) * dir > 0;
      const held = A[h]!;
      A[h] = side ? U : { utcMs: U.utcMs, price: held.price };
      const other = h === 1 ? 2 : 1;
      A[other] = { ...A[other]!, utcMs: U.utcMs };
    }
    return;
  }
  if (d.kind === 'Polyline' && b.length > 1 && sameAnchor(b[0]!, b[b.length - 1]!) && (h === 0 || h === b.length - 1)) {
    A[0] = U;
    A[A.length - 1] = { ...U };
    return;
  }
  if (h >= 0 && h < A.length) A[h] = U;
}
