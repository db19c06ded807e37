// Where the floating drawing toolbar stands in its pane. It belongs at the top centre, but
// the pane's legend rows sit at the top left and must stay readable and clickable: the
// toolbar moves right of them when there is room beside them, else below them.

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

/**
 * The toolbar's left and top inside a pane `paneWidth` px wide, for a toolbar of
 * `toolbar` size and the box the legend rows take (none without rows).
 */
export function toolbarPlace(paneWidth: number, toolbar: { width: number; height: number }, legend: PlaceBox | null): { left: number; top: number } {
  const centred = Math.max(GAP, (paneWidth - toolbar.width) / 2);
  const clear = (left: number, top: number) =>
    !legend ||
    left >= legend.left + legend.width ||
    left + toolbar.width <= legend.left ||
    top >= legend.top + legend.height ||
    top + toolbar.height <= legend.top;
  if (clear(centred, TOOLBAR_TOP)) return { left: Math.round(centred), top: TOOLBAR_TOP };
  const beside = legend!.left + legend!.width + GAP;
  if (beside + toolbar.width <= paneWidth - GAP) {
    // Centred in the room right of the legend, as near the pane's centre as that allows.
    const room = paneWidth - GAP - beside;
    return { left: Math.round(Math.max(beside, Math.min(centred, beside + (room - toolbar.width) / 2))), top: TOOLBAR_TOP };
  }
  return { left: Math.round(centred), top: Math.round(legend!.top + legend!.height + GAP) };
}
