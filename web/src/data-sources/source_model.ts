// What the data-source manager shows, derived from the core's provider statuses: one
// row per endpoint of every provider, the health tone of each row and of each market,
// the crypto venues, the labels, and the texts of the failures. Plain functions of the
// statuses, with no React and no DOM, so the tables in the tests pin them down.

import { cryptoVenues } from '../../chart-engine/domain';
import type { Locale } from '../model/locale';
import type { ProviderStatus } from '../model/records';
import { coreMessageText, errorMessage } from '../workspace/i18n/core_message';
import { isBridgeProvider } from '../workspace/source_names';
import { translate, type Translate } from '../workspace/i18n/translate';
import type { Market } from '../../chart-engine/domain';

export type Tone = 'disabled' | 'healthy' | 'pending' | 'degraded' | 'error';
export type SourceTab = 'ALL' | 'CRYPTO' | 'US' | 'CN' | 'BRIDGE';

export const MARKETS: readonly Market[] = ['CRYPTO', 'US', 'CN'];

/** The core's connection health of one provider, tagged by `state`. */
export interface ConnectionHealth {
  state: string;
  latencyMs?: number;
  error?: string | null;
}

export interface SavedEndpoint {
  endpointUrl: string;
  hasApiKey: boolean;
}

export interface SourceChartRoute {
  market: string;
  exchange?: string;
  selected?: boolean;
  selectable?: boolean;
}

/** The fields of a provider status that the manager reads. */
export interface SourceStatus extends ProviderStatus {
  endpointUrl?: string | null;
  hasApiKey?: boolean;
  presetEndpoint?: string | null;
  savedEndpoints?: SavedEndpoint[];
  requiresApiKey?: boolean;
  supportsWebsocket?: boolean;
  connection?: ConnectionHealth | null;
  activeUpstreamStreams?: number;
  rateLimitRemaining?: number;
  rateLimitCapacity?: number;
  lastError?: string | null;
  lastSyncMs?: number | null;
  catalogSize?: number | null;
}

export interface EndpointRow {
  provider: SourceStatus;
  market: Market;
  url: string;
  active: boolean;
  hasKey: boolean;
  isPreset: boolean;
  isBridge: boolean;
  isCurrentEndpoint: boolean;
  isPreferred: boolean;
  canSetPreferred: boolean;
  canRemove: boolean;
  canClearActiveKey: boolean;
}

// ---- tones ------------------------------------------------------------------------------

export function sourceTone(enabled: boolean, health: ConnectionHealth | null | undefined): Tone {
  if (!enabled) return 'disabled';
  const state = health?.state ?? 'checking';
  switch (state) {
    case 'healthy':
      return 'healthy';
    case 'checking':
    case 'retrying':
    case 'checkingStream':
      return 'pending';
    case 'streamUnavailable':
      return 'degraded';
    default:
      return 'error';
  }
}

export function combineTones(tones: readonly Tone[]): Tone {
  const rest = tones.filter((t) => t !== 'disabled');
  if (rest.length === 0) return 'disabled';
  for (const t of ['error', 'degraded', 'pending'] as const) if (rest.includes(t)) return t;
  return 'healthy';
}

// ---- rows -------------------------------------------------------------------------------


export const rowKey = (row: Pick<EndpointRow, 'provider' | 'url'>): string => `${row.provider.id}|${row.url}`;

export function endpointRows(statuses: readonly SourceStatus[], market: Market): EndpointRow[] {
  const rows: EndpointRow[] = [];
  for (const p of statuses) {
    if (!Array.isArray(p.markets) || !p.markets.includes(market)) continue;
    const isBridge = isBridgeProvider(p.id);
    const routes = ((p.chartRoutes ?? []) as SourceChartRoute[]).filter((r) => r.market === market && r.selectable === true);
    const isDefault = p.enabled && routes.some((r) => r.selected === true);
    const canBecomeDefault = p.enabled && routes.some((r) => r.selected !== true);

    const listed: { url: string; active: boolean; hasKey: boolean; current: boolean }[] = [];
    const has = (url: string) => listed.some((e) => e.url === url);
    if (typeof p.endpointUrl === 'string' && p.endpointUrl.length > 0)
      listed.push({ url: p.endpointUrl, active: p.enabled, hasKey: p.hasApiKey === true, current: true });
    for (const saved of p.savedEndpoints ?? []) {
      if (typeof saved?.endpointUrl !== 'string' || has(saved.endpointUrl)) continue;
      listed.push({ url: saved.endpointUrl, active: false, hasKey: saved.hasApiKey === true, current: false });
    }
    const preset = typeof p.presetEndpoint === 'string' && p.presetEndpoint.length > 0 ? p.presetEndpoint : null;
    if (preset !== null && !has(preset)) listed.push({ url: preset, active: false, hasKey: false, current: false });

    for (const e of listed) {
      const isPreset = preset !== null && preset === e.url;
      rows.push({
        provider: p,
        market,
        url: e.url,
        active: e.active,
        hasKey: e.hasKey,
        isPreset,
        isBridge,
        isCurrentEndpoint: e.current,
        isPreferred: e.active && isDefault,
        canSetPreferred: e.active && canBecomeDefault,
        canClearActiveKey: e.hasKey && e.current,
        canRemove: !e.active && (!isPreset || (e.hasKey && !e.current)),
      });
    }
  }
  return rows;
}

export const rowTone = (row: EndpointRow): Tone => (row.active ? sourceTone(true, row.provider.connection) : 'disabled');

export interface MarketSummary {
  market: Market;
  activeCount: number;
  healthyCount: number;
  degradedCount: number;
  errorCount: number;
  pendingCount: number;
  totalPresetCount: number;
  tone: Tone;
}

export interface OverallSummary {
  activeCount: number;
  healthyCount: number;
  degradedCount: number;
  errorCount: number;
  pendingCount: number;
  bridgeActiveCount: number;
  tone: Tone;
}

function countTones(rows: readonly EndpointRow[]) {
  const tones = rows.map((r) => sourceTone(true, r.provider.connection));
  return {
    activeCount: rows.length,
    healthyCount: tones.filter((t) => t === 'healthy').length,
    degradedCount: tones.filter((t) => t === 'degraded').length,
    errorCount: tones.filter((t) => t === 'error').length,
    pendingCount: tones.filter((t) => t === 'pending').length,
    tone: combineTones(tones),
  };
}

export interface SourceViews {
  rowsByMarket: Record<Market, EndpointRow[]>;
  activeRows: EndpointRow[];
  bridgeRows: EndpointRow[];
  summaries: Record<Market, MarketSummary>;
  overall: OverallSummary;
}

export function marketSummary(statuses: readonly SourceStatus[], rows: readonly EndpointRow[], market: Market): MarketSummary {
  const active = rows.filter((r) => r.active);
  const presets = new Set(
    statuses.filter((p) => p.markets?.includes(market) && typeof p.presetEndpoint === 'string' && p.presetEndpoint.length > 0).map((p) => p.id),
  );
  return { market, ...countTones(active), totalPresetCount: presets.size };
}

export function sourceViews(statuses: readonly SourceStatus[]): SourceViews {
  const rowsByMarket = { CRYPTO: [], US: [], CN: [] } as Record<Market, EndpointRow[]>;
  for (const m of MARKETS) rowsByMarket[m] = endpointRows(statuses, m);
  const all = MARKETS.flatMap((m) => rowsByMarket[m]);
  const activeRows = all.filter((r) => r.active);
  const bridgeRows = all.filter((r) => r.isBridge);
  const summaries = {} as Record<Market, MarketSummary>;
  for (const m of MARKETS) summaries[m] = marketSummary(statuses, rowsByMarket[m], m);
  const overall: OverallSummary = {
    ...countTones(activeRows),
    bridgeActiveCount: activeRows.filter((r) => r.isBridge).length,
    tone: combineTones(MARKETS.map((m) => summaries[m].tone)),
  };
  return { rowsByMarket, activeRows, bridgeRows, summaries, overall };
}

// ---- crypto venues ----------------------------------------------------------------------

export interface VenueGroup {
  venue: string;
  isBridge: boolean;
  rows: EndpointRow[];
  activeCount: number;
  totalProducts: number;
  healthTone: Tone;
}

const VENUE_ORDER = ['Binance', 'OKX', 'Bitget'];

export function cryptoVenueGroups(rows: readonly EndpointRow[], bridgeLabel: string, locale: Locale): VenueGroup[] {
  const groups = new Map<string, EndpointRow[]>();
  for (const row of rows) {
    const venue = cryptoVenues.find((v) => v.id === row.provider.id)?.venue ?? bridgeLabel;
    const list = groups.get(venue);
    if (list) list.push(row);
    else groups.set(venue, [row]);
  }
  const rank = (name: string) => {
    const at = VENUE_ORDER.indexOf(name);
    return at < 0 ? VENUE_ORDER.length : at;
  };
  const names = [...groups.keys()].sort((a, b) => rank(a) - rank(b) || (rank(a) === VENUE_ORDER.length ? a.localeCompare(b, locale) : 0));
  return names.map((venue) => {
    const list = groups.get(venue) ?? [];
    const active = list.filter((r) => r.active);
    return {
      venue,
      isBridge: venue === bridgeLabel,
      rows: list,
      activeCount: active.length,
      totalProducts: new Set(list.map((r) => r.provider.id)).size,
      healthTone: combineTones(active.map(rowTone)),
    };
  });
}

// ---- labels -----------------------------------------------------------------------------

export { isBridgeProvider, marketLabelKey, productLabel, providerLabel } from '../workspace/source_names';

/** The source a tile's "Quick enable" switches on. */
export const DEFAULT_PROVIDER: Record<Market, string> = { CRYPTO: 'binance', US: 'us-equities', CN: 'cn-equities' };

export const PROXY_PRESETS: readonly { label: string; url: string }[] = [
  { label: 'Clash :7890', url: 'http://127.0.0.1:7890' },
  { label: 'Surge :6152', url: 'http://127.0.0.1:6152' },
  { label: 'v2rayN :10809', url: 'http://127.0.0.1:10809' },
];

export const BRIDGE_DEFAULT_URL = 'http://127.0.0.1:8787';

/** A path as a shell reads it: bare when it can be, the home folder's "~/" outside the quotes. */
function shellPath(path: string): string {
  if (/^[\w./~+-]+$/.test(path)) return path;
  const quote = (text: string) => `"${text.replace(/[\\"$`]/g, '\\$&')}"`;
  return path.startsWith('~/') ? `~/${quote(path.slice(2))}` : quote(path);
}

/**
 * The line that starts the starter script on the port of the quick-connect address, so
 * that the address reaches it; the script's own 8787 while the field holds no address.
 */
export function bridgeRunCommand(scriptPath: string, bridgeUrl: string): string {
  let port = new URL(BRIDGE_DEFAULT_URL).port;
  try {
    const url = new URL(bridgeUrl.trim());
    port = url.port || (url.protocol === 'https:' ? '443' : '80');
  } catch {
    // Not an address (yet).
  }
  return `python3 ${shellPath(scriptPath)} --port ${port}`;
}

/** The tab an opening starts on: a known tab name, else the overview. */
export function initialTab(market: string | null | undefined): SourceTab {
  return market === 'CRYPTO' || market === 'US' || market === 'CN' || market === 'BRIDGE' ? market : 'ALL';
}

// ---- failures ---------------------------------------------------------------------------

const ADD_FAILURES: Record<string, string> = {
  'invalid-address': 'sources.invalidAddress',
  'unsupported-format': 'sources.unsupported',
  'access-denied': 'sources.denied',
  unreachable: 'sources.unreachable',
  'rate-limited': 'sources.limited',
};

export { errorMessage };

/** The banner text of a failed action: the text of a detection code, else the core's words in the screen's language. */
export function actionErrorText(error: unknown, t: Translate): string {
  const message = errorMessage(error);
  const key = ADD_FAILURES[message];
  return key ? t(key) : coreMessageText(message, t);
}

/** Whether an address names this machine (the only place a local bridge may listen). */
export function isLoopbackAddress(url: string): boolean {
  try {
    const host = new URL(url.trim()).hostname.toLowerCase();
    return host === 'localhost' || host === '[::1]' || /^127(\.\d{1,3}){3}$/.test(host);
  } catch {
    return false;
  }
}

/**
 * The banner text of a failed add: a bridge that lacks what identifies it, and an
 * unrecognised loopback address, say what a bridge must answer; everything else is the
 * text of its detection code or the core's own words.
 */
export function addFailureText(
  error: unknown,
  market: Market,
  url: string,
  t: Translate,
): string {
  const message = errorMessage(error);
  if (message === 'bridge-no-symbol') return t('sources.bridgeNoSymbol', { market });
  const text = actionErrorText(error, t);
  if (message === 'unsupported-format' && isLoopbackAddress(url)) return `${text} ${t('sources.bridgeExpected', { market })}`;
  return text;
}

// ---- header summary ---------------------------------------------------------------------

export function summaryText(overall: OverallSummary | null, t: Translate): string {
  if (!overall) return t('sources.loading');
  const n = overall.activeCount;
  if (n === 0) return t('sources.summaryNone');
  if (overall.errorCount > 0) return t('sources.summaryIssues', { n, issues: overall.errorCount });
  if (overall.degradedCount > 0) return t('sources.summaryDegraded', { n, degraded: overall.degradedCount });
  if (overall.pendingCount > 0) return t('sources.summaryChecking', { n });
  return t('sources.summaryHealthy', { n: overall.healthyCount });
}

// ---- one row's texts --------------------------------------------------------------------

export interface HealthLabel {
  label: string;
  hint: string;
  tone: Tone;
}

const STATE_KEYS: Record<string, string> = {
  healthy: 'sources.healthy',
  disconnected: 'sources.disconnected',
  timedOut: 'sources.disconnected',
  checking: 'sources.checking',
  retrying: 'sources.retrying',
  checkingStream: 'sources.checkingStream',
  streamUnavailable: 'sources.streamUnavailable',
};

// The core's sentence for a request that met no server, and the words of the system's
// network library that follow it.
const NETWORK_ERROR = /^upstream network error: (.+)$/s;

/**
 * A source's failure as the manager tells it: a request that reached no server says
 * that the address could not be reached, then the network library's own words (which
 * the page cannot put in its language); any other is the core's sentence in the
 * screen's language, or a source's words as they came.
 */
export function sourceFailureText(error: string, t: Translate): string {
  const m = NETWORK_ERROR.exec(error);
  if (m && coreMessageText(m[1]!, t) === m[1]) return t('sources.probeUnreachable', { detail: m[1]! });
  return coreMessageText(error, t);
}

export function healthLabel(provider: SourceStatus, active: boolean, t: Translate): HealthLabel {
  if (!active) return { label: t('sources.disabled'), hint: '', tone: 'disabled' };
  const health = provider.connection ?? { state: 'checking' };
  const tone = sourceTone(true, health);
  // A state this front end does not know yet is shown as the disconnection it counts as.
  let label = t(STATE_KEYS[health.state] ?? 'sources.disconnected');
  if (typeof health.latencyMs === 'number') label = `${label} · ${health.latencyMs} ms`;
  if (health.state === 'timedOut') label = `${label} · ${t('sources.checkTimeout')}`;
  let hint = t('sources.checkTiming');
  if ('error' in health) hint = typeof health.error === 'string' ? sourceFailureText(health.error, t) : t('sources.streamTimeout');
  return { label, hint, tone };
}

/** The callout of a row in trouble: the source's last error in the screen's language, else what its health says. */
export function rowErrorText(provider: SourceStatus, health: HealthLabel, t: Translate): string {
  const err = provider.lastError ? sourceFailureText(provider.lastError, t) : health.hint || health.label;
  return t('sources.lastError', { err });
}

export function keyHint(providerId: string, t: Translate): string | null {
  if (providerId === 'us-finnhub') return t('sources.keyHintFinnhub');
  if (providerId === 'us-alpaca') return t('sources.keyHintAlpaca');
  return null;
}

export function keyGuideSection(providerId: string): 'FINNHUB' | 'ALPACA' | null {
  if (providerId === 'us-finnhub') return 'FINNHUB';
  if (providerId === 'us-alpaca') return 'ALPACA';
  return null;
}

export function endpointDisplay(url: string): string {
  return url.trim().replace(/^https?:\/\//i, '').replace(/\/+$/, '');
}

/** True when the switch must ask for a token instead of turning the source on. */
export const switchNeedsKey = (row: EndpointRow): boolean => !row.active && row.provider.requiresApiKey === true && !row.hasKey;

export const rowAlert = (row: EndpointRow): boolean => {
  if (!row.active) return false;
  const tone = rowTone(row);
  return tone === 'error' || tone === 'degraded' || Boolean(row.provider.lastError);
};

/** The source and address a tile's "Quick enable" switches on, or null to send the user to the market's tab. */
export function quickEnableTarget(statuses: readonly SourceStatus[], market: Market): { providerId: string; url: string } | null {
  const p = statuses.find((s) => s.id === DEFAULT_PROVIDER[market]);
  const url = p ? p.endpointUrl || p.presetEndpoint || null : null;
  return p && url ? { providerId: p.id, url } : null;
}

/** The badge of a market's tab: crypto counts products (ten when the core names no preset), the others say whether any source runs. */
export function marketBadge(summary: MarketSummary, locale: Locale): string {
  if (summary.market === 'CRYPTO') return `${summary.activeCount}/${summary.totalPresetCount || 10}`;
  if (summary.activeCount > 0) return translate(locale, 'sources.badgeOn');
  return '0';
}
