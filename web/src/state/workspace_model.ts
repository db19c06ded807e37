// The pure model behind a workspace tab: the settings of each chart pane, the binary
// layout tree that tiles them, the operations that change the tree, the geometry that
// turns it into rectangles and the text form in which a workspace is stored.
//
// Every operation maps an old value to a new one. Split, remove, resize, maximise and
// the magnet mode answer the very value they were given when nothing changes, so the
// shell can skip a render by comparing identities.

import { defaultPaneIndicators } from '../model/indicator_catalog';
import { nearestSupportedTimeframe } from '../model/timeframe_support';
import {
  ADJUSTMENT_MODES,
  CANDLE_STYLES,
  copyIndicators,
  isCanonicalSymbolId,
  isStoredIndicatorEntry,
  MAGNET_MODES,
  SCALE_MODES,
  type PaneConfig,
} from '../model/pane';
import type { SymbolId, Timeframe } from '../model/records';
import type { MagnetMode } from '../../chart-engine/interaction';
import { LINK_GROUPS, type LinkGroup } from '../../chart-engine/domain';

export type PaneOverrides = Partial<PaneConfig>;

export type SplitDirection = 'HORIZONTAL' | 'VERTICAL';

export type LeafNode = { type: 'LEAF'; paneId: string };
export type SplitNode = {
  type: 'SPLIT';
  id: string;
  direction: SplitDirection;
  ratio: number;
  first: LayoutNode;
  second: LayoutNode;
};
export type LayoutNode = LeafNode | SplitNode;

export type Workspace = {
  root: LayoutNode;
  panes: Record<string, PaneConfig>;
  activePaneId: string;
  maximizedPaneId: string | null;
};

export type WorkspaceTab = {
  id: string;
  customTitle?: string;
  activeLayoutId: string | null;
  isNewTab?: true;
  workspace: Workspace;
};

export type Rect = { x: number; y: number; w: number; h: number };

export type TileDivider = {
  splitId: string;
  direction: SplitDirection;
  container: Rect;
  pos: number;
  crossStart: number;
  crossSpan: number;
};

export type TileLayout = { paneRects: Record<string, Rect>; dividers: TileDivider[] };

export type GridPresetId = '1' | '2H' | '2V' | '4' | '6' | '8';

// ---- Constants ---------------------------------------------------------------------

export const DEFAULT_SYMBOL_ID = 'CRYPTO:BINANCE:BTCUSDT';
export const DEFAULT_TIMEFRAME = '1m';
export const FIRST_PANE_ID = 'pane-1';
export const DEFAULT_TAB_ID = 'tab-1';
export const MAX_PANES = 12;
export const MIN_SPLIT_RATIO = 0.15;
export const MAX_SPLIT_RATIO = 0.85;
export const WORKSPACE_VERSION = 1;


export const GRID_PRESETS: Readonly<Record<GridPresetId, { columns: number; rows: number }>> = Object.freeze({
  '1': { columns: 1, rows: 1 },
  '2H': { columns: 2, rows: 1 },
  '2V': { columns: 1, rows: 2 },
  '4': { columns: 2, rows: 2 },
  '6': { columns: 3, rows: 2 },
  '8': { columns: 4, rows: 2 },
});

export const FILL_IN_TIMEFRAMES: readonly Timeframe[] = ['15m', '1h', '5m', '4h', '1d', '1m', '30m', '2h'];
export const FILL_IN_SYMBOLS: readonly SymbolId[] = [
  'CRYPTO:BINANCE:BTCUSDT',
  'CRYPTO:BINANCE:ETHUSDT',
  'US:NASDAQ:NVDA',
  'CN:SSE:600519',
  'CRYPTO:BINANCE:SOLUSDT',
  'US:NASDAQ:AAPL',
  'CN:SZSE:300750',
  'CRYPTO:BINANCE:PEPEUSDT',
];

const COMPANION: Readonly<Record<string, Timeframe>> = { '1d': '1h', '4h': '1h', '1h': '15m', '15m': '5m', '5m': '1m', '1m': '15m' };

/** The timeframe a second pane starts on next to a pane on `timeframe`. */
export function companionTimeframe(timeframe: Timeframe): Timeframe {
  return Object.prototype.hasOwnProperty.call(COMPANION, timeframe) ? COMPANION[timeframe]! : '15m';
}

export function isGridPresetId(value: unknown): value is GridPresetId {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(GRID_PRESETS, value);
}

// ---- Small helpers -----------------------------------------------------------------

export function clampRatio(ratio: number): number {
  return Math.min(MAX_SPLIT_RATIO, Math.max(MIN_SPLIT_RATIO, ratio));
}

const hasOwn = (o: object, key: string) => Object.prototype.hasOwnProperty.call(o, key);

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/**
 * Stores a pane under its id as an own property. Pane ids come from stored text too, and
 * a plain assignment of "__proto__" would replace the map's prototype instead.
 */
export function putPane(panes: Record<string, PaneConfig>, id: string, pane: PaneConfig): void {
  Object.defineProperty(panes, id, { value: pane, enumerable: true, writable: true, configurable: true });
}

// ---- Identifiers -------------------------------------------------------------------

let idCounter = 0;

function randomBase36(length: number): string {
  let out = '';
  for (let i = 0; i < length; i += 1) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

/** A page-unique id with the prefix that `taken` does not hold yet. */
export function allocateUniqueId(prefix: string, taken: ReadonlySet<string>, nowMs: number = Date.now()): string {
  const time = nowMs.toString(36);
  const tail = time.slice(-4);
  for (let attempt = 0; attempt < 64; attempt += 1) {
    idCounter += 1;
    const id = `${prefix}-${tail}-${randomBase36(4)}-${idCounter}`;
    if (!taken.has(id)) return id;
  }
  idCounter += 1;
  return `${prefix}-${nowMs}-${idCounter}`;
}

// ---- Creation ----------------------------------------------------------------------

function pick<T>(value: T | undefined, fallback: T): T {
  return value === undefined ? fallback : value;
}

/** A pane with defaults for every field the overrides leave out; lists are copied. */
export function createPaneConfig(paneId: string, overrides: PaneOverrides = {}): PaneConfig {
  const symbolId = pick(overrides.symbolId, DEFAULT_SYMBOL_ID);
  return {
    paneId,
    symbolId,
    timeframe: nearestSupportedTimeframe(symbolId, pick(overrides.timeframe, DEFAULT_TIMEFRAME)),
    adjustment: pick(overrides.adjustment, 'QFQ'),
    scaleMode: pick(overrides.scaleMode, 'LINEAR'),
    scalePriceOnly: pick(overrides.scalePriceOnly, true),
    candleStyle: pick(overrides.candleStyle, 'SOLID'),
    magnetMode: pick(overrides.magnetMode, 'WEAK'),
    regularHours: pick(overrides.regularHours, false),
    showVolume: pick(overrides.showVolume, true),
    showOverlayLabels: pick(overrides.showOverlayLabels, true),
    linkGroup: pick(overrides.linkGroup, 'BLUE'),
    syncSymbol: pick(overrides.syncSymbol, true),
    syncCrosshair: pick(overrides.syncCrosshair, true),
    syncTimeframe: pick(overrides.syncTimeframe, false),
    syncViewport: pick(overrides.syncViewport, false),
    indicators: overrides.indicators === undefined ? defaultPaneIndicators() : copyIndicators(overrides.indicators),
    compareSymbols: overrides.compareSymbols === undefined ? [] : [...overrides.compareSymbols],
  };
}

/** One pane filling the whole tab. */
export function createWorkspace(overrides: PaneOverrides = {}): Workspace {
  const paneId = overrides.paneId ?? FIRST_PANE_ID;
  return {
    root: { type: 'LEAF', paneId },
    panes: { [paneId]: createPaneConfig(paneId, overrides) },
    activePaneId: paneId,
    maximizedPaneId: null,
  };
}

// ---- Tree queries ------------------------------------------------------------------

export function leafPaneIds(root: LayoutNode): string[] {
  const out: string[] = [];
  const walk = (node: LayoutNode) => {
    if (node.type === 'LEAF') out.push(node.paneId);
    else {
      walk(node.first);
      walk(node.second);
    }
  };
  walk(root);
  return out;
}

export function splitIds(root: LayoutNode): string[] {
  const out: string[] = [];
  const walk = (node: LayoutNode) => {
    if (node.type === 'SPLIT') {
      out.push(node.id);
      walk(node.first);
      walk(node.second);
    }
  };
  walk(root);
  return out;
}

function takenIds(root: LayoutNode, panes: Record<string, PaneConfig>): Set<string> {
  return new Set([...leafPaneIds(root), ...splitIds(root), ...Object.keys(panes)]);
}

/** The active pane, or the first leaf's pane when the active id names none. */
export function activePaneOf(workspace: Workspace): PaneConfig | undefined {
  const { panes } = workspace;
  if (hasOwn(panes, workspace.activePaneId)) return panes[workspace.activePaneId];
  const first = leafPaneIds(workspace.root).find((id) => hasOwn(panes, id));
  return first === undefined ? undefined : panes[first];
}

// ---- Geometry ----------------------------------------------------------------------

export function computeTileLayout(root: LayoutNode, maximizedPaneId: string | null): TileLayout {
  const leaves = leafPaneIds(root);
  const paneRects: Record<string, Rect> = {};
  const dividers: TileDivider[] = [];
  if (maximizedPaneId !== null && leaves.includes(maximizedPaneId)) {
    for (const id of leaves) paneRects[id] = id === maximizedPaneId ? { x: 0, y: 0, w: 1, h: 1 } : { x: 0, y: 0, w: 0, h: 0 };
    return { paneRects, dividers };
  }
  const walk = (node: LayoutNode, r: Rect) => {
    if (node.type === 'LEAF') {
      paneRects[node.paneId] = r;
      return;
    }
    const ratio = clampRatio(node.ratio);
    if (node.direction === 'HORIZONTAL') {
      const w1 = r.w * ratio;
      walk(node.first, { x: r.x, y: r.y, w: w1, h: r.h });
      walk(node.second, { x: r.x + w1, y: r.y, w: r.w - w1, h: r.h });
      dividers.push({ splitId: node.id, direction: node.direction, container: r, pos: r.x + w1, crossStart: r.y, crossSpan: r.h });
    } else {
      const h1 = r.h * ratio;
      walk(node.first, { x: r.x, y: r.y, w: r.w, h: h1 });
      walk(node.second, { x: r.x, y: r.y + h1, w: r.w, h: r.h - h1 });
      dividers.push({ splitId: node.id, direction: node.direction, container: r, pos: r.y + h1, crossStart: r.x, crossSpan: r.w });
    }
  };
  walk(root, { x: 0, y: 0, w: 1, h: 1 });
  return { paneRects, dividers };
}

// ---- Grid preset -------------------------------------------------------------------

function chain(nodes: LayoutNode[], direction: SplitDirection, taken: Set<string>): LayoutNode {
  if (nodes.length === 1) return nodes[0]!;
  const id = allocateUniqueId('split', taken);
  taken.add(id);
  return { type: 'SPLIT', id, direction, ratio: 1 / nodes.length, first: nodes[0]!, second: chain(nodes.slice(1), direction, taken) };
}

export function applyGridPreset(workspace: Workspace, presetId: GridPresetId): Workspace {
  // Preset ids also arrive from key maps; an id that names no preset changes nothing.
  if (!isGridPresetId(presetId)) return workspace;
  const preset = GRID_PRESETS[presetId];
  const n = preset.columns * preset.rows;
  const leaves = leafPaneIds(workspace.root).filter((id) => hasOwn(workspace.panes, id));
  const activeExists = leaves.includes(workspace.activePaneId);
  const source = activePaneOf(workspace);

  const candidates = n === 1 ? (activeExists ? [workspace.activePaneId] : []) : leaves;
  const kept = candidates.slice(0, n).map((id) => workspace.panes[id]!);

  const linkGroup: LinkGroup = source?.linkGroup ?? 'BLUE';
  const followSymbol = linkGroup !== 'NONE' && (source?.syncSymbol ?? true);
  const sourceTimeframe = source?.timeframe ?? DEFAULT_TIMEFRAME;
  const sourceSymbol = source?.symbolId ?? DEFAULT_SYMBOL_ID;

  const used = new Set(kept.map((p) => p.timeframe));
  const taken = new Set(kept.map((p) => p.paneId));
  const ordered: PaneConfig[] = [...kept];
  for (let N = kept.length; N < n; N += 1) {
    let timeframe: Timeframe;
    if (N === 0) timeframe = sourceTimeframe;
    else if (n === 2) timeframe = companionTimeframe(sourceTimeframe);
    else timeframe = FILL_IN_TIMEFRAMES.find((tf) => !used.has(tf)) ?? FILL_IN_TIMEFRAMES[N % FILL_IN_TIMEFRAMES.length]!;
    used.add(timeframe);
    const paneId = allocateUniqueId('pane', taken);
    taken.add(paneId);
    const indicators = n >= 4 ? defaultPaneIndicators().slice(0, 1) : source ? source.indicators : defaultPaneIndicators();
    ordered.push(
      createPaneConfig(paneId, {
        symbolId: followSymbol || N === 0 ? sourceSymbol : FILL_IN_SYMBOLS[N % FILL_IN_SYMBOLS.length]!,
        timeframe,
        scalePriceOnly: source?.scalePriceOnly,
        showOverlayLabels: source?.showOverlayLabels,
        syncSymbol: source?.syncSymbol,
        syncCrosshair: source?.syncCrosshair,
        syncTimeframe: source?.syncTimeframe,
        syncViewport: source?.syncViewport,
        magnetMode: source?.magnetMode,
        linkGroup,
        indicators,
      }),
    );
  }

  const rows: LayoutNode[] = [];
  for (let r = 0; r < preset.rows; r += 1) {
    const cells = ordered
      .slice(r * preset.columns, (r + 1) * preset.columns)
      .map((p): LayoutNode => ({ type: 'LEAF', paneId: p.paneId }));
    rows.push(chain(cells, 'HORIZONTAL', taken));
  }
  const root = chain(rows, 'VERTICAL', taken);
  const panes: Record<string, PaneConfig> = {};
  for (const p of ordered) putPane(panes, p.paneId, p);
  const activePaneId = ordered.some((p) => p.paneId === workspace.activePaneId) ? workspace.activePaneId : ordered[0]!.paneId;
  return { root, panes, activePaneId, maximizedPaneId: null };
}

// ---- Split, remove, resize, maximise, magnet ---------------------------------------

function replaceLeaf(node: LayoutNode, paneId: string, make: (leaf: LeafNode) => LayoutNode): LayoutNode {
  if (node.type === 'LEAF') return node.paneId === paneId ? make(node) : node;
  const first = replaceLeaf(node.first, paneId, make);
  const second = first === node.first ? replaceLeaf(node.second, paneId, make) : node.second;
  return first === node.first && second === node.second ? node : { ...node, first, second };
}

export function splitPane(workspace: Workspace, paneId: string, direction: SplitDirection): Workspace {
  const leaves = leafPaneIds(workspace.root);
  if (leaves.length >= MAX_PANES || !leaves.includes(paneId) || !hasOwn(workspace.panes, paneId)) return workspace;
  const source = workspace.panes[paneId]!;
  const taken = takenIds(workspace.root, workspace.panes);
  const newPaneId = allocateUniqueId('pane', taken);
  taken.add(newPaneId);
  const splitId = allocateUniqueId('split', taken);
  const pane = createPaneConfig(newPaneId, { ...source, paneId: newPaneId, timeframe: companionTimeframe(source.timeframe), compareSymbols: [] });
  const root = replaceLeaf(workspace.root, paneId, (leaf) => ({
    type: 'SPLIT',
    id: splitId,
    direction,
    ratio: 0.5,
    first: leaf,
    second: { type: 'LEAF', paneId: newPaneId },
  }));
  return { root, panes: { ...workspace.panes, [newPaneId]: pane }, activePaneId: newPaneId, maximizedPaneId: null };
}

function withoutLeaf(node: LayoutNode, paneId: string): LayoutNode | null {
  if (node.type === 'LEAF') return node.paneId === paneId ? null : node;
  const first = withoutLeaf(node.first, paneId);
  if (first === null) return node.second;
  const second = withoutLeaf(node.second, paneId);
  if (second === null) return node.first;
  return first === node.first && second === node.second ? node : { ...node, first, second };
}

export function removePane(workspace: Workspace, paneId: string): Workspace {
  const leaves = leafPaneIds(workspace.root);
  if (leaves.length <= 1 || !leaves.includes(paneId)) return workspace;
  const root = withoutLeaf(workspace.root, paneId)!;
  const panes: Record<string, PaneConfig> = {};
  for (const [id, pane] of Object.entries(workspace.panes)) {
    if (id !== paneId) putPane(panes, id, pane);
  }
  const remaining = leafPaneIds(root);
  const activePaneId =
    workspace.activePaneId === paneId || !remaining.includes(workspace.activePaneId) ? remaining[0]! : workspace.activePaneId;
  const maximizedPaneId = workspace.maximizedPaneId === paneId || remaining.length === 1 ? null : workspace.maximizedPaneId;
  return { root, panes, activePaneId, maximizedPaneId };
}

export function setSplitRatio(root: LayoutNode, splitId: string, ratio: number): LayoutNode {
  if (!Number.isFinite(ratio)) return root;
  const next = clampRatio(ratio);
  const walk = (node: LayoutNode): LayoutNode => {
    if (node.type === 'LEAF') return node;
    if (node.id === splitId) return Math.abs(next - node.ratio) < 0.0001 ? node : { ...node, ratio: next };
    const first = walk(node.first);
    const second = first === node.first ? walk(node.second) : node.second;
    return first === node.first && second === node.second ? node : { ...node, first, second };
  };
  return walk(root);
}

export function toggleMaximizedPane(workspace: Workspace, paneId: string): Workspace {
  const leaves = leafPaneIds(workspace.root);
  if (leaves.length <= 1 || !leaves.includes(paneId)) {
    return workspace.maximizedPaneId === null ? workspace : { ...workspace, maximizedPaneId: null };
  }
  return { ...workspace, activePaneId: paneId, maximizedPaneId: workspace.maximizedPaneId === paneId ? null : paneId };
}

export function setMagnetModeForAll(workspace: Workspace, magnetMode: MagnetMode): Workspace {
  let changed = false;
  const panes: Record<string, PaneConfig> = {};
  for (const [id, pane] of Object.entries(workspace.panes)) {
    const next = pane.magnetMode === magnetMode ? pane : { ...pane, magnetMode };
    if (next !== pane) changed = true;
    putPane(panes, id, next);
  }
  return changed ? { ...workspace, panes } : workspace;
}

// ---- Stored text -------------------------------------------------------------------

export function serializeWorkspace(workspace: Workspace): string {
  return JSON.stringify({ version: WORKSPACE_VERSION, root: workspace.root, panes: workspace.panes, activePaneId: workspace.activePaneId });
}

const TIMEFRAME_PATTERN = /^[1-9]\d{0,2}[smhdwM]$/;

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

function boolOr(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

function repairPane(paneId: string, stored: Record<string, unknown>): PaneConfig {
  const tf = stored['timeframe'];
  const indicators = stored['indicators'];
  const compare = stored['compareSymbols'];
  return createPaneConfig(paneId, {
    symbolId: stored['symbolId'] as SymbolId,
    timeframe: typeof tf === 'string' && TIMEFRAME_PATTERN.test(tf.trim()) ? tf.trim() : DEFAULT_TIMEFRAME,
    adjustment: oneOf(stored['adjustment'], ADJUSTMENT_MODES, 'QFQ'),
    scaleMode: oneOf(stored['scaleMode'], SCALE_MODES, 'LINEAR'),
    scalePriceOnly: boolOr(stored['scalePriceOnly'], true),
    candleStyle: oneOf(stored['candleStyle'], CANDLE_STYLES, 'SOLID'),
    magnetMode: oneOf(stored['magnetMode'], MAGNET_MODES, 'WEAK'),
    regularHours: stored['regularHours'] === true,
    showVolume: boolOr(stored['showVolume'], true),
    showOverlayLabels: boolOr(stored['showOverlayLabels'], true),
    linkGroup: oneOf(stored['linkGroup'], LINK_GROUPS, 'BLUE'),
    syncSymbol: boolOr(stored['syncSymbol'], true),
    syncCrosshair: boolOr(stored['syncCrosshair'], true),
    syncTimeframe: boolOr(stored['syncTimeframe'], false),
    syncViewport: boolOr(stored['syncViewport'], false),
    // One malformed entry must not take the whole pane (and with it every start) down:
    // only entries of the shape a pane can draw survive.
    indicators: Array.isArray(indicators) ? indicators.filter(isStoredIndicatorEntry) : undefined,
    compareSymbols: Array.isArray(compare) ? compare.filter(isCanonicalSymbolId) : [],
  });
}

/** The workspace of a stored text, repaired field by field; nothing when its shape is broken. */
export function parseWorkspace(text: string): Workspace | null {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isPlainObject(data) || !isPlainObject(data['panes'])) return null;
  const storedPanes = data['panes'];
  const seenPanes = new Set<string>();
  const seenSplits = new Set<string>();
  const order: string[] = [];

  const check = (node: unknown, depth: number): LayoutNode | null => {
    // A stored tree nested beyond any real layout is damage, not a workspace.
    if (depth > 64 || !isPlainObject(node)) return null;
    if (node['type'] === 'LEAF') {
      const id = node['paneId'];
      if (typeof id !== 'string' || id === '' || !hasOwn(storedPanes, id) || seenPanes.has(id)) return null;
      const pane = storedPanes[id];
      if (!isPlainObject(pane) || !isCanonicalSymbolId(pane['symbolId'])) return null;
      seenPanes.add(id);
      order.push(id);
      return { type: 'LEAF', paneId: id };
    }
    if (node['type'] === 'SPLIT') {
      const id = node['id'];
      const direction = node['direction'];
      const ratio = node['ratio'];
      if (typeof id !== 'string' || id === '' || seenSplits.has(id)) return null;
      if (direction !== 'HORIZONTAL' && direction !== 'VERTICAL') return null;
      if (typeof ratio !== 'number' || !Number.isFinite(ratio)) return null;
      seenSplits.add(id);
      const first = check(node['first'], depth + 1);
      if (first === null) return null;
      const second = check(node['second'], depth + 1);
      if (second === null) return null;
      return { type: 'SPLIT', id, direction, ratio: clampRatio(ratio), first, second };
    }
    return null;
  };

  const root = check(data['root'], 0);
  if (root === null) return null;
  const panes: Record<string, PaneConfig> = {};
  for (const id of order) {
    const pane = repairPane(id, storedPanes[id] as Record<string, unknown>);
    putPane(panes, id, pane);
  }
  const active = data['activePaneId'];
  const activePaneId = typeof active === 'string' && seenPanes.has(active) ? active : order[0]!;
  return { root, panes, activePaneId, maximizedPaneId: null };
}
