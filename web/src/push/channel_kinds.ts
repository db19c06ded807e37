// Push-channel records as the manager builds them: the seven kinds with their labels and
// address placeholders, the configuration object each kind stores, new ids, and the
// record a save, a pause or a resume sends to the core.

import type { Locale } from '../model/locale';
import { translate } from '../workspace/i18n/translate';
import type { DictionaryKey } from '../workspace/i18n/zh';
import type { NotificationChannelRecord } from '../model/push_channels';

export type PushChannelKind = 'TELEGRAM' | 'FEISHU' | 'DINGTALK' | 'WECOM' | 'DISCORD' | 'BARK' | 'WEBHOOK';

export interface PushChannelKindInfo {
  kind: PushChannelKind;
  label: DictionaryKey;
  /** The Webhook URL field's placeholder; null where the kind has no URL field. */
  urlPlaceholder: string | null;
}

/** In the order of the kind select. */
export const pushChannelKinds: readonly PushChannelKindInfo[] = [
  { kind: 'TELEGRAM', label: 'pushManager.kindTelegram', urlPlaceholder: null },
  { kind: 'FEISHU', label: 'pushManager.kindFeishu', urlPlaceholder: 'https://open.feishu.cn/open-apis/bot/v2/hook/...' },
  { kind: 'DINGTALK', label: 'pushManager.kindDingtalk', urlPlaceholder: 'https://oapi.dingtalk.com/robot/send?access_token=...' },
  { kind: 'WECOM', label: 'pushManager.kindWecom', urlPlaceholder: 'https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=...' },
  { kind: 'DISCORD', label: 'pushManager.kindDiscord', urlPlaceholder: 'https://discord.com/api/webhooks/...' },
  { kind: 'BARK', label: 'pushManager.kindBark', urlPlaceholder: 'https://api.day.app/YOUR_KEY/' },
  { kind: 'WEBHOOK', label: 'pushManager.kindWebhook', urlPlaceholder: 'https://example.com/orvex-alert' },
];

export const PUSH_CHANNEL_KINDS: readonly PushChannelKind[] = pushChannelKinds.map((k) => k.kind);

export function isPushChannelKind(value: string): value is PushChannelKind {
  return (PUSH_CHANNEL_KINDS as readonly string[]).includes(value);
}

export function kindInfo(kind: PushChannelKind): PushChannelKindInfo {
  return pushChannelKinds.find((k) => k.kind === kind) ?? pushChannelKinds[0];
}

export function kindLabel(kind: PushChannelKind, locale: Locale): string {
  return translate(locale, kindInfo(kind).label);
}

/** The add form's fields as typed. */
export interface ChannelForm {
  kind: PushChannelKind;
  name: string;
  url: string;
  botToken: string;
  chatId: string;
  secret: string;
}

export const EMPTY_CHANNEL_FORM: ChannelForm = { kind: 'FEISHU', name: '', url: '', botToken: '', chatId: '', secret: '' };

/** "push-", the time in base 36, "-", and up to three random base-36 characters. */
export function newChannelId(nowMs: number, random: () => number = Math.random): string {
  return `push-${Math.max(0, Math.floor(nowMs)).toString(36)}-${random().toString(36).slice(2, 5)}`;
}

/**
 * The configuration a kind stores: TELEGRAM its bot token and chat id only; every other
 * kind its address, and the Bearer secret when that field holds text. The secret field
 * is shown for WEBHOOK only, but what was typed there stays when the kind changes.
 */
export function channelConfig(form: ChannelForm): Record<string, string> {
  if (form.kind === 'TELEGRAM') return { botToken: form.botToken.trim(), chatId: form.chatId.trim() };
  const config: Record<string, string> = { url: form.url.trim() };
  const secret = form.secret.trim();
  if (secret) config.secret = secret;
  return config;
}

/** The record an add sends: enabled, named after the kind when no name was typed. */
export function newChannelRecord(form: ChannelForm, locale: Locale, nowMs: number, id: string): NotificationChannelRecord {
  return {
    id,
    kind: form.kind,
    name: form.name.trim() || kindLabel(form.kind, locale),
    enabled: true,
    configJson: JSON.stringify(channelConfig(form)),
    updatedAtMs: nowMs,
  };
}

/** Pause or resume: the record as listed with only `enabled` flipped. */
export function toggledChannel(record: NotificationChannelRecord): NotificationChannelRecord {
  return { ...record, enabled: !record.enabled };
}

/** The form after a successful add: the kind stays, every typed value goes. */
export function clearedForm(form: ChannelForm): ChannelForm {
  return { ...EMPTY_CHANNEL_FORM, kind: form.kind };
}
