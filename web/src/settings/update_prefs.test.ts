import { describe, expect, it } from 'vitest';
import { AUTO_CHECK_INTERVAL_MS, availableVersion, dialogFacts, formatAssetSize, formatReleaseDate, isAllowedReleaseUrl, parseUpdatePrefs, platformLabel, readUpdatePrefs, settingsButtonTitle, shouldAutoCheck, shouldNotifyUpdate, UPDATE_PREFS_KEY, writeUpdatePrefs, type UpdatePrefs } from './update_prefs';
import { type UpdateCheckResult } from '../model/app_version';

const DEFAULTS: UpdatePrefs = { autoCheckEnabled: true, skippedVersion: null, lastCheckedAtMs: null };

describe('stored update preferences', () => {
  it.each<[string, string | null, UpdatePrefs]>([
    ['missing key', null, DEFAULTS],
    ['not JSON', '{oops', DEFAULTS],
    ['an array', '[1,2]', DEFAULTS],
    ['null', 'null', DEFAULTS],
    ['a full valid record', '{"autoCheckEnabled":false,"skippedVersion":"0.3.0","lastCheckedAtMs":1700000000000}', { autoCheckEnabled: false, skippedVersion: '0.3.0', lastCheckedAtMs: 1700000000000 }],
    ['blanks around the skipped version are trimmed', '{"skippedVersion":"  0.3.0 \\t"}', { ...DEFAULTS, skippedVersion: '0.3.0' }],
    ['an empty skipped version', '{"skippedVersion":""}', DEFAULTS],
    ['an all-blank skipped version', '{"skippedVersion":"   "}', DEFAULTS],
    ['a numeric skipped version', '{"skippedVersion":3}', DEFAULTS],
    ['a textual flag', '{"autoCheckEnabled":"false"}', DEFAULTS],
    ['a textual time', '{"lastCheckedAtMs":"1700000000000"}', DEFAULTS],
    ['one bad field keeps the good ones', '{"autoCheckEnabled":false,"lastCheckedAtMs":"x"}', { ...DEFAULTS, autoCheckEnabled: false }],
  ])('%s', (_name, text, expected) => {
    expect(parseUpdatePrefs(text)).toEqual(expected);
  });

  it('a storage that throws reads as the defaults and swallows writes', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    expect(readUpdatePrefs(broken)).toEqual(DEFAULTS);
    expect(() => writeUpdatePrefs(broken, DEFAULTS)).not.toThrow();
  });

  it('a written record reads back the same', () => {
    const map = new Map<string, string>();
    const storage = { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) };
    const prefs = { autoCheckEnabled: false, skippedVersion: '1.2.3', lastCheckedAtMs: 42 };
    writeUpdatePrefs(storage, prefs);
    expect(JSON.parse(map.get(UPDATE_PREFS_KEY)!)).toEqual(prefs);
    expect(readUpdatePrefs(storage)).toEqual(prefs);
  });
});

describe('the launch check is due', () => {
  const now = 1_800_000_000_000;
  it.each<[string, UpdatePrefs, boolean]>([
    ['never checked', DEFAULTS, true],
    ['exactly 24 h ago', { ...DEFAULTS, lastCheckedAtMs: now - AUTO_CHECK_INTERVAL_MS }, true],
    ['1 ms younger than 24 h', { ...DEFAULTS, lastCheckedAtMs: now - AUTO_CHECK_INTERVAL_MS + 1 }, false],
    ['long ago', { ...DEFAULTS, lastCheckedAtMs: 0 }, true],
    ['switched off, never checked', { ...DEFAULTS, autoCheckEnabled: false }, false],
    ['switched off, long ago', { ...DEFAULTS, autoCheckEnabled: false, lastCheckedAtMs: 0 }, false],
  ])('%s', (_name, prefs, due) => {
    expect(shouldAutoCheck(prefs, now)).toBe(due);
  });
});

describe('the top-bar hint', () => {
  const available: UpdateCheckResult = { status: 'update_available', latestVersion: '0.3.0', currentVersion: '0.2.1' };
  it.each<[string, UpdateCheckResult | null, string | null, string | null]>([
    ['no result', null, null, null],
    ['a newer version', available, null, '0.3.0'],
    ['that version skipped', available, '0.3.0', null],
    ['a later version after a skip', { ...available, latestVersion: '0.3.1' }, '0.3.0', '0.3.1'],
    ['up to date', { status: 'up_to_date', latestVersion: '0.2.1' }, null, null],
    ['no releases', { status: 'no_releases' }, null, null],
    ['available without a version', { status: 'update_available', latestVersion: '' }, null, null],
    ['available with a null version', { status: 'update_available', latestVersion: null }, null, null],
  ])('%s', (_name, result, skipped, shown) => {
    const prefs = { ...DEFAULTS, skippedVersion: skipped };
    expect(shouldNotifyUpdate(result, prefs)).toBe(shown !== null);
    expect(availableVersion(result, prefs)).toBe(shown);
  });

  it.each([
    ['zh', '0.3.0', '设置（发现新版本 v0.3.0）'],
    ['en', '0.3.0', 'Settings (Update v0.3.0 available)'],
    ['en', null, 'Settings'],
  ])('title in %s for %s', (locale, version, title) => {
    expect(settingsButtonTitle(locale === 'zh' ? '设置' : 'Settings', version, locale)).toBe(title);
  });
});

describe('display helpers', () => {
  it.each<[number | null | undefined, string]>([
    [undefined, ''],
    [null, ''],
    [0, ''],
    [-5, ''],
    [Number.NaN, ''],
    [Number.POSITIVE_INFINITY, ''],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [5_242_880, '5.0 MB'],
  ])('asset size %s → %j', (bytes, text) => {
    expect(formatAssetSize(bytes)).toBe(text);
  });

  it.each([
    ['linux', 'x86_64', 'Linux · x86_64'],
    ['linux', 'aarch64', 'Linux · Apple Silicon / ARM64'],
    ['macos', 'aarch64', 'macOS · Apple Silicon / ARM64'],
    ['windows', 'x86_64', 'Windows · x86_64'],
    ['freebsd', 'riscv64', 'freebsd · riscv64'],
  ])('platform %s %s', (os, arch, label) => {
    expect(platformLabel(os, arch)).toBe(label);
  });

  it('release dates in both languages, none for unreadable text', () => {
    expect(formatReleaseDate('2026-12-01T12:00:00Z', 'en')).toBe('Dec 1, 2026');
    expect(formatReleaseDate('2026-12-01T12:00:00Z', 'zh')).toBe('2026年12月1日');
    expect(formatReleaseDate('', 'en')).toBeNull();
    expect(formatReleaseDate(null, 'en')).toBeNull();
    expect(formatReleaseDate('soon', 'en')).toBeNull();
  });

  it.each<[unknown, boolean]>([
    ['https://github.com/orvex-terminal/orvex/releases', true],
    ['https://github.com/orvex-terminal/orvex', true],
    ['https://github.com/orvex-terminal/orvex/releases/download/v0.3.0/orvex-0.3.0-x86_64.AppImage', true],
    ['https://GITHUB.com/orvex-terminal/orvex/releases/tag/v1', true],
    ['http://github.com/orvex-terminal/orvex/releases', false],
    ['https://github.com/orvex-terminal/orvex-evil/releases', false],
    ['https://github.com/someone/else', false],
    ['https://github.com.evil.example/orvex-terminal/orvex', false],
    ['https://user@github.com/orvex-terminal/orvex', false],
    ['https://github.com:8443/orvex-terminal/orvex', false],
    ['javascript:alert(1)', false],
    ['/orvex-terminal/orvex', false],
    [42, false],
  ])('release address %j allowed: %s', (address, allowed) => {
    expect(isAllowedReleaseUrl(address)).toBe(allowed);
  });

  it('dialog facts fall back from the result to the version to fixed values', () => {
    const info = { version: '0.2.5', os: 'linux', arch: 'x86_64', releasesUrl: 'https://github.com/orvex-terminal/orvex/releases' };
    expect(dialogFacts(null, null, DEFAULTS)).toEqual({
      currentVersion: '0.2.1',
      os: 'macos',
      arch: 'aarch64',
      releaseUrl: 'https://github.com/orvex-terminal/orvex/releases',
      asset: null,
      skipped: false,
    });
    const facts = dialogFacts(info, { status: 'update_available', currentVersion: '0.2.6', latestVersion: '0.3.0' }, { ...DEFAULTS, skippedVersion: '0.3.0' });
    expect(facts).toMatchObject({ currentVersion: '0.2.6', os: 'linux', arch: 'x86_64', skipped: true });
  });
});
