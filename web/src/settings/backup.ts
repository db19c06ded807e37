// The front end's part of a workspace backup: the three local-storage entries that
// travel in the file, the file's name, the check a chosen file passes before it reaches
// the core, and the texts that tell the user what was exported or restored.

import type { KeyValueStorage } from '../platform/storage';
import { translate, translateCount } from '../workspace/i18n/translate';

export const WATCHLIST_FLAGS_KEY = 'orvex.watchlist.flags.v1';
export const WATCHLIST_SECTIONS_KEY = 'orvex.watchlist.sections.v1';
export const WORKSPACE_TABS_KEY = 'orvex.workspace.tabs.v1';

/** Exactly these travel, in this order; every other entry stays on this machine. */
export const FRONTEND_PREF_KEYS = [WATCHLIST_FLAGS_KEY, WATCHLIST_SECTIONS_KEY, WORKSPACE_TABS_KEY] as const;

/**
 * Sent on the window after a restore wrote entries to local storage, with the written
 * keys as detail. The watchlist reads its flags and sections again; the shell stops
 * writing its tabs document so the restored tabs survive until the next start.
 */
export const FRONTEND_PREFS_RESTORED_EVENT = 'qx-frontend-prefs-restored';

export type FrontendPrefs = Record<string, unknown>;

export function collectFrontendPrefs(storage: KeyValueStorage | null): FrontendPrefs {
  const out: FrontendPrefs = {};
  for (const key of FRONTEND_PREF_KEYS) {
    try {
      const text = storage?.getItem(key);
      if (!text) continue;
      out[key] = JSON.parse(text);
    } catch {
      // An unreadable or damaged entry is left out; the others still travel.
    }
  }
  return out;
}

/** Writes the known keys the file holds with a value; answers the keys written. */
export function applyFrontendPrefs(storage: KeyValueStorage | null, prefs: unknown): string[] {
  const written: string[] = [];
  if (!storage || typeof prefs !== 'object' || prefs === null || Array.isArray(prefs)) return written;
  const given = prefs as Record<string, unknown>;
  for (const key of FRONTEND_PREF_KEYS) {
    if (!Object.prototype.hasOwnProperty.call(given, key) || given[key] === undefined) continue;
    try {
      storage.setItem(key, JSON.stringify(given[key]));
      written.push(key);
    } catch {
      // A refused write skips that key only.
    }
  }
  return written;
}

/** "orvex-backup-" + the UTC year, month, day, hour and minute + ".json". */
export function backupFileName(nowMs: number): string {
  const stamp = new Date(nowMs).toISOString().replace(/[:T]/g, '-').slice(0, 16);
  return `orvex-backup-${stamp}.json`;
}

export type BackupPayload = Record<string, unknown> & { version: 1 };

export type ParsedBackup = { ok: true; payload: BackupPayload } | { ok: false; error: string };

/**
 * Where a text stops being JSON, as the browser's parser tells it: "line L column C"
 * where it says so, else from the "position N" it gives; null when it gives neither.
 */
export function jsonBreakAt(text: string, error: unknown): { line: number; column: number } | null {
  const message = error instanceof Error ? error.message : '';
  const lineColumn = /line (\d+) column (\d+)/.exec(message);
  if (lineColumn) return { line: Number(lineColumn[1]), column: Number(lineColumn[2]) };
  const position = /position (\d+)/.exec(message);
  if (!position) return null;
  const lines = text.slice(0, Math.min(Number(position[1]), text.length)).split('\n');
  return { line: lines.length, column: lines[lines.length - 1]!.length + 1 };
}

/**
 * A chosen file is data: it must be JSON, an object, and of version 1 exactly (the
 * number, not the text "1"). Nothing else ever reaches the core. The parser's own words
 * are the browser's English; the user is told where the file breaks off instead.
 */
export function parseBackupFile(text: string, locale: string): ParsedBackup {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    const at = jsonBreakAt(text, e);
    return { ok: false, error: at ? translate(locale, 'backup.notJsonAt', at) : translate(locale, 'backup.notJson') };
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value) || (value as Record<string, unknown>)['version'] !== 1) {
    return { ok: false, error: translate(locale, 'backup.invalid') };
  }
  return { ok: true, payload: value as BackupPayload };
}

/** The length of a list field, 0 when it is missing or not a list. */
export function listLength(record: unknown, key: string): number {
  if (typeof record !== 'object' || record === null) return 0;
  const v = (record as Record<string, unknown>)[key];
  return Array.isArray(v) ? v.length : 0;
}

function count(record: unknown, key: string): number {
  if (typeof record !== 'object' || record === null) return 0;
  const v = (record as Record<string, unknown>)[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

// Each counted list with its noun in the singular and the plural.
const NOUNS = {
  watchlists: { one: 'backup.nWatchlistsOne', other: 'backup.nWatchlistsOther' },
  drawings: { one: 'backup.nDrawingsOne', other: 'backup.nDrawingsOther' },
  plans: { one: 'backup.nPlansOne', other: 'backup.nPlansOther' },
  journal: { one: 'backup.nJournalOne', other: 'backup.nJournalOther' },
  formulas: { one: 'backup.nFormulasOne', other: 'backup.nFormulasOther' },
  templates: { one: 'backup.nTemplatesOne', other: 'backup.nTemplatesOther' },
  layouts: { one: 'backup.nLayoutsOne', other: 'backup.nLayoutsOther' },
} as const;

/** The counts in words, joined as the dialog shows them: "2 watchlists · 1 plan". */
function countsText(counts: ReadonlyArray<readonly [keyof typeof NOUNS, number]>, locale: string): string {
  return counts.map(([noun, n]) => translateCount(locale, NOUNS[noun], n)).join(' · ');
}

export function exportSummary(payload: unknown, locale: string): string {
  const n = (k: string) => listLength(payload, k);
  return countsText(
    [
      ['watchlists', n('watchlists')],
      ['drawings', n('drawings')],
      ['plans', n('plans')],
      ['journal', n('journalEntries')],
      ['formulas', n('customIndicators')],
      ['layouts', n('workspaceLayouts')],
    ],
    locale,
  );
}

export function savedStatus(path: string, summary: string, locale: string): string {
  return translate(locale, 'backup.saved', { path, summary });
}

export function restoreStatus(summary: unknown, locale: string): string {
  const n = (k: string) => count(summary, k);
  const counts = countsText(
    [
      ['watchlists', n('watchlists')],
      ['drawings', n('drawings')],
      ['plans', n('plans')],
      ['journal', n('journalEntries')],
      ['formulas', n('customIndicators')],
      ['templates', n('indicatorTemplates') + n('drawingTemplates')],
      ['layouts', n('workspaceLayouts')],
    ],
    locale,
  );
  return translate(locale, 'backup.restored', { summary: counts });
}
