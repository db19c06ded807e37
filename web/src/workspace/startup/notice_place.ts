// Where the page's notices stand. They float over the window for a while, so they must
// not sit on anything a person reaches for meanwhile: the top bar's buttons, the side rail,
// an open side panel (its footer holds "Test alert"), the panes' headers and readouts.
// The top right of the chart area below those rows holds only the chart itself.

export interface Box {
  top: number;
  right: number;
  bottom: number;
}

/** Below a pane's header (26 px) and readout bar (22 px), with a little air. */
export const STAGE_CLEARANCE = 56;
const MARGIN = 12;

/**
 * The notices' `top` and `right` (fixed position, px from the window's top and right
 * edges): inside the chart area's top right under the panes' rows; without a chart area
 * under the top bar; with neither at the window's corner.
 */
export function noticePlace(windowWidth: number, stage: Box | null, topBar: Box | null): { top: number; right: number } {
  if (stage) return { top: Math.round(stage.top + STAGE_CLEARANCE), right: Math.max(MARGIN, Math.round(windowWidth - stage.right + MARGIN)) };
  if (topBar) return { top: Math.round(topBar.bottom + MARGIN), right: 16 };
  return { top: 16, right: 16 };
}
