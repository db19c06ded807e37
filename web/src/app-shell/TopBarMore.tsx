// The top bar's "more" button and its menu: the items the bar had no room for, each with
// its icon, its whole name (the accessible name its pill has) and its count badge, doing
// what its pill does. The button stands in the bar always; the bar's stylesheet shows it
// only while an item has moved here, so trying a level needs no render.

import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Popover } from '../components/Popover';
import { Icon } from '../workspace/icons';
import { usePreferences } from '../workspace/i18n/preferences';
import type { OverflowItem } from './topbar_fit';
import { useFollowTopBar } from '../workspace/use_topbar_anchor';

export interface OverflowEntry {
  item: OverflowItem;
  /** The accessible name, as the item's pill has it. */
  label: string;
  icon: ReactNode;
  /** The pill's count badge, if it shows one. */
  count?: string;
  /** Highlighted as the pill would be. */
  active?: boolean;
  /** For an item that is switched on and off (replay): whether it is on. */
  pressed?: boolean;
  onSelect: () => void;
}

const GAP_PX = 6;

export function TopBarMore({ entries }: { entries: readonly OverflowEntry[] }) {
  const { t } = usePreferences();
  const [at, setAt] = useState<{ top: number; right: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const open = at !== null && entries.length > 0;

  // Room came back for every item: the button goes, and the menu with it.
  useEffect(() => {
    if (entries.length === 0) setAt(null);
  }, [entries.length]);

  useLayoutEffect(() => {
    if (open) menu.current?.querySelector<HTMLElement>('button')?.focus();
  }, [open]);

  const below = (b: HTMLElement) => {
    const r = b.getBoundingClientRect();
    return { top: Math.round(r.bottom + GAP_PX), right: Math.round(window.innerWidth - r.right) };
  };
  const toggle = () => {
    const b = button.current;
    if (at !== null || !b) return setAt(null);
    setAt(below(b));
  };
  // The open menu stays under the button as the bar refits.
  useFollowTopBar(open, () => {
    const b = button.current;
    if (!b) return;
    const now = below(b);
    setAt((was) => (was === null || (was.top === now.top && was.right === now.right) ? was : now));
  });
  const close = () => {
    // Back to the button when the focus was in the menu (Escape); a press elsewhere takes
    // the focus where it lands right after.
    if (menu.current?.contains(document.activeElement)) button.current?.focus();
    setAt(null);
  };
  // Up and down walk the entries, round at either end.
  const walk = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    const items = [...(menu.current?.querySelectorAll<HTMLElement>('button') ?? [])];
    if (items.length === 0) return;
    e.preventDefault();
    const from = items.indexOf(document.activeElement as HTMLElement);
    const next = e.key === 'ArrowDown' ? (from + 1) % items.length : from <= 0 ? items.length - 1 : from - 1;
    items[next]?.focus();
  };

  return (
    <span className="qx-topbar-more-anchor">
      <button
        ref={button}
        type="button"
        className={`qx-topbar-pill qx-topbar-more${open ? ' active' : ''}`}
        title={t('topbar.more')}
        aria-label={t('topbar.more')}
        aria-haspopup="dialog"
        aria-expanded={open}
        onPointerDown={(e) => e.stopPropagation()}
        onClick={toggle}>
        <Icon name="more" size={16} />
      </button>
      {open && at && (
        <Popover
          className="qx-toolbar-menu qx-topbar-more-menu"
          label={t('topbar.more')}
          anchor={() => button.current}
          onClose={close}
          style={{ top: at.top, right: at.right }}
          onPointerDown={(e) => e.stopPropagation()}
          onKeyDown={walk}>
          <div ref={menu} className="qx-topbar-more-list">
            {entries.map((e) => (
              <button
                key={e.item}
                type="button"
                className={`qx-topbar-more-item${e.active ? ' active' : ''}`}
                data-item={e.item}
                aria-label={e.label}
                aria-pressed={e.pressed}
                onClick={() => {
                  setAt(null);
                  e.onSelect();
                }}>
                <span className="qx-topbar-more-icon" aria-hidden="true">
                  {e.icon}
                </span>
                <span className="qx-topbar-more-label">{e.label}</span>
                {e.count !== undefined && <span className="qx-pill-count">{e.count}</span>}
              </button>
            ))}
          </div>
        </Popover>
      )}
    </span>
  );
}
