// What the screens' language tests share: a screen rendered under one language, the
// markup reduced to its text, and what must not show in each language. Each test adds
// what its own screens hold that is not prose (code samples, stored data).

import { createElement, type ReactElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { PreferencesContext, type PreferencesValue } from './preferences';
import { translate } from './translate';
import type { Locale } from '../../model/locale';

const noop = () => undefined;

/** The static markup of `page` under `locale`, with its texts from the dictionaries. */
export function renderIn(locale: Locale, page: ReactElement): string {
  const value: PreferencesValue = {
    locale,
    themeMode: 'dark',
    priceColors: 'greenUp',
    setLocale: noop,
    setThemeMode: noop,
    setPriceColors: noop,
    t: (key, vars) => translate(locale, key, vars),
  };
  return renderToStaticMarkup(createElement(PreferencesContext.Provider, { value }, page));
}

/** The text between tags, separate texts kept apart, with the entities read back. */
export function textOf(html: string): string {
  return html
    .replace(/<[^>]+>/g, ' | ')
    .replace(/&quot;/g, '"')
    .replace(/&#x27;/g, "'")
    .replace(/&amp;/g, '&')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>');
}

// Han characters and the full-width punctuation that comes with them.
export const CHINESE = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]+/g;
// Five Latin words in a row: a sentence left untranslated, not a product name.
export const ENGLISH_RUN = /[A-Za-z]+(?:[ ,'-]+[A-Za-z]+){4,}/g;
