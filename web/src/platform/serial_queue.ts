// Tasks that must reach the core one at a time per key (drawing writes of one symbol),
// in the order they were made, without one failure stopping those behind it.

const tails = new Map<string, Promise<void>>();

/**
 * Queues `task` behind the last task of `key`. The returned promise always fulfils: a
 * failure goes to `onError` (when given) and is swallowed.
 */
export function runSerialByKey(
  key: string,
  task: () => unknown,
  onError?: (error: unknown) => void,
): Promise<void> {
  const previous = tails.get(key) ?? Promise.resolve();
  const tail: Promise<void> = previous
    .then(() => task())
    .then(
      () => undefined,
      (error: unknown) => {
        try {
          onError?.(error);
        } catch {
          // A failing error handler must not break the chain for the tasks behind it.
        }
      },
    )
    .finally(() => {
      if (tails.get(key) === tail) tails.delete(key);
    });
  tails.set(key, tail);
  return tail;
}

/** Settles once every task queued so far under `key` has settled. */
export function whenSerialIdle(key: string): Promise<void> {
  return tails.get(key) ?? Promise.resolve();
}
