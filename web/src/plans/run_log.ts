// The lines of a plan's run log without React: what each trigger did and whether the
// user was told, and the monitor's coverage phases.
//
//   coverageLine({ at: t1, since: t0, phase: 'GAP' }, false);  // "<t0> — <t1> · Monitoring gap"

import { formatPrice } from '../workspace/quote_format';
import type { HistoryItem } from './plan_records';
import { signalKindLabel } from './plan_helpers';
import { localDateTime } from './plan_time';

export interface CoverageRow {
  at: number;
  since: number | null;
  phase: string;
}

/** The answer of `plan_run_log`: both lists newest first. */
export interface PlanRunLogData {
  signals: HistoryItem[];
  coverage: CoverageRow[];
}

/** Coverage rows shown; the core keeps more than a glance needs. */
export const COVERAGE_LINES = 12;

const PHASES: Readonly<Record<string, [string, string]>> = {
  STALE: ['行情停滞', 'Stale feed'],
  INCOMPLETE: ['K 线不完整，未补记触发', 'Incomplete candles'],
  LOST: ['失去行情', 'Feed lost'],
  RECOVERED: ['恢复行情', 'Feed restored'],
  START: ['开始监控', 'Monitoring started'],
  GAP: ['期间未确认监控', 'Monitoring gap'],
  WAITING: ['等待行情', 'Waiting for feed'],
  LIVE: ['已接入行情', 'Feed live'],
  CLOSED: ['等待开盘', 'Waiting for open'],
  CONNECTING: ['开始连接', 'Connecting'],
  INDETERMINATE: ['盘中越线无法判定', 'Intrabar order unknown'],
};

export function coveragePhaseLabel(phase: string, zh: boolean): string {
  const pair = PHASES[phase];
  return pair ? (zh ? pair[0] : pair[1]) : phase;
}

/**
 * One coverage row. A range always reads earlier time first: the heartbeat stores a gap
 * as `since` = the last heartbeat and `at` = now, but the market loop stores the rows it
 * writes itself (an incomplete stretch, an undecidable bar) with `at` at the start and
 * `since` at the end, so the stored order says nothing about which end is which.
 */
export function coverageLine(row: CoverageRow, zh: boolean): string {
  const label = coveragePhaseLabel(row.phase, zh);
  if (typeof row.since !== 'number') return `${localDateTime(row.at)} · ${label}`;
  const [from, to] = row.since <= row.at ? [row.since, row.at] : [row.at, row.since];
  return `${localDateTime(from)} — ${localDateTime(to)} · ${label}`;
}

/** Receipts of shown notifications, by the way each went: [Chinese, English]. */
const RECEIPT_WAYS: Record<string, [string, string]> = {
  SUBMITTED: ['已通知 · 系统通知', 'Notified · desktop'],
  'SUBMITTED BROWSER_NOTIFICATION': ['已通知 · 浏览器通知', 'Notified · browser notification'],
  'SUBMITTED PAGE_TOAST': ['已通知 · 页面内提示', 'Notified · in-page toast'],
};

/** The notification receipt as the user reads it; null when none is to be shown. */
export function notificationText(item: HistoryItem, zh: boolean): string | null {
  // A recovered signal was never announced on its own, so it has no receipt to show.
  if (item.signal.recovered === true) return null;
  const state = item.notification;
  if (typeof state !== 'string' || state === '') return null;
  const way = RECEIPT_WAYS[state];
  if (way) return zh ? way[0] : way[1];
  if (state.startsWith('FAILED ')) return `${zh ? '通知失败 ' : 'Failed '}${state.slice('FAILED '.length)}`;
  return state;
}

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

/** The price a signal is reported at: the exit threshold it crossed, else its sampled price. */
export function signalPrice(signal: HistoryItem['signal']): number | null {
  if (finite(signal.exitThreshold)) return signal.exitThreshold;
  return finite(signal.price) ? signal.price : null;
}

/** A signal's line without its notification state (which the view sets in bold). */
export function signalLine(item: HistoryItem, zh: boolean): string {
  const s = item.signal;
  const symbol = s.scope?.symbol;
  let text = `${localDateTime(s.atMs)} · ${signalKindLabel(s, zh)}`;
  if (typeof s.legId === 'string' && s.legId !== '') text += ` (${s.legId})`;
  text += ` · ${formatPrice(signalPrice(s), { symbol, trimTrailingZeros: true })}`;
  if (finite(s['qty'])) text += ` ×${s['qty']}`;
  if (finite(s['avgEntryAfter'])) text += ` → avg ${formatPrice(s['avgEntryAfter'], { symbol, trimTrailingZeros: true })}`;
  return text;
}

/** The section's summary after its title: the trigger count once loaded, else "…". */
export function runLogCount(log: PlanRunLogData | null, zh: boolean): string {
  return log ? `${log.signals.length} ${zh ? '条触发' : 'triggers'}` : '…';
}
