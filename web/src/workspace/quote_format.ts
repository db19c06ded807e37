// Pure helpers that turn a quote into the numbers and texts of the watchlist and the
// quote header: changes under each mode, sorting, price / percent / volume formats,
// status lines and the details tooltip. Every text-producing helper takes the language.

import type { QuoteSnapshot, SessionKind } from './types';

export type ChangeMode = 'last' | 'day' | 'rolling' | 'pre' | 'post' | 'overnight';

const EXTENDED_SESSION: Readonly<Partial<Record<ChangeMode, SessionKind>>> = {
  pre: 'PRE',
  post: 'POST',
  overnight: 'OVERNIGHT',
};

const MODE_LABELS: Readonly<Record<ChangeMode, [string, string]>> = {
  last: ['最新价', 'Last'],
  day: ['日涨跌', 'Day'],
  rolling: ['滚动 24h', 'Rolling 24h'],
  pre: ['盘前', 'Pre-market'],
  post: ['盘后', 'After hours'],
  overnight: ['夜盘', 'Overnight'],
};

const SESSION_LABELS: Readonly<Record<string, [string, string]>> = {
  REGULAR: ['常规', 'Regular'],
  PRE: ['盘前', 'Pre'],
  POST: ['盘后', 'Post'],
  OVERNIGHT: ['夜盘', 'Overnight'],
  CONTINUOUS: ['24/7', '24/7'],
  LUNCH_BREAK: ['休市', 'Closed'],
};

const SUMMARY_LABELS: Readonly<Record<string, [string, string]>> = {
  PRE: ['盘前', 'Pre'],
  POST: ['盘后', 'Post'],
  OVERNIGHT: ['夜盘', 'Night'],
};

const pick = (pair: readonly [string, string], zh: boolean) => (zh ? pair[0] : pair[1]);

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
    label = pick(SUMMARY_LABELS[session], zh);
  } else {
    secondaryPct = quoteMetric(quote, 'day');
    label = zh ? '日' : 'Day';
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
    const name = baseAssetName && baseAssetName.length > 0 ? baseAssetName : zh ? '基础币' : 'base';
    return `24h ${formatCompactNumber(base)} ${name}`;
  }
  if (finite(facts?.dayLots)) return `${zh ? '当日 ' : 'Day '}${formatCompactNumber(facts!.dayLots)}${zh ? ' 手' : ' lots'}`;
  return '—';
}

export function changeModeLabel(mode: ChangeMode, zh: boolean): string {
  return pick(MODE_LABELS[mode], zh);
}

export function quoteIssueLabel(issue: string | null | undefined, zh: boolean): string {
  if (!issue) return '';
  if (issue === 'DISABLED') return zh ? '来源未启用' : 'Source disabled';
  return zh ? '来源连接异常' : 'Source connection error';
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
    parts.unshift(`${zh ? '收盘 ' : 'Close '}${formatPrice(regular, { symbol: quote.symbol, trimTrailingZeros: true })}`);
  }
  return parts.join(' · ');
}

export function sessionStatusLine(quote: QuoteSnapshot, zh: boolean): string {
  const facts = quote.facts;
  const parts: string[] = [];
  const label = facts?.session ? SESSION_LABELS[facts.session] : undefined;
  if (label) parts.push(pick(label, zh));
  if (facts?.marketClosed) parts.push(zh ? '休市' : 'Closed');
  if (finite(facts?.delayMinutes) && facts!.delayMinutes !== 0) parts.push(`${zh ? '延迟 ' : 'Delayed '}${facts!.delayMinutes}m`);
  if (facts?.error) parts.push(zh ? '连接异常' : 'Connection error');
  return parts.join(' · ');
}

function formatTime(ms: number | null | undefined, zh: boolean, timeZone?: string): string {
  if (!finite(ms)) return '—';
  try {
    return new Intl.DateTimeFormat(zh ? 'zh-CN' : 'en-US', {
      timeZone,
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hour12: false,
      timeZoneName: 'short',
    }).format(ms);
  } catch {
    return '—';
  }
}

export function quoteDetailsTooltip(quote: QuoteSnapshot, zh: boolean): string {
  const facts = quote.facts ?? undefined;
  const zone = marketTimeZone(quote.symbol);
  const lines: string[] = [];
  const provider =
    facts?.provider === 'us-equities' ? `${zh ? '美股行情' : 'US Equities'} · us-equities` : facts?.provider || '—';
  lines.push(`${quote.symbol} · ${provider}`);
  lines.push(sessionStatusLine(quote, zh));
  lines.push(changeModesLine(quote, zh));
  const quoteTime = quote.source === 'ticker' ? (zh ? '行情时刻' : 'Quote time') : zh ? 'K 线起始时间（采样）' : 'Sampled bar start';
  lines.push(`${quoteTime} ${formatTime(quote.ts, zh, zone)} · ${zone}`);
  const received = quote.source === 'cache' ? (zh ? '本机读取缓存' : 'Local cache read') : zh ? '本机接收' : 'Received locally';
  lines.push(`${received} ${formatTime(quote.receivedAt, zh)}`);
  if (quote.source !== 'ticker') lines.push(zh ? '最新成交时间 —' : 'Last trade time —');
  const bases: [string, string, 'regular' | 'dayBase' | 'extendedBase' | 'rollingBase'][] = [
    ['常规报价', 'Regular quote', 'regular'],
    ['日涨跌基准', 'Daily basis', 'dayBase'],
    ['盘前／盘后基准', 'Extended basis', 'extendedBase'],
    ['滚动 24h 基准', 'Rolling basis', 'rollingBase'],
  ];
  for (const [zhLabel, enLabel, key] of bases) {
    const point = facts?.[key];
    if (!point) continue;
    const price = formatPrice(point.price, { symbol: quote.symbol, trimTrailingZeros: true });
    lines.push(`${zh ? zhLabel : enLabel} ${price} · ${formatTime(point.time, zh, zone)}`);
  }
  if (finite(facts?.requestMs)) lines.push(`${zh ? '请求耗时 ' : 'Request duration '}${facts!.requestMs} ms`);
  const volume = facts?.volume24h;
  const volumes: [string, string, number | null | undefined][] = [
    ['24h 成交量（基础币） ', '24h volume (base asset) ', volume?.base],
    ['24h 成交额（计价币） ', '24h turnover (quote asset) ', volume?.quote],
    ['24h 合约张数 ', '24h contracts ', volume?.contracts],
  ];
  for (const [zhLabel, enLabel, value] of volumes) {
    if (finite(value)) lines.push(`${zh ? zhLabel : enLabel}${significant(value, 10)}`);
  }
  if (facts?.error) lines.push(facts.error);
  return lines.filter((l) => l.length > 0).join('\n');
}

/** Whether quote `a` is older than `b`, so that `a` arriving must not replace `b`. */
export function isOlderQuote(a: QuoteSnapshot, b: QuoteSnapshot): boolean {
  if (a.source === 'cache' && b.source !== 'cache') return true;
  if (finite(a.ts) && finite(b.ts) && a.ts !== b.ts) return a.ts < b.ts;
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
