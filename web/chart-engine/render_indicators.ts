// Indicator plots inside one pane: reference lines, band fills, volume bars, histograms,
// lines, dots and markers, each on its indicator's own scale or the pane's. A series is
// drawn in its colour as the theme can show it (see readable_color).

import { drawStructureSegments } from './drawings/structure';
import type { ChartIndicator, ChartIndicatorSeries } from './indicator_types';
import { overlaps } from './label_placement';
import type { Rect } from './panes';
import { alignEdge, alignStroke, type Ctx } from './pixel';
import type { PriceScale } from './price_scale';
import { studyColor } from './readable_color';
import { drawable, type DataPassInput } from './render_input';

function scaleFor(ind: ChartIndicator, paneScale: PriceScale): PriceScale {
  return ind.scaleBinding === 'OWN_SCALE' && ind.ownPriceScale ? ind.ownPriceScale : paneScale;
}

export function drawReferences(ctx: Ctx, d: DataPassInput, paneId: string, plot: Rect, scale: PriceScale): void {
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

export function drawPanePlots(ctx: Ctx, d: DataPassInput, paneId: string, plot: Rect, paneScale: PriceScale): void {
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
  ctx.strokeStyle = s.alertHighlighted ? d.theme.magnetColor : studyColor(d.theme, s.color);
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
  ctx.fillStyle = s.alertHighlighted ? d.theme.magnetColor : studyColor(d.theme, s.color);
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
  const color = s.alertHighlighted ? d.theme.magnetColor : studyColor(d.theme, s.color);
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
      const covered = inside && !!d.overlayBoxes?.some((o) => overlaps(o, { x: x - boxW / 2, y: boxY, width: boxW, height: 14 }));
      if (inside && !covered && x - lastLabelX >= boxW + 4) {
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
