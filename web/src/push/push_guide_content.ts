// What the push-channel guide says: its sections, the channel comparison, one setup
// guide per channel kind with the exact request the core sends, the troubleshooting
// answers and the security notes. Fixed data: texts are dictionary keys, while addresses,
// requests and code stay literal.

import type { Callout, CodeSnippet, TextKey } from './guide_frame';
import type { PushChannelKind } from './channel_kinds';
import { sampleRequestText } from './push_samples';
import { NODE_RECEIVER, PYTHON_RECEIVER } from './webhook_receivers';

export type PushGuideSection = 'OVERVIEW' | PushChannelKind | 'TROUBLESHOOTING' | 'SECURITY';

/** In page order. */
export const PUSH_GUIDE_CHANNELS: readonly PushChannelKind[] = ['FEISHU', 'DINGTALK', 'WECOM', 'BARK', 'TELEGRAM', 'DISCORD', 'WEBHOOK'];
export const PUSH_GUIDE_SECTIONS: readonly PushGuideSection[] = ['OVERVIEW', ...PUSH_GUIDE_CHANNELS, 'TROUBLESHOOTING', 'SECURITY'];

/** A section name from outside (an address, a caller): trimmed, upper-cased, else OVERVIEW. */
export function pushGuideSection(value: string | null | undefined): PushGuideSection {
  const v = (value ?? '').trim().toUpperCase();
  return (PUSH_GUIDE_SECTIONS as readonly string[]).includes(v) ? (v as PushGuideSection) : 'OVERVIEW';
}

export interface ChannelStep {
  title: TextKey;
  body: TextKey;
  code?: CodeSnippet;
}

export interface ChannelGuide {
  id: PushChannelKind;
  nav: TextKey;
  title: TextKey;
  summary: TextKey;
  badges: readonly TextKey[];
  endpoint: string;
  steps: readonly ChannelStep[];
  callouts: readonly Callout[];
  payloadTitle: TextKey;
  payload: string;
  extraCode?: readonly { title: TextKey; code: string }[];
}

export interface ComparisonRow {
  kind: PushChannelKind;
  name: TextKey;
  network: TextKey;
  auth: TextKey;
  bestFor: TextKey;
}

const KEYWORD: CodeSnippet = { label: 'pushGuide.keywordLabel', content: 'Orvex' };

export const CHANNEL_GUIDES: Record<PushChannelKind, ChannelGuide> = {
  FEISHU: {
    id: 'FEISHU',
    nav: 'pushGuide.feishuNav',
    title: 'pushGuide.feishuTitle',
    summary: 'pushGuide.feishuSummary',
    badges: ['pushGuide.feishuBadge1', 'pushGuide.badgeFree', 'pushGuide.feishuBadge3'],
    endpoint: 'https://open.feishu.cn/open-apis/bot/v2/hook/xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx',
    steps: [
      {
        title: 'pushGuide.feishuStep1Title',
        body: 'pushGuide.feishuStep1Body',
      },
      {
        title: 'pushGuide.feishuStep2Title',
        body: 'pushGuide.feishuStep2Body',
      },
      {
        title: 'pushGuide.feishuStep3Title',
        body: 'pushGuide.feishuStep3Body',
        code: { label: 'pushGuide.feishuStep3CodeLabel', content: 'Orvex' },
      },
      {
        title: 'pushGuide.feishuStep4Title',
        body: 'pushGuide.feishuStep4Body',
      },
    ],
    callouts: [
      {
        tone: 'warn',
        title: 'pushGuide.feishuNote1Title',
        body: 'pushGuide.feishuNote1Body',
      },
      {
        tone: 'tip',
        title: 'pushGuide.feishuNote2Title',
        body: 'pushGuide.feishuNote2Body',
      },
    ],
    payloadTitle: 'pushGuide.feishuPayloadTitle',
    payload: sampleRequestText('FEISHU'),
  },
  DINGTALK: {
    id: 'DINGTALK',
    nav: 'pushGuide.dingtalkNav',
    title: 'pushGuide.dingtalkTitle',
    summary: 'pushGuide.dingtalkSummary',
    badges: ['pushGuide.badgeDirectCn', 'pushGuide.badgeFree', 'pushGuide.dingtalkBadge3'],
    endpoint: 'https://oapi.dingtalk.com/robot/send?access_token=YOUR_ACCESS_TOKEN',
    steps: [
      { title: 'pushGuide.dingtalkStep1Title', body: 'pushGuide.dingtalkStep1Body' },
      { title: 'pushGuide.dingtalkStep2Title', body: 'pushGuide.dingtalkStep2Body' },
      {
        title: 'pushGuide.dingtalkStep3Title',
        body: 'pushGuide.dingtalkStep3Body',
        code: KEYWORD,
      },
      { title: 'pushGuide.dingtalkStep4Title', body: 'pushGuide.dingtalkStep4Body' },
    ],
    callouts: [
      {
        tone: 'warn',
        title: 'pushGuide.dingtalkNote1Title',
        body: 'pushGuide.dingtalkNote1Body',
      },
      {
        tone: 'info',
        title: 'pushGuide.dingtalkNote2Title',
        body: 'pushGuide.dingtalkNote2Body',
      },
    ],
    payloadTitle: 'pushGuide.dingtalkPayloadTitle',
    payload: sampleRequestText('DINGTALK'),
  },
  WECOM: {
    id: 'WECOM',
    nav: 'pushGuide.wecomNav',
    title: 'pushGuide.wecomTitle',
    summary: 'pushGuide.wecomSummary',
    badges: ['pushGuide.badgeDirectCn', 'pushGuide.wecomBadge2', 'pushGuide.wecomBadge3'],
    endpoint: 'https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=YOUR_WEBHOOK_KEY',
    steps: [
      { title: 'pushGuide.wecomStep1Title', body: 'pushGuide.wecomStep1Body' },
      { title: 'pushGuide.wecomStep2Title', body: 'pushGuide.wecomStep2Body' },
      { title: 'pushGuide.wecomStep3Title', body: 'pushGuide.wecomStep3Body' },
      { title: 'pushGuide.wecomStep4Title', body: 'pushGuide.wecomStep4Body' },
    ],
    callouts: [
      {
        tone: 'info',
        title: 'pushGuide.wecomNote1Title',
        body: 'pushGuide.wecomNote1Body',
      },
    ],
    payloadTitle: 'pushGuide.wecomPayloadTitle',
    payload: sampleRequestText('WECOM'),
  },
  BARK: {
    id: 'BARK',
    nav: 'pushGuide.barkNav',
    title: 'pushGuide.barkTitle',
    summary: 'pushGuide.barkSummary',
    badges: ['pushGuide.barkBadge1', 'pushGuide.barkBadge2', 'pushGuide.barkBadge3'],
    endpoint: 'https://api.day.app/YOUR_DEVICE_KEY/',
    steps: [
      { title: 'pushGuide.barkStep1Title', body: 'pushGuide.barkStep1Body' },
      {
        title: 'pushGuide.barkStep2Title',
        body: 'pushGuide.barkStep2Body',
        code: { label: 'pushGuide.barkStep2CodeLabel', content: 'https://api.day.app/YOUR_DEVICE_KEY/' },
      },
      { title: 'pushGuide.barkStep3Title', body: 'pushGuide.barkStep3Body' },
    ],
    callouts: [
      {
        tone: 'warn',
        title: 'pushGuide.barkNote1Title',
        body: 'pushGuide.barkNote1Body',
      },
    ],
    payloadTitle: 'pushGuide.barkPayloadTitle',
    payload: sampleRequestText('BARK'),
  },
  TELEGRAM: {
    id: 'TELEGRAM',
    nav: 'pushGuide.telegramNav',
    title: 'pushGuide.telegramTitle',
    summary: 'pushGuide.telegramSummary',
    badges: ['pushGuide.badgeGlobal', 'pushGuide.telegramBadge2', 'pushGuide.telegramAuth'],
    endpoint: 'https://api.telegram.org/bot<BOT_TOKEN>/sendMessage',
    steps: [
      {
        title: 'pushGuide.telegramStep1Title',
        body: 'pushGuide.telegramStep1Body',
      },
      {
        title: 'pushGuide.telegramStep2Title',
        body: 'pushGuide.telegramStep2Body',
      },
      {
        title: 'pushGuide.telegramStep3Title',
        body: 'pushGuide.telegramStep3Body',
        code: { label: 'pushGuide.telegramStep3CodeLabel', content: 'https://api.telegram.org/bot<BOT_TOKEN>/getUpdates' },
      },
      { title: 'pushGuide.telegramStep4Title', body: 'pushGuide.telegramStep4Body' },
    ],
    callouts: [
      {
        tone: 'warn',
        title: 'pushGuide.telegramNote1Title',
        body: 'pushGuide.telegramNote1Body',
      },
    ],
    payloadTitle: 'pushGuide.telegramPayloadTitle',
    payload: sampleRequestText('TELEGRAM'),
  },
  DISCORD: {
    id: 'DISCORD',
    nav: 'pushGuide.discordNav',
    title: 'pushGuide.discordTitle',
    summary: 'pushGuide.discordSummary',
    badges: ['pushGuide.badgeGlobal', 'pushGuide.discordBadge2', 'pushGuide.discordBadge3'],
    endpoint: 'https://discord.com/api/webhooks/123456789012345678/YOUR_WEBHOOK_TOKEN',
    steps: [
      { title: 'pushGuide.discordStep1Title', body: 'pushGuide.discordStep1Body' },
      { title: 'pushGuide.discordStep2Title', body: 'pushGuide.discordStep2Body' },
      { title: 'pushGuide.discordStep3Title', body: 'pushGuide.discordStep3Body' },
    ],
    callouts: [
      {
        tone: 'tip',
        title: 'pushGuide.discordNote1Title',
        body: 'pushGuide.discordNote1Body',
      },
    ],
    payloadTitle: 'pushGuide.discordPayloadTitle',
    payload: sampleRequestText('DISCORD'),
  },
  WEBHOOK: {
    id: 'WEBHOOK',
    nav: 'pushGuide.webhookNav',
    title: 'pushGuide.webhookTitle',
    summary: 'pushGuide.webhookSummary',
    badges: ['pushGuide.webhookBadge1', 'pushGuide.webhookBadge2', 'pushGuide.webhookBadge3'],
    endpoint: 'https://example.com/orvex-alert\nhttp://127.0.0.1:9000/orvex-alert',
    steps: [
      {
        title: 'pushGuide.webhookStep1Title',
        body: 'pushGuide.webhookStep1Body',
      },
      {
        title: 'pushGuide.webhookStep2Title',
        body: 'pushGuide.webhookStep2Body',
      },
      {
        title: 'pushGuide.webhookStep3Title',
        body: 'pushGuide.webhookStep3Body',
      },
      {
        title: 'pushGuide.webhookStep4Title',
        body: 'pushGuide.webhookStep4Body',
      },
    ],
    callouts: [
      {
        tone: 'tip',
        title: 'pushGuide.webhookNote1Title',
        body: 'pushGuide.webhookNote1Body',
      },
      {
        tone: 'warn',
        title: 'pushGuide.webhookNote2Title',
        body: 'pushGuide.webhookNote2Body',
      },
    ],
    payloadTitle: 'pushGuide.webhookPayloadTitle',
    payload: sampleRequestText('WEBHOOK'),
    extraCode: [
      { title: 'pushGuide.webhookReceiver1Title', code: PYTHON_RECEIVER },
      { title: 'pushGuide.webhookReceiver2Title', code: NODE_RECEIVER },
    ],
  },
};

export const KEYWORD_AUTH = 'pushGuide.keywordAuth';

export const CHANNEL_COMPARISON: readonly ComparisonRow[] = [
  { kind: 'FEISHU', name: 'pushGuide.feishuNav', network: 'pushGuide.compareFeishuNetwork', auth: KEYWORD_AUTH, bestFor: 'pushGuide.compareFeishuBestFor' },
  { kind: 'DINGTALK', name: 'pushGuide.dingtalkNav', network: 'pushGuide.networkFastCn', auth: KEYWORD_AUTH, bestFor: 'pushGuide.compareDingtalkBestFor' },
  { kind: 'WECOM', name: 'pushGuide.wecomNav', network: 'pushGuide.networkFastCn', auth: 'pushGuide.compareWecomAuth', bestFor: 'pushGuide.compareWecomBestFor' },
  { kind: 'BARK', name: 'pushGuide.compareBarkName', network: 'pushGuide.compareBarkNetwork', auth: 'pushGuide.compareBarkAuth', bestFor: 'pushGuide.compareBarkBestFor' },
  { kind: 'TELEGRAM', name: 'pushGuide.telegramNav', network: 'pushGuide.compareTelegramNetwork', auth: 'pushGuide.telegramAuth', bestFor: 'pushGuide.compareTelegramBestFor' },
  { kind: 'DISCORD', name: 'pushGuide.discordNav', network: 'pushGuide.compareDiscordNetwork', auth: 'pushGuide.compareDiscordAuth', bestFor: 'pushGuide.compareDiscordBestFor' },
  { kind: 'WEBHOOK', name: 'pushGuide.webhookNav', network: 'pushGuide.compareWebhookNetwork', auth: 'pushGuide.compareWebhookAuth', bestFor: 'pushGuide.compareWebhookBestFor' },
];

export const DELIVERY_FLOW: readonly { num: string; title: TextKey; line: TextKey }[] = [
  { num: '01', title: 'pushGuide.flow1Title', line: 'pushGuide.flow1Line' },
  { num: '02', title: 'pushGuide.flow2Title', line: 'pushGuide.flow2Line' },
  { num: '03', title: 'pushGuide.flow3Title', line: 'pushGuide.flow3Line' },
  { num: '04', title: 'pushGuide.flow4Title', line: 'pushGuide.flow4Line' },
];

export const CHECKLIST: readonly { lead: TextKey; text: TextKey }[] = [
  { lead: 'pushGuide.check1Lead', text: 'pushGuide.check1Text' },
  { lead: 'pushGuide.check2Lead', text: 'pushGuide.check2Text' },
  { lead: 'pushGuide.check3Lead', text: 'pushGuide.check3Text' },
  { lead: 'pushGuide.check4Lead', text: 'pushGuide.check4Text' },
];

export const TROUBLESHOOTING: readonly { q: TextKey; a: TextKey }[] = [
  {
    q: 'pushGuide.faq1Question',
    a: 'pushGuide.faq1Answer',
  },
  {
    q: 'pushGuide.faq2Question',
    a: 'pushGuide.faq2Answer',
  },
  {
    q: 'pushGuide.faq3Question',
    a: 'pushGuide.faq3Answer',
  },
  {
    q: 'pushGuide.faq4Question',
    a: 'pushGuide.faq4Answer',
  },
  {
    q: 'pushGuide.faq5Question',
    a: 'pushGuide.faq5Answer',
  },
  {
    q: 'pushGuide.faq6Question',
    a: 'pushGuide.faq6Answer',
  },
  {
    q: 'pushGuide.faq7Question',
    a: 'pushGuide.faq7Answer',
  },
];

export const SECURITY_NOTES: readonly Callout[] = [
  {
    tone: 'info',
    title: 'pushGuide.security1Title',
    body: 'pushGuide.security1Body',
  },
  {
    tone: 'warn',
    title: 'pushGuide.security2Title',
    body: 'pushGuide.security2Body',
  },
  {
    tone: 'tip',
    title: 'pushGuide.security3Title',
    body: 'pushGuide.security3Body',
  },
  {
    tone: 'warn',
    title: 'pushGuide.security4Title',
    body: 'pushGuide.security4Body',
  },
];

export const SECTION_TITLES: Record<'OVERVIEW' | 'TROUBLESHOOTING' | 'SECURITY', TextKey> = {
  OVERVIEW: 'pushGuide.sectionOverview',
  TROUBLESHOOTING: 'pushGuide.sectionTroubleshooting',
  SECURITY: 'pushGuide.sectionSecurity',
};

export function pushSectionTitle(section: PushGuideSection): TextKey {
  if (section === 'OVERVIEW' || section === 'TROUBLESHOOTING' || section === 'SECURITY') return SECTION_TITLES[section];
  return CHANNEL_GUIDES[section].nav;
}
