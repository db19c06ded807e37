// Charts linked by time follow each other: another chart's crosshair time is projected
// onto this chart's bars, and the time at the centre of the view is read for the others.

import type { ChartModel } from './chart_model';
import { timeAtBarIndex } from './drawing_model';
import { MAIN_PANE_ID } from './panes';

/** Shows the remote crosshair on the last bar at or before its time, or hides it when
 *  that bar is out of view or the time is past the newest bar; answers whether it moved. */
export function projectRemoteCrosshair(model: ChartModel, barDurationMs: number): boolean {
  const c = model.crosshair;
  const t = model.remoteCrosshairUtcMs;
  const buffer = model.buffer;
  const n = buffer.length;
  const hide = () => {
    if (c.visible && c.isRemote) {
      c.visible = false;
      return true;
    }
    return false;
  };
  if (t === null || n === 0) return hide();
  let lo = 0;
  let hi = n - 1;
  let p = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >>> 1;
    if (buffer.timestamps[mid]! <= t) {
      p = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  const plot = model.layout.plotRect;
  if (p < 0 || (p === n - 1 && t - buffer.timestamps[p]! > barDurationMs)) return hide();
  const x = plot.x + model.timeScale.indexToCoordinate(p);
  if (x < plot.x - 1 || x > plot.x + plot.width + 1) return hide();
  const changed = !(c.visible && c.isRemote) || c.barIndex !== p || Math.abs(c.x - x) > 0.25;
  c.visible = true;
  c.isRemote = true;
  c.barIndex = p;
  c.x = x;
  c.y = -1;
  c.utcMs = buffer.timestamps[p]!;
  c.magnetSnapped = false;
  c.magnetField = undefined;
  c.activePaneId = MAIN_PANE_ID;
  return changed;
}

/** The time at the horizontal centre of the plot, or null without bars. */
export function viewportCenterUtcMs(model: ChartModel, barDurationMs: number): number | null {
  const n = model.buffer.length;
  if (n === 0) return null;
  const ts = model.timeScale;
  const f = ts.coordinateToFloatIndex(ts.viewportWidth / 2);
  const t = timeAtBarIndex(model.buffer.timestamps, n, f, barDurationMs);
  return t === undefined ? null : Math.round(t);
}
