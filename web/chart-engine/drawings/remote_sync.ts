// Changes from other windows: their live previews of a drag, and the commits they made.
// A commit older than what this window holds (by revision) is ignored, and one that
// deletes or locks the drawing being dragged here ends that drag.

import type { DrawingObject } from '../drawing_model';
import type { DrawingListCore } from './controller_core';
import type { DrawingAction } from './controller_types';

/** Shows another window's drag of a drawing; refused for a locked or newer one, or
 *  one this window deleted. */
export function applyRemotePreview(c: DrawingListCore, d: DrawingObject): boolean {
  if (d.symbolId !== c.symbolId || c.dragSession?.drawingId === d.id) return false;
  const held = c.drawings.find((x) => x.id === d.id);
  if (held && (held.locked || held.revision > d.revision)) return false;
  if (!held && c.maxRevisionById.has(d.id)) return false;
  c.remotePreviews.delete(d.id);
  c.remotePreviews.set(d.id, c.copy(d));
  return true;
}

export function clearRemotePreview(c: DrawingListCore, symbolId: string, id: string): boolean {
  if (symbolId !== c.symbolId) return false;
  return c.remotePreviews.delete(id);
}

function applyRemoteUpsert(c: DrawingListCore, d: DrawingObject): { applied: boolean; cancel: boolean } {
  const g = c.copy(d);
  c.remotePreviews.delete(g.id);
  const i = c.indexOf(g.id);
  const known = c.known(g.id);
  if (i >= 0) {
    if (c.drawings[i]!.revision > g.revision) return { applied: false, cancel: false };
    c.drawings[i] = g;
  } else {
    if (!(g.revision > (known ?? -1))) return { applied: false, cancel: false };
    c.drawings.push(g);
  }
  c.maxRevisionById.set(g.id, Math.max(known ?? g.revision, g.revision));
  let cancel = false;
  if (c.dragSession?.drawingId === g.id && g.locked) {
    c.endDragWithPreviewEnd();
    cancel = true;
  }
  return { applied: true, cancel };
}

function applyRemoteDelete(c: DrawingListCore, id: string, revision: number | undefined): { changed: boolean; cancel: boolean } {
  const known = c.known(id);
  if (revision !== undefined && known !== undefined && known > revision) return { changed: false, cancel: false };
  if (revision !== undefined) c.maxRevisionById.set(id, revision);
  const hadPreview = c.remotePreviews.delete(id);
  let cancel = false;
  if (c.dragSession?.drawingId === id) {
    c.endDragWithPreviewEnd();
    cancel = true;
  }
  const i = c.indexOf(id);
  if (i < 0) return { changed: hadPreview, cancel };
  c.drawings.splice(i, 1);
  const wasSelected = c.selectedId === id;
  c.clearSelectionIf(id);
  if (wasSelected) c.emitSelection();
  c.emitList();
  return { changed: true, cancel };
}

/** A change another window committed; answers whether anything changed and whether the
 *  pointer's drag must end because its drawing went away or got locked. */
export function applyRemoteCommit(c: DrawingListCore, symbolId: string, action: DrawingAction): { changed: boolean; cancelActiveDrag: boolean } {
  const none = { changed: false, cancelActiveDrag: false };
  if (symbolId !== c.symbolId) return none;
  switch (action.kind) {
    case 'Upsert': {
      const d = (action as { drawing: DrawingObject }).drawing;
      const r = applyRemoteUpsert(c, d);
      if (!r.applied) return none;
      c.emitList();
      if (c.selectedId === d.id) c.emitSelection();
      return { changed: true, cancelActiveDrag: r.cancel };
    }
    case 'BatchUpsert': {
      let any = false;
      let cancel = false;
      for (const d of (action as { drawings: DrawingObject[] }).drawings ?? []) {
        if (d.symbolId !== c.symbolId) continue;
        const r = applyRemoteUpsert(c, d);
        any ||= r.applied;
        cancel ||= r.cancel;
      }
      if (any) {
        c.emitList();
        c.emitSelection();
      }
      return { changed: any, cancelActiveDrag: cancel };
    }
    case 'Delete': {
      const a = action as { drawingId: string; revision?: number };
      const r = applyRemoteDelete(c, a.drawingId, a.revision);
      return { changed: r.changed, cancelActiveDrag: r.cancel };
    }
    case 'Reorder': {
      const ids = (action as { orderedIds: string[] }).orderedIds ?? [];
      const byId = new Map(c.drawings.map((d) => [d.id, d]));
      const listed = new Set<string>();
      const next: DrawingObject[] = [];
      for (const id of ids) {
        const d = byId.get(id);
        if (d && !listed.has(id)) {
          next.push(d);
          listed.add(id);
        }
      }
      for (const d of c.drawings) if (!listed.has(d.id)) next.push(d);
      c.drawings = next;
      c.emitList();
      return { changed: true, cancelActiveDrag: false };
    }
    case 'ClearSymbol': {
      const revs = (action as { revisions?: Record<string, number> }).revisions;
      if (revs) {
        let changed = false;
        let cancel = false;
        for (const [id, rev] of Object.entries(revs)) {
          const r = applyRemoteDelete(c, id, rev);
          changed ||= r.changed;
          cancel ||= r.cancel;
        }
        return { changed, cancelActiveDrag: cancel };
      }
      let cancel = false;
      if (c.dragSession) {
        c.endDragWithPreviewEnd();
        cancel = true;
      }
      if (c.drawings.length === 0 && c.remotePreviews.size === 0) return { changed: false, cancelActiveDrag: cancel };
      c.drawings = [];
      c.remotePreviews.clear();
      c.selectedId = null;
      c.hoveredId = null;
      c.hoveredHandle = -1;
      c.emitList();
      c.emitSelection();
      return { changed: true, cancelActiveDrag: cancel };
    }
    default:
      return none;
  }
}
