// Values that a few drawings compute from the chart's bars rather than their anchors: the
// anchored VWAP with its deviation bands and the volume profile of a bar range. Prefix
// sums are kept per buffer (weak map) so a frame costs one pass over the visible bars.

import type { DrawingObject, VwapBand } from '../drawing_model';
import { defaultVwapBands } from '../drawing_model';
import type { DrawingProjection, DrawingRenderContext } from './primitives';

type Bars = DrawingRenderContext['buffer'];

export function priceSource(buffer: Bars, i: number, key: string | undefined): number {
  const o = buffer.opens[i]!;
  const h = buffer.highs[i]!;
  const l = buffer.lows[i]!;
  const c = buffer.closes[i]!;
  switch (key) {
    case 'Open': return o;
    case 'High': return h;
    case 'Low': return l;
    case 'Close': return c;
    case 'Volume': return buffer.volumes[i]!;
    case 'HL2': return (h + l) / 2;
    case 'OHLC4': return (o + h + l + c) / 4;
    case 'HLCC4': return (h + l + 2 * c) / 4;
    default: return (h + l + c) / 3;
  }
}

interface Prefix {
  revision: number;
  length: number;
  origin: number;
  vol: Float64Array;
  dv: Float64Array;
  d2v: Float64Array;
}

const prefixes = new WeakMap<object, Map<string, Prefix>>();

// Sums are kept relative to the first traded value so that the variance of prices far
// from zero does not drown in rounding.
export function vwapPrefixSums(buffer: Bars, last: number, key: string): Prefix {
  let perBuffer = prefixes.get(buffer);
  if (!perBuffer) prefixes.set(buffer, (perBuffer = new Map()));
  let st = perBuffer.get(key);
  const need = Math.max(last + 2, 1);
  if (!st || st.vol.length < need || st.revision !== buffer.revision) {
    const size = Math.max(need, buffer.length + 1);
    st = { revision: buffer.revision, length: 0, origin: NaN, vol: new Float64Array(size), dv: new Float64Array(size), d2v: new Float64Array(size) };
    perBuffer.set(key, st);
  }
  for (let i = st.length; i <= last; i++) {
    const v = priceSource(buffer, i, key);
    const raw = buffer.volumes[i]!;
    const w = Number.isFinite(raw) && raw > 0 ? raw : 0;
    if (Number.isNaN(st.origin) && Number.isFinite(v) && w > 0) st.origin = v;
    const o = Number.isNaN(st.origin) ? 0 : st.origin;
    const d = Number.isFinite(v) ? v - o : 0;
    st.d2v[i + 1] = st.d2v[i]! + d * d * w;
    st.dv[i + 1] = st.dv[i]! + d * w;
    st.vol[i + 1] = st.vol[i]! + (Number.isFinite(v) ? w : 0);
  }
  st.length = Math.max(st.length, last + 1);
  return st;
}

export interface SeriesPoint {
  index: number;
  value: number;
}

export interface VwapSeries {
  main: SeriesPoint[];
  bands: Array<{ band: VwapBand; color: string; upper: SeriesPoint[]; lower: SeriesPoint[] }>;
  lastPrice: number;
}

// The first bar at or after the anchor that traded and has a usable price.
export function vwapAnchorBar(anchorIndex: number, buffer: Bars, key: string | undefined): number | undefined {
  if (!Number.isFinite(anchorIndex) || anchorIndex < 0) return undefined;
  for (let i = Math.ceil(anchorIndex); i < buffer.length; i++) {
    const w = buffer.volumes[i]!;
    if (Number.isFinite(w) && w > 0 && Number.isFinite(priceSource(buffer, i, key))) return i;
  }
  return undefined;
}

export function anchoredVwapSeries(d: DrawingObject, pr: DrawingProjection, ctx: DrawingRenderContext): VwapSeries | undefined {
  const buffer = ctx.buffer;
  const n = buffer.length;
  const anchor = pr.anchorIndices[0]!;
  const key = d.style.vwap?.source ?? 'HLC3';
  if (!Number.isFinite(anchor) || anchor < 0 || anchor > n - 1) return undefined;
  const a = Math.ceil(anchor);
  const range = ctx.timeScale.getVisibleRange();
  const margin = Math.max(2, Math.ceil(24 / Math.max(0.1, ctx.timeScale.barSpacing)));
  const from = Math.floor(range.fromFloat - margin);
  const to = Math.min(n - 1, Math.ceil(range.toFloat + margin));
  const out: VwapSeries = { main: [], bands: [], lastPrice: NaN };
  const bands = (d.style.vwap?.bands ?? defaultVwapBands()).filter((b) => b.enabled);
  for (const band of bands) out.bands.push({ band, color: band.color, upper: [], lower: [] });
  if (to < a) return out;
  const start = Math.max(a, from);
  const k = Math.max(1, to - start);
  const step = k > 900 ? Math.ceil(k / 900) : 1;
  const st = vwapPrefixSums(buffer, to, key);
  const origin = Number.isNaN(st.origin) ? 0 : st.origin;
  for (let j = start; j <= to; j++) {
    const V = st.vol[j + 1]! - st.vol[a]!;
    if (V <= 0) continue;
    const m = (st.dv[j + 1]! - st.dv[a]!) / V;
    const vwap = origin + m;
    out.lastPrice = vwap;
    const firstWithVolume = st.vol[j]! - st.vol[a]! <= 0;
    if ((j - a) % step !== 0 && j !== to && !firstWithVolume) continue;
    out.main.push({ index: j, value: vwap });
    const dev = d.style.vwap?.mode === 'percent' ? Math.abs(vwap) / 100 : Math.sqrt(Math.max(0, (st.d2v[j + 1]! - st.d2v[a]!) / V - m * m));
    for (const b of out.bands) {
      if (b.band.upper) b.upper.push({ index: j, value: vwap + b.band.multiplier * dev });
      if (b.band.lower) b.lower.push({ index: j, value: vwap - b.band.multiplier * dev });
    }
  }
  return out;
}

export interface ProfileRow {
  low: number;
  high: number;
  volume: number;
  buy: number;
  sell: number;
  inValueArea: boolean;
}

export interface VolumeProfile {
  rows: ProfileRow[];
  maxVolume: number;
  poc: number;
  vah: number;
  val: number;
  leftX: number;
  rightX: number;
  startIdx: number;
  endIdx: number;
}

export function volumeProfileRange(lo: number, hi: number, buffer: Bars, rowsWanted = 36, valueArea = 70): Omit<VolumeProfile, 'leftX' | 'rightX'> | undefined {
  const n = buffer.length;
  if (n === 0 || !Number.isFinite(lo) || !Number.isFinite(hi)) return undefined;
  let a = Math.round(Math.min(lo, hi));
  let z = Math.round(Math.max(lo, hi));
  a = Math.max(0, Math.min(n - 1, a));
  z = Math.max(0, Math.min(n - 1, z));
  let L = Infinity;
  let H = -Infinity;
  for (let i = a; i <= z; i++) {
    if (Number.isFinite(buffer.lows[i]!)) L = Math.min(L, buffer.lows[i]!);
    if (Number.isFinite(buffer.highs[i]!)) H = Math.max(H, buffer.highs[i]!);
  }
  if (!Number.isFinite(L) || !Number.isFinite(H) || H < L) return undefined;
  const count = H === L ? 1 : Math.max(1, Math.min(10000, Math.round(rowsWanted)));
  const height = (H - L) / count;
  const buy = new Float64Array(count);
  const sell = new Float64Array(count);
  let total = 0;
  for (let i = a; i <= z; i++) {
    const l = buffer.lows[i]!;
    const h = buffer.highs[i]!;
    const v = buffer.volumes[i]!;
    if (!Number.isFinite(l) || !Number.isFinite(h) || !Number.isFinite(v) || v <= 0) continue;
    const rows = buffer.closes[i]! >= buffer.opens[i]! ? buy : sell;
    if (height === 0) {
      rows[0] += v;
    } else {
      const r0 = Math.max(0, Math.min(count - 1, Math.floor((l - L) / height)));
      const r1 = Math.max(0, Math.min(count - 1, Math.floor((h - L) / height)));
      const share = v / (r1 - r0 + 1);
      for (let r = r0; r <= r1; r++) rows[r] += share;
    }
    total += v;
  }
  if (total <= 0) return undefined;
  let poc = 0;
  for (let r = 1; r < count; r++) if (buy[r]! + sell[r]! > buy[poc]! + sell[poc]!) poc = r;
  const vol = (r: number) => buy[r]! + sell[r]!;
  let top = poc;
  let bottom = poc;
  let area = vol(poc);
  const target = (total * valueArea) / 100;
  while (area < target && (top < count - 1 || bottom > 0)) {
    const A = top < count - 1 ? vol(top + 1) : -1;
    const B = bottom > 0 ? vol(bottom - 1) : -1;
    if (A > B || (A === B && A >= 0)) area += vol(++top);
    else if (B >= 0) area += vol(--bottom);
    else break;
  }
  const rows: ProfileRow[] = [];
  let maxVolume = 0;
  for (let r = 0; r < count; r++) {
    rows.push({ low: L + r * height, high: Math.min(H, L + (r + 1) * height), volume: vol(r), buy: buy[r]!, sell: sell[r]!, inValueArea: r >= bottom && r <= top });
    maxVolume = Math.max(maxVolume, vol(r));
  }
  return { rows, maxVolume, poc: L + (poc + 0.5) * height, vah: Math.min(H, L + (top + 1) * height), val: L + bottom * height, startIdx: a, endIdx: z };
}

// ---- one-minute bars under a coarser chart --------------------------------------------

interface MinuteMap {
  minute: Bars;
  chartRevision: number;
  minuteRevision: number;
  barMs: number;
  length: number;
  /** Per chart bar: its first and last minute bar (-1 when it covers none). */
  offsets: Int32Array;
  ends: Int32Array;
  /** Prefix counts: chart bars the minutes do not reproduce, and bars whose minutes do
   *  not follow straight on from the previous bar's. */
  failures: Int32Array;
  gaps: Int32Array;
}

const minuteMaps = new WeakMap<object, MinuteMap>();

const differs = (chart: number, minute: number) => !(Math.abs(chart - minute) <= Math.max(1e-9, 1e-7 * Math.abs(chart)));

function buildMinuteMap(chart: Bars, minute: Bars, barMs: number): MinuteMap {
  const n = chart.length;
  const m = minute.length;
  const offsets = new Int32Array(n).fill(-1);
  const ends = new Int32Array(n).fill(-1);
  const failures = new Int32Array(n + 1);
  const gaps = new Int32Array(n + 1);
  let j = 0;
  for (let k = 0; k < n; k++) {
    const t0 = chart.timestamps[k]!;
    const t1 = Math.min(t0 + barMs, k + 1 < n ? chart.timestamps[k + 1]! : Infinity);
    while (j < m && minute.timestamps[j]! < t0) j++;
    const first = j;
    let hi = -Infinity;
    let lo = Infinity;
    let vol = 0;
    while (j < m && minute.timestamps[j]! < t1) {
      hi = Math.max(hi, minute.highs[j]!);
      lo = Math.min(lo, minute.lows[j]!);
      vol += minute.volumes[j]!;
      j++;
    }
    const last = j - 1;
    let failed = last < first;
    if (!failed) {
      offsets[k] = first;
      ends[k] = last;
      failed =
        differs(chart.opens[k]!, minute.opens[first]!) || differs(chart.closes[k]!, minute.closes[last]!) ||
        differs(chart.highs[k]!, hi) || differs(chart.lows[k]!, lo) || differs(chart.volumes[k]!, vol);
    }
    const gap = k > 0 && (offsets[k] < 0 || ends[k - 1]! < 0 || offsets[k] !== ends[k - 1]! + 1);
    failures[k + 1] = failures[k]! + (failed ? 1 : 0);
    gaps[k + 1] = gaps[k]! + (gap ? 1 : 0);
  }
  return { minute, chartRevision: chart.revision, minuteRevision: minute.revision, barMs, length: n, offsets, ends, failures, gaps };
}

export interface ProfileRange {
  start: number;
  end: number;
  buffer: Bars;
  minute: boolean;
}

/**
 * The bars a volume profile folds: the chart's own, or, for a profile that asks for
 * minute data on a chart coarser than a minute, the one-minute bars of the same span.
 * Minute bars are used only when they reproduce every chart bar of the range without a
 * hole between them; otherwise the profile would describe different trading than the
 * candles under it, and the chart's own bars are the honest answer.
 */
export function profileMinuteRange(start: number, end: number, ctx: DrawingRenderContext, source: unknown): ProfileRange {
  const chart = ctx.buffer;
  const unchanged: ProfileRange = { start, end, buffer: chart, minute: false };
  const minute = ctx.profileMinutes;
  if (source !== 'minute' || !minute || minute.length === 0 || chart.length === 0 || !(ctx.barDurationMs > 60_000)) return unchanged;
  const lo = Math.round(Math.min(start, end));
  const hi = Math.round(Math.max(start, end));
  if (!(lo >= 0 && hi < chart.length)) return unchanged;
  let map = minuteMaps.get(chart);
  if (
    !map || map.minute !== minute || map.chartRevision !== chart.revision || map.minuteRevision !== minute.revision ||
    map.barMs !== ctx.barDurationMs || map.length !== chart.length
  ) {
    map = buildMinuteMap(chart, minute, ctx.barDurationMs);
    minuteMaps.set(chart, map);
  }
  if (map.failures[hi + 1]! - map.failures[lo]! > 0) return unchanged;
  if (map.gaps[hi + 1]! - map.gaps[lo + 1]! > 0) return unchanged;
  return { start: map.offsets[lo]!, end: map.ends[hi]!, buffer: minute, minute: true };
}

export function volumeProfile(d: DrawingObject, pr: DrawingProjection, ctx: DrawingRenderContext): VolumeProfile | undefined {
  const n = ctx.buffer.length;
  const i0 = pr.anchorIndices[0]!;
  const extendRight = d.kind === 'AnchoredVP' || pr.anchorIndices.length < 2 || d.style.profile?.extendRight === true;
  const i1 = extendRight ? n - 1 : pr.anchorIndices[1]!;
  const size = Number(d.style.profile?.size);
  const va = Number(d.style.profile?.valueArea);
  const r = profileMinuteRange(i0, i1, ctx, d.style.profile?.source);
  const p = volumeProfileRange(r.start, r.end, r.buffer, Number.isFinite(size) && size > 0 ? size : 36, Number.isFinite(va) && va > 0 ? va : 70);
  if (!p) return undefined;
  const x0 = pr.anchorScreen[0]!.x;
  const x1 = extendRight ? ctx.plotRect.x + ctx.timeScale.indexToCoordinate(n - 1) : pr.anchorScreen[1]!.x;
  return { ...p, leftX: Math.min(x0, x1), rightX: Math.max(x0, x1) };
}
