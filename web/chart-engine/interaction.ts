// Turns the pointer, wheel, double-click and context-menu events of one chart container
// into pans, zooms, pane resizes, crosshair moves and drawing input. It owns no chart
// data: it reads the host's layout, moves the scales directly, writes the engine's
// crosshair record and reports everything else through the host. A fling after a pan
// release continues as kinetic panning, advanced by the engine's frames.

import type { BarBuffer } from './bar_buffer';
import type { ChartLayout, PaneMetrics } from './panes';
import type { PriceScale } from './price_scale';
import { RenderLayer, type RenderLayerFlags } from './theme';
import type { TimeScale } from './time_scale';

export type DragMode = 'IDLE' | 'RESIZE_PANE' | 'DRAWING_DRAG' | 'PAN_PLOT' | 'ZOOM_PRICE_AXIS' | 'ZOOM_TIME_AXIS';
export type HitRegion = 'PLOT' | 'PRICE_AXIS' | 'TIME_AXIS' | 'PANE_SEPARATOR' | 'CORNER';
export type MagnetMode = 'OFF' | 'WEAK' | 'STRONG';

export interface HitResult {
  region: HitRegion;
  paneIndex: number;
}

export interface CrosshairState {
  visible: boolean;
  isRemote: boolean;
  rawX: number;
  rawY: number;
  x: number;
  y: number;
  barIndex: number;
  price: number;
  utcMs: number;
  magnetSnapped: boolean;
  magnetField?: 'O' | 'H' | 'L' | 'C';
  activePaneId: string;
  hoveredSeparatorIndex: number;
}

export function newCrosshair(): CrosshairState {
  return {
    visible: false,
    isRemote: false,
    rawX: 0,
    rawY: 0,
    x: 0,
    y: 0,
    barIndex: -1,
    price: 0,
    utcMs: NaN,
    magnetSnapped: false,
    activePaneId: 'main',
    hoveredSeparatorIndex: -1,
  };
}

export interface DrawingDownResult { consumed: boolean; startDrag: boolean; cursor?: string; dirty: RenderLayerFlags }
export interface DrawingMoveResult { consumed: boolean; cursor?: string; dirty: RenderLayerFlags }
export interface DrawingUpResult { wasDragging: boolean; dirty: RenderLayerFlags }

export interface InteractionHost {
  getLayout(): ChartLayout;
  getTimeScale(): TimeScale;
  getPriceScale(): PriceScale;
  getBuffer(): BarBuffer;
  getMagnetMode(): MagnetMode;
  getCrosshair(): CrosshairState;
  setCursor(cursor: string): void;
  invalidate(flags: RenderLayerFlags): void;
  notifyHoverChanged(): void;
  getPanePriceScale?(index: number): PriceScale | undefined;
  getPanePriceScaleById?(id: string): PriceScale | undefined;
  notifyLocalCrosshairChange?(visible: boolean, utcMs: number | null, barIndex: number): void;
  notifyLocalViewportPan?(): void;
  notifyScaleStateChanged?(): void;
  beginPaneSeparatorDrag?(paneIndex: number): void;
  dragPaneSeparatorTo?(totalDy: number): boolean;
  resizePaneSeparator?(paneIndex: number, dy: number): boolean;
  endPaneSeparatorDrag?(): void;
  resetPaneHeights?(): void;
  onDrawingPointerDown?(x: number, y: number, shift: boolean, inMainPane: boolean): DrawingDownResult;
  onDrawingPointerMove?(x: number, y: number, shift: boolean, inMainPane: boolean): DrawingMoveResult;
  onDrawingPointerUp?(): DrawingUpResult;
  onDrawingPointerLeave?(): RenderLayerFlags;
  onDrawingDoubleClick?(x: number, y: number): boolean;
  onIndicatorDoubleClick?(x: number, y: number): void;
  onDrawingContextMenu?(x: number, y: number, clientX: number, clientY: number): boolean;
  onPriceAxisContextMenu?(paneId: string, isMain: boolean, clientX: number, clientY: number): boolean;
  cancelDrawingDrag?(): void;
}

/** The parts of DOM events the controller reads, so tests can feed plain objects. */
export interface PointerLike {
  clientX: number;
  clientY: number;
  button?: number;
  pointerId?: number;
  shiftKey?: boolean;
  ctrlKey?: boolean;
  preventDefault?(): void;
}
export interface WheelLike extends PointerLike {
  deltaX: number;
  deltaY: number;
  deltaMode?: number;
}

const VIEW_LAYERS = RenderLayer.GRID | RenderLayer.DATA | RenderLayer.DRAWINGS | RenderLayer.OVERLAY;
const CURSORS: Record<HitRegion, string> = {
  PLOT: 'crosshair',
  PRICE_AXIS: 'ns-resize',
  TIME_AXIS: 'ew-resize',
  PANE_SEPARATOR: 'row-resize',
  CORNER: 'default',
};

export const FLING_DECAY = 0.0055;
export const FLING_STOP = 0.015;

export class InteractionController {
  dragMode: DragMode = 'IDLE';
  activeDragPaneIndex = 0;
  activeDragPaneId = 'main';
  private dragStartY = 0;
  private activePointerId: number | null = null;
  private lastX = 0;
  private lastY = 0;
  private samples: { x: number; t: number }[] = [];
  private inertiaV0 = 0;
  private inertiaStartMs = 0;
  private inertiaLastMs = 0;
  private inertiaActive = false;
  private boundTarget: HTMLElement | null = null;
  private listeners: [EventTarget, string, EventListener, AddEventListenerOptions | undefined][] = [];

  constructor(
    private readonly host: InteractionHost,
    private readonly now: () => number = () => performance.now(),
  ) {}

  get isDragging(): boolean { return this.dragMode !== 'IDLE'; }
  get isPhysicsActive(): boolean { return this.inertiaActive; }

  attach(element: HTMLElement): void {
    this.detach();
    this.boundTarget = element;
    const on = (target: EventTarget, type: string, fn: (e: never) => void, opts?: AddEventListenerOptions) => {
      const l = fn as unknown as EventListener;
      target.addEventListener(type, l, opts);
      this.listeners.push([target, type, l, opts]);
    };
    on(element, 'pointerdown', (e: PointerEvent) => this.handlePointerDown(e));
    on(element, 'pointermove', (e: PointerEvent) => this.handlePointerMove(e));
    on(element, 'pointerup', (e: PointerEvent) => this.handlePointerUp(e));
    on(element, 'pointercancel', (e: PointerEvent) => this.handlePointerUp(e));
    on(element, 'pointerleave', () => this.handlePointerLeave());
    on(element, 'wheel', (e: WheelEvent) => this.handleWheel(e), { passive: false });
    on(element, 'dblclick', (e: MouseEvent) => this.handleDoubleClick(e));
    on(element, 'contextmenu', (e: MouseEvent) => this.handleContextMenu(e));
    on(element, 'selectstart', (e: Event) => e.preventDefault());
    on(element, 'dragstart', (e: Event) => e.preventDefault());
    if (typeof window !== 'undefined') on(window, 'blur', () => this.handlePointerLeave());
    if (typeof document !== 'undefined') on(document.documentElement, 'mouseleave', () => this.handlePointerLeave());
  }

  detach(): void {
    for (const [t, type, l, opts] of this.listeners) t.removeEventListener(type, l, opts);
    this.listeners = [];
    this.boundTarget = null;
    this.dragMode = 'IDLE';
    this.activeDragPaneIndex = 0;
    this.activePointerId = null;
    this.inertiaActive = false;
    this.inertiaV0 = 0;
    this.samples = [];
  }

  cancelInertia(): void {
    this.inertiaActive = false;
    this.inertiaV0 = 0;
  }

  cancelActiveDrag(drawingAlreadyEnded = false): void {
    if (this.dragMode === 'RESIZE_PANE') this.host.endPaneSeparatorDrag?.();
    if (this.dragMode === 'DRAWING_DRAG' && !drawingAlreadyEnded) this.host.cancelDrawingDrag?.();
    this.releaseCapture();
    this.dragMode = 'IDLE';
    this.activeDragPaneIndex = 0;
    this.activeDragPaneId = 'main';
    this.activePointerId = null;
    this.samples = [];
  }

  private releaseCapture(): void {
    if (this.activePointerId === null || !this.boundTarget) return;
    try {
      this.boundTarget.releasePointerCapture(this.activePointerId);
    } catch {
      // the pointer may already be gone
    }
  }

  private point(e: PointerLike): [number, number] {
    const r = this.boundTarget?.getBoundingClientRect();
    return [e.clientX - (r?.left ?? 0), e.clientY - (r?.top ?? 0)];
  }

  private panes(): PaneMetrics[] {
    const l = this.host.getLayout();
    if (l.panes.length > 0) return l.panes;
    return [{
      id: 'main', isMain: true, heightWeight: 1, plotRect: l.plotRect, priceAxisRect: l.priceAxisRect, separatorY: null,
      collapsed: false, maximized: false, hiddenByMaximize: false, isAutoScale: true,
    }];
  }

  hitTest(x: number, y: number): HitResult {
    const layout = this.host.getLayout();
    const panes = this.panes();
    if (panes.length > 1 && x >= 0 && x <= layout.totalWidth) {
      for (let i = 1; i < panes.length; i++) {
        const a = panes[i - 1]!;
        const b = panes[i]!;
        if (a.hiddenByMaximize || b.hiddenByMaximize || a.collapsed || b.collapsed) continue;
        if (b.separatorY !== null && Math.abs(y - b.separatorY) <= 4) return { region: 'PANE_SEPARATOR', paneIndex: i };
      }
    }
    const t = layout.timeAxisRect;
    if (x >= t.x && x < t.x + t.width && y >= t.y) return { region: 'TIME_AXIS', paneIndex: -1 };
    for (let i = 0; i < panes.length; i++) {
      const p = panes[i]!;
      if (p.hiddenByMaximize || p.plotRect.height <= 0) continue;
      if (y < p.plotRect.y || y >= p.plotRect.y + p.plotRect.height) continue;
      if (x >= p.plotRect.x && x < p.plotRect.x + p.plotRect.width) return { region: 'PLOT', paneIndex: i };
      const a = p.priceAxisRect;
      if (x >= a.x && x <= a.x + a.width) return { region: p.collapsed ? 'CORNER' : 'PRICE_AXIS', paneIndex: i };
    }
    return { region: 'CORNER', paneIndex: -1 };
  }

  cursorForHit(hit: HitResult): string {
    return CURSORS[hit.region];
  }

  private paneScale(index: number): PriceScale | undefined {
    if (this.host.getPanePriceScale) return this.host.getPanePriceScale(index);
    return index === 0 ? this.host.getPriceScale() : undefined;
  }

  private dragPaneScale(): PriceScale | undefined {
    if (this.host.getPanePriceScaleById) return this.host.getPanePriceScaleById(this.activeDragPaneId);
    return this.paneScale(this.activeDragPaneIndex);
  }

  updateCrosshairAt(x: number, y: number, paneIndex?: number): void {
    const panes = this.panes();
    const usable = (p: PaneMetrics | undefined) => !!p && !p.hiddenByMaximize && p.plotRect.height > 0;
    let idx = -1;
    if (paneIndex !== undefined && usable(panes[paneIndex])) idx = paneIndex;
    if (idx < 0) idx = panes.findIndex((p) => usable(p) && y >= p.plotRect.y && y < p.plotRect.y + p.plotRect.height);
    if (idx < 0) idx = panes.findIndex((p) => usable(p));
    if (idx < 0) idx = 0;
    const pane = panes[idx]!;
    const r = pane.plotRect;
    const cx = Math.min(r.x + r.width, Math.max(r.x, x));
    const cy = Math.min(r.y + r.height, Math.max(r.y, y));
    const c = this.host.getCrosshair();
    const wasLocal = c.visible && !c.isRemote;
    const prevIndex = wasLocal ? c.barIndex : null;
    const prevTime = wasLocal ? c.utcMs : null;
    const ts = this.host.getTimeScale();
    const buffer = this.host.getBuffer();
    const scale = this.paneScale(idx) ?? this.host.getPriceScale();
    const barIndex = ts.coordinateToIndex(cx - r.x);
    let py = cy - r.y;
    let price = scale.coordinateToPrice(py);
    c.visible = true;
    c.isRemote = false;
    c.rawX = cx;
    c.rawY = cy;
    c.barIndex = barIndex;
    c.x = r.x + ts.indexToCoordinate(barIndex);
    c.activePaneId = pane.id;
    c.magnetSnapped = false;
    c.magnetField = undefined;
    const inData = barIndex >= 0 && barIndex < buffer.length;
    c.utcMs = inData ? buffer.timestamps[barIndex]! : NaN;
    const magnet = this.host.getMagnetMode();
    if (inData && idx === 0 && magnet !== 'OFF') {
      const fields: ['O' | 'H' | 'L' | 'C', number][] = [
        ['O', buffer.opens[barIndex]!], ['H', buffer.highs[barIndex]!], ['L', buffer.lows[barIndex]!], ['C', buffer.closes[barIndex]!],
      ];
      let best: (typeof fields)[number] | null = null;
      let bestD = Infinity;
      for (const f of fields) {
        const d = Math.abs(scale.priceToCoordinate(f[1]) - py);
        if (d < bestD) { bestD = d; best = f; }
      }
      if (best && (magnet === 'STRONG' || bestD <= 16)) {
        py = scale.priceToCoordinate(best[1]);
        price = best[1];
        c.magnetSnapped = true;
        c.magnetField = best[0];
      }
    }
    c.y = r.y + py;
    c.price = price;
    if (prevIndex !== barIndex) this.host.notifyHoverChanged();
    const sameTime = prevTime !== null && (prevTime === c.utcMs || (Number.isNaN(prevTime) && Number.isNaN(c.utcMs)));
    if (!wasLocal || prevIndex !== barIndex || !sameTime) {
      this.host.notifyLocalCrosshairChange?.(true, Number.isFinite(c.utcMs) ? c.utcMs : null, barIndex);
    }
  }

  recomputeCrosshairFromLastRaw(): void {
    const c = this.host.getCrosshair();
    if (!c.visible || c.isRemote) return;
    const panes = this.panes();
    const idx = panes.findIndex((p) => p.id === c.activePaneId);
    this.updateCrosshairAt(c.rawX, c.rawY, idx >= 0 ? idx : undefined);
  }

  private hideLocalCrosshair(): RenderLayerFlags {
    const c = this.host.getCrosshair();
    if (!c.visible || c.isRemote) return RenderLayer.NONE;
    c.visible = false;
    c.magnetSnapped = false;
    this.host.notifyHoverChanged();
    this.host.notifyLocalCrosshairChange?.(false, null, -1);
    return RenderLayer.OVERLAY;
  }

  handlePointerDown(e: PointerLike): void {
    if ((e.button ?? 0) !== 0 || this.dragMode !== 'IDLE') return;
    e.preventDefault?.();
    if (typeof document !== 'undefined') {
      document.getSelection?.()?.removeAllRanges();
      const active = document.activeElement as HTMLElement | null;
      if (active && active !== document.body && typeof active.blur === 'function') active.blur();
    }
    this.cancelInertia();
    const [x, y] = this.point(e);
    const hit = this.hitTest(x, y);
    this.lastX = x;
    this.lastY = y;
    this.dragStartY = y;
    this.activePointerId = e.pointerId ?? 1;
    const panes = this.panes();
    this.activeDragPaneIndex = Math.max(0, hit.paneIndex);
    this.activeDragPaneId = panes[hit.paneIndex]?.id ?? 'main';
    this.samples = [{ x, t: this.now() }];
    switch (hit.region) {
      case 'PANE_SEPARATOR': {
        this.dragMode = 'RESIZE_PANE';
        this.host.beginPaneSeparatorDrag?.(hit.paneIndex);
        this.host.setCursor('row-resize');
        this.host.getCrosshair().hoveredSeparatorIndex = hit.paneIndex;
        this.hideLocalCrosshair();
        this.host.invalidate(RenderLayer.OVERLAY);
        break;
      }
      case 'PLOT': {
        this.updateCrosshairAt(x, y, hit.paneIndex);
        const r = this.host.onDrawingPointerDown?.(x, y, !!e.shiftKey, hit.paneIndex === 0);
        if (r) this.host.invalidate(r.dirty);
        if (r?.consumed) {
          if (r.cursor) this.host.setCursor(r.cursor);
          if (r.startDrag) this.dragMode = 'DRAWING_DRAG';
          else {
            this.activePointerId = null;
            return;
          }
        } else {
          this.dragMode = 'PAN_PLOT';
          this.host.setCursor('grabbing');
        }
        break;
      }
      case 'PRICE_AXIS':
        this.dragMode = 'ZOOM_PRICE_AXIS';
        this.host.setCursor('ns-resize');
        break;
      case 'TIME_AXIS':
        this.dragMode = 'ZOOM_TIME_AXIS';
        this.host.setCursor('ew-resize');
        break;
      default:
        this.activePointerId = null;
        return;
    }
    try {
      if (this.boundTarget && e.pointerId !== undefined) this.boundTarget.setPointerCapture(e.pointerId);
    } catch {
      // capture is a convenience; without it the drag still works inside the element
    }
  }

  handlePointerMove(e: PointerLike): void {
    const [x, y] = this.point(e);
    const c = this.host.getCrosshair();
    if (this.dragMode === 'IDLE') {
      const hit = this.hitTest(x, y);
      const hovered = hit.region === 'PANE_SEPARATOR' ? hit.paneIndex : -1;
      const sepChanged = hovered !== c.hoveredSeparatorIndex;
      c.hoveredSeparatorIndex = hovered;
      if (hit.region === 'PLOT') {
        this.updateCrosshairAt(x, y, hit.paneIndex);
        const r = this.host.onDrawingPointerMove?.(x, y, !!e.shiftKey, hit.paneIndex === 0);
        this.host.setCursor(r?.cursor ?? this.cursorForHit(hit));
        this.host.invalidate(RenderLayer.OVERLAY | (r?.dirty ?? 0));
      } else {
        this.host.setCursor(this.cursorForHit(hit));
        let dirty = sepChanged ? RenderLayer.OVERLAY : RenderLayer.NONE;
        dirty |= this.host.onDrawingPointerLeave?.() ?? 0;
        dirty |= this.hideLocalCrosshair();
        if (dirty) this.host.invalidate(dirty);
      }
      return;
    }
    if (e.pointerId !== undefined && this.activePointerId !== null && e.pointerId !== this.activePointerId) return;
    if (this.dragMode === 'DRAWING_DRAG') {
      this.lastX = x;
      this.lastY = y;
      this.updateCrosshairAt(x, y, 0);
      const r = this.host.onDrawingPointerMove?.(x, y, !!e.shiftKey, true);
      if (r?.cursor) this.host.setCursor(r.cursor);
      this.host.invalidate(RenderLayer.OVERLAY | (r ? r.dirty || RenderLayer.DRAWINGS : RenderLayer.DRAWINGS));
      return;
    }
    const dx = x - this.lastX;
    const dy = y - this.lastY;
    this.lastX = x;
    this.lastY = y;
    const ts = this.host.getTimeScale();
    switch (this.dragMode) {
      case 'RESIZE_PANE': {
        const changed = this.host.dragPaneSeparatorTo
          ? this.host.dragPaneSeparatorTo(y - this.dragStartY)
          : (this.host.resizePaneSeparator?.(this.activeDragPaneIndex, dy) ?? false);
        if (changed) this.host.invalidate(RenderLayer.ALL);
        break;
      }
      case 'PAN_PLOT': {
        const t = this.now();
        this.samples.push({ x, t });
        while (this.samples.length > 2 && t - this.samples[0]!.t > 60) this.samples.shift();
        const movedT = ts.panByPixels(dx);
        const scale = this.dragPaneScale();
        const movedP = scale ? scale.panByPixels(dy) : false;
        this.updateCrosshairAt(x, y);
        if (movedT) this.host.notifyLocalViewportPan?.();
        this.host.invalidate(movedT || movedP ? VIEW_LAYERS : RenderLayer.OVERLAY);
        break;
      }
      case 'ZOOM_PRICE_AXIS': {
        const scale = this.dragPaneScale();
        if (scale) {
          const wasAuto = scale.isAutoScale;
          scale.zoomByPixels(dy);
          if (wasAuto !== scale.isAutoScale) this.host.notifyScaleStateChanged?.();
        }
        this.host.invalidate(VIEW_LAYERS);
        break;
      }
      case 'ZOOM_TIME_AXIS': {
        const plotW = this.host.getLayout().plotRect.width;
        if (ts.zoomAt(plotW, Math.exp(-dx * 0.008))) this.host.invalidate(VIEW_LAYERS);
        break;
      }
      default:
        break;
    }
  }

  handlePointerUp(e: PointerLike): void {
    if (this.dragMode === 'IDLE') return;
    if (e.pointerId !== undefined && this.activePointerId !== null && e.pointerId !== this.activePointerId) return;
    const mode = this.dragMode;
    if (mode === 'RESIZE_PANE') this.host.endPaneSeparatorDrag?.();
    if (mode === 'DRAWING_DRAG') {
      const r = this.host.onDrawingPointerUp?.();
      if (r) this.host.invalidate(r.dirty);
    }
    this.dragMode = 'IDLE';
    this.releaseCapture();
    this.activePointerId = null;
    const [x, y] = this.point(e);
    const hit = this.hitTest(x, y);
    this.host.setCursor(this.cursorForHit(hit));
    const c = this.host.getCrosshair();
    c.hoveredSeparatorIndex = hit.region === 'PANE_SEPARATOR' ? hit.paneIndex : -1;
    let dirty = mode === 'RESIZE_PANE' ? RenderLayer.OVERLAY : RenderLayer.NONE;
    if (hit.region !== 'PLOT') dirty |= this.hideLocalCrosshair();
    if (mode === 'PAN_PLOT' && this.samples.length >= 2) {
      const now = this.now();
      const first = this.samples[0]!;
      const last = this.samples[this.samples.length - 1]!;
      const span = last.t - first.t;
      if (span > 4 && now - last.t < 45) {
        const v = (last.x - first.x) / span;
        if (Math.abs(v) > 0.12) {
          this.inertiaV0 = Math.max(-6, Math.min(6, v));
          this.inertiaStartMs = now;
          this.inertiaLastMs = now;
          this.inertiaActive = true;
          dirty |= VIEW_LAYERS;
        }
      }
    }
    this.samples = [];
    if (dirty) this.host.invalidate(dirty);
  }

  handlePointerLeave(): void {
    if (this.dragMode !== 'IDLE') return;
    let dirty = this.host.onDrawingPointerLeave?.() ?? 0;
    const c = this.host.getCrosshair();
    if (c.hoveredSeparatorIndex !== -1) {
      c.hoveredSeparatorIndex = -1;
      dirty |= RenderLayer.OVERLAY;
    }
    dirty |= this.hideLocalCrosshair();
    if (dirty) this.host.invalidate(dirty);
  }

  stepPhysics(t: number): boolean {
    if (!this.inertiaActive) return false;
    const dt = Math.max(0, Math.min(48, t - this.inertiaLastMs));
    this.inertiaLastMs = Math.max(this.inertiaLastMs, t);
    if (dt === 0) return true;
    const v = this.inertiaV0 * Math.exp(-FLING_DECAY * Math.max(0, t - this.inertiaStartMs));
    if (Math.abs(v) < FLING_STOP) {
      this.cancelInertia();
      return false;
    }
    if (this.host.getTimeScale().panByPixels(v * dt)) {
      this.host.notifyLocalViewportPan?.();
      return true;
    }
    this.cancelInertia();
    return false;
  }

  handleWheel(e: WheelLike): void {
    e.preventDefault?.();
    this.cancelInertia();
    const unit = e.deltaMode === 1 ? 18 : e.deltaMode === 2 ? 120 : 1;
    const dx = e.deltaX * unit;
    const dy = e.deltaY * unit;
    const [x, y] = this.point(e);
    const hit = this.hitTest(x, y);
    const ts = this.host.getTimeScale();
    if (hit.region === 'PRICE_AXIS' && !e.shiftKey && Math.abs(dy) > 0.1) {
      const scale = this.paneScaleForHit(hit.paneIndex);
      if (scale) {
        const wasAuto = scale.isAutoScale;
        scale.zoomByPixels(dy * 0.55);
        if (wasAuto !== scale.isAutoScale) this.host.notifyScaleStateChanged?.();
      }
      this.host.invalidate(VIEW_LAYERS);
      return;
    }
    if (!e.ctrlKey && (e.shiftKey || (Math.abs(dx) > Math.abs(dy) && Math.abs(dx) > 0.5))) {
      const amount = e.shiftKey && Math.abs(dx) < 0.5 ? -dy : -dx;
      if (ts.panByPixels(amount)) {
        if (hit.region === 'PLOT') this.updateCrosshairAt(x, y, hit.paneIndex);
        this.host.notifyLocalViewportPan?.();
        this.host.invalidate(VIEW_LAYERS);
      }
      return;
    }
    const factor = Math.exp(-dy * (e.ctrlKey ? 0.0085 : 0.0018));
    const plot = this.host.getLayout().plotRect;
    const anchor = Math.max(0, Math.min(plot.width, x - plot.x));
    if (ts.zoomAt(anchor, factor)) {
      if (hit.region === 'PLOT') this.updateCrosshairAt(x, y, hit.paneIndex);
      this.host.notifyLocalViewportPan?.();
      this.host.invalidate(VIEW_LAYERS);
    }
  }

  private paneScaleForHit(index: number): PriceScale | undefined {
    const pane = this.panes()[index];
    if (pane && this.host.getPanePriceScaleById) return this.host.getPanePriceScaleById(pane.id);
    return this.paneScale(index);
  }

  handleDoubleClick(e: PointerLike): void {
    this.cancelInertia();
    const [x, y] = this.point(e);
    const hit = this.hitTest(x, y);
    switch (hit.region) {
      case 'PLOT':
        if (this.host.onDrawingDoubleClick?.(x, y)) this.host.invalidate(RenderLayer.DRAWINGS);
        else this.host.onIndicatorDoubleClick?.(x, y);
        break;
      case 'PANE_SEPARATOR':
        this.host.resetPaneHeights?.();
        this.host.invalidate(RenderLayer.ALL);
        break;
      case 'PRICE_AXIS': {
        const scale = this.paneScaleForHit(hit.paneIndex);
        if (scale) {
          const wasAuto = scale.isAutoScale;
          scale.animateResetToAuto(this.now());
          if (!wasAuto) this.host.notifyScaleStateChanged?.();
        }
        this.host.invalidate(VIEW_LAYERS);
        break;
      }
      case 'TIME_AXIS': {
        const ts = this.host.getTimeScale();
        ts.setBarSpacing(9.5);
        ts.scrollToRealtime();
        this.host.invalidate(VIEW_LAYERS);
        break;
      }
      default:
        break;
    }
  }

  handleContextMenu(e: PointerLike): void {
    const [x, y] = this.point(e);
    const hit = this.hitTest(x, y);
    if (hit.region === 'PLOT') {
      if (this.host.onDrawingContextMenu?.(x, y, e.clientX, e.clientY)) {
        e.preventDefault?.();
        this.host.invalidate(RenderLayer.DRAWINGS);
      }
    } else if (hit.region === 'PRICE_AXIS') {
      const pane = this.panes()[hit.paneIndex];
      if (pane && this.host.onPriceAxisContextMenu?.(pane.id, pane.isMain, e.clientX, e.clientY)) e.preventDefault?.();
    }
  }
}
