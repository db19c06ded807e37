// The three display preferences as local storage keeps them (bare texts, one key each),
// and how a value read from storage or from another window's write is judged. Pure
// apart from the storage it is handed, so every rule is tested without a page.

import type { KeyValueStorage } from '../../platform/storage';
import type { Locale } from '../../model/locale';

export type ThemeMode = 'dark' | 'light';
export type PriceColors = 'greenUp' | 'redUp';

export const LOCALE_KEY = 'orvex.locale.v1';
export const THEME_KEY = 'orvex.theme.v1';
export const PRICE_COLORS_KEY = 'orvex.priceColors.v1';

export interface Preferences {
  locale: Locale;
  themeMode: ThemeMode;
  priceColors: PriceColors;
}

export const DEFAULT_PREFERENCES: Readonly<Preferences> = { locale: 'zh', themeMode: 'dark', priceColors: 'greenUp' };

export const readLocale = (v: string | null): Locale => (v === 'en' ? 'en' : 'zh');
export const readTheme = (v: string | null): ThemeMode => (v === 'light' ? 'light' : 'dark');
export const readPriceColors = (v: string | null): PriceColors => (v === 'redUp' ? 'redUp' : 'greenUp');

function guardedRead(storage: KeyValueStorage | null, key: string): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    // Storage that refuses to be read gives the default of that preference.
    return null;
  }
}

export function readStoredPreferences(storage: KeyValueStorage | null): Preferences {
  return {
    locale: readLocale(guardedRead(storage, LOCALE_KEY)),
    themeMode: readTheme(guardedRead(storage, THEME_KEY)),
    priceColors: readPriceColors(guardedRead(storage, PRICE_COLORS_KEY)),
  };
}

/** Writes one preference; a refused write is ignored (the change holds for this window). */
export function storePreference(storage: KeyValueStorage | null, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // Full or forbidden storage: the preference is lost at the next start, nothing more.
  }
}

/**
 * What another window's write of `key` means here, or null when it changes nothing.
 * Price colours follow any write, a removal included; language and theme only take a
 * valid value, so a removal or a stray text leaves this window as it is.
 */
export function preferenceFromStorageEvent(key: string | null, newValue: string | null): Partial<Preferences> | null {
  if (key === PRICE_COLORS_KEY) return { priceColors: readPriceColors(newValue) };
  if (key === LOCALE_KEY) return newValue === 'zh' || newValue === 'en' ? { locale: newValue } : null;
  if (key === THEME_KEY) return newValue === 'dark' || newValue === 'light' ? { themeMode: newValue } : null;
  return null;
}

export interface DocumentLike {
  documentElement: { setAttribute(name: string, value: string): void };
  body: { style: { backgroundColor: string } } | null;
}

export const BODY_BACKGROUND: Readonly<Record<ThemeMode, string>> = { dark: '#0b0e14', light: '#ffffff' };

/** Puts the preferences on the root element, where the style sheet keys its colours. */
export function applyPreferences(doc: DocumentLike, p: Preferences): void {
  const root = doc.documentElement;
  root.setAttribute('lang', p.locale === 'en' ? 'en' : 'zh-CN');
  root.setAttribute('data-theme', p.themeMode);
  root.setAttribute('data-price-colors', p.priceColors);
  if (doc.body) doc.body.style.backgroundColor = BODY_BACKGROUND[p.themeMode];
}
