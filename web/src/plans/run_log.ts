// The lines of a plan's run log without React: what each trigger did and whether the
// user was told, and the monitor's coverage phases.
//
//   coverageLine({ at: t1, since: t0, phase: 'GAP' }, t);  // "<t0> — <t1> · Monitoring gap"

import type { Translate } from '../workspace/i18n/translate';
import { formatPrice } from '../workspace/quote_format';
import type { CoverageRow, HistoryItem, PlanRunLogData } from '../model/plans';
import { signalKindLabel } from './plan_helpers';
import { localDateTime } from './plan_time';

/** Coverage rows shown; the core keeps more than a glance needs. */
export const COVERAGE_LINES = 12;

const PHASES: Readonly<Record<string, string>> = {
  STALE: 'planRunLog.phaseStale',
  INCOMPLETE: 'planRunLog.phaseIncomplete',
  LOST: 'planRunLog.phaseLost',
  RECOVERED: 'planRunLog.phaseRecovered',
  START: 'planRunLog.phaseStart',
  GAP: 'planRunLog.phaseGap',
  WAITING: 'planRunLog.phaseWaiting',
  LIVE: 'planRunLog.phaseLive',
  CLOSED: 'planRunLog.phaseClosed',
  CONNECTING: 'planRunLog.phaseConnecting',
  INDETERMINATE: 'planRunLog.phaseIndeterminate',
};

export function coveragePhaseLabel(phase: string, t: Translate): string {
  return Object.hasOwn(PHASES, phase) ? t(PHASES[phase]!) : phase;
}

/**
 * One coverage row. A range always reads earlier time first: the heartbeat stores a gap
 * as `since` = the last heartbeat and `at` = now, but the market loop stores the rows it
 * writes itself (an incomplete stretch, an undecidable bar) with `at` at the start and
 * `since` at the end, so the stored order says nothing about which end is which.
 */
export function coverageLine(row: CoverageRow, t: Translate): string {
  const label = coveragePhaseLabel(row.phase, t);
  if (typeof row.since !== 'number') return `${localDateTime(row.at)} · ${label}`;
  const [from, to] = row.since <= row.at ? [row.since, row.at] : [row.at, row.since];
  return `${localDateTime(from)} — ${localDateTime(to)} · ${label}`;
}

/** Receipts of shown notifications, by the way each went. */
const RECEIPT_WAYS: Readonly<Record<string, string>> = {
  SUBMITTED: 'planRunLog.notifiedDesktop',
  'SUBMITTED BROWSER_NOTIFICATION': 'planRunLog.notifiedBrowser',
  'SUBMITTED PAGE_TOAST': 'planRunLog.notifiedPage',
};

/** The notification receipt as the user reads it; null when none is to be shown. */
export function notificationText(item: HistoryItem, t: Translate): string | null {
  // A recovered signal was never announced on its own, so it has no receipt to show.
  if (item.signal.recovered === true) return null;
  const state = item.notification;
  if (typeof state !== 'string' || state === '') return null;
  if (Object.hasOwn(RECEIPT_WAYS, state)) return t(RECEIPT_WAYS[state]!);
  if (state.startsWith('FAILED ')) return t('planRunLog.notifyFailed', { reason: state.slice('FAILED '.length) });
  return state;
}

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

/** The price a signal is reported at: the exit threshold it crossed, else its sampled price. */
export function signalPrice(signal: HistoryItem['signal']): number | null {
  if (finite(signal.exitThreshold)) return signal.exitThreshold;
  return finite(signal.price) ? signal.price : null;
}

/** A signal's line without its notification state (which the view sets in bold). */
export function signalLine(item: HistoryItem, t: Translate): string {
  const s = item.signal;
  const symbol = s.scope?.symbol;
  let text = `${localDateTime(s.atMs)} · ${signalKindLabel(s, t)}`;
  if (typeof s.legId === 'string' && s.legId !== '') text += ` (${s.legId})`;
  text += ` · ${formatPrice(signalPrice(s), { symbol, trimTrailingZeros: true })}`;
  if (finite(s['qty'])) text += ` ×${s['qty']}`;
  if (finite(s['avgEntryAfter'])) text += ` → avg ${formatPrice(s['avgEntryAfter'], { symbol, trimTrailingZeros: true })}`;
  return text;
}

/** The section's summary after its title: the trigger count once loaded, else "…". */
export function runLogCount(log: PlanRunLogData | null, t: Translate): string {
  return log ? t('planRunLog.triggerCount', { n: log.signals.length }) : '…';
}
