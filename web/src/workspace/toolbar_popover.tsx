// An icon button that opens a floating menu. The panel lives in the document body so
// no pane or scroll container clips it, and closes on an outside press, on focus
// leaving, on Escape (which no other handler then sees) and on any window resize.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { placePopover } from './popover_placement';

export interface ToolbarPopoverProps {
  label: string;
  icon: ReactNode;
  children?: ReactNode;
  className?: string;
  closeOnSelect?: boolean;
}

export function ToolbarPopover({ label, icon, children, className = 'qx-icon-button', closeOnSelect = true }: ToolbarPopoverProps) {
  const [open, setOpen] = useState(false);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);

  // Placed once per opening, before the panel is painted.
  useLayoutEffect(() => {
    if (!open) {
      setPos(null);
      return;
    }
    const t = trigger.current;
    const p = panel.current;
    if (!t || !p) return;
    const box = t.getBoundingClientRect();
    setPos(
      placePopover(box, { width: p.offsetWidth, height: p.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }),
    );
    p.querySelector('button')?.focus();
  }, [open]);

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
      trigger.current?.focus();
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
        onClick={() => setOpen((o) => !o)}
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
