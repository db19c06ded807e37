import { describe, expect, it } from 'vitest';
import { labelShift } from './label_room';
import type { Rect } from '../panes';

const bounds: Rect = { x: 0, y: 0, width: 800, height: 400 };
// A level label 100 px wide, 13 px high, sitting above its line at y = 200 (box 187..200).
const label: Rect = { x: 600, y: 187, width: 100, height: 13 };
// A plan label box at the plot's right, 18 px high, centred on a line near the level.
const plan = (y: number, x = 660, width = 134): Rect => ({ x, y, width, height: 18 });

describe('room for a level label beside the engine labels', () => {
  it.each<[string, Rect, readonly Rect[], number, { dx: number; dy: number }]>([
    ['nothing in the way: it stays', label, [plan(300)], 17, { dx: 0, dy: 0 }],
    ['a plan label just above the line: the other side of the line', label, [plan(182)], 17, { dx: 0, dy: 17 }],
    ['covered on both sides of the line: along the line to before it', label, [{ x: 660, y: 180, width: 134, height: 40 }], 17, { dx: -44, dy: 0 }],
    [
      'no room to the left either: just above the box in the way',
      { x: 20, y: 187, width: 100, height: 13 },
      [{ x: 10, y: 180, width: 200, height: 40 }],
      17,
      { dx: 0, dy: -24 },
    ],
    ['a label in the middle of its line has no other side', { x: 600, y: 194, width: 100, height: 13 }, [plan(190)], 0, { dx: -44, dy: 0 }],
    ['nowhere free inside the plot: it stays', { x: 0, y: 0, width: 800, height: 13 }, [{ x: 0, y: 0, width: 800, height: 400 }], 17, { dx: 0, dy: 0 }],
  ])('%s', (_, box, taken, flip, want) => {
    const got = labelShift(box, taken, bounds, flip);
    expect(got).toEqual(want);
  });

  it('the place it finds is clear of every box, not only the first in the way', () => {
    // The other side of the line holds a second label: the label slides along instead.
    const taken = [plan(182), plan(203)];
    const { dx, dy } = labelShift(label, taken, bounds, 17);
    const moved = { ...label, x: label.x + dx, y: label.y + dy };
    for (const t of taken) expect(moved.x + moved.width <= t.x || moved.y + moved.height <= t.y || moved.y >= t.y + t.height).toBe(true);
    expect({ dx, dy }).toEqual({ dx: -44, dy: 0 });
  });
});
