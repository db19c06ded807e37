import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { enDictionary } from './en';
import { zhLegal } from './parts/legal.zh';
import { zhPush } from './parts/push.zh';
import { drawingKindLabel, drawingKindLabels, linkGroupLabel } from './labels';
import { defaultTranslate, PANE_COUNT_KEYS, translate, translateCount } from './translate';
import { zhDictionary } from './zh';

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('dictionaries', () => {
  it('hold the same keys in the same order', () => {
    expect(Object.keys(enDictionary)).toEqual(Object.keys(zhDictionary));
    expect(Object.keys(zhDictionary)).toHaveLength(2550);
  });

  it('carry the same placeholders per key', () => {
    const zh: Record<string, string> = zhDictionary;
    const mismatched = Object.entries(enDictionary).filter(([k, en]) => placeholders(en).join() !== placeholders(zh[k]).join());
    expect(mismatched).toEqual([]);
  });

  it('keep texts on one line without outer blanks or markup, and keys in family.item form', () => {
    for (const d of [zhDictionary, enDictionary] as Record<string, string>[]) {
      for (const [k, v] of Object.entries(d)) {
        expect(k).toMatch(/^[a-z][A-Za-z]*\.[A-Za-z][A-Za-z0-9]*$/);
        expect(v).toBe(v.trim());
        // A comparison ("0 < M <= N") is text; only what could read as a tag is not.
        expect(v).not.toMatch(/\n|<\/?[A-Za-z!]/);
        expect(v.length).toBeGreaterThan(0);
      }
    }
  });

  it('only the shared names read the same in both languages', () => {
    const zh: Record<string, string> = zhDictionary;
    const same = Object.keys(enDictionary).filter((k) => zh[k] === (enDictionary as Record<string, string>)[k]);
    expect(same.sort()).toEqual(
      [
        'brand.title',
        'draw.modalSubtitle',
        'settings.langEn',
        'settings.langZh',
        'sources.endpointPlaceholder',
        'wl.groupHint',
        // Product names.
        'pushGuide.barkNav',
        'pushGuide.discordNav',
        'pushGuide.telegramAuth',
        'pushGuide.telegramNav',
        'pushManager.kindDiscord',
        'pushManager.kindTelegram',
      ].sort(),
    );
  });

  it('English texts contain no Chinese, so English mode never shows Chinese by fallback', () => {
    const chinese = Object.entries(enDictionary).filter(([k, v]) => k !== 'settings.langZh' && /[\u4e00-\u9fff]/.test(v));
    expect(chinese).toEqual([]);
  });
});

describe('the push and legal screens', () => {
  const folders = ['push', 'legal'];
  const sources = folders.flatMap((folder) => {
    const dir = new URL(`../../${folder}/`, import.meta.url);
    return readdirSync(dir)
      .filter((name) => /\.tsx?$/.test(name) && !name.endsWith('.test.ts'))
      .map((name) => ({ file: `${folder}/${name}`, text: readFileSync(new URL(name, dir), 'utf8') }));
  });
  const families = ['guideFrame', 'pushManager', 'pushGuide', 'usKeyGuide', 'legal'];
  const keyLiteral = new RegExp(`'((?:${families.join('|')})\\.[A-Za-z0-9]+)'`, 'g');
  const used = new Set(sources.flatMap(({ text }) => [...text.matchAll(keyLiteral)].map((m) => m[1])));

  it('use only keys that both dictionaries hold', () => {
    const zh: Record<string, string> = zhDictionary;
    const en: Record<string, string> = enDictionary;
    expect([...used].filter((k) => !Object.hasOwn(zh, k) || !Object.hasOwn(en, k))).toEqual([]);
    expect(used.size).toBeGreaterThan(400);
  });

  it('leave no text of their parts unused', () => {
    const keys = [...Object.keys(zhPush), ...Object.keys(zhLegal)];
    expect(keys.filter((k) => !used.has(k))).toEqual([]);
  });

  it('hold no Chinese of their own outside the documents and the scripts shown as they are', () => {
    // The legal documents are whole texts per language; the receivers and the sample
    // request are run or sent byte for byte; the language switch names Chinese in Chinese.
    const literal = new Set(['legal/documents.ts', 'push/webhook_receivers.ts', 'push/push_samples.ts']);
    const chinese = sources
      .filter(({ file }) => !literal.has(file))
      .flatMap(({ file, text }) =>
        text
          .split('\n')
          .filter((line) => !/^\s*\/\//.test(line) && /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/.test(line.replaceAll('>中文<', '><').replace(/^\s*中文$/, '')))
          .map((line) => `${file}: ${line.trim()}`),
      );
    expect(chinese).toEqual([]);
  });
});

describe('t', () => {
  const cases: { locale: string; key: string; vars?: Record<string, unknown>; want: string }[] = [
    { locale: 'zh', key: 'toast.addedToGroup', vars: { sym: 'BTCUSDT', group: 'Core' }, want: '已将 BTCUSDT 添加至「Core」' },
    { locale: 'en', key: 'toast.addedToGroup', vars: { sym: 'BTCUSDT', group: 'Core' }, want: 'Added BTCUSDT to Core' },
    { locale: 'en', key: 'legend.count', want: '{n} Ind' },
    { locale: 'en', key: 'settings.paneCount', want: '{n} Panes' },
    { locale: 'zh', key: 'no.suchKey', want: 'no.suchKey' },
    { locale: 'en', key: 'wl.groupHint', vars: { n: 3, name: 'A' }, want: 'A (3)' },
    { locale: 'zh', key: 'wl.groupHint', vars: { n: 3, name: 'A' }, want: 'A (3)' },
    { locale: 'fr', key: 'topbar.live', want: '实时' },
    { locale: 'en', key: 'brand.detachedTitle', want: 'Orvex · Detached Window' },
    { locale: 'en', key: 'wl.deleteGroup', vars: { name: '$&' }, want: 'Delete group "$&"' },
    { locale: 'en', key: 'wl.deleteGroup', vars: { name: "$' $` $$" }, want: 'Delete group "$\' $` $$"' },
    { locale: 'en', key: 'wl.deleteGroup', vars: { name: '<b>x</b>', extra: 1 }, want: 'Delete group "<b>x</b>"' },
    { locale: 'en', key: 'sources.rateBudget', vars: { rem: 0.5, cap: 1e21 }, want: 'Local request budget: 0.5/1e+21' },
    { locale: 'en', key: 'wl.groupHint', vars: { name: '{n}', n: 2 }, want: '{n} (2)' },
  ];
  it.each(cases)('$locale $key', ({ locale, key, vars, want }) => {
    expect(translate(locale, key, vars)).toBe(want);
  });

  it.each<[string, number, string]>([
    ['en', 1, '1 Pane'], ['en', 2, '2 Panes'], ['en', 4, '4 Panes'], ['zh', 1, '当前 1 窗格'], ['zh', 4, '当前 4 窗格'],
  ])('a count of panes in %s: %i reads %s', (locale, n, want) => {
    expect(translateCount(locale, PANE_COUNT_KEYS, n)).toBe(want);
  });

  it('outside a provider reads Chinese and fills nothing', () => {
    expect(defaultTranslate('legend.count', { n: 2 })).toBe('{n} 项指标');
    expect(defaultTranslate('no.such')).toBe('');
  });
});

describe('labels', () => {
  it('names drawing kinds and link groups', () => {
    expect(Object.keys(drawingKindLabels)).toHaveLength(92);
    expect(drawingKindLabel('Measure', 'en')).toBe('Date & Price Range');
    expect(drawingKindLabel('Measure', 'zh')).toBe('日期和价格范围');
    expect(drawingKindLabel('Rect', 'fr')).toBe('Rect');
    expect(drawingKindLabel('NoSuchKind', 'en')).toBe('NoSuchKind');
    expect(drawingKindLabel('toString', 'en')).toBe('toString');
    expect(linkGroupLabel('NONE', 'zh')).toBe('独立');
    expect(linkGroupLabel('NONE', 'en')).toBe('Off');
    expect(linkGroupLabel('ORANGE', 'en')).toBe('ORANGE');
  });
});
