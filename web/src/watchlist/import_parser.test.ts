import { describe, expect, it } from 'vitest';
import { translate, type Translate } from '../workspace/i18n/translate';
import { groupNameFromFile, importPreviewTags, importStatsLine, parseWatchlistImport, readImportToken, tokenizeImport } from './import_parser';

const zhT: Translate = (key, vars) => translate('zh', key, vars);
const enT: Translate = (key, vars) => translate('en', key, vars);

describe('readImportToken', () => {
  const cases: [string, string | null][] = [
    // crypto venues and perpetual suffixes
    ['BINANCE:BTCUSDT', 'CRYPTO:BINANCE:BTCUSDT'],
    ['BINANCE:ETHUSDT.P', 'CRYPTO:BINANCE-USDM:ETHUSDT'],
    ['binanceus:solusdt', 'CRYPTO:BINANCE:SOLUSDT'],
    ['OKX:BTC-USDT-SWAP', 'CRYPTO:OKX-SWAP:BTCUSDT'],
    ['OKEX:ETH/USDT', 'CRYPTO:OKX:ETHUSDT'],
    ['OKX:SOL-usdt-perp', 'CRYPTO:OKX-SWAP:SOLUSDT'],
    ['BYBIT:BTCUSD', 'CRYPTO:BINANCE:BTCUSDT'],
    ['BYBIT:BTCUSDT', 'CRYPTO:BINANCE:BTCUSDT'],
    ['COINBASE:ETHUSD', 'CRYPTO:BINANCE:ETHUSDT'],
    ['KRAKEN:XRPUSD.P', 'CRYPTO:BINANCE-USDM:XRPUSDT'],
    ['BITGET:SOLUSDT.P', 'CRYPTO:BITGET-USDT-FUTURES:SOLUSDT'],
    ['BITGET:SOLUSDT', 'CRYPTO:BITGET:SOLUSDT'],
    ['BINANCE:.P', null],
    // exchange aliases
    ['NYSE:TSM', 'US:NYSE:TSM'],
    ['NASDAQ:NVDA', 'US:NASDAQ:NVDA'],
    ['ARCA:GLD', 'US:ARCA:GLD'],
    ['AMEX:SPY', 'US:AMEX:SPY'],
    ['BATS:SPY', 'US:NASDAQ:SPY'],
    ['CBOE:VIX', 'US:NASDAQ:VIX'],
    ['SH:600519', 'CN:SSE:600519'],
    ['SHSE:600519', 'CN:SSE:600519'],
    ['SSE:600519', 'CN:SSE:600519'],
    ['SZ:000001', 'CN:SZSE:000001'],
    ['BJ:430047', 'CN:BSE:430047'],
    ['LSE:VOD', null],
    ['HKEX:700', null],
    [':AAPL', null],
    // full ids pass unchanged (upper-cased); other three-part tokens are unreadable
    ['us:nasdaq:aapl', 'US:NASDAQ:AAPL'],
    ['CRYPTO:OKX:BTCUSDT', 'CRYPTO:OKX:BTCUSDT'],
    ['HK:HKEX:700', null],
    ['CN::600519', null],
    // six-digit codes
    ['600519', 'CN:SSE:600519'],
    ['510300', 'CN:SSE:510300'],
    ['430047', 'CN:BSE:430047'],
    ['830799', 'CN:BSE:830799'],
    ['920001', 'CN:BSE:920001'],
    ['000001', 'CN:SZSE:000001'],
    ['300750', 'CN:SZSE:300750'],
    // bare tickers
    ['ethusdt', 'CRYPTO:BINANCE:ETHUSDT'],
    ['SOLUSDT.P', 'CRYPTO:BINANCE-USDM:SOLUSDT'],
    ['ETHBTC', 'CRYPTO:BINANCE:ETHBTC'],
    ['AAPL', 'US:NASDAQ:AAPL'],
    ['BRK.B', 'US:NASDAQ:BRK.B'],
    ['ABCDEFGHIJK', null],
    ['TOOLONG', null],
    ['12345', null],
    ['', null],
  ];
  it.each(cases)('%s → %s', (token, expected) => {
    expect(readImportToken(token)).toBe(expected);
  });
});

describe('parseWatchlistImport', () => {
  it('splits at runs of line ends, commas and semicolons', () => {
    expect(tokenizeImport('A,,B\r\nC\rD;;E\n\n ,F ')).toEqual(['A', 'B', 'C', 'D', 'E', 'F']);
  });

  it('drops column headers silently and counts unreadable tokens as skipped', () => {
    const r = parseWatchlistImport('Symbol\n代码\nticker,LSE:VOD,HKEX:700,ABCDEFGHIJK,AAPL');
    expect(r.symbols).toEqual(['US:NASDAQ:AAPL']);
    expect(r.skipped).toEqual(['LSE:VOD', 'HKEX:700', 'ABCDEFGHIJK']);
  });

  it('attaches a section title to the next new symbol only', () => {
    expect(parseWatchlistImport('###A, ###B, X, Y').sections).toEqual({ 'US:NASDAQ:X': 'B' });
    const dup = parseWatchlistImport('AAPL\n### Tech\naapl\nLSE:VOD\nNVDA\nMSFT');
    expect(dup.symbols).toEqual(['US:NASDAQ:AAPL', 'US:NASDAQ:NVDA', 'US:NASDAQ:MSFT']);
    expect(dup.sections).toEqual({ 'US:NASDAQ:NVDA': 'Tech' });
    // an empty header does not clear a pending title
    expect(parseWatchlistImport('###Crypto\n###   \nBTCUSDT').sections).toEqual({ 'CRYPTO:BINANCE:BTCUSDT': 'Crypto' });
  });

  it('keeps one symbol for duplicates in any spelling, without skipping them', () => {
    const r = parseWatchlistImport('AAPL, aapl, NASDAQ:AAPL');
    expect(r).toEqual({ symbols: ['US:NASDAQ:AAPL'], sections: {}, skipped: [] });
  });

  it('reads a TradingView export with sections', () => {
    const r = parseWatchlistImport('###Crypto Core,BINANCE:BTCUSDT,BINANCE:ETHUSDT.P,###US Tech,NASDAQ:NVDA,NYSE:TSM,###CN,SSE:600519');
    expect(r.symbols).toEqual(['CRYPTO:BINANCE:BTCUSDT', 'CRYPTO:BINANCE-USDM:ETHUSDT', 'US:NASDAQ:NVDA', 'US:NYSE:TSM', 'CN:SSE:600519']);
    expect(r.sections).toEqual({ 'CRYPTO:BINANCE:BTCUSDT': 'Crypto Core', 'US:NASDAQ:NVDA': 'US Tech', 'CN:SSE:600519': 'CN' });
  });
});

describe('import dialog texts', () => {
  it('writes the statistics line in both languages', () => {
    const r = parseWatchlistImport('###A\nAAPL\nLSE:VOD\nNVDA');
    expect(importStatsLine(r, zhT)).toBe('已识别 2 个标的 · 1 个小节 · 忽略 1 项');
    expect(importStatsLine(r, enT)).toBe('Parsed 2 symbol(s) · 1 section(s) · 1 skipped');
    expect(importStatsLine(parseWatchlistImport('AAPL'), enT)).toBe('Parsed 1 symbol(s)');
    expect(importStatsLine(parseWatchlistImport('LSE:VOD'), enT)).toBe('Paste tickers below for live preview');
    expect(importStatsLine(parseWatchlistImport(''), zhT)).toBe('粘贴内容后将实时预览识别结果');
  });

  it('previews 18 tags and counts the rest', () => {
    const codes = Array.from({ length: 20 }, (_, i) => `${100000 + i}`.replace(/^1/, '6'));
    const tags = importPreviewTags(parseWatchlistImport(`###Top\n${codes.join('\n')}`));
    expect(tags).toHaveLength(19);
    expect(tags[0]).toBe('[Top] 600000');
    expect(tags[1]).toBe('600001');
    expect(tags[18]).toBe('+2');
  });

  it('takes the group name from a file name', () => {
    expect(groupNameFromFile('My List.TXT')).toBe('My List');
    expect(groupNameFromFile('crypto.csv')).toBe('crypto');
    expect(groupNameFromFile(' .csv')).toBeNull();
    expect(groupNameFromFile('list.json')).toBe('list.json');
  });
});
