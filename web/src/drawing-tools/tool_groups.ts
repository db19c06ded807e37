// The drawing rail's tool groups and the favourites bar's stored state. The groups are a
// fixed table; the favourites, their bar's open flag and its position live in the web
// view's local storage, where every failure quietly falls back to the default.
//
//   groupOfKind('Ray');                               // 'trend'
//   toggleFavourite(localStorage, 'Fib');             // re-reads, applies one change, writes
//   clampFavouritesPos({ x: 5000, y: 10 }, size, win); // pulled inside the window

import type { MagnetMode } from '../../chart-engine/interaction';

export type ToolGroupId = 'trend' | 'fib' | 'forecast' | 'shapes' | 'patterns' | 'annotations';

export interface ToolEntry {
  kind: string;
  keyHint?: string;
}

export interface ToolSection {
  titleKey?: string;
  tools: readonly ToolEntry[];
}

export interface ToolGroup {
  id: ToolGroupId;
  labelKey: string;
  startTool: string;
  sections: readonly ToolSection[];
}

const tools = (...list: Array<string | [string, string]>): ToolEntry[] =>
  list.map((x) => (typeof x === 'string' ? { kind: x } : { kind: x[0], keyHint: x[1] }));

export const TOOL_GROUPS: readonly ToolGroup[] = [
  {
    id: 'trend',
    labelKey: 'draw.groupTrend',
    startTool: 'TrendLine',
    sections: [
      {
        titleKey: 'draw.secLines',
        tools: tools(['TrendLine', '⌥T'], ['Ray', '⌥R'], 'InfoLine', 'TrendAngle', 'ExtendedLine', ['HLine', '⌥H'], ['HRay', '⌥J'], ['VLine', '⌥V'], 'CrossLine'),
      },
      { titleKey: 'draw.secChannels', tools: tools(['Channel', '⌥C'], 'Regression', 'FlatChannel', 'DisjointChannel') },
      { titleKey: 'draw.secForks', tools: tools('Pitchfork', 'Schiff', 'ModifiedSchiff', 'InsideFork') },
    ],
  },
  {
    id: 'fib',
    labelKey: 'draw.groupFib',
    startTool: 'Fib',
    sections: [
      {
        titleKey: 'draw.secFib',
        tools: tools(['Fib', '⌥F'], 'FibExtension', 'FibChannel', 'FibTimeZone', 'FibSpeedFan', 'FibTrendTime', 'FibCircles', 'FibSpiral', 'FibSpeedArcs', 'FibWedge', 'Pitchfan'),
      },
      { titleKey: 'draw.secGann', tools: tools('GannBox', 'GannSquareFixed', 'GannSquare', 'GannFan') },
    ],
  },
  {
    id: 'forecast',
    labelKey: 'draw.groupForecast',
    startTool: 'LongPosition',
    sections: [
      {
        titleKey: 'draw.secForecast',
        tools: tools('LongPosition', 'ShortPosition', 'PositionForecast', 'BarsPattern', 'GhostFeed', 'Sector'),
      },
      { titleKey: 'draw.secVolume', tools: tools('AnchoredVWAP', 'FixedRangeVP', 'AnchoredVP') },
      { titleKey: 'draw.secMeasure', tools: tools('PriceRange', 'DateRange', ['Measure', '⌥M']) },
    ],
  },
  {
    id: 'shapes',
    labelKey: 'draw.groupShapes',
    startTool: 'Rect',
    sections: [
      { titleKey: 'draw.secBrush', tools: tools('Brush', 'Highlighter') },
      { titleKey: 'draw.secArrows', tools: tools('ArrowMarker', 'ArrowLine', 'ArrowMarkUp', 'ArrowMarkDown') },
      {
        titleKey: 'draw.secShapes',
        tools: tools(['Rect', '⌥⇧R'], 'RotatedRect', 'Path', 'Circle', 'Ellipse', 'Polyline', 'Triangle', 'Arc', 'Curve', 'DoubleCurve'),
      },
    ],
  },
  {
    id: 'patterns',
    labelKey: 'draw.groupPatterns',
    startTool: 'XABCD',
    sections: [
      {
        titleKey: 'draw.secPatterns',
        tools: tools('XABCD', 'Cypher', 'ABCD', 'HeadShoulders', 'TrianglePattern', 'ThreeDrives'),
      },
      {
        titleKey: 'draw.secWaves',
        tools: tools('ElliottImpulse', 'ElliottCorrection', 'ElliottTriangle', 'ElliottDouble', 'ElliottTriple'),
      },
      { titleKey: 'draw.secCycles', tools: tools('CyclicLines', 'TimeCycles', 'SineLine') },
    ],
  },
  {
    id: 'annotations',
    labelKey: 'draw.groupAnnotations',
    startTool: 'Text',
    sections: [
      {
        tools: tools(['Text', '⌥A'], 'AnchoredText', 'Note', 'AnchoredNote', 'PriceNote', 'Pin', 'Table', 'Callout', 'Comment', 'PriceLabel', 'Signpost', 'FlagMark', 'Emoji', 'Image', 'Sticker', 'Icon'),
      },
    ],
  },
];

// The two kinds that only arrive from links pasted elsewhere: no group offers them and
// the favourites bar drops them.
const UNOFFERED = new Set(['XPost', 'TradingIdea']);

export function groupOfKind(kind: string | null | undefined): ToolGroupId | undefined {
  if (!kind) return undefined;
  for (const g of TOOL_GROUPS) for (const s of g.sections) if (s.tools.some((x) => x.kind === kind)) return g.id;
  return undefined;
}

export function initialLastTools(): Record<ToolGroupId, string> {
  const out = {} as Record<ToolGroupId, string>;
  for (const g of TOOL_GROUPS) out[g.id] = g.startTool;
  return out;
}

// ---- favourites in local storage -------------------------------------------------------

export const FAVOURITES_KEY = 'orvex.drawingFavorites.v1';
export const FAVOURITES_OPEN_KEY = 'orvex.drawingFavoritesOpen.v1';
export const FAVOURITES_POS_KEY = 'orvex.drawingFavoritesPos.v1';

export const DEFAULT_FAVOURITES: readonly string[] = [
  'TrendLine', 'Ray', 'HRay', 'Fib', 'LongPosition', 'ShortPosition', 'AnchoredVWAP', 'FixedRangeVP', 'PriceRange', 'Rect',
];

export type KeyValueStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function readItem(store: KeyValueStore | null | undefined, key: string): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeItem(store: KeyValueStore | null | undefined, key: string, value: string | null): void {
  try {
    if (value === null) store?.removeItem(key);
    else store?.setItem(key, value);
  } catch {
    // A full or refused storage keeps the bar working for this window only.
  }
}

export function parseFavourites(text: string | null): string[] {
  if (text === null) return [...DEFAULT_FAVOURITES];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [...DEFAULT_FAVOURITES];
  }
  if (!Array.isArray(parsed)) return [...DEFAULT_FAVOURITES];
  return parsed.filter((k) => !UNOFFERED.has(k as string)) as string[];
}

export function readFavourites(store: KeyValueStore | null | undefined): string[] {
  return parseFavourites(readItem(store, FAVOURITES_KEY));
}

// Stars or unstars one tool. The list is read again right before the write so that a
// change another window made since this one last looked is kept: only this one tool
// moves. Answers the list as stored.
export function toggleFavourite(store: KeyValueStore | null | undefined, kind: string, memory?: readonly string[]): string[] {
  const raw = readItem(store, FAVOURITES_KEY);
  const current = raw === null && memory ? [...memory] : parseFavourites(raw);
  const next = current.includes(kind) ? current.filter((k) => k !== kind) : [...current, kind];
  writeItem(store, FAVOURITES_KEY, JSON.stringify(next));
  return next;
}

export function readFavouritesOpen(store: KeyValueStore | null | undefined): boolean {
  return readItem(store, FAVOURITES_OPEN_KEY) === '1';
}

export function writeFavouritesOpen(store: KeyValueStore | null | undefined, open: boolean): void {
  writeItem(store, FAVOURITES_OPEN_KEY, open ? '1' : '0');
}

export interface BarPosition {
  x: number;
  y: number;
}

export function parseFavouritesPos(text: string | null): BarPosition | null {
  if (text === null) return null;
  try {
    const v = JSON.parse(text) as { x?: unknown; y?: unknown } | null;
    if (!v || typeof v !== 'object') return null;
    const { x, y } = v;
    if (typeof x !== 'number' || typeof y !== 'number' || !Number.isFinite(x) || !Number.isFinite(y)) return null;
    return { x, y };
  } catch {
    return null;
  }
}

export function readFavouritesPos(store: KeyValueStore | null | undefined): BarPosition | null {
  return parseFavouritesPos(readItem(store, FAVOURITES_POS_KEY));
}

export function writeFavouritesPos(store: KeyValueStore | null | undefined, pos: BarPosition | null): void {
  writeItem(store, FAVOURITES_POS_KEY, pos === null ? null : JSON.stringify(pos));
}

// Keeps the whole bar inside the window, clear of the top bar.
export function clampFavouritesPos(
  pos: BarPosition,
  bar: { width: number; height: number },
  win: { width: number; height: number },
): BarPosition {
  const maxX = Math.max(8, win.width - bar.width - 8);
  const maxY = Math.max(44, win.height - bar.height - 8);
  return {
    x: Math.round(Math.min(maxX, Math.max(8, pos.x))),
    y: Math.round(Math.min(maxY, Math.max(44, pos.y))),
  };
}

export function nextMagnetMode(mode: MagnetMode): MagnetMode {
  return mode === 'OFF' ? 'WEAK' : mode === 'WEAK' ? 'STRONG' : 'OFF';
}
