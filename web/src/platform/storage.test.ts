// What the page keeps locally goes through one module, so a web view that refuses
// storage is handled in one place and a caller cannot forget the guard.

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { pageStorage, readJson, writeJson, type KeyValueStorage } from './storage';
import { sourceFiles } from '../workspace/source_files';

const SRC = new URL('..', import.meta.url);

/** The text without its comments (line and block), so a comment may still name the store. */
const code = (text: string) => text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`])\/\/.*$/gm, '$1');

describe('the page storage', () => {
  it('is reached only through the storage module', () => {
    const own = new URL('./storage.ts', import.meta.url).href;
    const offenders = sourceFiles(SRC)
      .filter((file) => file.href !== own && /\b(localStorage|sessionStorage)\b/.test(code(readFileSync(file, 'utf8'))))
      .map((file) => file.href.slice(SRC.href.length));
    expect(offenders).toEqual([]);
  });

  it('reads nothing and stores nothing when the web view refuses it', () => {
    const refusing: KeyValueStorage = {
      getItem: () => {
        throw new Error('SecurityError');
      },
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    };
    expect(readJson(refusing, 'k')).toBeNull();
    expect(writeJson(refusing, 'k', { a: 1 })).toBe(false);
    expect(writeJson(null, 'k', 1)).toBe(false);
    // Without a window (these tests run in Node) there is no page storage at all.
    expect(pageStorage()).toBeNull();
  });

  it('keeps JSON values and answers null for text that is not JSON', () => {
    const map = new Map<string, string>();
    const plain: KeyValueStorage = { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => void map.set(k, v) };
    expect(writeJson(plain, 'k', { a: [1, 'x'] })).toBe(true);
    expect(readJson(plain, 'k')).toEqual({ a: [1, 'x'] });
    map.set('bad', '{not json');
    expect(readJson(plain, 'bad')).toBeNull();
    expect(readJson(plain, 'absent')).toBeNull();
  });
});
