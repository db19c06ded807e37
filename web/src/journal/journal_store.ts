// Where journal entries live: inside the desktop shell (window or browser mode) only the
// core's three journal commands; in a plain browser preview the page's local storage, so
// the journal can still be tried out there. Every save recomputes an entry with legs
// first, so what is stored always agrees with its own legs.

import * as commands from '../commands/journal';
import { isDesktopShell } from '../platform';
import { analyzeJournalEntry } from '../plans/journal_analysis';
import { isObject, pageStorage } from '../platform/storage';
import type { JournalEntryRecord, JournalExecutionLeg } from '../model/plans';

export const JOURNAL_LIST_LIMIT = 200;
/** The preview's store outside the shell: a JSON array of entries. */
export const LOCAL_JOURNAL_KEY = 'orvex.journal.entries.v1';
export const JOURNAL_CHANGED_EVENT = 'journal-changed';

const numOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

function readLeg(v: unknown): JournalExecutionLeg | null {
  if (!isObject(v)) return null;
  return {
    id: text(v['id']),
    legId: text(v['legId']),
    role: text(v['role']) as JournalExecutionLeg['role'],
    status: text(v['status']) as JournalExecutionLeg['status'],
    plannedPrice: numOrNull(v['plannedPrice']),
    plannedQty: numOrNull(v['plannedQty']),
    actualPrice: numOrNull(v['actualPrice']),
    actualQty: numOrNull(v['actualQty']) ?? 0,
    atMs: numOrNull(v['atMs']) ?? 0,
    note: typeof v['note'] === 'string' ? v['note'] : null,
  };
}

/**
 * An entry as the views may rely on it, or null for a value that is no entry at all. A
 * damaged list member (from an old preview store or a hand-edited backup) is dropped
 * rather than taking the whole journal down with it.
 */
export function readJournalEntry(v: unknown): JournalEntryRecord | null {
  if (!isObject(v) || typeof v['id'] !== 'string' || v['id'].trim() === '') return null;
  const outcome = text(v['outcome']);
  return {
    id: v['id'],
    planId: text(v['planId']),
    symbol: text(v['symbol']),
    timeframe: text(v['timeframe']),
    side: text(v['side']) || 'LONG',
    planName: text(v['planName']),
    accountSize: numOrNull(v['accountSize']),
    currency: text(v['currency']),
    thesis: text(v['thesis']),
    planSnapshot: isObject(v['planSnapshot']) ? (v['planSnapshot'] as unknown as JournalEntryRecord['planSnapshot']) : null,
    executions: Array.isArray(v['executions']) ? v['executions'].map(readLeg).filter((l): l is JournalExecutionLeg => l !== null) : [],
    entryPrice: numOrNull(v['entryPrice']),
    exitPrice: numOrNull(v['exitPrice']),
    plannedSl: numOrNull(v['plannedSl']),
    plannedTp: numOrNull(v['plannedTp']),
    realizedPnl: numOrNull(v['realizedPnl']),
    accountReturnPct: numOrNull(v['accountReturnPct']),
    outcome: (['OPEN', 'WIN', 'LOSS', 'BREAKEVEN'].includes(outcome) ? outcome : 'OPEN') as JournalEntryRecord['outcome'],
    rMultiple: numOrNull(v['rMultiple']),
    holdingHigh: numOrNull(v['holdingHigh']),
    holdingLow: numOrNull(v['holdingLow']),
    deviations: texts(v['deviations']),
    tags: texts(v['tags']),
    notes: text(v['notes']),
    snapshotDataUrl: typeof v['snapshotDataUrl'] === 'string' ? v['snapshotDataUrl'] : null,
    openedAtMs: numOrNull(v['openedAtMs']) ?? 0,
    closedAtMs: numOrNull(v['closedAtMs']),
    updatedAtMs: numOrNull(v['updatedAtMs']) ?? 0,
  };
}

export function readJournalList(v: unknown): JournalEntryRecord[] {
  if (!Array.isArray(v)) return [];
  return v.map(readJournalEntry).filter((e): e is JournalEntryRecord => e !== null);
}

/** Newest first; equal opening times by id, descending, as the core orders them. */
export function newestFirst(a: JournalEntryRecord, b: JournalEntryRecord): number {
  if (a.openedAtMs !== b.openedAtMs) return b.openedAtMs - a.openedAtMs;
  return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
}

/** Only a picture the page made itself may be shown; anything else is dropped. */
export function isImageDataUrl(v: unknown): v is string {
  return typeof v === 'string' && /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/=\s]+$/.test(v);
}

function readLocal(): JournalEntryRecord[] {
  try {
    const raw = pageStorage()?.getItem(LOCAL_JOURNAL_KEY);
    return raw ? readJournalList(JSON.parse(raw)) : [];
  } catch {
    return [];
  }
}

function writeLocal(entries: readonly JournalEntryRecord[]): void {
  const store = pageStorage();
  if (!store) throw new Error('local storage is not available');
  // A full storage must fail the save, not pretend it stored the entry.
  store.setItem(LOCAL_JOURNAL_KEY, JSON.stringify(entries));
}

/** An entry as it will be stored: recomputed from its legs when it has any. */
export function prepareForSave(entry: JournalEntryRecord): JournalEntryRecord {
  return entry.executions.length > 0 ? analyzeJournalEntry(entry) : entry;
}

export async function listJournalEntries(limit = JOURNAL_LIST_LIMIT): Promise<JournalEntryRecord[]> {
  if (isDesktopShell()) return readJournalList(await commands.listJournalEntries(limit));
  return readLocal().sort(newestFirst).slice(0, Math.max(1, limit));
}

export async function upsertJournalEntry(entry: JournalEntryRecord, nowMs = Date.now()): Promise<JournalEntryRecord> {
  const prepared = prepareForSave(entry);
  if (isDesktopShell()) {
    const saved = readJournalEntry(await commands.upsertJournalEntry(prepared));
    if (!saved) throw new Error('the core answered no journal entry');
    return saved;
  }
  const id = prepared.id.trim();
  if (id === '') throw new Error('journal entry id required');
  const list = readLocal();
  const at = list.findIndex((e) => e.id === id);
  const before = at >= 0 ? list[at]! : null;
  // The same rules the core keeps: identity and opening time stay as first stored, and a
  // save without a picture or plan snapshot does not wipe the stored ones.
  const saved: JournalEntryRecord = {
    ...prepared,
    id,
    currency: prepared.currency.trim() || 'USD',
    updatedAtMs: nowMs,
    ...(before
      ? {
          openedAtMs: before.openedAtMs,
          planId: before.planId,
          symbol: before.symbol,
          timeframe: before.timeframe,
          side: before.side,
          planSnapshot: prepared.planSnapshot ?? before.planSnapshot,
          snapshotDataUrl: prepared.snapshotDataUrl ?? before.snapshotDataUrl,
        }
      : {}),
  };
  const next = at >= 0 ? list.map((e, i) => (i === at ? saved : e)) : [...list, saved];
  writeLocal(next);
  return saved;
}

export async function deleteJournalEntry(id: string): Promise<void> {
  if (isDesktopShell()) {
    await commands.deleteJournalEntry(id);
    return;
  }
  writeLocal(readLocal().filter((e) => e.id !== id));
}
