// The plain geometry a drawing kind turns into: the polylines it strokes, the polygons it
// fills and the labels it writes, collected by one small builder that every kind's
// geometry code shares. The renderer paints these lists and the hit test measures
// against the same lists, so what you see is what you can grab.

import type { DrawingObject } from '../drawing_model';
import { clipRay, clipSegment, type DrawingProjection, type DrawingRenderContext, type Point } from './primitives';

// Colours that only the theme knows; the renderer resolves them when it paints.
export const THEME_BACKGROUND = '@background';
export const THEME_PANEL = '@panel';
export const THEME_UP = '@up';
export const THEME_DOWN = '@down';
export const THEME_TEXT = '@text';

export interface Stroke {
  pts: Point[];
  color: string;
  width?: number;
  dash?: number[];
  // Multiplies the layer's alpha while this line is stroked.
  alpha?: number;
  round?: boolean;
  // Drawn only: guides that must not make the drawing grabbable where nothing is.
  noHit?: boolean;
}

export interface Fill {
  pts: Point[];
  color: string;
  // Distance reported for a pointer inside this fill: a weak hit so that lines win.
  // Infinity for fills that are only a picture.
  hitDistance?: number;
  alpha?: number;
}

export interface Label {
  x: number;
  y: number;
  text: string;
  color: string;
  // Set: written as a label pill on this colour.
  background?: string;
  align?: CanvasTextAlign;
  baseline?: CanvasTextBaseline;
  fontSize?: number;
  // A whole font, for texts that choose their own face; else the label font.
  font?: string;
  // Written inside this rectangle only.
  clip?: { x: number; y: number; width: number; height: number };
  // Set: a box centred on (x, y), as wide as its text plus `pad` on each side and kept
  // `keepInside` px inside the plot, filled and outlined, the text centred. With `lines`
  // the box holds those texts instead, each centred `dy` px below the box top.
  box?: { height: number; pad: number; fill: string; border?: string; keepInside: number; lines?: Array<{ text: string; color: string; dy: number }> };
  noHit?: boolean;
  // Set: ringed in the chart's background first, for texts written over candles.
  halo?: boolean;
  // Hidden with the chart's overlay labels turned off.
  optional?: boolean;
  // A level's label: placed clear of the pane's other labels and the legend (to the other
  // side of its line, along it, in its short form), or left out where there is no room.
  avoid?: boolean;
  // The shorter texts a level label falls back to, each shorter than the one before.
  short?: string | readonly string[];
  // The stretch of its line, left to right, a level label may slide along.
  along?: [number, number];
  // Among level labels short of room, the higher rank keeps its place.
  rank?: number;
  // How far a level label may move up or down to clear what is in the way (a label on a
  // vertical line may go down it as far as the plot); twice its height when not set.
  reach?: number;
  // The band, top to bottom, a level label must stay in: its side of its line.
  band?: [number, number];
  // The height of the line a level label names: no other line may come between them (and
  // a boxed label that may go to its other side never lies across it).
  lineY?: number;
  // The move of a boxed level label to its place on the other side of its line, tried
  // when its own side has no room.
  flip?: number;
  // Placed before the engine's own labels (plans', markers'), which can go elsewhere: a
  // level label confined to its drawing's stretch.
  first?: boolean;
}

export interface DrawingShape {
  strokes: Stroke[];
  fills: Fill[];
  labels: Label[];
  // Price-axis badges a drawing asks for.
  badges: Array<{ y: number; text: string; bg: string }>;
}

export const EXTEND = 24;
export const DASH_GUIDE = [4, 3];
export const DASH_CONNECTOR = [3, 3];
export const DASH_MID = [4, 4];
export const PLAIN_DASH: number[] = [];

export function seg(a: Point, b: Point): Point[] {
  return [a, b];
}

export interface ClipRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function grown(ctx: DrawingRenderContext, by: number): ClipRect {
  const p = ctx.plotRect;
  return { left: p.x - by, top: p.y - by, right: p.x + p.width + by, bottom: p.y + p.height + by };
}

export function clipTo(a: Point, b: Point, r: ClipRect): Point[] | undefined {
  const c = clipSegment(a.x, a.y, b.x, b.y, r.left, r.top, r.right, r.bottom);
  return c ? [{ x: c[0], y: c[1] }, { x: c[2], y: c[3] }] : undefined;
}

export function clipped(a: Point, b: Point, ctx: DrawingRenderContext, mode: 'segment' | 'ray' | 'line', by = EXTEND): Point[] | undefined {
  const r = grown(ctx, by);
  if (mode === 'segment') return clipTo(a, b, r);
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  if (Math.hypot(dx, dy) < 1e-9) return mode === 'ray' ? undefined : [a, b];
  const fwd = clipRay(a.x, a.y, dx, dy, r.left, r.top, r.right, r.bottom);
  if (mode === 'ray') return fwd ? [{ x: fwd[0], y: fwd[1] }, { x: fwd[2], y: fwd[3] }] : undefined;
  const back = clipRay(a.x, a.y, -dx, -dy, r.left, r.top, r.right, r.bottom);
  if (!fwd && !back) return undefined;
  const p0 = back ? { x: back[2], y: back[3] } : a;
  const p1 = fwd ? { x: fwd[2], y: fwd[3] } : a;
  return [p0, p1];
}

/** A ray from p along v, long enough to leave any plot, then clipped to r. */
export function rayTo(p: Point, v: Point, ctx: DrawingRenderContext, r: ClipRect): Point[] | undefined {
  const len = Math.hypot(v.x, v.y);
  if (len < 1e-9) return undefined;
  const plot = ctx.plotRect;
  const reach = (Math.hypot(plot.width, plot.height) + Math.hypot(p.x - plot.x, p.y - plot.y) + 8) / len;
  return clipTo(p, { x: p.x + v.x * reach, y: p.y + v.y * reach }, r);
}

/** Points of an elliptical arc around c, `from` over `sweep` radians. */
export function arcPoints(c: Point, rx: number, ry: number, from: number, sweep: number, chords: number): Point[] {
  const out: Point[] = [];
  for (let k = 0; k <= chords; k++) {
    const a = from + (sweep * k) / chords;
    out.push({ x: c.x + rx * Math.cos(a), y: c.y + ry * Math.sin(a) });
  }
  return out;
}

export function dashOf(name: string | undefined, dotted: number[], other: number[]): number[] {
  if (name === 'solid') return [];
  if (name === 'dotted') return dotted;
  return other;
}

export class Builder {
  readonly shape: DrawingShape = { strokes: [], fills: [], labels: [], badges: [] };
  // `active`: selected, hovered or being placed; some kinds then show more.
  constructor(
    readonly d: DrawingObject,
    readonly pr: DrawingProjection,
    readonly ctx: DrawingRenderContext,
    readonly active = false,
    readonly selected = false,
  ) {}
  get color() { return this.d.style.color; }
  get width() { return this.d.style.lineWidth; }
  get pts() { return this.pr.anchorScreen; }
  stroke(pts: Point[] | undefined, color = this.color, dash?: number[], width?: number, extra: Partial<Stroke> = {}) {
    if (pts && pts.length >= 2) this.shape.strokes.push({ pts, color, dash, width, ...extra });
  }
  fill(pts: Point[] | undefined, color: string | undefined, hitDistance = 6, alpha?: number) {
    if (pts && color && pts.length >= 3) this.shape.fills.push({ pts, color, hitDistance, alpha });
  }
  label(x: number, y: number, text: string, color = this.color, background?: string, align: CanvasTextAlign = 'left', extra: Partial<Label> = {}) {
    if (text !== '') this.shape.labels.push({ x, y, text, color, background, align, ...extra });
  }
  /** A label pill on the theme background, as names and level tags are written. */
  pill(x: number, y: number, text: string | undefined, color = this.color) {
    if (text) this.label(x, y, text, color, THEME_BACKGROUND);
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
