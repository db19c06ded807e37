// Where the labels written on a pane go, so that none covers another. A pane carries
// labels of several renderers (plan lines, a bridge study's trade markers, the levels of
// drawings) under the page's legend and its buttons; in a small pane they meet. Each
// label asks for a box with a priority, and the more important ones are placed first:
// where they want to be when that is free, else moved a little (to the other side of their
// line, along it, up or down), else in a shorter form, else left out. What is placed, and
// the boxes kept out (the legend, the study strip), are room the later ones must find
// around. The renderers of a pane place their labels in turn through one LabelRoom, the
// more important renderer first; priorities order the labels of one call. A label written
// as bare text also keeps off the pane's level lines, which would run through its letters;
// a label on a filled box covers the lines under it.
//
//   const placed = placeLabels(requests, [legendBox, stripBox], plotRect, LABEL_GAP, levelLines);
//   placed[i].dropped ? skip : paint form placed[i].form at placed[i].box;

import type { Rect } from './panes';

/** Space kept between two labels. */
export const LABEL_GAP = 2;
const MAX_TRIES = 48;

export interface LabelRequest {
  /** The box of the full label where it wants to be. */
  box: Rect;
  /** Higher is placed first; equal ones in the order given. */
  priority: number;
  /** Widths of shorter forms of the label, each shorter than the one before, tried in turn
   *  when the full one finds no room. */
  shorter?: readonly number[];
  /** The edge a shorter form keeps: the text's start, its middle or its end. */
  align?: 'left' | 'center' | 'right';
  /** The move to its place on the other side of its line; 0 or absent when it has none. */
  flipDy?: number;
  /** How far it may slide sideways, along its line, to clear what is in the way. */
  slideX?: number;
  /** How far it may move up or down to clear what is in the way. */
  slideY?: number;
  /** With no room anywhere, its shortest form where it wanted to be rather than nothing:
   *  only for a label the user is moving, which must show where it goes. */
  keep?: boolean;
  /** Bare text: kept off the level lines too, not only off the boxes. */
  clearOfLines?: boolean;
  /** The height of the line the label names: moved off it, the label keeps no other line
   *  between itself and its own, or a reader takes it for that line's. */
  lineY?: number;
  /** Where it must stay besides the bounds: a level's label on the stretch of its line. */
  within?: Rect;
}

export interface PlacedLabel {
  /** Where the label goes (its form's width); where it wanted to be when dropped. */
  box: Rect;
  /** 0 for the full label, k for `shorter[k - 1]`. */
  form: number;
  dropped: boolean;
}

export function overlaps(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

function inside(a: Rect, bounds: Rect): boolean {
  return a.x >= bounds.x - 0.01 && a.y >= bounds.y - 0.01 && a.x + a.width <= bounds.x + bounds.width + 0.01 && a.y + a.height <= bounds.y + bounds.height + 0.01;
}

/** Whether the level line `line` runs between `box` and the height `y` of the label's own
 *  line, beside the label. Lines less than a pixel from its own count as its own. */
function between(box: Rect, y: number, line: Rect): boolean {
  const ly = line.y + line.height / 2;
  if (Math.abs(ly - y) < 1 || line.x >= box.x + box.width || box.x >= line.x + line.width) return false;
  const top = Math.min(box.y, y);
  const bottom = Math.max(box.y + box.height, y);
  return ly > top && ly < bottom;
}

/** The box of form `form` of a request, at its wanted place. */
function formBox(r: LabelRequest, form: number): Rect {
  if (form === 0) return r.box;
  const width = r.shorter![form - 1]!;
  const b = r.box;
  const x = r.align === 'right' ? b.x + b.width - width : r.align === 'center' ? b.x + (b.width - width) / 2 : b.x;
  return { x, y: b.y, width, height: b.height };
}

/**
 * The moves along one axis that take `box` just clear of an obstacle or back inside the
 * bounds, within `reach` and nearest first. The nearest free place along an axis is
 * always one of these: it touches an obstacle's edge or a bound, or nothing moved it.
 * Obstacles count when they lie across the box's path, widened by `spread` sideways (the
 * room it may slide across the other way).
 */
function escapes(box: Rect, obstacles: readonly Rect[], bounds: Rect, axis: 'x' | 'y', reach: number, gap: number, spread = 0): number[] {
  const out: number[] = [];
  const add = (d: number) => {
    if (d !== 0 && Math.abs(d) <= reach + 1e-9 && !out.includes(d)) out.push(d);
  };
  if (axis === 'x') {
    for (const o of obstacles) {
      if (o.y >= box.y + box.height || box.y >= o.y + o.height) continue;
      add(o.x - gap - (box.x + box.width));
      add(o.x + o.width + gap - box.x);
    }
    add(bounds.x - box.x);
    add(bounds.x + bounds.width - (box.x + box.width));
  } else {
    for (const o of obstacles) {
      if (o.x >= box.x + box.width + spread || box.x - spread >= o.x + o.width) continue;
      add(o.y - gap - (box.y + box.height));
      add(o.y + o.height + gap - box.y);
    }
    add(bounds.y - box.y);
    add(bounds.y + bounds.height - (box.y + box.height));
  }
  return out.sort((a, b) => Math.abs(a) - Math.abs(b) || a - b);
}

const shift = (b: Rect, dx: number, dy: number): Rect => ({ x: b.x + dx, y: b.y + dy, width: b.width, height: b.height });

/**
 * The places to try for a box, best first: where it wants to be and the other side of its
 * line; then along the line from each; then a little up or down from either side, and
 * along from there.
 */
function* candidates(r: LabelRequest, at: Rect, taken: readonly Rect[], bounds: Rect, gap: number): Generator<Rect> {
  const plain = r.flipDy ? [0, r.flipDy] : [0];
  for (const dy of plain) yield shift(at, 0, dy);
  const moved: number[] = [];
  if (r.slideY) {
    for (const side of plain) {
      for (const dy of escapes(shift(at, 0, side), taken, bounds, 'y', r.slideY, gap, r.slideX ?? 0)) {
        if (!plain.includes(side + dy) && !moved.includes(side + dy)) moved.push(side + dy);
      }
    }
  }
  const rows = [...plain, ...moved.sort((a, b) => Math.abs(a) - Math.abs(b) || a - b)];
  for (const [k, dy] of rows.entries()) {
    const row = shift(at, 0, dy);
    if (k >= plain.length) yield row;
    if (r.slideX) for (const dx of escapes(row, taken, bounds, 'x', r.slideX, gap)) yield shift(row, dx, 0);
  }
}

/**
 * Places `requests` inside `bounds`, clear of `keepOut` and of each other, the higher
 * priorities first. Answers one placement per request, in the order given.
 */
export function placeLabels(requests: readonly LabelRequest[], keepOut: readonly Rect[], bounds: Rect, gap = LABEL_GAP, lines: readonly Rect[] = []): PlacedLabel[] {
  const out: PlacedLabel[] = new Array(requests.length);
  const taken: Rect[] = [...keepOut];
  const order = requests.map((_, i) => i).sort((a, b) => requests[b]!.priority - requests[a]!.priority || a - b);
  for (const i of order) {
    const r = requests[i]!;
    const inTheWay = r.clearOfLines && lines.length > 0 ? [...taken, ...lines] : taken;
    const allowed = (b: Rect) => inside(b, bounds) && (!r.within || inside(b, r.within));
    const forms = 1 + (r.shorter?.length ?? 0);
    let found: PlacedLabel | null = null;
    for (let form = 0; form < forms && !found; form++) {
      let tries = 0;
      for (const box of candidates(r, formBox(r, form), inTheWay, bounds, gap)) {
        if (!allowed(box)) continue;
        // Beyond the nearest few places a label is as good as lost to its reader, and a
        // pane crowded with markers would cost a frame too much to search.
        if (++tries > MAX_TRIES) break;
        if (inTheWay.some((t) => overlaps(box, t))) continue;
        if (r.clearOfLines && r.lineY !== undefined && lines.some((t) => between(box, r.lineY!, t))) continue;
        found = { box, form, dropped: false };
        break;
      }
    }
    if (!found) found = r.keep ? { box: formBox(r, forms - 1), form: forms - 1, dropped: false } : { box: r.box, form: 0, dropped: true };
    if (!found.dropped) taken.push(found.box);
    out[i] = found;
  }
  return out;
}

/** How far a placed label moved from where it wanted to be, for renderers that write at a
 *  point (its text's anchor) rather than in a box. */
export function placedShift(r: LabelRequest, p: PlacedLabel): { dx: number; dy: number } {
  const wanted = formBox(r, p.form);
  return { dx: p.box.x - wanted.x, dy: p.box.y - wanted.y };
}

/** The room left on a pane while its renderers place their labels in turn, the more
 *  important renderers first: each placement takes its boxes out of it. `lines` are the
 *  pane's level lines, each a box one pixel high across its stretch. */
export interface LabelRoom {
  bounds: Rect;
  taken: Rect[];
  lines?: Rect[];
}

/** The box a horizontal level line from x0 to x1 at y stands for. */
export function levelLineBox(x0: number, x1: number, y: number): Rect {
  return { x: Math.min(x0, x1), y: y - 0.5, width: Math.abs(x1 - x0), height: 1 };
}

/** Places `requests` in what the room has left; `ownLines` are level lines of the labels'
 *  own drawing, kept off besides the room's. */
export function placeInRoom(room: LabelRoom, requests: readonly LabelRequest[], ownLines: readonly Rect[] = []): PlacedLabel[] {
  const placed = placeLabels(requests, room.taken, room.bounds, LABEL_GAP, [...(room.lines ?? []), ...ownLines]);
  for (const p of placed) if (!p.dropped) room.taken.push(p.box);
  return placed;
}
