// Pixel alignment shared by every renderer: crisp lines on device-pixel centres and
// rectangle edges on device-pixel boundaries, at any pixel ratio.

export function alignStroke(v: number, dpr: number): number {
  return (Math.round(v * dpr) + 0.5) / dpr;
}

export function alignEdge(v: number, dpr: number): number {
  return Math.round(v * dpr) / dpr;
}

export type Ctx = CanvasRenderingContext2D;

/** Begins a path around the rectangle with quadratic-curve corners and closes it. */
export function roundedRectPath(ctx: Ctx, x: number, y: number, w: number, h: number, r: number): void {
  const rr = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + rr, y);
  ctx.lineTo(x + w - rr, y);
  ctx.quadraticCurveTo(x + w, y, x + w, y + rr);
  ctx.lineTo(x + w, y + h - rr);
  ctx.quadraticCurveTo(x + w, y + h, x + w - rr, y + h);
  ctx.lineTo(x + rr, y + h);
  ctx.quadraticCurveTo(x, y + h, x, y + h - rr);
  ctx.lineTo(x, y + rr);
  ctx.quadraticCurveTo(x, y, x + rr, y);
  ctx.closePath();
}
