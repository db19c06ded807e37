import { describe, expect, it } from 'vitest';
import type { ProviderStatus, SymbolInfo } from '../model/records';
import { compareChoice, mergeSearchResults, moveHighlight, searchedProviders, showsAdjustmentTag, type SourceResult } from './symbol_search_merge';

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

describe('the adjustment tag of a search row', () => {
  const listing = (id: string, supportsAdjustment: boolean): SymbolInfo => ({ id, displayName: id, meta: { market: 'CN', supportsAdjustment } });
  // The built-in A-share lists offer adjusted prices, as Eastmoney serves them.
  const builtIn = [listing('CN:SSE:601318', true)];
  const status = (id: string, enabled: boolean, routes: [string, boolean][]): ProviderStatus => ({
    id,
    enabled,
    markets: ['CN'],
    chartRoutes: routes.map(([exchange, selected]) => ({ market: 'CN', exchange, selected })),
  });
  const bridgeServes = [status('eastmoney-cn', false, [['SSE', false]]), status('bridge-cn', true, [['BRIDGE', true], ['SSE', true]])];
  const eastmoneyServes = [status('eastmoney-cn', true, [['SSE', true]]), status('bridge-cn', true, [['BRIDGE', true], ['SSE', false]])];
  const answer = (source: string, ...items: SymbolInfo[]): SourceResult => ({ source, state: 'done', items });

  it.each([
    ['a bridge serving SSE lists 601318 without adjustment', bridgeServes, [answer('bridge-cn', listing('CN:SSE:601318', false))], 'CN:SSE:601318', false],
    ['Eastmoney serving SSE lists it with adjustment, the bridge without', eastmoneyServes,
      [answer('eastmoney-cn', listing('CN:SSE:601318', true)), answer('bridge-cn', listing('CN:SSE:601318', false))], 'CN:SSE:601318', true],
    ['Eastmoney serves SSE but has not listed it: the built-in listing', eastmoneyServes, [answer('bridge-cn', listing('CN:SSE:601318', false))], 'CN:SSE:601318', true],
    ["a bridge's own symbol listed without adjustment", bridgeServes, [answer('bridge-cn', listing('CN:BRIDGE:000001', false))], 'CN:BRIDGE:000001', false],
    ["a bridge's own symbol listed with adjustment", bridgeServes, [answer('bridge-cn', listing('CN:BRIDGE:000001', true))], 'CN:BRIDGE:000001', true],
  ] as const)('%s', (_name, providers, sources, id, tagged) => {
    for (const forChart of [false, true]) {
      const merged = mergeSearchResults({ builtIn, providerState: 'done', providers, sources: [...sources], forChart });
      const row = merged.find((item) => item.id === id);
      expect(row, `${id} for a chart: ${forChart}`).toBeDefined();
      expect(showsAdjustmentTag(row!), `for a chart: ${forChart}`).toBe(tagged);
    }
  });

  it('keeps the row where the built-in lists put it', () => {
    const merged = mergeSearchResults({
      builtIn: [listing('CN:SSE:600519', true), ...builtIn],
      providerState: 'done',
      providers: bridgeServes,
      sources: [answer('bridge-cn', listing('CN:BRIDGE:000001', false), listing('CN:SSE:601318', false))],
      forChart: false,
    });
    expect(ids(merged)).toEqual(['CN:SSE:600519', 'CN:SSE:601318', 'CN:BRIDGE:000001']);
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
