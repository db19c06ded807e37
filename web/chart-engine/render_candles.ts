// Candles in five styles (solid, hollow, line, area, Heikin-Ashi). Batched by colour and,
// under 1.5 px per bar, merged per pixel column, so the work follows the plot width
// rather than the bar count.

import type { BarBuffer } from './bar_buffer';
import type { Rect } from './panes';
import { alignEdge, type Ctx } from './pixel';
import type { DataPassInput } from './render_input';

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

/** The bars of the main plot in the chosen style. */
export function drawMainSeries(ctx: Ctx, d: DataPassInput, plot: Rect): void {
  if (d.candleStyle === 'LINE' || d.candleStyle === 'AREA') drawLineCandles(ctx, d, plot);
  else if (d.candleStyle === 'HEIKIN_ASHI') drawHeikinAshi(ctx, d, plot);
  else if (d.timeScale.barSpacing < 1.5) drawDenseCandles(ctx, d, plot);
  else drawCandles(ctx, d, plot);
}
