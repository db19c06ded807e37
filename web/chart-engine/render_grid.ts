// The grid under everything: background, session shading, watermark, grid lines,
// borders and pane separators.

import type { SessionBand } from './indicator_types';
import type { ChartLayout, ChartPane, Rect } from './panes';
import { alignEdge, alignStroke, type Ctx } from './pixel';
import type { PriceTick } from './price_scale';
import type { ChartTheme } from './theme';
import type { TimeScale, TimeTick } from './time_scale';

export interface GridPassInput {
  layout: ChartLayout;
  theme: ChartTheme;
  mainTicks: readonly PriceTick[];
  timeTicks: readonly TimeTick[];
  watermark: string;
  sessionBands: readonly SessionBand[];
  timeScale: TimeScale;
  panes: readonly ChartPane[];
}

export function drawGridPass(ctx: Ctx, g: GridPassInput): void {
  const { layout, theme } = g;
  const dpr = layout.dpr;
  const all = layout.allPanesRect;
  ctx.fillStyle = theme.background;
  ctx.fillRect(0, 0, layout.totalWidth, layout.totalHeight);

  if (g.sessionBands.length > 0) {
    ctx.save();
    ctx.beginPath();
    ctx.rect(all.x, all.y, all.width, all.height);
    ctx.clip();
    const half = g.timeScale.barSpacing * 0.5;
    for (const band of g.sessionBands) {
      let left = all.x + g.timeScale.indexToCoordinate(band.startIndex) - half;
      if (left > all.x + all.width) break;
      let right = all.x + g.timeScale.indexToCoordinate(band.endIndex) + half;
      if (right < all.x) continue;
      left = alignEdge(Math.max(all.x, left), dpr);
      right = alignEdge(Math.min(all.x + all.width, right), dpr);
      if (right - left <= 0) continue;
      ctx.fillStyle = band.kind === 'PRE' ? theme.preSessionBg : theme.postSessionBg;
      ctx.fillRect(left, all.y, right - left, all.height);
    }
    ctx.restore();
  }

  const plot = layout.plotRect;
  if (g.watermark && plot.height >= 80) {
    ctx.fillStyle = theme.watermarkColor || 'rgba(148, 163, 184, 0.045)';
    ctx.font = `700 44px ${theme.fontFamily}`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(g.watermark, plot.x + plot.width / 2, plot.y + plot.height * 0.46);
  }

  ctx.beginPath();
  ctx.strokeStyle = theme.gridColor;
  ctx.lineWidth = 1 / dpr;
  const horizontal = (r: Rect, ticks: readonly PriceTick[]) => {
    for (const t of ticks) {
      const y = alignStroke(r.y + t.y, dpr);
      ctx.moveTo(r.x, y);
      ctx.lineTo(r.x + r.width, y);
    }
  };
  if (layout.panes.length > 0 && layout.panes.length === g.panes.length) {
    layout.panes.forEach((m, i) => {
      if (m.hiddenByMaximize || m.collapsed || m.plotRect.height <= 0) return;
      horizontal(m.plotRect, i === 0 ? g.mainTicks : g.panes[i]!.cachedPriceTicks);
    });
  } else if (plot.height > 0) {
    horizontal(plot, g.mainTicks);
  }
  for (const t of g.timeTicks) {
    const x = alignStroke(all.x + t.x, dpr);
    ctx.moveTo(x, all.y);
    ctx.lineTo(x, all.y + all.height);
  }
  ctx.stroke();

  ctx.beginPath();
  ctx.strokeStyle = theme.borderColor;
  const rx = alignStroke(all.x + all.width, dpr);
  ctx.moveTo(rx, 0);
  ctx.lineTo(rx, layout.totalHeight);
  const by = alignStroke(all.y + all.height, dpr);
  ctx.moveTo(0, by);
  ctx.lineTo(layout.totalWidth, by);
  layout.panes.forEach((m, i) => {
    if (i === 0 || m.separatorY === null) return;
    const y = alignStroke(m.separatorY, dpr);
    ctx.moveTo(0, y);
    ctx.lineTo(layout.totalWidth, y);
  });
  ctx.stroke();
}
