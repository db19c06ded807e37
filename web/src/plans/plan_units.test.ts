import { describe, expect, it } from 'vitest';
import { baseAssetOf, defaultPlanQuantity, quantityWords } from './plan_units';
import { translatorFor } from '../workspace/i18n/translate';

const ACCOUNT = { equity: 10000, currency: 'USD', maxRiskPct: 2 };

describe('quantity units', () => {
  it.each([
    ['CRYPTO:BINANCE:BTCUSDT', 'BTC'],
    ['CRYPTO:BINANCE:SOLFDUSD', 'SOL'],
    ['CRYPTO:OKX:BTC-USDT', 'BTC'],
    ['CRYPTO:OKX:ETH-USDT-SWAP', 'ETH'],
    ['CRYPTO:BINANCE:BTCUSD_PERP', 'BTC'],
    ['CRYPTO:BINANCE:ETHBTC', 'ETH'],
    ['CRYPTO:BINANCE:1000PEPEUSDT', '1000PEPE'],
    ['CRYPTO:BINANCE:BTC', 'BTC'],
    ['CRYPTO:BRIDGE:XYZ', 'XYZ'],
  ])('%s counts in %s', (symbol, unit) => {
    expect(baseAssetOf(symbol)).toBe(unit);
  });

  it.each([
    ['US:NASDAQ:AAPL', 'en', ['Shares', 'Initial shares', 'Add shares', 'Fixed shares', '15sh']],
    ['CN:SSE:600519', 'zh', ['股数', '首仓股数', '加仓股数', '固定股数', '15股']],
    ['CRYPTO:BINANCE:BTCUSDT', 'en', ['Qty (BTC)', 'Initial qty (BTC)', 'Add qty (BTC)', 'Fixed qty', '0.05 BTC']],
    ['CRYPTO:BINANCE:ETHUSDT', 'zh', ['数量 (ETH)', '首仓数量 (ETH)', '加仓数量 (ETH)', '固定数量', '0.05 ETH']],
  ])('%s (%s) reads %j', (symbol, locale, want) => {
    const w = quantityWords(symbol, translatorFor(locale));
    expect([w.qty, w.initialQty, w.addQty, w.fixedQty, w.amount(symbol.startsWith('CRYPTO') ? 0.05 : 15)]).toEqual(want);
  });

  it('says quantity, not shares, when a crypto size is refused', () => {
    expect(quantityWords('CRYPTO:BINANCE:BTCUSDT', translatorFor('en')).initialQtyInvalid).toBe('Initial quantity must be greater than 0.');
    expect(quantityWords('US:NASDAQ:AAPL', translatorFor('en')).initialQtyInvalid).toBe('Initial share quantity must be greater than 0.');
  });
});

describe('the size a new plan starts with', () => {
  it.each<[string, string, number | null, number | null, typeof ACCOUNT | null, number | null]>([
    // 2 % of 10,000 lost at a stop 10 % away: a fifth of the account, not 958 % of it.
    ['BTC without a stop', 'CRYPTO:BINANCE:BTCUSDT', 95800, null, ACCOUNT, 0.0208],
    ['BTC with its stop 1,000 below: the account pays for no more than 0.104', 'CRYPTO:BINANCE:BTCUSDT', 95800, 94800, ACCOUNT, 0.104],
    ['BTC with its stop 2,000 below', 'CRYPTO:BINANCE:BTCUSDT', 95800, 93800, ACCOUNT, 0.1],
    ['a stop so tight the risk would need more than the account', 'CRYPTO:BINANCE:BTCUSDT', 100, 99.9, ACCOUNT, 100],
    ['a coin priced in fractions of a cent', 'CRYPTO:BINANCE:PEPEUSDT', 0.00001234, null, ACCOUNT, 162_000_000],
    ['whole shares of a stock', 'US:NASDAQ:AAPL', 731.5, null, ACCOUNT, 2],
    ['a share dearer than the risk budget still starts at one', 'US:NASDAQ:AAPL', 731.5, null, { ...ACCOUNT, equity: 500 }, 1],
    ['a stock stopped 5 below', 'US:NASDAQ:AAPL', 100, 95, ACCOUNT, 40],
    ['a risk threshold of 1 %', 'CRYPTO:BINANCE:ETHUSDT', 2500, null, { ...ACCOUNT, maxRiskPct: 1 }, 0.4],
    ['no entry price', 'CRYPTO:BINANCE:BTCUSDT', null, null, ACCOUNT, null],
    ['no account', 'CRYPTO:BINANCE:BTCUSDT', 95800, null, null, null],
    ['an account of no equity', 'CRYPTO:BINANCE:BTCUSDT', 95800, null, { ...ACCOUNT, equity: 0 }, null],
  ])('%s', (_what, symbol, entry, stop, account, want) => {
    expect(defaultPlanQuantity(symbol, entry, stop, account)).toBe(want);
  });
});
