import { describe, expect, it } from 'vitest';
import {
  applyPreferences,
  preferenceFromStorageEvent,
  readStoredPreferences,
  storePreference,
} from './preference_store';
import type { KeyValueStorage } from '../../platform/storage';

const storage = (items: Record<string, string>): KeyValueStorage => ({
  getItem: (k) => (k in items ? items[k] : null),
  setItem: (k, v) => {
    items[k] = v;
  },
});

describe('stored preferences', () => {
  it.each([
    { items: {}, want: { locale: 'zh', themeMode: 'dark', priceColors: 'greenUp' } },
    { items: { 'orvex.locale.v1': 'en', 'orvex.theme.v1': 'light', 'orvex.priceColors.v1': 'redUp' }, want: { locale: 'en', themeMode: 'light', priceColors: 'redUp' } },
    { items: { 'orvex.locale.v1': 'EN', 'orvex.theme.v1': 'Light', 'orvex.priceColors.v1': 'redup' }, want: { locale: 'zh', themeMode: 'dark', priceColors: 'greenUp' } },
    { items: { 'orvex.locale.v1': '"en"', 'orvex.theme.v1': '' }, want: { locale: 'zh', themeMode: 'dark', priceColors: 'greenUp' } },
  ])('$items', ({ items, want }) => {
    expect(readStoredPreferences(storage(items as Record<string, string>))).toEqual(want);
  });

  it('storage that throws gives the defaults and swallows writes', () => {
    const broken: KeyValueStorage = {
      getItem: () => {
        throw new Error('SecurityError');
      },
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    };
    expect(readStoredPreferences(broken)).toEqual({ locale: 'zh', themeMode: 'dark', priceColors: 'greenUp' });
    expect(() => storePreference(broken, 'orvex.theme.v1', 'light')).not.toThrow();
    expect(readStoredPreferences(null).locale).toBe('zh');
  });
});

describe('changes from other windows', () => {
  it.each([
    { key: 'orvex.priceColors.v1', value: 'redUp', want: { priceColors: 'redUp' } },
    { key: 'orvex.priceColors.v1', value: 'junk', want: { priceColors: 'greenUp' } },
    { key: 'orvex.priceColors.v1', value: null, want: { priceColors: 'greenUp' } },
    { key: 'orvex.locale.v1', value: 'en', want: { locale: 'en' } },
    { key: 'orvex.locale.v1', value: null, want: null },
    { key: 'orvex.locale.v1', value: 'fr', want: null },
    { key: 'orvex.theme.v1', value: 'light', want: { themeMode: 'light' } },
    { key: 'orvex.theme.v1', value: 'LIGHT', want: null },
    { key: null, value: null, want: null },
    { key: 'orvex.workspace.tabs.v1', value: 'x', want: null },
  ])('$key = $value', ({ key, value, want }) => {
    expect(preferenceFromStorageEvent(key, value)).toEqual(want);
  });
});

it('puts the preferences on the root element and the body', () => {
  const attrs: Record<string, string> = {};
  const doc = { documentElement: { setAttribute: (n: string, v: string) => (attrs[n] = v) }, body: { style: { backgroundColor: '' } } };
  applyPreferences(doc, { locale: 'zh', themeMode: 'dark', priceColors: 'greenUp' });
  expect(attrs).toEqual({ lang: 'zh-CN', 'data-theme': 'dark', 'data-price-colors': 'greenUp' });
  expect(doc.body.style.backgroundColor).toBe('#0b0e14');
  applyPreferences(doc, { locale: 'en', themeMode: 'light', priceColors: 'redUp' });
  expect(attrs).toEqual({ lang: 'en', 'data-theme': 'light', 'data-price-colors': 'redUp' });
  expect(doc.body.style.backgroundColor).toBe('#ffffff');
});
