// How the bar-loading commands' failures reach their callers: one error type that
// carries the core's code and retry hint, so a pane can tell a disabled source from a
// rate limit without parsing text, and the refusal its message is worded by.

import { readRefusal, type Refusal } from './refusal';

export class ApiError extends Error {
  readonly code: string;
  /** Milliseconds to wait before asking again (at least 1), or null without a hint. */
  readonly retryAfterMs: number | null;
  /** The sentence of the message, when the core named it. */
  readonly refusal: Refusal | null;

  constructor(message: string, code: string, retryAfterMs: number | null, refusal: Refusal | null = null) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
    this.retryAfterMs = retryAfterMs;
    this.refusal = refusal;
  }
}

/**
 * Turns a command's rejection value into an Error. The core's error object becomes an
 * `ApiError`; its retry hint is kept only when it is a finite number, and raised to at
 * least 1 so that a caller never retries in a tight loop on a 0. Errors pass unchanged;
 * anything else is the core's plain text.
 */
export function normaliseCommandError(value: unknown): Error {
  if (value instanceof Error) return value;
  if (typeof value === 'object' && value !== null) {
    const v = value as { message?: unknown; code?: unknown; retryAfterMs?: unknown; refusal?: unknown };
    if (typeof v.message === 'string' && typeof v.code === 'string') {
      const r = v.retryAfterMs;
      const retry = typeof r === 'number' && Number.isFinite(r) ? Math.max(1, r) : null;
      return new ApiError(v.message, v.code, retry, readRefusal(v.refusal, v.message));
    }
  }
  return new Error(typeof value === 'string' ? value : String(value));
}
