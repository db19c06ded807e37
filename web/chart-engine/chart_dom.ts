// The chart's place in the page: the container element, the surfaces in it, the observer
// that follows its size, and the PNG snapshot of what it shows.

import type { ChartModel } from './chart_model';
import { Surfaces } from './surfaces';

export class ChartDom {
  container: HTMLElement | null = null;
  surfaces: Surfaces | null = null;
  private resizeObserver: ResizeObserver | null = null;

  constructor(private readonly model: ChartModel) {}

  /** Takes `container` over and puts the surfaces in it. */
  mount(container: HTMLElement): void {
    this.container = container;
    const st = container.style;
    st.position = 'relative';
    st.overflow = 'hidden';
    st.userSelect = 'none';
    st.touchAction = 'none';
    st.background = this.model.theme.background;
    this.surfaces = new Surfaces(container);
  }

  /** Runs `onResize` whenever the container's box changes. */
  observe(onResize: () => void): void {
    if (!this.container || typeof ResizeObserver !== 'function') return;
    this.resizeObserver = new ResizeObserver(onResize);
    this.resizeObserver.observe(this.container);
  }

  unmount(): void {
    this.resizeObserver?.disconnect();
    this.resizeObserver = null;
    this.surfaces?.destroy();
    this.surfaces = null;
    this.container = null;
  }

  setCursor(cursor: string): void {
    if (this.container) this.container.style.cursor = cursor;
  }

  setBackground(color: string): void {
    if (this.container) this.container.style.background = color;
  }

  /** Sizes the surfaces to the container and lays the panes out again; answers whether
   *  anything changed. */
  resizeToContainer(): boolean {
    const container = this.container;
    if (!container || !this.surfaces) return false;
    const box = container.getBoundingClientRect();
    if (box.width < 10 || box.height < 10) return false;
    const w = Math.max(140, Math.floor(box.width));
    const h = Math.max(90, Math.floor(box.height));
    const dpr = Math.max(1, (typeof window !== 'undefined' && window.devicePixelRatio) || 1);
    const l = this.model.layout;
    // The observer reports the first size right after mount(): a box that did not change
    // keeps its canvas, whose reallocation is the costly part of a resize.
    if (!this.surfaces.resize(w, h, dpr) && l.totalWidth === w && l.totalHeight === h && l.dpr === dpr) return false;
    this.model.relayout(w, h, dpr);
    return true;
  }

  /** PNG data URL of the chart as shown, with an optional caption; null on any failure. */
  captureSnapshot(caption?: string): string | null {
    if (!this.surfaces || typeof document === 'undefined') return null;
    const layout = this.model.layout;
    const theme = this.model.theme;
    const { totalWidth: w, totalHeight: h, dpr } = layout;
    if (w <= 0 || h <= 0) return null;
    try {
      const out = document.createElement('canvas');
      out.width = Math.round(w * dpr);
      out.height = Math.round(h * dpr);
      const ctx = out.getContext('2d');
      if (!ctx) return null;
      ctx.fillStyle = theme.background;
      ctx.fillRect(0, 0, out.width, out.height);
      this.surfaces.composeInto(ctx);
      if (caption) {
        ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
        ctx.font = `600 11.5px ${theme.fontFamily}`;
        const bw = ctx.measureText(caption).width + 18;
        const bx = layout.plotRect.x + 10;
        const by = layout.plotRect.y + 8;
        ctx.fillStyle = theme.hudBg || 'rgba(11, 14, 20, 0.84)';
        ctx.beginPath();
        if (typeof ctx.roundRect === 'function') ctx.roundRect(bx, by, bw, 24, 5);
        else ctx.rect(bx, by, bw, 24);
        ctx.fill();
        ctx.strokeStyle = theme.borderColor;
        ctx.lineWidth = 1;
        ctx.stroke();
        ctx.fillStyle = theme.textHighlight;
        ctx.textBaseline = 'middle';
        ctx.textAlign = 'left';
        ctx.fillText(caption, bx + 9, by + 24 * 0.52);
      }
      return out.toDataURL('image/png');
    } catch {
      return null;
    }
  }
}
