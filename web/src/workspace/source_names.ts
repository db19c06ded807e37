// The screen's own names of the data sources and markets, which every screen uses where
// the core names a provider or a market by its id: the data-source manager's rows and
// the core's refusals alike ("provider 'bridge-us' …" reads "数据源 '本机桥接' …").

import { cryptoVenues } from '../../chart-engine/domain';
import type { Locale } from '../model/locale';
import { translate } from './i18n/translate';

export const isBridgeProvider = (id: string): boolean => id.startsWith('bridge-');

const PROVIDER_NAMES: Readonly<Record<string, string>> = {
  'us-equities': 'sources.providerYahoo',
  'us-eastmoney': 'sources.providerEastmoneyUs',
  'us-finnhub': 'sources.providerFinnhub',
  'us-alpaca': 'sources.providerAlpaca',
  'cn-equities': 'sources.providerEastmoney',
};

// The chart engine's venue table carries each market kind in both languages.
const venueKind = (venue: { zh: string; en: string }, locale: Locale) => (locale === 'zh' ? venue.zh : venue.en);

export function providerLabel(id: string, locale: Locale, bridgeLabel: string): string {
  const venue = cryptoVenues.find((v) => v.id === id);
  if (venue) return `${venue.venue} · ${venueKind(venue, locale)}`;
  if (isBridgeProvider(id)) return bridgeLabel;
  if (Object.hasOwn(PROVIDER_NAMES, id)) return translate(locale, PROVIDER_NAMES[id]!);
  return id;
}

/** The product name within its venue: a crypto venue's market kind, else the provider's name. */
export function productLabel(id: string, locale: Locale, bridgeLabel: string): string {
  const venue = cryptoVenues.find((v) => v.id === id);
  if (venue) return venueKind(venue, locale);
  return providerLabel(id, locale, bridgeLabel);
}

export function marketLabelKey(market: string): string {
  if (market === 'CRYPTO') return 'search.crypto';
  if (market === 'US') return 'search.us';
  return 'search.cn';
}
