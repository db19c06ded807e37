// The data over the grid: the volume overlay, candles in five styles (Heikin-Ashi
// included), the indicator plots of each pane, axis labels and the scale badge.
// Everything is batched by colour and, under 1.5 px per bar, merged per pixel column, so
// the work follows the plot width rather than the bar count.

import type { BarBuffer } from './bar_buffer';
import { drawStructureZones } from './drawings/structure';
import type { PaneMetrics, Rect } from './panes';
import { alignEdge, type Ctx } from './pixel';
import type { PriceTick } from './price_scale';
import { drawPanePlots, drawReferences } from './render_indicators';
import { mainMetrics, type DataPassInput, type DataPassResult } from './render_input';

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
    if (d.candleStyle === 'LINE' || d.candleStyle === 'AREA') drawLineCandles(ctx, d, plot);
    else if (d.candleStyle === 'HEIKIN_ASHI') drawHeikinAshi(ctx, d, plot);
    else if (d.timeScale.barSpacing < 1.5) drawDenseCandles(ctx, d, plot);
    else drawCandles(ctx, d, plot);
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

/** Volumes up to the knee are linear; above it they are compressed logarithmically. */
export function compressVolume(v: number, knee: number): number {
  if (knee <= 0 || v <= knee) return v;
  const s = Math.log(v / knee);
  return knee * (1 + s / (1 + s));
}

function drawVolumeOverlay(ctx: Ctx, d: DataPassInput, plot: Rect, out: DataPassResult): void {
  const { buffer, timeScale: ts, theme } = d;
  const dpr = d.layout.dpr;
  const H = plot.height * 0.16;
  const base = plot.y + plot.height;
  const spacing = ts.barSpacing;
  const wDev = Math.max(1, Math.floor(spacing * 0.72 * dpr));
  const w = wDev / dpr;
  let first = d.range.startIndex;
  let last = d.range.endIndex;
  while (first <= last && plot.x + ts.indexToCoordinate(first) + w / 2 <= plot.x) first++;
  while (last >= first && plot.x + ts.indexToCoordinate(last) - w / 2 >= plot.x + plot.width) last--;
  if (last < first) return;
  const scale = buffer.visibleVolumeScale(first, last);
  out.volume = { first, last, peak: scale.peak, knee: scale.knee };
  if (scale.peak <= 0) return;
  const knee = scale.knee;
  const cPeak = compressVolume(scale.peak, knee);
  const { opens, closes, volumes } = buffer;
  const barX = (i: number) => {
    const cx = plot.x + ts.indexToCoordinate(i);
    return wDev === 1 ? alignEdge(cx, dpr) : alignEdge(cx - w / 2, dpr);
  };
  const barTop = (v: number) => Math.min(base - 1 / dpr, alignEdge(base - (H * compressVolume(v, knee)) / cPeak, dpr));
  if (spacing * dpr < 1) {
    // Several bars per pixel column: the column shows its largest volume.
    let colX = NaN;
    let colV = 0;
    let colUp = true;
    const up: number[] = [];
    const down: number[] = [];
    const flush = () => {
      if (colV > 0) (colUp ? up : down).push(colX, colV);
    };
    for (let i = first; i <= last; i++) {
      const v = volumes[i]!;
      const x = barX(i);
      if (x !== colX) {
        flush();
        colX = x;
        colV = 0;
      }
      if (Number.isFinite(v) && v > 0 && v >= colV) {
        colV = v;
        colUp = closes[i]! >= opens[i]!;
      }
    }
    flush();
    for (const [list, color] of [[up, theme.upVolumeColor], [down, theme.downVolumeColor]] as const) {
      ctx.fillStyle = color;
      ctx.beginPath();
      for (let k = 0; k < list.length; k += 2) {
        const top = barTop(list[k + 1]!);
        ctx.rect(list[k]!, top, w, base - top);
      }
      ctx.fill();
    }
  } else {
    for (const upPass of [true, false]) {
      ctx.fillStyle = upPass ? theme.upVolumeColor : theme.downVolumeColor;
      ctx.beginPath();
      for (let i = first; i <= last; i++) {
        const v = volumes[i]!;
        if (!(Number.isFinite(v) && v > 0)) continue;
        if (closes[i]! >= opens[i]! !== upPass) continue;
        const top = barTop(v);
        ctx.rect(barX(i), top, w, base - top);
      }
      ctx.fill();
    }
  }
  out.knee = scale.peak > knee && knee > 0 ? knee : 0;
}

function drawCandleSet(
  ctx: Ctx,
  d: DataPassInput,
  plot: Rect,
  count: number,
  index: (k: number) => number,
  o: (k: number) => number,
  h: (k: number) => number,
  l: (k: number) => number,
  c: (k: number) => number,
  hollow: boolean,
): void {
  const { timeScale: ts, mainScale: ps, theme } = d;
  const dpr = d.layout.dpr;
  let b = Math.max(1, Math.floor(ts.barSpacing * 0.72 * dpr));
  if (b % 2 === 0 && b > 1) b -= 1;
  const half = Math.floor((b - 1) / 2);
  const y = (p: number) => alignEdge(plot.y + ps.priceToCoordinate(p), dpr);
  for (const upPass of [true, false]) {
    const color = upPass ? theme.upColor : theme.downColor;
    const hollowPass = hollow && upPass && b >= 3;
    ctx.strokeStyle = color;
    ctx.fillStyle = color;
    ctx.lineWidth = 1 / dpr;
    ctx.beginPath();
    for (let k = 0; k < count; k++) {
      const open = o(k);
      const close = c(k);
      if (close >= open !== upPass) continue;
      const px = Math.round((plot.x + ts.indexToCoordinate(index(k))) * dpr);
      const wx = (px + 0.5) / dpr;
      const hy = y(h(k));
      const ly = y(l(k));
      if (hollowPass) {
        const top = y(Math.max(open, close));
        const bottom = y(Math.min(open, close));
        ctx.moveTo(wx, hy);
        ctx.lineTo(wx, top);
        ctx.moveTo(wx, bottom);
        ctx.lineTo(wx, ly);
      } else {
        ctx.moveTo(wx, hy);
        ctx.lineTo(wx, ly);
      }
    }
    ctx.stroke();
    const outlines: number[] = [];
    ctx.beginPath();
    for (let k = 0; k < count; k++) {
      const open = o(k);
      const close = c(k);
      if (close >= open !== upPass) continue;
      const px = Math.round((plot.x + ts.indexToCoordinate(index(k))) * dpr);
      const left = (px - half) / dpr;
      const top = y(Math.max(open, close));
      const height = Math.max(1 / dpr, y(Math.min(open, close)) - top);
      if (hollowPass && height >= 2 / dpr) outlines.push(left, top, height);
      else ctx.rect(left, top, b / dpr, height);
    }
    ctx.fill();
    if (outlines.length > 0) {
      const inset = 0.5 / dpr;
      ctx.beginPath();
      for (let k = 0; k < outlines.length; k += 3) {
        ctx.rect(outlines[k]! + inset, outlines[k + 1]! + inset, b / dpr - 2 * inset, outlines[k + 2]! - 2 * inset);
      }
      ctx.stroke();
    }
  }
}

function drawCandles(ctx: Ctx, d: DataPassInput, plot: Rect): void {
  const { buffer: B } = d;
  const s = d.range.startIndex;
  drawCandleSet(
    ctx, d, plot, d.range.endIndex - s + 1,
    (k) => s + k, (k) => B.opens[s + k]!, (k) => B.highs[s + k]!, (k) => B.lows[s + k]!, (k) => B.closes[s + k]!,
    d.candleStyle === 'HOLLOW',
  );
}

function drawDenseCandles(ctx: Ctx, d: DataPassInput, plot: Rect): void {
  const { buffer: B, timeScale: ts, mainScale: ps, theme } = d;
  const dpr = d.layout.dpr;
  // Merge per pixel column: open of the first, extremes, close of the last.
  const cols: number[] = [];
  let colX = NaN;
  let o = 0, h = -Infinity, l = Infinity, c = 0;
  const flush = () => {
    if (Number.isFinite(colX)) cols.push(colX, o, h, l, c);
  };
  for (let i = d.range.startIndex; i <= d.range.endIndex; i++) {
    const x = Math.round(plot.x + ts.indexToCoordinate(i));
    if (x !== colX) {
      flush();
      colX = x;
      o = B.opens[i]!;
      h = -Infinity;
      l = Infinity;
    }
    if (B.highs[i]! > h) h = B.highs[i]!;
    if (B.lows[i]! < l) l = B.lows[i]!;
    c = B.closes[i]!;
  }
  flush();
  const y = (p: number) => alignEdge(plot.y + ps.priceToCoordinate(p), dpr);
  for (const upPass of [true, false]) {
    ctx.fillStyle = upPass ? theme.upColor : theme.downColor;
    ctx.beginPath();
    for (let k = 0; k < cols.length; k += 5) {
      if (cols[k + 4]! >= cols[k + 1]! !== upPass) continue;
      const top = y(cols[k + 2]!);
      ctx.rect(cols[k]!, top, 1, Math.max(1, y(cols[k + 3]!) - top));
    }
    ctx.fill();
  }
}

/** Heikin-Ashi open/close for bars from..to, seeded at most 64 bars earlier. */
export function heikinAshi(B: BarBuffer, from: number, to: number): { open: Float64Array; close: Float64Array } {
  const n = Math.max(0, to - from + 1);
  const open = new Float64Array(n);
  const close = new Float64Array(n);
  const seed = Math.max(0, from - 64);
  let ho = (B.opens[seed]! + B.closes[seed]!) / 2;
  let hc = (B.opens[seed]! + B.highs[seed]! + B.lows[seed]! + B.closes[seed]!) / 4;
  for (let i = seed; i <= to; i++) {
    if (i > seed) {
      ho = (ho + hc) / 2;
      hc = (B.opens[i]! + B.highs[i]! + B.lows[i]! + B.closes[i]!) / 4;
    }
    if (i >= from) {
      open[i - from] = ho;
      close[i - from] = hc;
    }
  }
  return { open, close };
}

function drawHeikinAshi(ctx: Ctx, d: DataPassInput, plot: Rect): void {
  const B = d.buffer;
  const s = d.range.startIndex;
  const ha = heikinAshi(B, s, d.range.endIndex);
  drawCandleSet(
    ctx, d, plot, ha.open.length, (k) => s + k,
    (k) => ha.open[k]!,
    (k) => Math.max(B.highs[s + k]!, ha.open[k]!, ha.close[k]!),
    (k) => Math.min(B.lows[s + k]!, ha.open[k]!, ha.close[k]!),
    (k) => ha.close[k]!,
    false,
  );
}

function drawLineCandles(ctx: Ctx, d: DataPassInput, plot: Rect): void {
  const { buffer: B, timeScale: ts, mainScale: ps, theme } = d;
  ctx.beginPath();
  let firstX = NaN;
  let lastX = NaN;
  for (let i = d.range.startIndex; i <= d.range.endIndex; i++) {
    const c = B.closes[i]!;
    if (!Number.isFinite(c)) continue;
    const x = plot.x + ts.indexToCoordinate(i);
    const y = plot.y + ps.priceToCoordinate(c);
    if (Number.isNaN(firstX)) {
      ctx.moveTo(x, y);
      firstX = x;
    } else ctx.lineTo(x, y);
    lastX = x;
  }
  if (Number.isNaN(firstX)) return;
  ctx.strokeStyle = theme.upColor;
  ctx.lineWidth = 1.75;
  ctx.lineJoin = 'round';
  ctx.stroke();
  if (d.candleStyle === 'AREA') {
    const bottom = plot.y + plot.height;
    ctx.lineTo(lastX, bottom);
    ctx.lineTo(firstX, bottom);
    ctx.closePath();
    const g = ctx.createLinearGradient(0, plot.y, 0, bottom);
    g.addColorStop(0, theme.upVolumeColor);
    g.addColorStop(1, 'rgba(38, 166, 154, 0.01)');
    ctx.fillStyle = g;
    ctx.fill();
  }
}

