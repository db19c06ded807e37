// Colour flags and section titles: display aids kept in the web view's local storage,
// which every window of the application shares. Each change reads the stored value again
// and applies just that change to it, so a window never writes back a stale copy that
// would erase what another window stored in the meantime.

import { isObject, readJson, writeJson, type KeyValueStorage } from '../platform/storage';

export type WatchlistFlag = 'RED' | 'YELLOW' | 'GREEN' | 'BLUE';

export const FLAG_CYCLE: readonly WatchlistFlag[] = ['RED', 'YELLOW', 'GREEN', 'BLUE'];

export const FLAG_COLORS: Readonly<Record<WatchlistFlag, string>> = {
  RED: '#ef4444',
  YELLOW: '#f59e0b',
  GREEN: '#22c55e',
  BLUE: '#38bdf8',
};

/** The dictionary key of each flag's name. */
export const FLAG_LABEL_KEYS: Readonly<Record<WatchlistFlag, string>> = {
  RED: 'watchlist.flagRed',
  YELLOW: 'watchlist.flagYellow',
  GREEN: 'watchlist.flagGreen',
  BLUE: 'watchlist.flagBlue',
};

export const FLAGS_KEY = 'orvex.watchlist.flags.v1';
export const SECTIONS_KEY = 'orvex.watchlist.sections.v1';

export type FlagMap = Record<string, WatchlistFlag>;
export type SectionMap = Record<string, Record<string, string>>;

const isFlag = (v: unknown): v is WatchlistFlag => typeof v === 'string' && (FLAG_CYCLE as readonly string[]).includes(v);

export function repairFlags(raw: unknown): FlagMap {
  const out: FlagMap = {};
  if (!isObject(raw)) return out;
  for (const [symbol, flag] of Object.entries(raw)) if (isFlag(flag)) out[symbol] = flag;
  return out;
}

export function repairSections(raw: unknown): SectionMap {
  const out: SectionMap = {};
  if (!isObject(raw)) return out;
  for (const [groupId, titles] of Object.entries(raw)) {
    if (!isObject(titles)) continue;
    const kept: Record<string, string> = {};
    for (const [symbol, title] of Object.entries(titles)) {
      if (typeof title !== 'string') continue;
      const trimmed = title.trim();
      if (trimmed) kept[symbol] = trimmed;
    }
    if (Object.keys(kept).length > 0) out[groupId] = kept;
  }
  return out;
}

export const readFlags = (storage: KeyValueStorage | null): FlagMap => repairFlags(readJson(storage, FLAGS_KEY));
export const readSections = (storage: KeyValueStorage | null): SectionMap => repairSections(readJson(storage, SECTIONS_KEY));

/** The next flag of the dot's cycle: none, red, yellow, green, blue, none. */
export function nextFlag(flag: WatchlistFlag | undefined): WatchlistFlag | null {
  if (!flag) return FLAG_CYCLE[0]!;
  const i = FLAG_CYCLE.indexOf(flag);
  return i + 1 < FLAG_CYCLE.length ? FLAG_CYCLE[i + 1]! : null;
}

/** Sets (or with null clears) one symbol's flag on the freshly read store; answers the stored map. */
export function storeFlag(storage: KeyValueStorage | null, symbolId: string, flag: WatchlistFlag | null): FlagMap {
  const flags = readFlags(storage);
  if (flag) flags[symbolId] = flag;
  else delete flags[symbolId];
  writeJson(storage, FLAGS_KEY, flags);
  return flags;
}

/** Sets (or with an empty title removes) one section title on the freshly read store. */
export function storeSection(storage: KeyValueStorage | null, groupId: string, symbolId: string, title: string): SectionMap {
  return storeSections(storage, groupId, { [symbolId]: title });
}

/** Merges titles into one group's titles (an empty title removes); answers the stored map. */
export function storeSections(storage: KeyValueStorage | null, groupId: string, titles: Readonly<Record<string, string>>): SectionMap {
  const sections = readSections(storage);
  const group = { ...(sections[groupId] ?? {}) };
  for (const [symbol, title] of Object.entries(titles)) {
    const trimmed = title.trim();
    if (trimmed) group[symbol] = trimmed;
    else delete group[symbol];
  }
  if (Object.keys(group).length > 0) sections[groupId] = group;
  else delete sections[groupId];
  writeJson(storage, SECTIONS_KEY, sections);
  return sections;
}
