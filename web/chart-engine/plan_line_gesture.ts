// Dragging a plan's price line on the chart: a press on a line takes the pointer, a move
// of three pixels or more on a draggable line previews a new price, and the release
// either commits that price or reports a click on the plan.

import type { ChartModel } from './chart_model';
import type { PlanLine } from './indicator_types';
import type { DrawingDownResult, DrawingMoveResult, DrawingUpResult } from './interaction';
import { hitTestPlanLine, type PlanLineDrag } from './render_marks';
import { RenderLayer } from './theme';

export interface PlanLineGestureHooks {
  click(planId: string): void;
  commit(planId: string, leg: PlanLine['leg'], price: number): void;
}

const cursorOf = (line: PlanLine): string => (line.draggable ? 'ns-resize' : 'pointer');

export class PlanLineGesture {
  private drag: PlanLineDrag | null = null;

  constructor(
    private readonly model: ChartModel,
    private readonly hooks: PlanLineGestureHooks,
  ) {}

  /** The line being dragged, with its preview price, for the drawings step. */
  get dragged(): PlanLineDrag | null {
    return this.drag;
  }

  lineAt(x: number, y: number): PlanLine | null {
    const m = this.model;
    return hitTestPlanLine(m.planLines, m.buffer.length, m.layout.plotRect, m.priceScale, x, y);
  }

  /** A cursor for a pointer hovering a line, else undefined. */
  hoverCursor(x: number, y: number): string | undefined {
    const line = this.lineAt(x, y);
    return line ? cursorOf(line) : undefined;
  }

  down(x: number, y: number): DrawingDownResult | null {
    const line = this.lineAt(x, y);
    if (!line) return null;
    this.drag = { line, previewPrice: line.price, startY: y, moved: false };
    return { consumed: true, startDrag: true, cursor: cursorOf(line), dirty: RenderLayer.DRAWINGS };
  }

  move(y: number): DrawingMoveResult | null {
    const drag = this.drag;
    if (!drag) return null;
    if (drag.line.draggable && Math.abs(y - drag.startY) >= 3) drag.moved = true;
    if (drag.moved) {
      // A pointer above or below every price keeps the last good preview: a plan
      // must never be rewritten to a price of zero or less.
      const scale = this.model.priceScale;
      const p = scale.coordinateToPrice(y - this.model.layout.plotRect.y);
      if (Number.isFinite(p) && p > 0) {
        const k = 10 ** scale.precision;
        const r = Math.round(p * k) / k;
        if (r > 0) drag.previewPrice = r;
      }
    }
    return { consumed: true, cursor: cursorOf(drag.line), dirty: RenderLayer.DRAWINGS };
  }

  up(): DrawingUpResult | null {
    const drag = this.drag;
    if (!drag) return null;
    this.drag = null;
    if (drag.line.draggable && drag.moved) this.hooks.commit(drag.line.planId, drag.line.leg, drag.previewPrice);
    else this.hooks.click(drag.line.planId);
    return { wasDragging: true, dirty: RenderLayer.DRAWINGS };
  }

  /** Drops the drag without a commit; answers whether there was one. */
  cancel(): boolean {
    if (!this.drag) return false;
    this.drag = null;
    return true;
  }

  /** A line that vanished under the pointer (plan finished or edited elsewhere) ends its
   *  drag; committing a price for it now would rewrite a plan nobody is looking at. */
  dropIfGone(lines: readonly PlanLine[]): void {
    const drag = this.drag;
    if (drag && !lines.some((l) => l.planId === drag.line.planId && l.leg === drag.line.leg)) this.drag = null;
  }
}
