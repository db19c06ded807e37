// The page's local storage, as every module that keeps something there reads it. The
// web view may refuse storage (a private window, a full quota, a sandboxed preview):
// reading then finds nothing and writing says it did not store, so no caller has to
// guard each access itself.

/** The part of the Web Storage interface the stores need; tests hand in a plain map. */
export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem'>;

/** The page's local storage, or nothing when there is none or the web view refuses it. */
export function pageStorage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : (window.localStorage ?? null);
  } catch {
    return null;
  }
}

/** A plain JSON object (not an array, not null). */
export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The parsed value under `key`; null when absent, unreadable or not JSON. */
export function readJson(storage: KeyValueStorage | null, key: string): unknown {
  try {
    const text = storage?.getItem(key);
    return text == null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

/** Stores `value` as JSON under `key`; false when there is no storage or it refused. */
export function writeJson(storage: KeyValueStorage | null, key: string, value: unknown): boolean {
  if (!storage) return false;
  try {
    storage.setItem(key, JSON.stringify(value));
    return true;
  } catch {
    return false;
  }
}
