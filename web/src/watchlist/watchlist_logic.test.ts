import { describe, expect, it } from 'vitest';
import type { QuoteSnapshot } from '../model/records';
import {
  acceptQuote,
  availableModes,
  dropReorder,
  effectiveMode,
  formatRowPrice,
  menuPosition,
  nextSort,
  pinToTop,
  symbolDecimals,
  virtualWindow,
  type SortDirection,
  type SortKey,
} from './watchlist_logic';

describe('virtual list', () => {
  it.each([
    // count, top, height → rendered [start, end), viewport [start, end)
    [500, 0, 520, [0, 19], [0, 15]],
    [500, 42 * 100, 520, [94, 119], [98, 115]],
    [500, 42 * 100 + 30, 520, [94, 120], [98, 116]],
    [500, 42 * 495, 520, [489, 500], [493, 500]],
    [3, 0, 520, [0, 3], [0, 3]],
    [0, 0, 520, [0, 0], [0, 0]],
    [500, 0, 0, [0, 7], [0, 3]], // a list area of no height still shows one row
  ])('%i rows at %i in %i px', (count, top, h, rendered, viewport) => {
    const w = virtualWindow(count, top, h);
    expect([w.renderStart, w.renderEnd]).toEqual(rendered);
    expect([w.viewportStart, w.viewportEnd]).toEqual(viewport);
    expect(w.totalHeight).toBe(count * 42);
    expect(w.offsetTop).toBe(w.renderStart * 42);
  });

  it('renders at most 26 rows and streams at most 18 symbols of a 500-symbol group in 520 px', () => {
    let maxRows = 0;
    let maxViewport = 0;
    for (let top = 0; top <= 500 * 42; top += 7) {
      const w = virtualWindow(500, top, 520);
      maxRows = Math.max(maxRows, w.renderEnd - w.renderStart);
      maxViewport = Math.max(maxViewport, w.viewportEnd - w.viewportStart);
    }
    expect(maxRows).toBe(26);
    expect(maxViewport).toBe(18);
  });
});

describe('manual order', () => {
  it.each([
    [['A', 'B', 'C'], 'A', 'C', ['B', 'C', 'A']],
    [['A', 'B', 'C'], 'C', 'A', ['C', 'A', 'B']],
    [['A', 'B', 'C', 'D'], 'B', 'C', ['A', 'C', 'B', 'D']],
    [['A', 'B', 'C', 'D'], 'D', 'B', ['A', 'D', 'B', 'C']],
    [['A', 'B', 'C'], 'B', 'B', null],
    [['A', 'B', 'C'], 'X', 'B', null],
  ])('%j: drag %s onto %s', (list, source, target, expected) => {
    expect(dropReorder(list, source, target)).toEqual(expected);
  });

  it('pins a symbol to the top', () => {
    expect(pinToTop(['A', 'B', 'C'], 'C')).toEqual(['C', 'A', 'B']);
  });

  it('keeps a menu 178 px from the right and 124 px from the bottom', () => {
    expect(menuPosition(1280, 800, 1280, 800)).toEqual({ x: 1102, y: 676 });
    expect(menuPosition(100, 200, 1280, 800)).toEqual({ x: 100, y: 200 });
  });
});

describe('change modes and sorting', () => {
  it.each([
    [['US:NASDAQ:AAPL'], ['last', 'day', 'pre', 'post', 'overnight']],
    [['CRYPTO:BINANCE:BTCUSDT'], ['last', 'day', 'rolling']],
    [['CN:SSE:600519', 'US:BRIDGE:AAPL'], ['last', 'day']],
    [['CRYPTO:OKX:BTCUSDT', 'US:NYSE:TSM'], ['last', 'day', 'rolling', 'pre', 'post', 'overnight']],
  ])('%j offers %j', (symbols, modes) => {
    expect(availableModes(symbols)).toEqual(modes);
  });

  it('counts an unavailable key as the day change', () => {
    expect(effectiveMode('rolling', availableModes(['US:NASDAQ:AAPL']))).toBe('day');
    expect(effectiveMode('pre', availableModes(['US:NASDAQ:AAPL']))).toBe('pre');
  });

  it('cycles a key descending, ascending, unsorted; another key starts descending', () => {
    let s: { key: SortKey; direction: SortDirection } = { key: 'day', direction: 0 };
    const seen: SortDirection[] = [];
    for (let i = 0; i < 3; i += 1) {
      s = nextSort(s, 'day');
      seen.push(s.direction);
    }
    expect(seen).toEqual([-1, 1, 0]);
    expect(nextSort({ key: 'day', direction: 1 }, 'last')).toEqual({ key: 'last', direction: -1 });
  });
});

describe('quote acceptance', () => {
  const q = (over: Partial<QuoteSnapshot>): QuoteSnapshot => ({ symbol: 'A', last: 1, ts: 100, receivedAt: 1000, source: 'ticker', ...over });
  const listed = new Set(['A']);
  it.each([
    ['first quote', q({}), undefined, true],
    ['unlisted symbol', q({ symbol: 'B' }), undefined, false],
    ['non-finite price', q({ last: Number.NaN }), undefined, false],
    ['cache after live', q({ source: 'cache', ts: 200 }), q({}), false],
    ['cache after cache', q({ source: 'cache', ts: 200 }), q({ source: 'cache' }), true],
    ['smaller ts', q({ ts: 99, receivedAt: 2000 }), q({}), false],
    ['larger ts', q({ ts: 101, receivedAt: 10 }), q({}), true],
    ['equal ts, later receivedAt', q({ receivedAt: 1001 }), q({ source: 'cache' }), true],
    ['equal ts, earlier receivedAt', q({ receivedAt: 999 }), q({}), false],
    ['missing ts, earlier receivedAt', q({ ts: null, receivedAt: 999 }), q({ ts: 500 }), false],
    ['missing ts, later receivedAt', q({ ts: null, receivedAt: 1001 }), q({ ts: 500 }), true],
  ])('%s', (_name, quote, cached, expected) => {
    expect(acceptQuote(quote, listed, cached)).toBe(expected);
  });
});

describe('row price', () => {
  it.each([
    ['CRYPTO:BINANCE:BTCUSDT', 2, 64000.5, '64000.50'],
    ['CRYPTO:BINANCE:PEPEUSDT', undefined, 0.00001234, '0.00001234'],
    ['CRYPTO:BINANCE:XUSDT', undefined, 0.0001234, '0.0001234'],
    ['US:NASDAQ:AAPL', undefined, 1.235, '1.24'],
    ['US:NASDAQ:AAPL', 3, Number.POSITIVE_INFINITY, '--'],
  ])('%s (%s) %f → %s', (id, precision, value, text) => {
    expect(formatRowPrice(value, symbolDecimals(id, precision))).toBe(text);
  });
});
