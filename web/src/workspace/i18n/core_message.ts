// The core words its failures in fixed English sentences, some with a name or a detail
// inside ("provider 'bridge-cn' does not support timeframe 15m"). Every place that shows
// such a text (a pane, the watchlist, the data-source manager, a toast) shows it in the
// screen's language: the sentence is read back into its dictionary key and the parts it
// carries, and a sentence this table does not know is shown as the core wrote it.
//
//   coreMessageText("provider 'bridge-cn' does not support timeframe 15m", t)
//     // zh: "数据源 'bridge-cn' 不支持 15m 周期"
//
// The English dictionary holds each sentence as the core writes it, so the sentence is
// read by the English text of its key, and an English screen reads the core's words.

import { enCoreErrors } from './parts/core_errors.en';

/** What the reading needs of `t`: a key's text with string parts filled in. */
export type CoreTranslate = (key: string, vars: Record<string, string>) => string;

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

// In the dictionary's order, which puts a sentence before a wider one that would also
// read it ("Unsupported symbol: source returned a different listing" before
// "Unsupported symbol: {symbol}").
const SENTENCES: readonly Sentence[] = Object.entries(enCoreErrors).map(([key, english]) => sentenceOf(key, english));

// A detail may itself be one of the sentences ("upstream parse error: No consistent ...");
// it is read the same way, a few levels deep at most.
const MAX_DEPTH = 3;

/** The core's message in the screen's language, or as the core wrote it when unknown. */
export function coreMessageText(message: string, t: CoreTranslate, depth = 0): string {
  for (const { pattern, key, parts } of SENTENCES) {
    const m = pattern.exec(message);
    if (!m) continue;
    const vars: Record<string, string> = {};
    parts.forEach((name, i) => {
      const value = m[i + 1] ?? '';
      vars[name] = name === 'detail' && depth < MAX_DEPTH ? coreMessageText(value, t, depth + 1) : value;
    });
    const text = t(key, vars);
    // A screen without the key (a dictionary still to be filled) keeps the core's words.
    return text === '' || text === key ? message : text;
  }
  return message;
}

/** The text of a rejected core call: its message read as above. */
export function coreErrorText(error: unknown, t: CoreTranslate): string {
  return coreMessageText(errorMessage(error), t);
}

/** The message of a rejection: an error's message, an object's message, or the text. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string')
    return (error as { message: string }).message;
  return typeof error === 'string' ? error : String(error);
}
