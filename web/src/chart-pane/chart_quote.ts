// The pane's quote as its readout shows it beside the chart: the quote may not say less
// than the bars drawn under it. A quote can lag the chart (one the core built from bars
// it had stored, a round still on its way to a slow source) while the chart's own load
// and live bars already show the newest price; and a quote read from a live candle knows
// no day base. The header's last price and day change then come from the chart's newest
// bars, so the strip never contradicts the candle and the price axis below it. Intraday
// bars hold the day's base too, as far back as they reach: the close of the session
// before the newest bar's, or the open of a market that never closes at its UTC midnight.

import type { QuoteSnapshot } from '../model/records';
import { marketTimeZone } from '../workspace/quote_format';

const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;
const EXTENDED = new Set(['PRE', 'POST', 'OVERNIGHT']);
/**
 * The minute of the local day at which a market's regular session closes. A bar opening
 * later on the same day (after hours, the evening) holds no price of the session. A
 * market not listed never closes, and its day is the UTC day.
 */
const SESSION_CLOSE_MINUTE: Readonly<Record<string, number>> = { US: 16 * 60, CN: 15 * 60 };

/** The newest bars of a loaded chart, as far as the quote header compares them. */
export interface ChartTail {
  /** The newest bar's open time and its close. */
  time: number;
  close: number;
  /** The length of one bar. */
  barMs: number;
  /**
   * What the day's change of the newest bar is measured against, as the chart's bars tell
   * it: the close of the session before the newest bar's, or for a market that never
   * closes the day's own open. Null where the bars do not reach back to it.
   */
  dayBase: number | null;
  /**
   * When that price was made: the close of the bar (or of the session) it closed, or the
   * instant of the open it is. Null with no base, or when the bars do not tell it.
   */
  dayBaseTime: number | null;
}

/** What the tail reads of the chart's bar buffer. */
export interface TailBuffer {
  readonly length: number;
  readonly timestamps: ArrayLike<number>;
  readonly opens: ArrayLike<number>;
  readonly closes: ArrayLike<number>;
}

const positive = (x: number | null | undefined): x is number => typeof x === 'number' && Number.isFinite(x) && x > 0;
const floorMod = (a: number, b: number) => a - Math.floor(a / b) * b;

const clockFormats = new Map<string, Intl.DateTimeFormat>();
const offsets = new Map<string, number>();

/** How far the zone's clock is ahead of UTC at `t`. */
function zoneOffset(zone: string, t: number): number {
  // The readout asks at every move of the crosshair. The markets' zones change their
  // offset only on the hour, so one answer holds for an hour.
  const key = `${zone} ${Math.floor(t / HOUR_MS)}`;
  const known = offsets.get(key);
  if (known !== undefined) return known;
  let f = clockFormats.get(zone);
  if (!f) {
    const numeric = 'numeric' as const;
    f = new Intl.DateTimeFormat('en-US', { timeZone: zone, hourCycle: 'h23', year: numeric, month: numeric, day: numeric, hour: numeric, minute: numeric, second: numeric });
    clockFormats.set(zone, f);
  }
  const p: Record<string, number> = {};
  for (const part of f.formatToParts(t)) p[part.type] = Number(part.value);
  const offset = Date.UTC(p['year']!, p['month']! - 1, p['day']!, p['hour']!, p['minute']!, p['second']!) - (t - floorMod(t, 1_000));
  if (offsets.size >= 256) offsets.clear();
  offsets.set(key, offset);
  return offset;
}

/** The instant the zone's local day holding `t` began. */
function localDayStart(zone: string, t: number): number {
  const local = t + zoneOffset(zone, t);
  const midnight = local - floorMod(local, DAY_MS);
  return midnight - zoneOffset(zone, midnight - zoneOffset(zone, t));
}

/** The instant of `minute` on the local day that began at `dayStart`, across a change of the zone's offset that day. */
function atLocalMinute(zone: string, dayStart: number, minute: number): number {
  const guess = dayStart + minute * MINUTE_MS;
  return guess + zoneOffset(zone, dayStart) - zoneOffset(zone, guess);
}

/** The index of the last of the first `n` bars opening before `t`, or -1. */
function lastBefore(times: ArrayLike<number>, n: number, t: number): number {
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (times[mid]! < t) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

/** A day's base and when its price was made. */
interface DayBase {
  price: number;
  time: number | null;
}

/** The close that ended a regular session: the bar's own end, or the bell where a bar runs past it. */
function sessionCloseOf(symbolId: string, barTime: number, barMs: number): number | null {
  const closeMinute = SESSION_CLOSE_MINUTE[symbolId.split(':', 1)[0]!];
  if (closeMinute === undefined) return null;
  const zone = marketTimeZone(symbolId);
  const bell = atLocalMinute(zone, localDayStart(zone, barTime), closeMinute);
  return Math.min(barTime + barMs, bell);
}

/** The day's base as intraday bars hold it (see `ChartTail.dayBase`). */
function intradayDayBase(b: TailBuffer, symbolId: string, barMs: number): DayBase | null {
  const n = b.length;
  const times = b.timestamps;
  const newest = times[n - 1]!;
  const closeMinute = SESSION_CLOSE_MINUTE[symbolId.split(':', 1)[0]!];
  if (closeMinute === undefined) {
    const midnight = newest - floorMod(newest, DAY_MS);
    const first = lastBefore(times, n, midnight) + 1;
    // Midnight's price is the open of the bar opening then, or of the first bar after
    // it when the bar before closed by midnight; inside a bar across midnight it is not.
    if (times[first] !== midnight && (first === 0 || times[first - 1]! + barMs > midnight)) return null;
    return { price: b.opens[first]!, time: midnight };
  }
  const zone = marketTimeZone(symbolId);
  const before = lastBefore(times, n, localDayStart(zone, newest));
  if (before < 0) return null;
  const dayStart = localDayStart(zone, times[before]!);
  const last = lastBefore(times, before + 1, atLocalMinute(zone, dayStart, closeMinute));
  // A day of the chart holding only its evening did not show its session.
  if (last < 0 || times[last]! < dayStart) return null;
  return { price: b.closes[last]!, time: sessionCloseOf(symbolId, times[last]!, barMs) };
}

/** The day's base as daily bars hold it: the day's open for a market that never closes, else the close of the day before. */
function dailyDayBase(b: TailBuffer, symbolId: string): DayBase | null {
  const n = b.length;
  if (symbolId.startsWith('CRYPTO:')) return { price: b.opens[n - 1]!, time: b.timestamps[n - 1]! };
  if (n < 2) return null;
  return { price: b.closes[n - 2]!, time: sessionCloseOf(symbolId, b.timestamps[n - 2]!, DAY_MS) };
}

export function chartTailOf(b: TailBuffer, symbolId: string, barMs: number): ChartTail | null {
  const n = b.length;
  if (n === 0) return null;
  const close = b.closes[n - 1]!;
  if (!positive(close)) return null;
  let base: DayBase | null = null;
  if (barMs === DAY_MS) base = dailyDayBase(b, symbolId);
  else if (barMs > 0 && barMs < DAY_MS) base = intradayDayBase(b, symbolId, barMs);
  const known = base !== null && positive(base.price);
  return { time: b.timestamps[n - 1]!, close, barMs, dayBase: known ? base!.price : null, dayBaseTime: known ? base!.time : null };
}

export function sameTail(a: ChartTail | null, b: ChartTail | null): boolean {
  if (a === null || b === null) return a === b;
  return a.time === b.time && a.close === b.close && a.barMs === b.barMs && a.dayBase === b.dayBase && a.dayBaseTime === b.dayBaseTime;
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
    // The chart's day base where its bars hold one; else the quote's own, while it is one
    // of the same day as the chart's newest bar.
    const sameDay = typeof q.ts === 'number' && Number.isFinite(q.ts) && marketDay(q.symbol, q.ts) === marketDay(q.symbol, tail.time);
    const dayBase = tail.dayBase !== null ? { price: tail.dayBase, time: tail.dayBaseTime } : sameDay ? base : null;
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
  // A quote at or past the chart's newest bar keeps its price. One of the chart's newest
  // day bar that knows no base takes the chart's. Beside intraday bars every quote of the
  // newest bar's day takes the chart's base, over its own too: the round's quote of the
  // day, read from the day's bar, lies behind those bars and so shows the chart's, and
  // the candles after it, carrying the round's base, must not say otherwise at every
  // poll. Outside regular hours a quote's day change is its regular session's, which the
  // quote tells itself.
  const takesChartBase =
    tail.dayBase !== null &&
    (tail.barMs < DAY_MS
      ? base?.price !== tail.dayBase && !EXTENDED.has(String(facts.session)) && marketDay(q.symbol, q.ts!) === marketDay(q.symbol, tail.time)
      : !base && q.ts! < tail.time + tail.barMs);
  if (!takesChartBase) return q;
  return { ...q, changePct: (q.last / tail.dayBase! - 1) * 100, facts: { ...facts, dayBase: { price: tail.dayBase!, time: tail.dayBaseTime } } };
}
