// The part of the drawing controller that its edit steps and the remote sync work on:
// the list and its selection, the revisions seen, the previews and the drag, with the
// helpers that copy, persist and announce changes.

import type { UndoCommand } from '../history';
import type { DrawingObject, DrawingPriceBasis, LogicalAnchor } from '../drawing_model';
import type { CrosshairState } from '../interaction';
import type { DrawingCallbacks, DrawingDragSession, DrawingPersistAction } from './controller_types';
import type { Point } from './primitives';

export interface DrawingListCore {
  readonly symbolId: string;
  readonly nativeBasis: DrawingPriceBasis | undefined;
  /** Every drawing is locked against edits. */
  readonly lockAll: boolean;
  drawings: DrawingObject[];
  selectedId: string | null;
  hoveredId: string | null;
  hoveredHandle: number;
  remotePreviews: Map<string, DrawingObject>;
  maxRevisionById: Map<string, number>;
  dragSession: DrawingDragSession | null;
  now(): number;
  /** A copy in the chart's current price basis. */
  copy(d: DrawingObject): DrawingObject;
  emitList(): void;
  emitSelection(): void;
  persist(a: DrawingPersistAction): void;
  /** The highest revision seen for `id`. */
  known(id: string): number | undefined;
  allocateNextRevision(id: string, floor?: number): number;
  indexOf(id: string): number;
  clearSelectionIf(id: string): void;
  endDragWithPreviewEnd(symbol?: string): void;
  /** Runs an undoable step and announces the history. */
  run(cmd: UndoCommand): void;
}

/** The core with what placing a new drawing needs: the tool, the draft and its points. */
export interface PlacementCore extends DrawingListCore {
  readonly callbacks: DrawingCallbacks;
  draft: DrawingObject | null;
  draftPlacedCount: number;
  freehandActive: boolean;
  lastFreehandPt: Point | null;
  crosshair(): CrosshairState;
  addDrawing(d: DrawingObject): void;
  /** Puts the tool down unless the user keeps drawing with it. */
  finishTool(): void;
  newDrawing(kind: string, first: LogicalAnchor, scaleMode: 'LOG' | 'LINEAR'): DrawingObject;
}
