// Paints one drawing from its geometry: strokes, fills and labels of `drawingShape`,
// the boxes of text and annotation drawings, and the selection handles.

import { isAnnotationKind, type DrawingObject } from '../../src/drawing-tools';
import type { ChartTheme } from '../theme';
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
): void {
  c.save();
  if (flags.draft) c.globalAlpha = 0.82;
  const width = strokeWidthOf(d, flags.selected);
  const dash = d.style.lineDash && d.style.lineDash.length > 0 ? d.style.lineDash : [];
  if (isAnnotationKind(d.kind)) renderAnnotation(c, d, pr, ctx, flags.selected);
  else if (d.kind === 'Text') renderText(c, d, pr, ctx);
  else {
    const shape = drawingShape(d, pr, ctx);
    for (const f of shape.fills) {
      c.fillStyle = f.color;
      c.beginPath();
      c.moveTo(f.pts[0]!.x, f.pts[0]!.y);
      for (let i = 1; i < f.pts.length; i++) c.lineTo(f.pts[i]!.x, f.pts[i]!.y);
      c.closePath();
      c.fill();
    }
    for (const s of shape.strokes) {
      const w = d.kind === 'Highlighter' ? d.style.lineWidth : s.width ?? width;
      if (d.kind === 'Brush' || d.kind === 'Highlighter') {
        c.lineCap = 'round';
        c.lineJoin = 'round';
      }
      strokePolyline(c, s.pts, s.color, w, s.dash ?? dash);
    }
    if (showLabels) {
      for (const l of shape.labels) {
        if (l.background) drawLabelPill(c, l.align === 'center' ? l.x - c.measureText(l.text).width / 2 : l.x, l.y, l.text, l.color, fonts.label, l.background);
        else {
          c.font = fonts.label;
          c.fillStyle = l.color;
          c.textAlign = l.align ?? 'left';
          c.textBaseline = 'middle';
          c.fillText(l.text, l.x, l.y);
        }
      }
    }
    if (badges) for (const b of shape.badges) badges(b);
  }
  c.restore();
  void theme;
}

function renderAnnotation(c: CanvasRenderingContext2D, d: DrawingObject, pr: DrawingProjection, ctx: DrawingRenderContext, expanded: boolean): void {
  const box = annotationBox(d.kind, d, pr, ctx, expanded);
  if (box.hasLeader) strokePolyline(c, [box.origin, box.point], d.style.color, 1);
  c.fillStyle = d.style.fillColor ?? '#202d41';
  c.fillRect(box.x, box.y, box.width, box.height);
  c.strokeStyle = withAlpha(d.style.color, 0.6);
  c.lineWidth = 1;
  c.strokeRect(box.x + 0.5, box.y + 0.5, box.width - 1, box.height - 1);
  c.font = annotationFont(d);
  c.fillStyle = d.style.color;
  c.textAlign = 'left';
  c.textBaseline = 'middle';
  box.cells.forEach((row, r) => {
    let x = box.x + 6;
    row.forEach((cell, col) => {
      c.fillText(cell, x, box.y + 2 + r * box.lineHeight + box.lineHeight / 2);
      x += box.columnWidths[col] ?? 0;
    });
  });
}

function renderText(c: CanvasRenderingContext2D, d: DrawingObject, pr: DrawingProjection, ctx: DrawingRenderContext): void {
  const font = annotationFont(d, 12);
  c.font = font;
  const box = textBox(d, pr.anchorScreen[0]!, (s) => (ctx.measureFont ? ctx.measureFont(s, font) : c.measureText(s).width));
  c.fillStyle = d.style.fillColor ?? 'rgba(19, 25, 38, 0.92)';
  c.fillRect(box.x, box.y, box.width, box.height);
  c.fillStyle = d.style.color;
  c.textAlign = 'left';
  c.textBaseline = 'middle';
  box.lines.forEach((line, i) => c.fillText(line, box.x + 8, box.y + 5 + i * box.lineHeight + box.lineHeight / 2));
}

export function drawDrawingHandles(
  c: CanvasRenderingContext2D,
  d: DrawingObject,
  pr: DrawingProjection,
  ctx: DrawingRenderContext,
  theme: ChartTheme,
  hoveredHandle: number,
): void {
  c.save();
  c.setLineDash([]);
  for (const h of drawingHandles(d, pr, ctx)) {
    const hot = h.handleIndex === hoveredHandle;
    c.fillStyle = hot ? d.style.color : theme.background;
    c.strokeStyle = d.style.color;
    c.lineWidth = 1.5;
    c.beginPath();
    if (d.kind === 'Rect' && h.handleIndex >= 4) c.rect(h.x - 4, h.y - 4, 8, 8);
    else c.arc(h.x, h.y, hot ? 5.5 : 4.5, 0, Math.PI * 2);
    c.fill();
    c.stroke();
  }
  c.restore();
}
