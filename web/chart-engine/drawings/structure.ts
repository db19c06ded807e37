// Fair value gaps and market structure (swings, breaks of structure, changes of
// character, order blocks), computed from the chart's own bars and drawn as shapes: the
// zones behind the candles, the break segments and swing labels above the indicator
// lines. The core's value series of these two indicators carry nothing to draw.

import type { ChartIndicator } from '../indicator_types';
import type { Rect } from '../panes';
import { studyColor } from '../readable_color';
import type { Direction, StructureOverlay, StructureZone } from '../structure_types';
import type { ChartTheme } from '../theme';
import { alignStroke } from './primitives';

type Bars = {
  highs: ArrayLike<number>;
  lows: ArrayLike<number>;
  closes: ArrayLike<number>;
  length: number;
};

type Params = Record<string, unknown> | undefined;

const num = (p: Params, key: string, def: number, lo: number, hi: number, round = false): number => {
  const v = p?.[key];
  const n = typeof v === 'number' && Number.isFinite(v) ? v : def;
  return Math.max(lo, Math.min(hi, round ? Math.round(n) : n));
};

const bool = (p: Params, key: string, def: boolean): boolean => {
  const v = p?.[key];
  if (typeof v === 'boolean') return v;
  if (typeof v === 'number') return v !== 0;
  if (typeof v === 'string') {
    const t = v.trim().toLowerCase();
    if (t === 'true' || t === '1') return true;
    if (t === 'false' || t === '0') return false;
  }
  return def;
};

const choice = <T extends string>(p: Params, key: string, allowed: readonly T[], def: T): T => {
  const v = p?.[key];
  const t = typeof v === 'string' ? (v.trim().toLowerCase() as T) : def;
  return allowed.includes(t) ? t : def;
};

const finite = Number.isFinite;

export function computeFairValueGaps(bars: Bars, params: Params): StructureOverlay {
  const out: StructureOverlay = { zones: [], segments: [], markers: [] };
  const n = bars.length;
  if (n < 3) return out;
  const minGapPct = num(params, 'minGapPct', 0, 0, 10);
  const mitigation = choice(params, 'mitigation', ['fill', 'close', 'touch'] as const, 'fill');
  const showMitigated = bool(params, 'showMitigated', false);
  const showMidline = bool(params, 'showMidline', true);
  const maxZones = num(params, 'maxZones', 12, 1, 100, true);
  let open: StructureZone[] = [];
  const done: StructureZone[] = [];
  for (let i = 0; i < n; i++) {
    const h = bars.highs[i]!;
    const l = bars.lows[i]!;
    const c = bars.closes[i]!;
    if (!finite(h) || !finite(l) || !finite(c)) continue;
    const still: StructureZone[] = [];
    for (const z of open) {
      const hit = z.direction === 'BULL'
        ? (mitigation === 'fill' ? l <= z.bottom : mitigation === 'close' ? c <= z.bottom : l <= z.top)
        : (mitigation === 'fill' ? h >= z.top : mitigation === 'close' ? c >= z.top : h >= z.bottom);
      if (!hit) still.push(z);
      else if (showMitigated) done.push({ ...z, mitigated: true, endIndex: i });
    }
    open = still;
    if (i < 2) continue;
    const h2 = bars.highs[i - 2]!;
    const l2 = bars.lows[i - 2]!;
    if (!finite(h2) || !finite(l2)) continue;
    let zone: [number, number, Direction] | undefined;
    if (l > h2) zone = [h2, l, 'BULL'];
    else if (h < l2) zone = [h, l2, 'BEAR'];
    if (!zone) continue;
    const [bottom, top, direction] = zone;
    const mid = (bottom + top) / 2;
    if (mid > 0 && ((top - bottom) / mid) * 100 >= minGapPct) {
      open.push({ startIndex: i - 1, endIndex: -1, bottom, top, mid, direction, mitigated: false, kind: 'FVG', label: 'FVG', showMidline });
    }
  }
  out.zones = [...(showMitigated ? done.slice(-maxZones) : []), ...open.slice(-maxZones)];
  return out;
}

export function computeSmartMoneyStructure(bars: Bars, params: Params): StructureOverlay {
  const out: StructureOverlay = { zones: [], segments: [], markers: [] };
  const L = num(params, 'swingLength', 5, 2, 50, true);
  const n = bars.length;
  if (n < 2 * L + 1) return out;
  const showStructure = bool(params, 'showStructure', true);
  const showOrderBlocks = bool(params, 'showOrderBlocks', true);
  const obMitigation = choice(params, 'obMitigation', ['wick', 'close'] as const, 'wick');
  const maxOrderBlocks = num(params, 'maxOrderBlocks', 6, 1, 30, true);
  const showSwings = bool(params, 'showSwings', true);
  let hi: { index: number; price: number; broken: boolean } | null = null;
  let lo: { index: number; price: number; broken: boolean } | null = null;
  let prevHigh: number | null = null;
  let prevLow: number | null = null;
  let trend = 0;
  let blocks: StructureZone[] = [];
  const H = bars.highs;
  const Lo = bars.lows;
  for (let i = 2 * L; i < n; i++) {
    const p = i - L;
    const hp = H[p]!;
    let isHigh = finite(hp);
    for (let k = p - L; isHigh && k < p; k++) isHigh = finite(H[k]!) && hp >= H[k]!;
    for (let k = p + 1; isHigh && k <= i; k++) isHigh = finite(H[k]!) && hp > H[k]!;
    if (isHigh) {
      const label = prevHigh === null ? 'SH' : hp > prevHigh ? 'HH' : 'LH';
      hi = { index: p, price: hp, broken: false };
      prevHigh = hp;
      if (showSwings) out.markers.push({ barIndex: p, price: hp, label, direction: label === 'LH' ? 'BEAR' : 'BULL', position: 'ABOVE' });
    }
    const lp = Lo[p]!;
    let isLow = finite(lp);
    for (let k = p - L; isLow && k < p; k++) isLow = finite(Lo[k]!) && lp <= Lo[k]!;
    for (let k = p + 1; isLow && k <= i; k++) isLow = finite(Lo[k]!) && lp < Lo[k]!;
    if (isLow) {
      const label = prevLow === null ? 'SL' : lp < prevLow ? 'LL' : 'HL';
      lo = { index: p, price: lp, broken: false };
      prevLow = lp;
      if (showSwings) out.markers.push({ barIndex: p, price: lp, label, direction: label === 'HL' ? 'BULL' : 'BEAR', position: 'BELOW' });
    }
    const h = H[i]!;
    const l = Lo[i]!;
    const c = bars.closes[i]!;
    if (!finite(h) || !finite(l) || !finite(c)) continue;
    if (showOrderBlocks) {
      blocks = blocks.filter((b) => {
        if (!(i > (b.confirmIndex ?? -1))) return true;
        if (b.direction === 'BULL') return !(obMitigation === 'close' ? c < b.bottom : l < b.bottom);
        return !(obMitigation === 'close' ? c > b.top : h > b.top);
      });
    }
    if (hi && !hi.broken && c > hi.price) {
      hi.broken = true;
      const choch = trend === -1;
      trend = 1;
      if (showStructure) out.segments.push({ startIndex: hi.index, endIndex: i, price: hi.price, direction: 'BULL', label: choch ? 'CHoCH' : 'BOS', dashed: !choch, emphasized: choch });
      if (showOrderBlocks && i > hi.index) {
        let best = -1;
        for (let k = hi.index; k < i; k++) if (finite(Lo[k]!) && (best < 0 || Lo[k]! <= Lo[best]!)) best = k;
        if (best >= 0 && finite(H[best]!) && H[best]! >= Lo[best]!) {
          blocks.push({ startIndex: best, endIndex: -1, bottom: Lo[best]!, top: H[best]!, mid: (Lo[best]! + H[best]!) / 2, direction: 'BULL', mitigated: false, kind: 'OB', label: 'OB', showMidline: false, confirmIndex: i });
        }
      }
    }
    if (lo && !lo.broken && c < lo.price) {
      lo.broken = true;
      const choch = trend === 1;
      trend = -1;
      if (showStructure) out.segments.push({ startIndex: lo.index, endIndex: i, price: lo.price, direction: 'BEAR', label: choch ? 'CHoCH' : 'BOS', dashed: !choch, emphasized: choch });
      if (showOrderBlocks && i > lo.index) {
        let best = -1;
        for (let k = lo.index; k < i; k++) if (finite(H[k]!) && (best < 0 || H[k]! >= H[best]!)) best = k;
        if (best >= 0 && finite(Lo[best]!) && H[best]! >= Lo[best]!) {
          blocks.push({ startIndex: best, endIndex: -1, bottom: Lo[best]!, top: H[best]!, mid: (Lo[best]! + H[best]!) / 2, direction: 'BEAR', mitigated: false, kind: 'OB', label: 'OB', showMidline: false, confirmIndex: i });
        }
      }
    }
  }
  out.zones = showOrderBlocks ? blocks.slice(-maxOrderBlocks) : [];
  if (!showStructure) out.segments = [];
  if (!showSwings) out.markers = [];
  return out;
}

export function computeStructureOverlay(kind: string, bars: Bars, params: Params): StructureOverlay | undefined {
  if (kind === 'FVG') return computeFairValueGaps(bars, params);
  if (kind === 'SMC') return computeSmartMoneyStructure(bars, params);
  return undefined;
}

// ---- drawing ---------------------------------------------------------------------------------

interface Scales {
  indexToCoordinate(i: number): number;
  barSpacing: number;
}
interface PriceMap {
  priceToCoordinate(p: number): number;
  mode: string;
}

function rgbOf(colour: string, fallback: [number, number, number]): [number, number, number] {
  const m6 = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour);
  if (m6) return [parseInt(m6[1]!, 16), parseInt(m6[2]!, 16), parseInt(m6[3]!, 16)];
  const m3 = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(colour);
  if (m3) return [parseInt(m3[1]! + m3[1]!, 16), parseInt(m3[2]! + m3[2]!, 16), parseInt(m3[3]! + m3[3]!, 16)];
  const rgb = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)/i.exec(colour);
  if (rgb) return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3])];
  return fallback;
}

export interface StructurePalette {
  colour: string;
  width: number;
  rgba(alpha: number): string;
}

export function structurePalette(ind: ChartIndicator, direction: Direction, theme: ChartTheme): StructurePalette {
  const s = ind.series.find((x) => x.outputKey === (direction === 'BULL' ? 'bull' : 'bear'));
  const colour = s?.color ? studyColor(theme, s.color) : direction === 'BULL' ? theme.upColor : theme.downColor;
  const width = s?.lineWidth ? s.lineWidth : 1.2;
  const [r, g, b] = rgbOf(colour, direction === 'BULL' ? [38, 166, 154] : [239, 83, 80]);
  return { colour, width, rgba: (a) => `rgba(${r}, ${g}, ${b}, ${a})` };
}

const drawable = (p: number, price: PriceMap) => finite(p) && (price.mode !== 'LOG' || p > 1e-12);

export function drawStructureZones(
  c: CanvasRenderingContext2D,
  plot: Rect,
  theme: ChartTheme,
  time: Scales,
  price: PriceMap,
  indicators: readonly ChartIndicator[],
  dpr: number,
  showLabels: boolean,
): void {
  const right = plot.x + plot.width;
  const bottomEdge = plot.y + plot.height;
  for (const ind of indicators) {
    const ov = ind.structureOverlay;
    if (!ind.visible || !ov || ov.zones.length === 0) continue;
    const labels = showLabels && ind.showLabels !== false;
    for (const z of ov.zones) {
      if (!drawable(z.bottom, price) || !drawable(z.top, price)) continue;
      const lx = plot.x + time.indexToCoordinate(z.startIndex);
      const rx = z.endIndex < 0 ? right : plot.x + time.indexToCoordinate(z.endIndex);
      const yTop = plot.y + price.priceToCoordinate(z.top);
      const yBot = plot.y + price.priceToCoordinate(z.bottom);
      if (rx < plot.x || lx > right || Math.max(yTop, yBot) < plot.y || Math.min(yTop, yBot) > bottomEdge) continue;
      const x0 = Math.max(plot.x, lx);
      const x1 = Math.min(right, rx);
      if (x1 - x0 <= 0.5) continue;
      const top = Math.min(yTop, yBot);
      const h = Math.max(1 / dpr, Math.abs(yBot - yTop));
      const pal = structurePalette(ind, z.direction, theme);
      const ob = z.kind === 'OB';
      c.fillStyle = pal.rgba(z.mitigated ? 0.055 : ob ? 0.16 : 0.14);
      c.fillRect(x0, top, x1 - x0, h);
      c.strokeStyle = pal.rgba(z.mitigated ? 0.24 : ob ? 0.58 : 0.45);
      c.lineWidth = Math.max(1, Math.min(2, pal.width)) / Math.max(1, dpr * 0.5);
      c.setLineDash(z.mitigated ? [3, 3] : []);
      c.beginPath();
      const yt = alignStroke(top, dpr);
      const yb = alignStroke(top + h, dpr);
      c.moveTo(x0, yt);
      c.lineTo(x1, yt);
      c.moveTo(x0, yb);
      c.lineTo(x1, yb);
      if (ob || z.mitigated) {
        c.moveTo(alignStroke(x0, dpr), yt);
        c.lineTo(alignStroke(x0, dpr), yb);
      }
      c.stroke();
      c.setLineDash([]);
      if (ob && !z.mitigated && lx >= plot.x - 3) {
        c.fillStyle = pal.rgba(0.88);
        c.fillRect(x0, top, Math.min(3, x1 - x0), h);
      }
      if (z.showMidline && drawable(z.mid, price) && h >= 8) {
        const ym = alignStroke(plot.y + price.priceToCoordinate(z.mid), dpr);
        c.strokeStyle = pal.rgba(z.mitigated ? 0.2 : 0.44);
        c.lineWidth = 1;
        c.setLineDash([3, 3]);
        c.beginPath();
        c.moveTo(x0, ym);
        c.lineTo(x1, ym);
        c.stroke();
        c.setLineDash([]);
      }
      if (labels && z.label && !z.mitigated && h >= 12 && x1 - x0 >= 34) {
        c.font = `600 9.5px ${theme.monoFontFamily}`;
        c.textBaseline = 'middle';
        c.textAlign = 'right';
        c.fillStyle = pal.rgba(0.88);
        c.fillText(z.label, x1 - 5, top + h / 2);
      }
    }
  }
}

export function drawStructureSegments(
  c: CanvasRenderingContext2D,
  plot: Rect,
  theme: ChartTheme,
  time: Scales,
  price: PriceMap,
  visible: { fromFloat: number; toFloat: number },
  ind: ChartIndicator,
  dpr: number,
  showLabels: boolean,
): void {
  const ov = ind.structureOverlay;
  if (!ov) return;
  const right = plot.x + plot.width;
  const bottom = plot.y + plot.height;
  const labels = showLabels && ind.showLabels !== false;
  const placed: Array<[number, number, number, number]> = [];
  let drawn = 0;
  for (let k = ov.segments.length - 1; k >= 0 && drawn < 24; k--) {
    const s = ov.segments[k]!;
    if (!drawable(s.price, price)) continue;
    const sx = plot.x + time.indexToCoordinate(s.startIndex);
    const ex = plot.x + time.indexToCoordinate(s.endIndex);
    if (ex < plot.x || sx > right) continue;
    const y = plot.y + price.priceToCoordinate(s.price);
    if (y < plot.y - 14 || y > bottom + 14) continue;
    const x0 = Math.max(plot.x, sx);
    const x1 = Math.min(right, ex);
    if (x1 - x0 < (time.barSpacing < 3 ? 12 : 4)) continue;
    drawn++;
    const pal = structurePalette(ind, s.direction, theme);
    const ya = alignStroke(y, dpr);
    c.strokeStyle = pal.colour;
    c.lineWidth = s.emphasized ? Math.max(1.4, pal.width + 0.3) : Math.max(1, pal.width);
    c.setLineDash(s.dashed ? [4, 3] : []);
    c.beginPath();
    c.moveTo(x0, ya);
    c.lineTo(x1, ya);
    c.stroke();
    c.setLineDash([]);
    if (ex >= plot.x && ex <= right) {
      c.fillStyle = pal.colour;
      c.beginPath();
      c.arc(ex, ya, s.emphasized ? 2.5 : 2, 0, Math.PI * 2);
      c.fill();
    }
    if (labels && x1 - x0 >= 22) {
      const ly = s.direction === 'BULL' ? y - 9 : y + 9;
      if (ly < plot.y + 6 || ly > bottom - 6) continue;
      c.font = s.emphasized ? `700 9.5px ${theme.monoFontFamily}` : `600 9px ${theme.monoFontFamily}`;
      const w = c.measureText(s.label).width + 2 * (s.emphasized ? 4 : 3);
      const bx = (x0 + x1) / 2 - w / 2;
      const by = ly - 6.5;
      if (placed.some(([a, b, cw, ch]) => bx < a + cw + 2 && bx + w + 2 > a && by < b + ch + 2 && by + 13 + 2 > b)) continue;
      placed.push([bx, by, w, 13]);
      if (s.emphasized) {
        c.fillStyle = pal.rgba(0.22);
        c.fillRect(bx, by, w, 13);
        c.strokeStyle = pal.rgba(0.72);
        c.lineWidth = 1;
        c.strokeRect(bx + 0.5, by + 0.5, w - 1, 12);
      } else {
        c.fillStyle = theme.background;
        c.fillRect(bx, by, w, 13);
      }
      c.fillStyle = pal.colour;
      c.textAlign = 'center';
      c.textBaseline = 'middle';
      c.fillText(s.label, (x0 + x1) / 2, ly);
    }
  }
  if (time.barSpacing < 3) return;
  c.font = `600 9px ${theme.monoFontFamily}`;
  c.textAlign = 'center';
  c.textBaseline = 'middle';
  for (const m of ov.markers) {
    if (m.barIndex < visible.fromFloat - 2 || m.barIndex > visible.toFloat + 2 || !drawable(m.price, price)) continue;
    const x = plot.x + time.indexToCoordinate(m.barIndex);
    if (x < plot.x + 8 || x > right - 8) continue;
    const y = plot.y + price.priceToCoordinate(m.price);
    const up = m.position === 'ABOVE';
    const ly = up ? y - 10 : y + 10;
    if (ly < plot.y + 6 || ly > bottom - 6) continue;
    const pal = structurePalette(ind, m.direction, theme);
    c.fillStyle = pal.colour;
    c.beginPath();
    c.arc(x, up ? y - 3 : y + 3, 1.75, 0, Math.PI * 2);
    c.fill();
    c.fillText(m.label, x, ly);
  }
}
