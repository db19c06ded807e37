// The two lower layers of a frame. L0, the grid: background, session shading, watermark,
// grid lines, borders and pane separators. L1, the data: the volume overlay, candles in
// five styles, indicator plots, reference lines, axis labels, the scale badge and
// comparison symbols. Everything is batched by colour and, under 1.5 px per bar, merged
// per pixel column, so the work follows the plot width rather than the bar count.

import type { BarBuffer, MinMaxScan } from './bar_buffer';
import { drawStructureSegments, drawStructureZones } from './drawings/structure';
import type { ChartIndicator, ChartIndicatorSeries, CompareSeries, SessionBand } from './indicator_types';
import type { ChartLayout, ChartPane, PaneMetrics, Rect } from './panes';
import { alignEdge, alignStroke, roundedRectPath, type Ctx } from './pixel';
import type { PriceScale, PriceTick } from './price_scale';
import type { ChartTheme } from './theme';
import type { TimeScale, TimeTick, VisibleRange } from './time_scale';

export type CandleStyle = 'SOLID' | 'HOLLOW' | 'HEIKIN_ASHI' | 'LINE' | 'AREA';

const drawable = (v: number, log: boolean) => Number.isFinite(v) && (!log || v > 1e-12);

function mainMetrics(layout: ChartLayout): PaneMetrics {
  return (
    layout.panes[0] ?? {
      id: 'main', isMain: true, heightWeight: 1, plotRect: layout.plotRect, priceAxisRect: layout.priceAxisRect,
      separatorY: null, collapsed: false, maximized: false, hiddenByMaximize: false, isAutoScale: true,
    }
  );
}

// ---- L0 ------------------------------------------------------------------------------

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

// ---- L1 ------------------------------------------------------------------------------

export interface DataPassInput {
  layout: ChartLayout;
  theme: ChartTheme;
  buffer: BarBuffer;
  timeScale: TimeScale;
  mainScale: PriceScale;
  range: VisibleRange;
  visibleMinMax: MinMaxScan;
  mainTicks: readonly PriceTick[];
  timeTicks: readonly TimeTick[];
  candleStyle: CandleStyle;
  volumeOverlay: boolean;
  panes: readonly ChartPane[];
  indicators: readonly ChartIndicator[];
  clear: boolean;
  showLabels: boolean;
}

export interface DataPassResult {
  /** The volume knee when the overlay compressed some bar, else 0. */
  knee: number;
  /** The bars the volume overlay scaled over and its scale, when it was drawn. */
  volume: { first: number; last: number; peak: number; knee: number } | null;
}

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

// ---- indicator plots ------------------------------------------------------------------

function scaleFor(ind: ChartIndicator, paneScale: PriceScale): PriceScale {
  return ind.scaleBinding === 'OWN_SCALE' && ind.ownPriceScale ? ind.ownPriceScale : paneScale;
}

function drawReferences(ctx: Ctx, d: DataPassInput, paneId: string, plot: Rect, scale: PriceScale): void {
  const dpr = d.layout.dpr;
  for (const ind of d.indicators) {
    if (!ind.visible || ind.paneId !== paneId) continue;
    const band = ind.referenceBand;
    if (band) {
      const y1 = plot.y + scale.priceToCoordinate(band.high);
      const y2 = plot.y + scale.priceToCoordinate(band.low);
      const top = Math.max(plot.y, Math.min(y1, y2));
      const bottom = Math.min(plot.y + plot.height, Math.max(y1, y2));
      if (bottom > top) {
        ctx.fillStyle = band.color;
        ctx.fillRect(plot.x, top, plot.width, bottom - top);
      }
    }
    for (const line of ind.referenceLines ?? []) {
      const y = plot.y + scale.priceToCoordinate(line.value);
      if (y < plot.y || y > plot.y + plot.height) continue;
      ctx.save();
      ctx.strokeStyle = line.color;
      ctx.lineWidth = 1 / dpr;
      ctx.setLineDash(line.dashed === false ? [] : [4, 4]);
      ctx.beginPath();
      const ay = alignStroke(y, dpr);
      ctx.moveTo(plot.x, ay);
      ctx.lineTo(plot.x + plot.width, ay);
      ctx.stroke();
      ctx.restore();
    }
  }
}

function drawPanePlots(ctx: Ctx, d: DataPassInput, paneId: string, plot: Rect, paneScale: PriceScale): void {
  for (const ind of d.indicators) {
    if (!ind.visible || ind.paneId !== paneId) continue;
    const scale = scaleFor(ind, paneScale);
    const labels = d.showLabels && ind.showLabels !== false;
    if (ind.bandFill) {
      const up = ind.series.find((s) => s.outputKey === ind.bandFill!.upperKey);
      const lo = ind.series.find((s) => s.outputKey === ind.bandFill!.lowerKey);
      if (up && lo) drawBandFill(ctx, d, plot, scale, up, lo, ind.bandFill.color);
    }
    for (const s of ind.series) {
      if (s.plotType === 'VOLUME_BAR') drawVolumeBars(ctx, d, plot, scale, s);
      else if (s.plotType === 'HISTOGRAM') drawHistogram(ctx, d, plot, scale, s);
    }
    for (const s of ind.series) {
      if (s.plotType === 'LINE') drawLine(ctx, d, plot, scale, s);
      else if (s.plotType === 'DOT') drawDots(ctx, d, plot, scale, s);
    }
    for (const s of ind.series) {
      if (s.plotType === 'MARKER_ABOVE' || s.plotType === 'MARKER_BELOW') drawMarkers(ctx, d, plot, scale, s, labels);
    }
    if (ind.structureOverlay) drawStructureSegments(ctx, plot, d.theme, d.timeScale, scale, d.range, ind, d.layout.dpr, d.showLabels);
  }
}

function seriesRange(d: DataPassInput, s: ChartIndicatorSeries): [number, number] {
  return [Math.max(0, d.range.startIndex), Math.min(d.range.endIndex, s.length - 1, s.values.length - 1)];
}

function drawBandFill(ctx: Ctx, d: DataPassInput, plot: Rect, scale: PriceScale, up: ChartIndicatorSeries, lo: ChartIndicatorSeries, color: string): void {
  const log = scale.mode === 'LOG';
  const ts = d.timeScale;
  const step = ts.barSpacing < 1.5 ? Math.max(1, Math.floor(1.5 / ts.barSpacing)) : 1;
  const from = Math.max(0, d.range.startIndex);
  const to = Math.min(d.range.endIndex, up.length - 1, lo.length - 1);
  ctx.fillStyle = color;
  let run: number[] = [];
  const flush = () => {
    if (run.length >= 2) {
      ctx.beginPath();
      run.forEach((i, k) => {
        const x = plot.x + ts.indexToCoordinate(i);
        const y = plot.y + scale.priceToCoordinate(up.values[i]!);
        if (k === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      });
      for (let k = run.length - 1; k >= 0; k--) {
        const i = run[k]!;
        ctx.lineTo(plot.x + ts.indexToCoordinate(i), plot.y + scale.priceToCoordinate(lo.values[i]!));
      }
      ctx.closePath();
      ctx.fill();
    }
    run = [];
  };
  let lastGood = -1;
  for (let i = from; i <= to; i += step) {
    if (drawable(up.values[i]!, log) && drawable(lo.values[i]!, log)) {
      run.push(i);
      lastGood = i;
    } else {
      flush();
    }
  }
  if (run.length > 0 && lastGood !== to && drawable(up.values[to]!, log) && drawable(lo.values[to]!, log)) run.push(to);
  flush();
}

function barWidth(d: DataPassInput, share: number): number {
  const dpr = d.layout.dpr;
  return Math.max(1 / dpr, Math.floor(d.timeScale.barSpacing * share * dpr) / dpr);
}

function drawVolumeBars(ctx: Ctx, d: DataPassInput, plot: Rect, scale: PriceScale, s: ChartIndicatorSeries): void {
  const { buffer: B, timeScale: ts, theme } = d;
  const dpr = d.layout.dpr;
  const [from, to] = seriesRange(d, s);
  const zero = Math.min(plot.y + plot.height, alignEdge(plot.y + scale.priceToCoordinate(0), dpr));
  const dense = ts.barSpacing < 1.5;
  const w = dense ? 1 : barWidth(d, 0.72);
  const upColor = s.alertHighlighted ? theme.magnetColor : theme.upVolumeColor;
  const downColor = s.alertHighlighted ? theme.magnetColor : theme.downVolumeColor;
  const items: [number, number, boolean][] = [];
  if (dense) {
    let colX = NaN, colV = 0, colUp = true;
    const flush = () => { if (colV > 0) items.push([colX, colV, colUp]); };
    for (let i = from; i <= to; i++) {
      const x = Math.round(plot.x + ts.indexToCoordinate(i));
      if (x !== colX) { flush(); colX = x; colV = 0; }
      const v = s.values[i]!;
      if (Number.isFinite(v) && v > 0 && v >= colV) { colV = v; colUp = B.closes[i]! >= B.opens[i]!; }
    }
    flush();
  } else {
    for (let i = from; i <= to; i++) {
      const v = s.values[i]!;
      if (!(Number.isFinite(v) && v > 0)) continue;
      items.push([alignEdge(plot.x + ts.indexToCoordinate(i) - w / 2, dpr), v, B.closes[i]! >= B.opens[i]!]);
    }
  }
  for (const upPass of [true, false]) {
    ctx.fillStyle = upPass ? upColor : downColor;
    ctx.beginPath();
    for (const [x, v, up] of items) {
      if (up !== upPass) continue;
      const top = alignEdge(plot.y + scale.priceToCoordinate(v), dpr);
      ctx.rect(x, Math.min(top, zero - 1 / dpr), w, Math.max(1 / dpr, zero - top));
    }
    ctx.fill();
  }
}

/** The histogram colour of a value given the previous one: strong when growing in its
 *  own direction, weak when shrinking. */
export function histogramShade(value: number, previous: number): 'upStrong' | 'upWeak' | 'downStrong' | 'downWeak' {
  const prev = Number.isFinite(previous) ? previous : 0;
  if (value >= 0) return value >= prev ? 'upStrong' : 'upWeak';
  return value <= prev ? 'downStrong' : 'downWeak';
}

function drawHistogram(ctx: Ctx, d: DataPassInput, plot: Rect, scale: PriceScale, s: ChartIndicatorSeries): void {
  const { timeScale: ts, theme } = d;
  const dpr = d.layout.dpr;
  const [from, to] = seriesRange(d, s);
  const zero = alignEdge(plot.y + scale.priceToCoordinate(0), dpr);
  const hl = s.alertHighlighted;
  const rect = (x: number, w: number, v: number) => {
    const y = alignEdge(plot.y + scale.priceToCoordinate(v), dpr);
    const top = Math.min(y, zero);
    ctx.rect(x, top, w, Math.max(1 / dpr, Math.abs(zero - y)));
  };
  if (ts.barSpacing < 1.5) {
    const cols: [number, number][] = [];
    let colX = NaN, colV = 0;
    const flush = () => { if (colV !== 0) cols.push([colX, colV]); };
    for (let i = from; i <= to; i++) {
      const x = Math.round(plot.x + ts.indexToCoordinate(i));
      if (x !== colX) { flush(); colX = x; colV = 0; }
      const v = s.values[i]!;
      if (Number.isFinite(v) && Math.abs(v) > Math.abs(colV)) colV = v;
    }
    flush();
    for (const positive of [true, false]) {
      ctx.fillStyle = hl ? theme.magnetColor : positive ? theme.histUpStrong : theme.histDownStrong;
      ctx.beginPath();
      for (const [x, v] of cols) if (v > 0 === positive) rect(x, 1, v);
      ctx.fill();
    }
    return;
  }
  const w = barWidth(d, 0.66);
  const shades = ['upStrong', 'upWeak', 'downStrong', 'downWeak'] as const;
  const colors = { upStrong: theme.histUpStrong, upWeak: theme.histUpWeak, downStrong: theme.histDownStrong, downWeak: theme.histDownWeak };
  for (const shade of shades) {
    ctx.fillStyle = hl ? theme.magnetColor : colors[shade];
    ctx.beginPath();
    for (let i = from; i <= to; i++) {
      const v = s.values[i]!;
      if (!Number.isFinite(v)) continue;
      if (histogramShade(v, i > 0 ? s.values[i - 1]! : 0) !== shade) continue;
      rect(alignEdge(plot.x + ts.indexToCoordinate(i) - w / 2, dpr), w, v);
    }
    ctx.fill();
  }
}

function drawLine(ctx: Ctx, d: DataPassInput, plot: Rect, scale: PriceScale, s: ChartIndicatorSeries): void {
  const ts = d.timeScale;
  const log = scale.mode === 'LOG';
  const [from, to] = seriesRange(d, s);
  if (to < from) return;
  const dense = ts.barSpacing < 1.5;
  ctx.save();
  ctx.strokeStyle = s.alertHighlighted ? d.theme.magnetColor : s.color;
  ctx.lineWidth = (s.lineWidth || 1.5) + (s.alertHighlighted ? 2 : 0);
  ctx.setLineDash(s.lineDash ?? []);
  const crisp = dense || to - from > 300;
  ctx.lineJoin = crisp ? 'bevel' : 'round';
  ctx.lineCap = crisp ? 'butt' : 'round';
  ctx.beginPath();
  let pen = false;
  if (!dense) {
    for (let i = from; i <= to; i++) {
      const v = s.values[i]!;
      if (!drawable(v, log)) { pen = false; continue; }
      const x = plot.x + ts.indexToCoordinate(i);
      const y = plot.y + scale.priceToCoordinate(v);
      if (pen) ctx.lineTo(x, y);
      else { ctx.moveTo(x, y); pen = true; }
    }
  } else {
    // Per pixel column: first, highest, lowest and last value.
    let colX = NaN, first = 0, hi = 0, lo = 0, last = 0, has = false;
    const flush = () => {
      if (!has) return;
      const yf = plot.y + scale.priceToCoordinate(first);
      const yl = plot.y + scale.priceToCoordinate(last);
      if (pen) ctx.lineTo(colX, yf);
      else { ctx.moveTo(colX, yf); pen = true; }
      const yh = plot.y + scale.priceToCoordinate(hi);
      const yo = plot.y + scale.priceToCoordinate(lo);
      if (Math.abs(yh - yo) >= 1) {
        ctx.lineTo(colX, yh);
        ctx.lineTo(colX, yo);
      }
      ctx.lineTo(colX, yl);
      has = false;
    };
    for (let i = from; i <= to; i++) {
      const x = Math.round(plot.x + ts.indexToCoordinate(i));
      const v = s.values[i]!;
      if (x !== colX) { flush(); colX = x; }
      if (!drawable(v, log)) { flush(); pen = false; continue; }
      if (!has) { first = hi = lo = v; has = true; }
      if (v > hi) hi = v;
      if (v < lo) lo = v;
      last = v;
    }
    flush();
  }
  ctx.stroke();
  ctx.restore();
}

function drawDots(ctx: Ctx, d: DataPassInput, plot: Rect, scale: PriceScale, s: ChartIndicatorSeries): void {
  const ts = d.timeScale;
  const log = scale.mode === 'LOG';
  const [from, to] = seriesRange(d, s);
  const r = Math.max(1.5, Math.min(4.5, (s.lineWidth || 1.5) * 1.4));
  const square = ts.barSpacing < 2.2;
  const side = Math.max(1.5, Math.min(2.5, r));
  ctx.fillStyle = s.alertHighlighted ? d.theme.magnetColor : s.color;
  ctx.beginPath();
  for (let i = from; i <= to; i++) {
    const v = s.values[i]!;
    if (!drawable(v, log)) continue;
    const x = plot.x + ts.indexToCoordinate(i);
    const y = plot.y + scale.priceToCoordinate(v);
    if (square) ctx.rect(x - side / 2, y - side / 2, side, side);
    else {
      ctx.moveTo(x + r, y);
      ctx.arc(x, y, r, 0, Math.PI * 2);
    }
  }
  ctx.fill();
}

/** Red, green and blue of a "#rgb", "#rrggbb", "rgb(...)" or "rgba(...)" colour. */
export function colorChannels(color: string): [number, number, number] | null {
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color.trim());
  if (hex) {
    const h = hex[1]!;
    const full = h.length === 3 ? h.split('').map((c) => c + c).join('') : h;
    return [parseInt(full.slice(0, 2), 16), parseInt(full.slice(2, 4), 16), parseInt(full.slice(4, 6), 16)];
  }
  const rgb = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)/i.exec(color.trim());
  if (rgb) return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3])];
  return null;
}

function drawMarkers(ctx: Ctx, d: DataPassInput, plot: Rect, scale: PriceScale, s: ChartIndicatorSeries, labels: boolean): void {
  const ts = d.timeScale;
  const log = scale.mode === 'LOG';
  const above = s.plotType === 'MARKER_ABOVE';
  const [from, to] = seriesRange(d, s);
  const color = s.alertHighlighted ? d.theme.magnetColor : s.color;
  const label = s.label?.trim() ?? '';
  const showLabel = labels && label.length > 0 && ts.barSpacing >= 2.2;
  const rgb = colorChannels(color) ?? (above ? [239, 83, 80] : [38, 166, 154]);
  ctx.font = `600 10px ${d.theme.fontFamily}`;
  const textW = showLabel ? ctx.measureText(label).width : 0;
  const boxW = textW + 8;
  let lastLabelX = -Infinity;
  ctx.fillStyle = color;
  ctx.beginPath();
  const boxes: [number, number][] = [];
  for (let i = from; i <= to; i++) {
    const v = s.values[i]!;
    if (!drawable(v, log)) continue;
    const x = plot.x + ts.indexToCoordinate(i);
    if (x < plot.x + 2 || x > plot.x + plot.width - 2) continue;
    const y = plot.y + scale.priceToCoordinate(v);
    const tip = above ? Math.max(plot.y + 6, y - 5) : Math.min(plot.y + plot.height - 6, y + 5);
    const baseY = above ? tip - 6.5 : tip + 6.5;
    ctx.moveTo(x, tip);
    ctx.lineTo(x - 4.5, baseY);
    ctx.lineTo(x + 4.5, baseY);
    ctx.closePath();
    if (showLabel) {
      const boxY = above ? tip - 8.5 - 14 : tip + 8.5;
      const inside = x - boxW / 2 >= plot.x + 2 && x + boxW / 2 <= plot.x + plot.width - 2 && boxY >= plot.y + 2 && boxY + 14 <= plot.y + plot.height - 2;
      if (inside && x - lastLabelX >= boxW + 4) {
        boxes.push([x, boxY]);
        lastLabelX = x;
      }
    }
  }
  ctx.fill();
  if (boxes.length === 0) return;
  const [r, g, b] = rgb;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.lineWidth = 1;
  for (const [x, y] of boxes) {
    ctx.fillStyle = `rgba(${r}, ${g}, ${b}, 0.18)`;
    ctx.fillRect(x - boxW / 2, y, boxW, 14);
    ctx.strokeStyle = `rgba(${r}, ${g}, ${b}, 0.65)`;
    ctx.strokeRect(x - boxW / 2, y, boxW, 14);
    ctx.fillStyle = color;
    ctx.fillText(label, x, y + 7);
  }
}

// ---- comparison series ---------------------------------------------------------------

export function drawCompareSeries(ctx: Ctx, d: DataPassInput, list: readonly CompareSeries[]): void {
  const main = mainMetrics(d.layout);
  const plot = main.plotRect;
  const { buffer: B, timeScale: ts, mainScale: ps } = d;
  const from = Math.max(0, d.range.startIndex);
  const to = Math.min(B.length - 1, d.range.endIndex);
  if (to < from) return;
  const ref = B.closes[from]!;
  if (!Number.isFinite(ref) || Math.abs(ref) < 1e-12) return;
  const axis = main.priceAxisRect;
  for (const cmp of list) {
    const n = Math.min(cmp.timestamps.length, cmp.closes.length);
    if (n === 0) continue;
    ctx.save();
    ctx.beginPath();
    ctx.rect(plot.x, plot.y, plot.width, plot.height);
    ctx.clip();
    ctx.strokeStyle = cmp.color;
    ctx.lineWidth = 1.5;
    ctx.lineJoin = 'round';
    ctx.beginPath();
    let base = NaN;
    let lastPct = NaN;
    let lastY = NaN;
    let j = -1;
    for (let i = from; i <= to; i++) {
      const t = B.timestamps[i]!;
      // latest comparison time <= bar time
      if (j < 0 || cmp.timestamps[j]! > t || (j + 1 < n && cmp.timestamps[j + 1]! <= t)) {
        let lo = 0, hi = n - 1, found = -1;
        while (lo <= hi) {
          const mid = (lo + hi) >>> 1;
          if (cmp.timestamps[mid]! <= t) { found = mid; lo = mid + 1; } else hi = mid - 1;
        }
        j = found;
      }
      if (j < 0) continue;
      const v = cmp.closes[j]!;
      if (!Number.isFinite(v) || v <= 0) continue;
      if (Number.isNaN(base)) base = v;
      const pct = (v - base) / base;
      const x = plot.x + ts.indexToCoordinate(i);
      const y = plot.y + ps.priceToCoordinate(ref * (1 + pct));
      if (Number.isNaN(lastY)) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
      lastY = y;
      lastPct = pct * 100;
    }
    ctx.stroke();
    ctx.restore();
    if (Number.isNaN(lastY)) continue;
    const text = `${cmp.label} ${lastPct >= 0 ? '+' : ''}${lastPct.toFixed(1)}%`;
    const top = Math.max(axis.y, Math.min(axis.y + axis.height - 17, lastY - 8.5));
    ctx.fillStyle = cmp.color;
    roundedRectPath(ctx, axis.x + 1, top, axis.width - 2, 17, 3);
    ctx.fill();
    ctx.fillStyle = '#0b0e14';
    ctx.font = `600 9.5px ${d.theme.monoFontFamily}`;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    ctx.fillText(text, axis.x + 4, top + 8.5);
  }
}
