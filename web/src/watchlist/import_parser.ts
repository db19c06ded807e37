// Reads a TradingView watchlist export, or any pasted list of tickers, into our symbol ids.
// Everything happens in the page: the dialog previews the result on every keystroke and
// nothing reaches the core until the user confirms the import.

import type { Translate } from '../workspace/i18n/translate';

export interface ImportParse {
  symbols: string[];
  sections: Record<string, string>;
  skipped: string[];
}

const COLUMN_HEADERS = new Set(['SYMBOL', 'TICKER', 'CODE', '标的', '代码']);

const CRYPTO_VENUES: Readonly<Record<string, readonly [string, string]>> = {
  BINANCE: ['BINANCE', 'BINANCE-USDM'],
  BINANCEUS: ['BINANCE', 'BINANCE-USDM'],
  OKX: ['OKX', 'OKX-SWAP'],
  OKEX: ['OKX', 'OKX-SWAP'],
  BITGET: ['BITGET', 'BITGET-USDT-FUTURES'],
};

// Venues we cannot reach directly: their pairs are read as the same pair on Binance.
const MAPPED_TO_BINANCE = new Set(['BYBIT', 'COINBASE', 'KRAKEN', 'GATEIO', 'KUCOIN', 'HTX', 'HUOBI', 'CRYPTO']);

const STOCK_EXCHANGES: Readonly<Record<string, readonly [string, string]>> = {
  NASDAQ: ['US', 'NASDAQ'],
  NYSE: ['US', 'NYSE'],
  ARCA: ['US', 'ARCA'],
  AMEX: ['US', 'AMEX'],
  BATS: ['US', 'NASDAQ'],
  CBOE: ['US', 'NASDAQ'],
  US: ['US', 'NASDAQ'],
  SSE: ['CN', 'SSE'],
  SHSE: ['CN', 'SSE'],
  SH: ['CN', 'SSE'],
  SZSE: ['CN', 'SZSE'],
  SZ: ['CN', 'SZSE'],
  BSE: ['CN', 'BSE'],
  BJ: ['CN', 'BSE'],
};

const PERP_SUFFIXES = ['.P', '-PERP', '-SWAP'];

export function cryptoSymbol(exchange: string, rawCode: string): string | null {
  let code = rawCode.toUpperCase().replace(/[^A-Z0-9._-]/g, '');
  if (!code) return null;
  const suffix = PERP_SUFFIXES.find((s) => code.endsWith(s));
  const perpetual = suffix !== undefined;
  if (suffix) code = code.slice(0, code.length - suffix.length);
  code = code.replace(/[-/_]/g, '');
  if (!code) return null;
  const ex = exchange.toUpperCase();
  let venue = CRYPTO_VENUES[ex];
  if (!venue && MAPPED_TO_BINANCE.has(ex)) {
    venue = CRYPTO_VENUES['BINANCE'];
    // These venues quote in dollars where Binance quotes in tether.
    if (code.endsWith('USD')) code += 'T';
  }
  if (!venue) return null;
  return `CRYPTO:${perpetual ? venue[1] : venue[0]}:${code}`;
}

export function chinaExchange(code: string): string {
  const first = code[0];
  if (first === '6' || first === '5') return 'SSE';
  if (first === '4' || first === '8' || first === '9') return 'BSE';
  return 'SZSE';
}

/** One token as a symbol id, or null when no rule reads it. */
export function readImportToken(token: string): string | null {
  const t = token.trim().toUpperCase();
  if (!t) return null;
  const parts = t.split(':');
  if (parts.length === 3) {
    const [market, exchange, code] = parts as [string, string, string];
    if ((market === 'CN' || market === 'US' || market === 'CRYPTO') && exchange && code) return t;
    return null;
  }
  if (parts.length === 2) {
    const [exchange, code] = parts as [string, string];
    if (!exchange || !code) return null;
    const crypto = cryptoSymbol(exchange, code);
    if (crypto) return crypto;
    const stock = STOCK_EXCHANGES[exchange];
    return stock ? `${stock[0]}:${stock[1]}:${code}` : null;
  }
  if (parts.length !== 1) return null;
  if (/^\d{6}$/.test(t)) return `CN:${chinaExchange(t)}:${t}`;
  if (/^[A-Z0-9]{2,12}(USDT|USDC|BTC|ETH)(\.P)?$/.test(t)) return cryptoSymbol('BINANCE', t);
  if (/^[A-Z]{1,5}(\.[A-Z])?$/.test(t)) return `US:NASDAQ:${t}`;
  return null;
}

export function tokenizeImport(text: string): string[] {
  return text
    .replace(/\r\n?/g, '\n')
    .split(/[\n,;]+/)
    .map((p) => p.trim())
    .filter((p) => p.length > 0);
}

export function parseWatchlistImport(text: string): ImportParse {
  const out: ImportParse = { symbols: [], sections: {}, skipped: [] };
  const seen = new Set<string>();
  let pending: string | null = null;
  for (const token of tokenizeImport(text)) {
    if (token.startsWith('###')) {
      const title = token.replace(/^#+/, '').trim();
      if (title) pending = title;
      continue;
    }
    if (COLUMN_HEADERS.has(token.toUpperCase())) continue;
    const id = readImportToken(token);
    if (id === null) {
      out.skipped.push(token);
      continue;
    }
    // A duplicate neither counts as skipped nor takes the pending title: the title
    // belongs above the next symbol that actually appears in the list.
    if (seen.has(id)) continue;
    seen.add(id);
    out.symbols.push(id);
    if (pending !== null) {
      out.sections[id] = pending;
      pending = null;
    }
  }
  return out;
}

/** The group name a chosen file suggests: its name without a .txt or .csv ending. */
export function groupNameFromFile(fileName: string): string | null {
  const name = fileName.replace(/\.(txt|csv)$/i, '').trim();
  return name ? name : null;
}

export function importStatsLine(parse: ImportParse, t: Translate): string {
  const n = parse.symbols.length;
  if (n === 0) return t('watchlistImport.emptyPreview');
  const s = Object.keys(parse.sections).length;
  const k = parse.skipped.length;
  const parts = [t('watchlistImport.parsed', { n })];
  if (s > 0) parts.push(t('watchlistImport.sections', { n: s }));
  if (k > 0) parts.push(t('watchlistImport.skipped', { n: k }));
  return parts.join(' · ');
}

export const PREVIEW_LIMIT = 18;

/** The preview tags: the code of each of the first symbols, a section title in brackets before it. */
export function importPreviewTags(parse: ImportParse): string[] {
  const tags = parse.symbols.slice(0, PREVIEW_LIMIT).map((id) => {
    const code = id.split(':')[2] ?? id;
    const title = parse.sections[id];
    return title ? `[${title}] ${code}` : code;
  });
  if (parse.symbols.length > PREVIEW_LIMIT) tags.push(`+${parse.symbols.length - PREVIEW_LIMIT}`);
  return tags;
}
