// How a refused call reaches its caller once its refusal has a code. The core sends the
// code and the values of its sentence beside the error value; a text value then comes
// as a `CallError` (its message the core's English text, for logs and checks that read
// it) and an ApiError object comes as it was, with the refusal as one more member. The
// bridge's own refusals (the core is gone, no shell) come the same way. The screens
// word a refusal by its code in their own language; a long value the English text
// already holds comes as null, and `refusalOf` reads it from there.
//
//   invoke('save_trade_plan', …).catch((e) => e.refusal)   // { code: 'planChangedElsewhere', args: {} }

export class CallError extends Error {
  /** The code and values of the refusal, as the core sent them; read by the screens. */
  readonly refusal: unknown;

  constructor(message: string, refusal: unknown) {
    super(message);
    this.name = 'CallError';
    this.refusal = refusal;
  }
}

/**
 * The codes of the bridge's own refusals: the page's sentences, which the core never
 * sends, so none is a code of the core's.
 */
export const BRIDGE_REFUSAL_CODES = ['connectionClosed', 'notInShell', 'callNotSent', 'callTooLarge'] as const;
export type BridgeRefusalCode = (typeof BRIDGE_REFUSAL_CODES)[number];

/**
 * A refusal of the bridge itself, with the code the screens know it by: one of its own,
 * or the core's sentence of an address it will not open, which the bridge says first.
 */
export function bridgeRefusal(message: string, code: BridgeRefusalCode | 'urlNotAllowed', args: Record<string, string> = {}): CallError {
  return new CallError(message, { code, args });
}

/** What the caller of a refused call gets: the core's error value, and its refusal beside it when there is one. */
export function rejectionOf(error: unknown, refusal: unknown): unknown {
  if (refusal === undefined) return error;
  if (typeof error === 'string') return new CallError(error, refusal);
  if (typeof error === 'object' && error !== null && !Array.isArray(error)) return { ...error, refusal };
  return error;
}
