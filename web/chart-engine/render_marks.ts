// The engine's own marks on the drawings layer, painted over the user's drawings: the
// lines of trade plans with their labels and price-axis tags, and the markers of plan
// signals. Also the plan-line hit test, since what is grabbed must be what is drawn.

import type { BarBuffer } from './bar_buffer';
import type { AlertMarker, PlanLine } from './indicator_types';
import { levelLineBox, placeInRoom, textWidth, type LabelRequest, type LabelRoom } from './label_placement';
import type { Rect } from './panes';
import { alignStroke, roundedRectPath, type Ctx } from './pixel';
import type { PriceScale } from './price_scale';
import type { ChartTheme } from './theme';
import type { TimeScale } from './time_scale';

/** A plan line held by the pointer: the price it would move to, and whether it has moved. */
export interface PlanLineDrag {
  line: PlanLine;
  previewPrice: number;
  startY: number;
  moved: boolean;
}

export interface PlanMarksInput {
  plot: Rect;
  priceAxis: Rect;
  theme: ChartTheme;
  scale: Pick<PriceScale, 'priceToCoordinate' | 'formatPrice'>;
  dpr: number;
  /** Where the last-price tag sits on the axis; plan tags keep clear of it. */
  lastPriceTag?: { top: number; height: number } | null;
}

/** A box to be kept apart from the others: its wanted top, height, and whether it may move. */
export interface LabelSlot {
  top: number;
  height: number;
  fixed?: boolean;
}

/**
 * The tops at which boxes no longer overlap: boxes that would touch (closer than `gap`)
 * are stacked in the order of their wanted tops, each stack centred on where its boxes
 * wanted to be, kept within lo … hi, and placed around a fixed box that it holds. Answers
 * the tops in the order of the input.
 */
export function separateLabels(slots: readonly LabelSlot[], gap: number, lo: number, hi: number): number[] {
  const order = slots.map((_, i) => i).sort((a, b) => slots[a]!.top - slots[b]!.top || a - b);
  interface Stack {
    members: number[];
    top: number;
    size: number;
  }
  const place = (members: number[]): Stack => {
    let offset = 0;
    let sum = 0;
    let anchor: number | null = null;
    for (const i of members) {
      const s = slots[i]!;
      if (s.fixed && anchor === null) anchor = s.top - offset;
      sum += s.top - offset;
      offset += s.height + gap;
    }
    const size = offset - gap;
    const top = anchor ?? Math.max(lo, Math.min(hi - size, sum / members.length));
    return { members, top, size };
  };
  const stacks: Stack[] = [];
  for (const i of order) {
    let current = place([i]);
    for (;;) {
      const previous = stacks[stacks.length - 1];
      if (!previous || previous.top + previous.size + gap <= current.top) break;
      stacks.pop();
      current = place([...previous.members, ...current.members]);
    }
    stacks.push(current);
  }
  const tops = new Array<number>(slots.length);
  for (const stack of stacks) {
    let y = stack.top;
    for (const i of stack.members) {
      tops[i] = y;
      y += slots[i]!.height + gap;
    }
  }
  return tops;
}

const isDragged = (line: PlanLine, drag: PlanLineDrag | null): boolean =>
  drag !== null && drag.line.planId === line.planId && drag.line.leg === line.leg;

/** The text of a plan line's label, which names its level's price in every form: the axis
 *  tag beside it may be stacked away from its line, and a label that left its price to
 *  the tag would then read as the neighbouring level's. The preview price shows while the
 *  line is moved. The short forms, for a pane short of room, are the label's first part
 *  (the leg: "SL", "TP1 50%") and its price: `short` 1 with the drag mark of a draggable
 *  line, 2 without. */
export function planLineLabel(line: PlanLine, drag: PlanLineDrag | null, formatPrice: (p: number) => string, short: 0 | 1 | 2 = 0): string {
  const moved = isDragged(line, drag) && drag!.moved;
  const price = formatPrice(moved ? drag!.previewPrice : line.price);
  const leg = line.label.split(' · ')[0] ?? '';
  const text = short > 0 ? `${leg} ${price}` : `${line.label} · ${price}`;
  return line.draggable && short < 2 ? `${text} ↕` : text;
}

// The zone at the plot's right where plan labels are, and a press near a line grabs it;
// a label slides along its line no further left than that.
const PLAN_LABEL_ZONE = 210;

/**
 * The plan line under the pointer: the nearest within 7 px, but in the label zone at the
 * plot's right a line within 10 px is taken too, so a label can be grabbed anywhere on
 * it. Of equal candidates the later line in the list wins, as it is painted on top.
 */
export function hitTestPlanLine(lines: readonly PlanLine[], barCount: number, plot: Rect, scale: Pick<PriceScale, 'priceToCoordinate'>, x: number, y: number): PlanLine | null {
  if (lines.length === 0 || barCount <= 0 || x < plot.x || x > plot.x + plot.width) return null;
  const right = plot.x + plot.width;
  let best = 7;
  let hit: PlanLine | null = null;
  for (const line of lines) {
    const ly = plot.y + scale.priceToCoordinate(line.price);
    if (!Number.isFinite(ly) || ly < plot.y - 8 || ly > plot.y + plot.height + 8) continue;
    const d = Math.abs(y - ly);
    if (d <= best || (d <= 10 && x >= right - PLAN_LABEL_ZONE)) {
      best = d;
      hit = line;
    }
  }
  return hit;
}

const LABEL_HEIGHT = 18;
const LABEL_GAP = 2;

/** Where one plan line and its label and axis tag go. */
export interface PlacedPlanLine {
  line: PlanLine;
  price: number;
  rawY: number;
  text: string;
  /** The label box on the plot, or null where no place clear of the others was left. */
  box: Rect | null;
  /** The top of its price tag on the axis; null when its label gave way, which the tag
   *  does with it (the line under the pointer keeps its tag, which shows where it goes). */
  tagTop: number | null;
}

const planLabelFont = (theme: ChartTheme) => `600 10.5px ${theme.fontFamily}`;

// The plans' labels are placed after the labels bound to a drawing's stretch (a position's)
// and before the rest (see scene_painter). The one under the pointer goes first and keeps
// to its line's height, so that it follows the pointer; like any other it is left out
// where it would cover something: a position drawn at the plan's prices writes the same
// price with its percentage, and the axis tag shows the price the line is dragged to.
// Each label is its line's own: it never takes in the words of another label left out
// on its line, which would read as one level's label for two.
const PLAN_LABEL_PRIORITY = 0;
const DRAGGED_LABEL_PRIORITY = 2;

/**
 * Where the plan lines, their labels and axis tags go. Labels of close levels stack apart;
 * with a `room`, each is then placed clear of what the room already holds (the legend and
 * its buttons, a position's labels): along its line to the left, or up or down by at most
 * two labels' height (the one being dragged only along its line), else the same in its
 * short form, else it is left out with its axis tag. The labels' boxes are taken out of
 * the room, and the lines are given to it as level lines that bare text keeps off.
 */
export function placePlanLines(c: Ctx, input: PlanMarksInput, lines: readonly PlanLine[], drag: PlanLineDrag | null, room: LabelRoom | null = null): PlacedPlanLine[] {
  const { plot, priceAxis: axis, theme, scale } = input;
  const bottom = plot.y + plot.height;
  const shown: { line: PlanLine; price: number; rawY: number }[] = [];
  for (const line of lines) {
    const price = isDragged(line, drag) ? drag!.previewPrice : line.price;
    const rawY = plot.y + scale.priceToCoordinate(price);
    if (!Number.isFinite(rawY) || rawY < plot.y || rawY > bottom) continue;
    shown.push({ line, price, rawY });
  }
  if (shown.length === 0) return [];
  // Plans often hold levels a few pixels apart (a target next to the stop, both next to
  // the last price): their labels and axis tags are stacked apart instead of on top of one
  // another, the line under a pointer staying where it is dragged.
  const wanted = shown.map((s) => ({ top: Math.round(s.rawY - 9), height: LABEL_HEIGHT, fixed: isDragged(s.line, drag) }));
  const labelTops = separateLabels(wanted, LABEL_GAP, plot.y + 2, bottom - 2);
  c.save();
  const font = planLabelFont(theme);
  const fmt = (p: number) => scale.formatPrice(p);
  const widthOf = (text: string) => Math.min(plot.width - 12, textWidth(c, font, text) + 14);
  const placed = shown.map(({ line, price, rawY }, k): PlacedPlanLine => {
    const text = planLineLabel(line, drag, fmt);
    const w = widthOf(text);
    const box = { x: plot.x + plot.width - 6 - w, y: labelTops[k]!, width: w, height: LABEL_HEIGHT };
    return { line, price, rawY, text, box, tagTop: null };
  });
  if (room) {
    const right = plot.x + plot.width;
    const offered: Array<readonly (1 | 2)[]> = [];
    const requests: LabelRequest[] = placed.map((p) => {
      const dragged = isDragged(p.line, drag);
      const box = p.box!;
      // The one under the pointer keeps its drag mark: it shows what the pointer holds.
      const forms: readonly (1 | 2)[] = dragged || !p.line.draggable ? [1] : [1, 2];
      offered.push(forms);
      const widths = forms.map((f) => widthOf(planLineLabel(p.line, drag, fmt, f)));
      return {
        box, priority: dragged ? DRAGGED_LABEL_PRIORITY : PLAN_LABEL_PRIORITY, align: 'right' as const,
        shorter: widths[0]! < box.width ? widths : [], slideX: PLAN_LABEL_ZONE, slideY: dragged ? 0 : 2 * LABEL_HEIGHT,
        within: { x: Math.min(box.x, right - PLAN_LABEL_ZONE), y: plot.y, width: right - Math.min(box.x, right - PLAN_LABEL_ZONE), height: plot.height },
      };
    });
    placeInRoom(room, requests).forEach((got, k) => {
      const p = placed[k]!;
      p.box = got.dropped ? null : got.box;
      if (got.form > 0) p.text = planLineLabel(p.line, drag, fmt, offered[k]![got.form - 1]!);
    });
    room.lines = [...(room.lines ?? []), ...placed.map((p) => levelLineBox(plot.x, plot.x + plot.width, p.rawY))];
  }
  c.restore();
  // The tags of the labels that stand are stacked apart on the axis, off the last-price tag.
  const tagged = placed.filter((p) => p.box !== null || isDragged(p.line, drag));
  const tagSlots = tagged.map((p) => ({ top: Math.round(p.rawY - 9), height: LABEL_HEIGHT, fixed: isDragged(p.line, drag) }));
  const last = input.lastPriceTag;
  if (last) tagSlots.push({ top: last.top, height: last.height, fixed: true });
  const tagTops = separateLabels(tagSlots, LABEL_GAP, axis.y, axis.y + axis.height);
  tagged.forEach((p, k) => {
    p.tagTop = tagTops[k]!;
  });
  return placed;
}

/** Plan lines with their labels and axis tags, placed on the whole plot. */
export function drawPlanLines(c: Ctx, input: PlanMarksInput, lines: readonly PlanLine[], drag: PlanLineDrag | null): void {
  const placed = placePlanLines(c, input, lines, drag);
  paintPlanStrokes(c, input, placed, drag);
  paintPlanLines(c, input, placed, drag);
}

/**
 * The plan lines themselves, across the plot. They go under the drawings: a position drawn
 * at the plan's prices writes its labels on the same lines, over them.
 */
export function paintPlanStrokes(c: Ctx, input: PlanMarksInput, placed: readonly PlacedPlanLine[], drag: PlanLineDrag | null): void {
  const { plot, dpr } = input;
  for (const { line, rawY } of placed) {
    const dragged = isDragged(line, drag) && drag!.moved;
    const y = alignStroke(rawY, dpr);
    c.save();
    c.beginPath();
    c.rect(plot.x, plot.y, plot.width, plot.height);
    c.clip();
    c.globalAlpha = dragged ? 1 : 0.82;
    c.strokeStyle = line.color;
    c.lineWidth = dragged ? 1.75 : 1.15;
    c.setLineDash(line.dashed === false ? [] : [5, 4]);
    c.beginPath();
    c.moveTo(plot.x, y);
    c.lineTo(plot.x + plot.width, y);
    c.stroke();
    c.restore();
  }
}

/** The plan lines' labels and axis tags as `placePlanLines` placed them, over the drawings. */
export function paintPlanLines(c: Ctx, input: PlanMarksInput, placed: readonly PlacedPlanLine[], drag: PlanLineDrag | null): void {
  const { plot, priceAxis: axis, theme, scale } = input;
  for (const { line, price, text, box, tagTop } of placed) {
    const dragged = isDragged(line, drag) && drag!.moved;
    if (box) {
      c.save();
      c.beginPath();
      c.rect(plot.x, plot.y, plot.width, plot.height);
      c.clip();
      c.font = planLabelFont(theme);
      c.fillStyle = theme.panelBackground;
      c.strokeStyle = line.color;
      c.lineWidth = dragged ? 1.5 : 1;
      roundedRectPath(c, box.x, box.y, box.width, LABEL_HEIGHT, 3);
      c.fill();
      c.stroke();
      c.fillStyle = line.color;
      c.textAlign = 'left';
      c.textBaseline = 'middle';
      c.fillText(text, box.x + 7, box.y + LABEL_HEIGHT * 0.52);
      c.restore();
    }

    if (tagTop === null) continue;
    c.save();
    c.beginPath();
    c.rect(axis.x, axis.y, axis.width, axis.height);
    c.clip();
    c.fillStyle = line.color;
    roundedRectPath(c, axis.x + 1, tagTop, axis.width - 2, LABEL_HEIGHT, 3);
    c.fill();
    c.fillStyle = '#0b0e14';
    c.font = `600 10.5px ${theme.monoFontFamily}`;
    c.textAlign = 'left';
    c.textBaseline = 'middle';
    c.fillText(scale.formatPrice(price), axis.x + 7, tagTop + 9);
    c.restore();
  }
}

/**
 * Plan-signal markers. A marker stands on the bar of exactly its time: one that falls
 * between bars belongs to no bar shown here (another timeframe) and is left out rather
 * than pinned to a neighbour.
 */
export function drawAlertMarkers(
  c: Ctx,
  input: PlanMarksInput,
  markers: readonly AlertMarker[],
  buffer: Pick<BarBuffer, 'findNearestIndexByTime' | 'timestamps'>,
  time: Pick<TimeScale, 'indexToCoordinate'>,
): void {
  const { plot, theme, scale } = input;
  if (markers.length === 0) return;
  c.save();
  c.beginPath();
  c.rect(plot.x, plot.y, plot.width, plot.height);
  c.clip();
  c.font = `bold 10px ${theme.monoFontFamily}`;
  c.textAlign = 'center';
  c.textBaseline = 'middle';
  for (const m of markers) {
    const i = buffer.findNearestIndexByTime(m.time);
    if (i < 0 || buffer.timestamps[i] !== m.time) continue;
    const x = plot.x + time.indexToCoordinate(i);
    if (x < plot.x - 8 || x > plot.x + plot.width + 8) continue;
    const y = plot.y + scale.priceToCoordinate(m.price);
    if (!Number.isFinite(y)) continue;
    const colour = m.up ? theme.upColor : theme.downColor;
    const base = m.up ? y + 8 : y - 8;
    c.fillStyle = colour;
    c.beginPath();
    c.moveTo(x, y);
    c.lineTo(x + 5, base);
    c.lineTo(x - 5, base);
    c.closePath();
    c.fill();
    c.fillText(m.label, x, m.up ? y + 19 : y - 11);
  }
  c.restore();
}
