// What lies over the series. On the scene, drawn last: the last-price line and label and
// the last value of each sub-pane indicator on its axis. On sprites of their own, so that
// a pointer move redraws none of the scene: the hovered separator, the crosshair's lines,
// magnet marker and axis labels, the performance HUD and the replay veil. Each sprite
// piece names the area it covers and a key of what its picture depends on.

import type { BarBuffer } from './bar_buffer';
import type { PerfSnapshot } from './frame_scheduler';
import type { ChartIndicator } from './indicator_types';
import type { CrosshairState } from './interaction';
import type { ChartLayout, ChartPane, Rect } from './panes';
import { alignStroke, roundedRectPath, type Ctx } from './pixel';
import type { PriceScale } from './price_scale';
import { studyColor } from './readable_color';
import type { Draw } from './surfaces';
import type { ChartTheme } from './theme';
import { formatDateTime } from './time_scale';

export function drawPriceAxisLabel(ctx: Ctx, axis: Rect, y: number, text: string, bg: string, fg: string, mono: string): void {
  const top = Math.max(axis.y, Math.min(axis.y + axis.height - 20, Math.round(y - 10)));
  ctx.save();
  ctx.beginPath();
  ctx.rect(axis.x, axis.y, axis.width, axis.height);
  ctx.clip();
  ctx.fillStyle = bg;
  roundedRectPath(ctx, axis.x + 1, top, axis.width - 2, 20, 3);
  ctx.fill();
  ctx.fillStyle = fg;
  ctx.font = `600 11px ${mono}`;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, axis.x + 1 + 7, top + 20 * 0.52);
  ctx.restore();
}

/** The last value of a sub pane: the first indicator that has one decides, preferring a
 *  line series over the others. */
export function subPaneLastValue(indicators: readonly ChartIndicator[], paneId: string, lastBar: number): { value: number; color: string } | null {
  for (const ind of indicators) {
    if (!ind.visible || ind.paneId !== paneId) continue;
    let fallback: { value: number; color: string } | null = null;
    for (const s of ind.series) {
      const i = Math.min(lastBar, s.length - 1, s.values.length - 1);
      if (i < 0) continue;
      const v = s.values[i]!;
      if (!Number.isFinite(v)) continue;
      if (s.plotType === 'LINE') return { value: v, color: s.color };
      if (!fallback) fallback = { value: v, color: s.color };
    }
    if (fallback) return fallback;
  }
  return null;
}

export function hudLines(p: PerfSnapshot): [string, string, string] {
  return [
    `FPS: ${p.fps.toFixed(0).padStart(3, ' ')}  |  Frame: ${p.lastFrameMs.toFixed(2)}ms  (P99: ${p.p99FrameMs.toFixed(2)}ms)`,
    `Grid:${p.gridMs.toFixed(2)} Data:${p.dataMs.toFixed(2)} Drawings:${p.drawingsMs.toFixed(2)} Marks:${p.marksMs.toFixed(2)} ms`,
    `Bars: ${p.visibleBars}/${p.totalBars}  |  Feed: ${p.ticksPerSec.toFixed(0)} t/s  |  IPC: ${p.lastIpcMs.toFixed(2)}ms`,
  ];
}

export function hudFits(plot: Rect): boolean {
  return plot.width >= 380 && plot.height >= 160;
}

// ---- price marks (scene) --------------------------------------------------------------

export interface PriceMarksInput {
  layout: ChartLayout;
  theme: ChartTheme;
  buffer: BarBuffer;
  mainScale: PriceScale;
  panes: readonly ChartPane[];
  indicators: readonly ChartIndicator[];
  latestQuotePrice: number | null;
}

interface PriceMark {
  axis: Rect;
  y: number;
  text: string;
  bg: string;
  fg: string;
  /** The dashed line across the plot, for the last price. */
  line: { plot: Rect; color: string } | null;
}

function priceMarks(o: PriceMarksInput): PriceMark[] {
  const { layout, theme, buffer } = o;
  const panes = layout.panes;
  const main = panes[0];
  const n = buffer.length;
  const out: PriceMark[] = [];
  if (n === 0) return out;
  const last = n - 1;
  const price = o.latestQuotePrice ?? buffer.closes[last]!;
  const up = price >= buffer.opens[last]!;
  if (main && !main.hiddenByMaximize && main.plotRect.height > 0) {
    const plot = main.plotRect;
    const y = plot.y + o.mainScale.priceToCoordinate(price);
    if (Number.isFinite(y) && y >= plot.y && y <= plot.y + plot.height) {
      out.push({
        axis: main.priceAxisRect, y, text: o.mainScale.formatPrice(price), bg: up ? theme.lastPriceUpBg : theme.lastPriceDownBg, fg: '#ffffff',
        line: { plot, color: up ? theme.upColor : theme.downColor },
      });
    }
  }
  if (panes.length > 1 && o.panes.length === panes.length && o.indicators.length > 0) {
    for (let i = 1; i < panes.length; i++) {
      const m = panes[i]!;
      if (m.hiddenByMaximize || m.collapsed || m.plotRect.height < 28) continue;
      const found = subPaneLastValue(o.indicators, m.id, last);
      if (!found) continue;
      const scale = o.panes[i]!.priceScale;
      const y = m.plotRect.y + scale.priceToCoordinate(found.value);
      if (y < m.plotRect.y || y > m.plotRect.y + m.plotRect.height) continue;
      out.push({ axis: m.priceAxisRect, y, text: scale.formatPrice(found.value), bg: studyColor(theme, found.color), fg: '#0b0e14', line: null });
    }
  }
  return out;
}

/** Everything the price marks' pixels depend on beyond the layout and the theme. */
export function priceMarksKey(o: PriceMarksInput): unknown[] {
  const key: unknown[] = [];
  for (const m of priceMarks(o)) key.push(m.axis, m.y, m.text, m.bg, m.line?.color);
  return key;
}

/** The scene areas the price marks cover: their dashed line's row and the price axes. */
export function priceMarkAreas(o: PriceMarksInput): Rect[] {
  const out: Rect[] = [];
  for (const m of priceMarks(o)) {
    out.push({ x: m.axis.x, y: m.axis.y, width: o.layout.totalWidth - m.axis.x, height: m.axis.height });
    if (m.line) out.push({ x: m.line.plot.x, y: Math.floor(m.y) - 2, width: m.line.plot.width, height: 5 });
  }
  return out;
}

export function drawPriceMarks(ctx: Ctx, o: PriceMarksInput): void {
  const { layout, theme } = o;
  const dpr = layout.dpr;
  for (const m of priceMarks(o)) {
    if (m.line) {
      const plot = m.line.plot;
      ctx.save();
      ctx.globalAlpha = 0.65;
      ctx.strokeStyle = m.line.color;
      ctx.lineWidth = 1 / dpr;
      ctx.setLineDash([3, 3]);
      ctx.beginPath();
      const ay = alignStroke(m.y, dpr);
      ctx.moveTo(plot.x, ay);
      ctx.lineTo(plot.x + plot.width, ay);
      ctx.stroke();
      ctx.restore();
    }
    drawPriceAxisLabel(ctx, m.axis, m.y, m.text, m.bg, m.fg, theme.monoFontFamily);
  }
}

// ---- sprite pieces ---------------------------------------------------------------------

/** What one sprite shows: where, the key of its picture, and how to draw it. */
export interface SpritePiece {
  area: Rect;
  key: unknown[];
  draw: Draw;
}

export interface CrosshairInput {
  layout: ChartLayout;
  theme: ChartTheme;
  crosshair: CrosshairState;
  mainScale: PriceScale;
  panes: readonly ChartPane[];
  timezone: string;
  measureText(text: string, font: string): number;
}

export interface CrosshairPieces {
  vertical: SpritePiece | null;
  horizontal: SpritePiece | null;
  magnet: SpritePiece | null;
  priceLabel: SpritePiece | null;
  timeLabel: SpritePiece | null;
}

function intersect(a: Rect, b: Rect): Rect | null {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const r = Math.min(a.x + a.width, b.x + b.width);
  const bt = Math.min(a.y + a.height, b.y + b.height);
  return r > x && bt > y ? { x, y, width: r - x, height: bt - y } : null;
}

function clipTo(ctx: Ctx, r: Rect): void {
  ctx.beginPath();
  ctx.rect(r.x, r.y, r.width, r.height);
  ctx.clip();
}

/** The crosshair as five pieces. The lines' pictures do not change as they move (the
 *  dashes run from the pane edges), so their keys leave the position out and a move
 *  only shifts them. */
export function crosshairPieces(o: CrosshairInput): CrosshairPieces {
  const none: CrosshairPieces = { vertical: null, horizontal: null, magnet: null, priceLabel: null, timeLabel: null };
  const { layout, theme, crosshair: c } = o;
  if (!c.visible) return none;
  const dpr = layout.dpr;
  const panes = layout.panes;
  const idx = Math.max(0, panes.findIndex((p) => p.id === (c.activePaneId || 'main')));
  const pane = panes[idx];
  const scale = o.panes[idx]?.priceScale ?? o.mainScale;
  const hidden = !pane || pane.collapsed || pane.hiddenByMaximize || pane.plotRect.height <= 0;
  const all = layout.allPanesRect;
  const local = !c.isRemote;
  const yInside = !!pane && c.y >= pane.plotRect.y && c.y <= pane.plotRect.y + pane.plotRect.height;
  const dash = (ctx: Ctx, x0: number, y0: number, x1: number, y1: number) => {
    clipTo(ctx, all);
    ctx.strokeStyle = theme.crosshairColor;
    ctx.lineWidth = 1 / dpr;
    ctx.setLineDash([4, 4]);
    ctx.beginPath();
    ctx.moveTo(x0, y0);
    ctx.lineTo(x1, y1);
    ctx.stroke();
  };
  const out = { ...none };
  const ax = alignStroke(c.x, dpr);
  const vArea = intersect({ x: ax - 0.5 / dpr, y: all.y, width: 1 / dpr, height: all.height }, all);
  if (vArea) {
    out.vertical = { area: vArea, key: ['v', all.x, all.y, all.width, all.height, theme.crosshairColor, dpr], draw: (ctx) => dash(ctx, ax, all.y, ax, all.y + all.height) };
  }
  const showY = local && !hidden && yInside;
  if (showY) {
    const plot = pane!.plotRect;
    const ay = alignStroke(c.y, dpr);
    const hArea = intersect({ x: plot.x, y: ay - 0.5 / dpr, width: plot.width, height: 1 / dpr }, all);
    if (hArea) {
      out.horizontal = { area: hArea, key: ['h', plot.x, plot.width, all.x, all.y, all.width, all.height, theme.crosshairColor, dpr], draw: (ctx) => dash(ctx, plot.x, ay, plot.x + plot.width, ay) };
    }
  }
  if (local && idx === 0 && c.magnetSnapped) {
    const mArea = intersect({ x: c.x - 8, y: c.y - 19, width: 34, height: 27 }, all);
    if (mArea) {
      out.magnet = {
        area: mArea,
        key: [c.x, c.y, c.magnetField, theme.background, theme.magnetColor, theme.monoFontFamily, dpr, all.x, all.y, all.width, all.height],
        draw: (ctx) => {
          clipTo(ctx, all);
          ctx.beginPath();
          ctx.arc(c.x, c.y, 4.5, 0, Math.PI * 2);
          ctx.fillStyle = theme.background;
          ctx.fill();
          ctx.lineWidth = 2;
          ctx.strokeStyle = theme.magnetColor;
          ctx.stroke();
          if (c.magnetField) {
            ctx.fillStyle = theme.magnetColor;
            ctx.font = `700 10px ${theme.monoFontFamily}`;
            ctx.textAlign = 'left';
            ctx.textBaseline = 'alphabetic';
            ctx.fillText(c.magnetField, c.x + 8, c.y - 6);
          }
        },
      };
    }
  }
  if (showY) {
    const axis = pane!.priceAxisRect;
    const text = scale.formatPrice(c.price);
    const top = Math.max(axis.y, Math.min(axis.y + axis.height - 20, Math.round(c.y - 10)));
    const y = c.y;
    out.priceLabel = {
      area: { x: axis.x, y: top, width: axis.width, height: 20 },
      key: [text, top, axis.x, axis.y, axis.width, axis.height, theme.crosshairLabelBg, theme.crosshairLabelText, theme.monoFontFamily, dpr],
      draw: (ctx) => drawPriceAxisLabel(ctx, axis, y, text, theme.crosshairLabelBg, theme.crosshairLabelText, theme.monoFontFamily),
    };
  }
  if (Number.isFinite(c.utcMs)) {
    const text = formatDateTime(c.utcMs, o.timezone);
    const font = `500 11px ${theme.monoFontFamily}`;
    const w = o.measureText(text, font) + 16;
    const t = layout.timeAxisRect;
    // Pulled in at the right end to stay clear of the scale switches kept there.
    const left = Math.max(all.x + 2, Math.min(all.x + all.width - layout.timeAxisReserve - 2 - w, c.x - w / 2));
    const h = t.height - 4;
    out.timeLabel = {
      area: { x: left, y: t.y + 2, width: w, height: h },
      key: [text, left, t.y, h, theme.crosshairLabelBg, theme.crosshairLabelText, font, dpr],
      draw: (ctx) => {
        ctx.fillStyle = theme.crosshairLabelBg;
        roundedRectPath(ctx, left, t.y + 2, w, h, 3);
        ctx.fill();
        ctx.fillStyle = theme.crosshairLabelText;
        ctx.font = font;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        ctx.fillText(text, left + w / 2, t.y + 2 + h / 2);
      },
    };
  }
  return out;
}

/** The highlight of the pane separator under the pointer. */
export function separatorPiece(layout: ChartLayout, theme: ChartTheme, index: number): SpritePiece | null {
  const m = layout.panes[index];
  if (index < 1 || !m || m.separatorY === null) return null;
  const y = Math.round(m.separatorY * layout.dpr) / layout.dpr - 1;
  return {
    area: { x: 0, y, width: layout.totalWidth, height: 2 },
    key: [y, layout.totalWidth, theme.paneSeparatorHighlight, layout.dpr],
    draw: (ctx) => {
      ctx.fillStyle = theme.paneSeparatorHighlight;
      ctx.fillRect(0, y, layout.totalWidth, 2);
    },
  };
}

export function hudPiece(layout: ChartLayout, theme: ChartTheme, perf: PerfSnapshot): SpritePiece | null {
  const plot = layout.plotRect;
  if (!hudFits(plot)) return null;
  const x = plot.x + 12;
  const y = plot.y + 12;
  const lines = hudLines(perf);
  const colors = [perf.p99FrameMs > 8 ? '#ef5350' : theme.magnetColor, theme.textPrimary, theme.textMuted];
  return {
    area: { x: x - 1, y: y - 1, width: 354, height: 60 },
    key: [x, y, ...lines, ...colors, theme.hudBg, theme.hudBorder, theme.monoFontFamily, layout.dpr],
    draw: (ctx) => {
      ctx.fillStyle = theme.hudBg || 'rgba(11, 14, 20, 0.84)';
      roundedRectPath(ctx, x, y, 352, 58, 6);
      ctx.fill();
      ctx.strokeStyle = theme.hudBorder || 'rgba(255, 140, 0, 0.38)';
      ctx.lineWidth = 1;
      ctx.stroke();
      ctx.font = `500 10.5px ${theme.monoFontFamily}`;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'top';
      lines.forEach((line, k) => {
        ctx.fillStyle = colors[k]!;
        ctx.fillText(line, x + 10, y + 8 + k * 16);
      });
    },
  };
}

/** While a replay start is being picked: the bars after the pointer darkened. */
export function replayVeilPiece(layout: ChartLayout, crosshairX: number): SpritePiece {
  const all = layout.allPanesRect;
  const x = Math.max(all.x, Math.min(all.x + all.width, crosshairX));
  return {
    area: { x: x - 2, y: all.y, width: all.x + all.width - x + 2, height: all.height },
    key: [x, all.x, all.y, all.width, all.height, layout.dpr],
    draw: (ctx) => {
      ctx.fillStyle = 'rgba(0, 0, 0, 0.42)';
      ctx.fillRect(x, all.y, all.x + all.width - x, all.height);
      ctx.strokeStyle = '#f59e0b';
      ctx.lineWidth = 2;
      ctx.setLineDash([5, 4]);
      ctx.beginPath();
      ctx.moveTo(x, all.y);
      ctx.lineTo(x, all.y + all.height);
      ctx.stroke();
    },
  };
}
