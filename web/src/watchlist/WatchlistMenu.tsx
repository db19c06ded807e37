// The watchlist's context menus: a symbol's (flag swatches, section title, pin, remove)
// and a group tab's (rename, clear, delete). Every choice closes the menu; so do a press
// anywhere outside it and Escape, which then reaches no other handler.

import { useEffect, useRef } from 'react';
import type { WatchlistGroup } from '../state/watchlist_ops';
import type { Translate } from '../workspace/i18n/translate';
import type { PanelMenu } from './watchlist_panel_state';
import { FLAG_COLORS, FLAG_CYCLE, FLAG_LABEL_KEYS, type FlagMap, type WatchlistFlag } from './watchlist_store';

export interface WatchlistMenuProps {
  t: Translate;
  menu: PanelMenu;
  onClose(): void;
  /** The symbol menu's choices. */
  flags: FlagMap;
  sorted: boolean;
  sectionOf(symbol: string): string | undefined;
  onFlag(symbol: string, flag: WatchlistFlag | null): void;
  onEditSection(symbol: string): void;
  onPinTop(symbol: string): void;
  onRemoveSymbol(symbol: string): void;
  /** The group menu's choices. */
  groups: readonly WatchlistGroup[];
  canDelete: boolean;
  nameOf(g: WatchlistGroup): string;
  onRenameGroup(g: WatchlistGroup): void;
  onClearGroup(groupId: string): void;
  onDeleteGroup(groupId: string): void;
}

export function WatchlistMenu(props: WatchlistMenuProps) {
  const { menu, onClose } = props;
  const menuRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        closeRef.current();
      }
    };
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, []);

  return (
    <div ref={menuRef} className="qx-wl-menu" role="menu" style={{ left: menu.x, top: menu.y }}>
      {menu.kind === 'symbol' ? <SymbolMenuItems {...props} symbol={menu.symbol} /> : <GroupMenuItems {...props} groupId={menu.groupId} />}
    </div>
  );
}

/** Runs a choice, then closes the menu. */
const choose = (props: WatchlistMenuProps, fn: () => void) => () => {
  fn();
  props.onClose();
};

function SymbolMenuItems(props: WatchlistMenuProps & { symbol: string }) {
  const { t, symbol, flags, sorted } = props;
  const flag = flags[symbol];
  const section = props.sectionOf(symbol);
  return (
    <>
      <div className="qx-wl-swatches">
        {FLAG_CYCLE.map((f) => (
          <button
            key={f}
            type="button"
            className={`qx-wl-swatch${flag === f ? ' is-current' : ''}`}
            style={{ background: FLAG_COLORS[f] }}
            title={t(FLAG_LABEL_KEYS[f])}
            aria-label={t(FLAG_LABEL_KEYS[f])}
            onClick={choose(props, () => props.onFlag(symbol, flag === f ? null : f))}
          />
        ))}
        {flag && (
          <button type="button" className="qx-wl-swatch-clear" onClick={choose(props, () => props.onFlag(symbol, null))}>
            ×
          </button>
        )}
      </div>
      {!sorted && (
        <button type="button" role="menuitem" onClick={choose(props, () => props.onEditSection(symbol))}>
          {t(section ? 'watchlist.editSection' : 'watchlist.addSection')}
        </button>
      )}
      <button type="button" role="menuitem" disabled={sorted} onClick={choose(props, () => props.onPinTop(symbol))}>
        {t('wl.pinTop')}
      </button>
      <button type="button" role="menuitem" onClick={choose(props, () => props.onRemoveSymbol(symbol))}>
        {t('wl.removeSymbol')}
      </button>
    </>
  );
}

function GroupMenuItems(props: WatchlistMenuProps & { groupId: string }) {
  const { t, groupId, canDelete } = props;
  const g = props.groups.find((x) => x.id === groupId);
  if (!g) return null;
  return (
    <>
      <button type="button" role="menuitem" onClick={choose(props, () => props.onRenameGroup(g))}>
        {t('wl.renameGroup')}
      </button>
      {g.symbols.length > 0 && (
        <button type="button" role="menuitem" onClick={choose(props, () => props.onClearGroup(g.id))}>
          {t('wl.clearGroup')}
        </button>
      )}
      {canDelete && (
        <button type="button" role="menuitem" onClick={choose(props, () => props.onDeleteGroup(g.id))}>
          {t('wl.deleteGroup', { name: props.nameOf(g) })}
        </button>
      )}
    </>
  );
}
