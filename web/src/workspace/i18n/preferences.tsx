// The preference context: language, theme and price colours for every screen, the
// translation function bound to the language, and the provider that reads them once,
// writes them back, puts them on the document and follows other windows' changes.

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import {
  applyPreferences,
  LOCALE_KEY,
  preferenceFromStorageEvent,
  PRICE_COLORS_KEY,
  readStoredPreferences,
  storePreference,
  THEME_KEY,
  type Preferences,
  type PriceColors,
  type ThemeMode,
} from './preference_store';
import { defaultTranslate, translate, type Translate } from './translate';
import { pageStorage } from '../../platform/storage';
import type { Locale } from '../../model/locale';

export type { PriceColors, ThemeMode } from './preference_store';

export interface PreferencesValue {
  locale: Locale;
  themeMode: ThemeMode;
  priceColors: PriceColors;
  setLocale(locale: Locale): void;
  setThemeMode(mode: ThemeMode): void;
  setPriceColors(colors: PriceColors): void;
  t: Translate;
}

const noop = () => undefined;

export const PreferencesContext = createContext<PreferencesValue>({
  locale: 'zh',
  themeMode: 'dark',
  priceColors: 'greenUp',
  setLocale: noop,
  setThemeMode: noop,
  setPriceColors: noop,
  t: defaultTranslate,
});

export function usePreferences(): PreferencesValue {
  return useContext(PreferencesContext);
}

export function PreferencesProvider({ children }: { children?: ReactNode }) {
  const [prefs, setPrefs] = useState<Preferences>(() => readStoredPreferences(pageStorage()));

  useEffect(() => {
    applyPreferences(document, prefs);
  }, [prefs]);

  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      // A value from another window only sets this window's state: writing it back would echo.
      const change = preferenceFromStorageEvent(e.key, e.newValue);
      if (change) setPrefs((p) => ({ ...p, ...change }));
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);

  const setLocale = useCallback((locale: Locale) => {
    setPrefs((p) => ({ ...p, locale }));
    storePreference(pageStorage(), LOCALE_KEY, locale);
  }, []);
  const setThemeMode = useCallback((themeMode: ThemeMode) => {
    setPrefs((p) => ({ ...p, themeMode }));
    storePreference(pageStorage(), THEME_KEY, themeMode);
  }, []);
  const setPriceColors = useCallback((priceColors: PriceColors) => {
    setPrefs((p) => ({ ...p, priceColors }));
    storePreference(pageStorage(), PRICE_COLORS_KEY, priceColors);
  }, []);

  const { locale, themeMode, priceColors } = prefs;
  const t = useMemo<Translate>(() => (key, vars) => translate(locale, key, vars), [locale]);
  const value = useMemo<PreferencesValue>(
    () => ({ locale, themeMode, priceColors, setLocale, setThemeMode, setPriceColors, t }),
    [locale, themeMode, priceColors, setLocale, setThemeMode, setPriceColors, t],
  );
  return <PreferencesContext.Provider value={value}>{children}</PreferencesContext.Provider>;
}
