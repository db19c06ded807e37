// The chart's single store of price data: six parallel float64 columns, oldest bar first.
// Two counters let caches of derived data decide whether to keep their work:
//   revision        moves on every write, load, prepend and clear;
//   historyRevision moves only when something other than the newest bar may have
//                   changed or indices may have shifted.
// While historyRevision is unchanged, bars 0 .. length-2 keep their values and indices.

import type { ColumnarBars } from './decoders';

export interface Bar {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

export interface UpsertResult {
  isNewBar: boolean;
  index: number;
  applied: boolean;
}

export interface MinMaxScan {
  minPrice: number;
  maxPrice: number;
  maxVolume: number;
  firstClose: number;
  valid: boolean;
}

export interface VolumeScale {
  first: number;
  last: number;
  revision: number;
  peak: number;
  knee: number;
}

export class BarBuffer {
  timestamps: Float64Array;
  opens: Float64Array;
  highs: Float64Array;
  lows: Float64Array;
  closes: Float64Array;
  volumes: Float64Array;
  revision = 0;
  historyRevision = 0;
  private _length = 0;
  private _capacity: number;
  private sourceVolumes = new Map<number, number>();
  private volumeScratch = new Float64Array(0);
  private volumeScale: VolumeScale = { first: -1, last: -1, revision: -1, peak: 0, knee: 0 };

  constructor(capacity = 2048) {
    this._capacity = Math.max(64, Math.floor(capacity));
    this.timestamps = new Float64Array(this._capacity);
    this.opens = new Float64Array(this._capacity);
    this.highs = new Float64Array(this._capacity);
    this.lows = new Float64Array(this._capacity);
    this.closes = new Float64Array(this._capacity);
    this.volumes = new Float64Array(this._capacity);
  }

  get length(): number {
    return this._length;
  }

  get capacity(): number {
    return this._capacity;
  }

  clear(): void {
    this.sourceVolumes.clear();
    this._length = 0;
    this.revision++;
    this.historyRevision++;
  }

  ensureCapacity(n: number): void {
    if (n <= this._capacity) return;
    const next = Math.max(this._capacity * 2, n);
    const grow = (old: Float64Array) => {
      const a = new Float64Array(next);
      a.set(old.subarray(0, this._length));
      return a;
    };
    this.timestamps = grow(this.timestamps);
    this.opens = grow(this.opens);
    this.highs = grow(this.highs);
    this.lows = grow(this.lows);
    this.closes = grow(this.closes);
    this.volumes = grow(this.volumes);
    this._capacity = next;
  }

  loadColumnar(bars: ColumnarBars): void {
    const n = bars.count;
    this.sourceVolumes.clear();
    this.ensureCapacity(n);
    this.timestamps.set(bars.timestamps.subarray(0, n));
    this.opens.set(bars.opens.subarray(0, n));
    this.highs.set(bars.highs.subarray(0, n));
    this.lows.set(bars.lows.subarray(0, n));
    this.closes.set(bars.closes.subarray(0, n));
    this.volumes.set(bars.volumes.subarray(0, n));
    this._length = n;
    this.historyRevision++;
    this.revision++;
  }

  /** Inserts a page of bars that are all older than the present first bar. */
  prependColumnar(bars: ColumnarBars): void {
    const n = bars.count;
    const len = this._length;
    this.ensureCapacity(len + n);
    const shift = (col: Float64Array, src: Float64Array) => {
      col.copyWithin(n, 0, len);
      col.set(src.subarray(0, n), 0);
    };
    shift(this.timestamps, bars.timestamps);
    shift(this.opens, bars.opens);
    shift(this.highs, bars.highs);
    shift(this.lows, bars.lows);
    shift(this.closes, bars.closes);
    shift(this.volumes, bars.volumes);
    this._length = len + n;
    this.historyRevision++;
    this.revision++;
  }

  loadBars(bars: readonly Bar[]): void {
    this.sourceVolumes.clear();
    this.ensureCapacity(bars.length);
    for (let i = 0; i < bars.length; i++) this.store(i, bars[i]!);
    this._length = bars.length;
    this.historyRevision++;
    this.revision++;
  }

  upsertBar(bar: Bar): UpsertResult {
    const len = this._length;
    if (len === 0) {
      this.ensureCapacity(1);
      this.writeAt(0, bar);
      this._length = 1;
      return { isNewBar: true, index: 0, applied: true };
    }
    const last = this.timestamps[len - 1]!;
    if (bar.time === last) {
      this.writeAt(len - 1, bar);
      return { isNewBar: false, index: len - 1, applied: true };
    }
    if (bar.time > last) {
      this.ensureCapacity(len + 1);
      this.writeAt(len, bar);
      this._length = len + 1;
      return { isNewBar: true, index: len, applied: true };
    }
    // An older bar: only an exact, already loaded time is rewritten; bars are never
    // inserted between existing ones.
    const i = this.findNearestIndexByTime(bar.time);
    if (i >= 0 && this.timestamps[i] === bar.time) {
      this.historyRevision++;
      this.writeAt(i, bar);
      return { isNewBar: false, index: i, applied: true };
    }
    return { isNewBar: false, index: -1, applied: false };
  }

  writeAt(index: number, bar: Bar): void {
    this.revision++;
    this.store(index, bar);
  }

  private store(i: number, bar: Bar): void {
    this.timestamps[i] = bar.time;
    this.opens[i] = bar.open;
    this.highs[i] = bar.high;
    this.lows[i] = bar.low;
    this.closes[i] = bar.close;
    this.volumes[i] = bar.volume;
  }

  setReportedVolumes(entries: Iterable<readonly [number, number]>): void {
    this.sourceVolumes = new Map();
    for (const [t, v] of entries) this.sourceVolumes.set(t, v);
  }

  recordReportedVolume(time: number, volume: number | null | undefined): void {
    if (volume === null || volume === undefined) this.sourceVolumes.delete(time);
    else this.sourceVolumes.set(time, volume);
  }

  reportedVolume(index: number): number {
    const v = this.sourceVolumes.get(this.timestamps[index]!);
    return v !== undefined ? v : this.volumes[index]!;
  }

  displayVolume(index: number): number {
    return this.volumes[index]!;
  }

  /** Peak and knee (twice the median) of the positive volumes of bars first..last,
   *  cached by (first, last, revision) so an unchanged view never sorts again. */
  visibleVolumeScale(first: number, last: number): VolumeScale {
    const cached = this.volumeScale;
    if (cached.first === first && cached.last === last && cached.revision === this.revision) return cached;
    const lo = Math.max(0, first);
    const hi = Math.min(this._length - 1, last);
    const span = hi - lo + 1;
    if (span > this.volumeScratch.length) this.volumeScratch = new Float64Array(Math.max(this._capacity, span));
    const scratch = this.volumeScratch;
    let n = 0;
    let peak = 0;
    for (let i = lo; i <= hi; i++) {
      const v = this.volumes[i]!;
      if (Number.isFinite(v) && v > 0) {
        scratch[n++] = v;
        if (v > peak) peak = v;
      }
    }
    const sorted = scratch.subarray(0, n).sort();
    const median = n === 0 ? 0 : (sorted[Math.floor((n - 1) / 2)]! + sorted[Math.floor(n / 2)]!) / 2;
    this.volumeScale = { first, last, revision: this.revision, peak, knee: 2 * median };
    return this.volumeScale;
  }

  findNearestIndexByTime(time: number): number {
    const len = this._length;
    if (len === 0) return -1;
    const ts = this.timestamps;
    if (time <= ts[0]!) return 0;
    if (time >= ts[len - 1]!) return len - 1;
    let lo = 0;
    let hi = len - 1;
    while (hi - lo > 1) {
      const mid = (lo + hi) >>> 1;
      const t = ts[mid]!;
      if (t === time) return mid;
      if (t < time) lo = mid;
      else hi = mid;
    }
    if (ts[lo] === time) return lo;
    if (ts[hi] === time) return hi;
    return time - ts[lo]! <= ts[hi]! - time ? lo : hi;
  }

  scanMinMax(from: number, to: number, out: MinMaxScan): void {
    const lo = Math.max(0, from);
    const hi = Math.min(this._length - 1, to);
    if (this._length === 0 || lo > hi) {
      out.valid = false;
      return;
    }
    let min = Infinity;
    let max = -Infinity;
    let maxVol = 0;
    const { highs, lows, volumes } = this;
    for (let i = lo; i <= hi; i++) {
      const h = highs[i]!;
      const l = lows[i]!;
      const v = volumes[i]!;
      if (h > max) max = h;
      if (l < min) min = l;
      if (v > maxVol) maxVol = v;
    }
    if (!Number.isFinite(min) || !Number.isFinite(max)) {
      out.valid = false;
      return;
    }
    out.minPrice = min;
    out.maxPrice = max;
    out.maxVolume = maxVol;
    out.firstClose = this.closes[lo]!;
    out.valid = true;
  }
}
