import { describe, expect, it } from 'vitest';
import { CHANNEL_GUIDES, PUSH_GUIDE_CHANNELS, pushGuideSection } from './push_guide_content';
import { OFFICIAL_LINKS, PROVIDER_GUIDES, usKeySection } from './us_key_guide_content';
import { sampleRequestText } from './push_samples';
import { translate } from '../workspace/i18n/translate';

describe('section names from outside', () => {
  const push: Array<[string | null, string]> = [
    [' wecom ', 'WECOM'],
    ['Troubleshooting', 'TROUBLESHOOTING'],
    ['nowhere', 'OVERVIEW'],
    ['FINNHUB', 'OVERVIEW'],
    [null, 'OVERVIEW'],
  ];
  it.each(push)('push guide %j → %s', (value, section) => expect(pushGuideSection(value)).toBe(section));

  const keys: Array<[string | null, string]> = [
    [' proxy_faq', 'PROXY_FAQ'],
    ['alpaca', 'ALPACA'],
    ['TELEGRAM', 'OVERVIEW'],
    ['', 'OVERVIEW'],
  ];
  it.each(keys)('key guide %j → %s', (value, section) => expect(usKeySection(value)).toBe(section));
});

describe('guide content', () => {
  it('every channel guide shows the request its kind sends', () => {
    for (const kind of PUSH_GUIDE_CHANNELS) {
      const g = CHANNEL_GUIDES[kind];
      expect(g.id).toBe(kind);
      expect(g.payload).toBe(sampleRequestText(kind));
      expect(g.badges).toHaveLength(3);
      expect(g.steps.length).toBeGreaterThanOrEqual(3);
    }
    expect(CHANNEL_GUIDES.WEBHOOK.extraCode?.map((c) => translate('en', c.title))).toEqual([
      'Zero-dependency Python 3 test receiver (webhook_demo.py)',
      'Zero-dependency Node.js test receiver (webhook_demo.mjs)',
    ]);
  });

  it('every page the key guide opens is an https address', () => {
    const urls = [
      ...Object.values(OFFICIAL_LINKS),
      ...Object.values(PROVIDER_GUIDES).flatMap((g) => [...g.links.map((l) => l.url), ...g.steps.flatMap((s) => (s.link ? [s.link.url] : []))]),
    ];
    for (const url of urls) expect(url).toMatch(/^https:\/\/[a-z.]+\//);
  });

  it('key format examples have the documented shapes', () => {
    expect(PROVIDER_GUIDES.FINNHUB.keyFormatExample).toMatch(/^cx{19}$/);
    const [id, secret] = PROVIDER_GUIDES.ALPACA.keyFormatExample.split(':');
    expect(id).toMatch(/^PKX{18}$/);
    expect(secret).toMatch(/^y{40}$/);
  });
});
