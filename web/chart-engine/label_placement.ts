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
// Placement runs on every repaint (each pan, zoom and live frame), over a hundred labels
// and more on a pane with many drawings, so it looks only at what lies near a place: the
// boxes taken and the level lines are filed by the bands of height they reach into. A
// label tries at most MAX_TRIES places per form, counting each place it examines and each
// row it looks along; places outside its bounds (its stretch) are never made, so they
// take nothing from that count. A LabelRoom may carry a PlacementMemo: a frame whose
// placements are asked with the same inputs as the frame before (a live bar that moved no
// drawing) gets the same answers without searching again.
//
//   const placed = placeLabels(requests, [legendBox, stripBox], plotRect, LABEL_GAP, levelLines);
//   placed[i].dropped ? skip : paint form placed[i].form at placed[i].box;

import type { Rect } from './panes';


/** Space kept between two labels. */
export const LABEL_GAP = 2;
// Beyond the nearest few places a label is as good as lost to its reader, and a pane
// crowded with labels would cost a frame too much to search. Every place tried inside the
// label's bounds counts, and so does each row looked along: in a crowded pane a label
// that finds no room costs about as much as 32 places.
const MAX_TRIES = 32;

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
  /** Bare text: kept off the level lines too, not only off the boxes. */
  clearOfLines?: boolean;
  /** The height of the line the label names: moved off it, the label keeps no other line
   *  between itself and its own, or a reader takes it for that line's. */
  lineY?: number;
  /** Where it must stay besides the bounds: a level's label on the stretch of its line. */
  within?: Rect;
  /** A height the label never lies across: a boxed label beside its line, on either side
   *  of it but never over it. */
  keepOff?: number;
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

// ---- boxes filed by height -------------------------------------------------------------

const BAND = 16;
// A box reaching over more bands than this is kept aside and looked at for every place.
const MAX_BANDS = 48;
// The bands are cut into cells this wide too, for the test of one place.
const CELL = 128;
const CELLS = 4096;
const MAX_CELLS = 256;

/** Boxes filed by the bands of height they reach into, and by cells of those bands, so
 *  that what lies near a place is found without going through every box: a row's boxes
 *  by band, what a place overlaps by cell. Boxes are only ever added. */
class BoxIndex {
  private readonly bands = new Map<number, Rect[]>();
  private readonly cells = new Map<number, Rect[]>();
  private readonly loose: Rect[] = [];
  size = 0;

  add(r: Rect): void {
    this.size++;
    const first = Math.floor(r.y / BAND);
    const last = Math.floor((r.y + r.height) / BAND);
    const c0 = cellOf(r.x);
    const c1 = cellOf(r.x + r.width);
    if (!Number.isFinite(first) || !Number.isFinite(last) || last - first > MAX_BANDS || c1 - c0 > MAX_CELLS) {
      this.loose.push(r);
      return;
    }
    for (let k = first; k <= last; k++) {
      const band = this.bands.get(k);
      if (band) band.push(r);
      else this.bands.set(k, [r]);
      for (let c = c0; c <= c1; c++) {
        const key = k * CELLS + c;
        const cell = this.cells.get(key);
        if (cell) cell.push(r);
        else this.cells.set(key, [r]);
      }
    }
  }

  /** Whether a box filed here overlaps `box`. */
  hits(box: Rect): boolean {
    for (const r of this.loose) if (overlaps(box, r)) return true;
    if (this.bands.size === 0) return false;
    const last = Math.floor((box.y + box.height) / BAND);
    const c0 = cellOf(box.x);
    const c1 = cellOf(box.x + box.width);
    for (let k = Math.floor(box.y / BAND); k <= last; k++) {
      for (let c = c0; c <= c1; c++) {
        const cell = this.cells.get(k * CELLS + c);
        if (cell) for (const r of cell) if (overlaps(box, r)) return true;
      }
    }
    return false;
  }

  /** Adds to `out` every box that may reach into the area from y0 to y1 and from x0 to
   *  x1 (a box in several bands or cells more than once). */
  gather(y0: number, y1: number, x0: number, x1: number, out: Rect[]): void {
    for (const r of this.loose) out.push(r);
    if (this.bands.size === 0) return;
    const first = Math.floor(y0 / BAND);
    const last = Math.floor(y1 / BAND);
    if (!Number.isFinite(first) || !Number.isFinite(last)) return;
    const c0 = cellOf(x0);
    const c1 = cellOf(x1);
    for (let k = first; k <= last; k++) {
      if (c1 - c0 > 8) {
        const band = this.bands.get(k);
        if (band) for (const r of band) out.push(r);
        continue;
      }
      for (let c = c0; c <= c1; c++) {
        const cell = this.cells.get(k * CELLS + c);
        if (cell) for (const r of cell) out.push(r);
      }
    }
  }

  /** Calls `visit` with every box that may reach between heights y0 and y1 (a box in
   *  several bands more than once), until it answers true; answers whether one did. */
  some(y0: number, y1: number, visit: (r: Rect) => boolean): boolean {
    for (const r of this.loose) if (visit(r)) return true;
    if (this.bands.size === 0) return false;
    const first = Math.floor(y0 / BAND);
    const last = Math.floor(y1 / BAND);
    if (!Number.isFinite(first) || !Number.isFinite(last)) return false;
    for (let k = first; k <= last; k++) {
      const band = this.bands.get(k);
      if (band) for (const r of band) if (visit(r)) return true;
    }
    return false;
  }
}

/** The column of cells an x falls in; far outside the plot, the first or the last. */
function cellOf(x: number): number {
  const c = Math.floor(x / CELL) + CELLS / 2;
  return c < 0 || !Number.isFinite(c) ? (x > 0 ? CELLS - 1 : 0) : c >= CELLS ? CELLS - 1 : c;
}

/** What a label keeps clear of: indexed boxes, and a few more looked at one by one. */
interface Layer {
  index: BoxIndex | null;
  list: readonly Rect[];
}

function hitsAny(layers: readonly Layer[], box: Rect): boolean {
  for (const l of layers) {
    if (l.index && l.index.hits(box)) return true;
    for (const r of l.list) if (overlaps(box, r)) return true;
  }
  return false;
}

// Scratch list for the boxes near a place, reused by every search.
const near: Rect[] = [];

function gatherIn(layers: readonly Layer[], y0: number, y1: number, x0: number, x1: number): Rect[] {
  near.length = 0;
  for (const l of layers) {
    l.index?.gather(y0, y1, x0, x1, near);
    for (const r of l.list) near.push(r);
  }
  return near;
}

function someIn(layers: readonly Layer[], y0: number, y1: number, visit: (r: Rect) => boolean): boolean {
  for (const l of layers) {
    if (l.index && l.index.some(y0, y1, visit)) return true;
    for (const r of l.list) if (visit(r)) return true;
  }
  return false;
}

function indexed(rects: readonly Rect[]): BoxIndex {
  const index = new BoxIndex();
  for (const r of rects) index.add(r);
  return index;
}

// ---- the search --------------------------------------------------------------------------

const byNearness = (a: number, b: number) => Math.abs(a) - Math.abs(b) || a - b;

/**
 * The moves along one axis that take `box` just clear of an obstacle or back inside the
 * bounds, within `reach` and nearest first; only those between `lo` and `hi` (the moves
 * that keep it inside its bounds). The nearest free place along an axis is always one of
 * these: it touches an obstacle's edge or a bound, or nothing moved it. Across x, the
 * obstacles beside the box count; across y, those in the way of the box anywhere it may
 * slide to the other way (`across`, left to right).
 */
function escapes(box: Rect, layers: readonly Layer[], bounds: Rect, axis: 'x' | 'y', reach: number, gap: number, lo: number, hi: number, across?: readonly [number, number]): number[] {
  const from = Math.max(lo, -reach - 1e-9);
  const to = Math.min(hi, reach + 1e-9);
  if (from > to) return [];
  // Moves up (or left) and down (or right) apart, as distances, each list sorted as plain
  // numbers: sorting with a comparator was the slow part of a crowded pane's placement.
  let nNeg = 0;
  let nPos = 0;
  const add = (d: number) => {
    if (d === 0 || !(d >= from && d <= to)) return;
    if (d < 0) {
      if (nNeg === negBuf.length) negBuf = grow(negBuf);
      negBuf[nNeg++] = -d;
    } else {
      if (nPos === posBuf.length) posBuf = grow(posBuf);
      posBuf[nPos++] = d;
    }
  };
  if (axis === 'x') {
    const top = box.y;
    const bottom = box.y + box.height;
    // Only a box whose edge a move within range reaches makes a move.
    for (const o of gatherIn(layers, top, bottom, box.x + from - gap, box.x + box.width + to + gap)) {
      if (o.y >= bottom || top >= o.y + o.height) continue;
      add(o.x - gap - (box.x + box.width));
      add(o.x + o.width + gap - box.x);
    }
    add(bounds.x - box.x);
    add(bounds.x + bounds.width - (box.x + box.width));
  } else {
    // Only an edge within reach of the box's own makes a move.
    const left = across ? across[0] : box.x;
    const right = across ? across[1] : box.x + box.width;
    for (const o of gatherIn(layers, box.y - reach - gap - 1, box.y + box.height + reach + gap + 1, left, right)) {
      if (o.x >= right || left >= o.x + o.width) continue;
      add(o.y - gap - (box.y + box.height));
      add(o.y + o.height + gap - box.y);
    }
    add(bounds.y - box.y);
    add(bounds.y + bounds.height - (box.y + box.height));
  }
  const neg = sortPrefix(negBuf, nNeg);
  const pos = sortPrefix(posBuf, nPos);
  // Nearest first, the move up (left) before the move down (right) as far; a box in
  // several bands gave its moves more than once.
  const out: number[] = [];
  let i = 0;
  let j = 0;
  let last = NaN;
  while (i < nNeg || j < nPos) {
    const d = j >= nPos || (i < nNeg && neg[i]! <= pos[j]!) ? -neg[i++]! : pos[j++]!;
    if (d !== last) out.push(d);
    last = d;
  }
  return out;
}

/** `a` with its first `n` numbers in ascending order: an insertion sort, as the lists are
 *  short (a few dozen) and mostly in order already. */
function sortPrefix(a: Float64Array, n: number): Float64Array {
  for (let i = 1; i < n; i++) {
    const v = a[i]!;
    let j = i - 1;
    while (j >= 0 && a[j]! > v) {
      a[j + 1] = a[j]!;
      j--;
    }
    a[j + 1] = v;
  }
  return a;
}

let negBuf: Float64Array = new Float64Array(64);
let posBuf: Float64Array = new Float64Array(64);
const grow = (a: Float64Array): Float64Array => {
  const b = new Float64Array(a.length * 2);
  b.set(a);
  return b;
};

/** The range a box's corner may take: inside the bounds and the request's `within`. */
interface Allowed {
  x0: number;
  x1: number;
  y0: number;
  y1: number;
}

function allowedFor(r: LabelRequest, at: Rect, bounds: Rect): Allowed {
  const e = 0.01;
  const w = r.within;
  return {
    x0: Math.max(bounds.x, w ? w.x : -Infinity) - e,
    x1: Math.min(bounds.x + bounds.width, w ? w.x + w.width : Infinity) + e - at.width,
    y0: Math.max(bounds.y, w ? w.y : -Infinity) - e,
    y1: Math.min(bounds.y + bounds.height, w ? w.y + w.height : Infinity) + e - at.height,
  };
}

/**
 * The first free place for the form box `at`, trying in turn: where it wants to be and
 * the other side of its line; then along the line from each; then a little up or down
 * from either side, and along from there. Only places inside its bounds are made; at
 * most MAX_TRIES places and rows are tried.
 */
function search(r: LabelRequest, at: Rect, taken: readonly Layer[], lines: readonly Layer[], bounds: Rect, gap: number): Rect | null {
  const inTheWay = r.clearOfLines ? [...taken, ...lines] : taken;
  const ok = allowedFor(r, at, bounds);
  const keepOff = r.keepOff;
  const rowOk = (y: number) => y >= ok.y0 && y <= ok.y1 && (keepOff === undefined || !(y < keepOff && y + at.height > keepOff));
  const lineY = r.clearOfLines ? r.lineY : undefined;
  let tries = 0;
  const free = (box: Rect): boolean => {
    if (hitsAny(inTheWay, box)) return false;
    if (lineY !== undefined) {
      const top = Math.min(box.y, lineY);
      const bottom = Math.max(box.y + box.height, lineY);
      if (someIn(lines, top, bottom, (t) => between(box, lineY, t))) return false;
    }
    return true;
  };
  /** Tries the place `dx`, `dy` from `at`: answers it when free, false when it is not,
   *  null when the tries are used up. */
  const attempt = (dx: number, dy: number): Rect | false | null => {
    const x = at.x + dx;
    const y = at.y + dy;
    if (x < ok.x0 || x > ok.x1 || !rowOk(y)) return false;
    if (++tries > MAX_TRIES) return null;
    const box = { x, y, width: at.width, height: at.height };
    return free(box) ? box : false;
  };
  const plain = r.flipDy ? [0, r.flipDy] : [0];
  for (const dy of plain) {
    const got = attempt(0, dy);
    if (got !== false) return got;
  }
  const moved: number[] = [];
  if (r.slideY) {
    const slide = r.slideX ?? 0;
    const across = [Math.max(at.x - slide, ok.x0), Math.min(at.x + at.width + slide, ok.x1 + at.width)] as const;
    for (const side of plain) {
      for (const dy of escapes(shiftY(at, side), inTheWay, bounds, 'y', r.slideY, gap, ok.y0 - at.y - side, ok.y1 - at.y - side, across)) {
        const to = side + dy;
        if (!plain.includes(to) && !moved.includes(to)) moved.push(to);
      }
    }
    moved.sort(byNearness);
  }
  const rows = [...plain, ...moved];
  for (let k = 0; k < rows.length; k++) {
    const dy = rows[k]!;
    if (!rowOk(at.y + dy)) continue;
    if (k >= plain.length) {
      const got = attempt(0, dy);
      if (got !== false) return got;
    }
    if (!r.slideX) continue;
    // Looking along a row costs as much as a place: it counts as one.
    if (++tries > MAX_TRIES) return null;
    const lo = ok.x0 - at.x;
    const hi = ok.x1 - at.x;
    for (const dx of escapes(shiftY(at, dy), inTheWay, bounds, 'x', r.slideX, gap, lo, hi)) {
      const got = attempt(dx, dy);
      if (got !== false) return got;
    }
  }
  return null;
}

const shiftY = (b: Rect, dy: number): Rect => ({ x: b.x, y: b.y + dy, width: b.width, height: b.height });

/** Places the requests, the higher priorities first, each clear of `taken` (and of
 *  `lines` for bare text), adding each placed box to `taken`. */
function placeAll(requests: readonly LabelRequest[], taken: BoxIndex, lines: readonly Layer[], bounds: Rect, gap: number): PlacedLabel[] {
  const out: PlacedLabel[] = new Array(requests.length);
  const order = requests.map((_, i) => i).sort((a, b) => requests[b]!.priority - requests[a]!.priority || a - b);
  const takenLayers: Layer[] = [{ index: taken, list: [] }];
  for (const i of order) {
    const r = requests[i]!;
    const forms = 1 + (r.shorter?.length ?? 0);
    let found: PlacedLabel | null = null;
    for (let form = 0; form < forms && !found; form++) {
      const box = search(r, formBox(r, form), takenLayers, lines, bounds, gap);
      if (box) found = { box, form, dropped: false };
    }
    if (!found) found = { box: r.box, form: 0, dropped: true };
    if (!found.dropped) taken.add(found.box);
    out[i] = found;
  }
  return out;
}

/**
 * Places `requests` inside `bounds`, clear of `keepOut` and of each other, the higher
 * priorities first. Answers one placement per request, in the order given.
 */
export function placeLabels(requests: readonly LabelRequest[], keepOut: readonly Rect[], bounds: Rect, gap = LABEL_GAP, lines: readonly Rect[] = []): PlacedLabel[] {
  return placeAll(requests, indexed(keepOut), lines.length > 0 ? [{ index: indexed(lines), list: [] }] : [], bounds, gap);
}

/** How far a placed label moved from where it wanted to be, for renderers that write at a
 *  point (its text's anchor) rather than in a box. */
export function placedShift(r: LabelRequest, p: PlacedLabel): { dx: number; dy: number } {
  const wanted = formBox(r, p.form);
  return { dx: p.box.x - wanted.x, dy: p.box.y - wanted.y };
}

/** The room left on a pane while its renderers place their labels in turn, the more
 *  important renderers first: each placement takes its boxes out of it. `lines` are the
 *  pane's level lines, each a box one pixel high across its stretch. Boxes are only ever
 *  added to `taken`; `lines` may be replaced by a longer list. */
export interface LabelRoom {
  bounds: Rect;
  taken: Rect[];
  lines?: Rect[];
  /** Kept across frames: the placements of the frame before, asked again with the same
   *  inputs, are answered from it. */
  memo?: PlacementMemo;
}

/** The box a horizontal level line from x0 to x1 at y stands for. */
export function levelLineBox(x0: number, x1: number, y: number): Rect {
  return { x: Math.min(x0, x1), y: y - 0.5, width: Math.abs(x1 - x0), height: 1 };
}

/** A room's boxes filed for its placements, caught up with what was added since. */
interface RoomIndex {
  taken: BoxIndex;
  linesOf: readonly Rect[] | undefined;
  lines: BoxIndex;
}

const roomIndexes = new WeakMap<LabelRoom, RoomIndex>();

function roomIndex(room: LabelRoom): RoomIndex {
  let ix = roomIndexes.get(room);
  if (!ix) {
    ix = { taken: new BoxIndex(), linesOf: undefined, lines: new BoxIndex() };
    roomIndexes.set(room, ix);
  }
  for (let k = ix.taken.size; k < room.taken.length; k++) ix.taken.add(room.taken[k]!);
  if (ix.linesOf !== room.lines) {
    ix.linesOf = room.lines;
    ix.lines = indexed(room.lines ?? []);
  }
  return ix;
}

/** Places `requests` in what the room has left; `ownLines` are level lines of the labels'
 *  own drawing, kept off besides the room's. */
export function placeInRoom(room: LabelRoom, requests: readonly LabelRequest[], ownLines: readonly Rect[] = []): PlacedLabel[] {
  const remembered = room.memo?.recall(room, requests, ownLines);
  if (remembered) {
    for (const p of remembered) if (!p.dropped) room.taken.push(p.box);
    return remembered;
  }
  const ix = roomIndex(room);
  const lines: Layer[] = [{ index: ix.lines, list: ownLines }];
  const placed = placeAll(requests, ix.taken, lines, room.bounds, LABEL_GAP);
  // The index took the placed boxes already; the room's list follows.
  for (const p of placed) if (!p.dropped) room.taken.push(p.box);
  room.memo?.record(room, requests, ownLines, placed);
  return placed;
}

// ---- the same placements as the frame before ---------------------------------------------

const sameRect = (a: Rect | undefined, b: Rect | undefined): boolean =>
  a === b || (!!a && !!b && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height);

function sameRects(a: readonly Rect[], b: readonly Rect[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!sameRect(a[i], b[i])) return false;
  return true;
}

function sameNumbers(a: readonly number[] | undefined, b: readonly number[] | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return (a?.length ?? 0) === 0 && (b?.length ?? 0) === 0;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function sameRequest(a: LabelRequest, b: LabelRequest): boolean {
  return (
    sameRect(a.box, b.box) && a.priority === b.priority && sameNumbers(a.shorter, b.shorter) && a.align === b.align &&
    (a.flipDy ?? 0) === (b.flipDy ?? 0) && (a.slideX ?? 0) === (b.slideX ?? 0) && (a.slideY ?? 0) === (b.slideY ?? 0) &&
    !a.clearOfLines === !b.clearOfLines && a.lineY === b.lineY && a.keepOff === b.keepOff && sameRect(a.within, b.within)
  );
}

interface MemoCall {
  takenCount: number;
  /** The boxes a renderer took out of the room itself since the call before (a bridge
   *  marker's triangle, the study strip): placements depend on them as on the others. */
  pushed: Rect[];
  lines: Rect[];
  requests: readonly LabelRequest[];
  placed: readonly PlacedLabel[];
}

/**
 * The placements one pane made in its last frame, in the order they were asked. A frame
 * starts with `begin`; while every placement so far was asked exactly as in the frame
 * before (same room, the same boxes taken between them, same requests), the next one's
 * answer is the one it had then, since placement depends on nothing else. The first that
 * differs is searched, and so is every one after it in that frame.
 */
export class PlacementMemo {
  private calls: MemoCall[] = [];
  private next = 0;
  private valid = false;
  private bounds: Rect | undefined;
  private start: Rect[] = [];
  /** How many boxes the room held when the last placement of this frame was done. */
  private seen = 0;

  /** Starts a frame's placements in `room`, as it stands before any is made. */
  begin(room: LabelRoom): void {
    this.calls.length = Math.min(this.calls.length, this.next);
    this.valid = sameRect(this.bounds, room.bounds) && sameRects(this.start, room.taken);
    this.bounds = { ...room.bounds };
    this.start = room.taken.slice();
    this.seen = room.taken.length;
    this.next = 0;
    room.memo = this;
  }

  recall(room: LabelRoom, requests: readonly LabelRequest[], ownLines: readonly Rect[]): PlacedLabel[] | null {
    const call = this.calls[this.next];
    if (!this.valid || !call || call.takenCount !== room.taken.length || call.requests.length !== requests.length) return null;
    // The same number of boxes is not the same boxes: those taken since the last
    // placement were not placed by this memo.
    for (let k = this.seen; k < room.taken.length; k++) if (!sameRect(call.pushed[k - this.seen], room.taken[k])) return null;
    if (!sameRects(call.lines, linesOf(room, ownLines))) return null;
    for (let i = 0; i < requests.length; i++) if (!sameRequest(call.requests[i]!, requests[i]!)) return null;
    this.next++;
    this.seen = room.taken.length + call.placed.filter((p) => !p.dropped).length;
    return call.placed.map((p) => ({ ...p }));
  }

  record(room: LabelRoom, requests: readonly LabelRequest[], ownLines: readonly Rect[], placed: readonly PlacedLabel[]): void {
    const takenCount = room.taken.length - placed.filter((p) => !p.dropped).length;
    const pushed = room.taken.slice(Math.min(this.seen, takenCount), takenCount);
    this.valid = false;
    this.seen = room.taken.length;
    this.calls[this.next++] = { takenCount, pushed, lines: linesOf(room, ownLines), requests, placed: placed.map((p) => ({ ...p })) };
  }
}

const linesOf = (room: LabelRoom, own: readonly Rect[]): Rect[] => [...(room.lines ?? []), ...own];

// ---- text widths -------------------------------------------------------------------------

interface Measurer {
  font: string;
  measureText(text: string): { width: number };
}

// Text widths measured on each canvas, by font and text: the same labels are measured on
// every frame to be placed. Emptied whole when full, and when a web font finishes loading
// (the widths measured in the fallback face no longer hold).
const widthCaches = new WeakMap<object, { fonts: number; widths: Map<string, number> }>();
const WIDTH_CACHE_SIZE = 4096;
let fontsLoaded = 0;
if (typeof document !== 'undefined' && document.fonts && typeof document.fonts.addEventListener === 'function') {
  document.fonts.addEventListener('loadingdone', () => fontsLoaded++);
}

/** The width of `text` in `font` on the canvas `c`: measured once, then remembered. Sets
 *  the canvas's font when it measures. */
export function textWidth(c: Measurer, font: string, text: string): number {
  let cache = widthCaches.get(c);
  if (!cache) {
    cache = { fonts: fontsLoaded, widths: new Map() };
    widthCaches.set(c, cache);
  } else if (cache.fonts !== fontsLoaded) {
    cache.fonts = fontsLoaded;
    cache.widths.clear();
  }
  const key = `${font}\u0000${text}`;
  let w = cache.widths.get(key);
  if (w === undefined) {
    c.font = font;
    w = c.measureText(text).width;
    if (cache.widths.size >= WIDTH_CACHE_SIZE) cache.widths.clear();
    cache.widths.set(key, w);
  }
  return w;
}
