// The review dialog's edits of its working copy, without React: a leg change with the
// AUTO_FILLED → ADJUSTED rule and the skip/un-skip quantities, manual fills and exits,
// removal, the account base and tags. Changes of the legs or the account base recompute
// the entry; the other fields are stored as typed.

import { analyzeJournalEntry } from '../plans/journal_analysis';
import type { JournalEntryRecord, JournalExecutionLeg } from '../model/plans';

const TOLERANCE = 1e-6;
const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

export const recompute = (entry: JournalEntryRecord): JournalEntryRecord => (entry.executions.length > 0 ? analyzeJournalEntry(entry) : entry);

/** A deep copy that the dialog may change freely, recomputed when it has legs. */
export function workingCopy(entry: JournalEntryRecord): JournalEntryRecord {
  return recompute(structuredClone(entry));
}

export type LegChange = Partial<Pick<JournalExecutionLeg, 'actualPrice' | 'actualQty' | 'status'>>;

function differs(planned: number | null | undefined, actual: number | null | undefined): boolean {
  return finite(planned) && finite(actual) && Math.abs(actual - planned) > TOLERANCE;
}

/** The leg after a change, before any recomputation. */
export function changedLeg(leg: JournalExecutionLeg, change: LegChange): JournalExecutionLeg {
  let next: JournalExecutionLeg = { ...leg, ...change };
  if ('actualQty' in change) next.actualQty = finite(change.actualQty) ? change.actualQty : 0;
  const touchesFill = 'actualPrice' in change || 'actualQty' in change;
  if (touchesFill && leg.status === 'AUTO_FILLED' && !('status' in change)) {
    if (differs(next.plannedPrice, next.actualPrice) || differs(next.plannedQty, next.actualQty)) next = { ...next, status: 'ADJUSTED' };
  }
  if ('status' in change) {
    if (change.status === 'SKIPPED') next = { ...next, actualQty: 0 };
    else if (leg.status === 'SKIPPED' && leg.actualQty === 0) {
      next = { ...next, actualQty: finite(leg.plannedQty) && leg.plannedQty > 0 ? leg.plannedQty : 1 };
    }
  }
  return next;
}

export function editLeg(entry: JournalEntryRecord, index: number, change: LegChange): JournalEntryRecord {
  const leg = entry.executions[index];
  if (!leg) return entry;
  const executions = entry.executions.map((l, i) => (i === index ? changedLeg(l, change) : l));
  return recompute({ ...entry, executions });
}

export function addManualLeg(entry: JournalEntryRecord, kind: 'ADD' | 'EXIT', nowMs = Date.now()): JournalEntryRecord {
  const leg: JournalExecutionLeg = {
    id: `ex-manual-${nowMs.toString(36)}`,
    legId: kind === 'ADD' ? 'M_ADD' : 'M_EXIT',
    role: kind === 'ADD' ? 'MANUAL_ADD' : 'MANUAL_EXIT',
    status: 'CONFIRMED',
    plannedPrice: null,
    plannedQty: null,
    actualPrice: finite(entry.entryPrice) ? entry.entryPrice : null,
    actualQty: 1,
    atMs: nowMs,
    note: null,
  };
  // Two presses within one millisecond would give two legs one id; the second gets a suffix.
  const taken = new Set(entry.executions.map((l) => l.id));
  for (let n = 2; taken.has(leg.id); n += 1) leg.id = `ex-manual-${nowMs.toString(36)}-${n}`;
  return recompute({ ...entry, executions: [...entry.executions, leg] });
}

export function removeLeg(entry: JournalEntryRecord, index: number): JournalEntryRecord {
  if (index < 0 || index >= entry.executions.length) return entry;
  return recompute({ ...entry, executions: entry.executions.filter((_, i) => i !== index) });
}

export const setAccountBase = (entry: JournalEntryRecord, value: number | null): JournalEntryRecord => recompute({ ...entry, accountSize: value });

/** A chosen tag is dropped; another is appended, so the list keeps the order of choosing. */
export const toggleTag = (tags: readonly string[], tag: string): string[] => (tags.includes(tag) ? tags.filter((t) => t !== tag) : [...tags, tag]);

/** A number input's value: empty or not a number stores null. */
export function numberOrNull(raw: string): number | null {
  if (raw.trim() === '') return null;
  const v = Number(raw);
  return Number.isFinite(v) ? v : null;
}

/**
 * The review to store when the entry changed in the core while its dialog was open (a plan
 * leg recorded, a chart picture attached): the user's edits stand, and the legs that arrived
 * after the dialog opened are kept rather than written over. `opened` is the entry as the
 * dialog first showed it, `stored` the entry as the core holds it now.
 */
export function withChangesSince(opened: JournalEntryRecord, draft: JournalEntryRecord, stored: JournalEntryRecord | null): JournalEntryRecord {
  if (!stored || stored.id !== draft.id || stored.updatedAtMs <= opened.updatedAtMs) return draft;
  const known = new Set([...opened.executions, ...draft.executions].map((l) => l.id));
  const arrived = stored.executions.filter((l) => !known.has(l.id));
  const picture = draft.snapshotDataUrl ?? stored.snapshotDataUrl ?? null;
  if (arrived.length === 0 && picture === draft.snapshotDataUrl) return draft;
  return recompute({ ...draft, executions: [...draft.executions, ...arrived], snapshotDataUrl: picture });
}
