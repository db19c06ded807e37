// Paints one drawing from its geometry: the fills, strokes and labels of `drawingShape`,
// the boxes of annotation and text drawings, and the selection handles.

import { isAnnotationKind, type DrawingObject } from '../drawing_model';
import type { ChartTheme } from '../theme';
import { placeInRoom, placedShift, type LabelRequest, type LabelRoom } from '../label_placement';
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
import { THEME_BACKGROUND, THEME_DOWN, THEME_PANEL, THEME_TEXT, THEME_UP, type Label } from './shape_builder';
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
): void {
  c.save();
  if (flags.draft) c.globalAlpha = 0.82;
  const base = c.globalAlpha;
  const width = strokeWidthOf(d, flags.selected);
  const dash = d.style.lineDash && d.style.lineDash.length > 0 ? d.style.lineDash : [];
  if (isAnnotationKind(d.kind)) renderAnnotation(c, d, pr, ctx, theme, flags.selected, width, dash);
  else if (d.kind === 'Text') renderText(c, d, pr, ctx, fonts, flags);
  else {
    const shape = drawingShape(d, pr, ctx, flags.selected || flags.hovered || flags.draft, flags.selected);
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
    const shown = shape.labels.filter((l) => showLabels || !l.optional);
    const placed = placeLevelLabels(c, shown, ctx, theme, fonts, room);
    for (const l of shown) {
      const at = placed.get(l);
      if (at !== null) paintLabel(c, at ?? l, ctx, theme, fonts);
    }
    if (badges) for (const b of shape.badges) badges(b);
  }
  c.restore();
}

// The label font's size, for the height of a label's box.
const LABEL_FONT_PX = 10.5;

/**
 * The level labels of one drawing placed in the pane's room, clear of the engine's own
 * labels, the legend and the labels placed before: each as it is to be written (moved, or
 * in its short form), or null where there is no room for it; the levels of higher rank
 * first. Labels that do not avoid others are not in the answer.
 */
function placeLevelLabels(
  c: CanvasRenderingContext2D,
  labels: readonly Label[],
  ctx: DrawingRenderContext,
  theme: ChartTheme,
  fonts: RenderFonts,
  given: LabelRoom | null,
): Map<Label, Label | null> {
  const out = new Map<Label, Label | null>();
  const level = labels.filter((l) => l.avoid);
  if (level.length === 0) return out;
  const room = given ?? { bounds: ctx.plotRect, taken: [] };
  const requests: LabelRequest[] = level.map((l) => {
    c.font = labelFont(l, theme, fonts);
    // A pill is its text with 4 px of its background on each side, 15 px high, around
    // its middle (see drawLabelPill).
    const pad = l.background ? 4 : 0;
    const width = c.measureText(l.text).width + 2 * pad;
    const height = l.background ? 15 : Math.ceil((l.fontSize ?? LABEL_FONT_PX) * 1.2);
    const align = l.align === 'center' ? 'center' : l.align === 'right' || l.align === 'end' ? 'right' : 'left';
    const left = (align === 'center' ? l.x - width / 2 : align === 'right' ? l.x - width : l.x) - (align === 'left' ? pad : align === 'right' ? -pad : 0);
    const baseline = l.background ? 'middle' : (l.baseline ?? 'middle');
    const top = baseline === 'bottom' ? l.y - height : baseline === 'top' ? l.y : l.y - height / 2;
    // A label above its line may go below it and the other way round, 2 px off the line;
    // along its line anywhere; up or down no further than beside where it was.
    const flipDy = baseline === 'bottom' ? height + 4 : baseline === 'top' ? -(height + 4) : 0;
    const shorter = l.short !== undefined ? [c.measureText(l.short).width + 2 * pad] : [];
    const request: LabelRequest = {
      box: { x: left, y: top, width, height }, priority: l.rank ?? 0, shorter, align, flipDy,
      slideX: ctx.plotRect.width, slideY: l.reach ?? 2 * height,
    };
    // Sliding along its line keeps it on the line, as far as the label already reached.
    if (l.along) {
      const from = Math.min(l.along[0], left);
      const to = Math.max(l.along[1], left + width);
      request.within = { x: from, y: room.bounds.y, width: to - from, height: room.bounds.height };
    }
    return request;
  });
  const placed = placeInRoom(room, requests);
  level.forEach((l, k) => {
    const p = placed[k]!;
    if (p.dropped) {
      out.set(l, null);
      return;
    }
    const { dx, dy } = placedShift(requests[k]!, p);
    out.set(l, { ...l, x: l.x + dx, y: l.y + dy, text: p.form > 0 ? l.short! : l.text });
  });
  return out;
}

const labelFont = (l: Label, theme: ChartTheme, fonts: RenderFonts): string => l.font ?? (l.fontSize ? `${l.fontSize}px ${theme.monoFontFamily}` : fonts.label);

function paintLabel(c: CanvasRenderingContext2D, l: Label, ctx: DrawingRenderContext, theme: ChartTheme, fonts: RenderFonts): void {
  const font = labelFont(l, theme, fonts);
  const colour = themeColour(theme, l.color);
  if (l.box) {
    const bx = l.box;
    c.font = font;
    const texts = bx.lines ? bx.lines.map((x) => x.text) : [l.text];
    const w = Math.ceil(Math.max(...texts.map((t) => c.measureText(t).width)) + 2 * bx.pad);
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
    c.font = font;
    const left = l.align === 'center' ? l.x - c.measureText(l.text).width / 2 : l.align === 'right' ? l.x - c.measureText(l.text).width : l.x;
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
): void {
  const plot = ctx.plotRect;
  const m = Math.max(24, width + 8);
  const last = pr.anchorScreen[pr.anchorScreen.length - 1]!;
  const first = pr.anchorScreen[0]!;
  const right = plot.x + plot.width + m;
  const top = plot.y - m;
  if (last.x > right && first.x > right) return;
  if (last.y < top && first.y < top) return;
  const box = annotationBox(d.kind, d, pr, ctx, expanded);
  const xs = [box.x, box.x + box.width, box.origin.x];
  const ys = [box.y, box.y + box.height, box.origin.y];
  if (Math.max(...xs) < plot.x - m || Math.min(...xs) > right || Math.max(...ys) < top || Math.min(...ys) > plot.y + plot.height + m) return;
  const key = d.style.annotation?.assetKey;
  const image = d.kind === 'Image' && key ? ctx.drawingImage?.(key) : undefined;
  if (image) {
    c.drawImage(image, box.x, box.y, box.width, box.height);
    return;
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
}

function renderText(c: CanvasRenderingContext2D, d: DrawingObject, pr: DrawingProjection, ctx: DrawingRenderContext, fonts: RenderFonts, flags: RenderFlags): void {
  const font = d.style.annotation ? annotationFont(d, 12) : fonts.text;
  c.font = font;
  const box = textBox(d, pr.anchorScreen[0]!, (s) => (ctx.measureFont ? ctx.measureFont(s, font) : c.measureText(s).width));
  const plot = ctx.plotRect;
  if (box.x > plot.x + plot.width || box.x + box.width < plot.x || box.y > plot.y + plot.height || box.y + box.height < plot.y) return;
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
