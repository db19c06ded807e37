// Where the floating drawing toolbar stands in its pane. It belongs at the top centre, but
// the pane's legends (the price pane's rows at the top left, each indicator pane's row and
// buttons at its own top) must stay readable and clickable: the toolbar moves beside them
// or below them, as near the top centre as it can, and where no place is clear of them
// all (a small pane of a grid) it stands where it covers the least of them.

export interface PlaceBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Air between the toolbar and the pane's edges or its legend. */
const GAP = 8;
/** The toolbar's top when nothing is in the way. */
export const TOOLBAR_TOP = 10;

function covered(a: PlaceBox, b: PlaceBox): number {
  const w = Math.min(a.left + a.width, b.left + b.width) - Math.max(a.left, b.left);
  const h = Math.min(a.top + a.height, b.top + b.height) - Math.max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

/**
 * The toolbar's left and top inside a pane of `pane` size, for a toolbar of `toolbar` size
 * and the boxes the pane's legends take, in the pane's pixels.
 */
export function toolbarPlace(
  pane: { width: number; height: number },
  toolbar: { width: number; height: number },
  legends: readonly PlaceBox[],
): { left: number; top: number } {
  const centred = Math.max(GAP, (pane.width - toolbar.width) / 2);
  const maxLeft = Math.max(GAP, pane.width - GAP - toolbar.width);
  const maxTop = Math.max(TOOLBAR_TOP, pane.height - GAP - toolbar.height);
  const clampX = (x: number) => Math.max(GAP, Math.min(maxLeft, x));
  // The places worth trying touch a legend's edge or the pane's; any other free place
  // could slide to one of these without coming nearer a legend.
  const xs = new Set<number>([centred, GAP, maxLeft]);
  const ys = new Set<number>([TOOLBAR_TOP]);
  for (const b of legends) {
    xs.add(clampX(b.left + b.width + GAP));
    xs.add(clampX(b.left - GAP - toolbar.width));
    const below = b.top + b.height + GAP;
    if (below <= maxTop) ys.add(below);
    const above = b.top - GAP - toolbar.height;
    if (above >= TOOLBAR_TOP) ys.add(above);
  }
  // Higher first, then nearer the centre: the top centre is where a reader looks for it.
  const lefts = [...xs].sort((a, b) => Math.abs(a - centred) - Math.abs(b - centred) || a - b);
  const tops = [...ys].sort((a, b) => a - b);
  let best = { left: centred, top: TOOLBAR_TOP };
  let least = Infinity;
  for (const top of tops) {
    for (const left of lefts) {
      const box = { left, top, width: toolbar.width, height: toolbar.height };
      const cover = legends.reduce((sum, b) => sum + covered(box, b), 0);
      if (cover === 0) return { left: Math.round(left), top: Math.round(top) };
      if (cover < least) {
        least = cover;
        best = { left, top };
      }
    }
  }
  return { left: Math.round(best.left), top: Math.round(best.top) };
}
