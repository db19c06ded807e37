// The one module through which the workspace and the chart panes reach the core. Each
// wrapper names its command and argument keys once, fills defaults, decodes the binary
// payloads through the chart engine's decoders and hands back plain objects. Nothing is
// cached here: the core's chart sessions and stores hold the state.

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
import { Channel, invoke, isDesktopShell, listen } from '../platform';
import { normaliseCommandError } from './api_error';
import { isTimeframeSupported } from './timeframe_support';
import type {
  AdjustmentMode,
  DetachedWindowRequest,
  IndicatorInstance,
  IndicatorSpecRequest,
  IndicatorTemplate,
  IndicatorTemplateRecord,
  JsonObject,
  LinkGroup,
  LiveChartEvent,
  MarketStreamStatus,
  ProviderConfigUpdate,
  ProviderStatus,
  QuoteSnapshot,
  SymbolId,
  Timeframe,
  WindowInfo,
} from './types';

export { ApiError, normaliseCommandError } from './api_error';
export { runSerialByKey, whenSerialIdle } from './serial_queue';
export { isDesktopShell };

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

type Args = Record<string, unknown>;

function now(): number {
  return performance.now();
}

function call<T>(cmd: string, args: Args = {}): Promise<T> {
  return invoke<T>(cmd, args);
}

/** Fire-and-forget: the caller never waits and a failure is of no interest to anyone. */
function send(cmd: string, args: Args): void {
  invoke(cmd, args).catch(() => undefined);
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

// ---------------------------------------------------------------------------------
// Symbols, bars and indicators

export function searchLocalSymbols(query: string, market: string | null): Promise<unknown[]> {
  return call('search_local_symbols', { query, market });
}

export function listSymbols(query = '', market: string | null = null, providerId?: string): Promise<unknown[]> {
  const args: Args = { query, market };
  if (providerId !== undefined) args.providerId = providerId;
  return call('list_symbols', args);
}

export function listIndicators(): Promise<unknown[]> {
  return call('list_indicators');
}

export async function fetchBars(
  symbolId: SymbolId,
  timeframe: Timeframe,
  limit = 5000,
  adjustment: AdjustmentMode | string = 'NONE',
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
  const cmd = planChart ? 'fetch_plan_chart_bars' : 'fetch_bars_binary';
  let payload: unknown;
  try {
    payload = await call(cmd, {
      regularHours,
      background,
      filter: filter === 'ALL' ? null : filter,
      symbolId,
      timeframe,
      limit,
      adjustment,
      forceRefresh,
      sessionKey,
      progressive,
    });
  } catch (e) {
    throw normaliseCommandError(e);
  }
  const ipcMs = now() - start;
  const bars = decodeBarsPayload(asPayload(payload));
  let meta: ChartMeta | null = null;
  try {
    meta = (await call<ChartMeta | null>('fetch_last_bar_meta', { sessionKey, symbolId, timeframe })) ?? null;
  } catch {
    // The bars are good without their metadata; the pane simply shows no notes.
    meta = null;
  }
  return { bars, ipcMs, byteLength: byteLengthOf(payload), meta };
}

export async function fetchEarlierChartPage(
  symbolId: SymbolId,
  timeframe: Timeframe,
  limit = 3000,
  adjustment: AdjustmentMode | string = 'NONE',
  sessionKey = DEFAULT_SESSION_KEY,
  background = false,
  lookahead = 0,
): Promise<ChartPageResult> {
  const start = now();
  requireTimeframe(symbolId, timeframe);
  let payload: unknown;
  try {
    payload = await call('fetch_earlier_chart_page', {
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
  const payload = await call('snapshot_session_bars', { sessionKey });
  const bars = decodeBarsPayload(asPayload(payload));
  // Only intraday bars of session markets carry notes that a resync can change.
  const wantsMeta = !symbolId.startsWith('CRYPTO:') && timeframeToMs(timeframe) < DAY_MS;
  const meta = wantsMeta
    ? ((await call<ChartMeta | null>('fetch_last_bar_meta', { sessionKey, symbolId, timeframe })) ?? null)
    : null;
  return { bars, ipcMs: now() - start, byteLength: byteLengthOf(payload), meta };
}

export async function indicatorWarmupBars(specs: readonly IndicatorSpecRequest[]): Promise<number> {
  if (specs.length === 0) return 0;
  return call<number>('indicator_warmup_bars', { specs });
}

export async function computeChartIndicators(
  sessionKey: string,
  specs: readonly IndicatorSpecRequest[],
): Promise<IndicatorComputeResult> {
  const start = now();
  const payload = await call('compute_chart_indicators', { sessionKey, specs });
  const data = decodeIndicatorSeries(asPayload(payload));
  return { data, ipcMs: now() - start, byteLength: byteLengthOf(payload) };
}

export async function getAdjustmentScale(
  symbolId: SymbolId,
  timeframe: Timeframe,
  adjustment: AdjustmentMode | string,
  sessionKey = DEFAULT_SESSION_KEY,
  asOfUtcMs?: number,
): Promise<unknown> {
  // Crypto prices are never adjusted; only A-shares need their drawing price basis
  // even without adjustment.
  if (symbolId.startsWith('CRYPTO:')) return null;
  if (adjustment === 'NONE' && !symbolId.startsWith('CN:')) return null;
  const args: Args = { symbolId, timeframe, adjustment, sessionKey };
  if (asOfUtcMs !== undefined) args.asOfUtcMs = asOfUtcMs;
  return call('get_adjustment_scale', args);
}

export function closeChartSession(sessionKey: string): Promise<void> {
  return invoke('close_chart_session', { sessionKey }).then(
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

async function subscribeWithChannels(
  cmd: string,
  args: Args,
  channels: { drop(): void }[],
  unsubscribe: (subId: unknown) => void,
): Promise<() => void> {
  let subId: unknown;
  try {
    subId = await call(cmd, args);
  } catch (e) {
    for (const ch of channels) ch.drop();
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    unsubscribe(subId);
    for (const ch of channels) ch.drop();
  };
}

export async function subscribeLiveChartStream(
  subKey: string,
  symbolId: SymbolId,
  timeframe: Timeframe,
  adjustment: AdjustmentMode | string,
  onEvent: (message: LiveChartEvent) => void,
  onStatus?: (status: MarketStreamStatus) => void,
): Promise<() => void> {
  requireTimeframe(symbolId, timeframe);
  const events = new Channel<LiveChartEvent>((m) => onEvent(withNumericVolume(m)));
  const statuses = new Channel<MarketStreamStatus>((s) => onStatus?.(s));
  return subscribeWithChannels(
    'subscribe_live_chart_stream',
    { subKey, symbolId, timeframe, adjustment, onEvent: events, onStatus: statuses },
    [events, statuses],
    // The core ends the stream only while this id still owns the key, so a late call
    // never stops a newer stream of the same pane.
    (subId) => send('unsubscribe_live_bars', { subKey, subId }),
  );
}

// ---------------------------------------------------------------------------------
// Data sources and network

export function listProviderStatuses(): Promise<ProviderStatus[]> {
  return call('list_provider_statuses');
}

export function getNetworkProxy(): Promise<string | null> {
  return call('get_network_proxy');
}

function trimmedOrNull(text: string | null | undefined): string | null {
  if (typeof text !== 'string') return null;
  const t = text.trim();
  return t.length > 0 ? t : null;
}

export function setNetworkProxy(proxyUrl?: string | null): Promise<string | null> {
  return call('set_network_proxy', { proxyUrl: trimmedOrNull(proxyUrl) });
}

export function addMarketApi(
  market: string,
  endpointUrl: string,
  apiKey: string | null,
  providerHint?: string | null,
): Promise<{ id: string; [field: string]: unknown }> {
  return call('add_market_api', {
    market,
    endpointUrl,
    apiKey: trimmedOrNull(apiKey),
    providerHint: typeof providerHint === 'string' && providerHint.length > 0 ? providerHint : null,
  });
}

export function forgetSavedEndpoint(providerId: string, endpointUrl: string): Promise<unknown> {
  return call('forget_saved_endpoint', { providerId, endpointUrl });
}

export function preferChartSource(market: string, providerId: string): Promise<unknown> {
  return call('prefer_chart_source', { market, providerId });
}

export function updateProviderConfig(update: ProviderConfigUpdate): Promise<unknown> {
  return call('update_provider_config', {
    providerId: update.providerId,
    enabled: update.enabled,
    apiKey: update.apiKey ?? null,
    clearApiKey: update.clearApiKey ?? false,
    endpointUrl: update.endpointUrl ?? null,
  });
}

export function onMarketProviderChanged(handler: (payload: unknown) => void): Promise<() => void> {
  return listen('market-provider-changed', (e) => handler(e.payload));
}

// ---------------------------------------------------------------------------------
// Indicator templates and custom indicators

const BUILT_IN_KINDS: ReadonlySet<string> = new Set([
  'SMA', 'EMA', 'WMA', 'BOLL', 'VWAP', 'VOL', 'MACD', 'RSI', 'RS', 'KDJ',
  'ATR', 'OBV', 'ADX', 'SUPERTREND', 'EMA_RIBBON', 'SESSION_HL', 'DONCHIAN', 'FVG', 'SMC',
]);

/** A stored built-in indicator instance; custom-formula instances do not pass. */
export function isValidIndicatorInstance(value: unknown): value is IndicatorInstance {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.instanceId === 'string' &&
    typeof v.kind === 'string' &&
    BUILT_IN_KINDS.has(v.kind) &&
    typeof v.visible === 'boolean' &&
    typeof v.params === 'object' &&
    v.params !== null &&
    !Array.isArray(v.params)
  );
}

/** A stored template as the screens use it, or null when its payload is unreadable. */
export function parseIndicatorTemplate(record: IndicatorTemplateRecord): IndicatorTemplate | null {
  let items: unknown;
  try {
    items = JSON.parse(record.payloadJson);
  } catch {
    return null;
  }
  if (!Array.isArray(items)) return null;
  return {
    id: record.id,
    name: record.name,
    items: items.filter(isValidIndicatorInstance),
    updatedAtMs: record.updatedAtMs,
  };
}

export async function listIndicatorTemplates(): Promise<IndicatorTemplate[]> {
  const records = await call<IndicatorTemplateRecord[]>('list_indicator_templates');
  const out: IndicatorTemplate[] = [];
  // One damaged template is left out rather than taking the whole list down.
  for (const r of Array.isArray(records) ? records : []) {
    const t = r && typeof r.payloadJson === 'string' ? parseIndicatorTemplate(r) : null;
    if (t) out.push(t);
  }
  return out;
}

export async function saveIndicatorTemplate(
  id: string,
  name: string,
  items: IndicatorInstance[],
): Promise<IndicatorTemplate> {
  const saved = await call<IndicatorTemplateRecord>('save_indicator_template', {
    id,
    name,
    payloadJson: JSON.stringify(items),
  });
  return { id: saved.id, name: saved.name, items, updatedAtMs: saved.updatedAtMs };
}

export async function deleteIndicatorTemplate(id: string): Promise<void> {
  await call('delete_indicator_template', { id });
}

export function listCustomIndicators(): Promise<unknown[]> {
  return call('list_custom_indicators');
}

export function validateCustomIndicator(source: string): Promise<unknown> {
  return call('validate_custom_indicator', { source });
}

export function saveCustomIndicator(record: unknown): Promise<{ record: unknown; metadata: unknown }> {
  return call('save_custom_indicator', { record });
}

export async function deleteCustomIndicator(id: string): Promise<void> {
  await call('delete_custom_indicator', { id });
}

/**
 * Listens to formula changes and returns its dispose at once. A dispose that runs
 * before the registration completes removes the listener as soon as it arrives, so no
 * listener outlives its owner.
 */
export function onCustomIndicatorsChanged(callback: () => void): () => void {
  let disposed = false;
  let unlisten: (() => void) | null = null;
  listen('custom-indicators-changed', () => {
    if (!disposed) callback();
  }).then(
    (stop) => {
      if (disposed) stop();
      else unlisten = stop;
    },
    () => undefined,
  );
  return () => {
    if (disposed) return;
    disposed = true;
    unlisten?.();
    unlisten = null;
  };
}

// ---------------------------------------------------------------------------------
// Drawings: every write names the window that made it, so the core's commit notice
// reaches only the other windows.

export function listDrawings(symbolId: SymbolId): Promise<unknown[]> {
  return call('list_drawings', { symbolId });
}

export function upsertDrawing(
  drawing: unknown,
  sourceWindowId: string,
  expectedRevision?: number,
  restore = false,
): Promise<unknown> {
  const args: Args = { drawing, sourceWindowId };
  if (expectedRevision !== undefined) args.expectedRevision = expectedRevision;
  args.restore = restore;
  return call('upsert_drawing', args);
}

export async function upsertDrawingsBatch(drawings: readonly unknown[], sourceWindowId: string): Promise<number> {
  if (drawings.length === 0) return 0;
  return call<number>('upsert_drawings_batch', { drawings, sourceWindowId });
}

export async function reorderDrawings(
  symbolId: SymbolId,
  orderedIds: readonly string[],
  sourceWindowId: string,
): Promise<void> {
  if (orderedIds.length === 0) return;
  await call('reorder_drawings', { symbolId, orderedIds, sourceWindowId });
}

export function deleteDrawing(
  symbolId: SymbolId,
  drawingId: string,
  sourceWindowId: string,
  expectedRevision?: number,
): Promise<unknown> {
  const args: Args = { drawingId, symbolId, sourceWindowId };
  if (expectedRevision !== undefined) args.expectedRevision = expectedRevision;
  return call('delete_drawing', args);
}

export function clearSymbolDrawings(
  symbolId: SymbolId,
  sourceWindowId: string,
  expectedRevisions?: Record<string, number>,
): Promise<unknown> {
  const args: Args = { symbolId, sourceWindowId };
  if (expectedRevisions !== undefined) args.expectedRevisions = expectedRevisions;
  return call('clear_symbol_drawings', args);
}

// ---------------------------------------------------------------------------------
// Watchlists and quotes

export function listWatchlistGroups(): Promise<unknown[]> {
  return call('list_watchlist_groups');
}

export function saveWatchlistGroup(group: unknown, sourceWindowId: string): Promise<unknown> {
  return call('save_watchlist_group', { group, sourceWindowId });
}

export function renameWatchlistGroup(groupId: string, name: string, sourceWindowId: string): Promise<unknown> {
  return call('rename_watchlist_group', { groupId, name, sourceWindowId });
}

export function deleteWatchlistGroup(groupId: string, sourceWindowId: string): Promise<unknown> {
  return call('delete_watchlist_group', { groupId, sourceWindowId });
}

export function setWatchlistGroupSymbols(
  groupId: string,
  symbols: readonly SymbolId[],
  sourceWindowId: string,
): Promise<unknown> {
  return call('set_watchlist_group_symbols', { groupId, symbols, sourceWindowId });
}

export async function quoteIssues(symbols: readonly SymbolId[]): Promise<Record<SymbolId, string>> {
  if (symbols.length === 0) return {};
  return call('quote_issues', { symbols });
}

export function fetchQuoteRound(symbols: readonly SymbolId[]): Promise<QuoteSnapshot[]> {
  return call('fetch_quote_round', { symbols });
}

export function setWatchlistViewport(watcherId: string, symbolIds: readonly SymbolId[]): Promise<QuoteSnapshot[]> {
  return call('set_watchlist_viewport', { watcherId, symbolIds });
}

export function subscribeWatchlistQuotes(
  watcherId: string,
  onQuote: (quote: QuoteSnapshot) => void,
): Promise<() => void> {
  const quotes = new Channel<QuoteSnapshot>((q) => onQuote(q));
  return subscribeWithChannels(
    'subscribe_watchlist_quotes',
    { watcherId, onQuote: quotes },
    [quotes],
    (subId) => send('unsubscribe_watchlist_quotes', { watcherId, subId }),
  );
}

// ---------------------------------------------------------------------------------
// Workspace layouts, sync bus and windows

export function listWorkspaceLayouts(): Promise<unknown[]> {
  return call('list_workspace_layouts');
}

export function saveWorkspaceLayout(layout: unknown): Promise<unknown> {
  return call('save_workspace_layout', { layout });
}

export async function setActiveWorkspaceLayout(layoutId: string): Promise<void> {
  await call('set_active_workspace_layout', { layoutId });
}

export async function deleteWorkspaceLayout(layoutId: string): Promise<void> {
  await call('delete_workspace_layout', { layoutId });
}

export function subscribeSyncBus(windowId: string, onEvent: (message: JsonObject) => void): Promise<() => void> {
  const messages = new Channel<JsonObject>((m) => onEvent(m));
  return subscribeWithChannels(
    'subscribe_sync_bus',
    { windowId, onEvent: messages },
    [messages],
    (subId) => send('unsubscribe_sync_bus', { windowId, subId }),
  );
}

export function publishCrosshairSync(
  sourceWindowId: string,
  sourcePaneId: string,
  linkGroup: LinkGroup,
  utcMs: number | null | undefined,
  visible: boolean,
): void {
  if (linkGroup === 'NONE') return;
  const at = visible && typeof utcMs === 'number' && Number.isFinite(utcMs) ? Math.round(utcMs) : null;
  send('publish_crosshair_sync', { sourceWindowId, sourcePaneId, linkGroup, utcMs: at, visible });
}

export function publishViewportSync(
  sourceWindowId: string,
  sourcePaneId: string,
  linkGroup: LinkGroup,
  centerUtcMs: number,
): void {
  if (linkGroup === 'NONE' || typeof centerUtcMs !== 'number' || !Number.isFinite(centerUtcMs)) return;
  send('publish_viewport_sync', { sourceWindowId, sourcePaneId, linkGroup, centerUtcMs: Math.round(centerUtcMs) });
}

export function publishLinkGroupSync(
  sourceWindowId: string,
  sourcePaneId: string,
  linkGroup: LinkGroup,
  symbolId?: SymbolId | null,
  timeframe?: Timeframe | null,
): void {
  if (linkGroup === 'NONE') return;
  send('publish_link_group_sync', {
    sourceWindowId,
    sourcePaneId,
    linkGroup,
    symbolId: symbolId ?? null,
    timeframe: timeframe ?? null,
  });
}

export function publishDrawingPreview(sourceWindowId: string, sourcePaneId: string, drawing: unknown): void {
  send('publish_drawing_preview', { sourceWindowId, sourcePaneId, drawing });
}

export function publishDrawingPreviewCleared(
  sourceWindowId: string,
  sourcePaneId: string,
  symbolId: SymbolId,
  drawingId: string,
): void {
  send('publish_drawing_preview_cleared', { sourceWindowId, sourcePaneId, symbolId, drawingId });
}

export function openDetachedWindow(request: DetachedWindowRequest): Promise<WindowInfo> {
  return call('open_detached_window', {
    symbolId: request.symbolId,
    timeframe: request.timeframe,
    linkGroup: request.linkGroup,
    adjustment: request.adjustment ?? 'QFQ',
    regularHours: request.regularHours ?? false,
    scaleMode: request.scaleMode ?? 'LINEAR',
    magnetMode: request.magnetMode ?? 'WEAK',
    ...(request.paneState ? { paneState: request.paneState } : {}),
  });
}

export async function setWindowTitle(label: string, title: string): Promise<void> {
  if (!isDesktopShell()) return;
  await invoke('set_window_title', { label, title }).catch(() => undefined);
}

export function listOpenWindows(): Promise<WindowInfo[]> {
  return call('list_open_windows');
}

export async function focusWindow(label: string): Promise<void> {
  if (!isDesktopShell()) return;
  await call('focus_window', { label });
}

export async function closeDetachedWindow(label: string): Promise<void> {
  if (!isDesktopShell()) return;
  await call('close_detached_window', { label });
}

// ---------------------------------------------------------------------------------
// Bridge studies, backups and downloads

export function fetchBridgeStudies(symbol: SymbolId, timeframe: Timeframe): Promise<unknown> {
  return call('fetch_bridge_studies', { symbol, timeframe });
}

export function exportWorkspaceBackup(includeSnapshots = true): Promise<JsonObject> {
  return call('export_workspace_backup', { includeSnapshots });
}

export function importWorkspaceBackup(payload: unknown): Promise<JsonObject> {
  return call('import_workspace_backup', { payload });
}

export function saveTextDownload(filename: string, contents: string): Promise<JsonObject> {
  return call('save_text_download', { filename, contents });
}

export function saveBase64Download(filename: string, base64Data: string): Promise<JsonObject> {
  return call('save_base64_download', { filename, base64Data });
}

export async function revealSavedFile(path: string): Promise<void> {
  if (!isDesktopShell()) return;
  await call('reveal_saved_file', { path });
}
