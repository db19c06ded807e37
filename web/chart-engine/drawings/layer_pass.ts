// The drawings layer of a frame: every drawing and the draft inside a clip to the main
// plot, then the vertical lines across all panes, then the axis badges the drawings
// asked for. Badges and vertical lines are collected while drawing and painted once
// each afterwards, with one clip each.

import { drawingPricesAt, isVisibleOnTimeframe, type DrawingObject } from '../drawing_model';
import type { LabelRoom } from '../label_placement';
import type { ChartLayout, Rect } from '../panes';
import type { ChartTheme } from '../theme';
import { formatDateTime } from '../time_scale';
import { alignStroke, drawAxisBadge, drawLabelPill, projectDrawing, type DrawingProjection, type DrawingRenderContext } from './primitives';
import { drawDrawingHandles, placeShapeLabels, prepareShape, renderDrawing, strokeWidthOf, type PreparedShape } from './render';

export interface DrawingRenderState {
  drawings: readonly DrawingObject[];
  draft: DrawingObject | null;
  selectedId: string | null;
  hoveredId: string | null;
  hoveredHandle: number;
  hideAll: boolean;
}

export function contrastTextColor(colour: string): string {
  if (!colour.startsWith('#')) return '#0b0e14';
  const hex = colour.slice(1);
  let r = 56, g = 189, b = 248;
  if (hex.length === 3 && /^[0-9a-f]{3}$/i.test(hex)) [r, g, b] = [...hex].map((h) => parseInt(h + h, 16)) as [number, number, number];
  else if (hex.length === 6 && /^[0-9a-f]{6}$/i.test(hex)) [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
  const lum = (0.299 * r + 0.587 * g + 0.114 * b) / 255;
  return lum < 0.52 ? '#f8fafc' : '#0b0e14';
}

interface VerticalLine {
  drawing: DrawingObject;
  projection: DrawingProjection;
  x: number;
  selected: boolean;
  hovered: boolean;
  isDraft: boolean;
}

export interface DrawingsPassInput {
  layout: ChartLayout;
  theme: ChartTheme;
  ctx: DrawingRenderContext;
  state: DrawingRenderState | null;
  clear: boolean;
  alertDrawingIds?: ReadonlySet<string>;
  highlightedIds?: ReadonlySet<string>;
  showLabels?: boolean;
  /** The main pane's room for labels, with what the engine's own labels (painted after the
   *  drawings) and the legend already take: level labels are placed in what is left. */
  labelRoom?: LabelRoom;
  /** Filled with what each drawing covers on the plot: its body and the labels it wrote. */
  covered?: Map<string, Rect[]>;
}

function bell(c: CanvasRenderingContext2D, x: number, y: number, colour: string): void {
  c.strokeStyle = colour;
  c.lineWidth = 1.5;
  c.setLineDash([]);
  c.beginPath();
  c.moveTo(x - 5, y);
  c.lineTo(x - 4, y - 2);
  c.arc(x, y - 3, 4, Math.PI, 0);
  c.lineTo(x + 5, y);
  c.closePath();
  c.moveTo(x - 1.5, y + 2);
  c.lineTo(x + 1.5, y + 2);
  c.stroke();
}

const passFonts = (theme: ChartTheme) => ({ label: `600 10.5px ${theme.monoFontFamily}`, text: `500 12px ${theme.fontFamily}` });

/** One drawing of a frame: what it is drawn as and, for the line, level and shape kinds,
 *  its geometry with its level labels as placed. */
export interface FrameDrawing {
  d: DrawingObject;
  /** `d`, or its copy in the magnet colour while an alert flashes it. */
  painted: DrawingObject;
  isDraft: boolean;
  pr: DrawingProjection;
  selected: boolean;
  hovered: boolean;
  shape: PreparedShape | null;
}

/**
 * The drawings a frame shows, in paint order (the draft last), with their geometry; null
 * when the pass draws none. Their labels are placed next (`placeFrameLabels`), so that the
 * engine's own labels can be placed among them in the order of what can move least.
 */
export function prepareFrameDrawings(input: DrawingsPassInput): FrameDrawing[] | null {
  const { layout, theme, ctx, state } = input;
  const highlighted = input.highlightedIds ?? new Set<string>();
  if (!state || (state.hideAll && highlighted.size === 0) || ctx.buffer.length <= 0) return null;
  if (state.drawings.length === 0 && !state.draft) return null;
  if (layout.plotRect.height <= 0) return null;
  const out: FrameDrawing[] = [];
  const add = (d: DrawingObject, isDraft: boolean) => {
    const flash = !isDraft && highlighted.has(d.id);
    if (!isDraft && !flash && (state.hideAll || d.hidden || !isVisibleOnTimeframe(d, ctx.timeframe))) return;
    const pr = projectDrawing(d, ctx);
    if (!pr) return;
    const selected = !isDraft && d.id === state.selectedId;
    const hovered = !isDraft && d.id === state.hoveredId;
    const painted = flash ? { ...d, style: { ...d.style, color: theme.magnetColor, lineWidth: d.style.lineWidth + 2 } } : d;
    const shape = d.kind === 'VLine' ? null : prepareShape(painted, pr, ctx, { selected, hovered, draft: isDraft }, input.showLabels ?? true);
    out.push({ d, painted, isDraft, pr, selected, hovered, shape });
  };
  for (const d of state.drawings) add(d, false);
  if (state.draft) add(state.draft, true);
  return out;
}

/** Places the level labels `which` picks of every drawing of the frame in `room`, in paint
 *  order: an earlier drawing keeps its labels' places. */
export function placeFrameLabels(c: CanvasRenderingContext2D, input: DrawingsPassInput, drawings: readonly FrameDrawing[], room: LabelRoom, which: 'first' | 'rest' | 'all'): void {
  const fonts = passFonts(input.theme);
  for (const f of drawings) if (f.shape) placeShapeLabels(c, f.shape, input.ctx, input.theme, fonts, room, which);
}

/**
 * Draws the drawings layer. `prepared`, when given, is the frame's drawings with their
 * labels placed; without it the pass places them itself in the input's room.
 */
export function drawDrawingsPass(c: CanvasRenderingContext2D, input: DrawingsPassInput, prepared?: FrameDrawing[] | null): void {
  const { layout, theme, ctx, state } = input;
  if (input.clear) c.clearRect(0, 0, layout.totalWidth, layout.totalHeight);
  const plot = layout.plotRect;
  let drawings = prepared;
  if (drawings === undefined) {
    drawings = prepareFrameDrawings(input);
    // One room for every drawing's level labels, so that two retracements' labels keep
    // clear of each other too.
    if (drawings) placeFrameLabels(c, input, drawings, input.labelRoom ?? { bounds: plot, taken: [] }, 'all');
  }
  if (!drawings || !state) return;
  const fonts = passFonts(theme);
  const priceBadges: Array<{ y: number; text: string; bg: string }> = [];
  const dateBadges: Array<{ x: number; text: string; bg: string }> = [];
  const verticals: VerticalLine[] = [];
  const alerts = input.alertDrawingIds ?? new Set<string>();

  c.save();
  c.beginPath();
  c.rect(plot.x, plot.y, plot.width, plot.height);
  c.clip();
  c.lineCap = 'butt';
  c.lineJoin = 'bevel';
  for (const { d, painted, isDraft, pr, selected, hovered, shape } of drawings) {
    const active = selected || hovered || isDraft;
    const badge = d.style.measurement?.dateBadge;
    if (d.kind === 'CrossLine' && badge === true && active) dateBadges.push({ x: pr.anchorScreen[0]!.x, text: formatDateTime(d.anchors[0]!.utcMs, ctx.timezone), bg: d.style.color });
    if (d.kind === 'VLine') {
      const x = pr.anchorScreen[0]!.x;
      const slack = Math.max(2, d.style.lineWidth);
      if (x >= plot.x - slack && x <= plot.x + plot.width + slack) verticals.push({ drawing: d, projection: pr, x, selected, hovered, isDraft });
      if (active && badge !== false) dateBadges.push({ x, text: formatDateTime(d.anchors[0]!.utcMs, ctx.timezone), bg: d.style.color });
      continue;
    }
    if (alerts.has(d.id)) {
      const bx = Math.max(plot.x + 10, Math.min(plot.x + plot.width - 16, pr.anchorScreen[0]!.x + 16));
      const prices = drawingPricesAt(d, ctx.timeScale.coordinateToFloatIndex(bx - plot.x), pr.anchorIndices, pr.adjRatio);
      const price = prices.main ?? prices.mid ?? Object.values(prices)[0];
      if (price !== undefined && Number.isFinite(price)) bell(c, bx, plot.y + ctx.priceScale.priceToCoordinate(price) - 6, theme.magnetColor);
    }
    const covered = renderDrawing(c, painted, pr, ctx, theme, fonts, { selected, hovered, draft: isDraft }, (b) => priceBadges.push(b), input.showLabels ?? true, null, shape);
    if (!isDraft) input.covered?.set(d.id, covered);
    if (active) drawDrawingHandles(c, d, pr, ctx, theme, hovered ? state.hoveredHandle : -1, { selected, draft: isDraft });
  }
  c.restore();

  if (verticals.length > 0) {
    const all = layout.allPanesRect;
    c.save();
    c.beginPath();
    c.rect(all.x, all.y, all.width, all.height);
    c.clip();
    for (const v of verticals) {
      const d = v.drawing;
      const x = alignStroke(v.x, layout.dpr);
      c.strokeStyle = d.style.color;
      c.lineWidth = v.selected ? strokeWidthOf(d, true) : d.style.lineWidth;
      c.setLineDash(d.style.lineDash && d.style.lineDash.length > 0 ? d.style.lineDash : []);
      c.beginPath();
      c.moveTo(x, all.y);
      c.lineTo(x, all.y + all.height);
      c.stroke();
      c.setLineDash([]);
      if (d.name) drawLabelPill(c, x + 5, plot.y + 18, d.name, d.style.color, fonts.label, theme.background);
      if (v.selected || v.hovered || v.isDraft) drawDrawingHandles(c, d, v.projection, ctx, theme, v.hovered ? state.hoveredHandle : -1, { selected: v.selected, draft: v.isDraft });
    }
    c.restore();
  }

  if (priceBadges.length > 0) {
    const axis = layout.priceAxisRect;
    c.save();
    c.beginPath();
    c.rect(axis.x, axis.y, axis.width, axis.height);
    c.clip();
    for (const b of priceBadges) drawAxisBadge(c, axis, b.y, b.text, b.bg, contrastTextColor(b.bg), theme.monoFontFamily);
    c.restore();
  }

  if (dateBadges.length > 0) {
    const all = layout.allPanesRect;
    const axis = layout.timeAxisRect;
    c.save();
    c.font = fonts.label;
    for (const b of dateBadges) {
      const w = c.measureText(b.text).width + 12;
      const h = axis.height - 4;
      const left = Math.max(all.x + 2, Math.min(all.x + all.width - layout.timeAxisReserve - w - 2, b.x - w / 2));
      const top = axis.y + 2;
      c.fillStyle = b.bg;
      c.fillRect(Math.round(left), Math.round(top), Math.round(w), Math.round(h));
      c.fillStyle = contrastTextColor(b.bg);
      c.textAlign = 'center';
      c.textBaseline = 'middle';
      c.fillText(b.text, left + w / 2, top + h * 0.52);
    }
    c.restore();
  }
}
