import { describe, expect, it } from 'vitest';
import type { Market } from '../../chart-engine/domain';
import { connectMarkets, ONBOARDING_DISMISSED_KEY, rememberOnboardingDismissed } from './onboarding_model';
import type { SourceStatus } from './source_model';

const providers: SourceStatus[] = [
  { id: 'binance', enabled: false, presetEndpoint: 'https://api.binance.com' },
  { id: 'binance-usdm', enabled: false, presetEndpoint: 'https://fapi.binance.com' },
  { id: 'okx', enabled: false, endpointUrl: 'https://mirror.example.com', presetEndpoint: 'https://www.okx.com' },
  { id: 'us-equities', enabled: false, presetEndpoint: 'https://query1.finance.yahoo.com' },
  { id: 'cn-equities', enabled: false, presetEndpoint: 'https://push2his.eastmoney.com' },
];

function recorder(refuse: readonly string[] = []) {
  const calls: string[] = [];
  const enable = async (id: string, url: string) => {
    calls.push(`${id}@${url}`);
    if (refuse.includes(id)) throw `${id} refused`;
  };
  return { calls, enable };
}

describe('connectMarkets', () => {
  const cases: { name: string; markets: Market[]; refuse?: string[]; list?: SourceStatus[]; want: unknown; calls: string[] }[] = [
    {
      name: 'US alone enables Yahoo at its preset',
      markets: ['US'],
      want: { kind: 'completed', symbol: 'US:NASDAQ:NVDA' },
      calls: ['us-equities@https://query1.finance.yahoo.com'],
    },
    {
      name: 'CRYPTO and CN complete with the crypto flagship in table order',
      markets: ['CN', 'CRYPTO'],
      want: { kind: 'completed', symbol: 'CRYPTO:BINANCE:BTCUSDT' },
      calls: ['binance@https://api.binance.com', 'binance-usdm@https://fapi.binance.com', 'okx@https://mirror.example.com', 'cn-equities@https://push2his.eastmoney.com'],
    },
    {
      name: 'every crypto source refused keeps the first refusal',
      markets: ['CRYPTO'],
      refuse: ['binance', 'binance-usdm', 'okx'],
      want: { kind: 'failed', error: 'binance: binance refused' },
      calls: ['binance@https://api.binance.com', 'binance-usdm@https://fapi.binance.com', 'okx@https://mirror.example.com'],
    },
    {
      name: 'one crypto success is enough',
      markets: ['CRYPTO'],
      refuse: ['binance', 'okx'],
      want: { kind: 'completed', symbol: 'CRYPTO:BINANCE:BTCUSDT' },
      calls: ['binance@https://api.binance.com', 'binance-usdm@https://fapi.binance.com', 'okx@https://mirror.example.com'],
    },
    {
      name: 'a skipped source counts, so two refusals of three do not fail',
      markets: ['CRYPTO'],
      refuse: ['binance', 'binance-usdm'],
      list: providers.filter((p) => p.id !== 'okx'),
      want: { kind: 'completed', symbol: 'CRYPTO:BINANCE:BTCUSDT' },
      calls: ['binance@https://api.binance.com', 'binance-usdm@https://fapi.binance.com'],
    },
    { name: 'unknown sources are skipped without error', markets: ['CN'], list: [], want: { kind: 'completed', symbol: 'CN:SSE:600519' }, calls: [] },
  ];
  it.each(cases)('$name', async ({ markets, refuse, list, want, calls }) => {
    const r = recorder(refuse);
    expect(await connectMarkets(new Set(markets), list ?? providers, r.enable, true)).toEqual(want);
    expect(r.calls).toEqual(calls);
  });

  it('sends nothing outside the desktop shell and still completes', async () => {
    const r = recorder();
    expect(await connectMarkets(new Set<Market>(['US']), providers, r.enable, false)).toEqual({ kind: 'completed', symbol: 'US:NASDAQ:NVDA' });
    expect(r.calls).toEqual([]);
  });

  it('stores the dismissal and ignores a storage that refuses', () => {
    const kept = new Map<string, string>();
    rememberOnboardingDismissed({ setItem: (k, v) => void kept.set(k, v) });
    expect(kept.get(ONBOARDING_DISMISSED_KEY)).toBe('1');
    expect(() => rememberOnboardingDismissed({ setItem: () => { throw new Error('quota'); } })).not.toThrow();
  });
});
