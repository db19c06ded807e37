// Keeps the chart panes of one page in step with each other and with the panes of the
// other pages: detached windows, and other browser tabs of this same window. Panes of
// this page are updated at once and directly; other pages hear of a change through the
// core's sync bus, at most once per link group and frame for crosshairs and viewport
// centres and once per frame for drawing previews, so a pointer sweeping across a chart
// does not flood the bus. One coordinator per page.
//
// The core never sends a page back what it published, so every bus message comes from
// another page, even one with this page's window id: tabs of a window share its label,
// and with the same layout their pane ids too. A crosshair this page's panes show is
// therefore kept apart from one another page shows under the same window and pane ids.
//
//   const sync = new SyncCoordinator(windowId);
//   const off = sync.registerPane(binding);        // a chart pane after making its engine
//   sync.dispatchLocalCrosshair(paneId, 'RED', t, true);
//   sync.handleRemoteBusEvent(message);           // every sync-bus message of the page
//   sync.destroy();                                // the shell goes away

import * as api from '../commands';
import type { LinkGroup } from '../../chart-engine/domain';

/** What a pane registers; the getters are read at each use, so they see the pane's latest state. */
export interface PaneSyncBinding {
  paneId: string;
  engine: unknown;
  getSymbolId(): string;
  getLinkGroup(): string;
  getTimeframe(): string;
  getSyncCrosshair?(): boolean;
  getSyncTimeframe?(): boolean;
  getSyncViewport?(): boolean;
}

/** The engine calls the coordinator makes on a bound pane. */
export interface SyncEngine {
  setExternalCrosshair(utcMs: number | null, options?: { forceTakeover?: boolean }): void;
  setExternalViewportCenter(utcMs: number): void;
  applyRemoteDrawingPreview(drawing: never): unknown;
  clearRemoteDrawingPreview(symbolId: string, drawingId: string): unknown;
  applyRemoteDrawingCommit(symbolId: string, action: never): unknown;
}

export interface SyncShellHandlers {
  onLinkGroupRemoteChange?(linkGroup: LinkGroup, symbolId: string | null, timeframe: string | null): void;
  onWatchlistRemoteChange?(): void;
}

/** A drawing as far as the coordinator reads it. */
export interface PreviewDrawing {
  id?: string;
  symbolId?: string;
  [field: string]: unknown;
}

/** The five publications; each is fire-and-forget. */
export interface SyncPublisher {
  crosshair(windowId: string, paneId: string, group: string, utcMs: number | null, visible: boolean): void;
  viewport(windowId: string, paneId: string, group: string, centerUtcMs: number): void;
  linkGroup(windowId: string, paneId: string, group: string, symbolId: string | null, timeframe: string | null): void;
  drawingPreview(windowId: string, paneId: string, drawing: PreviewDrawing): void;
  drawingPreviewCleared(windowId: string, paneId: string, symbolId: string, drawingId: string): void;
}

/** Animation frames of the web view; null where it offers none. */
export interface FrameScheduler {
  request(fn: () => void): number;
  cancel(id: number): void;
}

export interface SyncCoordinatorOptions {
  publisher?: SyncPublisher;
  frames?: FrameScheduler | null;
}

const NONE = 'NONE';

/** A publication never waits and never reports: a failed one is simply dropped. */
function quietly(fn: () => unknown): void {
  try {
    const r = fn();
    if (r && typeof (r as Promise<unknown>).catch === 'function') (r as Promise<unknown>).catch(() => undefined);
  } catch {
    // Nothing is retried; local panes keep what they were shown.
  }
}

export const busPublisher: SyncPublisher = {
  crosshair: (w, p, g, t, v) => quietly(() => api.publishCrosshairSync(w, p, g as LinkGroup, t, v)),
  viewport: (w, p, g, c) => quietly(() => api.publishViewportSync(w, p, g as LinkGroup, c)),
  linkGroup: (w, p, g, s, tf) => quietly(() => api.publishLinkGroupSync(w, p, g as LinkGroup, s, tf)),
  drawingPreview: (w, p, d) => quietly(() => api.publishDrawingPreview(w, p, d)),
  drawingPreviewCleared: (w, p, s, id) => quietly(() => api.publishDrawingPreviewCleared(w, p, s, id)),
};

function pageFrames(): FrameScheduler | null {
  if (typeof window === 'undefined' || typeof window.requestAnimationFrame !== 'function') return null;
  return {
    request: (fn) => window.requestAnimationFrame(() => fn()),
    cancel: (id) => window.cancelAnimationFrame(id),
  };
}

interface PendingCrosshair {
  sourcePaneId: string;
  linkGroup: string;
  utcMs: number | null;
  visible: boolean;
}
interface PendingViewport {
  sourcePaneId: string;
  linkGroup: string;
  centerUtcMs: number;
}

function crosshairTime(utcMs: unknown, visible: boolean): number | null {
  return visible && typeof utcMs === 'number' && Number.isFinite(utcMs) ? Math.round(utcMs) : null;
}

function text(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}

export class SyncCoordinator {
  readonly windowId: string;
  private readonly bindings = new Map<string, PaneSyncBinding>();
  private shellHandlers: SyncShellHandlers = {};
  private readonly activeCrosshairState = new Map<string, { ownerKey: string; utcMs: number | null }>();
  private readonly pendingCrosshairByGroup = new Map<string, PendingCrosshair>();
  private crosshairRafId: number | null = null;
  private readonly pendingViewportByGroup = new Map<string, PendingViewport>();
  private viewportRafId: number | null = null;
  private pendingDrawingPreview: { sourcePaneId: string; drawing: PreviewDrawing } | null = null;
  private previewRafId: number | null = null;
  private readonly publisher: SyncPublisher;
  private readonly frames: FrameScheduler | null;

  constructor(windowId: string, options: SyncCoordinatorOptions = {}) {
    this.windowId = windowId;
    this.publisher = options.publisher ?? busPublisher;
    this.frames = options.frames === undefined ? pageFrames() : options.frames;
  }

  setShellHandlers(handlers: SyncShellHandlers): void {
    this.shellHandlers = handlers;
  }

  registerPane(binding: PaneSyncBinding): () => void {
    this.bindings.set(binding.paneId, binding);
    this.syncPaneToGroupCrosshair(binding.paneId, binding.getLinkGroup());
    const engine = binding.engine;
    return () => {
      // A pane that registered again with a new engine keeps its newer binding.
      if (this.bindings.get(binding.paneId)?.engine === engine) this.bindings.delete(binding.paneId);
    };
  }

  getEngine(paneId: string): unknown {
    return this.bindings.get(paneId)?.engine ?? null;
  }

  // ---- Crosshair ----------------------------------------------------------------------

  dispatchLocalCrosshair(paneId: string, group: string, utcMs: number | null | undefined, visible: boolean): void {
    if (group === NONE) return;
    const self = this.bindings.get(paneId);
    if (self && !sharesCrosshair(self)) return;
    const ownKey = this.ownerKey(paneId);
    const time = crosshairTime(utcMs, visible);
    if (visible) {
      this.activeCrosshairState.set(group, { ownerKey: ownKey, utcMs: time });
    } else {
      const state = this.activeCrosshairState.get(group);
      if (state && state.ownerKey !== ownKey) {
        // A pane that does not hold the group's crosshair hides nothing for the others.
        this.cancelPendingCrosshairForGroup(group, paneId);
        return;
      }
      this.activeCrosshairState.delete(group);
    }
    for (const b of this.bindings.values()) {
      if (b.paneId === paneId || b.getLinkGroup() !== group || !sharesCrosshair(b)) continue;
      if (visible) engineOf(b)?.setExternalCrosshair?.(time, { forceTakeover: true });
      else engineOf(b)?.setExternalCrosshair?.(null);
    }
    this.pendingCrosshairByGroup.set(group, { sourcePaneId: paneId, linkGroup: group, utcMs: time, visible });
    this.scheduleCrosshairFlush();
  }

  clearCrosshairForGroup(paneId: string, group: string): void {
    if (group === NONE) return;
    this.cancelPendingCrosshairForGroup(group, paneId);
    const state = this.activeCrosshairState.get(group);
    if (state && state.ownerKey !== this.ownerKey(paneId)) return;
    this.activeCrosshairState.delete(group);
    for (const b of this.bindings.values()) {
      if (b.paneId !== paneId && b.getLinkGroup() === group) engineOf(b)?.setExternalCrosshair?.(null);
    }
    this.publisher.crosshair(this.windowId, paneId, group, null, false);
  }

  syncPaneToGroupCrosshair(paneId: string, group: string): void {
    const b = this.bindings.get(paneId);
    if (!b) return;
    const engine = engineOf(b);
    if (group === NONE || !sharesCrosshair(b)) {
      engine?.setExternalCrosshair?.(null);
      return;
    }
    const state = this.activeCrosshairState.get(group);
    if (state && state.ownerKey !== this.ownerKey(paneId) && state.utcMs !== null) engine?.setExternalCrosshair?.(state.utcMs);
    else engine?.setExternalCrosshair?.(null);
  }

  // ---- Viewport -----------------------------------------------------------------------

  dispatchLocalViewportCenter(paneId: string, group: string, centerUtcMs: number): void {
    if (group === NONE || typeof centerUtcMs !== 'number' || !Number.isFinite(centerUtcMs)) return;
    const self = this.bindings.get(paneId);
    if (self && !sharesViewport(self)) return;
    const centre = Math.round(centerUtcMs);
    for (const b of this.bindings.values()) {
      if (b.paneId !== paneId && b.getLinkGroup() === group && sharesViewport(b)) engineOf(b)?.setExternalViewportCenter?.(centre);
    }
    this.pendingViewportByGroup.set(group, { sourcePaneId: paneId, linkGroup: group, centerUtcMs: centre });
    this.scheduleViewportFlush();
  }

  // ---- Link groups --------------------------------------------------------------------

  broadcastLinkGroupChange(paneId: string, group: string, symbolId?: string | null, timeframe?: string | null): void {
    if (group === NONE) return;
    this.publisher.linkGroup(this.windowId, paneId, group, symbolId ?? null, timeframe ?? null);
  }

  // ---- Drawings -----------------------------------------------------------------------

  dispatchLocalDrawingPreview(paneId: string, drawing: PreviewDrawing): void {
    for (const b of this.bindings.values()) {
      if (b.paneId !== paneId && b.getSymbolId() === drawing.symbolId) engineOf(b)?.applyRemoteDrawingPreview?.(drawing as never);
    }
    this.pendingDrawingPreview = { sourcePaneId: paneId, drawing };
    if (!this.frames) {
      this.flushPreview();
      return;
    }
    if (this.previewRafId === null) {
      this.previewRafId = this.frames.request(() => {
        this.previewRafId = null;
        this.flushPreview();
      });
    }
  }

  dispatchLocalDrawingPreviewEnd(paneId: string, symbolId: string, drawingId: string): void {
    const p = this.pendingDrawingPreview;
    if (p && p.drawing.symbolId === symbolId && p.drawing.id === drawingId) this.cancelPendingPreviewRaf();
    for (const b of this.bindings.values()) {
      if (b.paneId !== paneId && b.getSymbolId() === symbolId) engineOf(b)?.clearRemoteDrawingPreview?.(symbolId, drawingId);
    }
    this.publisher.drawingPreviewCleared(this.windowId, paneId, symbolId, drawingId);
  }

  /** The core's drawing commands announce a stored change themselves; this only updates local panes. */
  dispatchLocalDrawingCommit(paneId: string, symbolId: string, action: unknown): void {
    if (this.pendingDrawingPreview?.drawing.symbolId === symbolId) this.cancelPendingPreviewRaf();
    for (const b of this.bindings.values()) {
      if (b.paneId !== paneId && b.getSymbolId() === symbolId) engineOf(b)?.applyRemoteDrawingCommit?.(symbolId, action as never);
    }
  }

  // ---- Messages of other pages ---------------------------------------------------------

  /** A message of another page: the core does not send a page its own, whatever window id they share. */
  handleRemoteBusEvent(message: Record<string, unknown>): void {
    if (!message) return;
    const group = text(message['linkGroup']);
    switch (message['type']) {
      case 'CrosshairMoved': {
        if (group === null || group === NONE) return;
        const key = remoteOwnerKey(String(message['sourceWindowId']), String(message['sourcePaneId']));
        const visible = message['visible'] === true;
        const time = crosshairTime(message['utcMs'], visible);
        if (visible) {
          this.activeCrosshairState.set(group, { ownerKey: key, utcMs: time });
          // The most recent mover owns the group everywhere: our queued move would undo it.
          this.cancelPendingCrosshairForGroup(group);
        } else {
          const state = this.activeCrosshairState.get(group);
          if (state && state.ownerKey !== key) return;
          this.activeCrosshairState.delete(group);
        }
        for (const b of this.bindings.values()) {
          if (b.getLinkGroup() !== group || !sharesCrosshair(b)) continue;
          if (visible) engineOf(b)?.setExternalCrosshair?.(time, { forceTakeover: true });
          else engineOf(b)?.setExternalCrosshair?.(null);
        }
        return;
      }
      case 'ViewportCenterMoved': {
        const centre = message['centerUtcMs'];
        if (group === null || group === NONE || typeof centre !== 'number' || !Number.isFinite(centre)) return;
        // Dropping our own queued centre keeps two windows from echoing each other.
        if (this.pendingViewportByGroup.delete(group) && this.pendingViewportByGroup.size === 0) this.cancelViewportFrame();
        for (const b of this.bindings.values()) {
          if (b.getLinkGroup() === group && sharesViewport(b)) engineOf(b)?.setExternalViewportCenter?.(centre);
        }
        return;
      }
      case 'DrawingPreview': {
        const symbolId = text(message['symbolId']);
        const drawing = message['drawing'];
        if (symbolId === null || !drawing) return;
        for (const b of this.bindings.values()) {
          if (b.getSymbolId() === symbolId) engineOf(b)?.applyRemoteDrawingPreview?.(drawing as never);
        }
        return;
      }
      case 'DrawingPreviewCleared': {
        const symbolId = text(message['symbolId']);
        const drawingId = text(message['drawingId']);
        if (symbolId === null || drawingId === null) return;
        for (const b of this.bindings.values()) {
          if (b.getSymbolId() === symbolId) engineOf(b)?.clearRemoteDrawingPreview?.(symbolId, drawingId);
        }
        return;
      }
      case 'DrawingCommitted': {
        const symbolId = text(message['symbolId']);
        if (symbolId === null || !message['action']) return;
        for (const b of this.bindings.values()) {
          if (b.getSymbolId() === symbolId) engineOf(b)?.applyRemoteDrawingCommit?.(symbolId, message['action'] as never);
        }
        return;
      }
      case 'LinkGroupChanged':
        if (group !== null) this.shellHandlers.onLinkGroupRemoteChange?.(group as LinkGroup, text(message['symbolId']), text(message['timeframe']));
        return;
      case 'WatchlistUpdated':
        this.shellHandlers.onWatchlistRemoteChange?.();
        return;
      default:
        return;
    }
  }

  destroy(): void {
    this.cancelAllPendingCrosshairRaf();
    this.cancelAllPendingViewportRaf();
    this.cancelPendingPreviewRaf();
    this.activeCrosshairState.clear();
    this.bindings.clear();
  }

  // ---- Flushes ------------------------------------------------------------------------

  private scheduleCrosshairFlush(): void {
    if (this.pendingCrosshairByGroup.size === 0) return;
    if (!this.frames) {
      this.flushCrosshairs();
      return;
    }
    if (this.crosshairRafId !== null) return;
    this.crosshairRafId = this.frames.request(() => {
      this.crosshairRafId = null;
      this.flushCrosshairs();
    });
  }

  private scheduleViewportFlush(): void {
    if (this.pendingViewportByGroup.size === 0) return;
    if (!this.frames) {
      this.flushViewports();
      return;
    }
    if (this.viewportRafId !== null) return;
    this.viewportRafId = this.frames.request(() => {
      this.viewportRafId = null;
      this.flushViewports();
    });
  }

  private flushCrosshairs(): void {
    const entries = [...this.pendingCrosshairByGroup.values()];
    this.pendingCrosshairByGroup.clear();
    for (const e of entries) this.publisher.crosshair(this.windowId, e.sourcePaneId, e.linkGroup, e.utcMs, e.visible);
  }

  private flushViewports(): void {
    const entries = [...this.pendingViewportByGroup.values()];
    this.pendingViewportByGroup.clear();
    for (const e of entries) this.publisher.viewport(this.windowId, e.sourcePaneId, e.linkGroup, e.centerUtcMs);
  }

  private flushPreview(): void {
    const p = this.pendingDrawingPreview;
    this.pendingDrawingPreview = null;
    if (p) this.publisher.drawingPreview(this.windowId, p.sourcePaneId, p.drawing);
  }

  private cancelPendingCrosshairForGroup(group: string, paneId?: string): void {
    const entry = this.pendingCrosshairByGroup.get(group);
    if (!entry || (paneId !== undefined && entry.sourcePaneId !== paneId)) return;
    this.pendingCrosshairByGroup.delete(group);
    if (this.pendingCrosshairByGroup.size === 0 && this.crosshairRafId !== null) {
      this.frames?.cancel(this.crosshairRafId);
      this.crosshairRafId = null;
    }
  }

  private cancelAllPendingCrosshairRaf(): void {
    if (this.crosshairRafId !== null) this.frames?.cancel(this.crosshairRafId);
    this.crosshairRafId = null;
    this.pendingCrosshairByGroup.clear();
  }

  private cancelViewportFrame(): void {
    if (this.viewportRafId !== null) this.frames?.cancel(this.viewportRafId);
    this.viewportRafId = null;
  }

  private cancelAllPendingViewportRaf(): void {
    this.cancelViewportFrame();
    this.pendingViewportByGroup.clear();
  }

  private cancelPendingPreviewRaf(): void {
    if (this.previewRafId !== null) this.frames?.cancel(this.previewRafId);
    this.previewRafId = null;
    this.pendingDrawingPreview = null;
  }

  /** One of this page's panes; never equal to another page's key, even one with our window and pane ids. */
  private ownerKey(paneId: string): string {
    return `local:${paneId}`;
  }
}

function remoteOwnerKey(windowId: string, paneId: string): string {
  return `remote:${windowId}::${paneId}`;
}

function engineOf(b: PaneSyncBinding): Partial<SyncEngine> | null {
  return (b.engine as Partial<SyncEngine> | null) ?? null;
}

function sharesCrosshair(b: PaneSyncBinding): boolean {
  return b.getSyncCrosshair ? b.getSyncCrosshair() !== false : true;
}

function sharesViewport(b: PaneSyncBinding): boolean {
  return b.getSyncViewport ? b.getSyncViewport() !== false : true;
}
