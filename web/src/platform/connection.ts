// Whether the page can reach the core, and how it tries again once it cannot. The socket
// alone cannot tell a refusal from an absence (the browser hides the answer to its
// handshake), so after a loss the page asks the core over plain HTTP first: a program
// that answers but refuses the page's cookie was started again (a new launch has a new
// secret) and will never let this page back in by itself; one that does not answer at
// all has stopped, or is busy for a moment. Either way the page keeps asking, rarely, so
// that it comes back when the core lets it in again.

/**
 * - `connecting`: no socket has opened yet (the page is starting, or runs outside the shell);
 * - `connected`: the socket is open;
 * - `reconnecting`: the socket is gone and the page is trying again;
 * - `lost`: the core refuses the page, or has stayed out of reach: it stopped or restarted.
 */
export type CoreConnection = 'connecting' | 'connected' | 'reconnecting' | 'lost';

/** What asking the core over plain HTTP found: let in, answered but refused, no answer. */
export type ProbeAnswer = 'accepted' | 'refused' | 'unreachable';

/** The wait before the second try; each later failure doubles it, up to the last. */
export const FIRST_RETRY_MS = 1_000;
export const MAX_RETRY_MS = 30_000;
/** How long the core may stay silent before the page counts it as gone. */
export const UNREACHABLE_LOST_MS = 5_000;

/** The wait after `failures` tries in a row came to nothing. */
export function retryDelayMs(failures: number): number {
  return Math.min(MAX_RETRY_MS, FIRST_RETRY_MS * 2 ** Math.min(5, Math.max(0, failures - 1)));
}

/**
 * The state after a try that did not get the socket open, `outageMs` after the socket
 * went. A page that was lost stays lost until a socket opens again.
 */
export function stateAfterFailedTry(current: CoreConnection, answer: ProbeAnswer, outageMs: number): CoreConnection {
  if (current === 'lost' || answer === 'refused') return 'lost';
  if (answer === 'unreachable' && outageMs >= UNREACHABLE_LOST_MS) return 'lost';
  return 'reconnecting';
}

/** True when the page is known to be cut off from the core: nothing it shows is live. */
export function isCoreAway(state: CoreConnection): boolean {
  return state === 'reconnecting' || state === 'lost';
}

/** What trying again needs from the page, so the policy is tested without a browser. */
export interface ReconnectEnv {
  /** Asks the core whether it still lets this page in. Never rejects. */
  probe(): Promise<ProbeAnswer>;
  /** Runs `fn` once after `ms`. */
  later(fn: () => void, ms: number): void;
  now(): number;
}
