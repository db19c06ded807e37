// Room for a drawing's label beside the engine's own labels. Plan lines and the local
// bridge write their labels over the drawings (a plan's "SL · BTCUSDT · 5m" at the
// plot's right, a study's caption, a trade marker), so a level label that lands under
// one of them is moved where it can be read: to the other side of its line, along its
// line to before the label in the way, or just clear of it.

import type { Rect } from '../panes';

const GAP = 4;

function overlaps(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

function inside(a: Rect, bounds: Rect): boolean {
  return a.x >= bounds.x && a.y >= bounds.y && a.x + a.width <= bounds.x + bounds.width && a.y + a.height <= bounds.y + bounds.height;
}

/**
 * The shift {dx, dy} that keeps `box` off every one of `taken` and inside `bounds`, the
 * first that does of: none; `flipDy` (the label's place on the other side of its line,
 * 0 when it has none); sliding left to end just before the box in the way, also on the
 * other side; just above or just below the box in the way, the nearer first. When none
 * of them is free the label stays where it was: a covered label still beats a missing one.
 */
export function labelShift(box: Rect, taken: readonly Rect[], bounds: Rect, flipDy: number): { dx: number; dy: number } {
  const free = (dx: number, dy: number) => {
    const moved = { x: box.x + dx, y: box.y + dy, width: box.width, height: box.height };
    return inside(moved, bounds) && !taken.some((t) => overlaps(moved, t));
  };
  const blockers = taken.filter((t) => overlaps(box, t));
  if (blockers.length === 0) return { dx: 0, dy: 0 };
  const candidates: Array<[number, number]> = [];
  if (flipDy !== 0) candidates.push([0, flipDy]);
  for (const k of blockers) {
    const dx = k.x - GAP - (box.x + box.width);
    candidates.push([dx, 0]);
    if (flipDy !== 0) candidates.push([dx, flipDy]);
  }
  for (const k of blockers) {
    const up = k.y - GAP - (box.y + box.height);
    const down = k.y + k.height + GAP - box.y;
    if (Math.abs(up) <= Math.abs(down)) candidates.push([0, up], [0, down]);
    else candidates.push([0, down], [0, up]);
  }
  for (const [dx, dy] of candidates) if (free(dx, dy)) return { dx, dy };
  return { dx: 0, dy: 0 };
}
