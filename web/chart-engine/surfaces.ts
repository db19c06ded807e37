// The canvases a chart draws on. A browser hands every canvas on the page to its
// compositor again at each frame in which anything on the page changed, at a cost that
// follows the canvas's pixel count whether or not the canvas itself changed. So the chart
// keeps exactly one canvas the size of the chart, the scene, and puts what moves on its
// own (the crosshair, its labels, the separator highlight, the HUD) on small sprites laid
// over it: moving the crosshair touches a few hundred pixels, not the scene.
//
// A sprite is placed on whole device pixels and draws in the chart's own coordinates, so
// what it shows is exactly what the same drawing would have put on the scene.

import type { Rect } from './panes';

export type Draw = (ctx: CanvasRenderingContext2D) => void;

function canvasIn(container: HTMLElement, name: string, z: number): HTMLCanvasElement {
  const c = document.createElement('canvas');
  c.dataset.surface = name;
  const s = c.style;
  s.position = 'absolute';
  s.left = '0';
  s.top = '0';
  s.zIndex = String(z);
  s.pointerEvents = 'none';
  s.userSelect = 'none';
  container.appendChild(c);
  return c;
}

/** The smallest whole number of CSS pixels that is also a whole number of device pixels. */
export function cssGrid(dpr: number): number {
  for (let q = 1; q <= 16; q++) if (Math.abs(q * dpr - Math.round(q * dpr)) < 1e-6) return q;
  return 1;
}

/** A small canvas over the scene, moved by a transform and redrawn only when its key
 *  changes. The key names everything its picture depends on relative to the sprite's
 *  own corner; the corner itself is the caller's to keep out of the key when the
 *  picture does not change as the sprite moves. */
export class Sprite {
  private readonly canvas: HTMLCanvasElement;
  private readonly ctx: CanvasRenderingContext2D;
  private key: readonly unknown[] | null = null;
  private shown = false;
  private x = NaN;
  private y = NaN;
  private dpr = 0;
  private cssWidth = 0;
  private cssHeight = 0;
  /** Where the area sat inside the sprite at the last drawing, in device pixels. */
  private phase = '';

  constructor(container: HTMLElement, name: string, readonly z: number) {
    this.canvas = canvasIn(container, name, z);
    this.canvas.width = 1;
    this.canvas.height = 1;
    this.canvas.style.display = 'none';
    this.canvas.style.willChange = 'transform';
    const ctx = this.canvas.getContext('2d');
    if (!ctx) throw new Error('Failed to acquire 2D canvas context');
    this.ctx = ctx;
  }

  get visible(): boolean {
    return this.shown;
  }

  /** Shows the sprite over `area` (chart pixels), redrawing with `draw` when `key` differs
   *  from the last drawing's. A null area hides it. */
  show(area: Rect | null, dpr: number, key: readonly unknown[], draw: Draw): void {
    if (!area || !(area.width > 0) || !(area.height > 0)) {
      this.hide();
      return;
    }
    // The corner and the size are whole CSS pixels that are also whole device pixels:
    // Chromium stretches a canvas box of a fraction of a CSS pixel to a whole one.
    const unit = cssGrid(dpr);
    const left = Math.floor(area.x / unit + 1e-9) * unit;
    const top = Math.floor(area.y / unit + 1e-9) * unit;
    const w = Math.ceil((area.x + area.width - left) / unit - 1e-9) * unit;
    const h = Math.ceil((area.y + area.height - top) / unit - 1e-9) * unit;
    const c = this.canvas;
    // A picture whose key leaves out the position is only valid where the area falls on
    // the same device pixel inside the sprite and has the same size: at a ratio of 2 the
    // corner moves in whole CSS pixels while a hairline moves in half ones.
    const phase = `${Math.round((area.x - left) * dpr)},${Math.round((area.y - top) * dpr)},${Math.round(area.width * dpr)},${Math.round(area.height * dpr)}`;
    let fresh =
      dpr !== this.dpr || phase !== this.phase || this.key === null || this.key.length !== key.length || key.some((v, i) => !Object.is(v, this.key![i]));
    // Grown in steps so a label whose text changes width does not reallocate every frame;
    // a sprite far larger than needed shrinks again.
    const step = 16 * unit;
    const cw = dpr === this.dpr ? this.cssWidth : 0;
    const ch = dpr === this.dpr ? this.cssHeight : 0;
    const nw = w > cw || w * 2 < cw ? Math.ceil(w / step) * step : cw;
    const nh = h > ch || h * 2 < ch ? Math.ceil(h / step) * step : ch;
    if (nw !== cw || nh !== ch) {
      this.cssWidth = nw;
      this.cssHeight = nh;
      c.width = Math.round(nw * dpr);
      c.height = Math.round(nh * dpr);
      c.style.width = `${nw}px`;
      c.style.height = `${nh}px`;
      fresh = true;
    }
    this.dpr = dpr;
    if (left !== this.x || top !== this.y) {
      this.x = left;
      this.y = top;
      c.style.transform = `translate(${left}px, ${top}px)`;
    }
    if (fresh) {
      const ctx = this.ctx;
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, c.width, c.height);
      ctx.setTransform(dpr, 0, 0, dpr, -Math.round(left * dpr), -Math.round(top * dpr));
      ctx.save();
      // Nothing outside the area: the sprite may be larger than what it was asked to show.
      ctx.beginPath();
      ctx.rect(left, top, w, h);
      ctx.clip();
      draw(ctx);
      ctx.restore();
      this.key = key;
      this.phase = phase;
    }
    if (!this.shown) {
      this.shown = true;
      c.style.display = '';
    }
  }

  hide(): void {
    if (!this.shown) return;
    this.shown = false;
    this.canvas.style.display = 'none';
  }

  /** Forgets the picture so the next show() draws again. */
  invalidate(): void {
    this.key = null;
  }

  /** Draws the sprite as shown onto `out`, whose pixels match the chart's device pixels. */
  composeInto(out: CanvasRenderingContext2D): void {
    if (this.shown) out.drawImage(this.canvas, Math.round(this.x * this.dpr), Math.round(this.y * this.dpr));
  }

  remove(): void {
    this.canvas.width = 1;
    this.canvas.height = 1;
    this.canvas.remove();
  }
}

/** The scene canvas and the sprites of one chart, in their stacking order. */
export class Surfaces {
  readonly scene: HTMLCanvasElement;
  readonly sceneCtx: CanvasRenderingContext2D;
  private readonly sprites = new Map<string, Sprite>();
  private width = 0;
  private height = 0;
  private dpr = 0;

  constructor(private readonly container: HTMLElement) {
    this.scene = canvasIn(container, 'scene', 0);
    const ctx = this.scene.getContext('2d', { alpha: false });
    if (!ctx) throw new Error('Failed to acquire 2D canvas context');
    this.sceneCtx = ctx;
  }

  /** Sizes the scene; answers whether anything changed (and the scene must be redrawn). */
  resize(width: number, height: number, dpr: number): boolean {
    if (width === this.width && height === this.height && dpr === this.dpr) return false;
    this.width = width;
    this.height = height;
    this.dpr = dpr;
    const c = this.scene;
    const w = Math.max(1, Math.round(width * dpr));
    const h = Math.max(1, Math.round(height * dpr));
    if (c.width !== w) c.width = w;
    if (c.height !== h) c.height = h;
    c.style.width = `${width}px`;
    c.style.height = `${height}px`;
    this.sceneCtx.setTransform(dpr, 0, 0, dpr, 0, 0);
    for (const s of this.sprites.values()) s.invalidate();
    return true;
  }

  /** The named sprite, made on first use; `z` orders it among the others. */
  sprite(name: string, z: number): Sprite {
    let s = this.sprites.get(name);
    if (!s) {
      s = new Sprite(this.container, name, z);
      this.sprites.set(name, s);
    }
    return s;
  }

  /** Draws on the scene; with `clip`, only inside those rectangles (chart pixels, widened
   *  to whole device pixels so the edges are exact). */
  paint(draw: Draw, clip: readonly Rect[] | null = null): void {
    const ctx = this.sceneCtx;
    ctx.save();
    if (clip) {
      const d = this.dpr;
      ctx.beginPath();
      for (const r of clip) {
        const x0 = Math.floor(r.x * d) / d;
        const y0 = Math.floor(r.y * d) / d;
        ctx.rect(x0, y0, Math.ceil((r.x + r.width) * d) / d - x0, Math.ceil((r.y + r.height) * d) / d - y0);
      }
      ctx.clip();
    }
    draw(ctx);
    ctx.restore();
  }

  /** The chart as shown, scene and sprites, onto a canvas of the scene's pixel size. */
  composeInto(out: CanvasRenderingContext2D): void {
    out.drawImage(this.scene, 0, 0);
    const order = [...this.sprites.values()].sort((a, b) => a.z - b.z);
    for (const s of order) s.composeInto(out);
  }

  destroy(): void {
    for (const s of this.sprites.values()) s.remove();
    this.sprites.clear();
    this.scene.width = 1;
    this.scene.height = 1;
    this.scene.remove();
  }
}
