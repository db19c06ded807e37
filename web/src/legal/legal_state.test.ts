import { describe, expect, it } from 'vitest';
import { filterComponents } from './notices';
import { acknowledgeLegal, isLegalAcknowledged, LEGAL_ACK_KEY, legalLinkAction, legalPageFromHref, parseAcknowledgement } from './legal_state';

describe('legalPageFromHref', () => {
  it.each<[string, string | null]>([
    ['TERMS.md', 'terms'],
    ['./TERMS.zh-CN.md', 'terms'],
    ['../LICENSE', 'terms'],
    ['RISK.zh-CN.md#section-2', 'risk'],
    ['docs/legal/RISK.md', 'risk'],
    ['PRIVACY.md', 'privacy'],
    ['PRIVACY.zh-CN.md', 'privacy'],
    ['DATA_SOURCES.md', 'data'],
    ['DATA_SOURCES.zh-CN.md', 'data'],
    ['THIRD_PARTY_NOTICES.md', 'thirdParty'],
    ['https://github.com/orvex-terminal/orvex/blob/main/docs/legal/RISK.md', null],
    ['mailto:privacy@example.org', null],
    ['file:///etc/TERMS.md', null],
    ['docs/', null],
    ['#top', null],
    ['', null],
    ['README.md', null],
    ['terms.md', null],
    ['THIRD_PARTY_NOTICES.zh-CN.md', null],
    ['constructor', null],
  ])('%j → %s', (href, page) => {
    expect(legalPageFromHref(href)).toBe(page);
  });

  it.each([
    ['RISK.zh-CN.md#x', { kind: 'page', page: 'risk' }],
    ['https://example.org/RISK.md', { kind: 'open', url: 'https://example.org/RISK.md' }],
    ['HTTPS://example.org/a', { kind: 'open', url: 'HTTPS://example.org/a' }],
    ['MAILTO:someone@example.org', { kind: 'open', url: 'MAILTO:someone@example.org' }],
    ['http://example.org/', { kind: 'none' }],
    ['javascript:alert(1)', { kind: 'none' }],
    ['ftp://example.org/TERMS.md', { kind: 'none' }],
    ['other.html', { kind: 'none' }],
  ])('a click on %j', (href, action) => {
    expect(legalLinkAction(href)).toEqual(action);
  });
});

describe('the acknowledgement', () => {
  it.each<[string, string | null, boolean]>([
    ['current version and a date', '{"version":"2026-12-03.1","acknowledgedAt":"2026-12-04T08:00:00.000Z"}', true],
    ['missing', null, false],
    ['the effective date instead of the version', '{"version":"2026-12-03","acknowledgedAt":"2026-12-04T08:00:00.000Z"}', false],
    ['an older version', '{"version":"2026-01-01.1","acknowledgedAt":"2026-12-04T08:00:00.000Z"}', false],
    ['a time that is not a date', '{"version":"2026-12-03.1","acknowledgedAt":"yesterday"}', false],
    ['a numeric time', '{"version":"2026-12-03.1","acknowledgedAt":1765000000000}', false],
    ['not JSON', 'yes', false],
    ['an array', '["2026-12-03.1"]', false],
    ['the text "1" left by an older build', '1', false],
  ])('%s', (_name, text, valid) => {
    expect(parseAcknowledgement(text)).toBe(valid);
  });

  it('accepting writes the version and time and reads them back', () => {
    const map = new Map<string, string>();
    const storage = { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) };
    expect(acknowledgeLegal(storage, Date.UTC(2026, 11, 5, 9, 30))).toBe(true);
    expect(JSON.parse(map.get(LEGAL_ACK_KEY)!)).toEqual({ version: '2026-12-03.1', acknowledgedAt: '2026-12-05T09:30:00.000Z' });
    expect(isLegalAcknowledged(storage)).toBe(true);
  });

  it('a refused, lost or unreadable storage reports false', () => {
    const refusing = { getItem: () => null, setItem: () => { throw new Error('denied'); } };
    const forgetting = { getItem: () => null, setItem: () => undefined };
    const unreadable = { getItem: () => { throw new Error('denied'); }, setItem: () => undefined };
    expect(acknowledgeLegal(refusing, 0)).toBe(false);
    expect(acknowledgeLegal(forgetting, 0)).toBe(false);
    expect(acknowledgeLegal(unreadable, 0)).toBe(false);
    expect(acknowledgeLegal(null, 0)).toBe(false);
    expect(isLegalAcknowledged(unreadable)).toBe(false);
  });
});

describe('the notices filter', () => {
  const components = [
    { ecosystem: 'npm', name: 'react', version: '19', license: 'MIT', source: '', files: [] },
    { ecosystem: 'npm', name: 'unified', version: '11', license: 'MIT OR Apache-2.0', source: '', files: [] },
    { ecosystem: 'npm', name: 'mitt-like', version: '1', license: 'ISC', source: '', files: [] },
    { ecosystem: 'npm', name: 'zlib', version: '1', license: 'Zlib', source: '', files: [] },
  ];
  it.each([
    ['', ['react', 'unified', 'mitt-like', 'zlib']],
    ['mit', ['react', 'unified', 'mitt-like']],
    ['APACHE', ['unified']],
    ['react mit', ['react']],
    ['  zlib ', ['zlib']],
    ['gpl', []],
  ])('%j', (query, names) => {
    expect(filterComponents(components, query).map((c) => c.name)).toEqual(names);
  });
});
