// The top of the watchlist panel: the title with the row count and the panel's buttons,
// the group tabs, and in edit mode the bar that renames, clears or deletes the group.

import type { WatchlistGroup } from '../state/watchlist_ops';
import type { Translate } from '../workspace/i18n/translate';

export interface WatchlistHeaderProps {
  t: Translate;
  shown: number;
  streamed: number;
  editMode: boolean;
  onAddSymbol(): void;
  onToggleNewGroup(): void;
  onOpenImport?: () => void;
  onToggleEditMode(): void;
  onCollapse?: () => void;
}

export function WatchlistHeader({ t, shown, streamed, editMode, onAddSymbol, onToggleNewGroup, onOpenImport, onToggleEditMode, onCollapse }: WatchlistHeaderProps) {
  return (
    <div className="qx-wl-head">
      <span className="qx-wl-title">{t('wl.title')}</span>
      <span className="qx-wl-count" title={t('wl.countTooltip', { vis: streamed, total: shown })}>
        {shown}
      </span>
      <span className="qx-wl-head-actions">
        <button type="button" className="qx-wl-icon" title={t('wl.addSymbol')} aria-label={t('wl.addSymbol')} onClick={onAddSymbol}>
          +
        </button>
        <button type="button" className="qx-wl-icon" title={t('wl.newGroup')} aria-label={t('wl.newGroup')} onClick={onToggleNewGroup}>
          ⊞
        </button>
        {onOpenImport && (
          <button type="button" className="qx-wl-icon" title={t('watchlist.importTooltip')} aria-label={t('watchlist.importTooltip')} onClick={onOpenImport}>
            ⇩
          </button>
        )}
        <button
          type="button"
          className={`qx-wl-icon qx-wl-edit${editMode ? ' is-active' : ''}`}
          title={editMode ? t('wl.doneEdit') : t('wl.editMode')}
          aria-pressed={editMode}
          onClick={onToggleEditMode}>
          {editMode ? t('wl.doneEdit') : t('wl.editMode')}
        </button>
        {onCollapse && (
          <button type="button" className="qx-wl-icon" title={t('wl.collapse')} aria-label={t('wl.collapse')} onClick={onCollapse}>
            »
          </button>
        )}
      </span>
    </div>
  );
}

export interface WatchlistGroupTabsProps {
  t: Translate;
  groups: readonly WatchlistGroup[];
  groupId: string;
  editMode: boolean;
  canDelete: boolean;
  nameOf(g: WatchlistGroup): string;
  onSelect(groupId: string): void;
  onRename(g: WatchlistGroup): void;
  onMenu(g: WatchlistGroup, x: number, y: number): void;
  onDelete(groupId: string): void;
}

export function WatchlistGroupTabs({ t, groups, groupId, editMode, canDelete, nameOf, onSelect, onRename, onMenu, onDelete }: WatchlistGroupTabsProps) {
  return (
    <div className="qx-wl-tabs" role="tablist">
      {groups.map((g) => (
        <span key={g.id} className={`qx-wl-tab${g.id === groupId ? ' is-active' : ''}`}>
          <button
            type="button"
            role="tab"
            data-group-id={g.id}
            aria-selected={g.id === groupId}
            title={t('wl.groupHint', { name: nameOf(g), n: g.symbols.length })}
            onClick={() => onSelect(g.id)}
            onDoubleClick={() => onRename(g)}
            onContextMenu={(e) => {
              e.preventDefault();
              onMenu(g, e.clientX, e.clientY);
            }}>
            {nameOf(g)}
          </button>
          {editMode && canDelete && (
            <button type="button" className="qx-wl-tab-delete" title={t('wl.deleteGroup', { name: nameOf(g) })} aria-label={t('wl.deleteGroup', { name: nameOf(g) })} onClick={() => onDelete(g.id)}>
              ×
            </button>
          )}
        </span>
      ))}
    </div>
  );
}

export interface WatchlistEditBarProps {
  t: Translate;
  group: WatchlistGroup;
  canDelete: boolean;
  groupName: string;
  onRename(): void;
  onClear(): void;
  onDelete(): void;
}

export function WatchlistEditBar({ t, group, canDelete, groupName, onRename, onClear, onDelete }: WatchlistEditBarProps) {
  return (
    <div className="qx-wl-editbar">
      <button type="button" className="qx-btn" onClick={onRename}>
        {t('wl.renameShort')}
      </button>
      <button type="button" className="qx-btn" disabled={group.symbols.length === 0} onClick={onClear}>
        {t('wl.clearGroup')}
      </button>
      <button
        type="button"
        className="qx-btn qx-wl-delete-group"
        disabled={!canDelete}
        title={canDelete ? t('wl.deleteGroup', { name: groupName }) : t('wl.cannotDeleteLast')}
        onClick={() => canDelete && onDelete()}>
        {t('wl.deleteShort')}
      </button>
    </div>
  );
}
