import { describe, expect, it } from 'vitest';
import { placeInRoom, placeLabels, placedShift, PlacementMemo, textWidth, type LabelRequest, type LabelRoom, type PlacedLabel } from './label_placement';
import type { Rect } from './panes';

const bounds: Rect = { x: 0, y: 0, width: 800, height: 400 };
// A level label 100 px wide, 13 px high, sitting above its line at y = 200 (box 187..200);
// its place below the line is 17 px down.
const label: Rect = { x: 600, y: 187, width: 100, height: 13 };
const level = (box: Rect = label, extra: Partial<LabelRequest> = {}): LabelRequest => ({ box, priority: 10, flipDy: 17, slideX: 800, slideY: 26, ...extra });
// A plan label box at the plot's right, 18 px high.
const plan = (y: number, x = 660, width = 134): Rect => ({ x, y, width, height: 18 });

const shiftOf = (r: LabelRequest, p: PlacedLabel) => (p.dropped ? 'dropped' : placedShift(r, p));

describe('one label among boxes already taken', () => {
  it.each<[string, LabelRequest, readonly Rect[], ReturnType<typeof shiftOf>]>([
    ['nothing in the way: it stays', level(), [plan(300)], { dx: 0, dy: 0 }],
    ['a plan label just above the line: the other side of the line', level(), [plan(182)], { dx: 0, dy: 17 }],
    ['covered on both sides of the line: along the line to just before it', level(label, {}), [{ x: 660, y: 180, width: 134, height: 40 }], { dx: -42, dy: 0 }],
    [
      'no room along the line either: just above the box in the way',
      level({ x: 20, y: 187, width: 100, height: 13 }, { slideX: 0 }),
      [{ x: 10, y: 180, width: 200, height: 40 }],
      { dx: 0, dy: -22 },
    ],
    ['a label in the middle of its line has no other side', level({ x: 600, y: 194, width: 100, height: 13 }, { flipDy: 0 }), [plan(190)], { dx: -42, dy: 0 }],
    ['beyond the plot bottom: moved up inside it', level({ x: 10, y: 392, width: 50, height: 13 }, { flipDy: 0, slideX: 0, slideY: 8 }), [], { dx: 0, dy: -5 }],
    ['further than it may move: dropped', level({ x: 20, y: 187, width: 100, height: 13 }, { slideX: 0, slideY: 10 }), [{ x: 10, y: 180, width: 200, height: 40 }], 'dropped'],
    ['nowhere free inside the plot: dropped', level({ x: 0, y: 0, width: 800, height: 13 }), [{ x: 0, y: 0, width: 800, height: 400 }], 'dropped'],
  ])('%s', (_, request, taken, want) => {
    const [placed] = placeLabels([request], taken, bounds);
    expect(shiftOf(request, placed!)).toEqual(want);
  });

  it('a place it finds is clear of every box, not only the first in the way', () => {
    // The other side of the line holds a second label: the label slides along instead.
    const taken = [plan(182), plan(203)];
    const [placed] = placeLabels([level()], taken, bounds);
    for (const t of taken) {
      const b = placed!.box;
      expect(b.x + b.width <= t.x || b.y + b.height <= t.y || b.y >= t.y + t.height).toBe(true);
    }
    expect(placed!.box.x).toBe(660 - 2 - 100);
  });
});

describe('labels short of room', () => {
  const legend: Rect = { x: 0, y: 0, width: 300, height: 60 };
  // Five level labels 8 px apart at the plot's left, under and below the legend, each 13
  // px high: they cannot all be written where they are.
  const ladder = (n: number, extra: Partial<LabelRequest> = {}) =>
    Array.from({ length: n }, (_, k): LabelRequest => ({ box: { x: 10, y: 40 + 8 * k, width: 90, height: 13 }, priority: 10, shorter: [30], ...extra }));

  it('keep clear of each other and of the boxes kept out, or are left out', () => {
    const placed = placeLabels(ladder(5), [legend], bounds);
    const shown = placed.filter((p) => !p.dropped).map((p) => p.box);
    expect(shown.length).toBeGreaterThan(0);
    for (const [i, a] of shown.entries()) {
      expect(a.y >= legend.y + legend.height || a.x >= legend.x + legend.width).toBe(true);
      for (const b of shown.slice(i + 1)) expect(a.y + a.height <= b.y || b.y + b.height <= a.y || a.x + a.width <= b.x || b.x + b.width <= a.x).toBe(true);
    }
    // The first below the legend is written; the others under the legend or under it give way.
    expect(placed.map((p) => p.dropped)).toEqual([true, true, true, false, true]);
  });

  it('the higher priority keeps its place, the lower one gives way whatever the order', () => {
    const low: LabelRequest = { box: { x: 10, y: 100, width: 90, height: 13 }, priority: 1 };
    const high: LabelRequest = { box: { x: 10, y: 105, width: 90, height: 13 }, priority: 5 };
    for (const list of [[low, high], [high, low]]) {
      const placed = placeLabels(list, [], bounds);
      expect(placed[list.indexOf(high)]).toEqual({ box: high.box, form: 0, dropped: false });
      expect(placed[list.indexOf(low)]!.dropped).toBe(true);
    }
  });

  it.each<[string, LabelRequest, { form: number; box: Rect | null }]>([
    // The full label runs under a button at the plot's right; the short form, keeping its
    // right edge, ends before it.
    ['a short form that fits where the full one does not', { box: { x: 500, y: 100, width: 200, height: 18 }, priority: 100, align: 'right', shorter: [60] }, { form: 1, box: { x: 640, y: 100, width: 60, height: 18 } }],
    ['a centred short form keeps its middle', { box: { x: 560, y: 100, width: 200, height: 18 }, priority: 100, align: 'center', shorter: [60] }, { form: 1, box: { x: 630, y: 100, width: 60, height: 18 } }],
    ['moved before it is shortened', { box: { x: 500, y: 100, width: 200, height: 18 }, priority: 100, shorter: [60], slideY: 36 }, { form: 0, box: { x: 500, y: 120, width: 200, height: 18 } }],
    ['left out when no form fits, the highest priority too', { box: { x: 300, y: 100, width: 400, height: 18 }, priority: 100, align: 'right', shorter: [300] }, { form: 0, box: null }],
  ])('%s', (_, request, want) => {
    const button: Rect = { x: 400, y: 96, width: 220, height: 22 };
    const [placed] = placeLabels([request], [button], bounds);
    expect({ form: placed!.form, box: placed!.dropped ? null : placed!.box }).toEqual(want);
  });
});

// A retracement's levels 6 px apart: a label of bare text that stood where it wanted would
// have a level line through it. Level lines are boxes 1 px high across their stretch.
describe('labels of bare text among level lines', () => {
  const line = (y: number, x0 = 0, x1 = 400): Rect => ({ x: x0, y: y - 0.5, width: x1 - x0, height: 1 });
  // Above its own line at y = 200, 2 px off it: the box 187..198.
  const text = (extra: Partial<LabelRequest> = {}): LabelRequest => ({
    box: { x: 10, y: 185, width: 60, height: 13 }, priority: 1, flipDy: 17, slideX: 800, slideY: 26, clearOfLines: true, lineY: 200, ...extra,
  });

  it.each<[string, LabelRequest, Rect[], ReturnType<typeof shiftOf>]>([
    ['no line through it: it stays', text(), [line(200), line(220)], { dx: 0, dy: 0 }],
    ['the next level 6 px above runs through it: the other side of its own line', text(), [line(200), line(194)], { dx: 0, dy: 17 }],
    [
      'lines through both sides: just past the end of the lines, on its own side',
      text({ within: { x: 0, y: 0, width: 476, height: 400 } }),
      [line(200), line(194), line(206)],
      { dx: 402 - 10, dy: 0 },
    ],
    [
      'the place above the next level up would leave that line between the label and its own: left out',
      text({ flipDy: 0, slideX: 0 }),
      [line(200), line(194), line(206)],
      'dropped',
    ],
    ['a label on a filled box is not moved by a line under it', text({ clearOfLines: false }), [line(200), line(194)], { dx: 0, dy: 0 }],
  ])('%s', (_, request, lines, want) => {
    const [placed] = placeLabels([request], [], bounds, 2, lines);
    expect(shiftOf(request, placed!)).toEqual(want);
  });
});

// A boxed label 17 px high beside its line at y = 200: above it (183.5..200.5 less 2),
// with its place below the line 20 px down; never across the line.
describe('a boxed label with a place on either side of its line', () => {
  const beside = (extra: Partial<LabelRequest> = {}): LabelRequest => ({
    box: { x: 300, y: 181.5, width: 120, height: 17 }, priority: 1, align: 'center', flipDy: 20, keepOff: 200, slideX: 60, slideY: 17,
    within: { x: 240, y: 0, width: 240, height: 400 }, ...extra,
  });
  const across = (b: Rect) => b.y < 200 && b.y + b.height > 200;

  it.each<[string, Rect[], ReturnType<typeof shiftOf>]>([
    ['its own side free: it stays', [], { dx: 0, dy: 0 }],
    ['its own side taken along the whole stretch: the other side', [{ x: 0, y: 170, width: 800, height: 29 }], { dx: 0, dy: 20 }],
    ['both sides taken: left out rather than on the line between them', [{ x: 0, y: 150, width: 800, height: 49 }, { x: 0, y: 201.5, width: 800, height: 40 }], 'dropped'],
  ])('%s', (_, taken, want) => {
    const request = beside();
    const [placed] = placeLabels([request], taken, bounds);
    expect(shiftOf(request, placed!)).toEqual(want);
    if (!placed!.dropped) expect(across(placed!.box)).toBe(false);
  });

  it('moves up or down to clear a box, but not onto its line', () => {
    // A box just under the label's place above the line and one on the other side: the
    // nearest place up is taken, the ones on the line are not tried.
    const request = beside({ slideX: 0 });
    const [placed] = placeLabels([request], [{ x: 0, y: 190, width: 800, height: 9 }, { x: 0, y: 201, width: 800, height: 30 }], bounds);
    expect(placed!.dropped).toBe(false);
    expect(placed!.box.y + placed!.box.height).toBeLessThanOrEqual(188);
  });
});

describe('placement among many boxes', () => {
  // A small deterministic generator, so a failing case can be told again.
  const random = (seed: number) => () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);

  it('keeps every label clear of the boxes, of the others and, for bare text, of the lines, inside its bounds', () => {
    const faults: string[] = [];
    for (let run = 0; run < 20; run++) {
      const rnd = random(run + 1);
      const keepOut = Array.from({ length: 12 }, () => ({ x: rnd() * 760, y: rnd() * 380, width: 20 + rnd() * 200, height: 10 + rnd() * 20 }));
      const lines = Array.from({ length: 15 }, () => ({ x: rnd() * 400, y: rnd() * 400 - 0.5, width: 100 + rnd() * 300, height: 1 }));
      const requests = Array.from({ length: 60 }, (_, k): LabelRequest => {
        const box = { x: rnd() * 700, y: rnd() * 390, width: 30 + rnd() * 90, height: 13 };
        const bare = k % 2 === 0;
        return {
          box, priority: Math.floor(rnd() * 4), shorter: [20], flipDy: bare ? 17 : 0, slideX: rnd() * 300, slideY: 26, clearOfLines: bare, lineY: bare ? box.y + 15 : undefined,
          within: k % 3 === 0 ? { x: box.x - 50, y: 0, width: box.width + 100, height: 400 } : undefined,
        };
      });
      const placed = placeLabels(requests, keepOut, bounds, 2, lines);
      const shown = placed.map((p, i) => ({ p, r: requests[i]! })).filter(({ p }) => !p.dropped);
      expect(shown.length).toBeGreaterThan(10);
      // Faults are gathered and compared once: an expectation per pair is slow enough on
      // a busy machine to run the test out of time.
      shown.forEach(({ p, r }, i) => {
        const b = p.box;
        if (!(b.x >= -0.01 && b.y >= -0.01 && b.x + b.width <= 800.01 && b.y + b.height <= 400.01)) faults.push(`run ${run}: label ${i} outside the bounds`);
        if (r.within && !(b.x >= r.within.x - 0.01 && b.x + b.width <= r.within.x + r.within.width + 0.01)) faults.push(`run ${run}: label ${i} outside its room`);
        for (const o of keepOut) if (overlapping(b, o)) faults.push(`run ${run}: label ${i} on a box kept out`);
        if (r.clearOfLines) for (const l of lines) if (overlapping(b, l)) faults.push(`run ${run}: label ${i} on a line`);
        for (const { p: q } of shown.slice(i + 1)) if (overlapping(b, q.box)) faults.push(`run ${run}: label ${i} on another label`);
      });
    }
    expect(faults).toEqual([]);
  });

  it('looks only at the boxes near the places it tries', () => {
    // Boxes far below the labels (another part of the pane) are filed once, then never
    // looked at again however many labels are placed.
    let reads = 0;
    const far = Array.from({ length: 200 }, (_, k) => ({ get x(): number { reads++; return (k % 10) * 60; }, y: 300 + (k % 50) * 2, width: 50, height: 1 }));
    const near = [{ x: 560, y: 180, width: 300, height: 30 }];
    const readsFor = (requests: LabelRequest[]) => {
      reads = 0;
      const placed = placeLabels(requests, [...near, ...far], bounds);
      for (const p of placed) if (!p.dropped) expect(overlapping(p.box, near[0]!)).toBe(false);
      return reads;
    };
    const one = readsFor([level()]);
    const many = readsFor(Array.from({ length: 20 }, (_, k) => level({ x: 40 + 30 * k, y: 150 + (k % 5) * 9, width: 100, height: 13 })));
    expect(many).toBe(one);
  });
});

const overlapping = (a: Rect, b: Rect) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('a room that remembers its last frame', () => {
  const legend: Rect = { x: 0, y: 0, width: 400, height: 40 };
  const frame = (memo: PlacementMemo, requests: LabelRequest[], taken: Rect[] = [legend]) => {
    const room: LabelRoom = { bounds, taken: [...taken] };
    memo.begin(room);
    const first = placeInRoom(room, requests.slice(0, 2));
    const rest = placeInRoom(room, requests.slice(2));
    return { placed: [...first, ...rest], room };
  };
  const ladder = (dy = 0) => Array.from({ length: 5 }, (_, k): LabelRequest => ({ box: { x: 10, y: 30 + 8 * k + dy, width: 90, height: 13 }, priority: k, shorter: [30], slideY: 26, slideX: 200 }));

  it('answers the same placements for the same requests, and places again when they change', () => {
    const memo = new PlacementMemo();
    const fresh = frame(new PlacementMemo(), ladder());
    const once = frame(memo, ladder());
    const again = frame(memo, ladder());
    expect(again.placed).toEqual(fresh.placed);
    expect(again.room.taken).toEqual(once.room.taken);
    // Panned by 3 px: each placement as a room that never saw the last frame makes it.
    const moved = frame(memo, ladder(3));
    expect(moved.placed).toEqual(frame(new PlacementMemo(), ladder(3)).placed);
    // The legend grew: the same requests are placed again around it.
    const wider = frame(memo, ladder(3), [{ ...legend, height: 60 }]);
    expect(wider.placed).toEqual(frame(new PlacementMemo(), ladder(3), [{ ...legend, height: 60 }]).placed);
  });

  it('places again after a box the renderer took itself moved, though as many boxes were taken', () => {
    // Between two placements a renderer takes a box out of the room on its own (a trade
    // marker's triangle): in the next frame it stands where the later labels were.
    const later: LabelRequest = { box: { x: 200, y: 100, width: 60, height: 13 }, priority: 0, slideY: 20 };
    const frameWith = (memo: PlacementMemo, triangle: Rect) => {
      const room: LabelRoom = { bounds, taken: [legend] };
      memo.begin(room);
      placeInRoom(room, ladder().slice(0, 2));
      room.taken.push(triangle);
      return placeInRoom(room, [later])[0]!;
    };
    const memo = new PlacementMemo();
    const away = frameWith(memo, { x: 600, y: 300, width: 10, height: 8 });
    expect(away.box).toEqual(later.box);
    const under = { x: 220, y: 104, width: 10, height: 8 };
    const moved = frameWith(memo, under);
    expect(moved).toEqual(frameWith(new PlacementMemo(), under));
    expect(overlapping(moved.box, under)).toBe(false);
  });

  it('does not search again when nothing changed', () => {
    const memo = new PlacementMemo();
    let reads = 0;
    const watched = { get x() { reads++; return 200; }, y: 60, width: 100, height: 20 };
    const requests = ladder().map((r) => ({ ...r, clearOfLines: true }));
    const run = () => {
      const room: LabelRoom = { bounds, taken: [legend] };
      memo.begin(room);
      reads = 0;
      placeInRoom(room, requests, [watched]);
      return reads;
    };
    expect(run()).toBeGreaterThan(0);
    // Asked again: only compared with the last frame's (its lines read once), not searched.
    expect(run()).toBeLessThanOrEqual(2);
  });
});

describe('text widths', () => {
  it('are measured once per canvas, font and text', () => {
    let measured = 0;
    const canvas = { font: '', measureText: (t: string) => (measured++, { width: t.length * 7 }) };
    const other = { font: '', measureText: (t: string) => (measured++, { width: t.length * 8 }) };
    expect(textWidth(canvas, '10px a', 'abc')).toBe(21);
    expect(textWidth(canvas, '10px a', 'abc')).toBe(21);
    expect(textWidth(canvas, '12px a', 'abc')).toBe(21);
    expect(textWidth(other, '10px a', 'abc')).toBe(24);
    expect(measured).toBe(3);
  });
});
