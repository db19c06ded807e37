import { describe, expect, it } from 'vitest';
import { FLAGS_KEY, SECTIONS_KEY, nextFlag, readFlags, readSections, storeFlag, storeSection, storeSections } from './watchlist_store';
import type { KeyValueStorage } from '../platform/storage';

class MemoryStorage implements KeyValueStorage {
  data = new Map<string, string>();
  failWrites = false;
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.data.set(key, value);
  }
}

describe('stored flags and sections', () => {
  it.each([
    ['missing key', undefined, {}],
    ['not JSON', '{oops', {}],
    ['an array', '["RED"]', {}],
    ['a number', '7', {}],
    ['unknown flag names dropped', '{"X":"PINK","Y":"BLUE","Z":3}', { Y: 'BLUE' }],
  ])('flags: %s', (_name, text, expected) => {
    const s = new MemoryStorage();
    if (text !== undefined) s.data.set(FLAGS_KEY, text);
    expect(readFlags(s)).toEqual(expected);
  });

  it.each([
    ['not JSON', 'nope', {}],
    ['group value not an object', '{"g1":"Crypto","g2":["x"]}', {}],
    [
      'titles trimmed, blank and non-text titles dropped, empty groups dropped',
      '{"g1":{"A":"  Core ","B":"   ","C":5},"g2":{"D":""}}',
      { g1: { A: 'Core' } },
    ],
  ])('sections: %s', (_name, text, expected) => {
    const s = new MemoryStorage();
    s.data.set(SECTIONS_KEY, text);
    expect(readSections(s)).toEqual(expected);
  });

  it('cycles the flag: none, red, yellow, green, blue, none', () => {
    const seen: (string | null)[] = [];
    let f = nextFlag(undefined);
    while (f) {
      seen.push(f);
      f = nextFlag(f);
    }
    expect(seen).toEqual(['RED', 'YELLOW', 'GREEN', 'BLUE']);
  });

  it('keeps a flag another window stored after this one read the store', () => {
    const shared = new MemoryStorage();
    // Both windows' panels mounted on an empty store.
    expect(readFlags(shared)).toEqual({});
    storeFlag(shared, 'CRYPTO:BINANCE:BTCUSDT', 'RED'); // window A
    storeFlag(shared, 'US:NASDAQ:AAPL', 'GREEN'); // window B, with its stale empty view
    expect(readFlags(shared)).toEqual({ 'CRYPTO:BINANCE:BTCUSDT': 'RED', 'US:NASDAQ:AAPL': 'GREEN' });
    expect(storeFlag(shared, 'CRYPTO:BINANCE:BTCUSDT', null)).toEqual({ 'US:NASDAQ:AAPL': 'GREEN' });
  });

  it('keeps section titles of other windows and repairs damage on write', () => {
    const shared = new MemoryStorage();
    shared.data.set(SECTIONS_KEY, '{"g1":{"A":"One"},"bad":7}');
    storeSection(shared, 'g2', 'B', ' Two ');
    storeSection(shared, 'g1', 'C', 'Three');
    expect(JSON.parse(shared.data.get(SECTIONS_KEY)!)).toEqual({ g1: { A: 'One', C: 'Three' }, g2: { B: 'Two' } });
    storeSection(shared, 'g2', 'B', '  ');
    expect(readSections(shared)).toEqual({ g1: { A: 'One', C: 'Three' } });
    // An import's titles replace those of the same symbols only.
    expect(storeSections(shared, 'g1', { A: 'New', D: 'Four' })).toEqual({ g1: { A: 'New', C: 'Three', D: 'Four' } });
  });

  it('ignores a failing write', () => {
    const s = new MemoryStorage();
    s.failWrites = true;
    expect(storeFlag(s, 'X', 'RED')).toEqual({ X: 'RED' });
    expect(readFlags(s)).toEqual({});
    expect(readFlags(null)).toEqual({});
  });
});
