// Data sources and the network: provider statuses and settings, market APIs the user
// added, the proxy.

import { listen } from '../platform';
import type { ProviderConfigUpdate, ProviderStatus } from '../model/records';
import { call, command, optional, required, returns } from './call';
import type { Market } from '../../chart-engine/domain';

const LIST_PROVIDER_STATUSES = command('list_provider_statuses', {}, returns<ProviderStatus[]>());
const GET_NETWORK_PROXY = command('get_network_proxy', {}, returns<string | null>());
const SET_NETWORK_PROXY = command('set_network_proxy', { proxyUrl: optional<string>() }, returns<string | null>());
const ADD_MARKET_API = command(
  'add_market_api',
  {
    market: required<Market | string>(),
    endpointUrl: required<string>(),
    apiKey: optional<string>(),
    providerHint: optional<string>(),
  },
  returns<{ id: string; [field: string]: unknown }>(),
);
const FORGET_SAVED_ENDPOINT = command(
  'forget_saved_endpoint',
  { providerId: required<string>(), endpointUrl: required<string>() },
  returns<unknown>(),
);
const PREFER_CHART_SOURCE = command(
  'prefer_chart_source',
  { market: required<Market | string>(), providerId: required<string>() },
  returns<unknown>(),
);
const UPDATE_PROVIDER_CONFIG = command(
  'update_provider_config',
  {
    providerId: required<string>(),
    enabled: required<boolean>(),
    apiKey: optional<string>(),
    clearApiKey: optional<boolean>(),
    endpointUrl: optional<string>(),
  },
  returns<unknown>(),
);

export function listProviderStatuses(): Promise<ProviderStatus[]> {
  return call(LIST_PROVIDER_STATUSES);
}

export function getNetworkProxy(): Promise<string | null> {
  return call(GET_NETWORK_PROXY);
}

function trimmedOrNull(text: string | null | undefined): string | null {
  if (typeof text !== 'string') return null;
  const t = text.trim();
  return t.length > 0 ? t : null;
}

export function setNetworkProxy(proxyUrl?: string | null): Promise<string | null> {
  return call(SET_NETWORK_PROXY, { proxyUrl: trimmedOrNull(proxyUrl) });
}

export function addMarketApi(
  market: string,
  endpointUrl: string,
  apiKey: string | null,
  providerHint?: string | null,
): Promise<{ id: string; [field: string]: unknown }> {
  return call(ADD_MARKET_API, {
    market,
    endpointUrl,
    apiKey: trimmedOrNull(apiKey),
    providerHint: typeof providerHint === 'string' && providerHint.length > 0 ? providerHint : null,
  });
}

export function forgetSavedEndpoint(providerId: string, endpointUrl: string): Promise<unknown> {
  return call(FORGET_SAVED_ENDPOINT, { providerId, endpointUrl });
}

export function preferChartSource(market: string, providerId: string): Promise<unknown> {
  return call(PREFER_CHART_SOURCE, { market, providerId });
}

export function updateProviderConfig(update: ProviderConfigUpdate): Promise<unknown> {
  return call(UPDATE_PROVIDER_CONFIG, {
    providerId: update.providerId,
    enabled: update.enabled,
    apiKey: update.apiKey ?? null,
    clearApiKey: update.clearApiKey ?? false,
    endpointUrl: update.endpointUrl ?? null,
  });
}

export function onMarketProviderChanged(handler: (payload: unknown) => void): Promise<() => void> {
  return listen('market-provider-changed', (e) => handler(e.payload));
}
