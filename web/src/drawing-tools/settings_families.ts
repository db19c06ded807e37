// What the drawing settings dialog shows for each family of drawing kinds: its tabs, the
// tab it opens on, the sections of each tab in order and the few fields that set a kind
// apart within its family. The dialog draws what the layout lists and asks nothing else
// of the kind.
//
// A kind belongs to the first family whose test it passes. The chart engine's
// capabilities decide the rest: the main line shows where the kind has a stroke, the
// fill field where it has a fill, and the Coordinates tab with its time and price
// fields where it has those coordinates.
//
//   settingsLayout('Fib').style;    // ['line', 'levels', 'objectActions']
//   settingsLayout('Fib').levels;   // ['trendLine', 'rows', 'levelText', 'reverse', 'labels']
//   settingsLayout('Note').first;   // 'text'

import { isAnnotationKind, isFibGannKind, measurementFlags, toolCapabilities } from '../../chart-engine/drawing_model';

export type SettingsTab = 'inputs' | 'style' | 'text' | 'coordinates' | 'visibility';

/** The kind's own inputs, the whole Inputs tab. */
export type InputsSection = 'measurement' | 'position' | 'regression' | 'barsPattern' | 'vwap' | 'profile';

/** Sections of the Style tab. `levels`, `vwap` and `profile` are the kind's own sub-style. */
export type StyleSection = 'line' | 'levels' | 'vwap' | 'profile' | 'rectangle' | 'fill' | 'objectActions';

export type TextSection = 'image' | 'link' | 'stickers' | 'font' | 'tableNote' | 'emojis' | 'icons' | 'text' | 'rectangleText';

/** Parts of the level editor: the retracement has them all, the other level tools a few. */
export type LevelPart = 'trendLine' | 'rows' | 'levelText' | 'reverse' | 'labels';

export type CoordinateField = 'time' | 'price';

interface Family {
  name: string;
  has: (kind: string) => boolean;
  inputs?: InputsSection;
  style: readonly StyleSection[];
  text?: readonly TextSection[];
  /** Notes open on their text rather than on their inputs or style. */
  opensOnText?: boolean;
  levels?: readonly LevelPart[];
  /** The main line's label when it is not "Line". */
  lineLabel?: string;
  /** The font size a note shows when its style has none. */
  textSize?: number;
  /** A profile over a fixed range can reach out to the newest bar. */
  extendRight?: boolean;
}

const is =
  (...kinds: string[]) =>
  (kind: string): boolean =>
    kinds.includes(kind);

const PLAIN: readonly StyleSection[] = ['line', 'fill', 'objectActions'];
const LEVELS: readonly StyleSection[] = ['line', 'levels', 'fill', 'objectActions'];
const PROFILE: readonly StyleSection[] = ['line', 'profile', 'fill', 'objectActions'];
const NOTE: readonly TextSection[] = ['font', 'text'];

const FAMILIES: readonly Family[] = [
  { name: 'measurement', has: (kind) => measurementFlags(kind) !== undefined, inputs: 'measurement', style: PLAIN },
  { name: 'position', has: is('LongPosition', 'ShortPosition'), inputs: 'position', style: PLAIN },
  { name: 'regression', has: is('Regression'), inputs: 'regression', style: PLAIN },
  { name: 'barsPattern', has: is('BarsPattern'), inputs: 'barsPattern', style: PLAIN },
  { name: 'retracement', has: is('Fib'), style: LEVELS, levels: ['trendLine', 'rows', 'levelText', 'reverse', 'labels'] },
  { name: 'spiral', has: is('FibSpiral'), style: LEVELS, levels: ['reverse'] },
  { name: 'levels', has: (kind) => kind === 'FibExtension' || kind === 'FibTimeZone' || isFibGannKind(kind), style: LEVELS, levels: ['rows'] },
  { name: 'anchoredVwap', has: is('AnchoredVWAP'), inputs: 'vwap', style: ['line', 'vwap', 'fill', 'objectActions'], lineLabel: 'VWAP' },
  { name: 'anchoredProfile', has: is('AnchoredVP'), inputs: 'profile', style: PROFILE },
  { name: 'fixedRangeProfile', has: is('FixedRangeVP'), inputs: 'profile', style: PROFILE, extendRight: true },
  { name: 'rectangle', has: is('Rect'), style: ['rectangle', 'objectActions'], text: ['text', 'rectangleText'] },
  { name: 'textBox', has: is('Text'), style: PLAIN, text: NOTE, textSize: 12 },
  { name: 'image', has: is('Image'), style: PLAIN, text: ['image', 'text'], opensOnText: true },
  { name: 'post', has: is('XPost', 'TradingIdea'), style: PLAIN, text: ['link', 'font', 'text'], opensOnText: true },
  { name: 'sticker', has: is('Sticker'), style: PLAIN, text: ['stickers', 'font', 'text'], opensOnText: true },
  { name: 'table', has: is('Table'), style: PLAIN, text: ['font', 'tableNote', 'text'], opensOnText: true },
  { name: 'emoji', has: is('Emoji'), style: PLAIN, text: ['font', 'emojis', 'text'], opensOnText: true },
  { name: 'icon', has: is('Icon'), style: PLAIN, text: ['font', 'icons', 'text'], opensOnText: true },
  // A flag is a mark without text.
  { name: 'flag', has: is('FlagMark'), style: PLAIN },
  { name: 'note', has: isAnnotationKind, style: PLAIN, text: NOTE, opensOnText: true },
  { name: 'drawing', has: () => true, style: PLAIN },
];

export interface SettingsLayout {
  family: string;
  tabs: SettingsTab[];
  first: SettingsTab;
  inputs: InputsSection | null;
  style: StyleSection[];
  text: TextSection[];
  coordinates: CoordinateField[];
  levels: LevelPart[];
  /** The main line's label, or null for the plain "Line". */
  lineLabel: string | null;
  textSize: number;
  extendRight: boolean;
}

export function settingsLayout(kind: string): SettingsLayout {
  const family = FAMILIES.find((f) => f.has(kind))!;
  const caps = toolCapabilities(kind);
  const style = family.style.filter((s) => (s === 'line' ? caps?.stroke === true : s === 'fill' ? caps?.fill === true : true));
  const text = [...(family.text ?? [])];
  const coordinates: CoordinateField[] = [];
  if (caps?.coordinates && caps.timeCoordinate) coordinates.push('time');
  if (caps?.coordinates && caps.priceCoordinate) coordinates.push('price');
  const tabs: SettingsTab[] = [];
  if (family.inputs) tabs.push('inputs');
  tabs.push('style');
  if (text.length > 0) tabs.push('text');
  if (caps?.coordinates) tabs.push('coordinates');
  tabs.push('visibility');
  return {
    family: family.name,
    tabs,
    first: family.opensOnText ? 'text' : family.inputs ? 'inputs' : 'style',
    inputs: family.inputs ?? null,
    style,
    text,
    coordinates,
    levels: [...(family.levels ?? [])],
    lineLabel: family.lineLabel ?? null,
    textSize: family.textSize ?? 14,
    extendRight: family.extendRight === true,
  };
}
