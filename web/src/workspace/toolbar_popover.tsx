// An icon button that opens a floating menu. The panel lives in the document body so
// no pane or scroll container clips it, and closes on an outside press, on focus
// leaving, on Escape (which no other handler then sees) and on any window resize.
//
// A caller that opens the panel from elsewhere as well (the top bar's "more" menu, while
// the button has no room in the bar) holds `open` itself; the panel then hangs from
// `fallbackAnchor` whenever the button is not shown.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { placePopover } from './popover_placement';
import { useFollowTopBar } from './use_topbar_anchor';

export interface ToolbarPopoverProps {
  label: string;
  icon: ReactNode;
  children?: ReactNode;
  className?: string;
  closeOnSelect?: boolean;
  /** Whether the panel is open, for a caller that holds it; with `onOpenChange`. */
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  /** What the panel hangs from while the button is not shown. */
  fallbackAnchor?: () => Element | null;
}

export function ToolbarPopover({ label, icon, children, className = 'qx-icon-button', closeOnSelect = true, open: heldOpen, onOpenChange, fallbackAnchor }: ToolbarPopoverProps) {
  const [ownOpen, setOwnOpen] = useState(false);
  const open = heldOpen ?? ownOpen;
  const latest = useRef({ onOpenChange, held: heldOpen !== undefined, fallbackAnchor });
  latest.current = { onOpenChange, held: heldOpen !== undefined, fallbackAnchor };
  const setOpen = useCallback((next: boolean) => {
    if (!latest.current.held) setOwnOpen(next);
    latest.current.onOpenChange?.(next);
  }, []);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  /** The button while it is laid out, else the fallback anchor. */
  const hangsFrom = () => {
    const t = trigger.current;
    return t && t.getClientRects().length > 0 ? t : (latest.current.fallbackAnchor?.() ?? t);
  };

  const place = () => {
    const t = hangsFrom();
    const p = panel.current;
    if (!t || !p) return;
    const next = placePopover(t.getBoundingClientRect(), { width: p.offsetWidth, height: p.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
    setPos((was) => (was && was.left === next.left && was.top === next.top ? was : next));
  };
  // Placed when it opens, before the panel is painted; then again whenever the top bar,
  // which may hold the button, refits and moves it.
  useLayoutEffect(() => {
    if (!open) {
      setPos(null);
      return;
    }
    place();
    panel.current?.querySelector('button')?.focus();
  }, [open]);
  useFollowTopBar(open, place);

  useEffect(() => {
    if (!open) return;
    const inside = (n: EventTarget | null) =>
      n instanceof Node && (panel.current?.contains(n) === true || trigger.current?.contains(n) === true);
    const onPointer = (e: PointerEvent) => {
      if (!inside(e.target)) setOpen(false);
    };
    const onFocus = (e: FocusEvent) => {
      if (!inside(e.target)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      (hangsFrom() as HTMLElement | null)?.focus();
    };
    const onResize = () => setOpen(false);
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('focusin', onFocus, true);
    document.addEventListener('keydown', onKey, true);
    window.addEventListener('resize', onResize);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('focusin', onFocus, true);
      document.removeEventListener('keydown', onKey, true);
      window.removeEventListener('resize', onResize);
    };
  }, [open]);

  return (
    <>
      <button
        ref={trigger}
        type="button"
        className={className}
        title={label}
        aria-label={label}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {icon}
      </button>
      {open &&
        createPortal(
          <div
            ref={panel}
            role="group"
            aria-label={label}
            className="qx-toolbar-menu"
            style={pos ? { left: pos.left, top: pos.top } : { left: 0, top: 0, visibility: 'hidden' }}
            onClick={(e) => {
              if (closeOnSelect && e.target instanceof Element && e.target.closest('button')) setOpen(false);
            }}
          >
            {children}
          </div>,
          document.body,
        )}
    </>
  );
}
