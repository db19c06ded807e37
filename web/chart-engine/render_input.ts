// What the data renderers read: one record per frame, built by the engine, and the few
// helpers every renderer of series shares.

import type { BarBuffer, MinMaxScan } from './bar_buffer';
import type { ChartIndicator } from './indicator_types';
import type { ChartLayout, ChartPane, PaneMetrics, Rect } from './panes';
import type { PriceScale, PriceTick } from './price_scale';
import type { ChartTheme } from './theme';
import type { TimeScale, TimeTick, VisibleRange } from './time_scale';

export type CandleStyle = 'SOLID' | 'HOLLOW' | 'HEIKIN_ASHI' | 'LINE' | 'AREA';

export interface DataPassInput {
  layout: ChartLayout;
  theme: ChartTheme;
  buffer: BarBuffer;
  timeScale: TimeScale;
  mainScale: PriceScale;
  range: VisibleRange;
  visibleMinMax: MinMaxScan;
  mainTicks: readonly PriceTick[];
  timeTicks: readonly TimeTick[];
  candleStyle: CandleStyle;
  volumeOverlay: boolean;
  panes: readonly ChartPane[];
  indicators: readonly ChartIndicator[];
  clear: boolean;
  showLabels: boolean;
  /** What the page lays over the chart (its legend and buttons): no label is written under it. */
  overlayBoxes?: readonly Rect[];
}

export interface DataPassResult {
  /** The volume knee when the overlay compressed some bar, else 0. */
  knee: number;
  /** The bars the volume overlay scaled over and its scale, when it was drawn. */
  volume: { first: number; last: number; peak: number; knee: number } | null;
}

/** Whether a value can be placed on a scale (a log scale takes only positive ones). */
export const drawable = (v: number, log: boolean) => Number.isFinite(v) && (!log || v > 1e-12);

/** The main pane's metrics, or the whole plot before the panes are laid out. */
export function mainMetrics(layout: ChartLayout): PaneMetrics {
  return (
    layout.panes[0] ?? {
      id: 'main', isMain: true, heightWeight: 1, plotRect: layout.plotRect, priceAxisRect: layout.priceAxisRect,
      separatorY: null, collapsed: false, maximized: false, hiddenByMaximize: false, isAutoScale: true,
    }
  );
}
