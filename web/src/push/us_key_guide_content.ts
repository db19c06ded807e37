// What the US real-time key guide says: the four built-in US sources compared, a setup
// walk-through for the two keyed providers (Finnhub, Alpaca), proxy presets, the common
// questions and the privacy notes. Fixed data: texts are dictionary keys, while addresses,
// requests and code stay literal.

import type { Translate } from '../workspace/i18n/translate';
import type { Callout, CodeSnippet, TextKey } from './guide_frame';

export type UsKeySection = 'OVERVIEW' | 'FINNHUB' | 'ALPACA' | 'PROXY_FAQ' | 'SECURITY';
export const US_KEY_SECTIONS: readonly UsKeySection[] = ['OVERVIEW', 'FINNHUB', 'ALPACA', 'PROXY_FAQ', 'SECURITY'];

export function usKeySection(value: string | null | undefined): UsKeySection {
  const v = (value ?? '').trim().toUpperCase();
  return (US_KEY_SECTIONS as readonly string[]).includes(v) ? (v as UsKeySection) : 'OVERVIEW';
}

export const US_SECTION_TITLES: Record<UsKeySection, TextKey> = {
  OVERVIEW: 'usKeyGuide.sectionOverview',
  FINNHUB: 'usKeyGuide.sectionFinnhub',
  ALPACA: 'usKeyGuide.sectionAlpaca',
  PROXY_FAQ: 'usKeyGuide.sectionProxyFaq',
  SECURITY: 'usKeyGuide.sectionSecurity',
};

/** The providers' public pages the guide opens; each is an https address. */
export const OFFICIAL_LINKS = {
  finnhubSignup: 'https://finnhub.io/register',
  finnhubDashboard: 'https://finnhub.io/dashboard',
  alpacaSignup: 'https://app.alpaca.markets/signup',
  alpacaPaperDashboard: 'https://app.alpaca.markets/paper/dashboard/overview',
  alpacaMarketDataFaq: 'https://docs.alpaca.markets/docs/market-data-faq',
} as const;

export interface SourceRow {
  providerId: string;
  guideSection?: 'FINNHUB' | 'ALPACA';
  name: TextKey;
  keyRequirement: TextKey;
  speed: TextKey;
  history: TextKey;
  bestFor: TextKey;
}

export const SOURCE_COMPARISON: readonly SourceRow[] = [
  {
    providerId: 'us-equities',
    name: 'usKeyGuide.compareYahooName',
    keyRequirement: 'usKeyGuide.compareYahooKeyRequirement',
    speed: 'usKeyGuide.compareYahooSpeed',
    history: 'usKeyGuide.compareYahooHistory',
    bestFor: 'usKeyGuide.compareYahooBestFor',
  },
  {
    providerId: 'us-eastmoney',
    name: 'usKeyGuide.compareEastmoneyName',
    keyRequirement: 'usKeyGuide.compareEastmoneyKeyRequirement',
    speed: 'usKeyGuide.compareEastmoneySpeed',
    history: 'usKeyGuide.compareEastmoneyHistory',
    bestFor: 'usKeyGuide.compareEastmoneyBestFor',
  },
  {
    providerId: 'us-finnhub',
    guideSection: 'FINNHUB',
    name: 'usKeyGuide.compareFinnhubName',
    keyRequirement: 'usKeyGuide.compareFinnhubKeyRequirement',
    speed: 'usKeyGuide.compareFinnhubSpeed',
    history: 'usKeyGuide.compareFinnhubHistory',
    bestFor: 'usKeyGuide.compareFinnhubBestFor',
  },
  {
    providerId: 'us-alpaca',
    guideSection: 'ALPACA',
    name: 'usKeyGuide.compareAlpacaName',
    keyRequirement: 'usKeyGuide.compareAlpacaKeyRequirement',
    speed: 'usKeyGuide.compareAlpacaSpeed',
    history: 'usKeyGuide.compareAlpacaHistory',
    bestFor: 'usKeyGuide.compareAlpacaBestFor',
  },
];

export interface ProviderLink {
  label: TextKey;
  url: string;
  primary?: boolean;
}

export interface ProviderStep {
  title: TextKey;
  body: TextKey;
  link?: ProviderLink;
  code?: CodeSnippet;
}

export interface ProviderGuide {
  id: 'FINNHUB' | 'ALPACA';
  adapterId: 'us-finnhub' | 'us-alpaca';
  nav: TextKey;
  navBadge: string;
  title: TextKey;
  summary: TextKey;
  badges: readonly TextKey[];
  keyFormatLabel: TextKey;
  keyFormatExample: string;
  links: readonly ProviderLink[];
  steps: readonly ProviderStep[];
  callouts: readonly Callout[];
  protocolTitle: TextKey;
  /** The requests, with their comments in the reader's language. */
  protocol: (t: Translate) => string;
}

// The requests each provider is reached with; only the comment lines are language.
const finnhubProtocol = (t: Translate) => `# ${t('usKeyGuide.finnhubProtocolWs')}
wss://ws.finnhub.io?token=<YOUR_FINNHUB_KEY>
→ {"type":"subscribe","symbol":"NVDA"}

# ${t('usKeyGuide.finnhubProtocolQuote')}
GET https://finnhub.io/api/v1/quote?symbol=AAPL
X-Finnhub-Token: <YOUR_FINNHUB_KEY>

# ${t('usKeyGuide.finnhubProtocolCandle')}
GET https://finnhub.io/api/v1/stock/candle?symbol=AAPL&resolution=15&from=<UNIX>&to=<UNIX>`;

const alpacaProtocol = (t: Translate) => `# ${t('usKeyGuide.alpacaProtocolWs')}
wss://stream.data.alpaca.markets/v2/iex
→ {"action":"auth","key":"<KEY_ID>","secret":"<SECRET_KEY>"}
→ {"action":"subscribe","trades":["NVDA","AAPL"]}

# ${t('usKeyGuide.alpacaProtocolBars')}
GET https://data.alpaca.markets/v2/stocks/NVDA/bars?timeframe=15Min&feed=iex
GET https://data.alpaca.markets/v2/stocks/snapshots?symbols=NVDA,AAPL&feed=iex
APCA-API-KEY-ID: <KEY_ID>
APCA-API-SECRET-KEY: <SECRET_KEY>`;

export const PROVIDER_GUIDES: Record<'FINNHUB' | 'ALPACA', ProviderGuide> = {
  FINNHUB: {
    id: 'FINNHUB',
    adapterId: 'us-finnhub',
    nav: US_SECTION_TITLES.FINNHUB,
    navBadge: 'Token',
    title: 'usKeyGuide.finnhubTitle',
    summary: 'usKeyGuide.finnhubSummary',
    badges: ['usKeyGuide.finnhubBadge1', 'usKeyGuide.finnhubBadge2', 'usKeyGuide.finnhubBadge3'],
    keyFormatLabel: 'usKeyGuide.finnhubKeyFormatLabel',
    keyFormatExample: 'c' + 'x'.repeat(19),
    links: [
      { label: 'usKeyGuide.finnhubLink1Label', url: OFFICIAL_LINKS.finnhubSignup, primary: true },
      { label: 'usKeyGuide.finnhubLink2Label', url: OFFICIAL_LINKS.finnhubDashboard },
    ],
    steps: [
      {
        title: 'usKeyGuide.finnhubStep1Title',
        body: 'usKeyGuide.finnhubStep1Body',
        link: { label: 'usKeyGuide.openSignUp', url: OFFICIAL_LINKS.finnhubSignup, primary: true },
      },
      {
        title: 'usKeyGuide.finnhubStep2Title',
        body: 'usKeyGuide.finnhubStep2Body',
        link: { label: 'usKeyGuide.finnhubStep2LinkLabel', url: OFFICIAL_LINKS.finnhubDashboard },
      },
      {
        title: 'usKeyGuide.finnhubStep3Title',
        body: 'usKeyGuide.finnhubStep3Body',
        code: { label: 'usKeyGuide.finnhubStep3CodeLabel', content: 'https://finnhub.io/api/v1' },
      },
      {
        title: 'usKeyGuide.finnhubStep4Title',
        body: 'usKeyGuide.finnhubStep4Body',
      },
    ],
    callouts: [
      {
        tone: 'tip',
        title: 'usKeyGuide.finnhubNote1Title',
        body: 'usKeyGuide.finnhubNote1Body',
      },
      {
        tone: 'info',
        title: 'usKeyGuide.finnhubNote2Title',
        body: 'usKeyGuide.finnhubNote2Body',
      },
      {
        tone: 'warn',
        title: 'usKeyGuide.finnhubNote3Title',
        body: 'usKeyGuide.finnhubNote3Body',
      },
    ],
    protocolTitle: 'usKeyGuide.finnhubProtocolTitle',
    protocol: finnhubProtocol,
  },
  ALPACA: {
    id: 'ALPACA',
    adapterId: 'us-alpaca',
    nav: US_SECTION_TITLES.ALPACA,
    navBadge: 'KEY:SEC',
    title: 'usKeyGuide.alpacaTitle',
    summary: 'usKeyGuide.alpacaSummary',
    badges: ['usKeyGuide.alpacaBadge1', 'usKeyGuide.alpacaBadge2', 'usKeyGuide.alpacaBadge3'],
    keyFormatLabel: 'usKeyGuide.alpacaKeyFormatLabel',
    keyFormatExample: 'PK' + 'X'.repeat(18) + ':' + 'y'.repeat(40),
    links: [
      { label: 'usKeyGuide.alpacaLink1Label', url: OFFICIAL_LINKS.alpacaSignup, primary: true },
      { label: 'usKeyGuide.alpacaLink2Label', url: OFFICIAL_LINKS.alpacaPaperDashboard },
      { label: 'usKeyGuide.alpacaLink3Label', url: OFFICIAL_LINKS.alpacaMarketDataFaq },
    ],
    steps: [
      {
        title: 'usKeyGuide.alpacaStep1Title',
        body: 'usKeyGuide.alpacaStep1Body',
        link: { label: 'usKeyGuide.openSignUp', url: OFFICIAL_LINKS.alpacaSignup, primary: true },
      },
      {
        title: 'usKeyGuide.alpacaStep2Title',
        body: 'usKeyGuide.alpacaStep2Body',
        link: { label: 'usKeyGuide.alpacaStep2LinkLabel', url: OFFICIAL_LINKS.alpacaPaperDashboard },
      },
      {
        title: 'usKeyGuide.alpacaStep3Title',
        body: 'usKeyGuide.alpacaStep3Body',
      },
      {
        title: 'usKeyGuide.alpacaStep4Title',
        body: 'usKeyGuide.alpacaStep4Body',
        code: { label: 'usKeyGuide.alpacaStep4CodeLabel', content: 'PKABCDEFGH12345678:your-secret-key-goes-here00' },
      },
      {
        title: 'usKeyGuide.alpacaStep5Title',
        body: 'usKeyGuide.alpacaStep5Body',
      },
    ],
    callouts: [
      {
        tone: 'warn',
        title: 'usKeyGuide.alpacaNote1Title',
        body: 'usKeyGuide.alpacaNote1Body',
      },
      {
        tone: 'info',
        title: 'usKeyGuide.alpacaNote2Title',
        body: 'usKeyGuide.alpacaNote2Body',
      },
      {
        tone: 'warn',
        title: 'usKeyGuide.alpacaNote3Title',
        body: 'usKeyGuide.alpacaNote3Body',
      },
    ],
    protocolTitle: 'usKeyGuide.alpacaProtocolTitle',
    protocol: alpacaProtocol,
  },
};

export const US_FAQ: readonly { q: TextKey; a: TextKey }[] = [
  {
    q: 'usKeyGuide.faq1Question',
    a: 'usKeyGuide.faq1Answer',
  },
  {
    q: 'usKeyGuide.faq2Question',
    a: 'usKeyGuide.faq2Answer',
  },
  {
    q: 'usKeyGuide.faq3Question',
    a: 'usKeyGuide.faq3Answer',
  },
  {
    q: 'usKeyGuide.faq4Question',
    a: 'usKeyGuide.faq4Answer',
  },
  {
    q: 'usKeyGuide.faq5Question',
    a: 'usKeyGuide.faq5Answer',
  },
  {
    q: 'usKeyGuide.faq6Question',
    a: 'usKeyGuide.faq6Answer',
  },
];

export const PROXY_PRESETS: readonly { name: string; port: number; note: TextKey }[] = [
  { name: 'Clash / Mihomo', port: 7890, note: 'usKeyGuide.proxyClashMihomoNote' },
  { name: 'Surge', port: 6152, note: 'usKeyGuide.proxySurgeNote' },
  { name: 'v2rayN', port: 10809, note: 'usKeyGuide.proxyV2raynNote' },
];

export const US_SECURITY_NOTES: readonly Callout[] = [
  {
    tone: 'info',
    title: 'usKeyGuide.security1Title',
    body: 'usKeyGuide.security1Body',
  },
  {
    tone: 'warn',
    title: 'usKeyGuide.security2Title',
    body: 'usKeyGuide.security2Body',
  },
  {
    tone: 'tip',
    title: 'usKeyGuide.security3Title',
    body: 'usKeyGuide.security3Body',
  },
  {
    tone: 'tip',
    title: 'usKeyGuide.security4Title',
    body: 'usKeyGuide.security4Body',
  },
];
