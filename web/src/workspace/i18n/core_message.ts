// The core words its failures in fixed English sentences and names each one by a code,
// with the values it carries (a provider, a line and column, a limit, a sentence inside
// it). Every place that shows a failure shows it in the screen's language:
//
//  - a refusal is worded by its code: its key is "coreError." + the code, a provider is
//    named as the screens name it, a market likewise, and a sentence inside is worded by
//    its own code;
//  - a text that came without a code (a source's last error, a stored status, the inner
//    words of a market error) is read back into its sentence by the English text the core
//    writes, which the English dictionary holds byte for byte; one that is none of them
//    is a source's or a system's own words and is shown as it came;
//  - a refused call that names no sentence, or a code the screen has no text for, is
//    shown as a general text in the screen's language, never as English on a Chinese
//    screen. An English screen shows the core's own words instead: they are already in
//    its language.
//
//   coreErrorText(e, t)  // e.refusal = {code: 'unsupportedTimeframe', args: {provider: 'bridge-us', timeframe: '15m'}}
//     // zh: "数据源 '本机桥接' 不支持 15m 周期"
//   coreMessageText('upstream request timed out', t)   // zh: "上游请求超时"

import { refusalOf, type Refusal, type RefusalArg } from '../../model/refusal';
import { codeOfKey, coreEnglish } from './core_catalogue';
import { enDictionary } from './en';
import { zhCoreErrors } from './parts/core_errors.zh';
import { marketLabelKey, providerLabel } from '../source_names';
import { deedKey, fieldKey } from './core_deeds';

/** What the wording needs of `t`: a key's text with string parts filled in. */
export type CoreTranslate = (key: string, vars: Record<string, string>) => string;

const KEY_PREFIX = 'coreError.';
const UNKNOWN = 'coreError.unknown';
const UNKNOWN_TEXT = 'coreError.unknownText';

// The English screen is told by its text of the fallback: the dictionaries never read
// the same there.
const isEnglish = (t: CoreTranslate) => t(UNKNOWN_TEXT, {}) === enDictionary[UNKNOWN_TEXT];

// A Chinese text of the core's own (a few sentences are written in both languages).
const hasChinese = (text: string) => /[\u3400-\u9fff]/.test(text);

interface Sentence {
  pattern: RegExp;
  key: string;
  /** The names of the pattern's groups, in order. */
  parts: readonly string[];
}

// A timeframe or a market is one word; anything else may hold spaces, quotes or a
// whole sentence of its own.
const ONE_WORD = new Set(['timeframe', 'market']);

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function sentenceOf(key: string, english: string): Sentence {
  const parts: string[] = [];
  const pieces = english.split(/\{(\w+)\}/);
  let source = '';
  pieces.forEach((piece, i) => {
    if (i % 2 === 0) {
      source += escapeRegExp(piece);
    } else {
      parts.push(piece);
      source += ONE_WORD.has(piece) ? '(\\S+)' : '(.*)';
    }
  });
  return { pattern: new RegExp(`^${source}$`, 's'), key, parts };
}

// How much of a template is fixed words, and how many values it takes.
const fixedLength = (english: string) => english.replace(/\{\w+\}/g, '').length;
const valueCount = (english: string) => english.match(/\{\w+\}/g)?.length ?? 0;

/**
 * The keys of the sentences a bare text is read back by, in the order they are tried: a
 * sentence with more fixed words before one with fewer, so a sentence comes before a
 * wider one that would also read it ("Unsupported symbol: source returned a different
 * listing" before "Unsupported symbol: {symbol}") whatever order the catalogue lists
 * them in. A sentence that begins with a value ("{path} — …") would take texts that are
 * not it, so those are worded by their code only, as the formula compiler's are.
 */
export function readBackOrder(sentences: Iterable<readonly [key: string, english: string]>): string[] {
  const bySpecificity = ([a, x]: readonly [string, string], [b, y]: readonly [string, string]) =>
    fixedLength(y) - fixedLength(x) || valueCount(x) - valueCount(y) || (a < b ? -1 : a > b ? 1 : 0);
  return [...sentences]
    .filter(([, english]) => !english.startsWith('{'))
    .sort(bySpecificity)
    .map(([key]) => key);
}

// The sentences that also travel as bare text (a source's last error, a stored status),
// with their English.
const READ_BACK: ReadonlyMap<string, string> = new Map(
  Object.keys(zhCoreErrors).flatMap((key) => {
    const english = coreEnglish.get(codeOfKey(key) ?? '');
    return english === undefined ? [] : [[key, english] as const];
  }),
);

const SENTENCES: readonly Sentence[] = readBackOrder(READ_BACK).map((key) => sentenceOf(key, READ_BACK.get(key)!));

// The markets the screens have names for; any other text is a value.
const MARKETS = new Set(['CN', 'US', 'CRYPTO']);

// A detail may itself be one of the sentences ("upstream parse error: No consistent ...");
// it is read the same way, a few levels deep at most.
const MAX_DEPTH = 4;

/** The text of one value of a sentence, as the screen shows it. */
function argText(name: string, value: RefusalArg, t: CoreTranslate, depth: number): string {
  if (typeof value !== 'string') return refusalText(value, t, undefined, depth + 1);
  const locale = isEnglish(t) ? 'en' : 'zh';
  if (name === 'provider') return providerLabel(value, locale, t('sources.bridge', {}));
  if (name === 'market' && MARKETS.has(value)) return t(marketLabelKey(value), {});
  if (name === 'detail' && depth < MAX_DEPTH) return readSentence(value, t, depth + 1) ?? value;
  return value;
}

/** The text of a key, or null when the screen has none for it. */
function keyText(key: string, vars: Record<string, string>, t: CoreTranslate): string | null {
  const text = t(key, vars);
  return text === '' || text === key ? null : text;
}

/** A text read back into one of the core's sentences, or null when it is none of them. */
function readSentence(message: string, t: CoreTranslate, depth: number): string | null {
  for (const { pattern, key, parts } of SENTENCES) {
    const m = pattern.exec(message);
    if (!m) continue;
    const vars: Record<string, string> = {};
    parts.forEach((name, i) => {
      vars[name] = argText(name, m[i + 1] ?? '', t, depth);
    });
    return keyText(key, vars, t);
  }
  return null;
}

/**
 * What the screen says of a refusal it has no text for; a translator without texts keeps
 * the core's words. Words without a code (a library's, the system's) stand after a
 * sentence of ours that says the operation failed.
 */
function unknownText(code: string | null, message: string | undefined, t: CoreTranslate): string {
  if (message && (isEnglish(t) || hasChinese(message))) return message;
  const general = code ? keyText(UNKNOWN, { code }, t) : message ? keyText(WORDS, { words: message }, t) : keyText(UNKNOWN_TEXT, {}, t);
  return general ?? message ?? code ?? '';
}

const WORDS = 'deedRefusal.words';
const DEED_PREFIX = 'deedRefusal.';

/**
 * A refusal whose English names the call or a record's member, worded by what the trader
 * was doing and what the member holds; null for any other.
 */
function deedText(refusal: Refusal, t: CoreTranslate, depth: number): string | null {
  const key = `${DEED_PREFIX}${refusal.code}`;
  if (refusal.code === 'words' || t(key, {}) === key || t(key, {}) === '') return null;
  const vars: Record<string, string> = {};
  for (const [name, value] of Object.entries(refusal.args)) {
    if (name === 'command' && typeof value === 'string') vars['deed'] = t(deedKey(value), {});
    else if (name === 'field' && typeof value === 'string') vars['field'] = t(fieldKey(value), {});
    else vars[name] = argText(name, value, t, depth);
  }
  vars['deed'] ??= t(deedKey(''), {});
  const text = keyText(key, vars, t);
  // A member's noun begins the sentence only when it stands alone.
  return text && depth === 0 ? text.charAt(0).toUpperCase() + text.slice(1) : text;
}

/** A refusal in the screen's language; `message` is its English text, when known. */
export function refusalText(refusal: Refusal, t: CoreTranslate, message?: string, depth = 0): string {
  const own = deedText(refusal, t, depth);
  if (own !== null) return own;
  const vars: Record<string, string> = {};
  for (const [name, value] of Object.entries(refusal.args)) vars[name] = argText(name, value, t, depth);
  return keyText(`${KEY_PREFIX}${refusal.code}`, vars, t) ?? unknownText(refusal.code, message, t);
}

/**
 * A text that came without a code (a stored status, a source's last error), in the
 * screen's language when it is one of the core's sentences, else as it came.
 */
export function coreMessageText(message: string, t: CoreTranslate): string {
  if (message === '') return '';
  return readSentence(message, t, 0) ?? message;
}

/** A refused call's words when it names no sentence: one of the core's, or the general text. */
function refusedText(message: string, t: CoreTranslate): string {
  if (message === '') return unknownText(null, undefined, t);
  return readSentence(message, t, 0) ?? unknownText(null, message, t);
}

/**
 * A failure as a screen keeps it until it shows it: the English text and, when the core
 * named it, the refusal. Kept rather than worded at once, so the text follows a change
 * of the screen's language.
 */
export interface CoreFailure {
  readonly message: string;
  readonly refusal: Refusal | null;
}

export function coreFailure(error: unknown): CoreFailure {
  return { message: errorMessage(error), refusal: refusalOf(error) };
}

/** A kept failure in the screen's language. */
export function coreFailureText(failure: CoreFailure, t: CoreTranslate): string {
  return failure.refusal ? refusalText(failure.refusal, t, failure.message) : refusedText(failure.message, t);
}

/**
 * A kept failure as the reason after a sentence of the screen's own that says what
 * failed ("Push failed: {error}"): words that are none of ours (a library's, the
 * system's) stand as they came, since the sentence before them already says it failed.
 */
export function coreReasonText(failure: CoreFailure, t: CoreTranslate): string {
  if (failure.refusal || failure.message === '') return coreFailureText(failure, t);
  return readSentence(failure.message, t, 0) ?? failure.message;
}

/** A rejected core call (or a failed load) in the screen's language, worded by its refusal when it has one. */
export function coreErrorText(error: unknown, t: CoreTranslate): string {
  return coreFailureText(coreFailure(error), t);
}

/** The message of a rejection: an error's message, an object's message, or the text. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string')
    return (error as { message: string }).message;
  return typeof error === 'string' ? error : String(error);
}
