// What the pointer controller may see and do in a chart: read the layout, scales and
// crosshair, move pane separators, and hand presses to the replay picker, the plan
// lines and the drawings, in that order.

import type { ChartModel } from './chart_model';
import type { ChartDom } from './chart_dom';
import type { DrawingController } from './drawings/controller';
import type { ChartEventHub } from './engine_events';
import type { IndicatorHit } from './indicator_hit_test';
import type { InteractionHost } from './interaction';
import type { PlanLineGesture } from './plan_line_gesture';
import { RenderLayer, type RenderLayerFlags } from './theme';

/** The engine's side of the bridge: its host callbacks are read when they fire, since
 *  the host sets them after the engine is built. */
export interface InteractionBridgeEngine {
  readonly model: ChartModel;
  readonly dom: ChartDom;
  readonly drawings: DrawingController;
  readonly planLines: PlanLineGesture;
  readonly events: ChartEventHub;
  invalidate(flags: RenderLayerFlags): void;
  emitReadout(): void;
  emitScaleState(): void;
  emitPaneLayout(): void;
  emitLocalViewportCenter(): void;
  relayoutAndNotify(): void;
  hitTestIndicatorAt(x: number, y: number): IndicatorHit | null;
  onReplayBarPicked: ((utcMs: number) => void) | null;
  onIndicatorDoubleClick: ((instanceId: string) => void) | null;
  onIndicatorContextMenu: ((hit: IndicatorHit, clientX: number, clientY: number) => void) | null;
  onPriceAxisContextMenu: ((pane: { paneId: string; isMain: boolean }, clientX: number, clientY: number) => void) | null;
}

export function makeInteractionHost(e: InteractionBridgeEngine): InteractionHost {
  const model = e.model;
  return {
    getLayout: () => model.layout,
    getTimeScale: () => model.timeScale,
    getPriceScale: () => model.priceScale,
    getBuffer: () => model.buffer,
    getMagnetMode: () => model.magnetMode,
    getCrosshair: () => model.crosshair,
    getPanePriceScale: (index) => model.paneManager.getAt(index)?.priceScale,
    getPanePriceScaleById: (id) => model.paneScale(id),
    setCursor: (cursor) => e.dom.setCursor(cursor),
    invalidate: (flags) => e.invalidate(flags),
    notifyHoverChanged: () => e.emitReadout(),
    notifyScaleStateChanged: () => {
      model.syncLayoutAutoScaleFlags();
      e.emitPaneLayout();
      e.emitScaleState();
    },
    notifyLocalCrosshairChange: (visible, utcMs, barIndex) => {
      if (visible) model.remoteCrosshairUtcMs = null;
      e.events.emit('crosshairMove', { visible, utcMs, barIndex });
    },
    notifyLocalViewportPan: () => e.emitLocalViewportCenter(),
    beginPaneSeparatorDrag: (index) => model.paneManager.beginSeparatorDrag(index, model.usableHeight()),
    dragPaneSeparatorTo: (dy) => {
      const changed = model.paneManager.dragSeparatorTo(dy, model.usableHeight());
      if (changed) e.relayoutAndNotify();
      return changed;
    },
    resizePaneSeparator: (index, dy) => {
      const changed = model.paneManager.resizeSeparator(index, dy, model.usableHeight());
      if (changed) e.relayoutAndNotify();
      return changed;
    },
    endPaneSeparatorDrag: () => model.paneManager.endSeparatorDrag(),
    resetPaneHeights: () => {
      model.paneManager.resetHeights();
      e.relayoutAndNotify();
    },
    onDrawingPointerDown: (x, y, shift, inMain) => {
      const buffer = model.buffer;
      if (model.replayPickMode && inMain && buffer.length > 0) {
        const plot = model.layout.plotRect;
        const i = Math.max(0, Math.min(buffer.length - 1, Math.round(model.timeScale.coordinateToFloatIndex(x - plot.x))));
        const t = buffer.timestamps[i]!;
        if (Number.isFinite(t)) e.onReplayBarPicked?.(t);
        return { consumed: true, startDrag: false, cursor: 'col-resize', dirty: RenderLayer.OVERLAY };
      }
      if (inMain && e.drawings.getActiveTool() === null) {
        const r = e.planLines.down(x, y);
        if (r) return r;
      }
      return e.drawings.handlePointerDown(x, y, shift, inMain);
    },
    onDrawingPointerMove: (x, y, shift, inMain) => {
      const planMove = e.planLines.move(y);
      if (planMove) return planMove;
      const r = e.drawings.handlePointerMove(x, y, shift, inMain);
      if (!r.consumed && r.cursor === undefined && inMain && e.drawings.getActiveTool() === null) {
        const cursor = e.planLines.hoverCursor(x, y);
        if (cursor) return { ...r, cursor };
      }
      return r;
    },
    onDrawingPointerUp: () => e.planLines.up() ?? e.drawings.handlePointerUp(),
    onDrawingPointerLeave: () => e.drawings.handlePointerLeave(),
    onDrawingDoubleClick: (x, y) => e.drawings.handleDoubleClick(x, y),
    onDrawingContextMenu: (x, y, cx, cy) => {
      if (e.drawings.handleContextMenu(x, y, cx, cy)) return true;
      const hit = e.onIndicatorContextMenu ? e.hitTestIndicatorAt(x, y) : null;
      if (!hit) return false;
      e.onIndicatorContextMenu!(hit, cx, cy);
      return true;
    },
    onIndicatorDoubleClick: (x, y) => {
      const hit = e.onIndicatorDoubleClick ? e.hitTestIndicatorAt(x, y) : null;
      if (hit) e.onIndicatorDoubleClick!(hit.instanceId);
    },
    onPriceAxisContextMenu: (paneId, isMain, cx, cy) => {
      if (!e.onPriceAxisContextMenu) return false;
      e.onPriceAxisContextMenu({ paneId, isMain }, cx, cy);
      return true;
    },
    cancelDrawingDrag: () => {
      if (e.planLines.cancel()) e.invalidate(RenderLayer.DRAWINGS);
      else if (e.drawings.cancelDraftOrTool()) e.invalidate(RenderLayer.DRAWINGS);
    },
  };
}
