// Maps prices to vertical pixels of one pane, in linear, logarithmic or percentage
// mode. The visible range is kept in an internal unit (price, ln price, or percent from a
// base price); while auto-scale is on it follows the visible data with margins, and the
// user can zoom and pan it by pixels and animate back to auto.

import type { PriceScaleMode } from './drawing_model/types';

// The mode is part of the stored drawing record, which defines it.
export type { PriceScaleMode };
export type PriceFormatMode = 'PRICE' | 'COMPACT';

export interface PriceTick {
  price: number;
  y: number;
  label: string;
}

const MIN_PRICE = 1e-12;
const LOG_MIN = -28;
const LOG_MAX = 40;
const MAX_TICKS = 200;
const RESET_MS = 180;

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

/** 1, 2, 2.5, 5 or 10 times a power of ten, the smallest not below x. */
export function niceStep(x: number): number {
  if (!(x > 0) || !Number.isFinite(x)) return 0;
  const b = 10 ** Math.floor(Math.log10(x));
  const r = x / b;
  const m = r <= 1 ? 1 : r <= 2 ? 2 : r <= 2.5 ? 2.5 : r <= 5 ? 5 : 10;
  return b * m;
}

/** Fixed-decimal text of the exact value, ties away from zero, keeping the sign of a
 *  negative value that rounds to zero. */
export function toFixedAway(x: number, decimals: number): string {
  // toFixed rounds the exact binary value, ties to the larger magnitude.
  const text = Math.abs(x).toFixed(decimals);
  return x < 0 ? `-${text}` : text;
}

interface ResetAnim {
  startTimeMs: number;
  durationMs: number;
  fromMin: number;
  fromMax: number;
  toMin: number;
  toMax: number;
}

export class PriceScale {
  private _mode: PriceScaleMode = 'LINEAR';
  private _formatMode: PriceFormatMode = 'PRICE';
  private _isAutoScale = true;
  private _viewportHeight = 500;
  private _topMarginRatio = 0.08;
  private _bottomMarginRatio = 0.2;
  private _minInternal = 0;
  private _maxInternal = 100;
  private _basePrice = 100;
  private _precision = 2;
  private _autoMinInternal = 0;
  private _autoMaxInternal = 100;
  private _resetAnim: ResetAnim | null = null;

  get mode() { return this._mode; }
  get isAutoScale() { return this._isAutoScale; }
  get precision() { return this._precision; }
  get formatMode() { return this._formatMode; }
  get isAnimating() { return this._resetAnim !== null; }
  get minInternal() { return this._minInternal; }
  get maxInternal() { return this._maxInternal; }
  get basePrice() { return this._basePrice; }
  get viewportHeight() { return this._viewportHeight; }
  getInternalBounds(): [number, number] { return [this._minInternal, this._maxInternal]; }

  setViewportHeight(h: number): void { this._viewportHeight = Math.max(20, h); }
  setPrecision(n: number): void { this._precision = clamp(Math.round(n), 0, 10); }
  setFormatMode(mode: PriceFormatMode): void { this._formatMode = mode; }
  setMargins(top: number, bottom: number): void {
    this._topMarginRatio = clamp(top, 0, 0.4);
    this._bottomMarginRatio = clamp(bottom, 0, 0.45);
  }
  get margins(): [number, number] { return [this._topMarginRatio, this._bottomMarginRatio]; }

  private base(): number {
    return Math.abs(this._basePrice) > MIN_PRICE ? this._basePrice : 1;
  }

  priceToInternal(price: number): number {
    switch (this._mode) {
      case 'LOG': return Math.log(Math.max(price, MIN_PRICE));
      case 'PERCENTAGE': { const b = this.base(); return ((price - b) / b) * 100; }
      default: return price;
    }
  }

  internalToPrice(value: number): number {
    switch (this._mode) {
      case 'LOG': return Math.exp(value);
      case 'PERCENTAGE': return this.base() * (1 + value / 100);
      default: return value;
    }
  }

  private clampBounds(): void {
    if (this._mode === 'LOG') {
      this._minInternal = clamp(this._minInternal, LOG_MIN, LOG_MAX - 1e-6);
      this._maxInternal = clamp(this._maxInternal, this._minInternal + 1e-6, LOG_MAX);
    } else {
      this._minInternal = clamp(this._minInternal, -1e15, 1e15);
      this._maxInternal = clamp(this._maxInternal, this._minInternal + 1e-12, 1e15);
    }
  }

  setMode(mode: PriceScaleMode): void {
    if (mode === this._mode) return;
    const lo = this.internalToPrice(this._minInternal);
    const hi = this.internalToPrice(this._maxInternal);
    this._mode = mode;
    this._resetAnim = null;
    if (mode === 'LOG' && (lo <= MIN_PRICE || hi <= MIN_PRICE)) {
      this._isAutoScale = true;
      return;
    }
    this._minInternal = this.priceToInternal(lo);
    this._maxInternal = this.priceToInternal(hi);
    this.clampBounds();
  }

  updateAutoRange(minPrice: number, maxPrice: number, basePrice: number): void {
    if (!Number.isFinite(minPrice) || !Number.isFinite(maxPrice)) return;
    if (Math.abs(basePrice) > MIN_PRICE) this._basePrice = basePrice;
    let lo = this.priceToInternal(minPrice);
    let hi = this.priceToInternal(maxPrice);
    const d0 = hi - lo;
    if (d0 < 1e-12) {
      const p = Math.max(Math.abs(hi) * 0.01, 1e-6);
      lo -= p;
      hi += p;
    }
    const d = hi - lo;
    const usable = Math.max(0.15, 1 - this._topMarginRatio - this._bottomMarginRatio);
    const full = d / usable;
    this._autoMinInternal = lo - full * this._bottomMarginRatio;
    this._autoMaxInternal = hi + full * this._topMarginRatio;
    if (this._resetAnim) {
      this._resetAnim.toMin = this._autoMinInternal;
      this._resetAnim.toMax = this._autoMaxInternal;
    } else if (this._isAutoScale) {
      this._minInternal = this._autoMinInternal;
      this._maxInternal = this._autoMaxInternal;
    }
  }

  get autoBounds(): [number, number] { return [this._autoMinInternal, this._autoMaxInternal]; }

  zoomByPixels(dy: number): boolean {
    this._isAutoScale = false;
    this._resetAnim = null;
    const factor = Math.exp(dy * 0.006);
    const centre = (this._minInternal + this._maxInternal) / 2;
    let half = Math.max(1e-12, ((this._maxInternal - this._minInternal) / 2) * factor);
    half = Math.min(half, this._mode === 'LOG' ? (LOG_MAX - LOG_MIN) * 0.45 : 1e14);
    const before = [this._minInternal, this._maxInternal];
    this._minInternal = centre - half;
    this._maxInternal = centre + half;
    this.clampBounds();
    return before[0] !== this._minInternal || before[1] !== this._maxInternal;
  }

  panByPixels(dy: number): boolean {
    if (this._isAutoScale) return false;
    this._resetAnim = null;
    const span = this._maxInternal - this._minInternal;
    const shift = (dy / this._viewportHeight) * span;
    this._minInternal += shift;
    this._maxInternal += shift;
    this.clampBounds();
    return Math.abs(dy) > 1e-6;
  }

  setAutoScale(on: boolean, now: number): boolean {
    if (on) {
      if (this._isAutoScale && !this._resetAnim) return false;
      this.animateResetToAuto(now);
      return true;
    }
    if (!this._isAutoScale && !this._resetAnim) return false;
    this._isAutoScale = false;
    this._resetAnim = null;
    return true;
  }

  snapToAutoScale(): void {
    this._isAutoScale = true;
    this._resetAnim = null;
    this._minInternal = this._autoMinInternal;
    this._maxInternal = this._autoMaxInternal;
  }

  /** Back to the range of a scale that has seen no data, in auto-scale: what the scale
   *  showed belonged to bars that are gone. */
  forgetRange(): void {
    this._isAutoScale = true;
    this._resetAnim = null;
    this._minInternal = this._autoMinInternal = 0;
    this._maxInternal = this._autoMaxInternal = 100;
    this._basePrice = 100;
  }

  animateResetToAuto(now: number): void {
    this._isAutoScale = true;
    this._resetAnim = {
      startTimeMs: now,
      durationMs: RESET_MS,
      fromMin: this._minInternal,
      fromMax: this._maxInternal,
      toMin: this._autoMinInternal,
      toMax: this._autoMaxInternal,
    };
  }

  stepAnimation(now: number): boolean {
    const a = this._resetAnim;
    if (!a) return false;
    const r = clamp((now - a.startTimeMs) / a.durationMs, 0, 1);
    const e = 1 - (1 - r) ** 3;
    this._minInternal = a.fromMin + (a.toMin - a.fromMin) * e;
    this._maxInternal = a.fromMax + (a.toMax - a.fromMax) * e;
    if (r >= 1) {
      this._resetAnim = null;
      this._minInternal = this._autoMinInternal;
      this._maxInternal = this._autoMaxInternal;
    }
    return true;
  }

  priceToCoordinate(price: number): number {
    const span = this._maxInternal - this._minInternal;
    if (span <= 1e-15) return this._viewportHeight / 2;
    return (1 - (this.priceToInternal(price) - this._minInternal) / span) * this._viewportHeight;
  }

  coordinateToPrice(y: number): number {
    const span = this._maxInternal - this._minInternal;
    return this.internalToPrice(this._minInternal + (1 - y / this._viewportHeight) * span);
  }

  formatPrice(price: number): string {
    if (!Number.isFinite(price)) return '--';
    if (this._mode === 'PERCENTAGE') {
      const v = this.priceToInternal(price);
      return `${v > 0 ? '+' : ''}${toFixedAway(v, 2)}%`;
    }
    if (this._formatMode === 'COMPACT') {
      const sign = price < 0 ? '-' : '';
      const m = Math.abs(price);
      if (m >= 1e12) return `${sign}${(m / 1e12).toFixed(2)}T`;
      if (m >= 1e9) return `${sign}${(m / 1e9).toFixed(2)}B`;
      if (m >= 1e6) return `${sign}${(m / 1e6).toFixed(2)}M`;
      if (m >= 1e3) return `${sign}${(m / 1e3).toFixed(2)}K`;
      return `${sign}${m.toFixed(Math.min(2, this._precision))}`;
    }
    return this.formatAbsolutePrice(price);
  }

  formatAbsolutePrice(price: number): string {
    if (!Number.isFinite(price)) return '--';
    const m = Math.abs(price);
    let decimals = this._precision;
    if (m !== 0 && m < 0.001 && this._precision < 6) decimals = Math.min(10, Math.ceil(-Math.log10(m)) + 3);
    return toFixedAway(price, decimals);
  }

  computePriceTicks(spacing = 46): PriceTick[] {
    const h = this._viewportHeight;
    const n = Math.max(2, Math.floor(h / spacing));
    if (this._mode === 'LOG') return this.logTicks(spacing, n);
    if (this._mode === 'PERCENTAGE') {
      const out: PriceTick[] = [];
      const step = niceStep((this._maxInternal - this._minInternal) / n);
      if (!(step > 0)) return out;
      const first = Math.ceil(this._minInternal / step) * step;
      for (let i = 0; out.length < MAX_TICKS; i++) {
        const v = first + i * step;
        if (v > this._maxInternal + 0.001 * step) break;
        this.pushTick(out, this.internalToPrice(v));
        if (i > 10_000) break;
      }
      return out;
    }
    return this.computeLinearTicksForPriceBounds(this._minInternal, this._maxInternal, n);
  }

  computeLinearTicksForPriceBounds(low: number, high: number, targetCount: number): PriceTick[] {
    const out: PriceTick[] = [];
    if (!(high - low > 0) || !Number.isFinite(high - low)) return out;
    const step = niceStep((high - low) / targetCount);
    if (!(step > 0)) return out;
    const first = Math.ceil(low / step) * step;
    for (let i = 0; out.length < MAX_TICKS && i <= 10_000; i++) {
      const p = first + i * step;
      if (p > high + 0.001 * step) break;
      this.pushTick(out, p);
    }
    return out;
  }

  private pushTick(out: PriceTick[], price: number): boolean {
    const y = this.priceToCoordinate(price);
    if (y < 14 || y > this._viewportHeight - 14) return false;
    out.push({ price, y, label: this.formatPrice(price) });
    return true;
  }

  private logTicks(spacing: number, n: number): PriceTick[] {
    const out: PriceTick[] = [];
    const lo = Math.max(MIN_PRICE, this.internalToPrice(this._minInternal));
    const hi = Math.max(lo * 1.0001, this.internalToPrice(this._maxInternal));
    const llo = Math.log10(lo);
    const lhi = Math.log10(hi);
    if (!Number.isFinite(lo) || !Number.isFinite(hi) || !Number.isFinite(llo) || !Number.isFinite(lhi)) return out;
    const decades = lhi - llo;
    if (decades < 0.35) return this.computeLinearTicksForPriceBounds(lo, hi, n);
    const mantissas = decades > 2 ? [1, 2, 5] : [1, 1.5, 2, 3, 4, 5, 6, 8];
    let lastY = Infinity;
    for (let e = Math.max(-12, Math.floor(llo)); e <= Math.min(18, Math.ceil(lhi)); e++) {
      for (const m of mantissas) {
        if (out.length >= MAX_TICKS) return out;
        const c = m * 10 ** e;
        if (c < lo || c > hi) continue;
        const y = this.priceToCoordinate(c);
        if (y < 14 || y > this._viewportHeight - 14) continue;
        if (lastY - y < 0.72 * spacing) continue;
        out.push({ price: c, y, label: this.formatPrice(c) });
        lastY = y;
      }
    }
    return out;
  }
}
