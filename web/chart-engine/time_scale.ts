// Maps bar indices to horizontal pixels. The axis is indexed by bar, not by time: every
// bar takes barSpacing pixels whatever the gap between bar times, and the view is placed
// by rightOffset, the number of bar widths between the newest bar and the right edge.

export interface VisibleRange {
  fromFloat: number;
  toFloat: number;
  startIndex: number;
  endIndex: number;
}

export interface TimeTick {
  index: number;
  x: number;
  label: string;
  major: boolean;
}

export interface ZonedDateParts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

export const MIN_BAR_SPACING = 0.5;
export const MAX_BAR_SPACING = 80;
export const DEFAULT_BAR_SPACING = 9.5;
export const DEFAULT_RIGHT_OFFSET = 8;

const TICK_STEPS = [1, 2, 3, 5, 10, 15, 20, 30, 50, 60, 100, 120, 200, 300, 500, 1000];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const DAY_MS = 86_400_000;
/** Half the widest tick label ("00:00:00" in the axis's 11 px monospace), and air. */
const LABEL_REACH = 30;

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const pad2 = (n: number) => (n < 10 ? `0${n}` : String(n));

export class TimeScale {
  private _barSpacing = DEFAULT_BAR_SPACING;
  private _rightOffset = DEFAULT_RIGHT_OFFSET;
  private _barCount = 0;
  private _viewportWidth = 800;
  /** While true, dragging towards older bars stops at the oldest loaded bar. */
  constrainPanToLoadedHistory = false;

  get barSpacing() { return this._barSpacing; }
  get rightOffset() { return this._rightOffset; }
  get barCount() { return this._barCount; }
  get viewportWidth() { return this._viewportWidth; }
  get lastIndex() { return Math.max(0, this._barCount - 1); }

  setViewportWidth(w: number): void {
    this._viewportWidth = Math.max(1, w);
  }

  private clampOffset(): void {
    if (this._barCount === 0) return;
    const v = this._viewportWidth / this._barSpacing;
    let o = Math.min(this._rightOffset, Math.max(8, 0.85 * v));
    o = Math.max(o, -(this._barCount - 1) + Math.min(3, 0.15 * v));
    this._rightOffset = o;
  }

  setBarSpacing(s: number): void {
    this._barSpacing = clamp(s, MIN_BAR_SPACING, MAX_BAR_SPACING);
    this.clampOffset();
  }

  setRightOffset(o: number): void {
    this._rightOffset = o;
    this.clampOffset();
  }

  scrollToRealtime(o = DEFAULT_RIGHT_OFFSET): void {
    this.setRightOffset(o);
  }

  setBarCount(n: number, keepViewOnAppend = false): void {
    const prev = this._barCount;
    const count = Math.max(0, n);
    if (keepViewOnAppend && count > prev && prev > 0 && this._rightOffset < -1.5) {
      this._rightOffset -= count - prev;
    }
    this._barCount = count;
    this.clampOffset();
  }

  fitContent(offset = 6): void {
    if (this._barCount === 0) return;
    this._barSpacing = clamp(this._viewportWidth / Math.max(10, this._barCount + offset), MIN_BAR_SPACING, MAX_BAR_SPACING);
    this._rightOffset = offset / 2;
    this.clampOffset();
  }

  centerIndexOnViewport(floatIndex: number): boolean {
    if (this._barCount === 0 || !Number.isFinite(floatIndex) || !(this._barSpacing > 0)) return false;
    const before = this._rightOffset;
    this._rightOffset = floatIndex - this.lastIndex + this._viewportWidth / 2 / this._barSpacing;
    this.clampOffset();
    return Math.abs(this._rightOffset - before) > 1e-6;
  }

  indexToCoordinate(index: number): number {
    return this._viewportWidth - (this.lastIndex + this._rightOffset - index) * this._barSpacing;
  }

  coordinateToFloatIndex(x: number): number {
    return this.lastIndex + this._rightOffset - (this._viewportWidth - x) / this._barSpacing;
  }

  coordinateToIndex(x: number): number {
    return Math.round(this.coordinateToFloatIndex(x));
  }

  /** Zooms by factor keeping the bar under x in place. */
  zoomAt(x: number, factor: number): boolean {
    const old = this._barSpacing;
    const next = clamp(old * factor, MIN_BAR_SPACING, MAX_BAR_SPACING);
    if (Math.abs(next - old) < 1e-9) return false;
    const d = this._viewportWidth - clamp(x, 0, this._viewportWidth);
    this._rightOffset += d * (1 / next - 1 / old);
    this._barSpacing = next;
    this.clampOffset();
    return true;
  }

  /** Positive dx (a drag to the right) reveals older bars. */
  panByPixels(dx: number): boolean {
    if (Math.abs(dx) < 1e-6) return false;
    const before = this._rightOffset;
    let o = before - dx / this._barSpacing;
    if (this.constrainPanToLoadedHistory && dx > 0) {
      const r = Math.min(0, this._viewportWidth / this._barSpacing - this.lastIndex);
      o = Math.max(o, Math.min(before, r));
    }
    this._rightOffset = o;
    this.clampOffset();
    return Math.abs(this._rightOffset - before) > 1e-9;
  }

  getVisibleRange(): VisibleRange {
    const fromFloat = this.coordinateToFloatIndex(0);
    const toFloat = this.coordinateToFloatIndex(this._viewportWidth);
    if (this._barCount === 0) return { fromFloat, toFloat, startIndex: 0, endIndex: -1 };
    return {
      fromFloat,
      toFloat,
      startIndex: Math.max(0, Math.floor(fromFloat) - 1),
      endIndex: Math.min(this._barCount - 1, Math.ceil(toFloat) + 1),
    };
  }

  /** The ticks of the time axis, `spacing` pixels apart or more. A tick's label is written
   *  centred on it: none stands within 24 px of either end, nor reaches into the `reserve`
   *  pixels kept at the right end. */
  computeTimeTicks(timestamps: ArrayLike<number>, spacing = 92, zone = 'UTC', reserve = 0): TimeTick[] {
    const ticks: TimeTick[] = [];
    const count = this._barCount;
    if (count === 0) return ticks;
    const { startIndex, endIndex } = this.getVisibleRange();
    if (endIndex < startIndex) return ticks;
    const minStep = Math.max(1, Math.ceil(spacing / this._barSpacing));
    const step = TICK_STEPS.find((s) => s >= minStep) ?? 1000;

    let interval = 60_000;
    if (count >= 2) {
      const a = Math.min(count - 1, Math.max(16, startIndex + 16));
      let best = Infinity;
      for (let i = Math.max(1, a - 16); i <= a; i++) {
        const d = timestamps[i]! - timestamps[i - 1]!;
        if (d > 0 && d < best) best = d;
      }
      if (Number.isFinite(best)) interval = best;
    }
    const daily = interval >= 0.8 * DAY_MS;
    const seconds = interval > 0 && interval < 60_000;

    const dayKeyAt = (i: number) => {
      const p = zonedDateParts(timestamps[i]!, zone);
      return p.year * 10_000 + p.month * 100 + p.day;
    };

    let prevYear = NaN;
    let prevDay = NaN;
    let prevMonth = NaN;
    let prevX = -Infinity;
    const minGap = 0.85 * spacing;
    const W = this._viewportWidth;
    const rightmost = reserve > 0 ? W - reserve - LABEL_REACH : W - 24;
    for (let i = Math.max(0, Math.floor(startIndex / step) * step); i <= endIndex; i += step) {
      let x = this.indexToCoordinate(i);
      if (x < 24 || x > rightmost || x - prevX < minGap) continue;
      const p = zonedDateParts(timestamps[i]!, zone);
      const dayKey = p.year * 10_000 + p.month * 100 + p.day;
      const monthKey = p.year * 100 + p.month;
      const first = ticks.length === 0;
      let label: string;
      let major: boolean;
      const monthDay = `${MONTHS[p.month]} ${p.day}`;
      const hm = `${pad2(p.hour)}:${pad2(p.minute)}`;
      if (daily) {
        if (!first && p.year !== prevYear) { major = true; label = String(p.year); }
        else if (!first && monthKey !== prevMonth) { major = true; label = monthDay; }
        else { major = false; label = monthDay; }
      } else if (!first && monthKey !== prevMonth) {
        major = true;
        label = p.month === 0 ? String(p.year) : monthDay;
      } else if (!first && dayKey !== prevDay) {
        major = true;
        label = monthDay;
      } else {
        major = false;
        label = seconds ? `${hm}:${pad2(p.second)}` : hm;
      }
      let index = i;
      if (!daily && major) {
        // Move the tick to the first bar of its day.
        const prevTick = ticks[ticks.length - 1];
        let lo = prevTick ? prevTick.index + 1 : Math.max(0, startIndex);
        let hi = i;
        while (lo < hi) {
          const mid = (lo + hi) >>> 1;
          if (dayKeyAt(mid) >= dayKey) hi = mid;
          else lo = mid + 1;
        }
        const movedX = this.indexToCoordinate(lo);
        if (prevTick && movedX - prevTick.x < minGap) {
          if (prevTick.major) {
            major = false;
            label = hm;
          } else {
            ticks.pop();
            index = lo;
            x = movedX;
          }
        } else {
          index = lo;
          x = movedX;
        }
      }
      ticks.push({ index, x, label, major });
      prevYear = p.year;
      prevDay = dayKey;
      prevMonth = monthKey;
      prevX = x;
    }
    return ticks;
  }
}

// ---- Zoned calendar parts and date-time labels --------------------------------------

const formatters = new Map<string, Intl.DateTimeFormat | null>();

function formatterFor(zone: string): Intl.DateTimeFormat | null {
  let f = formatters.get(zone);
  if (f !== undefined) return f;
  try {
    f = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hourCycle: 'h23',
    });
  } catch {
    f = null; // an unknown zone is remembered and falls back to UTC
  }
  formatters.set(zone, f);
  return f;
}

function isUtc(zone: string): boolean {
  return zone === '' || zone === 'UTC' || formatterFor(zone) === null;
}

export function zonedDateParts(utcMs: number, zone = 'UTC'): ZonedDateParts {
  if (!Number.isFinite(utcMs)) return { year: 1970, month: 0, day: 1, hour: 0, minute: 0, second: 0 };
  const f = zone === '' || zone === 'UTC' ? null : formatterFor(zone);
  if (!f) {
    const d = new Date(utcMs);
    return {
      year: d.getUTCFullYear(),
      month: d.getUTCMonth(),
      day: d.getUTCDate(),
      hour: d.getUTCHours(),
      minute: d.getUTCMinutes(),
      second: d.getUTCSeconds(),
    };
  }
  const out: ZonedDateParts = { year: 1970, month: 0, day: 1, hour: 0, minute: 0, second: 0 };
  for (const part of f.formatToParts(utcMs)) {
    const v = Number(part.value);
    switch (part.type) {
      case 'year': out.year = v; break;
      case 'month': out.month = v - 1; break;
      case 'day': out.day = v; break;
      case 'hour': out.hour = v % 24; break;
      case 'minute': out.minute = v; break;
      case 'second': out.second = v; break;
    }
  }
  return out;
}

function zoneAbbreviation(zone: string): string {
  if (zone === 'UTC') return 'UTC';
  if (zone === 'Asia/Shanghai') return 'CST';
  if (zone === 'America/New_York') return 'ET';
  return zone.slice(zone.lastIndexOf('/') + 1);
}

let lastLabel: { utcMs: number; zone: string; text: string } | null = null;

/** "2024-Jan-05 09:30 ET"; remembered for the last call, as the crosshair asks for the
 *  same label on every pointer move. */
export function formatDateTime(utcMs: number, zone = 'UTC'): string {
  if (!Number.isFinite(utcMs)) return '--';
  if (lastLabel && lastLabel.utcMs === utcMs && lastLabel.zone === zone) return lastLabel.text;
  const used = isUtc(zone) ? 'UTC' : zone;
  const p = zonedDateParts(utcMs, used);
  const text = `${p.year}-${MONTHS[p.month]}-${pad2(p.day)} ${pad2(p.hour)}:${pad2(p.minute)} ${zoneAbbreviation(used)}`;
  lastLabel = { utcMs, zone, text };
  return text;
}
