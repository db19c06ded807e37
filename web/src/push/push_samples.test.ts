import { describe, expect, it } from 'vitest';
import { PUSH_CHANNEL_KINDS } from './channel_kinds';
import { prettyJsonText, pushSamples, sampleRequestText } from './push_samples';

// Keys in ascending byte order at every level, as the core writes them.
function keysAscending(v: unknown): boolean {
  if (Array.isArray(v)) return v.every(keysAscending);
  if (v === null || typeof v !== 'object') return true;
  const keys = Object.keys(v);
  const sorted = [...keys].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return keys.every((k, i) => k === sorted[i]) && Object.values(v).every(keysAscending);
}

describe('push samples', () => {
  it('every kind has a compact body with ascending keys', () => {
    for (const kind of PUSH_CHANNEL_KINDS) {
      const r = pushSamples.requests[kind];
      expect(r.target.startsWith('https://')).toBe(true);
      expect(JSON.stringify(JSON.parse(r.body)).length).toBeLessThanOrEqual(r.body.length);
      expect(keysAscending(JSON.parse(r.body)), kind).toBe(true);
    }
  });

  it('chat platforms get "[Orvex] " + title + line feed + body; Bark and webhooks the two lines apart', () => {
    const text = `[Orvex] ${pushSamples.title}\n${pushSamples.body}`;
    expect(JSON.parse(pushSamples.requests.FEISHU.body).content.text).toBe(text);
    expect(JSON.parse(pushSamples.requests.DISCORD.body).content).toBe(text);
    expect(JSON.parse(pushSamples.requests.BARK.body)).toEqual({ body: pushSamples.body, group: 'Orvex', title: pushSamples.title });
    const hook = JSON.parse(pushSamples.requests.WEBHOOK.body);
    expect(hook.signal.signal).toHaveProperty('legId', null);
    expect(hook.signal.signal).not.toHaveProperty('groupId');
    expect(pushSamples.title).toBe('做多首仓 · Long entry · BTC 突破监控');
  });

  it('indents without touching literals', () => {
    expect(prettyJsonText('{"a":[],"b":{"c":95200.0,"d":"x, {y}: \\"z\\""},"e":[1,{}]}')).toBe(
      '{\n  "a": [],\n  "b": {\n    "c": 95200.0,\n    "d": "x, {y}: \\"z\\""\n  },\n  "e": [\n    1,\n    {}\n  ]\n}',
    );
  });

  it('shows a request line, the headers and the body', () => {
    const text = sampleRequestText('WEBHOOK');
    expect(text.split('\n').slice(0, 5)).toEqual([
      'POST https://example.com/orvex-alert',
      'Content-Type: application/json',
      'User-Agent: Orvex-Alerts/0.1',
      'Authorization: Bearer <YOUR_OPTIONAL_SECRET>',
      '',
    ]);
    expect(text).toContain('"price": 95200.0');
    expect(sampleRequestText('FEISHU')).not.toContain('Authorization');
  });
});
