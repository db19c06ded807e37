// The controller's vocabulary with its host: what it asks to persist, the actions other
// windows send, the callbacks it raises, the patches the toolbars apply, and the drag in
// progress.

import type { DrawingObject, DrawingStyle, LogicalAnchor } from '../drawing_model';
import type { CrosshairState } from '../interaction';
import type { ChartLayout } from '../panes';
import type { ChartTheme } from '../theme';
import type { DrawingRenderContext, Point } from './primitives';

export type DrawingPersistAction =
  | { type: 'UPSERT'; drawing: DrawingObject; expectedRevision: number; restore?: boolean }
  | { type: 'DELETE'; symbolId: string; drawingId: string; revision: number }
  | { type: 'REORDER'; symbolId: string; orderedIds: string[] }
  | { type: 'CLEAR_SYMBOL'; symbolId: string; revisions: Record<string, number> }
  | { type: 'BATCH_RESTORE'; drawings: DrawingObject[] };

export type DrawingAction =
  | { kind: 'Upsert'; drawing: DrawingObject }
  | { kind: 'BatchUpsert'; drawings: DrawingObject[] }
  | { kind: 'Delete'; drawingId: string; revision?: number }
  | { kind: 'Reorder'; orderedIds: string[] }
  | { kind: 'ClearSymbol'; revisions?: Record<string, number> }
  | { kind: string; [k: string]: unknown };

export interface DrawingCallbacks {
  getToolDefaults?: (kind: string) => { style: DrawingStyle; visibleTimeframes?: string[] } | null | undefined;
  onPersist?: (action: DrawingPersistAction) => void;
  onPreviewChange?: (drawing: DrawingObject) => void;
  onPreviewEnd?: (symbolId: string, drawingId: string) => void;
  onHideAllChange?: (hidden: boolean) => void;
  onToolChange?: (kind: string | null) => void;
  onRequestEdit?: (drawing: DrawingObject) => void;
  onContextMenu?: (request: { clientX: number; clientY: number; drawing: DrawingObject }) => void;
  onDrawingsListChange?: (drawings: DrawingObject[]) => void;
  onSelectionChange?: (drawing: DrawingObject | null) => void;
  onHistoryChange?: (state: { canUndo: boolean; canRedo: boolean }) => void;
  /** A drawing tool's press fell outside the price chart, where no point can be placed. */
  onPointRefused?: () => void;
}

export interface DrawingPatch {
  name?: string | null;
  visibleTimeframes?: string[];
  locked?: boolean;
  hidden?: boolean;
  anchors?: LogicalAnchor[];
  style?: Partial<DrawingStyle>;
}

export interface DrawingDragSession {
  mode: 'HANDLE' | 'BODY';
  drawingId: string;
  handleIndex: number;
  before: DrawingObject;
  startScreen: Point;
  beforeAnchorIndices: number[];
  beforeAnchorDisplayPrices: number[];
  startPriceInternal: number;
  adjRatio: number;
  hasMoved: boolean;
}

/** What the render context takes from the controller: the timeframe its drawings are
 *  seen on and the chart's current adjustment. */
export interface DrawingViewKeys {
  readonly timeframe: string;
  readonly adjCurrent: number | null;
}

// What the controller needs of its chart: the render context of the main pane, the
// crosshair as the interaction controller left it, and the frame's surfaces.
export interface DrawingEnvironment {
  renderContext(drawings: DrawingViewKeys): DrawingRenderContext;
  crosshair(): CrosshairState;
  layout(): ChartLayout;
  theme(): ChartTheme;
  now(): number;
}
