// Paints one drawing from its geometry: the fills, strokes and labels of `drawingShape`,
// the boxes of annotation and text drawings, and the selection handles.

import { isAnnotationKind, type DrawingObject } from '../drawing_model';
import type { ChartTheme } from '../theme';
import { levelLineBox, placeInRoom, placedShift, textWidth, type LabelRequest, type LabelRoom } from '../label_placement';
import { drawingHandles } from './hit_test';
import {
  annotationBox,
  annotationFont,
  drawLabelPill,
  strokePolyline,
  textBox,
  withAlpha,
  type DrawingProjection,
  type DrawingRenderContext,
} from './primitives';
import { THEME_BACKGROUND, THEME_DOWN, THEME_PANEL, THEME_TEXT, THEME_UP, type DrawingShape, type Label } from './shape_builder';
import type { Rect } from '../panes';
import { drawingShape } from './shapes';

export interface RenderFlags {
  selected: boolean;
  hovered: boolean;
  draft: boolean;
}

export interface RenderFonts {
  label: string;
  text: string;
}

export type BadgeCollector = (badge: { y: number; text: string; bg: string }) => void;

export function strokeWidthOf(d: DrawingObject, selected: boolean): number {
  const w = d.style.lineWidth;
  return selected ? Math.max(2, w + 0.5) : w;
}

function themeColour(theme: ChartTheme, colour: string): string {
  switch (colour) {
    case THEME_BACKGROUND: return theme.background;
    case THEME_PANEL: return theme.panelBackground;
    case THEME_UP: return theme.upColor;
    case THEME_DOWN: return theme.downColor;
    case THEME_TEXT: return theme.textPrimary;
    default: return colour;
  }
}

// Kinds whose annotation box carries a border.
const BORDERED = new Set(['Note', 'AnchoredNote', 'Callout', 'Comment', 'PriceNote', 'Signpost']);

/** A drawing's geometry for one frame and where its level labels go: each placed label as
 *  it is to be written, or null where it is left out, and the box it takes there. */
export interface PreparedShape {
  shape: DrawingShape;
  labels: Label[];
  placed: Map<Label, Label | null>;
  boxes: Map<Label, Rect>;
}

/** The geometry `renderDrawing` paints for `d`, its labels not placed yet; null for the
 *  annotation and text kinds, which paint boxes of their own. */
export function prepareShape(d: DrawingObject, pr: DrawingProjection, ctx: DrawingRenderContext, flags: RenderFlags, showLabels = true): PreparedShape | null {
  if (isAnnotationKind(d.kind) || d.kind === 'Text') return null;
  const shape = drawingShape(d, pr, ctx, flags.selected || flags.hovered || flags.draft, flags.selected);
  return { shape, labels: shape.labels.filter((l) => showLabels || !l.optional), placed: new Map(), boxes: new Map() };
}

/**
 * Places the level labels of a prepared drawing that `which` picks (those placed before
 * the engine's own labels, or the rest) in the pane's room.
 */
export function placeShapeLabels(
  c: CanvasRenderingContext2D,
  prepared: PreparedShape,
  ctx: DrawingRenderContext,
  theme: ChartTheme,
  fonts: RenderFonts,
  room: LabelRoom | null,
  which: 'first' | 'rest' | 'all' = 'all',
): void {
  const picked = prepared.labels.filter((l) => l.avoid && (which === 'all' || (which === 'first') === (l.first === true)));
  if (picked.length === 0) return;
  for (const [l, at] of placeLevelLabels(c, picked, ctx, theme, fonts, room, levelLines(prepared.shape))) {
    prepared.placed.set(l, at?.label ?? null);
    if (at) prepared.boxes.set(l, at.box);
  }
}

/** Paints a drawing and answers the boxes it covers on the plot: its body and each label it
 *  wrote. `prepared`, when given, is its geometry for this frame with its labels placed. */
export function renderDrawing(
  c: CanvasRenderingContext2D,
  d: DrawingObject,
  pr: DrawingProjection,
  ctx: DrawingRenderContext,
  theme: ChartTheme,
  fonts: RenderFonts,
  flags: RenderFlags,
  badges: BadgeCollector | null,
  showLabels = true,
  room: LabelRoom | null = null,
  prepared: PreparedShape | null = null,
): Rect[] {
  const covered: Rect[] = [];
  c.save();
  if (flags.draft) c.globalAlpha = 0.82;
  const base = c.globalAlpha;
  const width = strokeWidthOf(d, flags.selected);
  const dash = d.style.lineDash && d.style.lineDash.length > 0 ? d.style.lineDash : [];
  if (isAnnotationKind(d.kind)) {
    const box = renderAnnotation(c, d, pr, ctx, theme, flags.selected, width, dash);
    if (box) covered.push(box);
  } else if (d.kind === 'Text') {
    const box = renderText(c, d, pr, ctx, fonts, flags);
    if (box) covered.push(box);
  } else {
    let ready = prepared;
    if (!ready) {
      ready = prepareShape(d, pr, ctx, flags, showLabels)!;
      placeShapeLabels(c, ready, ctx, theme, fonts, room);
    }
    const { shape, labels, placed, boxes } = ready;
    const body = bodyBox(shape, ctx.plotRect);
    if (body) covered.push(body);
    for (const f of shape.fills) {
      c.globalAlpha = base * (f.alpha ?? 1);
      c.fillStyle = themeColour(theme, f.color);
      c.beginPath();
      c.moveTo(f.pts[0]!.x, f.pts[0]!.y);
      for (let i = 1; i < f.pts.length; i++) c.lineTo(f.pts[i]!.x, f.pts[i]!.y);
      c.closePath();
      c.fill();
    }
    for (const s of shape.strokes) {
      c.globalAlpha = base * (s.alpha ?? 1);
      c.lineCap = s.round ? 'round' : 'butt';
      c.lineJoin = s.round ? 'round' : 'bevel';
      strokePolyline(c, s.pts, themeColour(theme, s.color), s.width ?? width, s.dash ?? dash);
    }
    c.globalAlpha = base;
    c.lineCap = 'butt';
    c.lineJoin = 'bevel';
    for (const l of labels) {
      const at = placed.get(l);
      if (at === null) continue;
      const written = at ?? l;
      paintLabel(c, written, ctx, theme, fonts);
      covered.push(boxes.get(l) ?? labelBox(c, written, ctx, theme, fonts));
    }
    if (badges) for (const b of shape.badges) badges(b);
  }
  c.restore();
  return covered;
}

/** The drawing's own level lines: its horizontal segments, which its labels of bare text
 *  keep off. (Another drawing's lines are its own business: two drawings at one price
 *  would otherwise push each other's labels away.) */
function levelLines(shape: DrawingShape): Rect[] {
  const out: Rect[] = [];
  for (const st of shape.strokes) {
    if (st.pts.length !== 2) continue;
    const [a, b] = [st.pts[0]!, st.pts[1]!];
    if (Math.abs(a.y - b.y) < 0.5 && Math.abs(a.x - b.x) >= 1) out.push(levelLineBox(a.x, b.x, (a.y + b.y) / 2));
  }
  return out;
}

/** What a drawing's strokes and fills span on the plot, or null when none of it shows. */
function bodyBox(shape: DrawingShape, plot: Rect): Rect | null {
  let [x0, y0, x1, y1] = [Infinity, Infinity, -Infinity, -Infinity];
  const add = (pts: readonly { x: number; y: number }[]) => {
    for (const p of pts) {
      if (!Number.isFinite(p.x) || !Number.isFinite(p.y)) continue;
      x0 = Math.min(x0, p.x);
      y0 = Math.min(y0, p.y);
      x1 = Math.max(x1, p.x);
      y1 = Math.max(y1, p.y);
    }
  };
  for (const st of shape.strokes) add(st.pts);
  for (const f of shape.fills) add(f.pts);
  const left = Math.max(x0, plot.x);
  const top = Math.max(y0, plot.y);
  const right = Math.min(x1, plot.x + plot.width);
  const bottom = Math.min(y1, plot.y + plot.height);
  return right >= left && bottom >= top ? { x: left, y: top, width: right - left, height: bottom - top } : null;
}

// The label font's size, for the height of a label's box.
const LABEL_FONT_PX = 10.5;
// How far beyond the end of its line a level label may stand.
const PAST_END = 6;

/**
 * The box a label takes on the plot where it is written: a boxed label's box, a pill, or
 * its bare text.
 */
function labelBox(c: CanvasRenderingContext2D, l: Label, ctx: DrawingRenderContext, theme: ChartTheme, fonts: RenderFonts, text = l.text): Rect {
  const font = labelFont(l, theme, fonts);
  if (l.box) {
    const plot = ctx.plotRect;
    const w = boxWidth(c, font, l.box, l.box.lines && text === l.text ? undefined : text);
    const left = Math.max(plot.x + l.box.keepInside, Math.min(plot.x + plot.width - l.box.keepInside - w, l.x - w / 2));
    return { x: left, y: l.y - l.box.height / 2, width: w, height: l.box.height };
  }
  // A pill is its text with 4 px of its background on each side, 15 px high, around its
  // middle (see drawLabelPill).
  const pad = l.background ? 4 : 0;
  const width = textWidth(c, font, text) + 2 * pad;
  const height = l.background ? 15 : Math.ceil((l.fontSize ?? LABEL_FONT_PX) * 1.2);
  const align = alignOf(l);
  const left = (align === 'center' ? l.x - width / 2 : align === 'right' ? l.x - width : l.x) - (align === 'left' ? pad : align === 'right' ? -pad : 0);
  const baseline = l.background ? 'middle' : (l.baseline ?? 'middle');
  const top = baseline === 'bottom' ? l.y - height : baseline === 'top' ? l.y : l.y - height / 2;
  return { x: left, y: top, width, height };
}

/** The width of a boxed label: its widest text and the padding either side. `text` stands
 *  for the box's own text or lines. */
function boxWidth(c: CanvasRenderingContext2D, font: string, box: NonNullable<Label['box']>, text: string | undefined): number {
  if (text !== undefined || !box.lines) return Math.ceil(textWidth(c, font, text ?? '') + 2 * box.pad);
  let widest = 0;
  for (const line of box.lines) widest = Math.max(widest, textWidth(c, font, line.text));
  return Math.ceil(widest + 2 * box.pad);
}

const alignOf = (l: Label): 'left' | 'center' | 'right' => (l.align === 'center' ? 'center' : l.align === 'right' || l.align === 'end' ? 'right' : 'left');

/**
 * The level labels of one drawing placed in the pane's room, clear of the engine's own
 * labels, the legend, the labels placed before and, for labels of bare text, the level
 * lines of their drawing and of the plans: each as it is to be written (moved, or in its
 * short form), or null where there is no room for it; the levels of higher rank first.
 * Labels that do not avoid others are not in the answer.
 */
function placeLevelLabels(
  c: CanvasRenderingContext2D,
  labels: readonly Label[],
  ctx: DrawingRenderContext,
  theme: ChartTheme,
  fonts: RenderFonts,
  given: LabelRoom | null,
  ownLines: readonly Rect[],
): Map<Label, { label: Label; box: Rect } | null> {
  const out = new Map<Label, { label: Label; box: Rect } | null>();
  const level = labels.filter((l) => l.avoid);
  if (level.length === 0) return out;
  const room = given ?? { bounds: ctx.plotRect, taken: [] };
  const plot = ctx.plotRect;
  const requests: LabelRequest[] = level.map((l) => {
    const box = labelBox(c, l, ctx, theme, fonts);
    const shorter = shortForms(l).map((text) => labelBox(c, l, ctx, theme, fonts, text).width);
    if (l.box) {
      // A boxed label stays in its band and within the drawing's stretch, as far inside
      // the plot as it is painted; one with a place on the other side of its line may go
      // there too, but never lies across the line.
      const inset = l.box.keepInside;
      const from = Math.max(plot.x + inset, Math.min(l.along?.[0] ?? box.x, box.x));
      const to = Math.min(plot.x + plot.width - inset, Math.max(l.along?.[1] ?? box.x + box.width, box.x + box.width));
      const [top, bottom] = l.band ?? [box.y, box.y + box.height];
      return {
        box, priority: l.rank ?? 0, shorter, align: 'center', slideX: to - from, slideY: l.reach ?? 0, flipDy: l.flip ?? 0,
        keepOff: l.flip !== undefined ? l.lineY : undefined,
        within: { x: from, y: Math.min(top, box.y), width: to - from, height: Math.max(bottom, box.y + box.height) - Math.min(top, box.y) },
      };
    }
    const height = box.height;
    const baseline = l.background ? 'middle' : (l.baseline ?? 'middle');
    // A label above its line may go below it and the other way round, 2 px off the line;
    // along its line anywhere; up or down no further than beside where it was.
    const flipDy = baseline === 'bottom' ? height + 4 : baseline === 'top' ? -(height + 4) : 0;
    const request: LabelRequest = {
      box, priority: l.rank ?? 0, shorter, align: alignOf(l), flipDy,
      slideX: plot.width, slideY: l.reach ?? 2 * height, clearOfLines: !l.background, lineY: l.lineY,
    };
    // Sliding along its line keeps it on the line; bare text may also stand just past one
    // of its ends, where it reads as the line's continuation.
    if (l.along) {
      const past = l.background ? 0 : box.width + PAST_END;
      const from = Math.min(l.along[0] - past, box.x);
      const to = Math.max(l.along[1] + past, box.x + box.width);
      request.within = { x: from, y: room.bounds.y, width: to - from, height: room.bounds.height };
    }
    return request;
  });
  const placed = placeInRoom(room, requests, ownLines);
  level.forEach((l, k) => {
    const p = placed[k]!;
    if (p.dropped) {
      out.set(l, null);
      return;
    }
    const text = p.form > 0 ? shortForms(l)[p.form - 1]! : l.text;
    if (l.box) {
      out.set(l, { label: { ...l, x: p.box.x + p.box.width / 2, y: p.box.y + p.box.height / 2, text }, box: p.box });
      return;
    }
    const { dx, dy } = placedShift(requests[k]!, p);
    out.set(l, { label: { ...l, x: l.x + dx, y: l.y + dy, text }, box: p.box });
  });
  return out;
}

const shortForms = (l: Label): readonly string[] => (l.short === undefined ? [] : typeof l.short === 'string' ? [l.short] : l.short);

const labelFont = (l: Label, theme: ChartTheme, fonts: RenderFonts): string => l.font ?? (l.fontSize ? `${l.fontSize}px ${theme.monoFontFamily}` : fonts.label);

function paintLabel(c: CanvasRenderingContext2D, l: Label, ctx: DrawingRenderContext, theme: ChartTheme, fonts: RenderFonts): void {
  const font = labelFont(l, theme, fonts);
  const colour = themeColour(theme, l.color);
  if (l.box) {
    const bx = l.box;
    const w = boxWidth(c, font, bx, bx.lines ? undefined : l.text);
    c.font = font;
    const plot = ctx.plotRect;
    const left = Math.max(plot.x + bx.keepInside, Math.min(plot.x + plot.width - bx.keepInside - w, l.x - w / 2));
    const top = l.y - bx.height / 2;
    c.fillStyle = themeColour(theme, bx.fill);
    c.fillRect(Math.round(left), Math.round(top), w, bx.height);
    if (bx.border) {
      c.strokeStyle = themeColour(theme, bx.border);
      c.lineWidth = 1;
      c.setLineDash([]);
      c.strokeRect(Math.round(left) + 0.5, Math.round(top) + 0.5, w - 1, bx.height - 1);
    }
    c.textAlign = 'center';
    c.textBaseline = 'middle';
    const cx = left + w / 2;
    if (bx.lines) {
      for (const line of bx.lines) {
        if (line.text === '') continue;
        c.fillStyle = themeColour(theme, line.color);
        c.fillText(line.text, cx, top + line.dy);
      }
    } else {
      c.fillStyle = colour;
      c.fillText(l.text, cx, top + bx.height / 2 + 0.5);
    }
    return;
  }
  if (l.background) {
    const tw = l.align === 'center' || l.align === 'right' ? textWidth(c, font, l.text) : 0;
    c.font = font;
    const left = l.align === 'center' ? l.x - tw / 2 : l.align === 'right' ? l.x - tw : l.x;
    drawLabelPill(c, left, l.y, l.text, colour, font, themeColour(theme, l.background));
    return;
  }
  if (l.clip) {
    c.save();
    c.beginPath();
    c.rect(l.clip.x, l.clip.y, l.clip.width, l.clip.height);
    c.clip();
  }
  c.font = font;
  c.fillStyle = colour;
  c.textAlign = l.align ?? 'left';
  c.textBaseline = l.baseline ?? 'middle';
  const { x, y } = l;
  if (l.halo) {
    c.save();
    c.strokeStyle = theme.background;
    c.lineWidth = 3;
    c.lineJoin = 'round';
    c.strokeText(l.text, x, y);
    c.restore();
  }
  c.fillText(l.text, x, y);
  if (l.clip) c.restore();
}

function renderAnnotation(
  c: CanvasRenderingContext2D,
  d: DrawingObject,
  pr: DrawingProjection,
  ctx: DrawingRenderContext,
  theme: ChartTheme,
  expanded: boolean,
  width: number,
  dash: number[],
): Rect | null {
  const plot = ctx.plotRect;
  const m = Math.max(24, width + 8);
  const last = pr.anchorScreen[pr.anchorScreen.length - 1]!;
  const first = pr.anchorScreen[0]!;
  const right = plot.x + plot.width + m;
  const top = plot.y - m;
  if (last.x > right && first.x > right) return null;
  if (last.y < top && first.y < top) return null;
  const box = annotationBox(d.kind, d, pr, ctx, expanded);
  const xs = [box.x, box.x + box.width, box.origin.x];
  const ys = [box.y, box.y + box.height, box.origin.y];
  if (Math.max(...xs) < plot.x - m || Math.min(...xs) > right || Math.max(...ys) < top || Math.min(...ys) > plot.y + plot.height + m) return null;
  const covered = { x: Math.min(...xs), y: Math.min(...ys), width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) };
  const key = d.style.annotation?.assetKey;
  const image = d.kind === 'Image' && key ? ctx.drawingImage?.(key) : undefined;
  if (image) {
    c.drawImage(image, box.x, box.y, box.width, box.height);
    return covered;
  }
  if (box.hasLeader) strokePolyline(c, [box.origin, box.point], d.style.color, width, dash);
  c.fillStyle = d.style.fillColor ?? theme.panelBackground;
  c.fillRect(box.x, box.y, box.width, box.height);
  c.setLineDash([]);
  c.strokeStyle = d.style.color;
  c.lineWidth = width;
  if (BORDERED.has(d.kind)) c.strokeRect(box.x, box.y, box.width, box.height);
  c.font = annotationFont(d);
  c.fillStyle = d.style.color;
  c.textBaseline = 'middle';
  const align = d.style.annotation?.align ?? 'left';
  box.cells.forEach((row, r) => {
    let x = box.x;
    const y = box.y + r * box.lineHeight + 2;
    row.forEach((cell, col) => {
      const cw = box.columnWidths[col] ?? 0;
      if (d.kind === 'Table') c.strokeRect(x, y, cw, box.lineHeight);
      c.textAlign = align === 'right' ? 'right' : align === 'center' ? 'center' : 'left';
      c.fillText(cell, align === 'right' ? x + cw - 5 : align === 'center' ? x + cw / 2 : x + 5, y + box.lineHeight / 2);
      x += cw;
    });
  });
  return covered;
}

function renderText(c: CanvasRenderingContext2D, d: DrawingObject, pr: DrawingProjection, ctx: DrawingRenderContext, fonts: RenderFonts, flags: RenderFlags): Rect | null {
  const font = d.style.annotation ? annotationFont(d, 12) : fonts.text;
  c.font = font;
  const box = textBox(d, pr.anchorScreen[0]!, (s) => (ctx.measureFont ? ctx.measureFont(s, font) : c.measureText(s).width));
  const plot = ctx.plotRect;
  if (box.x > plot.x + plot.width || box.x + box.width < plot.x || box.y > plot.y + plot.height || box.y + box.height < plot.y) return null;
  const [x, y, w, h] = [Math.round(box.x), Math.round(box.y), Math.round(box.width), Math.round(box.height)];
  c.fillStyle = d.style.fillColor ?? 'rgba(19, 25, 38, 0.88)';
  c.fillRect(x, y, w, h);
  c.setLineDash([]);
  c.strokeStyle = flags.selected || flags.hovered ? '#38bdf8' : withAlpha(d.style.color, 0.55);
  c.lineWidth = flags.selected ? 1.5 : 1;
  c.strokeRect(x + 0.5, y + 0.5, w - 1, h - 1);
  c.fillStyle = d.style.color;
  c.fillRect(x, y, 2.5, h);
  const align = d.style.annotation?.align ?? 'left';
  c.textAlign = align === 'right' ? 'right' : align === 'center' ? 'center' : 'left';
  c.textBaseline = 'top';
  const tx = align === 'right' ? box.x + box.width - 8 : align === 'center' ? box.x + box.width / 2 : box.x + 8;
  box.lines.forEach((line, i) => c.fillText(line, tx, box.y + 5 + i * box.lineHeight));
  return { x: box.x, y: box.y, width: box.width, height: box.height };
}

export function drawDrawingHandles(
  c: CanvasRenderingContext2D,
  d: DrawingObject,
  pr: DrawingProjection,
  ctx: DrawingRenderContext,
  theme: ChartTheme,
  hoveredHandle: number,
  flags: { selected?: boolean; draft?: boolean } = {},
): void {
  c.save();
  c.setLineDash([]);
  c.globalAlpha = 1;
  const area = d.kind === 'VLine' ? ctx.allPanesRect : ctx.plotRect;
  const outline = d.locked ? '#94a3b8' : flags.draft ? d.style.color : '#38bdf8';
  let first: { x: number; y: number } | undefined;
  for (const h of drawingHandles(d, pr, ctx)) {
    if (h.x < area.x - 12 || h.x > area.x + area.width + 12 || h.y < area.y - 12 || h.y > area.y + area.height + 12) continue;
    first ??= h;
    const hot = h.handleIndex === hoveredHandle;
    const r = hot ? 5.5 : 4.2;
    c.fillStyle = hot ? '#38bdf8' : theme.background;
    c.strokeStyle = outline;
    c.lineWidth = 2;
    c.beginPath();
    if (d.kind === 'Rect' && h.handleIndex >= 4) c.rect(h.x - r, h.y - r, 2 * r, 2 * r);
    else c.arc(h.x, h.y, r, 0, Math.PI * 2);
    c.fill();
    c.stroke();
  }
  if (first && d.locked && flags.selected) drawLabelPill(c, first.x + 10, first.y - 10, 'LOCKED', '#94a3b8', `700 9.5px ${theme.monoFontFamily}`, theme.background);
  c.restore();
}
