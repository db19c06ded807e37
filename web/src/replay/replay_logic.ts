// Bar replay's pure parts: cutting a pane's captured bars back to a replay moment, the
// paper account and its figures, and the playback period. No React, no engine: the shell
// applies what these return.

import { timeframeToMs } from '../../chart-engine/domain';
import { formatDateTime } from '../../chart-engine/time_scale';
import type { Translate } from '../workspace/i18n/translate';

export interface ReplayBars {
  count: number;
  timestamps: Float64Array;
  opens: Float64Array;
  highs: Float64Array;
  lows: Float64Array;
  closes: Float64Array;
  volumes: Float64Array;
}

export interface ReplayBar {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

/** What a coarser pane needs to build its forming bar from the driver's bars. */
export interface ReplayPartialContext {
  symbolId: string;
  paneSymbolId: string;
  timeframe: string;
  bars: ReplayBars;
}

export interface ReplaySlice {
  bars: ReplayBars;
  visibleCount: number;
  partialBar: ReplayBar | null;
}

export type ReplaySpeed = 0.5 | 1 | 2 | 5 | 10;
export const REPLAY_SPEEDS: readonly ReplaySpeed[] = [0.5, 1, 2, 5, 10];
export const MIN_REPLAY_BARS = 5;

function emptyBars(): ReplayBars {
  const z = () => new Float64Array(0);
  return { count: 0, timestamps: z(), opens: z(), highs: z(), lows: z(), closes: z(), volumes: z() };
}

function viewBars(bars: ReplayBars, n: number): ReplayBars {
  return {
    count: n,
    timestamps: bars.timestamps.subarray(0, n),
    opens: bars.opens.subarray(0, n),
    highs: bars.highs.subarray(0, n),
    lows: bars.lows.subarray(0, n),
    closes: bars.closes.subarray(0, n),
    volumes: bars.volumes.subarray(0, n),
  };
}

/** Index of the last bar opening at or before `t`; -1 when none does. */
function lastAtOrBefore(times: ArrayLike<number>, count: number, t: number): number {
  let lo = 0;
  let hi = count - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (times[mid]! <= t) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

function partialFromDriver(driver: ReplayBars, from: number, to: number): ReplayBar | null {
  let bar: ReplayBar | null = null;
  for (let i = 0; i < driver.count; i++) {
    const t = driver.timestamps[i]!;
    if (t < from || t > to) continue;
    if (!bar) {
      bar = { time: from, open: driver.opens[i]!, high: driver.highs[i]!, low: driver.lows[i]!, close: driver.closes[i]!, volume: driver.volumes[i]! };
    } else {
      bar.high = Math.max(bar.high, driver.highs[i]!);
      bar.low = Math.min(bar.low, driver.lows[i]!);
      bar.close = driver.closes[i]!;
      bar.volume += driver.volumes[i]!;
    }
  }
  return bar;
}

/** The bars a pane shows at the replay moment `cutoffMs` (the open time of the driver's current bar). */
export function buildReplaySlice(bars: ReplayBars, timeframe: string, cutoffMs: number, context?: ReplayPartialContext | null): ReplaySlice {
  if (bars.count === 0) return { bars, visibleCount: 0, partialBar: null };
  const paneMs = timeframeToMs(timeframe);
  const driverMs = context ? timeframeToMs(context.timeframe) : paneMs;
  const coarser = context != null && paneMs > driverMs;
  const last = lastAtOrBefore(bars.timestamps, bars.count, cutoffMs);
  if (last < 0) return { bars: emptyBars(), visibleCount: 0, partialBar: null };
  const open = bars.timestamps[last]!;
  if (!coarser || open + paneMs <= cutoffMs + driverMs) return { bars: viewBars(bars, last + 1), visibleCount: last + 1, partialBar: null };
  // The pane's bar is still forming at this moment: only the driver's own bars of the
  // same symbol can say what it looked like so far.
  const partial =
    context.symbolId === context.paneSymbolId && context.bars.count > 0 ? partialFromDriver(context.bars, open, cutoffMs) : null;
  const n = last + (partial ? 1 : 0);
  const out: ReplayBars = {
    count: n,
    timestamps: new Float64Array(n),
    opens: new Float64Array(n),
    highs: new Float64Array(n),
    lows: new Float64Array(n),
    closes: new Float64Array(n),
    volumes: new Float64Array(n),
  };
  out.timestamps.set(bars.timestamps.subarray(0, last));
  out.opens.set(bars.opens.subarray(0, last));
  out.highs.set(bars.highs.subarray(0, last));
  out.lows.set(bars.lows.subarray(0, last));
  out.closes.set(bars.closes.subarray(0, last));
  out.volumes.set(bars.volumes.subarray(0, last));
  if (partial) {
    out.timestamps[last] = partial.time;
    out.opens[last] = partial.open;
    out.highs[last] = partial.high;
    out.lows[last] = partial.low;
    out.closes[last] = partial.close;
    out.volumes[last] = partial.volume;
  }
  return { bars: out, visibleCount: n, partialBar: partial };
}

/** Index of the first captured bar opening at or after `t`; the last bar when none does. */
export function pickIndex(bars: ReplayBars, t: number): number {
  for (let i = 0; i < bars.count; i++) if (bars.timestamps[i]! >= t) return i;
  return bars.count - 1;
}

/** Timer period of playback: 700 ms at 1x, never faster than 80 ms. */
export function playbackPeriodMs(speed: number): number {
  return Math.max(80, Math.round(700 / speed));
}

/**
 * The replay bar's clock: the replay moment as the chart's crosshair label writes it (24-hour,
 * in the chart's zone), then the bar's place among the captured bars.
 */
export function replayClockText(cutoffMs: number, zone: string, currentIndex: number, totalBars: number): string {
  return `${formatDateTime(cutoffMs, zone)} · ${currentIndex + 1}/${totalBars}`;
}

// ---- Paper account --------------------------------------------------------------------

export type PaperSide = 'LONG' | 'SHORT';
export type PaperAction = PaperSide | 'CLOSE';

export interface PaperPosition {
  side: PaperSide;
  entryPrice: number;
  entryTime: number;
}

export interface PaperTrade {
  side: PaperSide;
  entryPrice: number;
  exitPrice: number;
  pnlPct: number;
  entryTime: number;
  exitTime: number;
}

export interface PaperAccount {
  position: PaperPosition | null;
  trades: readonly PaperTrade[];
}

export interface PaperStats {
  closedCount: number;
  winRatePct: number;
  realizedPct: number;
  unrealizedPct: number;
  totalPct: number;
}

export const EMPTY_PAPER_ACCOUNT: PaperAccount = Object.freeze({ position: null, trades: Object.freeze([]) as readonly PaperTrade[] });

function movePct(side: PaperSide, entry: number, price: number): number {
  const move = ((price - entry) / entry) * 100;
  return side === 'SHORT' ? -move : move;
}

function closePosition(account: PaperAccount, price: number, time: number): PaperAccount {
  const p = account.position;
  if (!p) return account;
  const trade: PaperTrade = {
    side: p.side,
    entryPrice: p.entryPrice,
    exitPrice: price,
    pnlPct: movePct(p.side, p.entryPrice, price),
    entryTime: p.entryTime,
    exitTime: time,
  };
  return { position: null, trades: [...account.trades, trade] };
}

/** The account after one paper action at `price` and `time`; the input is never changed. */
export function applyPaperAction(account: PaperAccount, action: PaperAction, price: number, time: number): PaperAccount {
  if (!Number.isFinite(price) || !(price > 0)) return account;
  if (action === 'CLOSE') return closePosition(account, price, time);
  let next = account;
  if (next.position && next.position.side !== action) next = closePosition(next, price, time);
  // One position per side: a second buy does not add to a long.
  if (next.position) return next;
  return { position: { side: action, entryPrice: price, entryTime: time }, trades: next.trades };
}

export function paperStats(account: PaperAccount, lastPrice: number | null): PaperStats {
  const closedCount = account.trades.length;
  const wins = account.trades.filter((t) => t.pnlPct > 0).length;
  const realizedPct = account.trades.reduce((sum, t) => sum + t.pnlPct, 0);
  const p = account.position;
  const unrealizedPct =
    p && lastPrice !== null && Number.isFinite(lastPrice) && p.entryPrice > 0 ? movePct(p.side, p.entryPrice, lastPrice) : 0;
  return {
    closedCount,
    winRatePct: closedCount > 0 ? (wins / closedCount) * 100 : 0,
    realizedPct,
    unrealizedPct,
    totalPct: realizedPct + unrealizedPct,
  };
}

/** The result chip's text, e.g. "+5.00% (50%/2)". */
export function paperChipText(stats: PaperStats): string {
  const total = `${stats.totalPct >= 0 ? '+' : ''}${stats.totalPct.toFixed(2)}%`;
  return stats.closedCount > 0 ? `${total} (${stats.winRatePct.toFixed(0)}%/${stats.closedCount})` : total;
}

export function paperChipTitle(stats: PaperStats, t: Translate): string {
  return t('replay.paperTitle', {
    realized: stats.realizedPct.toFixed(2),
    unrealized: stats.unrealizedPct.toFixed(2),
    win: stats.winRatePct.toFixed(0),
    n: stats.closedCount,
  });
}
