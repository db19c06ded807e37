// The watchlist side panel: the current group's symbols as a virtual list with live
// quotes, colour flags and section titles, manual order by drag and drop, group tabs and
// their editing, the import dialog and the sort header. Its state is use_watchlist_panel;
// this file lays the parts out.

import { isCoreAway, useCoreConnection } from '../workspace/core_connection';
import { pinToTop } from './watchlist_logic';
import { useWatchlistPanel, type WatchlistPanelProps } from './use_watchlist_panel';
import { WatchlistColumns, WatchlistFlagBar, WatchlistTextForm } from './WatchlistColumns';
import { WatchlistEditBar, WatchlistGroupTabs, WatchlistHeader } from './WatchlistHeader';
import { WatchlistImportDialog } from './WatchlistImportDialog';
import { WatchlistList } from './WatchlistList';
import { WatchlistMenu } from './WatchlistMenu';
import './watchlist.css';

export type { WatchlistPanelProps } from './use_watchlist_panel';

export function WatchlistPanel(props: WatchlistPanelProps) {
  const w = useWatchlistPanel(props);
  const { t, ui, dispatch, currentGroup, nameOf } = w;
  // The shared quote formats still take a flag for Chinese.
  const zh = w.locale !== 'en';
  // The quotes came over the page's socket: without it they are the last ones heard.
  const stale = isCoreAway(useCoreConnection());
  const closeForm = () => dispatch({ type: 'closeForm' });

  return (
    <aside className="qx-side-panel qx-wl" data-panel="watchlist" data-quotes={stale ? 'stale' : 'live'} aria-label={t('wl.title')}>
      <WatchlistHeader
        t={t}
        shown={w.displayed.length}
        streamed={w.viewport.length}
        editMode={ui.editMode}
        onAddSymbol={props.onOpenAddSymbol}
        onToggleNewGroup={() => dispatch({ type: 'toggleNewGroupForm' })}
        onOpenImport={props.onImportSymbols && (() => dispatch({ type: 'setImportOpen', open: true }))}
        onToggleEditMode={() => dispatch({ type: 'toggleEditMode' })}
        onCollapse={props.onCollapse}
      />

      <WatchlistGroupTabs
        t={t}
        groups={props.groups}
        groupId={w.groupId}
        editMode={ui.editMode}
        canDelete={w.canDelete}
        nameOf={nameOf}
        onSelect={props.onSelectGroup}
        onRename={w.startRename}
        onMenu={w.openGroupMenu}
        onDelete={props.onDeleteGroup}
      />

      {ui.editMode && currentGroup && (
        <WatchlistEditBar
          t={t}
          group={currentGroup}
          canDelete={w.canDelete}
          groupName={nameOf(currentGroup)}
          onRename={() => w.startRename(currentGroup)}
          onClear={() => props.onReorderSymbols(currentGroup.id, [])}
          onDelete={() => props.onDeleteGroup(currentGroup.id)}
        />
      )}

      {ui.form && (
        <WatchlistTextForm
          value={ui.formText}
          placeholder={ui.form.kind === 'new' ? t('wl.newGroupPlaceholder') : t('wl.renameGroupPlaceholder')}
          okText={t('wl.ok')}
          onChange={(text) => dispatch({ type: 'formText', text })}
          onConfirm={w.confirmForm}
          onCancel={closeForm}
        />
      )}

      {w.showFlagBar && <WatchlistFlagBar t={t} filter={ui.filter} total={w.groupList.length} counts={w.flagCounts} onPick={(flag) => dispatch({ type: 'pickFilter', flag })} />}

      {ui.sectionTarget && (
        <WatchlistTextForm
          value={ui.sectionTarget.text}
          placeholder={t('watchlist.sectionPlaceholder')}
          okText={t('wl.ok')}
          onChange={(text) => dispatch({ type: 'sectionText', text })}
          onConfirm={w.confirmSection}
          onCancel={() => dispatch({ type: 'closeSection' })}
        />
      )}

      <WatchlistColumns
        t={t}
        zh={zh}
        sort={ui.sort}
        sorted={w.sorted}
        sortKey={w.sortKey}
        changeMode={w.changeMode}
        modes={w.modes}
        onSortBy={(key) => dispatch({ type: 'sortBy', key, modes: w.modes })}
        onPickChangeMode={(mode) => dispatch({ type: 'pickChangeMode', mode, modes: w.modes })}
      />

      <WatchlistList
        listRef={w.list.listRef}
        label={currentGroup ? nameOf(currentGroup) : t('wl.title')}
        emptyText={t('wl.empty')}
        removeTitle={t('wl.removeSymbol')}
        onScroll={w.list.onScroll}
        count={w.displayed.length}
        rows={w.rendered}
        win={w.win}
        board={w.board}
        locale={w.locale}
        names={w.names}
        flags={w.marks.flags}
        sections={!w.sorted && ui.filter === null ? w.groupSections : null}
        planCounts={props.planCountsBySymbol}
        activeSymbolId={props.activeSymbolId}
        sorted={w.sorted}
        editMode={ui.editMode}
        dragTarget={ui.drag.target}
        canRemove={currentGroup !== undefined}
        handlers={w.rowHandlers}
      />

      {w.sorted && <div className="qx-wl-footer">{t('watchlist.ranked', { n: w.rankedCount, total: w.filtered.length })}</div>}
      {stale && (
        <div className="qx-wl-footer qx-wl-stale" role="status">
          {t('quote.stopped')}
        </div>
      )}

      {ui.menu && (
        <WatchlistMenu
          t={t}
          menu={ui.menu}
          onClose={() => dispatch({ type: 'closeMenu' })}
          flags={w.marks.flags}
          sorted={w.sorted}
          sectionOf={(symbol) => w.groupSections[symbol]}
          onFlag={w.marks.setFlag}
          onEditSection={(symbol) => dispatch({ type: 'openSection', symbol, text: w.groupSections[symbol] ?? '' })}
          onPinTop={(symbol) => currentGroup && props.onReorderSymbols(currentGroup.id, pinToTop(currentGroup.symbols, symbol))}
          onRemoveSymbol={(symbol) => currentGroup && props.onRemoveSymbol(currentGroup.id, symbol)}
          groups={props.groups}
          canDelete={w.canDelete}
          nameOf={nameOf}
          onRenameGroup={w.startRename}
          onClearGroup={(groupId) => props.onReorderSymbols(groupId, [])}
          onDeleteGroup={props.onDeleteGroup}
        />
      )}

      <WatchlistImportDialog open={ui.importOpen} currentGroupName={currentGroup ? nameOf(currentGroup) : ''} onClose={() => dispatch({ type: 'setImportOpen', open: false })} onImport={w.importSymbols} />
    </aside>
  );
}
