// The data step over the grid: the volume overlay, the candles, the indicator plots of
// each pane, axis labels and the scale badge, in that order.

import { drawStructureZones } from './drawings/structure';
import type { PaneMetrics } from './panes';
import type { Ctx } from './pixel';
import type { PriceTick } from './price_scale';
import { drawPanePlots, drawReferences } from './render_indicators';
import { drawMainSeries } from './render_candles';
import { mainMetrics, type DataPassInput, type DataPassResult } from './render_input';
import { drawVolumeOverlay } from './render_volume';

export function drawDataPass(ctx: Ctx, d: DataPassInput): DataPassResult {
  const { layout, theme } = d;
  if (d.clear) ctx.clearRect(0, 0, layout.totalWidth, layout.totalHeight);
  const main = mainMetrics(layout);
  const mainVisible = !main.hiddenByMaximize && main.plotRect.height > 0;
  const hasBars = d.buffer.length > 0 && d.range.endIndex >= d.range.startIndex;
  const result: DataPassResult = { knee: 0, volume: null };
  if (mainVisible && hasBars) {
    const plot = main.plotRect;
    ctx.save();
    ctx.beginPath();
    ctx.rect(plot.x, plot.y, plot.width, plot.height);
    ctx.clip();
    if (d.volumeOverlay && d.visibleMinMax.valid && d.visibleMinMax.maxVolume > 0) drawVolumeOverlay(ctx, d, plot, result);
    // Gaps and order blocks sit behind the candles, as zones of price, not as marks on them.
    if (d.indicators.length > 0) {
      const main = d.indicators.filter((i) => i.paneId === 'main');
      if (main.length > 0) drawStructureZones(ctx, plot, theme, d.timeScale, d.mainScale, main, layout.dpr, d.showLabels);
    }
    drawMainSeries(ctx, d, plot);
    if (d.indicators.length > 0) drawPanePlots(ctx, d, 'main', plot, d.mainScale);
    ctx.restore();
  }
  if (mainVisible) drawPriceLabels(ctx, d, main, d.mainTicks);

  if (layout.panes.length > 1 && layout.panes.length === d.panes.length && d.indicators.length > 0) {
    for (let i = 1; i < layout.panes.length; i++) {
      const m = layout.panes[i]!;
      if (m.hiddenByMaximize || m.plotRect.height <= 0) continue;
      const pane = d.panes[i]!;
      if (m.collapsed) {
        ctx.save();
        ctx.globalAlpha = 0.55;
        ctx.fillStyle = theme.panelBackground;
        ctx.fillRect(m.plotRect.x, m.plotRect.y, m.plotRect.width + m.priceAxisRect.width, m.plotRect.height);
        ctx.restore();
        continue;
      }
      ctx.save();
      ctx.beginPath();
      ctx.rect(m.plotRect.x, m.plotRect.y, m.plotRect.width, m.plotRect.height);
      ctx.clip();
      drawReferences(ctx, d, pane.id, m.plotRect, pane.priceScale);
      if (hasBars) drawPanePlots(ctx, d, pane.id, m.plotRect, pane.priceScale);
      ctx.restore();
      drawPriceLabels(ctx, d, m, pane.cachedPriceTicks);
    }
  }

  const t = layout.timeAxisRect;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (const tick of d.timeTicks) {
    ctx.fillStyle = tick.major ? theme.textPrimary : theme.textMuted;
    ctx.font = `${tick.major ? 600 : 400} 11px ${theme.monoFontFamily}`;
    ctx.fillText(tick.label, layout.plotRect.x + tick.x, t.y + t.height * 0.52);
  }

  const s = d.mainScale;
  const badge = s.mode === 'LOG' ? 'LOG' : s.mode === 'PERCENTAGE' ? '%' : s.isAutoScale ? 'AUTO' : 'MAN';
  ctx.fillStyle = s.isAutoScale ? theme.textMuted : theme.upColor;
  ctx.font = `600 10px ${theme.monoFontFamily}`;
  ctx.fillText(badge, layout.priceAxisRect.x + layout.priceAxisRect.width / 2, t.y + t.height * 0.52);
  return result;
}

function drawPriceLabels(ctx: Ctx, d: DataPassInput, m: PaneMetrics, ticks: readonly PriceTick[]): void {
  const a = m.priceAxisRect;
  ctx.save();
  ctx.beginPath();
  ctx.rect(a.x, a.y, a.width, a.height);
  ctx.clip();
  ctx.fillStyle = d.theme.textMuted;
  ctx.font = `500 11px ${d.theme.monoFontFamily}`;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  for (const t of ticks) ctx.fillText(t.label, a.x + 8, m.plotRect.y + t.y);
  ctx.restore();
}
