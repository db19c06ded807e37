// The top layer: last-price line and label, the last value of each sub-pane indicator on
// its axis, the hovered separator, the crosshair with its labels and magnet marker, and
// the performance HUD. Kept apart from the data layers so pointer moves redraw only this.

import type { BarBuffer } from './bar_buffer';
import type { PerfSnapshot } from './frame_scheduler';
import type { ChartIndicator } from './indicator_types';
import type { CrosshairState } from './interaction';
import type { ChartLayout, ChartPane, PaneMetrics, Rect } from './panes';
import { alignStroke, roundedRectPath, type Ctx } from './pixel';
import type { PriceScale } from './price_scale';
import type { ChartTheme } from './theme';
import { formatDateTime } from './time_scale';

export interface OverlayInput {
  layout: ChartLayout;
  theme: ChartTheme;
  buffer: BarBuffer;
  mainScale: PriceScale;
  crosshair: CrosshairState;
  showHud: boolean;
  perf: PerfSnapshot;
  timezone: string;
  panes: readonly ChartPane[];
  indicators: readonly ChartIndicator[];
  clear: boolean;
  latestQuotePrice: number | null;
}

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
    `L0:${p.l0Ms.toFixed(2)} L1:${p.l1Ms.toFixed(2)} L2:${p.l2Ms.toFixed(2)} L3:${p.l3Ms.toFixed(2)} ms`,
    `Bars: ${p.visibleBars}/${p.totalBars}  |  Feed: ${p.ticksPerSec.toFixed(0)} t/s  |  IPC: ${p.lastIpcMs.toFixed(2)}ms`,
  ];
}

export function hudFits(plot: Rect): boolean {
  return plot.width >= 380 && plot.height >= 160;
}

export function drawOverlayLayer(ctx: Ctx, o: OverlayInput): void {
  const { layout, theme, buffer, crosshair: c } = o;
  const dpr = layout.dpr;
  if (o.clear) ctx.clearRect(0, 0, layout.totalWidth, layout.totalHeight);
  const panes: PaneMetrics[] = layout.panes;
  const main = panes[0];
  const n = buffer.length;

  if (n > 0) {
    const last = n - 1;
    const price = o.latestQuotePrice ?? buffer.closes[last]!;
    const up = price >= buffer.opens[last]!;
    if (main && !main.hiddenByMaximize && main.plotRect.height > 0) {
      const plot = main.plotRect;
      const y = plot.y + o.mainScale.priceToCoordinate(price);
      if (Number.isFinite(y) && y >= plot.y && y <= plot.y + plot.height) {
        ctx.save();
        ctx.globalAlpha = 0.65;
        ctx.strokeStyle = up ? theme.upColor : theme.downColor;
        ctx.lineWidth = 1 / dpr;
        ctx.setLineDash([3, 3]);
        ctx.beginPath();
        const ay = alignStroke(y, dpr);
        ctx.moveTo(plot.x, ay);
        ctx.lineTo(plot.x + plot.width, ay);
        ctx.stroke();
        ctx.restore();
        drawPriceAxisLabel(ctx, main.priceAxisRect, y, o.mainScale.formatPrice(price), up ? theme.lastPriceUpBg : theme.lastPriceDownBg, '#ffffff', theme.monoFontFamily);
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
        drawPriceAxisLabel(ctx, m.priceAxisRect, y, scale.formatPrice(found.value), found.color, '#0b0e14', theme.monoFontFamily);
      }
    }
  }

  const sep = c.hoveredSeparatorIndex;
  if (sep >= 1 && panes[sep] && panes[sep]!.separatorY !== null) {
    ctx.fillStyle = theme.paneSeparatorHighlight;
    ctx.fillRect(0, Math.round(panes[sep]!.separatorY! * dpr) / dpr - 1, layout.totalWidth, 2);
  }

  if (c.visible) {
    const idx = Math.max(0, panes.findIndex((p) => p.id === (c.activePaneId || 'main')));
    const pane = panes[idx];
    const scale = o.panes[idx]?.priceScale ?? o.mainScale;
    const hidden = !pane || pane.collapsed || pane.hiddenByMaximize || pane.plotRect.height <= 0;
    const all = layout.allPanesRect;
    const local = !c.isRemote;
    const yInside = !!pane && c.y >= pane.plotRect.y && c.y <= pane.plotRect.y + pane.plotRect.height;
    ctx.save();
    ctx.beginPath();
    ctx.rect(all.x, all.y, all.width, all.height);
    ctx.clip();
    ctx.strokeStyle = theme.crosshairColor;
    ctx.lineWidth = 1 / dpr;
    ctx.setLineDash([4, 4]);
    ctx.beginPath();
    const ax = alignStroke(c.x, dpr);
    ctx.moveTo(ax, all.y);
    ctx.lineTo(ax, all.y + all.height);
    if (local && !hidden && yInside) {
      const ay = alignStroke(c.y, dpr);
      ctx.moveTo(pane!.plotRect.x, ay);
      ctx.lineTo(pane!.plotRect.x + pane!.plotRect.width, ay);
    }
    ctx.stroke();
    ctx.setLineDash([]);
    if (local && idx === 0 && c.magnetSnapped) {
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
    }
    ctx.restore();
    if (local && !hidden && yInside) {
      drawPriceAxisLabel(ctx, pane!.priceAxisRect, c.y, scale.formatPrice(c.price), theme.crosshairLabelBg, theme.crosshairLabelText, theme.monoFontFamily);
    }
    if (Number.isFinite(c.utcMs)) {
      const text = formatDateTime(c.utcMs, o.timezone);
      ctx.font = `500 11px ${theme.monoFontFamily}`;
      const w = ctx.measureText(text).width + 16;
      const t = layout.timeAxisRect;
      const left = Math.max(all.x + 2, Math.min(all.x + all.width - 2 - w, c.x - w / 2));
      const h = t.height - 4;
      ctx.fillStyle = theme.crosshairLabelBg;
      roundedRectPath(ctx, left, t.y + 2, w, h, 3);
      ctx.fill();
      ctx.fillStyle = theme.crosshairLabelText;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(text, left + w / 2, t.y + 2 + h / 2);
    }
  }

  const plot = layout.plotRect;
  if (o.showHud && hudFits(plot)) {
    const x = plot.x + 12;
    const y = plot.y + 12;
    ctx.fillStyle = theme.hudBg || 'rgba(11, 14, 20, 0.84)';
    roundedRectPath(ctx, x, y, 352, 58, 6);
    ctx.fill();
    ctx.strokeStyle = theme.hudBorder || 'rgba(255, 140, 0, 0.38)';
    ctx.lineWidth = 1;
    ctx.stroke();
    const lines = hudLines(o.perf);
    ctx.font = `500 10.5px ${theme.monoFontFamily}`;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'top';
    const colors = [o.perf.p99FrameMs > 8 ? '#ef5350' : theme.magnetColor, theme.textPrimary, theme.textMuted];
    lines.forEach((line, k) => {
      ctx.fillStyle = colors[k]!;
      ctx.fillText(line, x + 10, y + 8 + k * 16);
    });
  }
}
