// The records the workspace reads from the core, with only the fields the front end
// looks at spelled out; anything else a record carries is handed through untouched.

import type { LinkGroup, Market } from '../../chart-engine/domain';
import type { MagnetMode } from '../../chart-engine/interaction';
import type { PriceScaleMode } from '../../chart-engine/price_scale';

export type SymbolId = string;
export type Timeframe = string;
export type AdjustmentMode = 'NONE' | 'QFQ' | 'HFQ';
export type SessionKind = 'REGULAR' | 'PRE' | 'POST' | 'OVERNIGHT' | 'CONTINUOUS' | 'LUNCH_BREAK';

export type JsonObject = Record<string, unknown>;

export interface TimeframeRange {
  unit: string;
  min: number;
  max: number;
}

export interface ChartRoute {
  market: string;
  exchange: string;
  selected: boolean;
}

export interface ProviderStatus {
  id: string;
  enabled: boolean;
  markets?: Market[];
  timeframeRanges?: TimeframeRange[] | null;
  chartRoutes?: ChartRoute[] | null;
  [field: string]: unknown;
}

export interface PricePoint {
  price: number;
  /** When the price was made; null where the source does not tell. */
  time: number | null;
}

export interface Volume24h {
  base: number | null;
  quote: number | null;
  contracts: number | null;
}

export interface QuoteFacts {
  provider?: string;
  session?: SessionKind | string;
  marketClosed?: boolean;
  regular?: PricePoint | null;
  dayBase?: PricePoint | null;
  extendedBase?: PricePoint | null;
  rollingBase?: PricePoint | null;
  volume24h?: Volume24h | null;
  dayLots?: number | null;
  delayMinutes?: number | null;
  requestMs?: number | null;
  error?: string | null;
}

export interface QuoteSnapshot {
  symbol: SymbolId;
  last: number;
  changePct?: number | null;
  volume?: number | null;
  ts: number | null;
  receivedAt: number;
  source: 'ticker' | 'candle' | 'cache' | string;
  facts?: QuoteFacts | null;
  /** Read from the source's day bar: `ts` is the bar's open, `receivedAt` when it was fetched. */
  dayBar?: boolean;
}

export interface WindowInfo {
  label: string;
  title: string;
  isMain: boolean;
}

export interface IndicatorInstance {
  instanceId: string;
  kind: string;
  visible: boolean;
  params: Record<string, unknown>;
  [field: string]: unknown;
}

export interface IndicatorSpecRequest {
  kind: string;
  params: Record<string, unknown>;
}

export interface IndicatorTemplate {
  id: string;
  name: string;
  items: IndicatorInstance[];
  updatedAtMs: number;
}

export interface IndicatorTemplateRecord {
  id: string;
  name: string;
  payloadJson: string;
  updatedAtMs: number;
}

export interface DetachedWindowRequest {
  symbolId: SymbolId;
  timeframe: Timeframe;
  linkGroup: LinkGroup;
  adjustment?: AdjustmentMode;
  regularHours?: boolean;
  scaleMode?: PriceScaleMode;
  magnetMode?: MagnetMode;
  /** The pane's studies and looks, for the copy to show them too. */
  paneState?: string;
}

export interface ProviderConfigUpdate {
  providerId: string;
  enabled: boolean;
  apiKey?: string | null;
  clearApiKey?: boolean;
  endpointUrl?: string | null;
}

/** A symbol as a source lists it: its id and the facts the chart needs to show it. */
export interface SymbolInfo {
  id: string;
  meta?: { pricePrecision?: number; tickSize?: number; timezone?: string; supportsAdjustment?: boolean; [k: string]: unknown } | null;
  [field: string]: unknown;
}

/** One message of a live chart stream; `event` is tagged by `type`. */
export interface LiveChartEvent {
  event: { type: string; bar?: { volume?: number | null; [field: string]: unknown }; [field: string]: unknown };
  [field: string]: unknown;
}

export type MarketStreamStatus = string;
