// Keeping the legend's rows on one line over the chart. Each pane's legend stands at the
// top of its plot: the price pane's rows in a block at its top left, a sub-pane's row at
// its top, ending before that pane's buttons. Where the rows and buttons
// go, and so how much room a row has, follows from the pane layout (legendPlacement); a row
// too long for its room then gives way in steps (fitRows) rather than run on to a second
// line over the chart or hide its values. What the rows and buttons then cover is told to
// the chart, which keeps its labels off it (shownBox).
//
//   const at = legendPlacement(layout.panes, layout.priceAxisRect.width, reserve);
//   // ... write at.mainBlock and at.subs into the legend's elements, then:
//   fitRows(root.querySelectorAll<HTMLElement>('.qx-legend-row'), true);

import { SUB_LEGEND_ROW_HEIGHT, type PaneMetrics, type Rect } from '../../chart-engine/panes';

/** What a row has given up, written as its data-fit for the style sheet: 0 nothing, 1 its
 *  buttons (its settings open from its title, a sub-pane's own buttons can remove it),
 *  2 the names of its values as well (the values keep their colours). */
export const MOST_GIVEN = 2;

/** What fitRows reads and writes of a row: an element of the page. */
export interface FitRow {
  readonly dataset: { [key: string]: string | undefined };
  readonly offsetParent: unknown;
  readonly scrollWidth: number;
  readonly clientWidth: number;
}

/** Whether the row's content runs past its box (a pixel of rounding is no overflow). */
const overflows = (row: FitRow): boolean => row.scrollWidth > row.clientWidth + 1;

/**
 * Lets each shown row give up as little as it must to show its values on one line, looking
 * again after each step. `fresh` (a new layout, new room) starts every row whole; otherwise
 * a row only gives up more (a wider value was written), never takes back, so a row does not
 * change shape back and forth as the crosshair moves.
 */
export function fitRows(rows: Iterable<FitRow>, fresh: boolean): void {
  for (const row of rows) {
    let given = fresh ? 0 : Number(row.dataset['fit'] ?? 0);
    row.dataset['fit'] = String(given);
    if (row.offsetParent === null) continue;
    while (given < MOST_GIVEN && overflows(row)) row.dataset['fit'] = String(++given);
  }
}

/** Room kept free under the price pane's block of rows, beyond the reserve asked for. */
const BLOCK_FOOT = 4;
/** The least height worth showing the price pane's block in: one row. */
const BLOCK_MIN = 18;
/** The least plot height a sub-pane shows its row and buttons in; the pane stack keeps every
 *  sub-pane a drag leaves at least this high. */
const SUB_MIN = SUB_LEGEND_ROW_HEIGHT;
/** Air between the buttons and the price axis, and between a row and the buttons. */
const GAP = 6;

export interface SubLegendPlace {
  id: string;
  /** The top of the pane's row and buttons, in the chart's pixels. */
  top: number;
  buttonsShown: boolean;
  rowShown: boolean;
  rowMaxHeight: number;
}

export interface LegendPlacement {
  /** The price pane's block of rows: shown or not, and the height it may take. */
  mainBlock: { shown: boolean; maxHeight: number };
  /** The right offset of every pane's buttons: left of the price axis. */
  buttonsRight: number;
  subs: SubLegendPlace[];
}

/**
 * Where the legend goes over `panes`, with the price axis `axisWidth` wide and `reserve`
 * pixels kept free at the foot of the price pane (for the performance HUD, when shown).
 */
export function legendPlacement(panes: readonly PaneMetrics[], axisWidth: number, reserve: number): LegendPlacement {
  const main = panes.find((x) => x.id === 'main');
  const open = main !== undefined && !main.hiddenByMaximize && main.plotRect.height > 0;
  const blockHeight = open ? Math.max(0, Math.floor(main.plotRect.height - reserve - BLOCK_FOOT)) : 0;
  return {
    mainBlock: { shown: blockHeight >= BLOCK_MIN, maxHeight: blockHeight },
    buttonsRight: Math.round(axisWidth + GAP),
    subs: panes
      .filter((x) => x.id !== 'main')
      .map((pane) => {
        const h = pane.plotRect.height;
        const shown = !pane.hiddenByMaximize && h >= SUB_MIN;
        return {
          id: pane.id,
          top: Math.round(pane.plotRect.y + (pane.collapsed ? 3 : 4)),
          buttonsShown: shown,
          rowShown: shown,
          rowMaxHeight: Math.max(0, Math.floor(h - 4)),
        };
      }),
  };
}

/** The right offset of a sub-pane's row: it ends before the pane's buttons when they are
 *  shown (`buttonsWidth`, else null), so the row's room is what they leave. */
export function subRowRight(axisWidth: number, buttonsWidth: number | null): number {
  return Math.round(axisWidth + GAP + (buttonsWidth === null ? 0 : buttonsWidth + GAP));
}

/** The edges of a box on the page. */
export interface Edges {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * The part of a legend element at `box` that its block (the price pane's scrolled block of
 * rows, a sub-pane's clipped row; null when it stands in none) shows, in the pixels of the
 * chart whose top left is `origin`, rounded outwards; null when none of it shows. This is
 * what the chart keeps its labels off.
 */
export function shownBox(box: Edges, block: Edges | null, origin: { left: number; top: number }): Rect | null {
  const left = Math.max(box.left, block?.left ?? -Infinity);
  const top = Math.max(box.top, block?.top ?? -Infinity);
  const right = Math.min(box.right, block?.right ?? Infinity);
  const bottom = Math.min(box.bottom, block?.bottom ?? Infinity);
  if (right <= left || bottom <= top) return null;
  const x = Math.floor(left - origin.left);
  const y = Math.floor(top - origin.top);
  return { x, y, width: Math.ceil(right - origin.left) - x, height: Math.ceil(bottom - origin.top) - y };
}
