// A pane's drawings on their way to the core, and the pictures its image drawings show.
//
// Writes of one symbol go through one queue for the whole window, so each reaches the
// core after the one before it has finished and carries the revision that one produced.
// A failed write (a revision conflict, or anything else) means the engine shows a state
// the core does not hold: everything of that symbol queued before the failure is then
// skipped, the stored drawings are read back into the engine and the user is told.

import { coreFailure, type CoreFailure } from '../workspace/i18n/core_message';
import type { DrawingAction, DrawingPersistAction } from '../../chart-engine/drawings/controller';
import type { DrawingObject } from '../../chart-engine/drawing_model';

export interface CommitSummary {
  symbolId: string;
  action: DrawingAction;
}

export function changeSymbol(change: DrawingPersistAction): string | null {
  switch (change.type) {
    case 'UPSERT':
      return change.drawing.symbolId || null;
    case 'BATCH_RESTORE':
      return change.drawings[0]?.symbolId || null;
    default:
      return change.symbolId || null;
  }
}

/** What the other panes of the symbol apply once the write is stored. */
export function commitSummary(change: DrawingPersistAction): CommitSummary | null {
  const symbolId = changeSymbol(change);
  if (symbolId === null) return null;
  switch (change.type) {
    case 'UPSERT':
      return { symbolId, action: { kind: 'Upsert', drawing: change.drawing } };
    case 'DELETE':
      return { symbolId, action: { kind: 'Delete', drawingId: change.drawingId, revision: change.revision } };
    case 'REORDER':
      return { symbolId, action: { kind: 'Reorder', orderedIds: change.orderedIds } };
    case 'CLEAR_SYMBOL':
      return { symbolId, action: { kind: 'ClearSymbol', revisions: change.revisions } };
    case 'BATCH_RESTORE':
      return change.drawings.length === 0 ? null : { symbolId, action: { kind: 'BatchUpsert', drawings: change.drawings } };
  }
}

export interface DrawingWriteCommands {
  upsertDrawing(drawing: unknown, windowId: string, expectedRevision?: number, restore?: boolean): Promise<unknown>;
  deleteDrawing(symbolId: string, drawingId: string, windowId: string, expectedRevision?: number): Promise<unknown>;
  reorderDrawings(symbolId: string, orderedIds: readonly string[], windowId: string): Promise<void>;
  clearSymbolDrawings(symbolId: string, windowId: string, revisions?: Record<string, number>): Promise<unknown>;
  upsertDrawingsBatch(drawings: readonly unknown[], windowId: string): Promise<number>;
  listDrawings(symbolId: string): Promise<unknown[]>;
  runSerialByKey(key: string, task: () => unknown, onError?: (error: unknown) => void): Promise<void>;
}

export interface DrawingWriterContext {
  windowId(): string;
  /** The engine that shows `symbolId` right now, or null when this pane no longer does. */
  engineShowing(symbolId: string): { loadDrawings(list: never): void } | null;
  onCommitted(summary: CommitSummary): void;
  /** A write the store refused, kept with its refusal for the toast to word. */
  onFailed(failure: CoreFailure): void;
}

export class DrawingWriter {
  private readonly generations = new Map<string, number>();

  constructor(
    private readonly commands: DrawingWriteCommands,
    private readonly ctx: DrawingWriterContext,
  ) {}

  private gen(symbolId: string): number {
    return this.generations.get(symbolId) ?? 0;
  }

  persist(change: DrawingPersistAction): Promise<void> {
    const symbolId = changeSymbol(change);
    if (symbolId === null) return Promise.resolve();
    const summary = commitSummary(change);
    const g = this.gen(symbolId);
    const task = async () => {
      if (this.gen(symbolId) !== g) return;
      await this.send(change);
      if (summary) this.ctx.onCommitted(summary);
    };
    const onFailure = async (error: unknown) => {
      this.generations.set(symbolId, g + 1);
      let list: unknown[] | null = null;
      try {
        list = await this.commands.listDrawings(symbolId);
      } catch {
        list = null;
      }
      this.generations.set(symbolId, g + 2);
      const engine = this.ctx.engineShowing(symbolId);
      if (list && engine) engine.loadDrawings(list as never);
      this.ctx.onFailed(coreFailure(error));
    };
    // The recovery runs inside the symbol's queue: writes queued while it reads the
    // stored list captured g + 1 and are skipped with the rest.
    return this.commands.runSerialByKey(symbolId, () => task().catch(onFailure));
  }

  private send(change: DrawingPersistAction): Promise<unknown> {
    const c = this.commands;
    const w = this.ctx.windowId();
    switch (change.type) {
      case 'UPSERT':
        return c.upsertDrawing(change.drawing, w, change.expectedRevision, change.restore ?? false);
      case 'DELETE':
        return c.deleteDrawing(change.symbolId, change.drawingId, w, change.revision);
      case 'REORDER':
        return c.reorderDrawings(change.symbolId, change.orderedIds, w);
      case 'CLEAR_SYMBOL':
        return c.clearSymbolDrawings(change.symbolId, w, change.revisions);
      case 'BATCH_RESTORE':
        return c.upsertDrawingsBatch(change.drawings, w);
    }
  }
}

export interface Closable {
  close(): void;
}

/**
 * Decoded pictures of one engine, by key. A key is loaded once; a failed load is not
 * retried while the engine lives, and pictures that no drawing uses any more are closed.
 */
export class PictureCache<B extends Closable = ImageBitmap> {
  private readonly entries = new Map<string, B | 'pending'>();
  private closed = false;

  constructor(
    private readonly load: (key: string) => Promise<B | null>,
    private readonly refresh: () => void,
  ) {}

  lookup(key: string): B | undefined {
    const hit = this.entries.get(key);
    if (hit !== undefined) return hit === 'pending' ? undefined : hit;
    this.entries.set(key, 'pending');
    this.load(key).then(
      (bitmap) => {
        if (!bitmap) return;
        if (this.closed || this.entries.get(key) !== 'pending') {
          bitmap.close();
          return;
        }
        this.entries.set(key, bitmap);
        this.refresh();
      },
      () => undefined,
    );
    return undefined;
  }

  prune(drawings: readonly Pick<DrawingObject, 'style'>[]): void {
    if (this.entries.size === 0) return;
    const used = new Set<string>();
    for (const d of drawings) {
      const key = d.style?.annotation?.assetKey;
      if (typeof key === 'string') used.add(key);
    }
    for (const [key, v] of [...this.entries]) {
      if (used.has(key)) continue;
      this.entries.delete(key);
      if (v !== 'pending') v.close();
    }
  }

  close(): void {
    this.closed = true;
    for (const v of this.entries.values()) if (v !== 'pending') v.close();
    this.entries.clear();
  }

  get size(): number {
    return this.entries.size;
  }
}

export interface PaneDrawingSnapshot {
  activeTool: string | null;
  drawings: DrawingObject[];
  selectedDrawing: DrawingObject | null;
  history: { canUndo: boolean; canRedo: boolean };
  hideAll: boolean;
}

export const INITIAL_DRAWING_SNAPSHOT: PaneDrawingSnapshot = {
  activeTool: null,
  drawings: [],
  selectedDrawing: null,
  history: { canUndo: false, canRedo: false },
  hideAll: false,
};

/** Whether some visible volume-profile drawing reads one-minute bars. */
export function needsMinuteProfile(drawings: readonly DrawingObject[]): boolean {
  return drawings.some(
    (d) => !d.hidden && (d.kind === 'AnchoredVP' || d.kind === 'FixedRangeVP') && (d.style?.profile as { source?: unknown } | undefined)?.source === 'minute',
  );
}
