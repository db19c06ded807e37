// Drawing price geometry: bar times to fractional bar indexes and back, logarithmic
// prices, pitchfork rays, the named prices of a drawing at a bar, position sizing and
// anchor rebasing through a price-basis history.
//
// `drawingPricesAt` is the twin of the core's evaluator: trade plans are judged by the
// core's prices, so the same drawing, index, anchor indexes and ratio must give the same
// named prices here (shared cases in libs/math/tests/drawing_price_fixtures.json keep
// the two honest). The arithmetic below follows the core's expression for expression so
// that linear results agree to the bit.
//
// Nothing here throws or keeps state; these functions run inside the chart engine's
// drawing and hit-testing loops, many times per frame.

import { defaultFibLevelsOf } from './model';
import type {
  DrawingBasisHistory,
  DrawingObject,
  DrawingPriceBasis,
  FibLevel,
  LogicalAnchor,
  PriceScaleMode,
} from './types';

// Smallest price before a logarithm; smallest usable baseline, ratio and index span.
export const PRICE_FLOOR = 1e-12;
// Slack on every test of whether a bar index lies inside a drawing's span.
export const INDEX_TOLERANCE = 1e-9;
// A logarithmic value above this is not turned back into a price.
export const EXPONENT_CAP = 700;

const DEFAULT_BAR_INTERVAL_MS = 60_000;
const INTERVAL_LOOKBACK = 32;

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// ---- adjustment ratio ---------------------------------------------------------------

// The factor that keeps a drawing on its candles when the forward-adjustment factor
// moves: current ÷ baseline, or 1 when either is missing or unusable.
export function adjustmentRatio(adjBaseline: number | null | undefined, adjCurrent: number | null | undefined): number {
  if (isFiniteNumber(adjBaseline) && isFiniteNumber(adjCurrent) && adjBaseline > PRICE_FLOOR && adjCurrent > PRICE_FLOOR) {
    return adjCurrent / adjBaseline;
  }
  return 1;
}

// ---- bar times and indexes --------------------------------------------------------------

type TimeColumn = ArrayLike<number>;

// The bar length: a usable given duration, else the smallest positive gap among the
// last 32, else one minute.
export function estimateBarInterval(times: TimeColumn, count: number, barDurationMs?: number | null): number {
  if (isFiniteNumber(barDurationMs) && barDurationMs > 0) return barDurationMs;
  let best = 0;
  if (count >= 2) {
    for (let i = Math.max(1, count - INTERVAL_LOOKBACK); i < count; i += 1) {
      const gap = times[i] - times[i - 1];
      if (gap > 0 && (best === 0 || gap < best)) best = gap;
    }
  }
  return best > 0 ? best : DEFAULT_BAR_INTERVAL_MS;
}

// The fractional bar index of a time over ascending bar times: exact at a bar,
// interpolated inside an ordinary gap, snapped to the nearer bar across a session or
// weekend break (a tie goes to the earlier bar), extrapolated outside the column.
export function barIndexAtTime(
  times: TimeColumn,
  count: number,
  utcMs: number,
  barDurationMs?: number | null,
): number | undefined {
  if (count <= 0 || !Number.isFinite(utcMs)) return undefined;
  const first = times[0];
  const last = times[count - 1];
  if (!Number.isFinite(first) || !Number.isFinite(last)) return undefined;
  const interval = estimateBarInterval(times, count, barDurationMs);
  if (!Number.isFinite(interval) || !(interval > 0)) return undefined;
  if (utcMs < first) return (utcMs - first) / interval;
  if (utcMs > last) return (utcMs - last) / interval + (count - 1);
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (times[mid] < utcMs) lo = mid + 1;
    else hi = mid;
  }
  const u = lo;
  if (times[u] === utcMs || u === 0) return u;
  const before = utcMs - times[u - 1];
  const after = times[u] - utcMs;
  const gap = times[u] - times[u - 1];
  if (gap <= 0) return u - 1;
  if (gap <= 1.5 * interval) return u - 1 + before / gap;
  return after >= before ? u - 1 : u;
}

// The time of a fractional bar index, the inverse of `barIndexAtTime` inside ordinary
// gaps; outside the column it extrapolates by the bar length.
export function timeAtBarIndex(
  times: TimeColumn,
  count: number,
  index: number,
  barDurationMs?: number | null,
): number | undefined {
  if (count <= 0 || !Number.isFinite(index)) return undefined;
  const interval = estimateBarInterval(times, count, barDurationMs);
  if (index <= 0) return times[0] + Math.round(index * interval);
  if (index >= count - 1) return times[count - 1] + Math.round((index - (count - 1)) * interval);
  const d = Math.floor(index);
  const f = index - d;
  if (f < INDEX_TOLERANCE) return times[d];
  if (1 - f < INDEX_TOLERANCE) return times[d + 1];
  return times[d] + Math.round(f * (times[d + 1] - times[d]));
}

// ---- logarithmic prices ------------------------------------------------------------------

export function toScaleSpace(price: number, scaleMode: PriceScaleMode | string | undefined): number {
  return scaleMode === 'LOG' ? Math.log(Math.max(price, PRICE_FLOOR)) : price;
}

export function fromScaleSpace(value: number, scaleMode: PriceScaleMode | string | undefined): number | undefined {
  if (!Number.isFinite(value)) return undefined;
  if (scaleMode !== 'LOG') return value;
  if (value > EXPONENT_CAP) return undefined;
  const price = Math.exp(value);
  return Number.isFinite(price) ? price : undefined;
}

// A value that may be turned back into a price: finite, and for logarithms within the
// inverse's range.
const usable = (v: number, log: boolean): boolean => Number.isFinite(v) && !(log && v > EXPONENT_CAP);

const axisOf = (log: boolean): PriceScaleMode => (log ? 'LOG' : 'LINEAR');

// The price at `index` on the straight line through two anchors, on a logarithmic price
// axis under LOG.
export function interpolateLinePrice(
  index1: number,
  price1: number,
  index2: number,
  price2: number,
  index: number,
  scaleMode: PriceScaleMode | string | undefined,
): number | undefined {
  if (Math.abs(index2 - index1) < PRICE_FLOOR) return undefined;
  const u = (index - index1) / (index2 - index1);
  const log = scaleMode === 'LOG';
  const l1 = toScaleSpace(price1, axisOf(log));
  const v = l1 + (toScaleSpace(price2, axisOf(log)) - l1) * u;
  if (!usable(v, log)) return undefined;
  return fromScaleSpace(v, axisOf(log));
}

// ---- pitchfork -----------------------------------------------------------------------

export type PitchforkPart = 'mid' | 'upper' | 'lower';

export interface PitchforkRay {
  index: number;
  // Scale-space value at `index`.
  origin: number;
  part: PitchforkPart;
}

export interface PitchforkRays {
  rays: [PitchforkRay, PitchforkRay, PitchforkRay];
  // Every ray rises dy (scale space) per dx bars: the median's direction.
  dx: number;
  dy: number;
}

const effectiveRatio = (ratio: number | undefined): number =>
  isFiniteNumber(ratio) && ratio > PRICE_FLOOR ? ratio : 1;

// The handle's median ray and the two prong rays, parallel to it. The prong whose line
// runs higher is "upper", whichever anchor it is.
export function pitchforkRays(drawing: DrawingObject, anchorIndices: ArrayLike<number>, ratio = 1): PitchforkRays | undefined {
  if (anchorIndices.length < 3 || (drawing.anchors ?? []).length < 3) return undefined;
  const c = effectiveRatio(ratio);
  const [r, l, cc] = [anchorIndices[0], anchorIndices[1], anchorIndices[2]];
  const prices = drawing.anchors.slice(0, 3).map((a) => a.price * c);
  if (![r, l, cc, ...prices].every(Number.isFinite)) return undefined;
  const q = prices.map((p) => toScaleSpace(p, drawing.scaleMode));
  const dx = (l + cc) * 0.5 - r;
  const dy = (q[1] + q[2]) * 0.5 - q[0];
  const firstUpper = dx === 0 || q[1] >= q[2] + (dy * (l - cc)) / dx;
  return {
    rays: [
      { index: r, origin: q[0], part: 'mid' },
      { index: l, origin: q[1], part: firstUpper ? 'upper' : 'lower' },
      { index: cc, origin: q[2], part: firstUpper ? 'lower' : 'upper' },
    ],
    dx,
    dy,
  };
}

// ---- named prices at a bar ------------------------------------------------------------

export type DrawingLinePrices = Record<string, number>;

const within = (x: number, a: number, b: number): boolean => a - INDEX_TOLERANCE <= x && x <= b + INDEX_TOLERANCE;

interface Extension {
  left: boolean;
  right: boolean;
}

// Only "left", "right" and "both", exactly, extend anything.
function extensionOf(text: unknown): Extension {
  return { left: text === 'left' || text === 'both', right: text === 'right' || text === 'both' };
}

function withinExtended(x: number, a: number, b: number, ext: Extension): boolean {
  const lo = Math.min(a, b);
  const hi = Math.max(a, b);
  if (x < lo - INDEX_TOLERANCE) return ext.left;
  if (x > hi + INDEX_TOLERANCE) return ext.right;
  return !Number.isNaN(x);
}

// The levels a price evaluation walks: the style's enabled levels in stored order (so of
// two levels with one key the later one stands), or the kind's built-in ones. Sorting
// by ratio is for display only and must not change which price a key gets.
function evaluationLevels(drawing: DrawingObject): FibLevel[] {
  const listed = drawing.style?.fib?.levels;
  if (Array.isArray(listed)) return listed.filter((l) => l.enabled === true);
  return defaultFibLevelsOf(drawing.kind);
}

function put(out: DrawingLinePrices, key: string, v: number | undefined): void {
  if (v !== undefined && Number.isFinite(v)) out[key] = v;
}

const allFinite = (...vs: number[]): boolean => vs.every((v) => Number.isFinite(v));

interface Inputs {
  p: number[];
  i: ArrayLike<number>;
  x: number;
}

const has = (inp: Inputs, indices: number, anchors: number): boolean =>
  inp.i.length >= indices && inp.p.length >= anchors;

function evalLine(d: DrawingObject, inp: Inputs, out: DrawingLinePrices): void {
  if (!has(inp, 2, 2)) return;
  const [i0, i1, p0, p1] = [inp.i[0], inp.i[1], inp.p[0], inp.p[1]];
  if (!allFinite(i0, i1, p0, p1)) return;
  if (d.kind !== 'ExtendedLine') {
    if (Math.abs(i1 - i0) < PRICE_FLOOR) return;
    const t = (inp.x - i0) / (i1 - i0);
    if (!(t >= -INDEX_TOLERANCE)) return;
    if (d.kind !== 'Ray' && !(t <= 1 + INDEX_TOLERANCE)) return;
  }
  put(out, 'main', interpolateLinePrice(i0, p0, i1, p1, inp.x, d.scaleMode));
}

function evalChannel(log: boolean, inp: Inputs, out: DrawingLinePrices): void {
  if (!has(inp, 3, 3)) return;
  const [i0, i1, i2] = [inp.i[0], inp.i[1], inp.i[2]];
  if (!allFinite(i0, i1, i2, inp.p[0], inp.p[1], inp.p[2])) return;
  const b = i1 - i0;
  if (Math.abs(b) < PRICE_FLOOR) return;
  const k = (inp.x - i0) / b;
  if (!within(k, 0, 1)) return;
  const mode = axisOf(log);
  const [l0, l1, l2] = [toScaleSpace(inp.p[0], mode), toScaleSpace(inp.p[1], mode), toScaleSpace(inp.p[2], mode)];
  const base = l0 + k * (l1 - l0);
  const offset = l2 - (l0 + ((i2 - i0) / b) * (l1 - l0));
  const parallel = base + offset;
  const middle = base + offset * 0.5;
  // The three lines stand or fall together.
  if (!usable(base, log) || !usable(parallel, log) || !usable(middle, log)) return;
  const eb = fromScaleSpace(base, mode) as number;
  const eq = fromScaleSpace(parallel, mode) as number;
  put(out, 'upper', Math.max(eb, eq));
  put(out, 'lower', Math.min(eb, eq));
  put(out, 'mid', fromScaleSpace(middle, mode));
}

function evalPitchfork(d: DrawingObject, inp: Inputs, out: DrawingLinePrices): void {
  if (!has(inp, 3, 3)) return;
  // Prices here already carry the ratio.
  const rays = pitchforkRays({ ...d, anchors: inp.p.map((price) => ({ utcMs: 0, price })) }, inp.i, 1);
  if (!rays || Math.abs(rays.dx) < PRICE_FLOOR) return;
  const log = d.scaleMode === 'LOG';
  for (const ray of rays.rays) {
    const y = (inp.x - ray.index) / rays.dx;
    if (!(y >= -INDEX_TOLERANCE)) continue;
    const v = ray.origin + y * rays.dy;
    if (!usable(v, log)) continue;
    put(out, ray.part, fromScaleSpace(v, axisOf(log)));
  }
}

function evalFib(d: DrawingObject, inp: Inputs, out: DrawingLinePrices): void {
  if (!has(inp, 2, 2)) return;
  const [i0, i1, p0, p1] = [inp.i[0], inp.i[1], inp.p[0], inp.p[1]];
  if (!allFinite(i0, i1, p0, p1)) return;
  const fib = d.style?.fib;
  if (!withinExtended(inp.x, i0, i1, extensionOf(fib?.extend))) return;
  const log = typeof fib?.log === 'boolean' ? fib.log : d.scaleMode === 'LOG';
  if (log && !(p0 > 0 && p1 > 0)) return;
  const mode = axisOf(log);
  const reverse = fib?.reverse === true;
  const l0 = toScaleSpace(p0, mode);
  const l1 = toScaleSpace(p1, mode);
  for (const lvl of evaluationLevels(d)) {
    const r = reverse ? 1 - lvl.ratio : lvl.ratio;
    const v = l1 + (l0 - l1) * r;
    if (!usable(v, log)) continue;
    put(out, lvl.key, fromScaleSpace(v, mode));
  }
}

function evalFibExtension(d: DrawingObject, inp: Inputs, out: DrawingLinePrices): void {
  if (!has(inp, 3, 3)) return;
  const i2 = inp.i[2];
  if (!allFinite(inp.i[0], inp.i[1], i2, inp.p[0], inp.p[1], inp.p[2])) return;
  if (!(inp.x >= i2 - INDEX_TOLERANCE)) return;
  const log = d.scaleMode === 'LOG';
  const mode = axisOf(log);
  const move = toScaleSpace(inp.p[1], mode) - toScaleSpace(inp.p[0], mode);
  const from = toScaleSpace(inp.p[2], mode);
  for (const lvl of evaluationLevels(d)) {
    const v = from + lvl.ratio * move;
    if (!usable(v, log)) continue;
    put(out, lvl.key, fromScaleSpace(v, mode));
  }
}

function evalPosition(d: DrawingObject, inp: Inputs, out: DrawingLinePrices): void {
  if (!has(inp, 3, 3)) return;
  let lo = Infinity;
  let hi = -Infinity;
  for (let k = 0; k < 3; k += 1) {
    const v = inp.i[k];
    // An index that is not a number (an anchor the series has not placed) is passed over.
    if (typeof v !== 'number' || Number.isNaN(v)) continue;
    lo = Math.min(lo, v);
    hi = Math.max(hi, v);
  }
  if (!within(inp.x, lo, hi)) return;
  const dir = positionDirection(d.kind);
  const [entry, target, stop] = inp.p;
  if (Number.isFinite(entry)) put(out, 'entry', entry);
  // A target or stop on the wrong side of the entry is not reported.
  if (Number.isFinite(target) && (target - entry) * dir > 0) put(out, 'tp', target);
  if (Number.isFinite(stop) && (entry - stop) * dir > 0) put(out, 'sl', stop);
}

function evalRange(inp: Inputs, out: DrawingLinePrices): void {
  if (!has(inp, 2, 2)) return;
  const [i0, i1, p0, p1] = [inp.i[0], inp.i[1], inp.p[0], inp.p[1]];
  if (!allFinite(i0, i1, p0, p1)) return;
  if (!within(inp.x, Math.min(i0, i1), Math.max(i0, i1))) return;
  put(out, 'start', p0);
  put(out, 'end', p1);
}

function evalBox(d: DrawingObject, inp: Inputs, out: DrawingLinePrices): void {
  if (!has(inp, 2, 2)) return;
  const [i0, i1, p0, p1] = [inp.i[0], inp.i[1], inp.p[0], inp.p[1]];
  if (!allFinite(i0, i1, p0, p1)) return;
  const ext = d.kind === 'Rect' ? extensionOf(d.style?.rectangle?.extend) : { left: false, right: false };
  if (!withinExtended(inp.x, i0, i1, ext)) return;
  put(out, 'upper', Math.max(p0, p1));
  put(out, 'lower', Math.min(p0, p1));
  const log = d.scaleMode === 'LOG';
  const mode = axisOf(log);
  const m = (toScaleSpace(p0, mode) + toScaleSpace(p1, mode)) * 0.5;
  if (usable(m, log)) put(out, 'mid', fromScaleSpace(m, mode));
}

// The drawing's named prices at fractional bar index `index`; element k of
// `anchorIndices` is the bar index of anchor k. A key is absent where the drawing has no
// price; the drawings layer uses "main", else "mid", else the first entry.
export function drawingPricesAt(
  drawing: DrawingObject,
  index: number,
  anchorIndices: ArrayLike<number>,
  adjRatio = 1,
): DrawingLinePrices {
  const out: DrawingLinePrices = {};
  if (!Number.isFinite(index)) return out;
  const c = effectiveRatio(adjRatio);
  const inp: Inputs = { p: (drawing.anchors ?? []).map((a) => a.price * c), i: anchorIndices ?? [], x: index };
  switch (drawing.kind) {
    case 'TrendLine':
    case 'InfoLine':
    case 'ArrowLine':
    case 'Ray':
    case 'ExtendedLine':
      evalLine(drawing, inp, out);
      break;
    case 'HLine':
    case 'CrossLine':
      if (inp.p.length > 0) put(out, 'main', inp.p[0]);
      break;
    case 'HRay':
      if (has(inp, 1, 1) && allFinite(inp.i[0], inp.p[0]) && index >= inp.i[0] - INDEX_TOLERANCE) {
        put(out, 'main', inp.p[0]);
      }
      break;
    case 'Channel':
      evalChannel(drawing.scaleMode === 'LOG', inp, out);
      break;
    case 'Pitchfork':
      evalPitchfork(drawing, inp, out);
      break;
    case 'Fib':
      evalFib(drawing, inp, out);
      break;
    case 'FibExtension':
      evalFibExtension(drawing, inp, out);
      break;
    case 'LongPosition':
    case 'ShortPosition':
      evalPosition(drawing, inp, out);
      break;
    case 'PriceRange':
    case 'DateRange':
    case 'Measure':
      evalRange(inp, out);
      break;
    case 'Rect':
    case 'Ellipse':
      evalBox(drawing, inp, out);
      break;
    default:
      break; // the other kinds offer no price lines
  }
  return out;
}

// ---- position sizing ---------------------------------------------------------------

// +1 for a long position tool, -1 for every other kind.
export function positionDirection(kind: string): 1 | -1 {
  return kind === 'LongPosition' ? 1 : -1;
}

export interface PositionSizing {
  quantity: number;
  // The account after the target, and after the stop.
  win: number;
  lose: number;
}

const numberOr = (v: unknown, fallback: number): number => (typeof v === 'number' && !Number.isNaN(v) ? v : fallback);

// How much a long or short position tool buys: the risk budget spread over the distance
// to the stop, capped by what the account (times leverage) can pay for, rounded down to
// the quantity's decimal places.
export function positionSizing(drawing: DrawingObject, ratio = 1): PositionSizing | undefined {
  if (drawing.kind !== 'LongPosition' && drawing.kind !== 'ShortPosition') return undefined;
  const style = drawing.style?.position;
  const anchors = drawing.anchors ?? [];
  if (!style || anchors.length < 3) return undefined;
  const sign = positionDirection(drawing.kind);
  const [entry, target, stop] = anchors.slice(0, 3).map((a) => a.price * ratio);
  const account = numberOr(style.account, 10000);
  const leverage = numberOr(style.leverage, 1);
  const unitValue = numberOr(style.pointValue, 1) * numberOr(style.lot, 1) * numberOr(style.fx, 1);
  const risk = numberOr(style.risk, 1);
  const budget = risk * (style.percent === false ? 1 : account / 100);
  const riskPerUnit = (entry - stop) * sign;
  const rewardPerUnit = (target - entry) * sign;
  if (!(entry > 0 && riskPerUnit > 0 && rewardPerUnit > 0 && unitValue > 0 && account > 0 && budget > 0 && leverage > 0)) {
    return undefined;
  }
  const places = Math.min(8, Math.max(0, Math.trunc(numberOr(style.precision, 2))));
  const factor = 10 ** places;
  const byRisk = budget / (riskPerUnit * unitValue);
  const byAccount = (account * leverage) / (entry * unitValue);
  const quantity = Math.floor(Math.min(byRisk, byAccount) * factor) / factor;
  if (!Number.isFinite(quantity)) return undefined;
  return {
    quantity,
    win: account + rewardPerUnit * quantity * unitValue,
    lose: account - riskPerUnit * quantity * unitValue,
  };
}

// ---- anchor rebasing ---------------------------------------------------------------

const QUOTE_DAY_MS = 86_399_999;
// Eight machine epsilons: how far a price may sit from the grid and still be on it.
const GRID_EPSILON = 8 * Number.EPSILON;

const sameBasis = (a: DrawingPriceBasis, b: DrawingPriceBasis): boolean => a.scale === b.scale && a.offset === b.offset;

const usableTarget = (b: DrawingPriceBasis): boolean => isFiniteNumber(b.scale) && b.scale > 0 && isFiniteNumber(b.offset);

// `factor` is 10^precision: the grid step is its inverse.
function onGrid(v: number, factor: number): boolean {
  const x = v * factor;
  return Math.abs(x - Math.round(x)) <= Math.max(Math.abs(x), 1) * GRID_EPSILON;
}

const snap = (v: number, factor: number): number => Math.floor(v * factor + 0.5) / factor;

// The last entry whose time is not after t (by `at`), else the first; -1 for none.
function lastNotAfter<T>(list: readonly T[], t: number, at: (e: T) => number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (at(list[mid]) <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

// The anchor re-expressed in the chart's current price basis. Each anchor keeps its
// back-adjusted price: found from the day's forward quotes when the drawing was made in
// a forward-adjusted basis, else by undoing the basis it was drawn in; the displayed
// price then follows the target basis, snapped to the price grid when it was on it.
export function rebaseAnchor(
  anchor: LogicalAnchor,
  nativeBasis: DrawingPriceBasis | null | undefined,
  history: DrawingBasisHistory | null | undefined,
): LogicalAnchor {
  const copy = (): LogicalAnchor => ({ ...anchor });
  const raw = history?.raw;
  if (!history || !Array.isArray(raw) || raw.length === 0) return copy();
  const factor = 10 ** (history.precision ?? 0);
  if (!Number.isFinite(factor)) return copy();
  const basis = history.basis ?? undefined;
  // A target basis that would collapse or flip prices is not applied.
  if (basis && !usableTarget(basis)) return copy();
  const tol = 1e-7 / factor;
  const forward = history.forward;
  const currentIsForward = basis !== undefined && forward !== undefined && sameBasis(basis, forward);
  const native = nativeBasis ?? undefined;
  const nativeIdentity = native !== undefined && native.scale === 1 && native.offset === 0;

  const p = anchor.price;
  const segIndex = lastNotAfter(raw, anchor.utcMs, (s) => s.from);
  const segEntry = raw[Math.max(0, segIndex)];
  const seg: DrawingPriceBasis = { scale: segEntry.scale, offset: segEntry.offset };
  const source = native ?? seg;
  const target = basis ?? seg;
  if (!usableTarget(target)) return copy();

  let quotes: Array<[number, number]> | undefined;
  const days = history.forwardQuotes ?? [];
  const dayIndex = lastNotAfter(days, anchor.utcMs, (d) => d[0]);
  if (dayIndex >= 0 && anchor.utcMs - days[dayIndex][0] <= QUOTE_DAY_MS) quotes = days[dayIndex][1];

  let reference: number | undefined = anchor.hfqPrice ?? undefined;
  if (reference === undefined && native !== undefined && !nativeIdentity && quotes) {
    const slack = ((source.scale + 1) * 0.5) / factor + 1e-8;
    for (const [n, h] of quotes) {
      if (Math.abs(n - p) < tol && Math.abs(source.scale * h + source.offset - n) <= slack) {
        reference = h;
        break;
      }
    }
  }
  if (reference === undefined) {
    const m = source.scale;
    const f = source.offset;
    let k = m === 0 || !Number.isFinite(m) || !Number.isFinite(f) ? p : (p - f) / m;
    if (onGrid(p, factor)) k = snap(k, factor);
    reference = k;
  }
  const k = reference;

  let n = target.scale * k + target.offset;
  if (onGrid(k, factor)) n = snap(n, factor);
  if (currentIsForward && quotes) {
    const hit = quotes.find(([, h]) => Math.abs(h - k) < tol);
    if (hit) n = hit[0];
  }

  const hadReference = anchor.hfqPrice !== undefined && anchor.hfqPrice !== null;
  const moved = !sameBasis(target, source) || (native === undefined && hadReference && Math.abs(n - p) > 0.5 / factor);
  return { utcMs: anchor.utcMs, price: moved ? n : p, hfqPrice: k };
}
