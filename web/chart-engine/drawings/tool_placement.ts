// Placing a new drawing with a tool: the first press starts a draft (or places a
// one-point drawing or a position outright), each further press fixes a point while the
// pointer previews the next, paths end on a double click or on their first point, and
// brushes sample the pointer while it is held.

import { anchorCountOf, isAnnotationKind, isPathKind, isScreenAnchoredKind, type LogicalAnchor } from '../drawing_model';
import type { CrosshairState, DrawingDownResult, DrawingMoveResult, DrawingUpResult } from '../interaction';
import { RenderLayer } from '../theme';
import { anchorFromPointer, EQ, placePosition, sameAnchor } from './anchor_input';
import type { PlacementCore } from './controller_core';
import { projectDrawing, type DrawingRenderContext } from './primitives';

const NO_EDITOR = new Set(['FlagMark', 'PriceLabel']);

/** A press with `tool` active. */
export function placeToolPoint(
  c: PlacementCore, tool: string, ctx: DrawingRenderContext, ch: CrosshairState, x: number, y: number, shift: boolean, inMainPane: boolean,
): DrawingDownResult {
  const NONE = RenderLayer.NONE;
  const D = RenderLayer.DRAWINGS;
  const DO = RenderLayer.DRAWINGS | RenderLayer.OVERLAY;
  if (!inMainPane) {
    // Tools place points on the price chart only; the press stays the chart's, but the
    // user hears why no point was placed.
    c.callbacks.onPointRefused?.();
    return { consumed: false, startDrag: false, cursor: 'default', dirty: NONE };
  }
  const n = anchorCountOf(tool) ?? 2;
  const scaleMode = ctx.priceScale.mode === 'LOG' ? 'LOG' : 'LINEAR';
  if (!c.draft) {
    const first = anchorFromPointer(ch, ctx, 1);
    if (!first) return { consumed: true, startDrag: false, cursor: 'crosshair', dirty: NONE };
    const d = c.newDrawing(tool, first, scaleMode);
    const plot = ctx.plotRect;
    if (isScreenAnchoredKind(tool)) {
      d.style.annotation = { ...(d.style.annotation ?? {}), x: (x - plot.x) / plot.width, y: (y - plot.y) / plot.height };
    }
    if (tool === 'LongPosition' || tool === 'ShortPosition') {
      placePosition(d, first, ctx, scaleMode);
      c.addDrawing(d);
      c.finishTool();
      return { consumed: true, startDrag: false, cursor: 'crosshair', dirty: DO };
    }
    if (tool === 'Brush' || tool === 'Highlighter') {
      d.anchors = [first, { ...first }];
      c.draft = d;
      c.draftPlacedCount = 1;
      c.freehandActive = true;
      c.lastFreehandPt = { x, y };
      return { consumed: true, startDrag: true, cursor: 'crosshair', dirty: D };
    }
    if (n === 1) {
      c.addDrawing(d);
      c.finishTool();
      if (tool === 'Text' || (isAnnotationKind(tool) && !NO_EDITOR.has(tool))) {
        const held = c.drawings.find((q) => q.id === d.id);
        if (held) c.callbacks.onRequestEdit?.(c.copy(held));
      }
      return { consumed: true, startDrag: false, cursor: 'crosshair', dirty: DO };
    }
    d.anchors = [first, { ...first }];
    c.draft = d;
    c.draftPlacedCount = 1;
    return { consumed: true, startDrag: false, cursor: 'crosshair', dirty: DO };
  }
  const draft = c.draft;
  const constraint = c.draftPlacedCount === 1 ? { anchor0: draft.anchors[0]!, kind: draft.kind } : undefined;
  const a = anchorFromPointer(ch, ctx, 1, constraint, shift, true, { x, y });
  if (!a) return { consumed: true, startDrag: false, dirty: NONE };
  if (c.draftPlacedCount === 1) {
    const first = draft.anchors[0]!;
    if (sameAnchor(a, first)) return { consumed: true, startDrag: false, dirty: NONE };
    if (draft.kind === 'Channel' && a.utcMs === first.utcMs) return { consumed: true, startDrag: false, dirty: NONE };
    const pr = projectDrawing({ ...draft, anchors: [first, a] }, ctx);
    if (pr && Math.hypot(pr.anchorScreen[1]!.x - pr.anchorScreen[0]!.x, pr.anchorScreen[1]!.y - pr.anchorScreen[0]!.y) < 2) {
      return { consumed: true, startDrag: false, dirty: NONE };
    }
  }
  draft.anchors[c.draftPlacedCount] = a;
  c.draftPlacedCount++;
  if (draft.kind === 'Polyline' && c.draftPlacedCount >= 4) {
    const pr = projectDrawing(draft, ctx);
    const f = pr?.anchorScreen[0];
    if (f && Math.hypot(x - f.x, y - f.y) < 7) {
      draft.anchors[c.draftPlacedCount - 1] = { ...draft.anchors[0]! };
      finishPath(c);
      return { consumed: true, startDrag: false, cursor: 'default', dirty: D };
    }
  }
  if (!isPathKind(draft.kind) && c.draftPlacedCount >= n) {
    const done = c.copy({ ...draft, anchors: draft.anchors.slice(0, n) });
    c.draft = null;
    c.draftPlacedCount = 0;
    c.addDrawing(done);
    c.finishTool();
    return { consumed: true, startDrag: false, cursor: 'crosshair', dirty: DO };
  }
  draft.anchors[c.draftPlacedCount] = { ...a };
  draft.anchors.length = c.draftPlacedCount + 1;
  return { consumed: true, startDrag: false, cursor: 'crosshair', dirty: DO };
}

/** A pointer move with a tool active: brush sampling or the draft's next point. */
export function trackToolPointer(c: PlacementCore, ctx: DrawingRenderContext, x: number, y: number, shift: boolean, inMainPane: boolean): DrawingMoveResult {
  const NONE = RenderLayer.NONE;
  const D = RenderLayer.DRAWINGS;
  if (c.freehandActive && c.draft) {
    const last = c.lastFreehandPt;
    const firstSample = c.draftPlacedCount === 1 && c.draft.anchors.length === 2 && sameAnchor(c.draft.anchors[0]!, c.draft.anchors[1]!);
    if ((firstSample || !last || Math.hypot(x - last.x, y - last.y) >= 5) && c.draft.anchors.length < 200) {
      const a = anchorFromPointer(c.crosshair(), ctx, 1);
      if (a) {
        if (firstSample && last && Math.hypot(x - last.x, y - last.y) < 5) return { consumed: true, cursor: 'crosshair', dirty: NONE };
        if (firstSample) c.draft.anchors[1] = a;
        else c.draft.anchors.push(a);
        c.draftPlacedCount = c.draft.anchors.length;
        c.lastFreehandPt = { x, y };
        return { consumed: true, cursor: 'crosshair', dirty: D };
      }
    }
    return { consumed: true, cursor: 'crosshair', dirty: NONE };
  }
  if (c.draft && c.draft.anchors.length > c.draftPlacedCount) {
    const constraint = c.draftPlacedCount === 1 ? { anchor0: c.draft.anchors[0]!, kind: c.draft.kind } : undefined;
    const a = anchorFromPointer(c.crosshair(), ctx, 1, constraint, shift, inMainPane, { x, y });
    if (a) c.draft.anchors[c.draftPlacedCount] = a;
    return { consumed: false, cursor: 'crosshair', dirty: D };
  }
  return { consumed: false, cursor: 'crosshair', dirty: NONE };
}

/** The release that ends a brush stroke; a stroke that never left its first point is dropped. */
export function endFreehand(c: PlacementCore): DrawingUpResult {
  const draft = c.draft;
  c.freehandActive = false;
  c.lastFreehandPt = null;
  c.draft = null;
  c.draftPlacedCount = 0;
  if (draft && draft.anchors.length >= 2) {
    const a = draft.anchors;
    const first = a[0]!;
    const last = a[a.length - 1]!;
    if (a.length > 2 || last.utcMs !== first.utcMs || Math.abs(last.price - first.price) > EQ) c.addDrawing(draft);
  }
  c.finishTool();
  return { wasDragging: true, dirty: RenderLayer.DRAWINGS | RenderLayer.OVERLAY };
}

/** Ends a path draft with the points placed so far (repeats dropped), when two remain. */
export function finishPath(c: PlacementCore): boolean {
  const draft = c.draft;
  if (!draft || !isPathKind(draft.kind) || c.draftPlacedCount < 2) return false;
  const placed = draft.anchors.slice(0, c.draftPlacedCount);
  const kept: LogicalAnchor[] = [];
  for (const a of placed) {
    const prev = kept[kept.length - 1];
    if (!prev || prev.utcMs !== a.utcMs || prev.price !== a.price) kept.push(a);
  }
  if (kept.length < 2) return false;
  c.draft = null;
  c.draftPlacedCount = 0;
  c.addDrawing({ ...draft, anchors: kept });
  c.finishTool();
  return true;
}
