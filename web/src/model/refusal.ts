// A refusal as the core (or the bridge) names it: the code of its sentence and the
// values the sentence takes, some of them sentences of their own. The screens word it
// in their language from this; the English text stays the error's message.
//
//   refusalOf(e)   // { code: 'unsupportedTimeframe', args: { provider: 'bridge-us', timeframe: '15m' } }

export interface Refusal {
  readonly code: string;
  readonly args: Readonly<Record<string, RefusalArg>>;
}

/** A value as it is shown, or a sentence that is worded too. */
export type RefusalArg = string | Refusal;

// Deeper than any sentence the core nests; what lies below is not read.
const MAX_DEPTH = 4;

/** The refusal in a value of the core's shape, or null when it does not read as one. */
export function readRefusal(value: unknown, depth = 0): Refusal | null {
  if (typeof value !== 'object' || value === null || depth > MAX_DEPTH) return null;
  const { code, args } = value as { code?: unknown; args?: unknown };
  if (typeof code !== 'string' || code === '') return null;
  const out: Record<string, RefusalArg> = {};
  if (typeof args === 'object' && args !== null && !Array.isArray(args)) {
    for (const [name, arg] of Object.entries(args)) {
      if (typeof arg === 'string') out[name] = arg;
      else {
        const inner = readRefusal(arg, depth + 1);
        if (inner) out[name] = inner;
      }
    }
  }
  return { code, args: out };
}

/** The refusal a rejected call, a failed load or a stored answer carries beside its text, if any. */
export function refusalOf(error: unknown): Refusal | null {
  if (typeof error !== 'object' || error === null) return null;
  return readRefusal((error as { refusal?: unknown }).refusal);
}
