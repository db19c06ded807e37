// Drawing records as the core stores and sends them (the JSON form of a drawing). The
// front end reads and writes these shapes unchanged; optional members are left out when
// absent, exactly as the core writes them.

export type PriceScaleMode = 'LINEAR' | 'LOG' | 'PERCENTAGE';

export interface LogicalAnchor {
  utcMs: number;
  price: number;
  // The same point as a back-adjusted price, once known.
  hfqPrice?: number;
}

// A back-adjusted price h is displayed at h * scale + offset.
export interface DrawingPriceBasis {
  scale: number;
  offset: number;
}

export interface FibLevel {
  key: string;
  ratio: number;
  enabled: boolean;
  color?: string;
  text?: string;
}

export type TextAlign = 'left' | 'center' | 'right';
export type TextValign = 'top' | 'middle' | 'bottom';
export type LineDashName = 'solid' | 'dashed' | 'dotted';

export interface FibStyle {
  // Absent: the kind's built-in levels; present (even empty): exactly these.
  levels?: FibLevel[];
  oneColor?: string;
  reverse?: boolean;
  // Absent: the drawing's scale mode decides.
  log?: boolean;
  extend?: string;
  levelLabels?: boolean;
  levelText?: boolean;
  labelAlign?: TextAlign;
  labelValign?: TextValign;
  textAlign?: TextAlign;
  textValign?: TextValign;
  fontSize?: number;
  backgroundOpacity?: number;
  baselineColor?: string;
  baselineWidth?: number;
  baselineDash?: LineDashName;
  prices?: boolean;
  percentages?: boolean;
  baseline?: boolean;
  background?: boolean;
}

export interface RectangleStyle {
  extend?: string;
  opacity?: number;
  background?: boolean;
  middleLine?: boolean;
  middleColor?: string;
  middleWidth?: number;
  middleDash?: string;
  textColor?: string;
  fontSize?: number;
  bold?: boolean;
  italic?: boolean;
  align?: string;
  valign?: string;
}

export interface AnnotationStyle {
  x?: number;
  y?: number;
  url?: string;
  assetKey?: string;
  aspect?: number;
  bold?: boolean;
  italic?: boolean;
  align?: string;
  width?: number;
  size?: number;
}

export interface VisibilityRange {
  unit: string;
  min: number;
  max: number;
}

export interface PositionStyle {
  account?: number;
  leverage?: number;
  pointValue?: number;
  lot?: number;
  fx?: number;
  risk?: number;
  percent?: boolean;
  precision?: number;
  currency?: string;
}

export type MeasurementFlag =
  | 'price'
  | 'percent'
  | 'ticks'
  | 'bars'
  | 'duration'
  | 'volume'
  | 'angle'
  | 'priceBadge'
  | 'dateBadge';

export type MeasurementStyle = Partial<Record<MeasurementFlag, boolean>>;

export interface VwapBand {
  enabled: boolean;
  multiplier: number;
  upper: boolean;
  lower: boolean;
  fill: boolean;
  color: string;
  upperColor?: string;
  lowerColor?: string;
  upperWidth?: number;
  lowerWidth?: number;
  upperDash?: string;
  lowerDash?: string;
  fillColor?: string;
  fillOpacity?: number;
}

export interface VwapStyle {
  source?: string;
  bands?: VwapBand[];
  mode?: 'deviation' | 'percent';
  label?: boolean;
  nameLabel?: boolean;
}

export interface StudyStyle {
  upper?: number | null;
  lower?: number | null;
  flip?: boolean | null;
  mirror?: boolean | null;
}

// The volume profile's many display options travel unchanged; nothing here reads them.
export type ProfileStyle = Record<string, unknown>;

export interface DrawingStyle {
  color: string;
  lineWidth: number;
  lineDash?: number[];
  fillColor?: string;
  text?: string;
  fib?: FibStyle;
  rectangle?: RectangleStyle;
  annotation?: AnnotationStyle;
  visibility?: VisibilityRange[];
  position?: PositionStyle;
  measurement?: MeasurementStyle;
  vwap?: VwapStyle;
  study?: StudyStyle;
  profile?: ProfileStyle;
}

export interface DrawingObject {
  id: string;
  name?: string;
  symbolId: string;
  kind: string;
  anchors: LogicalAnchor[];
  scaleMode: PriceScaleMode;
  adjBaseline?: number;
  nativeBasis?: DrawingPriceBasis;
  visibleTimeframes: string[];
  style: DrawingStyle;
  locked: boolean;
  hidden?: boolean;
  revision: number;
}

// The object form of the adjustment answer that anchor rebasing reads.
export interface DrawingBasisHistory {
  raw?: Array<{ from: number; scale: number; offset: number }>;
  basis?: DrawingPriceBasis | null;
  forward?: DrawingPriceBasis;
  // [day start ms, [native price, back-adjusted price] pairs], ascending by day.
  forwardQuotes?: Array<[number, Array<[number, number]>]>;
  precision?: number;
  through?: number;
}
