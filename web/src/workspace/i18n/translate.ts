// The translation function behind `t`: a key's text in the current language, with its
// placeholders filled. Pure, so the preference context only binds it to the locale.

import { enDictionary } from './en';
import { zhDictionary } from './zh';

export type TranslateVars = Readonly<Record<string, unknown>>;
export type Translate = (key: string, vars?: TranslateVars) => string;

const zh: Readonly<Record<string, string>> = zhDictionary;
const en: Readonly<Record<string, string>> = enDictionary;

function lookup(dictionary: Readonly<Record<string, string>>, key: string): string | undefined {
  return Object.hasOwn(dictionary, key) ? dictionary[key] : undefined;
}

/**
 * Fills `{name}` placeholders from `vars` in one pass over the text. Values are inserted
 * literally: no "$&" patterns, no markup, and a value that itself contains "{n}" (a
 * user's group name, say) is never filled in again. Placeholders without a value stay.
 */
export function fillPlaceholders(text: string, vars?: TranslateVars): string {
  if (!vars) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.hasOwn(vars, name) ? String(vars[name]) : whole,
  );
}

/** `locale` "en" reads English, anything else Chinese; a missing text falls back to Chinese, then the key. */
export function translate(locale: string, key: string, vars?: TranslateVars): string {
  const text = (locale === 'en' ? lookup(en, key) : undefined) ?? lookup(zh, key) ?? key;
  return fillPlaceholders(text, vars);
}

/**
 * A count with its noun: the `one` key's text where the language writes a single thing
 * apart ("1 plan"), else the `other` key's ("0 plans", "2 plans"; Chinese keeps one
 * form). `n` fills the `{n}` placeholder.
 */
export function translateCount(locale: string, keys: { one: string; other: string }, n: number): string {
  const one = new Intl.PluralRules(intlLocale(locale)).select(n) === 'one';
  return translate(locale, one ? keys.one : keys.other, { n });
}

/** The keys of a count of panes ("1 Pane", "4 Panes"). */
export const PANE_COUNT_KEYS = { one: 'settings.paneCountOne', other: 'settings.paneCount' } as const;

/** `t` for one language whatever the screen's (a document read in English). */
export const translatorFor = (locale: string): Translate => (key, vars) => translate(locale, key, vars);

/** The `t` of a component rendered outside any preference provider. */
export const defaultTranslate: Translate = (key) => lookup(zh, key) ?? '';

/** The language tag dates and times are formatted with under `locale`. */
export function intlLocale(locale: string): string {
  return locale === 'en' ? 'en-US' : 'zh-CN';
}
