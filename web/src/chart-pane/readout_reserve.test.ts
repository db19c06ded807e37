import { describe, expect, it } from 'vitest';
import { BarBuffer, type Bar } from '../../chart-engine/bar_buffer';
import { translate } from '../workspace/i18n/translate';
import { ReadoutReserve, type RangeBuffer } from './readout_reserve';

const en = (key: string, vars?: Record<string, unknown>) => translate('en', key, vars);
const zh = (key: string, vars?: Record<string, unknown>) => translate('zh', key, vars);
const DAY = 86_400_000;

const bar = (i: number, close: number, volume = 1000): Bar => ({ time: i * DAY, open: close, high: close + 0.5, low: close - 0.5, close, volume });

/** The chart's real buffer seen through a reader that counts the bars it is asked for. */
function counted(b: BarBuffer) {
  const tally = { bars: 0 };
  const column = (col: () => Float64Array, counts: boolean) =>
    new Proxy({} as ArrayLike<number>, {
      get: (_, k) => {
        if (k === 'length') return col().length;
        if (typeof k === 'string' && /^\d+$/.test(k)) {
          if (counts) tally.bars++;
          return col()[Number(k)];
        }
        return undefined;
      },
    });
  const view: RangeBuffer = {
    get length() {
      return b.length;
    },
    get historyRevision() {
      return b.historyRevision;
    },
    highs: column(() => b.highs, true),
    lows: column(() => b.lows, false),
    volumes: column(() => b.volumes, false),
  };
  return { view, tally };
}

/** A reserve whose price format is counted too. */
function reserveOf(b: BarBuffer) {
  const { view, tally } = counted(b);
  const formats = { measured: 0 };
  const reserve = new ReadoutReserve();
  const follow = (t = en, priceFormat = 'LINEAR:2') =>
    reserve.follow(view, {
      formatPrice: (p) => {
        formats.measured++;
        return p.toFixed(2);
      },
      priceFormat,
      usIntraday: false,
      t,
    });
  return { follow, tally, formats };
}

describe('readout widths', () => {
  it('read a loaded chart once, then only the newest bar on each live tick, measuring again only when the range moves', () => {
    const b = new BarBuffer();
    b.loadBars(Array.from({ length: 500 }, (_, i) => bar(i, 50 + (i % 40))));
    const { follow, tally, formats } = reserveOf(b);
    expect(follow().widths).toEqual({ price: 5, volume: 5, session: 0 });
    expect(tally.bars).toBe(500);
    const measured = formats.measured;

    // Ticks inside the range: one bar read each, nothing measured.
    for (let k = 0; k < 100; k++) b.upsertBar(bar(499, 60 + (k % 10) / 10));
    for (let k = 0; k < 100; k++) follow();
    expect(tally.bars).toBe(600);
    expect(formats.measured).toBe(measured);

    // A tick past the highest high widens the price cells; the fall back keeps them wide.
    b.upsertBar(bar(499, 120));
    expect(follow()).toEqual({ widths: { price: 6, volume: 5, session: 0 }, changed: true });
    b.upsertBar(bar(499, 60));
    expect(follow().changed).toBe(false);
    expect(follow().widths.price).toBe(6);
    expect(tally.bars).toBe(603);
  });

  it('fold a new bar in with the one before it, and read every bar again once an older one may have changed', () => {
    const b = new BarBuffer();
    b.loadBars(Array.from({ length: 300 }, (_, i) => bar(i, 9)));
    const { follow, tally } = reserveOf(b);
    expect(follow().widths.price).toBe(4);
    const cases: { name: string; change: () => void; reads: number; price: number }[] = [
      // The bar that was newest may have been rewritten since it was read: both are read.
      { name: 'a new bar', change: () => b.upsertBar(bar(300, 50)), reads: 2, price: 5 },
      { name: 'the new bar falling back', change: () => b.upsertBar(bar(300, 9)), reads: 1, price: 5 },
      // Read again from the bars, the range forgets where the newest bar once stood.
      { name: 'an older bar rewritten', change: () => b.upsertBar(bar(10, 9)), reads: 301, price: 4 },
      { name: 'a page of earlier bars', change: () => b.prependColumnar(columnar([bar(-2, 120), bar(-1, 9)])), reads: 303, price: 6 },
      { name: 'a new load', change: () => b.loadBars([bar(0, 9), bar(1, 9.25)]), reads: 2, price: 4 },
      { name: 'a cleared chart', change: () => b.clear(), reads: 0, price: 0 },
    ];
    for (const c of cases) {
      const before = tally.bars;
      c.change();
      const { widths } = follow();
      expect(tally.bars - before, c.name).toBe(c.reads);
      expect(widths.price, c.name).toBe(c.price);
    }
  });

  it('measure again without reading a bar when the language or the price format changes', () => {
    const b = new BarBuffer();
    b.loadBars(Array.from({ length: 50 }, (_, i) => bar(i, 50)));
    const { follow, tally, formats } = reserveOf(b);
    follow();
    const reads = tally.bars;
    for (const [t, format] of [[zh, 'LINEAR:2'], [zh, 'LOG:3']] as const) {
      const measured = formats.measured;
      follow(t, format);
      expect(formats.measured).toBeGreaterThan(measured);
    }
    expect(tally.bars - reads).toBe(2);
  });
});

function columnar(bars: Bar[]) {
  const col = (f: (x: Bar) => number) => Float64Array.from(bars, f);
  return {
    count: bars.length,
    timestamps: col((x) => x.time),
    opens: col((x) => x.open),
    highs: col((x) => x.high),
    lows: col((x) => x.low),
    closes: col((x) => x.close),
    volumes: col((x) => x.volume),
  } as never;
}
