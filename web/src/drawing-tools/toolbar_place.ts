// Where the floating drawing toolbar stands in its pane. It belongs at the top centre, but
// what the user reads and works on must stay in sight: the drawing it edits and that
// drawing's labels, the pane's legends (the price pane's rows at the top left, each
// indicator pane's row and buttons at its own top) and the axes' values. It moves beside
// or below them, as near the top centre as it can, off the other labels on the chart when
// it can; where the plots hold no such place (a small pane of a grid) it takes its compact
// form, and where even that finds none it stands on the pane's own strip above the chart
// (its header and readout bar), outside the plots.
//
//   const spot = toolbarSpot(scene, { full, compact });
//   el.dataset.form = spot.compact ? 'compact' : 'full'; el.style.left/top = spot.left/top;

export interface PlaceBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Size {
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

/** Where the toolbar's top left may go: `left`..`maxLeft`, `top`..`maxTop`. */
interface Span {
  left: number;
  maxLeft: number;
  top: number;
  maxTop: number;
  centre: number;
}

/**
 * The places worth trying inside `span`, best first: each touches a box's edge or the
 * span's (any other free place could slide to one of these without coming nearer a box),
 * higher first, then nearer the centre, where a reader looks for the toolbar.
 */
function spots(span: Span, toolbar: Size, boxes: readonly PlaceBox[]): PlaceBox[] {
  const clampX = (x: number) => Math.max(span.left, Math.min(span.maxLeft, x));
  const xs = new Set<number>([clampX(span.centre), span.left, span.maxLeft]);
  const ys = new Set<number>([span.top]);
  for (const b of boxes) {
    xs.add(clampX(b.left + b.width + GAP));
    xs.add(clampX(b.left - GAP - toolbar.width));
    const below = b.top + b.height + GAP;
    if (below >= span.top && below <= span.maxTop) ys.add(below);
    const above = b.top - GAP - toolbar.height;
    if (above >= span.top && above <= span.maxTop) ys.add(above);
  }
  const lefts = [...xs].sort((a, b) => Math.abs(a - span.centre) - Math.abs(b - span.centre) || a - b);
  const tops = [...ys].sort((a, b) => a - b);
  return tops.flatMap((top) => lefts.map((left) => ({ left, top, width: toolbar.width, height: toolbar.height })));
}

const coverOf = (box: PlaceBox, boxes: readonly PlaceBox[]) => boxes.reduce((sum, b) => sum + covered(box, b), 0);

/** The best place in `span` clear of every box, or null. */
function clearSpot(span: Span, toolbar: Size, boxes: readonly PlaceBox[]): PlaceBox | null {
  return spots(span, toolbar, boxes).find((s) => coverOf(s, boxes) === 0) ?? null;
}

/** The best place in `span`: clear of every box, else where it covers the least of them. */
function leastCovering(span: Span, toolbar: Size, boxes: readonly PlaceBox[]): PlaceBox {
  let best: PlaceBox | null = null;
  let least = Infinity;
  for (const s of spots(span, toolbar, boxes)) {
    const cover = coverOf(s, boxes);
    if (cover === 0) return s;
    if (cover < least) {
      least = cover;
      best = s;
    }
  }
  return best!;
}

const rounded = (b: PlaceBox) => ({ left: Math.round(b.left), top: Math.round(b.top) });

/**
 * The toolbar's left and top inside a pane of `pane` size, for a toolbar of `toolbar` size
 * and the boxes the pane's legends take, in the pane's pixels: clear of them all, else
 * where it covers the least of them.
 */
export function toolbarPlace(pane: Size, toolbar: Size, legends: readonly PlaceBox[]): { left: number; top: number } {
  const span: Span = {
    left: GAP,
    maxLeft: Math.max(GAP, pane.width - GAP - toolbar.width),
    top: TOOLBAR_TOP,
    maxTop: Math.max(TOOLBAR_TOP, pane.height - GAP - toolbar.height),
    centre: Math.max(GAP, (pane.width - toolbar.width) / 2),
  };
  return rounded(leastCovering(span, toolbar, legends));
}

/** What a pane holds around its selected drawing, in the pane's pixels. */
export interface ToolbarScene {
  pane: Size;
  /** Where the toolbar may stand over the chart: the plots of its panes, off both axes. */
  plots: PlaceBox;
  /** The height of the pane's own strip above the chart (header and readout bar). */
  above: number;
  /** Never covered: the drawing and its labels, the legends' rows and buttons, the pane's
   *  scale switches. */
  keepOff: readonly PlaceBox[];
  /** Covered only when no other place is left: the other labels on the chart. */
  avoid: readonly PlaceBox[];
}

export interface ToolbarSpot {
  left: number;
  top: number;
  compact: boolean;
}

/** The span of the plots where a toolbar of `size` may stand, or null where it does not fit. */
function plotSpan(plots: PlaceBox, size: Size): Span | null {
  const left = plots.left + GAP;
  const maxLeft = plots.left + plots.width - GAP - size.width;
  const top = plots.top + TOOLBAR_TOP;
  const maxTop = plots.top + plots.height - GAP - size.height;
  if (maxLeft < left || maxTop < top) return null;
  return { left, maxLeft, top, maxTop, centre: plots.left + (plots.width - size.width) / 2 };
}

/**
 * Where the toolbar goes, and in which form: in the plots clear of everything in its full
 * form, then in its compact one; then clear of what it must never cover, full then compact;
 * then compact on the strip above the chart; with no strip to stand on, where it covers
 * the least of what it must not cover.
 */
export function toolbarSpot(scene: ToolbarScene, forms: { full: Size; compact: Size }): ToolbarSpot {
  const all = [...scene.keepOff, ...scene.avoid];
  const tries: Array<[Size, readonly PlaceBox[]]> = [
    [forms.full, all],
    [forms.compact, all],
    [forms.full, scene.keepOff],
    [forms.compact, scene.keepOff],
  ];
  for (const [size, boxes] of tries) {
    const span = plotSpan(scene.plots, size);
    const spot = span && clearSpot(span, size, boxes);
    if (spot) return { ...rounded(spot), compact: size === forms.compact };
  }
  const { compact } = forms;
  if (scene.above >= compact.height) {
    const left = Math.max(GAP, Math.min(scene.pane.width - GAP - compact.width, (scene.pane.width - compact.width) / 2));
    return { left: Math.round(left), top: -compact.height, compact: true };
  }
  const span = plotSpan(scene.plots, compact) ?? {
    left: GAP,
    maxLeft: Math.max(GAP, scene.pane.width - GAP - compact.width),
    top: TOOLBAR_TOP,
    maxTop: Math.max(TOOLBAR_TOP, scene.pane.height - GAP - compact.height),
    centre: Math.max(GAP, (scene.pane.width - compact.width) / 2),
  };
  return { ...rounded(leastCovering(span, compact, scene.keepOff)), compact: true };
}

/** Whether the toolbar at `spot` (in the form measured as `size`) still keeps off what it
 *  must: a toolbar that stays clear does not move while the chart moves under it. */
export function stillClear(spot: PlaceBox, scene: ToolbarScene): boolean {
  if (spot.top < 0) return false;
  const p = scene.plots;
  const within = spot.left >= p.left && spot.top >= p.top && spot.left + spot.width <= p.left + p.width && spot.top + spot.height <= p.top + p.height;
  return within && coverOf(spot, scene.keepOff) === 0 && coverOf(spot, scene.avoid) === 0;
}
