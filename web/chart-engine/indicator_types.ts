// Indicators as the engine holds them: one configured indicator with its output series,
// whose value arrays are aligned with the bar buffer (index i = bar i, NaN = no value).

import type { StructureOverlay } from './structure_types';
import type { PriceScale } from './price_scale';

export type PlotType = 'LINE' | 'HISTOGRAM' | 'VOLUME_BAR' | 'DOT' | 'MARKER_ABOVE' | 'MARKER_BELOW' | 'STRUCTURE' | 'HIDDEN';
export type ScaleBinding = 'FOLLOW_PRICE' | 'NO_SCALE' | 'OWN_SCALE';

export interface BandFill {
  upperKey: string;
  lowerKey: string;
  color: string;
}

export interface ReferenceLine {
  value: number;
  color: string;
  dashed?: boolean;
}

export interface ReferenceBand {
  high: number;
  low: number;
  color: string;
}

export interface ScaleHint {
  pinBottomZero?: boolean;
  includeZero?: boolean;
  softMin?: number;
  softMax?: number;
  compactAxis?: boolean;
  precision?: number;
}

export interface ChartIndicatorSeries {
  valueRef: string;
  specHash: string;
  outputKey: string;
  label: string;
  plotType: PlotType;
  color: string;
  lineWidth: number;
  lineDash?: number[];
  values: Float64Array;
  length: number;
  alertHighlighted?: boolean;
}

export interface ChartIndicator {
  instanceId: string;
  kind: string;
  specHash: string;
  title: string;
  paneId: string;
  visible: boolean;
  params?: Record<string, unknown>;
  bandFill?: BandFill;
  referenceLines?: ReferenceLine[];
  referenceBand?: ReferenceBand;
  scaleHint?: ScaleHint;
  scaleBinding?: ScaleBinding;
  showLabels?: boolean;
  series: ChartIndicatorSeries[];
  ownPriceScale?: PriceScale;
  /** Fair-value-gap and market-structure shapes; drawn by the overlay pass when present. */
  structureOverlay?: StructureOverlay;
}

export interface SessionBand {
  startIndex: number;
  endIndex: number;
  kind: string;
}

export interface CompareSeries {
  symbolId: string;
  label: string;
  color: string;
  timestamps: ArrayLike<number>;
  closes: ArrayLike<number>;
}

export interface PlanLine {
  planId: string;
  leg: 'ENTRY' | 'STOP_LOSS' | 'TAKE_PROFIT';
  price: number;
  label: string;
  color: string;
  dashed?: boolean;
  draggable: boolean;
}

export interface AlertMarker {
  time: number;
  price: number;
  label: string;
  up: boolean;
}
