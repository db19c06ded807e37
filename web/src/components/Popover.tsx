// The frame of a popover: a box hung from a trigger, with no backdrop and nothing behind
// it made inert. It joins the dialogs' order (Escape goes to the newest open frame, Tab
// stays in the box) and closes on a press anywhere outside it. The popover places
// itself: its own stylesheet, or a style it passes.
//
// Presses are watched in the capture phase, so a press on a control that keeps its
// presses to itself still closes the popover. The trigger is left out: it toggles the
// popover by itself, and closing here would reopen it there.

import { useEffect, useRef, type HTMLAttributes, type ReactNode } from 'react';
import { useFrameKeys } from './Dialog';
import { pressedOutside } from './frame_keys';

export interface PopoverProps extends Omit<HTMLAttributes<HTMLDivElement>, 'role' | 'aria-label' | 'aria-labelledby' | 'aria-modal'> {
  /** Closes the popover: Escape, and a press outside it and its trigger. */
  onClose: () => void;
  /** The accessible name. */
  label: string;
  /** The element around the trigger the popover hangs from. */
  anchor?: () => Element | null;
  /** The window's own key handler may take Escape first (it closes the popover in its order). */
  escapeAfterContent?: boolean;
  children?: ReactNode;
}

export function Popover({ onClose, label, anchor, escapeAfterContent = false, children, onKeyDown, ...boxProps }: PopoverProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const latest = useRef({ onClose, anchor });
  latest.current = { onClose, anchor };

  const frameKeyDown = useFrameKeys(box, {
    escape: () => {
      latest.current.onClose();
      return true;
    },
    escapeAfterContent,
  });

  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      const target = e.target instanceof Node ? e.target : null;
      if (pressedOutside(target, [box.current, latest.current.anchor?.()])) latest.current.onClose();
    };
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, []);

  return (
    <div
      ref={box}
      {...boxProps}
      role="dialog"
      aria-label={label}
      onKeyDown={(e) => {
        frameKeyDown(e);
        onKeyDown?.(e);
      }}>
      {children}
    </div>
  );
}
