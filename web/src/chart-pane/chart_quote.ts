// The pane's quote as its readout shows it beside the chart: the quote may not say less
// than the bars drawn under it. A quote can lag the chart (one the core built from bars
// it had stored, a round still on its way to a slow source) while the chart's own load
// and live bars already show the newest price; and a quote read from a live candle knows
// no day base. The header's last price and day change then come from the chart's newest
// bars, so the strip never contradicts the candle and the price axis below it.

import type { QuoteSnapshot } from '../model/records';
import { marketTimeZone } from '../workspace/quote_format';

const DAY_MS = 86_400_000;
const EXTENDED = new Set(['PRE', 'POST', 'OVERNIGHT']);

/** The newest bars of a loaded chart, as far as the quote header compares them. */
export interface ChartTail {
  /** The newest bar's open time and its close. */
  time: number;
  close: number;
  /** The length of one bar. */
  barMs: number;
  /**
   * What the day's change of the newest bar is measured against, when the chart's bars
   * are days: the close of the session before it, or for a market that never closes the
   * day's own open.
   */
  dayBase: number | null;
}

/** What the tail reads of the chart's bar buffer. */
export interface TailBuffer {
  readonly length: number;
  readonly timestamps: ArrayLike<number>;
  readonly opens: ArrayLike<number>;
  readonly closes: ArrayLike<number>;
}

const positive = (x: number | null | undefined): x is number => typeof x === 'number' && Number.isFinite(x) && x > 0;

export function chartTailOf(b: TailBuffer, symbolId: string, barMs: number): ChartTail | null {
  const n = b.length;
  if (n === 0) return null;
  const close = b.closes[n - 1]!;
  if (!positive(close)) return null;
  let dayBase: number | null = null;
  if (barMs === DAY_MS) {
    const base = symbolId.startsWith('CRYPTO:') ? b.opens[n - 1]! : n > 1 ? b.closes[n - 2]! : NaN;
    if (positive(base)) dayBase = base;
  }
  return { time: b.timestamps[n - 1]!, close, barMs, dayBase };
}

export function sameTail(a: ChartTail | null, b: ChartTail | null): boolean {
  if (a === null || b === null) return a === b;
  return a.time === b.time && a.close === b.close && a.barMs === b.barMs && a.dayBase === b.dayBase;
}

const dayFormats = new Map<string, Intl.DateTimeFormat>();

/** The calendar day of a time in the symbol's market. */
function marketDay(symbolId: string, t: number): string {
  const zone = marketTimeZone(symbolId);
  let f = dayFormats.get(zone);
  if (!f) dayFormats.set(zone, (f = new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' })));
  return f.format(t);
}

/**
 * Whether the chart holds a newer price than the quote: the quote is older than the
 * chart's newest bar, has no time, or was built from stored bars (the chart's own load
 * and live bars are at least as new as anything stored) and lies within that bar.
 */
export function quoteBehindChart(q: QuoteSnapshot, tail: ChartTail): boolean {
  if (typeof q.ts !== 'number' || !Number.isFinite(q.ts) || q.ts < tail.time) return true;
  return q.source === 'cache' && q.ts < tail.time + tail.barMs;
}

/** The quote as the header shows it beside the chart whose newest bars are `tail`. */
export function quoteBesideChart(q: QuoteSnapshot, tail: ChartTail | null): QuoteSnapshot {
  if (!tail) return q;
  const facts = q.facts ?? {};
  const base = facts.dayBase ?? null;
  if (quoteBehindChart(q, tail)) {
    // The chart's day base where its bars are days; else the quote's own, while it is one
    // of the same day as the chart's newest bar.
    const sameDay = typeof q.ts === 'number' && Number.isFinite(q.ts) && marketDay(q.symbol, q.ts) === marketDay(q.symbol, tail.time);
    const dayBase = tail.dayBase !== null ? { price: tail.dayBase, time: tail.time } : sameDay ? base : null;
    const changePct = dayBase ? (tail.close / dayBase.price - 1) * 100 : null;
    // What the quote said of extended hours was of its own time, not of the chart's bar.
    const shown = { ...facts, dayBase };
    if (EXTENDED.has(String(facts.session))) {
      delete shown.session;
      delete shown.regular;
      delete shown.extendedBase;
    }
    return { ...q, last: tail.close, ts: tail.time, changePct, facts: shown };
  }
  // A quote of the chart's newest day bar that knows no base takes the chart's.
  if (!base && tail.dayBase !== null && q.ts! < tail.time + tail.barMs) {
    return { ...q, changePct: (q.last / tail.dayBase - 1) * 100, facts: { ...facts, dayBase: { price: tail.dayBase, time: tail.time } } };
  }
  return q;
}
