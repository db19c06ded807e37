// Symbols, bars, chart pages, indicator series and the live chart stream. Each wrapper
// fills defaults, decodes the binary payloads through the chart engine's decoders and
// hands back plain objects. Nothing is cached here: the core's chart sessions hold the
// state.

import {
  canInflate,
  decodeBarsPayload,
  decodeChartPage,
  decodeIndicatorPage,
  decodeIndicatorSeries,
  inflateIndicatorPart,
  type ColumnarBars,
  type IndicatorSeriesPayload,
} from '../../chart-engine/decoders';
import { DAY_MS, timeframeToMs } from '../../chart-engine/domain';
import { Channel } from '../platform';
import { normaliseCommandError } from '../model/api_error';
import { isTimeframeSupported } from '../model/timeframe_support';
import type {
  AdjustmentMode,
  IndicatorSpecRequest,
  JsonObject,
  LiveChartEvent,
  MarketStreamStatus,
  SessionKind,
  SymbolId,
  Timeframe,
} from '../model/records';
import { call, command, optional, required, returns, send } from './call';
import { subscribeWithChannels } from './subscriptions';
import type { Market } from '../../chart-engine/domain';

export const DEFAULT_SESSION_KEY = 'main-pane';

export type ChartMeta = JsonObject;

export interface BarsLoadResult {
  bars: ColumnarBars;
  ipcMs: number;
  byteLength: number;
  meta: ChartMeta | null;
}

export interface ChartPageResult {
  bars: ColumnarBars;
  meta: ChartMeta | null;
  byteLength: number;
  ipcMs: number;
  page: { indicators: IndicatorSeriesPayload[]; prefix: boolean; before: number; reason: number };
}

export interface IndicatorComputeResult {
  data: IndicatorSeriesPayload;
  ipcMs: number;
  byteLength: number;
}

type Adjustment = AdjustmentMode | string;

const SEARCH_LOCAL_SYMBOLS = command(
  'search_local_symbols',
  { query: required<string>(), market: optional<Market | string>() },
  returns<unknown[]>(),
);
const LIST_SYMBOLS = command(
  'list_symbols',
  { query: optional<string>(), market: optional<Market | string>(), providerId: optional<string>() },
  returns<unknown[]>(),
);
const FETCH_BARS_BINARY = command(
  'fetch_bars_binary',
  {
    symbolId: required<SymbolId>(),
    timeframe: required<Timeframe>(),
    limit: required<number>(),
    adjustment: optional<Adjustment>(),
    forceRefresh: optional<boolean>(),
    sessionKey: optional<string>(),
    progressive: optional<boolean>(),
    regularHours: optional<boolean>(),
    background: optional<boolean>(),
  },
  returns<unknown>(),
);
const FETCH_PLAN_CHART_BARS = command(
  'fetch_plan_chart_bars',
  {
    symbolId: required<SymbolId>(),
    timeframe: required<Timeframe>(),
    adjustment: required<Adjustment>(),
    sessionKey: required<string>(),
    filter: optional<SessionKind | string>(),
  },
  returns<unknown>(),
);
const FETCH_LAST_BAR_META = command(
  'fetch_last_bar_meta',
  { sessionKey: optional<string>(), symbolId: required<SymbolId>(), timeframe: required<Timeframe>() },
  returns<ChartMeta | null>(),
);
const FETCH_EARLIER_CHART_PAGE = command(
  'fetch_earlier_chart_page',
  {
    symbolId: required<SymbolId>(),
    timeframe: required<Timeframe>(),
    limit: required<number>(),
    adjustment: optional<Adjustment>(),
    sessionKey: optional<string>(),
    background: optional<boolean>(),
    lookahead: optional<number>(),
    acceptCompression: optional<boolean>(),
  },
  returns<unknown>(),
);
const SNAPSHOT_SESSION_BARS = command('snapshot_session_bars', { sessionKey: optional<string>() }, returns<unknown>());
const INDICATOR_WARMUP_BARS = command(
  'indicator_warmup_bars',
  { specs: required<readonly IndicatorSpecRequest[]>() },
  returns<number>(),
);
const COMPUTE_CHART_INDICATORS = command(
  'compute_chart_indicators',
  { sessionKey: required<string>(), specs: required<readonly IndicatorSpecRequest[]>() },
  returns<unknown>(),
);
const GET_ADJUSTMENT_SCALE = command(
  'get_adjustment_scale',
  {
    symbolId: required<SymbolId>(),
    timeframe: required<Timeframe>(),
    adjustment: required<Adjustment>(),
    sessionKey: optional<string>(),
    asOfUtcMs: optional<number>(),
  },
  returns<unknown>(),
);
const CLOSE_CHART_SESSION = command('close_chart_session', { sessionKey: required<string>() }, returns<void>());
const SUBSCRIBE_LIVE_CHART_STREAM = command(
  'subscribe_live_chart_stream',
  {
    subKey: required<string>(),
    symbolId: required<SymbolId>(),
    timeframe: required<Timeframe>(),
    adjustment: optional<Adjustment>(),
    onEvent: required<Channel<LiveChartEvent>>(),
    onStatus: required<Channel<MarketStreamStatus>>(),
  },
  returns<number>(),
);
const UNSUBSCRIBE_LIVE_BARS = command(
  'unsubscribe_live_bars',
  { subKey: required<string>(), subId: optional<number>() },
  returns<void>(),
);
const FETCH_BRIDGE_STUDIES = command(
  'fetch_bridge_studies',
  { symbol: required<SymbolId>(), timeframe: required<Timeframe>() },
  returns<unknown>(),
);

function now(): number {
  return performance.now();
}

function byteLengthOf(payload: unknown): number {
  if (payload instanceof ArrayBuffer) return payload.byteLength;
  if (ArrayBuffer.isView(payload)) return payload.byteLength;
  return 0;
}

function asPayload(payload: unknown): ArrayBuffer | ArrayBufferView {
  if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) return payload;
  // The decoders reject anything that is not bytes with their own text.
  return new ArrayBuffer(0);
}

export const UNSUPPORTED_TIMEFRAME = 'Unsupported timeframe: ';

function requireTimeframe(symbolId: SymbolId, timeframe: Timeframe): void {
  if (!isTimeframeSupported(symbolId, timeframe)) throw new Error(UNSUPPORTED_TIMEFRAME + timeframe);
}

export function searchLocalSymbols(query: string, market: string | null): Promise<unknown[]> {
  return call(SEARCH_LOCAL_SYMBOLS, { query, market });
}

export function listSymbols(query = '', market: string | null = null, providerId?: string): Promise<unknown[]> {
  return call(LIST_SYMBOLS, providerId === undefined ? { query, market } : { query, market, providerId });
}

export async function fetchBars(
  symbolId: SymbolId,
  timeframe: Timeframe,
  limit = 5000,
  adjustment: Adjustment = 'NONE',
  forceRefresh = false,
  sessionKey = DEFAULT_SESSION_KEY,
  progressive = false,
  filter: string | null = null,
  regularHours = false,
  background = false,
): Promise<BarsLoadResult> {
  const start = now();
  requireTimeframe(symbolId, timeframe);
  // "ALL" is the plan chart's choice of every session: still a plan-chart load, but
  // without a filter.
  const planChart = typeof filter === 'string' && filter.length > 0;
  let payload: unknown;
  try {
    payload = planChart
      ? await call(FETCH_PLAN_CHART_BARS, {
          symbolId,
          timeframe,
          adjustment,
          sessionKey,
          filter: filter === 'ALL' ? null : filter,
        })
      : await call(FETCH_BARS_BINARY, {
          symbolId,
          timeframe,
          limit,
          adjustment,
          forceRefresh,
          sessionKey,
          progressive,
          regularHours,
          background,
        });
  } catch (e) {
    throw normaliseCommandError(e);
  }
  const ipcMs = now() - start;
  // The load has stored its metadata by the time its bars arrive: asked for at once, it
  // travels while the bars are decoded. The bars are good without it; the pane then
  // simply shows no notes.
  const meta = call(FETCH_LAST_BAR_META, { sessionKey, symbolId, timeframe }).then(
    (m) => m ?? null,
    () => null,
  );
  const bars = decodeBarsPayload(asPayload(payload));
  return { bars, ipcMs, byteLength: byteLengthOf(payload), meta: await meta };
}

export async function fetchEarlierChartPage(
  symbolId: SymbolId,
  timeframe: Timeframe,
  limit = 3000,
  adjustment: Adjustment = 'NONE',
  sessionKey = DEFAULT_SESSION_KEY,
  background = false,
  lookahead = 0,
): Promise<ChartPageResult> {
  const start = now();
  requireTimeframe(symbolId, timeframe);
  let payload: unknown;
  try {
    payload = await call(FETCH_EARLIER_CHART_PAGE, {
      symbolId,
      timeframe,
      limit,
      adjustment,
      sessionKey,
      background,
      lookahead,
      acceptCompression: canInflate(),
    });
  } catch (e) {
    throw normaliseCommandError(e);
  }
  const page = decodeChartPage(asPayload(payload));
  let indicatorBytes: Uint8Array = page.indicatorPayload;
  if (indicatorBytes.byteLength > 0 && page.compressedIndicators) {
    // A copy of its own: the inflater must not see the rest of the page's buffer.
    indicatorBytes = await inflateIndicatorPart(new Uint8Array(indicatorBytes));
  }
  const indicators = decodeIndicatorPage(indicatorBytes);
  return {
    bars: page.bars,
    meta: (page.meta as ChartMeta | null) ?? null,
    byteLength: byteLengthOf(payload),
    ipcMs: now() - start,
    page: { indicators, prefix: page.prefix, before: page.before, reason: page.reason },
  };
}

export async function snapshotSessionBars(
  sessionKey: string,
  symbolId: SymbolId,
  timeframe: Timeframe,
): Promise<BarsLoadResult> {
  const start = now();
  const payload = await call(SNAPSHOT_SESSION_BARS, { sessionKey });
  const bars = decodeBarsPayload(asPayload(payload));
  // Only intraday bars of session markets carry notes that a resync can change.
  const wantsMeta = !symbolId.startsWith('CRYPTO:') && timeframeToMs(timeframe) < DAY_MS;
  const meta = wantsMeta ? ((await call(FETCH_LAST_BAR_META, { sessionKey, symbolId, timeframe })) ?? null) : null;
  return { bars, ipcMs: now() - start, byteLength: byteLengthOf(payload), meta };
}

export async function indicatorWarmupBars(specs: readonly IndicatorSpecRequest[]): Promise<number> {
  if (specs.length === 0) return 0;
  return call(INDICATOR_WARMUP_BARS, { specs });
}

export async function computeChartIndicators(
  sessionKey: string,
  specs: readonly IndicatorSpecRequest[],
): Promise<IndicatorComputeResult> {
  const start = now();
  const payload = await call(COMPUTE_CHART_INDICATORS, { sessionKey, specs });
  const data = decodeIndicatorSeries(asPayload(payload));
  return { data, ipcMs: now() - start, byteLength: byteLengthOf(payload) };
}

export async function getAdjustmentScale(
  symbolId: SymbolId,
  timeframe: Timeframe,
  adjustment: Adjustment,
  sessionKey = DEFAULT_SESSION_KEY,
  asOfUtcMs?: number,
): Promise<unknown> {
  // Crypto prices are never adjusted; only A-shares need their drawing price basis
  // even without adjustment.
  if (symbolId.startsWith('CRYPTO:')) return null;
  if (adjustment === 'NONE' && !symbolId.startsWith('CN:')) return null;
  const args = { symbolId, timeframe, adjustment, sessionKey };
  return call(GET_ADJUSTMENT_SCALE, asOfUtcMs === undefined ? args : { ...args, asOfUtcMs });
}

export function closeChartSession(sessionKey: string): Promise<void> {
  return call(CLOSE_CHART_SESSION, { sessionKey }).then(
    () => undefined,
    () => undefined,
  );
}

/** Volumes reach the chart engine as numbers or NaN, never null. */
function withNumericVolume(message: LiveChartEvent): LiveChartEvent {
  const ev = message?.event;
  if (ev && (ev.type === 'BarClosed' || ev.type === 'BarUpdated') && ev.bar && typeof ev.bar === 'object') {
    if (ev.bar.volume === null || ev.bar.volume === undefined) ev.bar.volume = Number.NaN;
  }
  return message;
}

export async function subscribeLiveChartStream(
  subKey: string,
  symbolId: SymbolId,
  timeframe: Timeframe,
  adjustment: Adjustment,
  onEvent: (message: LiveChartEvent) => void,
  onStatus?: (status: MarketStreamStatus) => void,
): Promise<() => void> {
  requireTimeframe(symbolId, timeframe);
  const events = new Channel<LiveChartEvent>((m) => onEvent(withNumericVolume(m)));
  const statuses = new Channel<MarketStreamStatus>((s) => onStatus?.(s));
  return subscribeWithChannels(
    () => call(SUBSCRIBE_LIVE_CHART_STREAM, { subKey, symbolId, timeframe, adjustment, onEvent: events, onStatus: statuses }),
    [events, statuses],
    // The core ends the stream only while this id still owns the key, so a late call
    // never stops a newer stream of the same pane.
    (subId) => send(UNSUBSCRIBE_LIVE_BARS, { subKey, subId }),
  );
}

export function fetchBridgeStudies(symbol: SymbolId, timeframe: Timeframe): Promise<unknown> {
  return call(FETCH_BRIDGE_STUDIES, { symbol, timeframe });
}
