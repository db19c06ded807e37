// The trade journal's stored entries.

import type { JournalEntryRecord } from '../model/plans';
import { call, command, optional, required, returns } from './call';

const LIST_JOURNAL_ENTRIES = command('list_journal_entries', { limit: optional<number>() }, returns<unknown>());
const UPSERT_JOURNAL_ENTRY = command('upsert_journal_entry', { entry: required<JournalEntryRecord>() }, returns<unknown>());
const DELETE_JOURNAL_ENTRY = command('delete_journal_entry', { id: required<string>() }, returns<unknown>());

/** The newest entries as the core answered them; the journal's own reader checks their shape. */
export const listJournalEntries = (limit: number): Promise<unknown> => call(LIST_JOURNAL_ENTRIES, { limit });

export const upsertJournalEntry = (entry: JournalEntryRecord): Promise<unknown> => call(UPSERT_JOURNAL_ENTRY, { entry });

export const deleteJournalEntry = (id: string): Promise<unknown> => call(DELETE_JOURNAL_ENTRY, { id });
