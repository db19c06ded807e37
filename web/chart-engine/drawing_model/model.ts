// The drawing model every drawing consumer shares: for each of the 92 drawing kinds its
// anchor count, family, default style, settings capabilities and plan lines; the level
// tables of the Fibonacci tools; drawing ids, drawing references and their labels; and
// visibility by timeframe. Everything here is stateless and answers "no value"
// (undefined) rather than throwing: callers skip what has no value.
//
//   const n = anchorCountOf('Pitchfork');            // 3
//   const style = defaultDrawingStyle('Fib');        // a fresh copy, safe to edit
//   planReferences(drawing);                         // ['drawing:d1:fib_0', ...]

import type {
  DrawingObject,
  DrawingStyle,
  FibLevel,
  MeasurementFlag,
  PriceScaleMode,
  VwapBand,
} from './types';

// ---- kinds and families ------------------------------------------------------------

export type DrawingFamily = 'annotation' | 'advancedLine' | 'pattern' | 'fibGann' | 'shape' | 'core';

// [kind, anchors] per family, in the order the tables list them.
const ANNOTATION: ReadonlyArray<readonly [string, number]> = [
  ['AnchoredText', 1], ['Note', 1], ['AnchoredNote', 1], ['PriceNote', 2], ['Pin', 1], ['Table', 1],
  ['Callout', 2], ['Comment', 1], ['PriceLabel', 1], ['Signpost', 2], ['FlagMark', 1], ['Emoji', 1],
  ['Image', 1], ['XPost', 1], ['TradingIdea', 1], ['Sticker', 1], ['Icon', 1],
];

const ADVANCED_LINE: ReadonlyArray<readonly [string, number]> = [
  ['TrendAngle', 2], ['Regression', 2], ['FlatChannel', 3], ['DisjointChannel', 3], ['Schiff', 3],
  ['ModifiedSchiff', 3], ['InsideFork', 3], ['CyclicLines', 2], ['TimeCycles', 2], ['SineLine', 2],
  ['PositionForecast', 2], ['BarsPattern', 3], ['GhostFeed', 2], ['Sector', 3],
];

// Point labels in order (an empty label marks a point without one) and the dashed guide
// pairs of point indexes.
const PATTERNS: Readonly<Record<string, { labels: readonly string[]; guides: ReadonlyArray<readonly [number, number]> }>> = {
  Cypher: { labels: ['X', 'A', 'B', 'C', 'D'], guides: [[0, 2], [2, 4], [0, 4]] },
  ABCD: { labels: ['A', 'B', 'C', 'D'], guides: [[0, 2], [1, 3]] },
  HeadShoulders: { labels: ['', 'LS', '', 'H', '', 'RS', ''], guides: [[2, 4]] },
  TrianglePattern: { labels: ['A', 'B', 'C', 'D'], guides: [[0, 2], [1, 3]] },
  ThreeDrives: { labels: ['', '1', 'A', '2', 'C', '3', ''], guides: [[1, 3], [3, 5]] },
  ElliottTriangle: { labels: ['0', 'A', 'B', 'C', 'D', 'E'], guides: [] },
  ElliottDouble: { labels: ['0', 'W', 'X', 'Y'], guides: [] },
  ElliottTriple: { labels: ['0', 'W', 'X', 'Y', 'X', 'Z'], guides: [] },
};

const FIB_GANN: ReadonlyArray<readonly [string, number]> = [
  ['FibChannel', 3], ['FibSpeedFan', 2], ['FibTrendTime', 3], ['FibCircles', 2], ['FibSpiral', 2],
  ['FibSpeedArcs', 2], ['FibWedge', 3], ['Pitchfan', 3], ['GannBox', 2], ['GannSquareFixed', 2],
  ['GannSquare', 2], ['GannFan', 2],
];

// [kind, anchors, has fill]
const SHAPES: ReadonlyArray<readonly [string, number, boolean]> = [
  ['ArrowMarker', 2, true], ['ArrowMarkUp', 1, true], ['ArrowMarkDown', 1, true], ['RotatedRect', 3, true],
  ['Path', 2, false], ['Circle', 2, true], ['Polyline', 2, true], ['Arc', 3, true], ['Curve', 3, true],
  ['DoubleCurve', 4, true],
];

const CORE: ReadonlyArray<readonly [string, number]> = [
  ['HLine', 1], ['HRay', 1], ['VLine', 1], ['CrossLine', 1], ['Text', 1], ['AnchoredVWAP', 1], ['AnchoredVP', 1],
  ['TrendLine', 2], ['Ray', 2], ['ExtendedLine', 2], ['InfoLine', 2], ['Rect', 2], ['Ellipse', 2], ['Fib', 2],
  ['FibTimeZone', 2], ['FixedRangeVP', 2], ['PriceRange', 2], ['DateRange', 2], ['Measure', 2], ['Brush', 2],
  ['Highlighter', 2], ['ArrowLine', 2],
  ['Channel', 3], ['Pitchfork', 3], ['FibExtension', 3], ['LongPosition', 3], ['ShortPosition', 3], ['Triangle', 3],
  ['ElliottCorrection', 4], ['XABCD', 5], ['ElliottImpulse', 6],
];

interface KindEntry {
  family: DrawingFamily;
  anchors: number;
}

const KINDS: ReadonlyMap<string, KindEntry> = (() => {
  const m = new Map<string, KindEntry>();
  for (const [k, n] of ANNOTATION) m.set(k, { family: 'annotation', anchors: n });
  for (const [k, n] of ADVANCED_LINE) m.set(k, { family: 'advancedLine', anchors: n });
  for (const [k, p] of Object.entries(PATTERNS)) m.set(k, { family: 'pattern', anchors: p.labels.length });
  for (const [k, n] of FIB_GANN) m.set(k, { family: 'fibGann', anchors: n });
  for (const [k, n] of SHAPES) m.set(k, { family: 'shape', anchors: n });
  for (const [k, n] of CORE) m.set(k, { family: 'core', anchors: n });
  return m;
})();

// Every kind, in the order the core numbers them (stored drawings name them by text).
export const DRAWING_KINDS: readonly string[] = [
  'TrendLine', 'Ray', 'ExtendedLine', 'InfoLine', 'HLine', 'HRay', 'VLine', 'CrossLine', 'Channel', 'Pitchfork',
  'Fib', 'FibExtension', 'FibTimeZone', 'FibChannel', 'FibSpeedFan', 'FibTrendTime', 'FibCircles', 'FibSpiral',
  'FibSpeedArcs', 'FibWedge', 'Pitchfan', 'GannBox', 'GannSquareFixed', 'GannSquare', 'GannFan', 'LongPosition',
  'ShortPosition', 'AnchoredVWAP', 'FixedRangeVP', 'AnchoredVP', 'PriceRange', 'DateRange', 'Measure', 'Brush',
  'Highlighter', 'ArrowLine', 'Rect', 'ArrowMarker', 'ArrowMarkUp', 'ArrowMarkDown', 'RotatedRect', 'Path', 'Circle',
  'Polyline', 'Arc', 'Curve', 'DoubleCurve', 'Ellipse', 'Triangle', 'XABCD', 'AnchoredText', 'Note', 'AnchoredNote',
  'PriceNote', 'Pin', 'Table', 'Callout', 'Comment', 'PriceLabel', 'Signpost', 'FlagMark', 'Image', 'Sticker',
  'XPost', 'TradingIdea', 'Emoji', 'Icon', 'TrendAngle', 'Regression', 'FlatChannel', 'DisjointChannel', 'Schiff',
  'ModifiedSchiff', 'InsideFork', 'CyclicLines', 'TimeCycles', 'SineLine', 'PositionForecast', 'BarsPattern',
  'GhostFeed', 'Sector', 'Cypher', 'ABCD', 'HeadShoulders', 'TrianglePattern', 'ThreeDrives', 'ElliottTriangle',
  'ElliottDouble', 'ElliottTriple', 'ElliottImpulse', 'ElliottCorrection', 'Text',
];

export function isDrawingKind(kind: string): boolean {
  return KINDS.has(kind);
}

export function drawingFamilyOf(kind: string): DrawingFamily | undefined {
  return KINDS.get(kind)?.family;
}

// Anchors the creating tool places; for the path kinds the minimum before the tool may
// be finished.
export function anchorCountOf(kind: string): number | undefined {
  return KINDS.get(kind)?.anchors;
}

export const isAnnotationKind = (kind: string): boolean => drawingFamilyOf(kind) === 'annotation';
export const isAdvancedLineKind = (kind: string): boolean => drawingFamilyOf(kind) === 'advancedLine';
export const isPatternKind = (kind: string): boolean => drawingFamilyOf(kind) === 'pattern';
export const isFibGannKind = (kind: string): boolean => drawingFamilyOf(kind) === 'fibGann';
export const isShapeKind = (kind: string): boolean => drawingFamilyOf(kind) === 'shape';
// The chart engine's names for the advanced-line and the Fibonacci-and-Gann families.
export const isStudyKind = isAdvancedLineKind;
export const isFanKind = isFibGannKind;

// Tools that take an open-ended list of points and are finished explicitly.
export function isPathKind(kind: string): boolean {
  return kind === 'GhostFeed' || kind === 'Path' || kind === 'Polyline';
}

// Notes kept as fractions of the plot area rather than at a time and price.
export function isScreenAnchoredKind(kind: string): boolean {
  return kind === 'AnchoredText' || kind === 'AnchoredNote';
}

export function patternLabels(kind: string): readonly string[] | undefined {
  return PATTERNS[kind]?.labels;
}

export function patternGuidePairs(kind: string): ReadonlyArray<readonly [number, number]> {
  return PATTERNS[kind]?.guides ?? [];
}

export function shapeHasFill(kind: string): boolean {
  return SHAPES.some(([k, , fill]) => k === kind && fill);
}

const FIB_RATIOS = [0, 0.236, 0.382, 0.5, 0.618, 1, 1.618];
const GANN_QUARTERS = [0, 0.25, 0.5, 0.75, 1];

// The ratios a Fibonacci or Gann tool draws when its style lists no levels.
export function familyRatios(kind: string): number[] | undefined {
  if (!isFibGannKind(kind)) return undefined;
  if (kind === 'FibTrendTime') return [0, 1, 2, 3, 5, 8, 13];
  if (kind === 'GannFan') return [1 / 8, 1 / 4, 1 / 3, 1 / 2, 1, 2, 3, 4, 8];
  if (kind.startsWith('Gann')) return [...GANN_QUARTERS];
  return [...FIB_RATIOS];
}

// ---- default style ------------------------------------------------------------------

type StyleRow = Pick<DrawingStyle, 'color' | 'lineWidth' | 'lineDash' | 'fillColor' | 'text'>;

const FAMILY_STYLE: Readonly<Record<Exclude<DrawingFamily, 'core'>, StyleRow>> = {
  annotation: { color: '#dce8fa', lineWidth: 1, fillColor: '#202d41', text: '' },
  advancedLine: { color: '#5295df', lineWidth: 1 },
  pattern: { color: '#a78bfa', lineWidth: 1.5 },
  fibGann: { color: '#e8a63e', lineWidth: 1 },
  shape: { color: '#38bdf8', lineWidth: 1.5 },
};

const TABLE_TEXT = 'A\tB\n1\t2';

const KIND_STYLE: Readonly<Record<string, StyleRow>> = {
  TrendLine: { color: '#38bdf8', lineWidth: 1.5 },
  Ray: { color: '#60a5fa', lineWidth: 1.5 },
  ExtendedLine: { color: '#38bdf8', lineWidth: 1.5 },
  InfoLine: { color: '#f59e0b', lineWidth: 1.5 },
  HLine: { color: '#f59e0b', lineWidth: 1.5 },
  HRay: { color: '#ff8c00', lineWidth: 1.5 },
  VLine: { color: '#a855f7', lineWidth: 1.2, lineDash: [4, 4] },
  CrossLine: { color: '#94a3b8', lineWidth: 1.2, lineDash: [4, 4] },
  Channel: { color: '#38bdf8', lineWidth: 1.5, fillColor: 'rgba(56, 189, 248, 0.12)' },
  Pitchfork: { color: '#38bdf8', lineWidth: 1.3, fillColor: 'rgba(56, 189, 248, 0.08)' },
  Rect: { color: '#26a69a', lineWidth: 1.5, fillColor: 'rgba(38, 166, 154, 0.14)' },
  Ellipse: { color: '#38bdf8', lineWidth: 1.5, fillColor: 'rgba(56, 189, 248, 0.14)' },
  Triangle: { color: '#a855f7', lineWidth: 1.5, fillColor: 'rgba(168, 85, 247, 0.14)' },
  Fib: { color: '#f59e0b', lineWidth: 1.2 },
  FibExtension: { color: '#f59e0b', lineWidth: 1.2 },
  FibTimeZone: { color: '#f59e0b', lineWidth: 1.1, lineDash: [3, 3] },
  LongPosition: { color: '#26a69a', lineWidth: 1.2 },
  ShortPosition: { color: '#ef5350', lineWidth: 1.2 },
  AnchoredVWAP: { color: '#ff8c00', lineWidth: 1.8 },
  FixedRangeVP: { color: '#ff8c00', lineWidth: 1.5 },
  AnchoredVP: { color: '#ff8c00', lineWidth: 1.5 },
  Measure: { color: '#38bdf8', lineWidth: 1.2 },
  PriceRange: { color: '#26a69a', lineWidth: 1.3 },
  DateRange: { color: '#38bdf8', lineWidth: 1.3 },
  Brush: { color: '#ff8c00', lineWidth: 2 },
  Highlighter: { color: '#facc15', lineWidth: 12 },
  ArrowLine: { color: '#38bdf8', lineWidth: 1.8 },
  XABCD: { color: '#a855f7', lineWidth: 1.4, fillColor: 'rgba(168, 85, 247, 0.14)' },
  ElliottImpulse: { color: '#38bdf8', lineWidth: 1.5 },
  ElliottCorrection: { color: '#f59e0b', lineWidth: 1.5 },
  Text: { color: '#f8fafc', lineWidth: 1, fillColor: 'rgba(19, 25, 38, 0.92)', text: 'Annotation' },
};

function styleRowOf(kind: string): StyleRow | undefined {
  const family = drawingFamilyOf(kind);
  if (family === undefined) return undefined;
  if (family === 'core') return KIND_STYLE[kind];
  const row = FAMILY_STYLE[family];
  return kind === 'Table' ? { ...row, text: TABLE_TEXT } : row;
}

// The style a new drawing of the kind gets when no default template exists. A fresh
// object each call: callers edit it in place.
export function defaultDrawingStyle(kind: string): DrawingStyle | undefined {
  const row = styleRowOf(kind);
  if (!row) return undefined;
  const style: DrawingStyle = { color: row.color, lineWidth: row.lineWidth };
  if (row.lineDash) style.lineDash = [...row.lineDash];
  if (row.fillColor !== undefined) style.fillColor = row.fillColor;
  if (row.text !== undefined) style.text = row.text;
  return style;
}

export interface DrawingTemplatePayload {
  style: DrawingStyle;
  visibleTimeframes?: string[];
}

export interface NewDrawingDefaults {
  style: DrawingStyle;
  visibleTimeframes: string[];
  scaleMode: PriceScaleMode;
}

// What a new drawing starts with: the kind's default template when there is one (its
// style deep-copied, the table's text kept in front unless the template has its own),
// else the table's row shown on every timeframe. A percentage price scale counts as
// linear.
export function newDrawingDefaults(
  kind: string,
  template: DrawingTemplatePayload | null | undefined,
  paneScaleMode: PriceScaleMode | string,
): NewDrawingDefaults | undefined {
  const row = defaultDrawingStyle(kind);
  if (!row) return undefined;
  const scaleMode: PriceScaleMode = paneScaleMode === 'LOG' ? 'LOG' : 'LINEAR';
  if (!template || typeof template.style !== 'object' || template.style === null) {
    return { style: row, visibleTimeframes: [], scaleMode };
  }
  const copy = structuredClone(template.style) as DrawingStyle;
  const style: DrawingStyle = row.text !== undefined ? { text: row.text, ...copy } : copy;
  if (copy.text === undefined && row.text !== undefined) style.text = row.text;
  const visibleTimeframes = Array.isArray(template.visibleTimeframes) ? [...template.visibleTimeframes] : [];
  return { style, visibleTimeframes, scaleMode };
}

// ---- capabilities and measurement flags ----------------------------------------------

export type PlanParts = 'levels' | 'main' | 'none';

export interface ToolCapabilities {
  stroke: boolean;
  fill: boolean;
  text: boolean;
  coordinates: boolean;
  timeCoordinate: boolean;
  priceCoordinate: boolean;
  inputs: boolean;
  volumeStyle: boolean;
  levelEditor: boolean;
  planParts: PlanParts;
}

export interface MeasurementFlagEntry {
  flag: MeasurementFlag;
  // The value an absent flag takes.
  defaultOn: boolean;
}

const flags = (...list: Array<[MeasurementFlag, boolean]>): MeasurementFlagEntry[] =>
  list.map(([flag, defaultOn]) => ({ flag, defaultOn }));

const MEASUREMENT_FLAGS: Readonly<Record<string, readonly MeasurementFlagEntry[]>> = {
  PriceRange: flags(['price', true], ['percent', true], ['ticks', false]),
  DateRange: flags(['bars', true], ['duration', true], ['volume', false]),
  Measure: flags(['price', true], ['percent', true], ['ticks', false], ['bars', true], ['duration', true], ['volume', false]),
  InfoLine: flags(['price', true], ['percent', true], ['ticks', false], ['bars', true], ['duration', false], ['angle', true]),
  HLine: flags(['priceBadge', true]),
  HRay: flags(['priceBadge', true]),
  VLine: flags(['dateBadge', true]),
  CrossLine: flags(['priceBadge', true], ['dateBadge', false]),
};

// The measurement flags the kind offers, in display order; undefined when none.
export function measurementFlags(kind: string): MeasurementFlagEntry[] | undefined {
  const list = MEASUREMENT_FLAGS[kind];
  return list ? list.map((f) => ({ ...f })) : undefined;
}

const MEASUREMENT_FLAG_LABELS: Readonly<Record<MeasurementFlag, readonly [string, string]>> = {
  price: ['价差', 'Price difference'],
  percent: ['百分比', 'Percentage'],
  ticks: ['最小跳动数', 'Ticks'],
  bars: ['K 线根数', 'Bars'],
  duration: ['经过时长', 'Duration'],
  volume: ['区间成交量', 'Volume'],
  angle: ['角度', 'Angle'],
  dateBadge: ['时间轴标签', 'Time label'],
  priceBadge: ['价格轴标签', 'Price label'],
};

export function measurementFlagLabel(flag: MeasurementFlag, chinese: boolean): string {
  const [zh, en] = MEASUREMENT_FLAG_LABELS[flag];
  return chinese ? zh : en;
}

const NO_STROKE = new Set(['LongPosition', 'ShortPosition', 'PriceRange', 'BarsPattern']);
const CORE_FILL = new Set(['Channel', 'Rect', 'Text', 'Ellipse', 'Triangle', 'Pitchfork', 'XABCD', 'DateRange']);
const EXTRA_INPUTS = new Set([
  'LongPosition', 'ShortPosition', 'Regression', 'BarsPattern', 'AnchoredVWAP', 'AnchoredVP', 'FixedRangeVP',
]);
const VOLUME_KINDS = new Set(['AnchoredVP', 'FixedRangeVP', 'AnchoredVWAP']);
const LEVEL_PLAN_KINDS = new Set(['Fib', 'Rect', 'Channel', 'Pitchfork', 'Ellipse']);
const MAIN_LINE_KINDS = new Set(['HLine', 'HRay', 'CrossLine', 'TrendLine', 'Ray', 'ExtendedLine', 'InfoLine', 'ArrowLine']);

// What the floating toolbar, the settings dialog and the plan workflow offer for a kind.
export function toolCapabilities(kind: string): ToolCapabilities | undefined {
  const family = drawingFamilyOf(kind);
  if (family === undefined) return undefined;
  const annotation = family === 'annotation';
  return {
    stroke: !NO_STROKE.has(kind),
    fill: annotation || (family === 'shape' && shapeHasFill(kind)) || CORE_FILL.has(kind),
    text: (annotation && kind !== 'FlagMark') || kind === 'Rect' || kind === 'Text',
    coordinates: !(kind === 'AnchoredText' || kind === 'AnchoredNote' || kind === 'AnchoredVWAP'),
    timeCoordinate: kind !== 'HLine',
    priceCoordinate: !(kind === 'VLine' || kind === 'AnchoredVP' || kind === 'FixedRangeVP'),
    inputs: MEASUREMENT_FLAGS[kind] !== undefined || EXTRA_INPUTS.has(kind),
    volumeStyle: VOLUME_KINDS.has(kind),
    levelEditor: kind === 'Fib' || kind === 'FibExtension' || kind === 'FibTimeZone' || family === 'fibGann',
    planParts: LEVEL_PLAN_KINDS.has(kind) ? 'levels' : MAIN_LINE_KINDS.has(kind) ? 'main' : 'none',
  };
}

// ---- Fibonacci level tables -----------------------------------------------------------

const level = (key: string, ratio: number, enabled = true): FibLevel => ({ key, ratio, enabled });

const RETRACEMENT: readonly FibLevel[] = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1].map((r) => level(`fib_${r}`, r));
const EXTENSION: readonly FibLevel[] = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1, 1.618, 2.618].map((r) =>
  level(`ext_${r}`, r),
);
const TIME_ZONE: readonly FibLevel[] = [0, 1, 2, 3, 5, 8, 13, 21, 34, 55].map((r, i) => level(`time_${i}`, r));
const FIB_EXTRA_SLOTS = [
  1.618, 2.618, 3.618, 4.236, 1.272, 1.414, 2.272, 2.414, 2, 3, 3.272, 3.414, 4, 4.272, 4.414, 4.618, 4.764,
];

const copyLevels = (list: readonly FibLevel[]): FibLevel[] => list.map((l) => ({ ...l }));

export const retracementLevels = (): FibLevel[] => copyLevels(RETRACEMENT);
export const extensionLevels = (): FibLevel[] => copyLevels(EXTENSION);
export const timeZoneLevels = (): FibLevel[] => copyLevels(TIME_ZONE);

// The kind's built-in level list (what it shows when its style lists no levels).
export function defaultFibLevelsOf(kind: string): FibLevel[] {
  if (kind === 'FibExtension') return extensionLevels();
  if (kind === 'FibTimeZone') return timeZoneLevels();
  return retracementLevels();
}

// The list the level editor starts from when the drawing's style has no levels yet.
export function levelEditorStartingLevels(kind: string): FibLevel[] | undefined {
  if (kind === 'Fib') {
    return [...retracementLevels(), ...FIB_EXTRA_SLOTS.map((r, i) => level(`slot_${i}`, r, false))];
  }
  if (kind === 'FibExtension' || kind === 'FibTimeZone') return defaultFibLevelsOf(kind);
  return familyRatios(kind)?.map((r, i) => level(`slot_${i}`, r));
}

export const LEVEL_PALETTE: readonly string[] = [
  '#94a3b8', '#ef5350', '#f59e0b', '#26a69a', '#38bdf8', '#a855f7', '#94a3b8',
];

const paletteAt = (position: number): string => LEVEL_PALETTE[position % LEVEL_PALETTE.length];

// The levels a drawing shows, ascending by ratio. A style that lists levels is taken at
// its word: all of them disabled (or none listed) shows nothing, not the defaults.
export function activeFibLevels(drawing: DrawingObject): FibLevel[] {
  const listed = drawing.style?.fib?.levels;
  if (Array.isArray(listed)) {
    return listed
      .filter((l) => l.enabled === true)
      .map((l) => ({ ...l }))
      .sort((a, b) => a.ratio - b.ratio);
  }
  return defaultFibLevelsOf(drawing.kind);
}

// The colour of the level at `position` of `count` levels; a negative position means a
// level outside the list.
export function fibLevelColor(drawing: DrawingObject, lvl: FibLevel, position: number, count: number): string {
  const own = lvl.color ? lvl.color : undefined;
  const drawingColor = drawing.style.color;
  if (position < 0) return own ?? drawingColor;
  if (drawing.kind === 'FibExtension') return own ?? paletteAt(position);
  if (drawing.kind !== 'Fib') return own ?? drawingColor;
  const oneColor = drawing.style.fib?.oneColor;
  if (oneColor) return oneColor;
  if (own) return own;
  return position === 0 || position === count - 1 ? drawingColor : paletteAt(position);
}

// ---- anchored VWAP tables -----------------------------------------------------------

export const VWAP_SOURCES: readonly string[] = ['Open', 'High', 'Low', 'Close', 'Volume', 'HL2', 'HLC3', 'OHLC4', 'HLCC4'];
export const DEFAULT_VWAP_SOURCE = 'HLC3';

export function defaultVwapBands(): VwapBand[] {
  return [
    [1, '#66ab63'],
    [2, '#ab9c49'],
    [3, '#319887'],
  ].map(([multiplier, color]) => ({
    enabled: false,
    multiplier: multiplier as number,
    upper: true,
    lower: true,
    fill: false,
    color: color as string,
  }));
}

// ---- drawing ids and references -------------------------------------------------------

// A version-4 UUID from the clock and a random source, for platforms without a UUID
// generator: each hex digit mixes the running seed with a random nibble.
export function fallbackDrawingId(nowMs: number, random: () => number): string {
  let seed = nowMs;
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const s = Math.trunc((seed + random() * 16) % 16);
    seed = Math.floor(seed / 16);
    return (c === 'x' ? s : (s & 3) | 8).toString(16);
  });
}

export function newDrawingId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return fallbackDrawingId(Date.now(), Math.random);
}

// "drawing:" + id + ":" + line key: the form trade plans use to name a drawing's line.
export function drawingReference(id: string, key: string): string {
  return `drawing:${id}:${key}`;
}

const BAND_KEYS = ['upper', 'mid', 'lower'] as const;
const BAND_KINDS = new Set(['Channel', 'Pitchfork', 'Rect', 'Ellipse']);
const RANGE_KINDS = new Set(['Measure', 'PriceRange', 'DateRange']);

function referenceKeys(drawing: DrawingObject): string[] {
  const kind = drawing.kind;
  const family = drawingFamilyOf(kind);
  if (family === undefined || family !== 'core') return [];
  if (MAIN_LINE_KINDS.has(kind)) return ['main'];
  if (BAND_KINDS.has(kind)) return [...BAND_KEYS];
  if (kind === 'Fib' || kind === 'FibExtension') {
    // Two enabled levels may share a key; they name one line.
    return [...new Set(activeFibLevels(drawing).map((l) => l.key))];
  }
  if (kind === 'LongPosition' || kind === 'ShortPosition') return ['entry', 'tp', 'sl'];
  if (RANGE_KINDS.has(kind)) return ['start', 'end'];
  return [];
}

// Every reference the drawing can produce.
export function drawingReferences(drawing: DrawingObject): string[] {
  return referenceKeys(drawing).map((k) => drawingReference(drawing.id, k));
}

// The references a trade plan may bind to.
export function planReferences(drawing: DrawingObject): string[] {
  const all = drawingReferences(drawing);
  if (drawing.kind === 'Rect') return all.filter((r) => !r.endsWith(':mid'));
  switch (toolCapabilities(drawing.kind)?.planParts) {
    case 'levels':
      return all;
    case 'main':
      return all.filter((r) => r.endsWith(':main'));
    default:
      return [];
  }
}

export function firstPlanReference(drawing: DrawingObject): string | undefined {
  return planReferences(drawing)[0];
}

// Ratios in their shortest decimal form (0.618, 1, 1.618).
const ratioText = (ratio: number): string => String(ratio);

function lineKeyOf(reference: string): string {
  const colon = reference.lastIndexOf(':');
  return colon < 0 ? 'main' : reference.slice(colon + 1);
}

// The label shown for one of the drawing's references.
export function referenceLabel(drawing: DrawingObject, reference: string, chinese: boolean): string {
  const key = lineKeyOf(reference);
  if (key === 'main') return chinese ? '主线' : 'Main';
  const listed = drawing.style?.fib?.levels;
  // Of two levels with one key the later one is the line the core evaluates.
  const lvl = Array.isArray(listed) ? [...listed].reverse().find((l) => l.key === key) : undefined;
  if (lvl) {
    const text = (lvl.text ?? '').trim();
    return text ? `${text} (${ratioText(lvl.ratio)})` : `Fib ${ratioText(lvl.ratio)}`;
  }
  if (key.startsWith('fib_')) return `Fib ${key.slice(4)}`;
  const rect = drawing.kind === 'Rect';
  if (key === 'upper') return chinese ? (rect ? '上边界' : '上轨') : 'Upper';
  if (key === 'lower') return chinese ? (rect ? '下边界' : '下轨') : 'Lower';
  if (key === 'mid') return chinese ? '中轨' : 'Mid';
  return key;
}

// ---- visibility by timeframe ---------------------------------------------------------

// Whether the drawing shows on a timeframe code ("15m", "4h", "1M"). Units compare
// case-sensitively: "m" is minutes, "M" months.
export function isVisibleOnTimeframe(drawing: DrawingObject, timeframe: string): boolean {
  const listed = Array.isArray(drawing.visibleTimeframes) ? drawing.visibleTimeframes : [];
  const ranges = drawing.style?.visibility;
  if (Array.isArray(ranges) && ranges.length > 0) {
    if (listed.includes(timeframe)) return true;
    const unit = timeframe.slice(-1);
    const digits = timeframe.slice(0, -1);
    const count = /^\d+$/.test(digits) ? Number(digits) : Number.NaN;
    return ranges.some((r) => r.unit === unit && r.min <= count && count <= r.max);
  }
  return listed.length === 0 || listed.includes(timeframe);
}
