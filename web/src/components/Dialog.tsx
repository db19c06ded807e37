// The frame of every dialog: a backdrop whose press closes it, the box with its role
// and accessible name, Escape, and Tab kept inside the box. Dialogs keep their own
// markup inside; the optional title and buttons give a plain dialog its header and
// footer.
//
// Escape goes to the dialog opened last, so a dialog opened over another closes alone.
// By default the dialog takes the key before anything else in the window; a dialog whose
// own widgets close on Escape (a drop-down, a menu) lets them take it first.
//
// A popover (components/Popover) is the frame's anchored, non-modal form and joins the
// same order.
//
// A dialog that must sit above everything and leave the page behind it inert (the legal
// gate, the plan workbench) is the browser's own modal dialog element, in the top layer;
// its backdrop is the element itself, and the browser's cancel goes the way Escape does.

import {
  useEffect,
  useRef,
  type FormEvent,
  type HTMLAttributes,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
  type SyntheticEvent,
} from 'react';
import { frameBoxKey, frameWindowKey, openFrame, type Frame, type FrameBox } from './frame_keys';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

function focusables(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.getClientRects().length > 0);
}

const frameBox = (el: HTMLElement): FrameBox => ({
  fields: () => focusables(el),
  holdsFocus: () => el.contains(document.activeElement),
});

export interface FrameKeyOptions {
  /** Escape reached the frame: whether it took the key. */
  escape: () => boolean;
  /** A page of the frame's own lies over it and has the keys. */
  covered?: () => boolean;
  /** The frame's own widgets, and the window's handlers, may take Escape first. */
  escapeAfterContent: boolean;
}

/**
 * Puts a mounted frame (a dialog, a popover) into the order of open frames: Escape and Tab
 * reach it while it is the newest. Returns the key handler of its box, which keeps Tab inside.
 */
export function useFrameKeys(boxRef: RefObject<HTMLElement | null>, options: FrameKeyOptions): (e: KeyboardEvent<HTMLElement>) => void {
  const latest = useRef(options);
  latest.current = options;
  const { escapeAfterContent } = options;

  useEffect(() => {
    const frame: Frame = {
      box: () => (boxRef.current ? frameBox(boxRef.current) : null),
      escape: () => latest.current.escape(),
      covered: () => latest.current.covered?.() ?? false,
    };
    const close = openFrame(frame);
    const onKey = (e: globalThis.KeyboardEvent) => frameWindowKey(frame, e);
    window.addEventListener('keydown', onKey, !escapeAfterContent);
    return () => {
      window.removeEventListener('keydown', onKey, !escapeAfterContent);
      close();
    };
  }, [boxRef, escapeAfterContent]);

  return (e) => {
    if (boxRef.current) frameBoxKey(frameBox(boxRef.current), e, document.activeElement);
  };
}

export interface DialogProps extends Omit<HTMLAttributes<HTMLElement>, 'title' | 'role' | 'onSubmit' | 'aria-label' | 'aria-labelledby' | 'aria-modal'> {
  /** Closes the dialog: a press on the backdrop, and Escape unless `onEscape` says otherwise. */
  onClose: () => void;
  /** The accessible name; defaults to a text title. */
  label?: string;
  /** The id of the element that names the dialog, instead of a label. */
  labelledBy?: string;
  /** A header line of its own (plain dialogs); richer dialogs draw their header inside. */
  title?: ReactNode;
  /** A footer row of buttons (plain dialogs). */
  buttons?: ReactNode;
  /** Classes of the backdrop besides the common one. */
  backdropClassName?: string;
  /** Which press on the backdrop itself closes the dialog; null: none does. */
  closeOnPress?: 'mousedown' | 'pointerdown' | null;
  /** Whether a backdrop press or Escape may close it now (not while a page of its own sits over it). */
  canClose?: () => boolean;
  /** What Escape does instead of closing (a picture or menu inside closes first); null: Escape is not the dialog's. */
  onEscape?: (() => void) | null;
  /** The dialog's own widgets may take Escape before the dialog does. */
  escapeAfterContent?: boolean;
  /** aria-modal; a lightweight dialog over a dialog may leave it out. */
  modal?: boolean;
  /** The box is a form (Enter submits). */
  onSubmit?: (e: FormEvent<HTMLFormElement>) => void;
  /** Shown over the box, beside it in the backdrop (a picture opened from the dialog). */
  over?: ReactNode;
  /** The browser's modal dialog element, above everything, the page behind inert. */
  topLayer?: boolean;
  /** The browser closed the top-layer dialog by itself. */
  onDismissed?: () => void;
  /** The box takes the focus when it opens (a page with no field to start in; give it a tabIndex). */
  focusOnOpen?: boolean;
  children?: ReactNode;
}

export function Dialog({
  onClose,
  label,
  labelledBy,
  title,
  buttons,
  backdropClassName,
  closeOnPress = 'mousedown',
  canClose,
  onEscape,
  escapeAfterContent = false,
  modal = true,
  onSubmit,
  over,
  topLayer = false,
  onDismissed,
  focusOnOpen = false,
  children,
  onKeyDown,
  ...boxProps
}: DialogProps) {
  const boxRef = useRef<HTMLElement | null>(null);
  const latest = useRef({ onClose, onEscape, canClose });
  latest.current = { onClose, onEscape, canClose };

  /** Escape or the browser's cancel: whether the dialog took it. */
  const escape = (): boolean => {
    const { onClose: close, onEscape: ownEscape, canClose: may } = latest.current;
    if (ownEscape === null || (may && !may())) return false;
    (ownEscape ?? close)();
    return true;
  };
  const frameKeyDown = useFrameKeys(boxRef, {
    escape,
    // A page of the dialog's own over it (a guide) has the keys then.
    covered: () => (latest.current.canClose ? !latest.current.canClose() : false),
    escapeAfterContent,
  });

  useEffect(() => {
    if (focusOnOpen) boxRef.current?.focus();
  }, [focusOnOpen]);

  useEffect(() => {
    if (!topLayer) return undefined;
    const d = boxRef.current as HTMLDialogElement | null;
    if (d && !d.open && typeof d.showModal === 'function') {
      try {
        d.showModal();
      } catch {
        // A dialog outside the document cannot be modal; it stays shown as it is.
      }
    }
    return () => {
      if (d?.open) d.close();
    };
  }, [topLayer]);

  const keyDown = (e: KeyboardEvent<HTMLElement>) => {
    frameKeyDown(e);
    onKeyDown?.(e);
  };

  const press = (e: { target: unknown; currentTarget: unknown }) => {
    if (e.target !== e.currentTarget) return;
    if (canClose && !canClose()) return;
    onClose();
  };

  const name = label ?? (typeof title === 'string' ? title : undefined);
  const box = {
    ...boxProps,
    role: 'dialog',
    'aria-modal': modal ? true : undefined,
    'aria-label': labelledBy ? undefined : name,
    'aria-labelledby': labelledBy,
    onKeyDown: keyDown,
  };
  if (topLayer) {
    return (
      <dialog
        ref={(el) => void (boxRef.current = el)}
        {...box}
        aria-modal={undefined}
        onCancel={(e: SyntheticEvent) => {
          e.preventDefault();
          escape();
        }}
        onClose={() => onDismissed?.()}
        onPointerDown={(e) => {
          // The element itself only receives presses on its backdrop.
          if (closeOnPress === 'pointerdown') press(e);
          boxProps.onPointerDown?.(e);
        }}>
        {title !== undefined && (
          <header className="qx-dialog-head">
            <strong>{title}</strong>
          </header>
        )}
        {children}
        {buttons !== undefined && <footer className="qx-dialog-buttons">{buttons}</footer>}
      </dialog>
    );
  }

  const content = (
    <>
      {title !== undefined && (
        <header className="qx-dialog-head">
          <strong>{title}</strong>
        </header>
      )}
      {children}
      {buttons !== undefined && <footer className="qx-dialog-buttons">{buttons}</footer>}
    </>
  );

  return (
    <div
      className={backdropClassName ? `qx-modal-backdrop ${backdropClassName}` : 'qx-modal-backdrop'}
      onMouseDown={closeOnPress === 'mousedown' ? press : undefined}
      onPointerDown={closeOnPress === 'pointerdown' ? press : undefined}>
      {onSubmit ? (
        <form ref={(el) => void (boxRef.current = el)} {...box} onSubmit={onSubmit}>
          {content}
        </form>
      ) : (
        <div ref={(el) => void (boxRef.current = el)} {...box}>
          {content}
        </div>
      )}
      {over}
    </div>
  );
}
