// The front end's shared vocabulary of the market domain: symbol ids, crypto venues,
// timeframe codes and their lengths, link groups and relative-strength benchmarks.
// Pure functions and constant tables only; the chart engine, the drawing model and the
// workspace all read the same definitions so they can never disagree about a code.

export type Market = 'CN' | 'US' | 'CRYPTO';

export interface ParsedSymbolId {
  market: Market;
  exchange: string;
  code: string;
}

const MARKETS: readonly string[] = ['CN', 'US', 'CRYPTO'];

/** Reads "MARKET:EXCHANGE:CODE" exactly as the core writes it; throws on anything else. */
export function parseSymbolId(text: string): ParsedSymbolId {
  const parts = text.split(':');
  if (parts.length !== 3) {
    throw new Error(`Invalid canonical SymbolId: ${JSON.stringify(text)}. Expected MARKET:EXCHANGE:CODE`);
  }
  const [market, exchange, code] = parts as [string, string, string];
  if (!MARKETS.includes(market)) {
    throw new Error(`Unsupported market in SymbolId: ${JSON.stringify(market)}`);
  }
  if (exchange.length === 0 || code.length === 0) {
    throw new Error(`Empty exchange or code in SymbolId: ${JSON.stringify(text)}`);
  }
  return { market: market as Market, exchange, code };
}

export interface CryptoVenue {
  id: string;
  exchange: string;
  venue: string;
  zh: string;
  en: string;
  endpoint: string;
}

export const cryptoVenues: readonly CryptoVenue[] = [
  { id: 'binance', exchange: 'BINANCE', venue: 'Binance', zh: '现货', en: 'Spot', endpoint: 'https://api.binance.com' },
  { id: 'binance-usdm', exchange: 'BINANCE-USDM', venue: 'Binance', zh: 'U 本位合约', en: 'USDⓈ-M futures', endpoint: 'https://fapi.binance.com' },
  { id: 'binance-coinm', exchange: 'BINANCE-COINM', venue: 'Binance', zh: '币本位合约', en: 'COIN-M futures', endpoint: 'https://dapi.binance.com' },
  { id: 'okx', exchange: 'OKX', venue: 'OKX', zh: '现货', en: 'Spot', endpoint: 'https://www.okx.com' },
  { id: 'okx-swap', exchange: 'OKX-SWAP', venue: 'OKX', zh: '永续合约', en: 'Perpetual', endpoint: 'https://www.okx.com' },
  { id: 'okx-futures', exchange: 'OKX-FUTURES', venue: 'OKX', zh: '交割合约', en: 'Expiry futures', endpoint: 'https://www.okx.com' },
  { id: 'bitget', exchange: 'BITGET', venue: 'Bitget', zh: '现货', en: 'Spot', endpoint: 'https://api.bitget.com' },
  { id: 'bitget-usdt', exchange: 'BITGET-USDT-FUTURES', venue: 'Bitget', zh: 'USDT 合约', en: 'USDT futures', endpoint: 'https://api.bitget.com' },
  { id: 'bitget-usdc', exchange: 'BITGET-USDC-FUTURES', venue: 'Bitget', zh: 'USDC 合约', en: 'USDC futures', endpoint: 'https://api.bitget.com' },
  { id: 'bitget-coin', exchange: 'BITGET-COIN-FUTURES', venue: 'Bitget', zh: '币本位合约', en: 'Coin futures', endpoint: 'https://api.bitget.com' },
];

export function venueLabel(exchange: string, locale: string): string {
  const row = cryptoVenues.find((v) => v.exchange === exchange);
  if (!row) return exchange;
  return `${row.venue} · ${locale === 'zh' ? row.zh : row.en}`;
}

// ---- Timeframes -------------------------------------------------------------------

export type FixedTimeframe = '1s' | '1m' | '3m' | '5m' | '15m' | '30m' | '1h' | '2h' | '4h' | '1d' | '1w' | '1M';
export type TimeframeUnit = 's' | 'm' | 'h' | 'd' | 'w' | 'M';

export const MINUTE_MS = 60_000;
export const DAY_MS = 86_400_000;

/** Lengths of the fixed codes; a month counts as 30 days everywhere on the front end. */
export const TIMEFRAME_MS: Readonly<Record<FixedTimeframe, number>> = {
  '1s': 1_000,
  '1m': 60_000,
  '3m': 180_000,
  '5m': 300_000,
  '15m': 900_000,
  '30m': 1_800_000,
  '1h': 3_600_000,
  '2h': 7_200_000,
  '4h': 14_400_000,
  '1d': 86_400_000,
  '1w': 604_800_000,
  '1M': 2_592_000_000,
};

export const FIXED_TIMEFRAMES = Object.keys(TIMEFRAME_MS) as readonly FixedTimeframe[];

export const TIMEFRAME_UNIT_MS: Readonly<Record<TimeframeUnit, number>> = {
  s: 1_000,
  m: 60_000,
  h: 3_600_000,
  d: 86_400_000,
  w: 604_800_000,
  M: 2_592_000_000,
};

const CUSTOM_TIMEFRAME = /^([1-9]\d{0,2})(s|m|h|d|w|M)$/;

/** Length of a timeframe code in ms. Unknown codes behave as one minute so a chart
 *  with a stale code still lays out instead of failing. */
export function timeframeToMs(code: string): number {
  if (Object.hasOwn(TIMEFRAME_MS, code)) return TIMEFRAME_MS[code as FixedTimeframe];
  const m = CUSTOM_TIMEFRAME.exec(code);
  if (m) return Number(m[1]) * TIMEFRAME_UNIT_MS[m[2] as TimeframeUnit];
  return MINUTE_MS;
}

export function isCustomTimeframe(text: string): boolean {
  return CUSTOM_TIMEFRAME.test(text.trim());
}

/** Canonical code of a (count, unit) pair, preferring the fixed codes where the length
 *  matches one. A count that would produce a code outside the custom pattern (above 999)
 *  gives null: such a code would silently read back as one minute. */
export function normalizeTimeframe(count: number, unit: TimeframeUnit): string | null {
  if (!Number.isInteger(count) || count < 1) return null;
  if (unit === 's' && count === 60) return '1m';
  if (unit === 'm' && count % 60 === 0 && count <= 1440) {
    return count === 1440 ? '1d' : `${count / 60}h`;
  }
  if (unit === 'h' && count === 24) return '1d';
  if (unit === 'd' && count === 7) return '1w';
  if (count > 999) return null;
  return `${count}${unit}`;
}

// ---- Link groups ------------------------------------------------------------------

export type LinkGroup = 'NONE' | 'RED' | 'BLUE' | 'GREEN' | 'YELLOW' | 'PURPLE';
export const LINK_GROUPS: readonly LinkGroup[] = ['NONE', 'RED', 'BLUE', 'GREEN', 'YELLOW', 'PURPLE'];

export const linkGroupStyles: Readonly<Record<LinkGroup, { label: string; color: string; bg: string }>> = {
  NONE: { label: 'Unlinked', color: '#64748b', bg: 'rgba(100, 116, 139, 0.16)' },
  RED: { label: 'Red Group', color: '#f43f5e', bg: 'rgba(244, 63, 94, 0.22)' },
  BLUE: { label: 'Blue Group', color: '#38bdf8', bg: 'rgba(56, 189, 248, 0.22)' },
  GREEN: { label: 'Green Group', color: '#22c55e', bg: 'rgba(34, 197, 94, 0.22)' },
  YELLOW: { label: 'Yellow Group', color: '#f59e0b', bg: 'rgba(245, 158, 11, 0.22)' },
  PURPLE: { label: 'Purple Group', color: '#a855f7', bg: 'rgba(168, 85, 247, 0.22)' },
};

// ---- Benchmarks -------------------------------------------------------------------

export const DEFAULT_BENCHMARK = 'US:ARCA:SPY';

export function normalizeBenchmark(value: unknown): string {
  if (typeof value !== 'string') return DEFAULT_BENCHMARK;
  const text = value.trim().toUpperCase();
  const parts = text.split(':');
  if (parts.length !== 3) return DEFAULT_BENCHMARK;
  if (!MARKETS.includes(parts[0]!) || parts[1]!.length === 0 || parts[2]!.length === 0) return DEFAULT_BENCHMARK;
  return text;
}

export function defaultBenchmarkFor(symbolId: string): string {
  if (symbolId.length === 0) return DEFAULT_BENCHMARK;
  const parts = symbolId.split(':');
  const market = parts[0] ?? '';
  const exchange = (parts[1] ?? '').toUpperCase();
  const code = (parts[2] ?? '').toUpperCase();
  if (market === 'CRYPTO') return code === 'BTCUSDT' ? 'CRYPTO:BINANCE:ETHUSDT' : 'CRYPTO:BINANCE:BTCUSDT';
  if (market === 'CN') return exchange === 'SSE' && code === '000001' ? 'CN:SSE:510300' : 'CN:SSE:000001';
  return code === 'SPY' ? 'US:NASDAQ:QQQ' : DEFAULT_BENCHMARK;
}
