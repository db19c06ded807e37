// A chart pane's record as the workspace stores it and every part of the page reads it:
// its fields and their allowed values, the checks a stored value must pass, and the
// "look" a detached copy of a pane takes over through its window address.

import type { LinkGroup } from '../../chart-engine/domain';
import type { MagnetMode } from '../../chart-engine/interaction';
import type { PriceScaleMode } from '../../chart-engine/price_scale';
import type { CandleStyle } from '../../chart-engine/render_input';
import type { IndicatorMeta } from './indicator_catalog';
import type { AdjustmentMode, IndicatorInstance, SymbolId, SymbolInfo, Timeframe } from './records';

export type PaneConfig = {
  paneId: string;
  symbolId: SymbolId;
  timeframe: Timeframe;
  adjustment: AdjustmentMode;
  scaleMode: PriceScaleMode;
  scalePriceOnly: boolean;
  candleStyle: CandleStyle;
  magnetMode: MagnetMode;
  regularHours: boolean;
  showVolume: boolean;
  showOverlayLabels: boolean;
  linkGroup: LinkGroup;
  syncSymbol: boolean;
  syncCrosshair: boolean;
  syncTimeframe: boolean;
  syncViewport: boolean;
  indicators: IndicatorInstance[];
  compareSymbols: SymbolId[];
};

export const ADJUSTMENT_MODES: readonly AdjustmentMode[] = ['NONE', 'QFQ', 'HFQ'];
export const SCALE_MODES: readonly PriceScaleMode[] = ['LINEAR', 'LOG', 'PERCENTAGE'];
export const CANDLE_STYLES: readonly CandleStyle[] = ['SOLID', 'HOLLOW', 'HEIKIN_ASHI', 'LINE', 'AREA'];
export const MAGNET_MODES: readonly MagnetMode[] = ['OFF', 'WEAK', 'STRONG'];

export function isCanonicalSymbolId(text: unknown): text is SymbolId {
  if (typeof text !== 'string') return false;
  const parts = text.split(':');
  return parts.length === 3 && (parts[0] === 'CN' || parts[0] === 'US' || parts[0] === 'CRYPTO') && parts[1] !== '' && parts[2] !== '';
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** A copy that shares no mutable object with the original instance. */
export function copyIndicatorInstance(instance: IndicatorInstance): IndicatorInstance {
  const copy: IndicatorInstance = { ...instance, params: { ...(instance.params ?? {}) } };
  if (isPlainObject(instance['colors'])) copy['colors'] = { ...instance['colors'] };
  if (isPlainObject(instance['lineWidths'])) copy['lineWidths'] = { ...instance['lineWidths'] };
  return copy;
}

export function copyIndicators(list: readonly IndicatorInstance[]): IndicatorInstance[] {
  return list.map(copyIndicatorInstance);
}

/**
 * Whether a stored list entry can be drawn at all. The catalog decides later which kinds
 * draw; this only keeps out entries whose shape would throw while a pane renders.
 */
export function isStoredIndicatorEntry(value: unknown): value is IndicatorInstance {
  return (
    isPlainObject(value) &&
    typeof value['instanceId'] === 'string' &&
    typeof value['kind'] === 'string' &&
    typeof value['visible'] === 'boolean' &&
    isPlainObject(value['params'])
  );
}

/** What a detached copy of a pane takes over besides the fields its window address names. */
export type PaneLook = Pick<PaneConfig, 'indicators' | 'compareSymbols' | 'candleStyle' | 'showVolume' | 'showOverlayLabels' | 'scalePriceOnly'>;

/** The look of a pane as the text that travels to its detached copy. */
export function paneLookText(pane: PaneConfig): string {
  const look: PaneLook = {
    indicators: pane.indicators,
    compareSymbols: pane.compareSymbols,
    candleStyle: pane.candleStyle,
    showVolume: pane.showVolume,
    showOverlayLabels: pane.showOverlayLabels,
    scalePriceOnly: pane.scalePriceOnly,
  };
  return JSON.stringify(look);
}

/**
 * The look a detached window's address carries, field by field: what does not read is
 * left to the new pane's defaults, and only indicator entries a pane can draw survive.
 */
export function readPaneLook(text: string | null): Partial<PaneLook> {
  if (!text) return {};
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return {};
  }
  if (!isPlainObject(data)) return {};
  const look: Partial<PaneLook> = {};
  if (Array.isArray(data['indicators'])) look.indicators = copyIndicators(data['indicators'].filter(isStoredIndicatorEntry));
  if (Array.isArray(data['compareSymbols'])) look.compareSymbols = data['compareSymbols'].filter(isCanonicalSymbolId);
  const candle = data['candleStyle'];
  if (typeof candle === 'string' && (CANDLE_STYLES as readonly string[]).includes(candle)) look.candleStyle = candle as CandleStyle;
  for (const key of ['showVolume', 'showOverlayLabels', 'scalePriceOnly'] as const) {
    if (typeof data[key] === 'boolean') look[key] = data[key];
  }
  return look;
}

/** The plan whose scope a pane may show: its session filter applies where the scope matches. */
export interface PlanView {
  scope: { symbol: string; timeframe: string; adjustment: string; session?: string | null };
  [field: string]: unknown;
}

/** What a chart pane is given each render: its config and the page-wide facts it shows. */
export interface PaneInputs {
  windowId: string;
  tabId?: string;
  config: PaneConfig;
  isActive: boolean;
  isMultiPane: boolean;
  showHud: boolean;
  themeMode: 'light' | 'dark';
  priceColors?: 'greenUp' | 'redUp';
  symbols: readonly SymbolInfo[];
  providerRevision: number;
  indicatorCatalog: readonly IndicatorMeta[];
  planView?: PlanView | null;
  replayActive?: boolean;
}
