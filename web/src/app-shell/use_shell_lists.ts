// The lists the window loads from the core and keeps for its screens: saved layouts,
// open windows, the symbol catalog, watchlist groups, and the indicator kinds with the
// user's custom formulas. Each reload asks the core again and drops an answer that
// arrives after the shell has gone.

import { useCallback, useRef, useState } from 'react';
import type { SymbolInfo, WindowInfo } from '../model/records';
import { readIndicatorCatalog, type IndicatorMeta } from '../model/indicator_catalog';
import * as api from '../commands';
import { earlyOr } from '../workspace/startup/early_calls';
import type { CustomIndicatorRecord, ShellNotice } from '../state/workspace_ops';
import { FALLBACK_GROUP_ID, readWatchlistGroups, reloadedGroups, type WatchlistChange, type WatchlistState } from '../state/watchlist_ops';
import { readWorkspaceLayouts, userLayouts, type WorkspaceLayoutRecord } from '../state/workspace_storage';

export interface ShellListsInputs {
  /** False once the shell has gone; answers after that are dropped. */
  alive: { readonly current: boolean };
  windowId: string;
  notify: (notice: ShellNotice) => void;
}

export function useShellLists({ alive, windowId, notify }: ShellListsInputs) {
  const [savedLayouts, setSavedLayouts] = useState<WorkspaceLayoutRecord[]>([]);
  const [openWindows, setOpenWindows] = useState<WindowInfo[]>([]);
  const [symbols, setSymbols] = useState<readonly SymbolInfo[]>([]);
  // The core's catalog, empty until its first answer; panes draw their indicators then.
  const [indicatorCatalog, setIndicatorCatalog] = useState<readonly IndicatorMeta[]>([]);
  const [indicatorCatalogFailed, setIndicatorCatalogFailed] = useState(false);
  const [customIndicators, setCustomIndicators] = useState<readonly CustomIndicatorRecord[]>([]);
  const [watchlist, setWatchlist] = useState<WatchlistState>({ groups: [], activeGroupId: FALLBACK_GROUP_ID });
  // Callbacks made once read the newest groups here; a change writes it before the render.
  const watchlistRef = useRef(watchlist);
  watchlistRef.current = watchlist;

  const reloadLayouts = useCallback(() => {
    api
      .listWorkspaceLayouts()
      .then((answer) => {
        if (alive.current) setSavedLayouts(userLayouts(readWorkspaceLayouts(answer)));
      })
      .catch(() => undefined);
  }, [alive]);
  const reloadWindows = useCallback(() => {
    earlyOr('list_open_windows', () => api.listOpenWindows())
      .then((list) => {
        if (alive.current && Array.isArray(list)) setOpenWindows(list);
      })
      .catch(() => undefined);
  }, [alive]);
  const reloadSymbols = useCallback(() => {
    earlyOr('list_symbols', () => api.listSymbols('', null))
      .then((list) => {
        if (alive.current && Array.isArray(list)) setSymbols(list as SymbolInfo[]);
      })
      .catch(() => undefined);
  }, [alive]);
  const reloadGroups = useCallback(() => {
    earlyOr('list_watchlist_groups', () => api.listWatchlistGroups())
      .then((answer) => {
        if (alive.current) setWatchlist((w) => reloadedGroups(w, readWatchlistGroups(answer)));
      })
      .catch(() => undefined);
  }, [alive]);
  // Every group change is applied here at once and sent to the core without waiting;
  // the other windows learn of it through the sync bus.
  const applyWatchlist = useCallback(
    (change: WatchlistChange) => {
      watchlistRef.current = change.state;
      setWatchlist(change.state);
      if (change.notice) notify(change.notice);
      const w = change.write;
      if (!w) return;
      if (w.kind === 'save') void api.saveWatchlistGroup(w.group, windowId).catch(() => undefined);
      else if (w.kind === 'rename') void api.renameWatchlistGroup(w.groupId, w.name, windowId).catch(() => reloadGroups());
      else if (w.kind === 'delete') void api.deleteWatchlistGroup(w.groupId, windowId).catch(() => undefined);
      else void api.setWatchlistGroupSymbols(w.groupId, w.symbols, windowId).catch(() => undefined);
    },
    [notify, reloadGroups, windowId],
  );
  const reloadIndicators = useCallback(() => {
    setIndicatorCatalogFailed(false);
    earlyOr('list_indicators', () => api.listIndicators())
      .then(readIndicatorCatalog, () => null)
      .then((list) => {
        if (!alive.current) return;
        // A failed or empty answer keeps the catalog in use, and says so.
        if (list) setIndicatorCatalog(list);
        else {
          setIndicatorCatalogFailed(true);
          notify({ key: 'indicators.catalogFailed' });
        }
      });
    earlyOr('list_custom_indicators', () => api.listCustomIndicators())
      .then((list) => {
        if (alive.current && Array.isArray(list)) setCustomIndicators(list as CustomIndicatorRecord[]);
      })
      .catch(() => undefined);
  }, [alive, notify]);

  return {
    savedLayouts,
    setSavedLayouts,
    openWindows,
    symbols,
    setSymbols,
    indicatorCatalog,
    setIndicatorCatalog,
    indicatorCatalogFailed,
    customIndicators,
    setCustomIndicators,
    watchlist,
    setWatchlist,
    watchlistRef,
    reloadLayouts,
    reloadWindows,
    reloadSymbols,
    reloadGroups,
    applyWatchlist,
    reloadIndicators,
  };
}

export type ShellLists = ReturnType<typeof useShellLists>;
