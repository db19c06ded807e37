// The undoable edits of the drawing list. Each step sends its persist action when it
// runs and the opposite one when it is undone, always with a fresh revision, so the
// store and other windows never take an undone state for a stale one.

import type { DrawingObject } from '../drawing_model';
import type { UndoCommand } from '../history';
import type { DrawingListCore } from './controller_core';

interface LabelledCommand extends UndoCommand {
  label: string;
}

interface UpdateCommand extends LabelledCommand {
  timestampMs: number;
  getAfter(): DrawingObject;
}

const COALESCE_MS = 450;

/** Adds a drawing as an undoable step and selects it. */
export function addDrawing(c: DrawingListCore, input: DrawingObject): void {
  const d = c.copy({ ...input, nativeBasis: input.nativeBasis ?? c.nativeBasis });
  const cmd: LabelledCommand = {
    label: `Add ${d.kind}`,
    execute: () => {
      const e = c.known(d.id) ?? 0;
      const fresh = c.copy(d);
      fresh.revision = c.allocateNextRevision(d.id, Math.max(0, d.revision - 1));
      c.drawings.push(fresh);
      c.selectedId = fresh.id;
      c.persist({ type: 'UPSERT', drawing: c.copy(fresh), expectedRevision: e, restore: e > 0 });
      c.emitList();
      c.emitSelection();
    },
    undo: () => {
      const i = c.indexOf(d.id);
      if (i < 0) return;
      c.drawings.splice(i, 1);
      c.clearSelectionIf(d.id);
      c.persist({ type: 'DELETE', symbolId: d.symbolId, drawingId: d.id, revision: c.known(d.id) ?? d.revision });
      c.emitList();
      c.emitSelection();
    },
  };
  c.run(cmd);
}

/** Replaces `before` by `afterIn` as an undoable step; steps with the same coalesce key
 *  within a moment of each other undo as one. */
export function commitUpdateCommand(c: DrawingListCore, before: DrawingObject, afterIn: DrawingObject, label: string, coalesceKey?: string): void {
  let after = c.copy(afterIn);
  const apply = (target: DrawingObject) => {
    const i = c.indexOf(target.id);
    if (i < 0) return;
    const expected = c.drawings[i]!.revision;
    const fresh = c.copy(target);
    fresh.revision = c.allocateNextRevision(target.id, Math.max(before.revision, after.revision));
    c.drawings[i] = fresh;
    c.persist({ type: 'UPSERT', drawing: c.copy(fresh), expectedRevision: expected });
    c.emitList();
    if (c.selectedId === target.id) c.emitSelection();
  };
  const cmd: UpdateCommand = {
    label,
    coalesceKey,
    timestampMs: c.now(),
    getAfter: () => after,
    execute: () => apply(after),
    undo: () => apply(before),
    tryMerge: (next: UndoCommand) => {
      const n = next as UpdateCommand;
      if (typeof n.timestampMs !== 'number' || n.timestampMs - cmd.timestampMs > COALESCE_MS) return false;
      after = c.copy(n.getAfter());
      cmd.timestampMs = n.timestampMs;
      return true;
    },
  };
  c.run(cmd);
}

export function deleteDrawing(c: DrawingListCore, id: string, options: { respectLock?: boolean }): boolean {
  const i = c.indexOf(id);
  if (i < 0 || c.lockAll) return false;
  const held = c.drawings[i]!;
  if (options.respectLock && held.locked) return false;
  const saved = c.copy(held);
  const cmd: LabelledCommand = {
    label: `Delete ${held.kind}`,
    execute: () => {
      c.remotePreviews.delete(id);
      const k = c.indexOf(id);
      if (k < 0) return;
      c.drawings.splice(k, 1);
      c.clearSelectionIf(id);
      c.persist({ type: 'DELETE', symbolId: saved.symbolId, drawingId: id, revision: c.known(id) ?? saved.revision });
      c.emitList();
      c.emitSelection();
    },
    undo: () => {
      const p = c.known(id) ?? saved.revision;
      const fresh = c.copy(saved);
      fresh.revision = c.allocateNextRevision(id, saved.revision);
      c.drawings.splice(Math.min(i, c.drawings.length), 0, fresh);
      c.selectedId = id;
      c.persist({ type: 'UPSERT', drawing: c.copy(fresh), expectedRevision: p, restore: true });
      c.persist({ type: 'REORDER', symbolId: c.symbolId, orderedIds: c.drawings.map((d) => d.id) });
      c.emitList();
      c.emitSelection();
    },
  };
  c.run(cmd);
  return true;
}

export function reorderDrawing(c: DrawingListCore, id: string, where: 'FRONT' | 'BACK'): boolean {
  const i = c.indexOf(id);
  if (i < 0) return false;
  if ((where === 'FRONT' && i === c.drawings.length - 1) || (where === 'BACK' && i === 0)) return false;
  const reorder = () => c.persist({ type: 'REORDER', symbolId: c.symbolId, orderedIds: c.drawings.map((d) => d.id) });
  const cmd: LabelledCommand = {
    label: where === 'FRONT' ? 'Bring to Front' : 'Send to Back',
    execute: () => {
      const k = c.indexOf(id);
      if (k < 0) return;
      const [d] = c.drawings.splice(k, 1);
      if (where === 'FRONT') c.drawings.push(d!);
      else c.drawings.unshift(d!);
      reorder();
      c.emitList();
    },
    undo: () => {
      const k = c.indexOf(id);
      if (k < 0) return;
      const [d] = c.drawings.splice(k, 1);
      c.drawings.splice(Math.min(i, c.drawings.length), 0, d!);
      reorder();
      c.emitList();
    },
  };
  c.run(cmd);
  return true;
}

export function clearAllDrawings(c: DrawingListCore): boolean {
  if (c.lockAll || c.drawings.length === 0) return false;
  const saved = c.drawings.map((d) => c.copy(d));
  const cmd: LabelledCommand = {
    label: 'Clear All Drawings',
    execute: () => {
      const revisions: Record<string, number> = {};
      for (const d of c.drawings) revisions[d.id] = d.revision;
      c.remotePreviews.clear();
      c.drawings = [];
      c.selectedId = null;
      c.hoveredId = null;
      c.hoveredHandle = -1;
      c.persist({ type: 'CLEAR_SYMBOL', symbolId: c.symbolId, revisions });
      c.emitList();
      c.emitSelection();
    },
    undo: () => {
      c.drawings = saved.map((d) => {
        const fresh = c.copy(d);
        fresh.revision = c.allocateNextRevision(d.id, d.revision);
        return fresh;
      });
      c.persist({ type: 'BATCH_RESTORE', drawings: c.drawings.map((d) => c.copy(d)) });
      c.emitList();
      c.emitSelection();
    },
  };
  c.run(cmd);
  return true;
}
