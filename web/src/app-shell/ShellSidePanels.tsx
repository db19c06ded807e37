// The panels beside the chart stage (watchlist, trade plans, drawn objects), one at a
// time, and the rail of buttons that opens and closes them.

import { Icon } from '../workspace/icons';
import { usePreferences } from '../workspace/i18n/preferences';
import type { PaneConfig } from '../model/pane';
import { createGroup, deleteGroup, importSymbols, removeGroupSymbol, renameGroup, setGroupSymbols, type WatchlistGroup } from '../state/watchlist_ops';
import { groupDisplayName } from '../watchlist/default_group_names';
import type { useDrawingSide } from './drawing_side';
import { PlanSidePanel, WatchlistPanel } from './placeholders';
import type { usePlanShell } from './plan_shell';
import type { OpenDialogs, SidePanel } from './use_open_dialogs';
import type { ShellLists } from './use_shell_lists';

export interface ShellSidePanelsProps {
  windowId: string;
  activePane: PaneConfig | undefined;
  open: Pick<OpenDialogs, 'sidePanel' | 'setSidePanel' | 'openSearch'>;
  lists: Pick<ShellLists, 'watchlist' | 'setWatchlist' | 'watchlistRef' | 'applyWatchlist' | 'symbols'>;
  providerRevision: number;
  /** Remounts the watchlist panel when a restore rewrote what it keeps locally. */
  watchlistStoreRevision: number;
  onChooseSymbol: (paneId: string, symbolId: string) => void;
  drawingSide: Pick<ReturnType<typeof useDrawingSide>, 'objectTree'>;
  planShell: Pick<ReturnType<typeof usePlanShell>, 'planCountsBySymbol' | 'sidePanelProps'>;
}

export function ShellSidePanels({ windowId, activePane, open, lists, providerRevision, watchlistStoreRevision, onChooseSymbol, drawingSide, planShell }: ShellSidePanelsProps) {
  const { t } = usePreferences();
  const { sidePanel, setSidePanel } = open;
  const { watchlist, watchlistRef, applyWatchlist } = lists;
  const groupName = (group: WatchlistGroup) => groupDisplayName(group, t);
  const railButton = (panel: Exclude<SidePanel, null>, icon: string, label: string) => (
    <button
      type="button"
      className="qx-icon-button"
      aria-pressed={sidePanel === panel}
      title={label}
      aria-label={label}
      onClick={() => setSidePanel((p) => (p === panel ? null : panel))}>
      <Icon name={icon} />
    </button>
  );
  return (
    <>
      {activePane && sidePanel === 'watchlist' && (
        <WatchlistPanel
          key={watchlistStoreRevision}
          providerRevision={providerRevision}
          watcherId={windowId}
          groups={watchlist.groups}
          activeGroupId={watchlist.activeGroupId}
          activeSymbolId={activePane.symbolId}
          symbolsCatalog={lists.symbols}
          planCountsBySymbol={planShell.planCountsBySymbol}
          onSelectGroup={(id) => lists.setWatchlist((w) => ({ ...w, activeGroupId: id }))}
          onSelectSymbol={(symbolId) => onChooseSymbol(activePane.paneId, symbolId)}
          onOpenAddSymbol={() => open.openSearch('ADD_WATCHLIST', activePane.paneId)}
          onCreateGroup={(name) => applyWatchlist(createGroup(watchlistRef.current, name))}
          onRenameGroup={(id, name) => applyWatchlist(renameGroup(watchlistRef.current, id, name))}
          onDeleteGroup={(id) => applyWatchlist(deleteGroup(watchlistRef.current, id))}
          onReorderSymbols={(id, list) => applyWatchlist(setGroupSymbols(watchlistRef.current, id, list))}
          onRemoveSymbol={(id, symbolId) => applyWatchlist(removeGroupSymbol(watchlistRef.current, id, symbolId))}
          onImportSymbols={(request) => {
            const change = importSymbols(watchlistRef.current, request, groupName);
            applyWatchlist(change);
            return change.groupId;
          }}
          onCollapse={() => setSidePanel(null)}
        />
      )}
      {activePane && sidePanel === 'plans' && <PlanSidePanel {...planShell.sidePanelProps} />}
      {activePane && sidePanel === 'objects' && drawingSide.objectTree}
      <nav className="qx-side-rail" aria-label={t('shell.sidebar')}>
        {railButton('watchlist', 'watchlist', t('wl.title'))}
        {railButton('plans', 'plans', t('topbar.alert'))}
        {railButton('objects', 'layers', t('draw.listTitle'))}
      </nav>
    </>
  );
}
