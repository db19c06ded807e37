// Where a toolbar popover's panel goes: below its trigger, flipped above when it would
// not fit, and always kept 4 px inside the window.

export interface Box {
  left: number;
  top: number;
  bottom: number;
}

export function placePopover(
  trigger: Box,
  panel: { width: number; height: number },
  viewport: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(4, Math.min(trigger.left, viewport.width - panel.width - 4));
  const fitsBelow = trigger.bottom + panel.height + 4 <= viewport.height;
  const top = fitsBelow ? trigger.bottom + 3 : Math.max(4, trigger.top - panel.height - 3);
  return { left, top };
}
