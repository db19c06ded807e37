// What a restored backup asks of an open window: the lists and the panes load again,
// the watchlist panel re-reads the flags and sections the restore rewrote, and restored
// tabs wait for the next start instead of being overwritten by this page.

import { useCallback, useEffect, useState } from 'react';
import { FRONTEND_PREFS_RESTORED_EVENT, WATCHLIST_FLAGS_KEY, WATCHLIST_SECTIONS_KEY, WORKSPACE_TABS_KEY } from '../settings/backup';
import { translate } from '../workspace/i18n/translate';
import type { WorkspacePersistence } from '../state/workspace_storage';
import type { ShellLists } from './use_shell_lists';

export interface BackupRestoreInputs {
  persistenceOf: () => WorkspacePersistence | null;
  lists: Pick<ShellLists, 'reloadGroups' | 'reloadLayouts' | 'reloadIndicators'>;
  bumpProviderRevision: () => void;
  showToast: (text: string) => void;
  mirror: { readonly current: { locale: string } };
}

export function useBackupRestore({ persistenceOf, lists, bumpProviderRevision, showToast, mirror }: BackupRestoreInputs) {
  // Raised when a restore rewrote the watchlist's stored flags or sections: the panel
  // is mounted afresh and reads them again.
  const [watchlistStoreRevision, setWatchlistStoreRevision] = useState(0);
  useEffect(() => {
    const onRestoredPrefs = (e: Event) => {
      const keys = (e as CustomEvent<unknown>).detail;
      if (!Array.isArray(keys)) return;
      // The restored tabs apply at the next start; this page must not write over them.
      if (keys.includes(WORKSPACE_TABS_KEY)) persistenceOf()?.freezeTabs();
      if (keys.includes(WATCHLIST_FLAGS_KEY) || keys.includes(WATCHLIST_SECTIONS_KEY)) setWatchlistStoreRevision((r) => r + 1);
    };
    window.addEventListener(FRONTEND_PREFS_RESTORED_EVENT, onRestoredPrefs);
    return () => window.removeEventListener(FRONTEND_PREFS_RESTORED_EVENT, onRestoredPrefs);
    // The store's persistence getter is stable.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const { reloadGroups, reloadLayouts, reloadIndicators } = lists;
  const onBackupRestored = useCallback(() => {
    reloadGroups();
    reloadLayouts();
    reloadIndicators();
    bumpProviderRevision();
    showToast(translate(mirror.current.locale, 'shell.backupRestored'));
    // The trade plans refresh themselves on the core's "plans-changed" after the import.
  }, [reloadGroups, reloadIndicators, reloadLayouts, bumpProviderRevision, showToast, mirror]);
  return { watchlistStoreRevision, onBackupRestored };
}
