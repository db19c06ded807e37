// The first-start connection: which built-in sources each market switches on, and the
// one pass that enables them. Partial success is success; only when every source of
// the chosen markets was refused does the dialog stay open with the first refusal.

import type { Market } from '../../chart-engine/domain';
import { errorMessage, type SourceStatus } from './source_model';
import { pageStorage as safeStorage } from '../platform/storage';

export const ONBOARDING_DISMISSED_KEY = 'orvex.onboarding.dismissed.v1';

export interface OnboardingMarket {
  market: Market;
  providerIds: readonly string[];
  flagshipSymbol: string;
  /** Dictionary keys of the card's heading and its source line. */
  titleKey: string;
  sourceKey: string;
  samples: string;
}

export const ONBOARDING_MARKETS: readonly OnboardingMarket[] = [
  {
    market: 'CRYPTO',
    providerIds: ['binance', 'binance-usdm', 'okx'],
    flagshipSymbol: 'CRYPTO:BINANCE:BTCUSDT',
    titleKey: 'onboarding.marketCrypto',
    sourceKey: 'onboarding.sourceCrypto',
    samples: 'BTCUSDT · ETHUSDT · SOLUSDT',
  },
  {
    market: 'US',
    providerIds: ['us-equities'],
    flagshipSymbol: 'US:NASDAQ:NVDA',
    titleKey: 'onboarding.marketUs',
    sourceKey: 'onboarding.sourceUs',
    samples: 'NVDA · AAPL · SPY · QQQ',
  },
  {
    market: 'CN',
    providerIds: ['cn-equities'],
    flagshipSymbol: 'CN:SSE:600519',
    titleKey: 'onboarding.marketCn',
    sourceKey: 'onboarding.sourceCn',
    samples: '600519 贵州茅台 · 000001 · 300750',
  },
];

export type EnableProvider = (providerId: string, endpointUrl: string) => Promise<unknown>;

export type ConnectOutcome = { kind: 'completed'; symbol: string | null } | { kind: 'failed'; error: string };

/**
 * Enables every source of the selected markets, one after the other, at its current
 * endpoint or else its preset; a source that is unknown or has no address is skipped.
 * Outside the desktop shell nothing is sent and the selection completes as is.
 */
export async function connectMarkets(
  selected: ReadonlySet<Market>,
  providers: readonly SourceStatus[],
  enable: EnableProvider,
  desktop: boolean,
  errorText: (error: unknown) => string = errorMessage,
): Promise<ConnectOutcome> {
  const chosen = ONBOARDING_MARKETS.filter((m) => selected.has(m.market));
  if (chosen.length === 0) return { kind: 'completed', symbol: null };
  if (desktop) {
    const failures: string[] = [];
    let attempted = 0;
    for (const m of chosen) {
      for (const id of m.providerIds) {
        attempted += 1;
        const p = providers.find((s) => s.id === id);
        const url = p ? (nonEmpty(p.endpointUrl) ?? nonEmpty(p.presetEndpoint)) : null;
        if (!url) continue;
        try {
          await enable(id, url);
        } catch (e) {
          failures.push(`${id}: ${errorText(e)}`);
        }
      }
    }
    if (failures.length > 0 && failures.length === attempted) return { kind: 'failed', error: failures[0] };
  }
  return { kind: 'completed', symbol: chosen[0].flagshipSymbol };
}

function nonEmpty(text: unknown): string | null {
  return typeof text === 'string' && text.length > 0 ? text : null;
}

/** Remembers that the user completed or dismissed the dialog; storage failures are ignored. */
export function rememberOnboardingDismissed(storage: Pick<Storage, 'setItem'> | null = safeStorage()): void {
  try {
    storage?.setItem(ONBOARDING_DISMISSED_KEY, '1');
  } catch {
    // The dialog may then come back at the next start: nothing else is lost.
  }
}

