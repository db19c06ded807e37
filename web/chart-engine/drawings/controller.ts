// The drawings of one chart engine: the list of the current symbol back to front, the
// draft being placed, selection and hover, tool flags, a drag in progress, other
// windows' live previews, the highest revision seen per id and an undo history. It never
// stores anything itself: every lasting change goes to the host as a persist action, and
// every change from elsewhere comes back as a remote commit or preview.

import {
  adjustmentRatio,
  type DrawingBasisHistory,
  type DrawingObject,
  type LogicalAnchor,
} from '../drawing_model';
import type { UndoCommand } from '../history';
import { UndoStack } from '../history';
import type { CrosshairState, DrawingDownResult, DrawingMoveResult, DrawingUpResult } from '../interaction';
import { RenderLayer, type RenderLayerFlags } from '../theme';
import { cloneDrawing, drawingsEqual, type DrawingAdjustment } from '../drawing_snapshot';
import { newDrawingAt } from './anchor_input';
import { dragDrawingTo } from './drag_edit';
import { patchDrawing } from './drawing_patch';
import { endFreehand, finishPath, placeToolPoint, trackToolPointer } from './tool_placement';
import { addDrawing, clearAllDrawings, commitUpdateCommand, deleteDrawing, reorderDrawing } from './edit_commands';
import { applyRemoteCommit, applyRemotePreview, clearRemotePreview } from './remote_sync';
import { drawingHitTest } from './hit_test';
import type { DrawingRenderState } from './layer_pass';
import { projectDrawing, type DrawingRenderContext, type Point } from './primitives';
import type { PlacementCore } from './controller_core';
import type {
  DrawingAction, DrawingCallbacks, DrawingDragSession, DrawingEnvironment, DrawingPatch, DrawingPersistAction,
} from './controller_types';

export type {
  DrawingPersistAction, DrawingAction, DrawingCallbacks, DrawingPatch, DrawingDragSession, DrawingEnvironment,
} from './controller_types';

const isBasisHistory = (a: DrawingAdjustment): a is DrawingBasisHistory =>
  typeof a === 'object' && a !== null && Array.isArray((a as DrawingBasisHistory).raw);
const BAR_DEPENDENT = new Set(['AnchoredVWAP', 'AnchoredVP', 'FixedRangeVP']);

export class DrawingController implements PlacementCore {
  symbolId = 'CRYPTO:BINANCE:BTCUSDT';
  timeframe = '1m';
  adjCurrent: number | null = null;
  nativeAdjustment: DrawingAdjustment = undefined;
  priceBasisReady = true;
  drawings: DrawingObject[] = [];
  barDependentDrawings = false;
  activeTool: string | null = null;
  draft: DrawingObject | null = null;
  draftPlacedCount = 0;
  freehandActive = false;
  lastFreehandPt: Point | null = null;
  selectedId: string | null = null;
  hoveredId: string | null = null;
  hoveredHandle = -1;
  hideAll = false;
  keepDrawing = false;
  lockAll = false;
  eraseMode = false;
  dragSession: DrawingDragSession | null = null;
  remotePreviews = new Map<string, DrawingObject>();
  readonly history = new UndoStack(100);
  maxRevisionById = new Map<string, number>();
  callbacks: DrawingCallbacks = {};
  settingsPreview: DrawingObject | null = null;

  constructor(private readonly env: DrawingEnvironment) {}

  get nativeBasis() {
    const a = this.nativeAdjustment;
    if (!a) return undefined;
    if (isBasisHistory(a)) return a.basis ?? undefined;
    return a;
  }

  // ---- queries ----------------------------------------------------------------------------

  getSymbolId() { return this.symbolId; }
  getTimeframe() { return this.timeframe; }
  getAdjCurrent() { return this.adjCurrent; }
  getActiveTool() { return this.activeTool; }
  isHideAll() { return this.hideAll; }
  isDragging() { return this.dragSession !== null; }
  isDraggingHandle() { return this.dragSession?.mode === 'HANDLE'; }
  hasActiveDraft() { return this.draft !== null; }
  isInteractiveSessionActive() { return this.dragSession !== null || this.draft !== null || this.remotePreviews.size > 0; }
  hasBarDependentDrawings() { return this.barDependentDrawings; }
  getDrawings(): readonly DrawingObject[] { return this.drawings; }
  getSelectedDrawing(): DrawingObject | null {
    const d = this.drawings.find((x) => x.id === this.selectedId);
    return d ? this.copy(d) : null;
  }
  getHistoryState() { return { canUndo: this.history.canUndo, canRedo: this.history.canRedo }; }
  getDrawingAdjustment() { return this.nativeAdjustment ?? this.adjCurrent; }
  getEffectiveAdjRatio(d: DrawingObject) { return adjustmentRatio(d.adjBaseline, this.adjCurrent); }
  hasVisibleRenderContent() {
    return this.priceBasisReady && !this.hideAll && (this.drawings.length > 0 || this.draft !== null || this.remotePreviews.size > 0);
  }

  getRenderState(): DrawingRenderState {
    let list: readonly DrawingObject[] = this.drawings;
    if (this.settingsPreview || this.remotePreviews.size > 0) {
      const sp = this.settingsPreview;
      const ids = new Set(this.drawings.map((d) => d.id));
      list = this.drawings.map((d) => {
        if (sp && sp.symbolId === d.symbolId && sp.id === d.id && sp.revision === d.revision) return sp;
        return this.remotePreviews.get(d.id) ?? d;
      });
      for (const [id, p] of this.remotePreviews) if (!ids.has(id)) (list as DrawingObject[]).push(p);
    }
    return {
      drawings: list,
      draft: this.draft,
      selectedId: this.selectedId,
      hoveredId: this.hoveredId,
      hoveredHandle: this.hoveredHandle,
      hideAll: this.hideAll || !this.priceBasisReady,
    };
  }

  // ---- shared with the edit steps and the remote sync ---------------------------------------

  now(): number {
    return this.env.now();
  }

  crosshair(): CrosshairState {
    return this.env.crosshair();
  }

  copy(d: DrawingObject): DrawingObject {
    return cloneDrawing(d, this.nativeAdjustment);
  }

  emitList() {
    this.barDependentDrawings = this.drawings.some((d) => !d.hidden && BAR_DEPENDENT.has(d.kind));
    this.callbacks.onDrawingsListChange?.(this.drawings.map((d) => this.copy(d)));
  }
  emitSelection() { this.callbacks.onSelectionChange?.(this.getSelectedDrawing()); }
  private emitHistory() { this.callbacks.onHistoryChange?.(this.getHistoryState()); }
  persist(a: DrawingPersistAction) { this.callbacks.onPersist?.(a); }
  known(id: string): number | undefined { return this.maxRevisionById.get(id); }

  allocateNextRevision(id: string, floor = 0): number {
    const next = Math.max(this.known(id) ?? 0, floor) + 1;
    this.maxRevisionById.set(id, next);
    return next;
  }

  indexOf(id: string) { return this.drawings.findIndex((d) => d.id === id); }

  clearSelectionIf(id: string) {
    if (this.selectedId === id) this.selectedId = null;
    if (this.hoveredId === id) {
      this.hoveredId = null;
      this.hoveredHandle = -1;
    }
  }

  endDragWithPreviewEnd(symbol = this.symbolId) {
    const s = this.dragSession;
    if (!s) return;
    this.dragSession = null;
    this.callbacks.onPreviewEnd?.(symbol, s.drawingId);
  }

  // ---- context -------------------------------------------------------------------------

  setCallbacks(cb: DrawingCallbacks) { this.callbacks = { ...cb }; }

  setContext(symbolId: string, timeframe: string, adjustment: number | DrawingAdjustment): boolean {
    const changed = symbolId !== this.symbolId;
    if (changed && this.dragSession) this.endDragWithPreviewEnd(this.symbolId);
    this.symbolId = symbolId;
    this.timeframe = timeframe;
    if (changed) {
      this.drawings = [];
      this.draft = null;
      this.draftPlacedCount = 0;
      this.freehandActive = false;
      this.lastFreehandPt = null;
      this.dragSession = null;
      this.selectedId = null;
      this.hoveredId = null;
      this.hoveredHandle = -1;
      this.remotePreviews.clear();
      this.maxRevisionById.clear();
      this.history.clear();
      this.emitList();
      this.emitSelection();
      this.emitHistory();
    }
    this.setAdjustmentScale(adjustment);
    return true;
  }

  setAdjustmentScale(a: number | DrawingAdjustment): void {
    const obj = typeof a === 'object' && a !== null ? a : undefined;
    this.adjCurrent = typeof a === 'number' ? a : obj ? 1 : null;
    if (obj === this.nativeAdjustment) return;
    if (obj === undefined && this.nativeAdjustment === undefined) return;
    this.cancelDraftOrTool();
    this.nativeAdjustment = obj;
    if (obj) {
      this.drawings = this.drawings.map((d) => this.copy(d));
      this.remotePreviews.clear();
      this.emitList();
      this.emitSelection();
    }
  }

  setPriceBasisReady(ready: boolean) {
    this.priceBasisReady = ready;
    if (!ready && (this.draft || this.dragSession)) this.cancelDraftOrTool();
  }

  loadDrawings(list: readonly DrawingObject[]) {
    this.drawings = list.filter((d) => d.symbolId === this.symbolId).map((d) => this.copy(d));
    this.maxRevisionById = new Map(this.drawings.map((d) => [d.id, Math.max(1, d.revision)]));
    this.draft = null;
    this.draftPlacedCount = 0;
    this.freehandActive = false;
    this.lastFreehandPt = null;
    this.dragSession = null;
    this.hoveredId = null;
    this.hoveredHandle = -1;
    this.remotePreviews.clear();
    if (this.selectedId && this.indexOf(this.selectedId) < 0) this.selectedId = null;
    this.history.clear();
    this.emitList();
    this.emitSelection();
    this.emitHistory();
  }

  // ---- tools and selection ---------------------------------------------------------------

  setActiveTool(kind: string | null) {
    if (kind !== null && !this.priceBasisReady) return;
    if (kind === this.activeTool && !this.draft) return;
    this.activeTool = kind;
    if (kind !== null) this.eraseMode = false;
    this.draft = null;
    this.draftPlacedCount = 0;
    this.freehandActive = false;
    this.lastFreehandPt = null;
    if (kind !== null) {
      if (this.hideAll) {
        this.hideAll = false;
        this.callbacks.onHideAllChange?.(false);
      }
      this.selectedId = null;
      this.hoveredId = null;
      this.hoveredHandle = -1;
      this.emitSelection();
    }
    this.callbacks.onToolChange?.(kind);
  }

  setHideAll(hidden: boolean) {
    if (hidden === this.hideAll) return;
    this.hideAll = hidden;
    if (hidden) {
      this.hoveredId = null;
      this.hoveredHandle = -1;
    }
    this.callbacks.onHideAllChange?.(hidden);
  }

  selectDrawing(id: string | null) {
    const next = id !== null && this.indexOf(id) >= 0 ? id : null;
    if (next === this.selectedId) return;
    this.selectedId = next;
    this.emitSelection();
  }

  cancelDraftOrTool(): boolean {
    const s = this.dragSession;
    if (s) {
      const i = this.indexOf(s.drawingId);
      if (i >= 0) this.drawings[i] = this.copy(s.before);
      this.endDragWithPreviewEnd();
      return true;
    }
    if (this.draft) {
      this.draft = null;
      this.draftPlacedCount = 0;
      this.freehandActive = false;
      this.lastFreehandPt = null;
      return true;
    }
    if (this.activeTool !== null) {
      this.setActiveTool(null);
      return true;
    }
    if (this.selectedId !== null) {
      this.selectedId = null;
      this.emitSelection();
      return true;
    }
    return false;
  }

  // ---- edits -------------------------------------------------------------------------------

  run(cmd: UndoCommand) {
    this.history.execute(cmd);
    this.emitHistory();
  }

  addDrawing(input: DrawingObject) {
    addDrawing(this, input);
  }

  updateDrawing(id: string, patch: DrawingPatch, options: { expectedRevision?: number; coalesceKey?: string } = {}): boolean {
    const i = this.indexOf(id);
    if (i < 0 || this.lockAll) return false;
    const held = this.drawings[i]!;
    if (options.expectedRevision !== undefined && options.expectedRevision !== held.revision) return false;
    const before = this.copy(held);
    const after = patchDrawing(before, patch, (d) => this.copy(d));
    if (!after || drawingsEqual(before, after)) return false;
    this.remotePreviews.delete(id);
    this.commitUpdateCommand(before, after, `Update ${held.kind}`, options.coalesceKey !== undefined ? `${id}:${options.coalesceKey}` : undefined);
    return true;
  }

  commitUpdateCommand(before: DrawingObject, after: DrawingObject, label: string, coalesceKey?: string) {
    commitUpdateCommand(this, before, after, label, coalesceKey);
  }

  deleteDrawing(id: string, options: { respectLock?: boolean } = {}): boolean {
    return deleteDrawing(this, id, options);
  }

  reorderDrawing(id: string, where: 'FRONT' | 'BACK'): boolean {
    return reorderDrawing(this, id, where);
  }

  clearAllDrawings(): boolean {
    return clearAllDrawings(this);
  }

  undo(): boolean {
    if (this.dragSession) return false;
    const ran = this.history.undo();
    if (ran) {
      this.remotePreviews.clear();
      this.emitHistory();
    }
    return ran;
  }

  redo(): boolean {
    if (this.dragSession) return false;
    const ran = this.history.redo();
    if (ran) {
      this.remotePreviews.clear();
      this.emitHistory();
    }
    return ran;
  }

  setSettingsPreview(d: DrawingObject | null) {
    this.settingsPreview = d ? this.copy(d) : null;
  }

  // ---- other windows ----------------------------------------------------------------------

  applyRemotePreview(d: DrawingObject): boolean {
    return applyRemotePreview(this, d);
  }

  clearRemotePreview(symbolId: string, id: string): boolean {
    return clearRemotePreview(this, symbolId, id);
  }

  applyRemoteCommit(symbolId: string, action: DrawingAction): { changed: boolean; cancelActiveDrag: boolean } {
    return applyRemoteCommit(this, symbolId, action);
  }

  shiftActiveDragIndices(n: number) {
    const s = this.dragSession;
    if (!s) return;
    s.beforeAnchorIndices = s.beforeAnchorIndices.map((i) => i + n);
  }

  // ---- pointer input ------------------------------------------------------------------------

  private ctx(): DrawingRenderContext {
    return this.env.renderContext(this);
  }

  /** The main pane's render context as drawings see it now. */
  getRenderContext(): DrawingRenderContext {
    return this.ctx();
  }


  newDrawing(kind: string, first: LogicalAnchor, scaleMode: 'LOG' | 'LINEAR'): DrawingObject {
    const callbacks = this.callbacks;
    return newDrawingAt(kind, first, scaleMode, {
      symbolId: this.symbolId, adjCurrent: this.adjCurrent, nativeBasis: this.nativeBasis, toolDefaults: (k) => callbacks.getToolDefaults?.(k),
    });
  }

  finishTool() {
    if (!this.keepDrawing) this.setActiveTool(null);
  }

  handlePointerDown(x: number, y: number, shift: boolean, inMainPane: boolean): DrawingDownResult {
    const NONE = RenderLayer.NONE;
    const D = RenderLayer.DRAWINGS;
    if (!this.priceBasisReady) return { consumed: false, startDrag: false, cursor: 'default', dirty: NONE };
    const ctx = this.ctx();
    if (ctx.buffer.length <= 0) return { consumed: false, startDrag: false, cursor: 'crosshair', dirty: NONE };
    const ch = this.env.crosshair();
    const tool = this.activeTool;
    if (tool !== null) return placeToolPoint(this, tool, ctx, ch, x, y, shift, inMainPane);
    if (this.hideAll) return { consumed: false, startDrag: false, cursor: 'crosshair', dirty: NONE };
    const hit = drawingHitTest(x, y, this.drawings, this.selectedId, ctx);
    if (!hit) {
      if (this.selectedId !== null) {
        this.selectedId = null;
        this.emitSelection();
        return { consumed: false, startDrag: false, cursor: 'crosshair', dirty: D };
      }
      return { consumed: false, startDrag: false, cursor: 'crosshair', dirty: NONE };
    }
    if (this.eraseMode) {
      this.deleteDrawing(hit.drawingId, { respectLock: true });
      return { consumed: true, startDrag: false, cursor: 'pointer', dirty: D };
    }
    this.selectDrawing(hit.drawingId);
    this.hoveredId = hit.drawingId;
    this.hoveredHandle = hit.handleIndex;
    const d = this.drawings.find((q) => q.id === hit.drawingId)!;
    if (this.lockAll || d.locked) return { consumed: true, startDrag: false, cursor: 'pointer', dirty: D };
    this.remotePreviews.delete(d.id);
    const pr = projectDrawing(d, ctx);
    if (!pr) return { consumed: true, startDrag: false, cursor: 'pointer', dirty: D };
    this.dragSession = {
      mode: hit.kind === 'HANDLE' ? 'HANDLE' : 'BODY',
      drawingId: d.id,
      handleIndex: hit.handleIndex,
      before: this.copy(d),
      startScreen: { x, y },
      beforeAnchorIndices: pr.anchorIndices.slice(),
      beforeAnchorDisplayPrices: d.anchors.map((a) => a.price * pr.adjRatio),
      startPriceInternal: ctx.priceScale.priceToInternal(ctx.priceScale.coordinateToPrice(y - ctx.plotRect.y)),
      adjRatio: pr.adjRatio,
      hasMoved: false,
    };
    return { consumed: true, startDrag: true, cursor: 'grabbing', dirty: D };
  }

  handlePointerMove(x: number, y: number, shift: boolean, inMainPane = true): DrawingMoveResult {
    const NONE = RenderLayer.NONE;
    const D = RenderLayer.DRAWINGS;
    const DO = RenderLayer.DRAWINGS | RenderLayer.OVERLAY;
    const s = this.dragSession;
    if (s) {
      const i = this.indexOf(s.drawingId);
      if (i < 0) {
        this.dragSession = null;
        return { consumed: false, cursor: undefined, dirty: NONE };
      }
      const d = this.drawings[i]!;
      const step = dragDrawingTo(d, s, this.env.crosshair(), this.ctx(), x, y, shift);
      if (step.preview) this.callbacks.onPreviewChange?.(this.copy(d));
      return { consumed: true, cursor: step.cursor, dirty: DO };
    }
    const ctx = this.ctx();
    if (this.activeTool !== null) return trackToolPointer(this, ctx, x, y, shift, inMainPane);
    if (!this.priceBasisReady || this.hideAll || this.drawings.length === 0) {
      const had = this.hoveredId !== null;
      this.hoveredId = null;
      this.hoveredHandle = -1;
      return { consumed: false, cursor: undefined, dirty: had ? D : NONE };
    }
    const hit = drawingHitTest(x, y, this.drawings, this.selectedId, ctx);
    const id = hit?.drawingId ?? null;
    const handle = hit?.handleIndex ?? -1;
    const changed = id !== this.hoveredId || handle !== this.hoveredHandle;
    this.hoveredId = id;
    this.hoveredHandle = handle;
    let cursor: string | undefined;
    if (hit) {
      const d = this.drawings.find((q) => q.id === hit.drawingId);
      if (this.lockAll || d?.locked || hit.kind === 'HANDLE') cursor = 'pointer';
      else if (d?.kind === 'HLine') cursor = 'ns-resize';
      else if (d?.kind === 'VLine') cursor = 'ew-resize';
      else cursor = 'grab';
    }
    return { consumed: false, cursor, dirty: changed ? D : NONE };
  }

  handlePointerUp(): DrawingUpResult {
    if (this.freehandActive) return endFreehand(this);
    const s = this.dragSession;
    if (!s) return { wasDragging: false, dirty: RenderLayer.NONE };
    this.dragSession = null;
    const d = this.drawings.find((q) => q.id === s.drawingId);
    let committed = false;
    if (d && s.hasMoved && !drawingsEqual(d, s.before)) {
      const after = this.copy(d);
      const i = this.indexOf(d.id);
      // The list goes back to the state before the drag so the command's own execute
      // writes the new state with a fresh revision.
      this.drawings[i] = this.copy(s.before);
      this.commitUpdateCommand(s.before, after, `${s.mode === 'HANDLE' ? 'Resize' : 'Move'} ${d.kind}`);
      committed = true;
    }
    if (s.hasMoved && !committed) this.callbacks.onPreviewEnd?.(this.symbolId, s.drawingId);
    return { wasDragging: true, dirty: RenderLayer.DRAWINGS };
  }

  handlePointerLeave(): RenderLayerFlags {
    if (this.dragSession) return RenderLayer.NONE;
    if (this.hoveredId === null && this.hoveredHandle === -1) return RenderLayer.NONE;
    this.hoveredId = null;
    this.hoveredHandle = -1;
    return RenderLayer.DRAWINGS;
  }

  finishPath(): boolean {
    return finishPath(this);
  }

  handleDoubleClick(x: number, y: number): boolean {
    if (this.finishPath()) return true;
    if (this.lockAll || this.eraseMode || this.activeTool !== null || this.hideAll || !this.priceBasisReady) return false;
    const hit = drawingHitTest(x, y, this.drawings, this.selectedId, this.ctx());
    if (!hit) return false;
    this.selectDrawing(hit.drawingId);
    const d = this.drawings.find((q) => q.id === hit.drawingId);
    if (d) this.callbacks.onRequestEdit?.(this.copy(d));
    return true;
  }

  handleContextMenu(x: number, y: number, clientX: number, clientY: number): boolean {
    if (!this.priceBasisReady || this.hideAll) return false;
    if (this.draft) {
      if (!this.finishPath()) this.cancelDraftOrTool();
      return true;
    }
    const hit = drawingHitTest(x, y, this.drawings, this.selectedId, this.ctx());
    if (!hit) return false;
    this.selectDrawing(hit.drawingId);
    const d = this.drawings.find((q) => q.id === hit.drawingId);
    if (d) this.callbacks.onContextMenu?.({ clientX, clientY, drawing: this.copy(d) });
    return true;
  }
}
