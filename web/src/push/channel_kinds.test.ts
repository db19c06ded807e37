import { describe, expect, it } from 'vitest';
import { channelConfig, clearedForm, EMPTY_CHANNEL_FORM, newChannelId, newChannelRecord, toggledChannel, type ChannelForm } from './channel_kinds';

const form = (over: Partial<ChannelForm>): ChannelForm => ({ ...EMPTY_CHANNEL_FORM, ...over });

describe('channel records', () => {
  it('names a channel after its kind when no name was typed, in the current language', () => {
    const zh = newChannelRecord(form({ kind: 'FEISHU', name: '   ', url: 'https://h/x' }), 'zh', 1000, 'push-a');
    const en = newChannelRecord(form({ kind: 'FEISHU', url: 'https://h/x' }), 'en', 1000, 'push-a');
    expect(zh.name).toBe('飞书机器人 Webhook');
    expect(en.name).toBe('Feishu / Lark Webhook');
    expect(newChannelRecord(form({ name: ' Desk ' }), 'zh', 5, 'i')).toMatchObject({ name: 'Desk', enabled: true, updatedAtMs: 5, id: 'i' });
  });

  const configs: Array<{ name: string; form: Partial<ChannelForm>; config: Record<string, string> }> = [
    { name: 'telegram keeps only token and chat', form: { kind: 'TELEGRAM', botToken: ' 1:ab ', chatId: ' -100 ', url: 'https://x', secret: 's' }, config: { botToken: '1:ab', chatId: '-100' } },
    { name: 'feishu has no secret', form: { kind: 'FEISHU', url: ' https://open.feishu.cn/h ' }, config: { url: 'https://open.feishu.cn/h' } },
    { name: 'webhook with a secret', form: { kind: 'WEBHOOK', url: 'http://127.0.0.1:9/a', secret: ' s3 ' }, config: { url: 'http://127.0.0.1:9/a', secret: 's3' } },
    { name: 'a secret typed under WEBHOOK stays after switching to FEISHU', form: { kind: 'FEISHU', url: 'https://h', secret: 's3' }, config: { url: 'https://h', secret: 's3' } },
    { name: 'a blank secret is left out', form: { kind: 'WEBHOOK', url: 'https://h', secret: '   ' }, config: { url: 'https://h' } },
  ];
  it.each(configs)('$name', ({ form: f, config }) => {
    const c = channelConfig(form(f));
    expect(c).toEqual(config);
    expect(JSON.parse(newChannelRecord(form(f), 'en', 1, 'i').configJson)).toEqual(config);
  });

  it('pausing flips only enabled', () => {
    const r = { id: 'p', kind: 'FEISHU', name: 'n', enabled: true, configJson: '{"url":"x"}', updatedAtMs: 1765000000123 };
    expect(toggledChannel(r)).toEqual({ ...r, enabled: false });
    expect(toggledChannel(toggledChannel(r))).toEqual(r);
  });

  it('clearing after an add keeps the kind only', () => {
    expect(clearedForm(form({ kind: 'BARK', name: 'n', url: 'u', secret: 's' }))).toEqual({ ...EMPTY_CHANNEL_FORM, kind: 'BARK' });
  });

  it('new ids are push-, the time in base 36 and up to three random characters', () => {
    expect(newChannelId(1765000000000, () => 0.5)).toBe(`push-${(1765000000000).toString(36)}-i`);
    expect(newChannelId(36, () => 0.123456)).toMatch(/^push-10-[0-9a-z]{1,3}$/);
  });
});
