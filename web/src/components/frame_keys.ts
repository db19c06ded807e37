// What every open dialog and popover shares: Escape goes to the frame opened last, so one
// opened over another closes alone; Tab stays in the newest frame's box; and a popover
// closes on a press outside it. Kept apart from React and the document so the order can
// be tried alone: the frames hand in their boxes and the keys.

/** Something Tab can move the focus to. */
export interface Field {
  focus(): void;
}

/** A frame's box as the keys see it. */
export interface FrameBox {
  /** The fields Tab may reach, in order. */
  fields(): readonly Field[];
  /** Whether the focus is in the box. */
  holdsFocus(): boolean;
}

export interface Frame {
  /** The box, once it is in the document. */
  box(): FrameBox | null;
  /** Escape reached the frame: whether it took the key. */
  escape(): boolean;
  /** A page of the frame's own lies over it and has the keys. */
  covered(): boolean;
}

export interface FrameKey {
  key: string;
  shiftKey: boolean;
  defaultPrevented: boolean;
  preventDefault(): void;
  stopPropagation(): void;
}

// Open frames, oldest first.
const openFrames: Frame[] = [];

/** Puts `frame` on top of the open ones; the returned function takes it off again. */
export function openFrame(frame: Frame): () => void {
  openFrames.push(frame);
  return () => {
    const at = openFrames.indexOf(frame);
    if (at >= 0) openFrames.splice(at, 1);
  };
}

/** Where Tab goes from `active` among `fields`: the next one, round at either end. */
export function nextField(fields: readonly Field[], active: unknown, backwards: boolean): Field | null {
  if (fields.length === 0) return null;
  const at = fields.indexOf(active as Field);
  if (at < 0) return backwards ? fields[fields.length - 1]! : fields[0]!;
  return fields[(at + (backwards ? fields.length - 1 : 1)) % fields.length]!;
}

/** A key that reached the window while `frame` is open. */
export function frameWindowKey(frame: Frame, e: FrameKey & { isComposing: boolean }): void {
  if (openFrames[openFrames.length - 1] !== frame) return;
  if (e.isComposing || e.defaultPrevented) return;
  const box = frame.box();
  if (e.key === 'Tab' && box && !frame.covered() && !box.holdsFocus()) {
    // The focus sits behind the frame: Tab brings it in, and nothing behind sees it.
    const target = nextField(box.fields(), null, e.shiftKey);
    if (target) {
      e.preventDefault();
      e.stopPropagation();
      target.focus();
    }
    return;
  }
  if (e.key !== 'Escape' || !frame.escape()) return;
  e.preventDefault();
  e.stopPropagation();
}

/** A key pressed in a frame's box, the focus on `active`. */
export function frameBoxKey(box: FrameBox, e: FrameKey, active: unknown): void {
  if (e.key !== 'Tab' || e.defaultPrevented) return;
  // The box decides every step, so no field the browser would reach next (one outside,
  // or one after a hidden field) lets the focus out, and no handler behind the frame
  // takes the key for its own (the shell walks the panes with it).
  const target = nextField(box.fields(), active, e.shiftKey);
  if (!target) return;
  e.preventDefault();
  e.stopPropagation();
  target.focus();
}

/** Whether a press on `target` lands outside every one of `areas` (a popover's box, the trigger it hangs from). */
export function pressedOutside(target: unknown, areas: readonly ({ contains(node: unknown): boolean } | null | undefined)[]): boolean {
  return !areas.some((area) => area?.contains(target) === true);
}
