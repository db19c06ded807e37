import { expect, it } from 'vitest';
import { placePopover } from './popover_placement';

const viewport = { width: 1000, height: 600 };
it.each([
  { name: 'below the trigger', trigger: { left: 100, top: 40, bottom: 60 }, panel: { width: 200, height: 100 }, want: { left: 100, top: 63 } },
  { name: 'kept 4 px from the right edge', trigger: { left: 950, top: 40, bottom: 60 }, panel: { width: 200, height: 100 }, want: { left: 796, top: 63 } },
  { name: 'flipped above near the bottom', trigger: { left: 100, top: 550, bottom: 570 }, panel: { width: 200, height: 100 }, want: { left: 100, top: 447 } },
  { name: 'taller than the window', trigger: { left: 100, top: 300, bottom: 320 }, panel: { width: 200, height: 900 }, want: { left: 100, top: 4 } },
  { name: 'wider than the window', trigger: { left: 100, top: 40, bottom: 60 }, panel: { width: 1200, height: 50 }, want: { left: 4, top: 63 } },
  { name: 'exact fit below', trigger: { left: 0, top: 480, bottom: 496 }, panel: { width: 10, height: 100 }, want: { left: 4, top: 499 } },
])('$name', ({ trigger, panel, want }) => {
  expect(placePopover(trigger, panel, viewport)).toEqual(want);
});
