// Conversions between UTC times and fractional bar indices over a chart's bar times.
// Gaps (nights, weekends) take no room on the axis, so a time inside a long gap maps to
// the nearer bar rather than to a position in proportion to the gap.

function barLength(ts: ArrayLike<number>, count: number, nominal: number): number {
  if (Number.isFinite(nominal) && nominal > 0) return nominal;
  let best = Infinity;
  for (let i = Math.max(1, count - 32); i < count; i++) {
    const d = ts[i]! - ts[i - 1]!;
    if (d > 0 && d < best) best = d;
  }
  return Number.isFinite(best) ? best : 60_000;
}

/** Last index whose time is <= t (or -1). */
function floorIndex(ts: ArrayLike<number>, count: number, t: number): number {
  let lo = 0;
  let hi = count - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >>> 1;
    if (ts[mid]! <= t) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

export function timeToBarIndex(ts: ArrayLike<number>, count: number, time: number, nominalMs: number): number | null {
  if (count <= 0 || !Number.isFinite(time)) return null;
  const first = ts[0]!;
  const last = ts[count - 1]!;
  if (!Number.isFinite(first) || !Number.isFinite(last)) return null;
  const len = barLength(ts, count, nominalMs);
  if (time < first) return (time - first) / len;
  if (time > last) return count - 1 + (time - last) / len;
  const i = floorIndex(ts, count, time);
  if (ts[i] === time || i === count - 1) return i;
  const gap = ts[i + 1]! - ts[i]!;
  if (gap <= 0) return i;
  if (gap <= 1.5 * len) return i + (time - ts[i]!) / gap;
  return time - ts[i]! <= ts[i + 1]! - time ? i : i + 1;
}

export function barIndexToTime(ts: ArrayLike<number>, count: number, index: number, barMs: number): number | null {
  if (count <= 0 || !Number.isFinite(index)) return null;
  const len = barLength(ts, count, barMs);
  const lastIdx = count - 1;
  if (index <= 0) return ts[0]! + Math.round(index * len);
  if (index >= lastIdx) return ts[lastIdx]! + Math.round((index - lastIdx) * len);
  const i = Math.floor(index);
  const f = index - i;
  if (f < 1e-9) return ts[i]!;
  if (1 - f < 1e-9) return ts[i + 1]!;
  return ts[i]! + Math.round(f * (ts[i + 1]! - ts[i]!));
}
