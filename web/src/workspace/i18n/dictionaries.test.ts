import { describe, expect, it } from 'vitest';
import { enDictionary } from './en';
import { drawingKindLabel, drawingKindLabels, linkGroupLabel } from './labels';
import { defaultTranslate, translate } from './translate';
import { zhDictionary } from './zh';

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('dictionaries', () => {
  it('hold the same keys in the same order', () => {
    expect(Object.keys(enDictionary)).toEqual(Object.keys(zhDictionary));
    expect(Object.keys(zhDictionary)).toHaveLength(892);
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
        expect(v).not.toMatch(/[\n<>]/);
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
