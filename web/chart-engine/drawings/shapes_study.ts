// Drawings that read the chart or measure it, as plain geometry (see shape_builder): the
// study family (regression, channels and forks, cycles, sectors, forecasts, copied and
// ghost bars), trade positions, measurements, the anchored VWAP and volume profiles.

import { positionDirection, positionSizing } from '../drawing_model';
import { measureDrawing, measurementLabels, type Point } from './primitives';
import {
  arcPoints,
  Builder,
  clipTo,
  dashOf,
  grown,
  rayTo,
  seg,
  THEME_DOWN,
  THEME_PANEL,
  THEME_TEXT,
  THEME_UP,
  type ClipRect,
} from './shape_builder';
import { anchoredVwapSeries, volumeProfile } from './vwap_profile';

// ---- studies -------------------------------------------------------------------------------

export interface RegressionFit {
  left: number;
  right: number;
  sigma: number;
  correlation: number;
}

/** Least squares over the closes of bars lo..hi, measured from the first close so that
 *  large prices keep their precision. */
export function regressionFit(closes: ArrayLike<number>, lo: number, hi: number): RegressionFit {
  const n = hi - lo + 1;
  const xm = (n - 1) / 2;
  const sxx = (n * (n * n - 1)) / 12;
  const p = closes[lo]!;
  let s = 0;
  let sxy = 0;
  for (let i = lo; i <= hi; i++) {
    const v = closes[i]! - p;
    s += v;
    sxy += (i - lo - xm) * v;
  }
  const mean = p + s / n;
  const slope = sxx > 0 ? sxy / sxx : 0;
  let se = 0;
  let syy = 0;
  for (let i = lo; i <= hi; i++) {
    const c = closes[i]! - mean;
    const e = c - slope * (i - lo - xm);
    se += e * e;
    syy += c * c;
  }
  return {
    left: mean - xm * slope,
    right: mean + xm * slope,
    sigma: Math.sqrt(se / n),
    correlation: syy === 0 ? NaN : sxy / Math.sqrt(sxx * syy),
  };
}

function regression(b: Builder, r: ClipRect): void {
  const { ctx, pr, d } = b;
  const i0 = Math.round(pr.anchorIndices[0]!);
  const i1 = Math.round(pr.anchorIndices[1]!);
  const lo = Math.max(0, Math.min(i0, i1));
  const hi = Math.min(ctx.buffer.length - 1, Math.max(i0, i1));
  if (hi - lo + 1 < 2) return;
  const xl = b.xAt(lo);
  const xh = b.xAt(hi);
  if ((xl < r.left - 60 && xh < r.left - 60) || (xl > r.right + 60 && xh > r.right + 60)) return;
  const fit = regressionFit(ctx.buffer.closes, lo, hi);
  const up = d.style.study?.upper ?? 2;
  const down = d.style.study?.lower ?? 2;
  for (const off of [0, up * fit.sigma, -down * fit.sigma]) {
    b.stroke(clipTo({ x: xl, y: b.yAt(fit.left + off) }, { x: xh, y: b.yAt(fit.right + off) }, r));
  }
  if (Number.isFinite(fit.correlation)) b.label(xh, b.yAt(fit.right), `r ${fit.correlation.toFixed(3)}`);
}

function boxMisses(r: ClipRect, pts: Point[], mx = 0, my = 0): boolean {
  const xs = pts.map((p) => p.x);
  const ys = pts.map((p) => p.y);
  return Math.max(...xs) < r.left - mx || Math.min(...xs) > r.right + mx || Math.max(...ys) < r.top - my || Math.min(...ys) > r.bottom + my;
}

const mid = (p: Point, q: Point): Point => ({ x: (p.x + q.x) / 2, y: (p.y + q.y) / 2 });

export function study(b: Builder): void {
  const { d, pts, pr, ctx } = b;
  if (pts.length < 2) return;
  const [a, p1] = [pts[0]!, pts[1]!];
  const c = pts[2];
  const r = grown(ctx, 4);
  const line = (p: Point, q: Point) => b.stroke(clipTo(p, q, r));
  const ray = (p: Point, v: Point) => b.stroke(rayTo(p, v, ctx, r));
  const w = Math.abs(p1.x - a.x);
  switch (d.kind) {
    case 'TrendAngle':
    case 'PositionForecast': {
      if (boxMisses(r, [a, p1], 60, 24)) return;
      line(a, p1);
      if (d.kind === 'TrendAngle') {
        b.label(p1.x, p1.y, `${((-Math.atan2(p1.y - a.y, p1.x - a.x) * 180) / Math.PI).toFixed(1)}°`);
        return;
      }
      const [i0, i1] = [Math.round(pr.anchorIndices[0]!), Math.round(pr.anchorIndices[1]!)];
      if (i0 >= 0 && i1 > i0 && i1 < ctx.buffer.length) {
        const entry = d.anchors[0]!.price * pr.adjRatio;
        const target = d.anchors[1]!.price * pr.adjRatio;
        const close = ctx.buffer.closes[i1]!;
        const reached = target >= entry ? close >= target : close <= target;
        b.label(p1.x, p1.y, reached ? '✓' : '×');
      }
      return;
    }
    case 'Regression':
      regression(b, r);
      return;
    case 'FlatChannel': {
      if (Math.max(a.x, p1.x) < r.left || Math.min(a.x, p1.x) > r.right) return;
      if (c && (Math.max(a.y, p1.y, c.y) < r.top || Math.min(a.y, p1.y, c.y) > r.bottom)) return;
      line(a, p1);
      if (!c) return;
      line({ x: a.x, y: c.y }, { x: p1.x, y: c.y });
      line({ x: a.x, y: (a.y + c.y) / 2 }, { x: p1.x, y: (p1.y + c.y) / 2 });
      return;
    }
    case 'DisjointChannel': {
      const far = c ? { x: c.x + p1.x - a.x, y: c.y + p1.y - a.y } : undefined;
      if (boxMisses(r, c && far ? [a, p1, c, far] : [a, p1])) return;
      line(a, p1);
      if (!c || !far) return;
      line(c, far);
      line(mid(a, c), mid(p1, far));
      return;
    }
    case 'Schiff':
    case 'ModifiedSchiff':
    case 'InsideFork': {
      if (!c) {
        line(a, p1);
        return;
      }
      const o = d.kind === 'Schiff' ? { x: a.x, y: (a.y + p1.y) / 2 } : mid(a, p1);
      const m = mid(p1, c);
      const dir = { x: m.x - o.x, y: m.y - o.y };
      line(p1, c);
      ray(o, dir);
      if (d.kind === 'InsideFork') {
        ray(mid(p1, m), dir);
        ray(mid(c, m), dir);
      } else {
        ray(p1, dir);
        ray(c, dir);
      }
      return;
    }
    case 'CyclicLines': {
      if (w < 1) return;
      const first = a.x + Math.ceil((b.plotLeft - a.x) / w) * w;
      for (let x = first, k = 0; x <= b.plotRight && k < 10_000; x += w, k++) line({ x, y: b.plotTop }, { x, y: b.plotBottom });
      return;
    }
    case 'TimeCycles':
    case 'SineLine': {
      if (w < 1) return;
      // A few px per sample; the cap only matters for plots far wider than any screen.
      const step = Math.max(Math.min(4, Math.max(1, w / 24)), (b.plotRight - b.plotLeft) / 5000);
      const out: Point[] = [];
      for (let x = b.plotLeft; x <= b.plotRight + step; x += step) {
        const phi = ((x - a.x) * Math.PI) / (p1.x - a.x);
        const y = d.kind === 'TimeCycles' ? a.y - Math.abs((p1.y - a.y) * Math.sin(phi)) : (a.y + p1.y) / 2 - ((p1.y - a.y) / 2) * Math.cos(phi);
        out.push({ x, y });
      }
      b.stroke(out);
      return;
    }
    case 'Sector': {
      const rad = Math.hypot(p1.x - a.x, p1.y - a.y);
      if (boxMisses(r, [{ x: a.x - rad, y: a.y - rad }, { x: a.x + rad, y: a.y + rad }, p1])) return;
      line(a, p1);
      if (!c) return;
      const from = Math.atan2(p1.y - a.y, p1.x - a.x);
      let sweep = Math.atan2(c.y - a.y, c.x - a.x) - from;
      while (sweep <= -Math.PI) sweep += 2 * Math.PI;
      while (sweep > Math.PI) sweep -= 2 * Math.PI;
      const arc = arcPoints(a, rad, rad, from, sweep, 64);
      b.stroke(arc);
      line(a, arc[arc.length - 1]!);
      return;
    }
    case 'BarsPattern':
      if (!c) line(a, p1);
      else copiedBars(b);
      return;
    case 'GhostFeed':
      ghostFeed(b, r);
      return;
    default:
      b.stroke(pts.slice());
  }
}

// The bars between the first two anchors, copied so that they start at the third,
// optionally in reverse order and upside down.
function copiedBars(b: Builder): void {
  const { d, pr, ctx } = b;
  const B = ctx.buffer;
  const [i0, i1, i2] = pr.anchorIndices.map((i) => Math.round(i)) as [number, number, number];
  const lo = Math.max(0, Math.min(i0, i1));
  const hi = Math.min(B.length - 1, Math.max(i0, i1));
  if (hi < lo) return;
  const flip = d.style.study?.flip === true;
  const mirror = d.style.study?.mirror === true;
  const range = ctx.timeScale.getVisibleRange();
  const from = Math.max(0, Math.floor(range.fromFloat) - i2 - 2);
  const to = Math.min(hi - lo, Math.ceil(range.toFloat) - i2 + 2);
  const ref = flip ? B.closes[hi]! : B.closes[lo]!;
  const q = d.anchors[2]!.price * pr.adjRatio;
  const at = (v: number) => b.yAt(mirror ? q - (v - ref) : q + (v - ref));
  const px = 1 / ctx.dpr;
  const half = Math.max(0.5, 0.35 * ctx.timeScale.barSpacing);
  for (let k = from; k <= to; k++) {
    const src = flip ? hi - k : lo + k;
    const [o, h, l, c] = [at(B.opens[src]!), at(B.highs[src]!), at(B.lows[src]!), at(B.closes[src]!)];
    if (![o, h, l, c].every(Number.isFinite)) continue;
    const x = b.xAt(i2 + k);
    const up = mirror ? B.closes[src]! <= B.opens[src]! : B.closes[src]! >= B.opens[src]!;
    const colour = up ? THEME_UP : THEME_DOWN;
    const wl = Math.round(x * ctx.dpr) / ctx.dpr;
    const [wt, wb] = [Math.min(h, l), Math.max(Math.max(h, l), Math.min(h, l) + px)];
    b.fill([{ x: wl, y: wt }, { x: wl + px, y: wt }, { x: wl + px, y: wb }, { x: wl, y: wb }], colour, 1);
    const [bt, bb] = [Math.min(o, c), Math.max(Math.max(o, c), Math.min(o, c) + px)];
    b.fill([{ x: x - half, y: bt }, { x: x + half, y: bt }, { x: x + half, y: bb }, { x: x - half, y: bb }], colour, 1);
  }
}

// Small OHLC bars stepping along each leg of the path: a sketch of bars to come.
function ghostFeed(b: Builder, r: ClipRect): void {
  const { pts, pr } = b;
  for (let s = 0; s + 1 < pts.length; s++) {
    const u = pts[s]!;
    const v = pts[s + 1]!;
    if (boxMisses(r, [u, v], 6, 6)) continue;
    const n = Math.max(1, Math.min(1000, Math.abs(Math.round(pr.anchorIndices[s + 1]! - pr.anchorIndices[s]!))));
    const dx = v.x - u.x;
    const dy = v.y - u.y;
    const tick = Math.min(4, Math.abs(dx) / n / 3);
    let j0 = 0;
    let j1 = n - 1;
    if (Math.abs(dx) > 1e-6) {
      const t1 = (r.left - tick - u.x) / dx;
      const t2 = (r.right + tick - u.x) / dx;
      j0 = Math.max(0, Math.floor(Math.min(t1, t2) * n - 1));
      j1 = Math.min(n - 1, Math.ceil(Math.max(t1, t2) * n + 1));
    }
    for (let j = j0; j <= j1; j++) {
      const x = u.x + (dx * (j + 0.5)) / n;
      const o = u.y + (dy * j) / n;
      const c = u.y + (dy * (j + 1)) / n;
      const e = Math.max(2, 0.3 * Math.abs(c - o));
      b.stroke([{ x, y: Math.min(o, c) - e }, { x, y: Math.max(o, c) + e }]);
      b.stroke([{ x: x - tick, y: o }, { x, y: o }]);
      b.stroke([{ x, y: c }, { x: x + tick, y: c }]);
    }
  }
}

// ---- positions -----------------------------------------------------------------------------

const PROFIT_FILL = 'rgba(38, 166, 154, 0.22)';
const PROFIT_EDGE = 'rgba(38, 166, 154, 0.78)';
const LOSS_FILL = 'rgba(239, 83, 80, 0.22)';
const LOSS_EDGE = 'rgba(239, 83, 80, 0.78)';

export function positions(b: Builder): void {
  const { d, pts } = b;
  if (pts.length < 3) return;
  const [e, t, s] = [pts[0]!, pts[1]!, pts[2]!];
  const xs = [e.x, t.x, s.x];
  if (Math.max(...xs) < b.plotLeft - 2 || Math.min(...xs) > b.plotRight + 2) return;
  const l = Math.max(b.plotLeft, Math.min(...xs));
  const r = Math.max(l + 1, Math.min(b.plotRight, Math.max(...xs)));
  const ratio = b.pr.adjRatio;
  const [entry, target, stop] = [0, 1, 2].map((i) => d.anchors[i]!.price * ratio) as [number, number, number];
  const dir = positionDirection(d.kind);
  const reward = (target - entry) * dir;
  const risk = (entry - stop) * dir;
  const rr = reward > 0 && risk > 0 ? (reward / risk).toFixed(2) : '—';
  const pct = (p: number) => (Math.abs(entry) <= 1e-12 ? 0 : ((p - entry) / entry) * 100);
  const inPlot = (y: number) => y >= b.plotTop && y <= b.plotBottom;
  const clampY = (y: number) => Math.max(b.plotTop, Math.min(b.plotBottom, y));
  const zone = (y0: number, y1: number): Point[] => {
    const [a, z] = [clampY(Math.min(y0, y1)), clampY(Math.max(y0, y1))];
    return [{ x: l, y: a }, { x: r, y: a }, { x: r, y: z }, { x: l, y: z }];
  };
  if (reward > 0) {
    b.fill(zone(e.y, t.y), PROFIT_FILL, 5.5);
    if (inPlot(t.y)) b.stroke([{ x: l, y: t.y }, { x: r, y: t.y }], PROFIT_EDGE, [], 1);
  }
  if (risk > 0) {
    b.fill(zone(e.y, s.y), LOSS_FILL, 5.5);
    if (inPlot(s.y)) b.stroke([{ x: l, y: s.y }, { x: r, y: s.y }], LOSS_EDGE, [], 1);
  }
  if (inPlot(e.y)) b.stroke([{ x: l, y: e.y }, { x: r, y: e.y }], '#94a3b8', [4, 3], 1.25);

  const sized = positionSizing(d, ratio);
  const money = (v: number) => `${v.toFixed(2)}${d.style.position?.currency ? ` ${d.style.position.currency}` : ''}`;
  const cx = (l + r) / 2;
  // Each label is placed with the pane's others (plans at the same prices, the legend): it
  // slides along its line within the position, the target's and the stop's keep to their
  // side of their line, and short of room each gives up its detail, then is left out whole.
  // Bound to the position's stretch, they are placed before a plan's labels, which can move
  // on; each label is its level's own, and a plan's on the same line writes only its own.
  const tag = (y: number, text: string, short: readonly string[], fill: string, colour: string, rank: number, band: [number, number], reach = 17, side?: { lineY: number; flip: number }) => {
    const forms = short.filter((f) => f !== text);
    b.label(cx, y, text, colour, undefined, 'center', {
      box: { height: 17, pad: 6, fill, keepInside: 4 }, avoid: true, first: true, rank, along: [l, r], short: forms.length > 0 ? forms : undefined, band, reach,
      ...(side ? { lineY: side.lineY, flip: side.flip } : {}),
    });
  };
  const fits = (y: number) => y >= b.plotTop + 8 && y <= b.plotBottom - 8;
  // The entry's label stays on its line, a few pixels up or down at most. Short of room it
  // gives up the size, then writes the ratio shorter, but always after the side.
  const sideText = d.kind === 'LongPosition' ? 'LONG' : 'SHORT';
  const rrText = `${sideText}  R:R ${rr}`;
  const onEntry: [number, number] = [e.y - 8.5 - 6, e.y + 8.5 + 6];
  const entryShort = [...(sized ? [rrText] : []), rr === '—' ? sideText : `${sideText} ${rr}R`];
  if (fits(e.y)) {
    tag(e.y, `${rrText}${sized ? ` · Qty ${sized.quantity}` : ''}`, entryShort, 'rgba(30, 41, 59, 0.92)', '#f8fafc', 2, onEntry, 6);
  }
  const targetBg = reward > 0 ? '#1f8a7f' : '#64748b';
  const stopBg = risk > 0 ? '#d64545' : '#64748b';
  const sign = (v: number) => `${v >= 0 ? '+' : ''}${v.toFixed(2)}`;
  const told = (p: number) => `${b.fmt(p)} (${sign(pct(p))}%)`;
  // Too narrow for the labels of its target and stop, it writes none for them.
  if (b.active || r - l >= 95) {
    // Beyond its line on the side away from the entry; where that side has no room (the
    // line at the plot's edge, where a plan made from the position puts it, or a label in
    // the way), inside the position, on the entry's side. Never across its line, nor
    // across the entry's.
    const level = (y: number, text: string, short: string, fill: string) => {
      const above = y < e.y;
      const [away, inside] = above ? [y - 10, y + 10] : [y + 10, y - 10];
      const band: [number, number] = above ? [b.plotTop, e.y - 1] : [e.y + 1, b.plotBottom];
      const onPlot = inPlot(y);
      if (fits(away)) tag(away, text, [short], fill, '#ffffff', 1, band, 17, onPlot ? { lineY: y, flip: inside - away } : undefined);
      else if (onPlot && fits(inside)) tag(inside, text, [short], fill, '#ffffff', 1, band, 17, { lineY: y, flip: 0 });
    };
    const tp = `TP ${told(target)}`;
    const sl = `SL ${told(stop)}`;
    level(t.y, `${tp}${sized ? ` · ${money(sized.win)}` : ''}`, tp, targetBg);
    level(s.y, `${sl}${sized ? ` · ${money(sized.lose)}` : ''}`, sl, stopBg);
  }
  if (b.active) {
    b.shape.badges.push({ y: t.y, text: b.fmt(target), bg: targetBg }, { y: e.y, text: b.fmt(entry), bg: '#475569' }, { y: s.y, text: b.fmt(stop), bg: stopBg });
  }
}

// ---- measurements --------------------------------------------------------------------------

export function measures(b: Builder): void {
  const { d, pts } = b;
  if (pts.length < 2) return;
  const [p0, p1] = [pts[0]!, pts[1]!];
  const m = measureDrawing(d, b.pr, b.ctx, d.style.measurement?.volume === true);
  const l = measurementLabels(d, m, b.ctx, m.isPositive ? '+' : '-');
  const rising = m.priceDelta >= 0;
  const grow = d.kind === 'Measure' ? 4 : 0;
  const [x0, x1] = [Math.min(p0.x, p1.x), Math.max(p0.x, p1.x)];
  const [y0, y1] = [Math.min(p0.y, p1.y), Math.max(p0.y, p1.y)];
  if (x1 < b.plotLeft - 2 || x0 > b.plotRight + 2 || y1 < b.plotTop - 2 || y0 > b.plotBottom + 2) return;
  const L = Math.max(b.plotLeft - grow, x0);
  const R = Math.min(b.plotRight + grow, x1);
  const T = Math.max(b.plotTop - grow, y0);
  const Bt = Math.min(b.plotBottom + grow, y1);
  const box = [{ x: L, y: T }, { x: R, y: T }, { x: R, y: Bt }, { x: L, y: Bt }];
  const mx = (L + R) / 2;
  const my = (T + Bt) / 2;
  if (d.kind === 'Measure') {
    const colour = rising ? THEME_UP : THEME_DOWN;
    b.fill(box, colour, 5.5, 0.16);
    b.stroke([...box, box[0]!], colour, [], b.selected ? 1.5 : 1);
    if (R - L > 10 && my >= b.plotTop && my <= b.plotBottom) b.stroke([{ x: L, y: my }, { x: R, y: my }], colour, [], 1);
    if (Bt - T > 10 && mx >= b.plotLeft && mx <= b.plotRight) b.stroke([{ x: mx, y: T }, { x: mx, y: Bt }], colour, [], 1);
    if (l.price === '' && l.time === '') return;
    const cy = rising ? T - 8 - 18 : Bt + 8 + 18;
    b.label(mx, cy, l.price || l.time, colour, undefined, 'center', {
      box: { height: 36, pad: 8, fill: THEME_PANEL, border: colour, keepInside: 6, lines: [{ text: l.price, color: colour, dy: 12 }, { text: l.time, color: THEME_TEXT, dy: 26 }] },
    });
    return;
  }
  const colour = d.kind === 'PriceRange' ? (rising ? THEME_UP : THEME_DOWN) : b.color;
  b.fill(box, colour, 5.5, 0.14);
  if (d.kind === 'PriceRange') {
    b.stroke(seg(box[0]!, box[1]!), colour, [], 1.2);
    b.stroke(seg(box[3]!, box[2]!), colour, [], 1.2);
    b.stroke([{ x: mx, y: T }, { x: mx, y: Bt }], colour, [], 1.2);
  } else {
    b.stroke(seg(box[0]!, box[3]!), colour, [], 1.2);
    b.stroke(seg(box[1]!, box[2]!), colour, [], 1.2);
    b.stroke([{ x: L, y: my }, { x: R, y: my }], colour, [], 1.2);
  }
  const text = d.kind === 'PriceRange' ? l.price : l.time;
  if (!text) return;
  const above = d.kind === 'PriceRange' && rising;
  b.label(mx, above ? T - 6 - 10 : Bt + 6 + 10, text, colour, undefined, 'center', { box: { height: 20, pad: 7, fill: THEME_PANEL, border: colour, keepInside: 4 } });
}

// ---- anchored VWAP and volume profiles ----------------------------------------------------

export function vwap(b: Builder): void {
  const { d } = b;
  const series = anchoredVwapSeries(d, b.pr, b.ctx);
  if (!series) return;
  const toPts = (list: Array<{ index: number; value: number }>) => list.map((p) => b.at(p.index, p.value));
  for (const band of series.bands) {
    const up = toPts(band.upper);
    const lo = toPts(band.lower);
    const st = band.band;
    if (st.fill && up.length >= 2 && lo.length >= 2) b.fill([...up, ...lo.slice().reverse()], st.fillColor ?? band.color, Infinity, (st.fillOpacity ?? 12) / 100);
    const dash = (name: string | undefined) => (name === 'solid' ? [] : name === 'dashed' ? [6, 4] : name === 'dotted' ? [2, 3] : undefined);
    if (st.upper) b.stroke(up, st.upperColor ?? band.color, dash(st.upperDash), st.upperWidth);
    if (st.lower) b.stroke(lo, st.lowerColor ?? band.color, dash(st.lowerDash), st.lowerWidth);
  }
  const main = toPts(series.main);
  b.stroke(main);
  const first = main[0];
  if (first && first.x >= b.plotLeft - 6 && first.x <= b.plotRight + 6) {
    b.fill([{ x: first.x, y: first.y - 4.5 }, { x: first.x + 4.5, y: first.y }, { x: first.x, y: first.y + 4.5 }, { x: first.x - 4.5, y: first.y }], b.color, Infinity);
  }
  const last = main[main.length - 1];
  if (!last || !Number.isFinite(series.lastPrice)) return;
  if (d.style.vwap?.label !== false) b.shape.badges.push({ y: last.y, text: b.fmt(series.lastPrice), bg: b.color });
  if (d.style.vwap?.nameLabel ?? d.style.vwap?.label !== false) {
    b.label(Math.min(b.plotRight - 72, last.x + 6), last.y - 10, d.name || 'AVWAP', b.color, '@background', 'left', { optional: true });
  }
}

export function profile(b: Builder): void {
  const { d } = b;
  const st = (d.style.profile ?? {}) as Record<string, unknown>;
  const prof = volumeProfile(d, b.pr, b.ctx);
  const num = (k: string) => (typeof st[k] === 'number' && Number.isFinite(st[k]) ? (st[k] as number) : undefined);
  const str = (k: string) => (typeof st[k] === 'string' ? (st[k] as string) : undefined);
  const startX = b.pts[0]!.x;
  const endX = d.kind === 'FixedRangeVP' && b.pts.length > 1 && st.extendRight !== true ? b.pts[1]!.x : b.xAt(b.ctx.buffer.length - 1);
  const [x0, x1] = [Math.min(startX, endX), Math.max(startX, endX)];
  if (x1 < b.plotLeft - 2 || x0 > b.plotRight + 2) return;
  const L = Math.max(b.plotLeft, x0);
  const R = Math.min(b.plotRight, x1);
  const extent = Math.max(8, R - L);
  const border = (x: number) => {
    if (x >= b.plotLeft && x <= b.plotRight) b.stroke([{ x, y: b.plotTop }, { x, y: b.plotBottom }], b.color, [3, 3], 1, { alpha: 0.35, noHit: true });
  };
  border(startX);
  if (d.kind === 'FixedRangeVP' && b.pts.length > 1) border(b.pts[1]!.x);
  if (!prof) return;
  if (str('backgroundColor')) {
    const t = b.yAt(Math.max(...prof.rows.map((row) => row.high)));
    const bt = b.yAt(Math.min(...prof.rows.map((row) => row.low)));
    b.fill([{ x: L, y: t }, { x: L + extent, y: t }, { x: L + extent, y: bt }, { x: L, y: bt }], str('backgroundColor'), Infinity, (num('backgroundOpacity') ?? 12) / 100);
  }
  const full = num('width') !== undefined ? (num('width')! / 100) * extent : Math.min(150, 0.45 * extent);
  const right = str('placement') === 'right';
  const opacity = (num('opacity') ?? 100) / 100;
  const mode = str('volume');
  if (st.histogram !== false && prof.maxVolume > 0) {
    for (const row of prof.rows) {
      if (!(row.volume > 0)) continue;
      const top = b.yAt(row.high);
      const bottom = b.yAt(row.low);
      if (Math.max(top, bottom) < b.plotTop || Math.min(top, bottom) > b.plotBottom) continue;
      const y0 = Math.min(top, bottom);
      const h = Math.max(1, Math.abs(bottom - top) - 1);
      const isPoc = prof.poc >= row.low && prof.poc <= row.high;
      const alpha = (isPoc ? 0.85 : row.inValueArea ? 0.58 : 0.24) * opacity;
      const upC = (row.inValueArea ? str('valueUpColor') : undefined) ?? str('upColor') ?? THEME_UP;
      const downC = (row.inValueArea ? str('valueDownColor') : undefined) ?? str('downColor') ?? THEME_DOWN;
      const parts: Array<[number, string]> =
        mode === 'total' ? [[row.volume, b.color]]
        : mode === 'delta' ? [[Math.abs(row.buy - row.sell), row.sell > row.buy ? downC : upC]]
        : [[row.buy, upC], [row.sell, downC]];
      let at = 0;
      for (const [v, colour] of parts) {
        const len = (v / prof.maxVolume) * full;
        if (len <= 0) continue;
        const a = right ? L + extent - at - len : L + at;
        b.fill([{ x: a, y: y0 }, { x: a + len, y: y0 }, { x: a + len, y: y0 + h }, { x: a, y: y0 + h }], colour, Infinity, alpha);
        at += len;
      }
    }
  }
  for (const [key, price] of [['vah', prof.vah], ['val', prof.val]] as const) {
    const on = st[key] !== undefined ? st[key] === true : st.boundaries === true;
    if (!on || !Number.isFinite(price)) continue;
    const y = b.yAt(price);
    b.stroke([{ x: L, y }, { x: L + extent, y }], str(`${key}Color`) ?? b.color, dashOf(str(`${key}Dash`), [2, 3], [4, 4]), num(`${key}Width`));
  }
  const y = b.yAt(prof.poc);
  if (st.poc !== false && y >= b.plotTop && y <= b.plotBottom) {
    b.stroke([{ x: L, y }, { x: L + extent, y }], str('pocColor') ?? b.color, dashOf(str('pocDash') ?? 'solid', [2, 3], [4, 4]), num('pocWidth') ?? Math.max(1.5, b.width));
    if (st.pocLabel !== false) b.label(L + 4, y - 9, `POC ${b.fmt(prof.poc)}`, b.color, '@background', 'left', { optional: true });
    if (b.active) b.shape.badges.push({ y, text: b.fmt(prof.poc), bg: str('pocColor') ?? b.color });
  }
}
