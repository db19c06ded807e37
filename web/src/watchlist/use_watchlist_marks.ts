// The colour flags and section titles as the panel sees them: read from the shared local
// storage once, written through it on every change, and read again when another window
// writes, so both windows keep showing what is stored.

import { useCallback, useEffect, useRef, useState } from 'react';
import { pageStorage } from '../platform/storage';
import {
  FLAGS_KEY,
  SECTIONS_KEY,
  nextFlag,
  readFlags,
  readSections,
  storeFlag,
  storeSection,
  storeSections,
  type FlagMap,
  type SectionMap,
  type WatchlistFlag,
} from './watchlist_store';

export interface WatchlistMarks {
  flags: FlagMap;
  sections: SectionMap;
  setFlag(symbol: string, flag: WatchlistFlag | null): void;
  cycleFlag(symbol: string): void;
  setSection(groupId: string, symbol: string, title: string): void;
  setSections(groupId: string, titles: Readonly<Record<string, string>>): void;
}

export function useWatchlistMarks(): WatchlistMarks {
  const [flags, setFlags] = useState<FlagMap>(() => readFlags(pageStorage()));
  const [sections, setSectionMap] = useState<SectionMap>(() => readSections(pageStorage()));

  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === FLAGS_KEY || e.key === null) setFlags(readFlags(pageStorage()));
      if (e.key === SECTIONS_KEY || e.key === null) setSectionMap(readSections(pageStorage()));
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);

  const setFlag = useCallback((symbol: string, flag: WatchlistFlag | null) => setFlags(storeFlag(pageStorage(), symbol, flag)), []);
  const flagsRef = useRef(flags);
  flagsRef.current = flags;
  const cycleFlag = useCallback(
    (symbol: string) => {
      // The cycle steps from what is stored now, which another window may have changed.
      const stored = readFlags(pageStorage())[symbol] ?? flagsRef.current[symbol];
      setFlag(symbol, nextFlag(stored));
    },
    [setFlag],
  );
  const setSection = useCallback(
    (groupId: string, symbol: string, title: string) => setSectionMap(storeSection(pageStorage(), groupId, symbol, title)),
    [],
  );
  const setSections = useCallback(
    (groupId: string, titles: Readonly<Record<string, string>>) => setSectionMap(storeSections(pageStorage(), groupId, titles)),
    [],
  );
  return { flags, sections, setFlag, cycleFlag, setSection, setSections };
}
