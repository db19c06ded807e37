// The English of the core's sentences is the core's own catalogue (model/refusal_catalogue.ts),
// read as it is: an English screen shows what the core wrote and a bare text the core
// sent reads back by the same words. The page holds only its other languages' texts,
// keyed by code.
//
//   englishOf(zhCoreRefusals)  // { 'coreError.tooManyDrawings': 'invalid length {count}, …', … }

import { coreEnglish } from '../../model/refusal_catalogue';

export { coreEnglish };

const KEY_PREFIX = 'coreError.';

/** The code a dictionary key words, or null for a key of another family. */
export const codeOfKey = (key: string): string | null => (key.startsWith(KEY_PREFIX) ? key.slice(KEY_PREFIX.length) : null);

/**
 * The English of a part of Chinese texts keyed "coreError." + code, from the catalogue, in
 * the part's order so that both dictionaries keep their keys in one order. A key whose
 * code the catalogue lacks is left out: the dictionaries' checks name it.
 */
export function englishOf<K extends string>(part: Readonly<Record<K, string>>): Readonly<Record<K, string>> {
  const out: Partial<Record<K, string>> = {};
  for (const key of Object.keys(part) as K[]) {
    const english = coreEnglish.get(codeOfKey(key) ?? '');
    if (english !== undefined) out[key] = english;
  }
  return out as Readonly<Record<K, string>>;
}
