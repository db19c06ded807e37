// Pure helpers that turn a quote into the numbers and texts of the watchlist and the
// quote header: changes under each mode, sorting, price / percent / volume formats,
// status lines and the details tooltip. Every text-producing helper takes the language.

import { coreMessageText } from './i18n/core_message';
import { intlLocale, translate, translatorFor } from './i18n/translate';
import { providerLabel } from './source_names';
import type { QuoteSnapshot, SessionKind } from '../model/records';

export type ChangeMode = 'last' | 'day' | 'rolling' | 'pre' | 'post' | 'overnight';

const EXTENDED_SESSION: Readonly<Partial<Record<ChangeMode, SessionKind>>> = {
  pre: 'PRE',
  post: 'POST',
  overnight: 'OVERNIGHT',
};

const MODE_KEYS: Readonly<Record<ChangeMode, string>> = {
  last: 'quote.modeLast',
  day: 'quote.modeDay',
  rolling: 'quote.modeRolling',
  pre: 'quote.modePre',
  post: 'quote.modePost',
  overnight: 'quote.modeOvernight',
};

const SESSION_KEYS: Readonly<Record<string, string>> = {
  REGULAR: 'quote.sessionRegular',
  PRE: 'quote.sessionPre',
  POST: 'quote.sessionPost',
  OVERNIGHT: 'quote.sessionOvernight',
  LUNCH_BREAK: 'quote.sessionLunchBreak',
};

const SUMMARY_KEYS: Readonly<Record<string, string>> = {
  PRE: 'quote.summaryPre',
  POST: 'quote.summaryPost',
  OVERNIGHT: 'quote.summaryOvernight',
};

// Callers hand a language flag; the dictionaries are asked by locale.
const localeOf = (zh: boolean) => (zh ? 'zh' : 'en');
const text = (zh: boolean, key: string, vars?: Readonly<Record<string, unknown>>) => translate(localeOf(zh), key, vars);

function isExtendedSession(session: unknown): session is 'PRE' | 'POST' | 'OVERNIGHT' {
  return session === 'PRE' || session === 'POST' || session === 'OVERNIGHT';
}

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

/** Time zone of a symbol's market, from the first part of its id. */
export function marketTimeZone(symbolId: string): string {
  const market = symbolId.split(':', 1)[0];
  if (market === 'US') return 'America/New_York';
  if (market === 'CN') return 'Asia/Shanghai';
  return 'UTC';
}

export function quoteMetric(quote: QuoteSnapshot | null | undefined, mode: ChangeMode): number | undefined {
  if (!quote || !finite(quote.last)) return undefined;
  if (mode === 'last') return quote.last;
  const facts = quote.facts;
  if (!facts) return undefined;
  const extended = EXTENDED_SESSION[mode];
  if (extended && facts.session !== extended) return undefined;
  const basis = mode === 'rolling' ? facts.rollingBase : mode === 'day' ? facts.dayBase : facts.extendedBase;
  // Outside regular hours the day's change is the regular session's and does not move.
  const current = mode === 'day' && isExtendedSession(facts.session) ? facts.regular?.price : quote.last;
  if (!basis || !finite(basis.price) || basis.price <= 0 || !finite(current)) return undefined;
  return (current / basis.price - 1) * 100;
}

export interface QuoteChangeSummary {
  primaryPct: number | undefined;
  secondaryLabel: string | null;
  secondaryPct: number | undefined;
  regularClosePrice: number | null;
  extendedSession: 'PRE' | 'POST' | 'OVERNIGHT' | null;
}

export function quoteChangeSummary(quote: QuoteSnapshot | null | undefined, mode: ChangeMode, zh: boolean): QuoteChangeSummary {
  const primaryPct = quoteMetric(quote, mode);
  const session = quote?.facts?.session;
  if (!isExtendedSession(session)) {
    return { primaryPct, secondaryLabel: null, secondaryPct: undefined, regularClosePrice: null, extendedSession: null };
  }
  const regular = quote?.facts?.regular?.price;
  const regularClosePrice = finite(regular) ? regular : null;
  const extendedMode: ChangeMode = session === 'PRE' ? 'pre' : session === 'POST' ? 'post' : 'overnight';
  let secondaryPct: number | undefined;
  let label: string;
  if (mode === 'day' || mode === 'last' || mode === 'rolling') {
    secondaryPct = quoteMetric(quote, extendedMode);
    label = text(zh, SUMMARY_KEYS[session]!);
  } else {
    secondaryPct = quoteMetric(quote, 'day');
    label = text(zh, 'quote.summaryDay');
  }
  return {
    primaryPct,
    secondaryLabel: secondaryPct === undefined ? null : label,
    secondaryPct,
    regularClosePrice,
    extendedSession: session,
  };
}

export function sortSymbolsByMetric(
  symbolIds: readonly string[],
  quotesBySymbol: ReadonlyMap<string, QuoteSnapshot> | Readonly<Record<string, QuoteSnapshot | undefined>>,
  mode: ChangeMode,
  direction: 1 | -1,
): string[] {
  const get = (id: string) =>
    quotesBySymbol instanceof Map ? quotesBySymbol.get(id) : (quotesBySymbol as Record<string, QuoteSnapshot | undefined>)[id];
  const keyed = symbolIds.map((id) => ({ id, v: quoteMetric(get(id), mode) }));
  // Array sort is stable: symbols without a value keep their order, after all others.
  keyed.sort((a, b) => {
    if (a.v === undefined) return b.v === undefined ? 0 : 1;
    if (b.v === undefined) return -1;
    return direction * (a.v - b.v);
  });
  return keyed.map((k) => k.id);
}

const MINUS = '\u2212';

export function formatChangePct(value: number | null | undefined): string {
  if (!finite(value)) return '—';
  // The sign is taken before rounding: a tiny fall still reads as a fall.
  const sign = value < 0 ? MINUS : value > 0 ? '+' : '';
  return `${sign}${Math.abs(value).toFixed(2)}%`;
}

export interface PriceFormatOptions {
  symbol?: string;
  precision?: number | null;
  trimTrailingZeros?: boolean;
}

function priceDecimals(s: number, market: string, precision: number | null | undefined): number {
  const tiny = () => Math.ceil(-Math.log10(s)) + 3;
  const stock = market === 'US' || market === 'CN';
  if (typeof precision === 'number' && Number.isInteger(precision) && precision >= 0) {
    const d = Math.min(8, precision);
    if (!stock && s > 0 && s < 0.001 && d < 6) return Math.min(8, tiny());
    return d;
  }
  if (stock) {
    if (s === 0 || s >= 1) return 2;
    if (s >= 0.01) return 4;
    return Math.min(6, tiny());
  }
  if (s === 0 || s >= 100) return 2;
  if (s >= 0.01) return 4;
  if (s >= 0.0001) return 6;
  return Math.min(8, tiny());
}

export function formatPrice(price: number | null | undefined, options: PriceFormatOptions = {}): string {
  if (!finite(price)) return '—';
  const market = (options.symbol ?? '').split(':', 1)[0];
  const d = priceDecimals(Math.abs(price), market, options.precision);
  // toFixed rounds the exact binary value, ties away from zero.
  let text = price.toFixed(d);
  if (/^-0(\.0*)?$/.test(text)) text = text.slice(1);
  if (options.trimTrailingZeros && d > 0) text = text.replace(/\.?0+$/, '');
  return text;
}

/** Significant digits written without trailing zeros or an exponent where avoidable. */
function significant(n: number, digits: number): string {
  return String(Number(n.toPrecision(digits)));
}

export function formatCompactNumber(n: number | null | undefined): string {
  if (!finite(n)) return '—';
  if (n === 0) return '0';
  if (n >= 1e9) return `${(n / 1e9).toFixed(1)}B`;
  if (n >= 1e6) return `${(n / 1e6).toFixed(1)}M`;
  if (n >= 1e3) return `${(n / 1e3).toFixed(1)}K`;
  if (n < 1) return significant(n, 3);
  return String(Math.round(n));
}

export function formatVolumeLabel(quote: QuoteSnapshot | null | undefined, zh: boolean, baseAssetName?: string): string {
  const facts = quote?.facts;
  const base = facts?.volume24h?.base;
  if (finite(base)) {
    const name = baseAssetName && baseAssetName.length > 0 ? baseAssetName : text(zh, 'quote.baseAsset');
    return `24h ${formatCompactNumber(base)} ${name}`;
  }
  if (finite(facts?.dayLots)) return text(zh, 'quote.dayLots', { n: formatCompactNumber(facts!.dayLots) });
  return '—';
}

export function changeModeLabel(mode: ChangeMode, zh: boolean): string {
  return text(zh, MODE_KEYS[mode]);
}

export function quoteIssueLabel(issue: string | null | undefined, zh: boolean): string {
  if (!issue) return '';
  return text(zh, issue === 'DISABLED' ? 'quote.sourceDisabled' : 'quote.sourceError');
}

export function changeModesLine(quote: QuoteSnapshot, zh: boolean): string {
  const session = quote.facts?.session;
  const modes: ChangeMode[] = ['day'];
  if (quote.symbol.startsWith('CRYPTO:')) modes.push('rolling');
  if (session === 'PRE') modes.push('pre');
  if (session === 'POST') modes.push('post');
  if (session === 'OVERNIGHT') modes.push('overnight');
  const parts = modes.map((m) => `${changeModeLabel(m, zh)} ${formatChangePct(quoteMetric(quote, m))}`);
  const regular = quote.facts?.regular?.price;
  if ((session === 'POST' || session === 'OVERNIGHT') && finite(regular)) {
    parts.unshift(text(zh, 'quote.close', { price: formatPrice(regular, { symbol: quote.symbol, trimTrailingZeros: true }) }));
  }
  return parts.join(' · ');
}

/**
 * The session line of a quote: its hours, whether the market is shut or delayed, and
 * "Connection error" while the quote's source fails. That word is the source's state,
 * which the top bar's pill, the plans and the watchlist rows show too: the core calls a
 * source failed only once its failures have lasted, so a view names the error only while
 * it holds the source failed (`feedFailed`: the pane's feed for its legend, the row's
 * state for a watchlist row), not at the quote's first failed request.
 */
export function sessionStatusLine(quote: QuoteSnapshot, zh: boolean, feedFailed = true): string {
  const facts = quote.facts;
  const parts: string[] = [];
  const session = facts?.session;
  // A market that never closes is named by its hours, the same in every language.
  if (session === 'CONTINUOUS') parts.push('24/7');
  else if (session && Object.hasOwn(SESSION_KEYS, session)) parts.push(text(zh, SESSION_KEYS[session]!));
  if (facts?.marketClosed) parts.push(text(zh, 'quote.closed'));
  if (finite(facts?.delayMinutes) && facts!.delayMinutes !== 0) parts.push(text(zh, 'quote.delayed', { n: facts!.delayMinutes }));
  if (facts?.error && feedFailed) parts.push(text(zh, 'quote.connectionError'));
  return parts.join(' · ');
}

// A formatter is costly to build and the details are written often: one per language and zone.
const timeFormats = new Map<string, Intl.DateTimeFormat | null>();

function timeFormat(zh: boolean, timeZone: string | undefined): Intl.DateTimeFormat | null {
  const key = `${localeOf(zh)} ${timeZone ?? ''}`;
  let f = timeFormats.get(key);
  if (f !== undefined) return f;
  try {
    f = new Intl.DateTimeFormat(intlLocale(localeOf(zh)), {
      timeZone,
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hour12: false,
      timeZoneName: 'short',
    });
  } catch {
    // A zone this browser does not know.
    f = null;
  }
  timeFormats.set(key, f);
  return f;
}

function formatTime(ms: number | null | undefined, zh: boolean, timeZone?: string): string {
  if (!finite(ms)) return '—';
  const f = timeFormat(zh, timeZone);
  if (!f) return '—';
  try {
    return f.format(ms);
  } catch {
    return '—';
  }
}

/** The quote's details; `feedFailed` as for `sessionStatusLine`, which also decides whether its last request's error is told. */
export function quoteDetailsTooltip(quote: QuoteSnapshot, zh: boolean, feedFailed: boolean): string {
  const facts = quote.facts ?? undefined;
  const zone = marketTimeZone(quote.symbol);
  const lines: string[] = [];
  // The source by the screens' name for it, never by its id.
  const provider = facts?.provider ? providerLabel(facts.provider, localeOf(zh), text(zh, 'sources.bridge')) : '—';
  lines.push(`${quote.symbol} · ${provider}`);
  lines.push(sessionStatusLine(quote, zh, feedFailed));
  lines.push(changeModesLine(quote, zh));
  const quoteTime = quote.source === 'ticker' ? 'quote.quoteTime' : 'quote.sampledBar';
  lines.push(text(zh, quoteTime, { time: formatTime(quote.ts, zh, zone), zone }));
  const received = quote.source === 'cache' ? 'quote.cacheRead' : 'quote.received';
  lines.push(text(zh, received, { time: formatTime(quote.receivedAt, zh) }));
  if (quote.source !== 'ticker') lines.push(text(zh, 'quote.lastTradeUnknown'));
  const bases: [string, 'regular' | 'dayBase' | 'extendedBase' | 'rollingBase'][] = [
    ['quote.regularQuote', 'regular'],
    ['quote.dayBasis', 'dayBase'],
    ['quote.extendedBasis', 'extendedBase'],
    ['quote.rollingBasis', 'rollingBase'],
  ];
  for (const [label, key] of bases) {
    const point = facts?.[key];
    if (!point) continue;
    const price = formatPrice(point.price, { symbol: quote.symbol, trimTrailingZeros: true });
    // A price is dated by its own time, and not at all where the source does not tell it.
    const line = text(zh, label, { price });
    lines.push(finite(point.time) ? `${line} · ${formatTime(point.time, zh, zone)}` : line);
  }
  if (finite(facts?.requestMs)) lines.push(text(zh, 'quote.requestMs', { ms: facts!.requestMs }));
  const volume = facts?.volume24h;
  const volumes: [string, number | null | undefined][] = [
    ['quote.volumeBase', volume?.base],
    ['quote.volumeQuote', volume?.quote],
    ['quote.volumeContracts', volume?.contracts],
  ];
  for (const [label, value] of volumes) {
    if (finite(value)) lines.push(text(zh, label, { value: significant(value, 10) }));
  }
  // The source's error is one of the core's sentences, or a source's own words as it sent them.
  if (facts?.error && feedFailed) lines.push(coreMessageText(facts.error, translatorFor(localeOf(zh))));
  return lines.filter((l) => l.length > 0).join('\n');
}

const DAY_MS = 86_400_000;

/** Whether `candle` is an intraday candle's quote of the day that `day`, read from the day's bar, covers: from the bar's own open for one day, outside the extended hours. */
function isCandleOfTheDay(day: QuoteSnapshot, candle: QuoteSnapshot): boolean {
  if (day.dayBar !== true || candle.dayBar === true || candle.source !== 'candle') return false;
  if (!finite(day.ts) || !finite(candle.ts)) return false;
  const session = candle.facts?.session;
  if (session === 'PRE' || session === 'POST' || session === 'OVERNIGHT') return false;
  return candle.ts >= day.ts && candle.ts - day.ts < DAY_MS;
}

/**
 * Whether one quote was read from the day's bar and the other from a candle of that day.
 * The day's bar is timed at the day's open, before every candle of the day, yet holds the
 * day up to when it was fetched: the two go by when they were fetched, as in the core.
 */
function isDayBarAndCandleOfItsDay(a: QuoteSnapshot, b: QuoteSnapshot): boolean {
  return isCandleOfTheDay(a, b) || isCandleOfTheDay(b, a);
}

/**
 * A quote's exchange time, or null when it has none or it lies more than a day ahead of the
 * clock: such a time is a provider's mistake, and counted it would outrank every later quote
 * for good. The core orders its cached quotes by the same rule.
 */
function plausibleTs(q: QuoteSnapshot, nowMs: number): number | null {
  if (!finite(q.ts)) return null;
  return q.ts > nowMs + DAY_MS ? null : q.ts;
}

/**
 * Whether quote `a` is older than `b`, so that `a` arriving must not replace `b`. A quote
 * read from the local cache stands in only until the source speaks: it never replaces the
 * source's quote, and the source's always replaces it, whatever their times (a day's bar
 * is timed at the day's open, before any stored bar of that day).
 */
export function isOlderQuote(a: QuoteSnapshot, b: QuoteSnapshot, nowMs: number = Date.now()): boolean {
  if ((a.source === 'cache') !== (b.source === 'cache')) return a.source === 'cache';
  const ta = plausibleTs(a, nowMs);
  const tb = plausibleTs(b, nowMs);
  if (ta !== null && tb !== null && ta !== tb && !isDayBarAndCandleOfItsDay(a, b)) return ta < tb;
  return a.receivedAt < b.receivedAt;
}

const REFERENCEABLE_KINDS: ReadonlySet<string> = new Set([
  'SMA', 'EMA', 'WMA', 'BOLL', 'VWAP', 'SUPERTREND', 'EMA_RIBBON', 'SESSION_HL', 'DONCHIAN',
  'FVG', 'SMC', 'VOL', 'RSI', 'MACD', 'KDJ', 'ATR', 'OBV', 'ADX',
]);

/** Kinds whose outputs a trade-plan condition may reference (every built-in but RS). */
export function isReferenceableIndicatorKind(kind: string): boolean {
  return REFERENCEABLE_KINDS.has(kind);
}
