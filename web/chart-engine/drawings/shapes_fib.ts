// The level drawings as plain geometry (see shape_builder): Fibonacci retracements,
// extensions and time zones with their bands and level labels, and the fan family
// (Fibonacci channels, fans, arcs, circles, wedges and the spiral; Gann fans, boxes and
// squares) built from their anchor points on screen.

import { activeFibLevels, drawingPricesAt, familyRatios, fibLevelColor, type FibLevel } from '../drawing_model';
import type { Point } from './primitives';
import { arcPoints, Builder, clipped, clipTo, dashOf, EXTEND, grown, rayTo, seg, THEME_BACKGROUND, type ClipRect } from './shape_builder';

const BAND_PALETTE = [
  'rgba(120, 132, 158, 0.05)',
  'rgba(56, 189, 248, 0.06)',
  'rgba(38, 166, 154, 0.07)',
  'rgba(245, 158, 11, 0.09)',
  'rgba(168, 85, 247, 0.06)',
  'rgba(239, 83, 80, 0.05)',
];
const LEVEL_PALETTE = ['#94a3b8', '#ef5350', '#f59e0b', '#26a69a', '#38bdf8', '#a855f7', '#94a3b8'];

/** A level ratio as people write it: the shortest decimal (0.618, 1), or a percentage. */
export function ratioText(ratio: number, percentages = false): string {
  if (!percentages) return String(ratio);
  return `${String(Math.round(ratio * 100 * 1e4) / 1e4)}%`;
}

export function fibKinds(b: Builder): boolean {
  switch (b.d.kind) {
    case 'Fib':
      fib(b);
      return true;
    case 'FibExtension':
      fibExtension(b);
      return true;
    case 'FibTimeZone':
      fibTimeZone(b);
      return true;
    default:
      return false;
  }
}

function fib(b: Builder): void {
  const { d, pr, pts } = b;
  if (pts.length < 2) return;
  const st = d.style.fib ?? {};
  const levels = activeFibLevels(d);
  const [i0, i1] = [pr.anchorIndices[0]!, pr.anchorIndices[1]!];
  const prices = drawingPricesAt(d, (i0 + i1) / 2, pr.anchorIndices, pr.adjRatio);
  let left = Math.min(pts[0]!.x, pts[1]!.x);
  let right = Math.max(pts[0]!.x, pts[1]!.x);
  const ext = st.extend ?? 'none';
  if (ext === 'left' || ext === 'both') left = Math.min(left, b.plotLeft - EXTEND);
  if (ext === 'right' || ext === 'both') right = Math.max(right, b.plotRight + EXTEND);
  if (right < b.plotLeft - 2 || left > b.plotRight + 2) return;
  const W = Math.max(b.plotLeft, left);
  const Q = Math.min(b.plotRight, right);
  const U = Math.min(b.plotRight, Math.max(W + 1, Q));
  const B = Math.max(b.plotLeft, Math.min(W, U - 1));
  const span = Math.max(1, U - B);
  const ys = levels.map((lv) => {
    const p = prices[lv.key];
    return p === undefined ? NaN : b.yAt(p);
  });

  if (st.background !== false) {
    for (let k = 0; k + 1 < levels.length; k++) {
      const [ya, yb] = [ys[k]!, ys[k + 1]!];
      if (!Number.isFinite(ya) || !Number.isFinite(yb)) continue;
      const top = Math.max(b.plotTop, Math.min(ya, yb));
      const bottom = Math.min(b.plotBottom, Math.max(ya, yb));
      if (bottom <= top) continue;
      const lv = levels[k]!;
      const box = [{ x: B, y: top }, { x: B + span, y: top }, { x: B + span, y: bottom }, { x: B, y: bottom }];
      if (st.backgroundOpacity === undefined && st.oneColor === undefined && !lv.color) b.fill(box, BAND_PALETTE[k % 6], Infinity);
      else b.fill(box, st.oneColor ?? lv.color ?? b.color, Infinity, (st.backgroundOpacity ?? 15) / 100);
    }
  }
  if (st.baseline !== false) {
    b.stroke(clipped(pts[0]!, pts[1]!, b.ctx, 'segment', 8), st.baselineColor ?? 'rgba(148, 163, 184, 0.45)', dashOf(st.baselineDash, [2, 3], [4, 4]), st.baselineWidth ?? 1);
  }
  const labelFont = st.fontSize ? { fontSize: st.fontSize } : {};
  levels.forEach((lv, k) => {
    const y = ys[k]!;
    if (!Number.isFinite(y) || y < b.plotTop - 2 || y > b.plotBottom + 2) return;
    const colour = fibLevelColor(d, lv, k, levels.length);
    b.stroke([{ x: B, y }, { x: B + span, y }], colour, undefined, b.selected ? Math.max(1.5, 0.85 * Math.max(2, b.width + 0.5)) : Math.max(1, 0.8 * b.width));
    if (span < 46) return;
    const parts: string[] = [];
    if (st.levelLabels !== false) parts.push(ratioText(lv.ratio, st.percentages === true));
    if (st.prices !== false) parts.push(`(${b.fmt(prices[lv.key]!)})`);
    // Short of room, a label keeps its ratio and gives up the price.
    const short = parts.length === 2 ? parts[0] : undefined;
    const rank = levelRank(lv.ratio);
    levelText(b, B, B + span, y, parts.join(' '), colour, st.labelAlign ?? 'left', st.labelValign ?? 'bottom', { ...labelFont, short, rank });
    if (lv.text && st.levelText !== false) levelText(b, B, B + span, y, lv.text, colour, st.textAlign ?? 'center', st.textValign ?? 'middle', { ...labelFont, rank });
  });
  const first = ys[0];
  if (d.name && first !== undefined && Number.isFinite(first)) {
    const y = Math.max(b.plotTop + 12, Math.min(b.plotBottom - 12, Math.min(pts[0]!.y, pts[1]!.y) - 16));
    b.label(B + 4, y, d.name, b.color, THEME_BACKGROUND, 'left', { avoid: true, rank: -1, along: [B, B + span] });
  }
}

/** The levels a reader looks for first: the two ends, then the half and the golden ratio. */
function levelRank(ratio: number): number {
  if (ratio === 0 || ratio === 1) return 2;
  return ratio === 0.5 || ratio === 0.618 ? 1 : 0;
}

function levelText(b: Builder, from: number, to: number, y: number, text: string, colour: string, align: string, valign: string, font: { fontSize?: number; short?: string; rank?: number }): void {
  const x = align === 'left' ? from + 4 : align === 'right' ? to - 4 : (from + to) / 2;
  const textAlign: CanvasTextAlign = align === 'left' ? 'left' : align === 'right' ? 'right' : 'center';
  const at = valign === 'bottom' ? y - 2 : valign === 'top' ? y + 2 : y;
  const baseline: CanvasTextBaseline = valign === 'bottom' ? 'bottom' : valign === 'top' ? 'top' : 'middle';
  b.label(x, at, text, colour, undefined, textAlign, { baseline, ...font, noHit: true, halo: true, avoid: true, along: [from, to], lineY: y });
}

function fibExtension(b: Builder): void {
  const { d, pr, pts } = b;
  if (pts.length < 2) return;
  const guide = (p: Point, q: Point) => b.stroke(seg(p, q), b.color, [4, 3], 1, { alpha: 0.65 });
  if (pts.length < 3) {
    guide(pts[0]!, pts[1]!);
    return;
  }
  guide(pts[1]!, pts[2]!);
  const levels = activeFibLevels(d);
  const prices = drawingPricesAt(d, pr.anchorIndices[2]! + 1, pr.anchorIndices, pr.adjRatio);
  const start = Math.max(b.plotLeft, pts[2]!.x);
  if (start > b.plotRight) return;
  levels.forEach((lv, k) => {
    const p = prices[lv.key];
    if (p === undefined) return;
    const y = b.yAt(p);
    if (!Number.isFinite(y) || y < b.plotTop - 2 || y > b.plotBottom + 2) return;
    const colour = lv.color ?? LEVEL_PALETTE[k % 7]!;
    const wide = lv.ratio === 1 || lv.ratio === 1.618;
    b.stroke([{ x: start, y }, { x: b.plotRight, y }], colour, undefined, wide ? Math.max(1.5, b.width) : 1);
    b.label(start + 4, y - 2, `${ratioText(lv.ratio)} (${b.fmt(p)})`, colour, undefined, 'left', {
      baseline: 'bottom', noHit: true, halo: true, avoid: true, short: ratioText(lv.ratio), rank: levelRank(lv.ratio), along: [start, b.plotRight], lineY: y,
    });
  });
}

function fibTimeZone(b: Builder): void {
  const { d, pr, pts } = b;
  if (pts.length < 2) return;
  const [i0, i1] = [pr.anchorIndices[0]!, pr.anchorIndices[1]!];
  const span = i1 - i0;
  if (Math.abs(span) < 1e-6) return;
  activeFibLevels(d).forEach((lv, k) => {
    const x = b.xAt(i0 + span * lv.ratio);
    if (!Number.isFinite(x) || x < b.plotLeft - 2 || x > b.plotRight + 2) return;
    const colour = lv.color ?? b.color;
    const main = k < 2;
    b.stroke([{ x, y: b.plotTop }, { x, y: b.plotBottom }], colour, main ? undefined : [3, 3], main ? undefined : 1);
    // Written at the top of its line, where the legend is: it may go down the line, not off it.
    b.label(x + 3, b.plotTop + 14, ratioText(lv.ratio), colour, THEME_BACKGROUND, 'left', {
      avoid: true, rank: levelRank(lv.ratio), along: [x + 3, x + 3], reach: b.plotBottom - b.plotTop,
    });
  });
}

// ---- the fan family ------------------------------------------------------------------------

interface FanLevel {
  ratio: number;
  color: string;
}

function fanLevels(b: Builder): FanLevel[] {
  const stored = b.d.style.fib?.levels;
  if (stored) return stored.filter((l: FibLevel) => l.enabled).map((l: FibLevel) => ({ ratio: l.ratio, color: l.color ?? b.color }));
  return (familyRatios(b.d.kind) ?? []).map((ratio) => ({ ratio, color: b.color }));
}

const PHI = (1 + Math.sqrt(5)) / 2;

function outside(r: ClipRect, l: number, t: number, rt: number, bt: number): boolean {
  return rt < r.left || l > r.right || bt < r.top || t > r.bottom;
}

function chordCount(sweep: number, n: number): number {
  return Math.max(40, Math.min(700, Math.ceil(Math.abs(sweep) * Math.sqrt(Math.max(1, n)))));
}

export function fanKinds(b: Builder): void {
  const { d, pts } = b;
  if (pts.length < 2) return;
  const [a, p1] = [pts[0]!, pts[1]!];
  const c = pts[2];
  const dx = p1.x - a.x;
  const dy = p1.y - a.y;
  const n = Math.hypot(dx, dy);
  const theta = Math.atan2(dy, dx);
  const r = grown(b.ctx, 4);
  const levels = fanLevels(b);
  const line = (p: Point, q: Point, colour: string) => b.stroke(clipTo(p, q, r), colour);
  const ray = (p: Point, v: Point, colour: string) => b.stroke(rayTo(p, v, b.ctx, r), colour);
  const arc = (from: number, sweep: number, rx: number, ry: number, colour: string) => {
    if (outside(r, a.x - Math.abs(rx), a.y - Math.abs(ry), a.x + Math.abs(rx), a.y + Math.abs(ry))) return;
    b.stroke(arcPoints(a, rx, ry, from, sweep, chordCount(sweep, n)), colour);
  };
  const ratios = levels.map((l) => l.ratio);
  const lo = Math.min(0, ...ratios);
  const hi = Math.max(1, ...ratios);
  const m = Math.max(0, ...ratios.map(Math.abs));

  switch (d.kind) {
    case 'FibChannel': {
      if (Math.max(a.x, p1.x) < r.left || Math.min(a.x, p1.x) > r.right) return;
      const off = c && Math.abs(dx) >= 1e-9 ? c.y - a.y - (dy * (c.x - a.x)) / dx : 0;
      for (const lv of levels) line({ x: a.x, y: a.y + off * lv.ratio }, { x: p1.x, y: p1.y + off * lv.ratio }, lv.color);
      return;
    }
    case 'FibTrendTime':
      for (const lv of levels) {
        const x = (c ?? a).x + lv.ratio * dx;
        line({ x, y: b.plotTop }, { x, y: b.plotBottom }, lv.color);
      }
      return;
    case 'FibSpeedFan':
      for (const lv of levels) {
        ray(a, { x: dx, y: lv.ratio * dy }, lv.color);
        ray(a, { x: lv.ratio * dx, y: dy }, lv.color);
      }
      return;
    case 'GannFan':
      for (const lv of levels) ray(a, { x: dx, y: lv.ratio * dy }, lv.color);
      return;
    case 'Pitchfan': {
      if (!c) {
        for (const lv of levels) line(a, p1, lv.color);
        return;
      }
      const mid = { x: (p1.x + c.x) / 2, y: (p1.y + c.y) / 2 };
      const half = { x: p1.x - mid.x, y: p1.y - mid.y };
      for (const lv of levels) {
        ray(a, { x: mid.x + lv.ratio * half.x - a.x, y: mid.y + lv.ratio * half.y - a.y }, lv.color);
        if (lv.ratio !== 0) ray(a, { x: mid.x - lv.ratio * half.x - a.x, y: mid.y - lv.ratio * half.y - a.y }, lv.color);
      }
      return;
    }
    case 'FibCircles':
      if (outside(r, a.x - Math.abs(dx) * m, a.y - Math.abs(dy) * m, a.x + Math.abs(dx) * m, a.y + Math.abs(dy) * m)) return;
      for (const lv of levels) arc(0, 2 * Math.PI, Math.abs(dx * lv.ratio), Math.abs(dy * lv.ratio), lv.color);
      return;
    case 'FibSpeedArcs':
      if (outside(r, a.x - n * m, a.y - n * m, a.x + n * m, a.y + n * m)) return;
      for (const lv of levels) arc(theta - Math.PI / 2, Math.PI, n * lv.ratio, n * lv.ratio, lv.color);
      return;
    case 'FibWedge': {
      if (!c) {
        for (const lv of levels) line(a, p1, lv.color);
        return;
      }
      const xs = [a.x - n * m, a.x + n * m, p1.x, c.x];
      const ys = [a.y - n * m, a.y + n * m, p1.y, c.y];
      if (outside(r, Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys))) return;
      let sweep = Math.atan2(c.y - a.y, c.x - a.x) - theta;
      while (sweep <= -Math.PI) sweep += 2 * Math.PI;
      while (sweep > Math.PI) sweep -= 2 * Math.PI;
      for (const lv of levels) arc(theta, sweep, n * lv.ratio, n * lv.ratio, lv.color);
      line(a, p1, b.color);
      line(a, c, b.color);
      return;
    }
    case 'FibSpiral': {
      if (outside(r, a.x - n, a.y - n, a.x + n, a.y + n)) return;
      const sweep = d.style.fib?.reverse ? -6 * Math.PI : 6 * Math.PI;
      const k = chordCount(sweep, n);
      const out: Point[] = [];
      // Three turns inward from anchor 1, shrinking by φ every quarter turn.
      for (let j = 0; j <= k; j++) {
        const s = j / k;
        const rad = n * PHI ** (12 * (s - 1));
        const ang = theta - sweep + sweep * s;
        out.push({ x: a.x + rad * Math.cos(ang), y: a.y + rad * Math.sin(ang) });
      }
      b.stroke(out);
      return;
    }
    default: {
      // GannBox, GannSquareFixed, GannSquare.
      const h = d.kind === 'GannSquareFixed' ? Math.abs(dx) * (dy < 0 ? -1 : 1) : dy;
      const xs = [a.x, p1.x, a.x + lo * dx, a.x + hi * dx];
      const ys = [a.y, a.y + h, a.y + lo * h, a.y + hi * h];
      if (outside(r, Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys))) return;
      const square = d.kind !== 'GannBox';
      for (const lv of levels) {
        const x = a.x + lv.ratio * dx;
        const y = a.y + lv.ratio * h;
        line({ x, y: a.y }, { x, y: a.y + h }, lv.color);
        line({ x: a.x, y }, { x: p1.x, y }, lv.color);
        if (square && lv.ratio > 0) {
          line(a, { x: p1.x, y: a.y + lv.ratio * h }, lv.color);
          line(a, { x: a.x + lv.ratio * dx, y: a.y + h }, lv.color);
          arc(0, Math.PI / 2, lv.ratio * dx, lv.ratio * h, lv.color);
        }
      }
    }
  }
}
