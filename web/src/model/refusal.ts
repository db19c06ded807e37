// A refusal as the core (or the bridge) names it: the code of its sentence and the
// values the sentence takes, some of them sentences of their own. The screens word it
// in their language from this; the English text stays the error's message.
//
//   refusalOf(e)   // { code: 'unsupportedTimeframe', args: { provider: 'bridge-us', timeframe: '15m' } }

import { coreEnglish } from './refusal_catalogue';

export interface Refusal {
  readonly code: string;
  readonly args: Readonly<Record<string, RefusalArg>>;
}

/** A value as it is shown, or a sentence that is worded too. */
export type RefusalArg = string | Refusal;

// Deeper than any sentence the core nests; what lies below is not read.
const MAX_DEPTH = 4;

// A value the core left out beside its English text: the sentence's values it belongs to
// and its name.
interface Gap {
  readonly args: Record<string, RefusalArg>;
  readonly name: string;
}

function readTree(value: unknown, depth: number, gaps: Gap[]): Refusal | null {
  if (typeof value !== 'object' || value === null || depth > MAX_DEPTH) return null;
  const { code, args } = value as { code?: unknown; args?: unknown };
  if (typeof code !== 'string' || code === '') return null;
  const out: Record<string, RefusalArg> = {};
  if (typeof args === 'object' && args !== null && !Array.isArray(args)) {
    for (const [name, arg] of Object.entries(args)) {
      if (typeof arg === 'string') out[name] = arg;
      else if (arg === null) gaps.push({ args: out, name });
      else {
        const inner = readTree(arg, depth + 1, gaps);
        if (inner) out[name] = inner;
      }
    }
  }
  return { code, args: out };
}

/**
 * The refusal's English as the core fills its template, around the gap: the text before
 * the value left out and after it, or null when the page cannot tell (a code it has no
 * template for, the value's place named twice).
 */
function around(refusal: Refusal, gap: Gap): { before: string; after: string } | null {
  const parts = { before: '', after: '' };
  const at: { side: 'before' | 'after' } = { side: 'before' };
  const fill = (r: Refusal): boolean => {
    const english = coreEnglish.get(r.code);
    if (english === undefined) return false;
    const pieces = english.split(/\{(\w+)\}/);
    for (let i = 0; i < pieces.length; i++) {
      const piece = pieces[i]!;
      if (i % 2 === 0) {
        parts[at.side] += piece;
      } else if (r.args === gap.args && piece === gap.name) {
        if (at.side === 'after') return false;
        at.side = 'after';
      } else if (!Object.hasOwn(r.args, piece)) {
        parts[at.side] += `{${piece}}`;
      } else {
        const value = r.args[piece]!;
        if (typeof value === 'string') parts[at.side] += value;
        else if (!fill(value)) return false;
      }
    }
    return true;
  };
  return fill(refusal) && at.side === 'after' ? parts : null;
}

/**
 * The refusal in a value of the core's shape, or null when it does not read as one. Beside
 * its English `text` (an answer's error) the core leaves a long value out, written null:
 * it is read from the text, which holds it where the template places it.
 */
export function readRefusal(value: unknown, text?: string): Refusal | null {
  const gaps: Gap[] = [];
  const refusal = readTree(value, 0, gaps);
  if (!refusal || gaps.length !== 1 || text === undefined) return refusal;
  const gap = gaps[0]!;
  const known = around(refusal, gap);
  if (known && text.length >= known.before.length + known.after.length && text.startsWith(known.before) && text.endsWith(known.after))
    gap.args[gap.name] = text.slice(known.before.length, text.length - known.after.length);
  return refusal;
}

/** The refusal a rejected call, a failed load or a stored answer carries beside its text, if any. */
export function refusalOf(error: unknown): Refusal | null {
  if (typeof error !== 'object' || error === null) return null;
  const { refusal, message } = error as { refusal?: unknown; message?: unknown };
  return readRefusal(refusal, typeof message === 'string' ? message : undefined);
}
