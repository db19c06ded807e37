import { describe, expect, it } from 'vitest';
import { DRAWING_KINDS } from '../../chart-engine/drawing_model';
import {
  clampFavouritesPos,
  DEFAULT_FAVOURITES,
  FAVOURITES_KEY,
  groupOfKind,
  nextMagnetMode,
  parseFavourites,
  parseFavouritesPos,
  readFavouritesOpen,
  toggleFavourite,
  TOOL_GROUPS,
  type KeyValueStore,
} from './tool_groups';

class MemoryStore implements KeyValueStore {
  data = new Map<string, string>();
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
  removeItem(k: string) {
    this.data.delete(k);
  }
}

const throwingStore: KeyValueStore = {
  getItem: () => {
    throw new Error('denied');
  },
  setItem: () => {
    throw new Error('full');
  },
  removeItem: () => {
    throw new Error('denied');
  },
};

describe('tool groups', () => {
  it('offers every kind but the two link kinds exactly once', () => {
    const offered = TOOL_GROUPS.flatMap((g) => g.sections.flatMap((s) => s.tools.map((t) => t.kind)));
    expect(offered).toHaveLength(90);
    expect(new Set(offered).size).toBe(90);
    expect(DRAWING_KINDS.filter((k) => !offered.includes(k)).sort()).toEqual(['TradingIdea', 'XPost']);
  });

  it.each([
    ['Ray', 'trend'],
    ['GannFan', 'fib'],
    ['Measure', 'forecast'],
    ['Highlighter', 'shapes'],
    ['SineLine', 'patterns'],
    ['Icon', 'annotations'],
    ['XPost', undefined],
    [null, undefined],
  ])('finds the group of %s', (kind, group) => {
    expect(groupOfKind(kind)).toBe(group);
  });

  it('cycles the magnet', () => {
    expect([nextMagnetMode('OFF'), nextMagnetMode('WEAK'), nextMagnetMode('STRONG')]).toEqual(['WEAK', 'STRONG', 'OFF']);
  });
});

describe('stored favourites', () => {
  it.each([
    ['missing', null, [...DEFAULT_FAVOURITES]],
    ['not JSON', '[Fib', [...DEFAULT_FAVOURITES]],
    ['an object', '{"Fib":true}', [...DEFAULT_FAVOURITES]],
    ['a list with the link kinds', '["XPost","Fib","TradingIdea","Rect"]', ['Fib', 'Rect']],
    ['an empty list', '[]', []],
  ])('reads %s', (_what, text, expected) => {
    expect(parseFavourites(text)).toEqual(expected);
  });

  it('re-reads before each write so another window keeps its change', () => {
    const store = new MemoryStore();
    store.setItem(FAVOURITES_KEY, '["Fib"]');
    // This window read ["Fib"]; another window then stars Ray.
    const mine = parseFavourites(store.getItem(FAVOURITES_KEY));
    store.setItem(FAVOURITES_KEY, '["Fib","Ray"]');
    expect(toggleFavourite(store, 'Rect', mine)).toEqual(['Fib', 'Ray', 'Rect']);
    expect(JSON.parse(store.getItem(FAVOURITES_KEY)!)).toEqual(['Fib', 'Ray', 'Rect']);
    // Unstarring removes only that tool.
    expect(toggleFavourite(store, 'Fib')).toEqual(['Ray', 'Rect']);
  });

  it('works on the window\'s own list when the storage fails', () => {
    expect(toggleFavourite(throwingStore, 'Fib', ['Ray'])).toEqual(['Ray', 'Fib']);
    expect(readFavouritesOpen(throwingStore)).toBe(false);
  });
});

describe('favourites position', () => {
  it.each([
    ['missing', null, null],
    ['not JSON', '{x', null],
    ['a string x', '{"x":"5","y":80}', null],
    ['a null', 'null', null],
    ['finite numbers', '{"x":120.5,"y":80}', { x: 120.5, y: 80 }],
  ])('reads %s', (_what, text, expected) => {
    expect(parseFavouritesPos(text)).toEqual(expected);
  });

  const bar = { width: 300, height: 34 };
  const win = { width: 800, height: 600 };
  it.each([
    ['beyond the right edge', { x: 1200, y: 300 }, { x: 492, y: 300 }],
    ['above the top bar', { x: 100, y: 10 }, { x: 100, y: 44 }],
    ['below the bottom', { x: 100, y: 900 }, { x: 100, y: 558 }],
    ['left of the edge, fractional', { x: -40, y: 100.4 }, { x: 8, y: 100 }],
  ])('clamps a position %s', (_what, pos, expected) => {
    expect(clampFavouritesPos(pos, bar, win)).toEqual(expected);
  });

  it('keeps the minimum corner in a window smaller than the bar', () => {
    expect(clampFavouritesPos({ x: 300, y: 300 }, bar, { width: 200, height: 40 })).toEqual({ x: 8, y: 44 });
  });
});
