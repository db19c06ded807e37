import { describe, expect, it } from 'vitest';
import type { ProviderStatus } from '../model/records';
import { compareChoice, mergeSearchResults, moveHighlight, searchedProviders, type SourceResult } from './symbol_search_merge';

const sym = (id: string) => ({ id, displayName: id });
const ids = (items: { id: string }[]) => items.map((i) => i.id);

const providers: ProviderStatus[] = [
  {
    id: 'binance',
    enabled: true,
    markets: ['CRYPTO'],
    chartRoutes: [
      { market: 'CRYPTO', exchange: 'BINANCE', selected: true },
      { market: 'CRYPTO', exchange: 'BINANCE-USDM', selected: false },
    ],
  },
  { id: 'yahoo', enabled: true, markets: ['US', 'CRYPTO'] },
  { id: 'okx', enabled: false, markets: ['CRYPTO'], chartRoutes: [{ market: 'CRYPTO', exchange: 'OKX', selected: true }] },
  { id: 'eastmoney', enabled: true, markets: ['CN'] },
];

describe('symbol search merge', () => {
  const sources: SourceResult[] = [
    { source: 'binance', state: 'done', items: [sym('CRYPTO:BINANCE:BTCUSDT'), sym('CRYPTO:BINANCE-USDM:BTCUSDT')] },
    { source: 'yahoo', state: 'done', items: [sym('US:NASDAQ:AAPL'), sym('CRYPTO:OKX:BTCUSDT'), sym('US:NASDAQ:MSFT')] },
  ];
  const builtIn = [sym('US:NASDAQ:MSFT'), sym('CRYPTO:BINANCE:BTCUSDT')];

  it('lists built-in items first and each symbol once, at its first position', () => {
    const merged = mergeSearchResults({ builtIn, providerState: 'done', providers, sources, forChart: false });
    expect(ids(merged)).toEqual(['US:NASDAQ:MSFT', 'CRYPTO:BINANCE:BTCUSDT', 'CRYPTO:BINANCE-USDM:BTCUSDT', 'US:NASDAQ:AAPL', 'CRYPTO:OKX:BTCUSDT']);
  });

  it('offers a chart only the selected routes of enabled providers, in routed markets', () => {
    const merged = mergeSearchResults({ builtIn, providerState: 'done', providers, sources, forChart: true });
    // BINANCE-USDM is routed but not selected; OKX's route belongs to a disabled provider.
    expect(ids(merged)).toEqual(['US:NASDAQ:MSFT', 'CRYPTO:BINANCE:BTCUSDT', 'US:NASDAQ:AAPL']);
  });

  it('withholds built-in items from a chart search until the provider list is known', () => {
    expect(mergeSearchResults({ builtIn, providerState: 'pending', providers: [], sources: [], forChart: true })).toEqual([]);
    expect(ids(mergeSearchResults({ builtIn, providerState: 'pending', providers: [], sources: [], forChart: false }))).toHaveLength(2);
  });

  it.each([
    [null, ['binance', 'yahoo', 'eastmoney']],
    ['CRYPTO', ['binance', 'yahoo']],
    ['CN', ['eastmoney']],
  ])('searches the enabled providers listing %s', (market, expected) => {
    expect(searchedProviders(providers, market)).toEqual(expected);
  });
});

describe('compare choice', () => {
  it.each([
    ['the main symbol', 'M', ['A'], 'ignore'],
    ['a compared symbol', 'A', ['A', 'B', 'C', 'D'], 'remove'],
    ['a fifth symbol', 'E', ['A', 'B', 'C', 'D'], 'ignore'],
    ['a fourth symbol', 'D', ['A', 'B', 'C'], 'select'],
  ])('%s', (_name, id, compared, expected) => {
    expect(compareChoice(id, 'M', compared)).toBe(expected);
  });

  it('stops the highlight at both ends', () => {
    expect(moveHighlight(2, 3, 1)).toBe(2);
    expect(moveHighlight(0, 3, -1)).toBe(0);
    expect(moveHighlight(0, 0, 1)).toBe(0);
  });
});
