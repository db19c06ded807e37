// Where a pointer puts a drawing's point: on the crosshair (magnet included) or on the
// raw pointer, constrained by Shift to the first point's angle, in prices of the
// drawing's own basis. Also the new drawing a tool starts and the default frame of a
// long or short position.

import {
  barIndexAtTime,
  defaultDrawingStyle,
  newDrawingId,
  positionDirection,
  timeAtBarIndex,
  type DrawingPriceBasis,
  type DrawingObject,
  type DrawingStyle,
  type LogicalAnchor,
} from '../drawing_model';
import type { CrosshairState } from '../interaction';
import { constrainDrawingPoint, type DrawingRenderContext, type Point } from './primitives';

export const EQ = 1e-12;

/** What a new drawing takes from the chart it is drawn on. */
export interface NewDrawingOwner {
  symbolId: string;
  adjCurrent: number | null;
  nativeBasis: DrawingPriceBasis | undefined;
  toolDefaults(kind: string): { style: DrawingStyle; visibleTimeframes?: string[] } | null | undefined;
}

export function anchorFromPointer(
  ch: CrosshairState,
  ctx: DrawingRenderContext,
  ratioIn: number,
  constraint?: { anchor0: LogicalAnchor; kind: string },
  constrain = false,
  useCrosshair = true,
  pointer?: Point,
): LogicalAnchor | undefined {
  const buf = ctx.buffer;
  if (buf.length <= 0) return undefined;
  const plot = ctx.plotRect;
  const ratio = Number.isFinite(ratioIn) && ratioIn > EQ ? ratioIn : 1;
  const clampIn = (p: Point): Point => ({
    x: Math.max(plot.x, Math.min(plot.x + plot.width, p.x)),
    y: Math.max(plot.y, Math.min(plot.y + plot.height, p.y)),
  });
  let x = ch.x;
  let y = ch.y;
  let price = ch.price;
  let utcMs: number | undefined = ch.utcMs;
  if (!useCrosshair) {
    const p = clampIn(pointer ?? { x: ch.rawX, y: ch.rawY });
    x = p.x;
    y = p.y;
    price = ctx.priceScale.coordinateToPrice(y - plot.y);
    utcMs = timeAtBarIndex(buf.timestamps, buf.length, Math.round(ctx.timeScale.coordinateToFloatIndex(x - plot.x)), ctx.barDurationMs);
  } else if (!Number.isFinite(utcMs)) {
    utcMs = timeAtBarIndex(buf.timestamps, buf.length, ch.barIndex, ctx.barDurationMs);
  }
  if (constrain && constraint) {
    const a = constraint.anchor0;
    const idx = barIndexAtTime(buf.timestamps, buf.length, a.utcMs, ctx.barDurationMs);
    if (idx !== undefined) {
      const A = { x: plot.x + ctx.timeScale.indexToCoordinate(idx), y: plot.y + ctx.priceScale.priceToCoordinate(a.price * ratio) };
      const r = constrainDrawingPoint(constraint.kind, A, clampIn(pointer ?? { x: ch.rawX, y: ch.rawY }), a, ratio);
      x = r.x;
      y = r.y;
      price = r.exactDisplayPrice ?? ctx.priceScale.coordinateToPrice(y - plot.y);
      utcMs = r.exactUtcMs ?? timeAtBarIndex(buf.timestamps, buf.length, Math.round(ctx.timeScale.coordinateToFloatIndex(x - plot.x)), ctx.barDurationMs);
    }
  }
  if (utcMs === undefined || !Number.isFinite(utcMs) || !Number.isFinite(price)) return undefined;
  void x;
  return { utcMs, price: price / ratio };
}

export function newDrawingAt(kind: string, first: LogicalAnchor, scaleMode: 'LOG' | 'LINEAR', owner: NewDrawingOwner): DrawingObject {
  const defaults = owner.toolDefaults(kind);
  let style: DrawingStyle;
  if (defaults && defaults.style) {
    style = structuredClone(defaults.style);
    const row = defaultDrawingStyle(kind);
    if (style.text === undefined && row?.text !== undefined) style.text = row.text;
  } else {
    style = defaultDrawingStyle(kind) ?? { color: '#38bdf8', lineWidth: 1.5 };
  }
  const d: DrawingObject = {
    id: newDrawingId(),
    symbolId: owner.symbolId,
    kind,
    anchors: [first],
    scaleMode,
    visibleTimeframes: defaults?.visibleTimeframes ? [...defaults.visibleTimeframes] : [],
    style,
    locked: false,
    hidden: false,
    revision: 1,
  };
  if (owner.adjCurrent !== null) d.adjBaseline = owner.adjCurrent;
  if (owner.nativeBasis) d.nativeBasis = { ...owner.nativeBasis };
  return d;
}

export function sameAnchor(a: LogicalAnchor, b: LogicalAnchor): boolean {
  return a.utcMs === b.utcMs && Math.abs(a.price - b.price) <= EQ;
}

export function placePosition(d: DrawingObject, entry: LogicalAnchor, ctx: DrawingRenderContext, scaleMode: string): void {
  const dir = positionDirection(d.kind);
  const plot = ctx.plotRect;
  const span = Math.abs(ctx.priceScale.coordinateToPrice(plot.height * 0.15) - ctx.priceScale.coordinateToPrice(plot.height * 0.85));
  const K = Number.isFinite(span) && span > EQ ? 0.11 * span : Math.max(Math.abs(entry.price) * 0.012, 1e-6);
  const width = Math.max(8, Math.min(40, Math.round(140 / Math.max(1, ctx.timeScale.barSpacing))));
  const buf = ctx.buffer;
  const X = barIndexAtTime(buf.timestamps, buf.length, entry.utcMs, ctx.barDurationMs) ?? buf.length - 1;
  const H = timeAtBarIndex(buf.timestamps, buf.length, X + width, ctx.barDurationMs) ?? entry.utcMs + width * ctx.barDurationMs;
  const floor = (p: number) => (scaleMode === 'LOG' ? Math.max(p, entry.price / 1000) : p);
  d.anchors = [entry, { utcMs: H, price: floor(entry.price + dir * 2 * K) }, { utcMs: H, price: floor(entry.price - dir * K) }];
}
