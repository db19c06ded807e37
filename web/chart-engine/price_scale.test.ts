import { describe, expect, it } from 'vitest';
import { niceStep, PriceScale, type PriceScaleMode } from './price_scale';

function scale(min = 0, max = 100, height = 500): PriceScale {
  const s = new PriceScale();
  s.setViewportHeight(height);
  s.setMargins(0, 0);
  s.updateAutoRange(min, max, 1);
  return s;
}

describe('PriceScale mapping', () => {
  it('maps linear prices with the top edge as maximum', () => {
    const s = scale();
    expect(s.priceToCoordinate(100)).toBe(0);
    expect(s.priceToCoordinate(0)).toBe(500);
    expect(s.coordinateToPrice(250)).toBe(50);
  });

  it.each<[PriceScaleMode, number]>([['LINEAR', 150], ['LOG', 150], ['PERCENTAGE', 150]])(
    '%s maps prices there and back',
    (mode, price) => {
      const s = scale(100, 200);
      s.setMode(mode);
      s.updateAutoRange(100, 200, 100);
      expect(s.coordinateToPrice(s.priceToCoordinate(price))).toBeCloseTo(price, 9);
    },
  );

  it('widens a flat range and keeps the margins', () => {
    const s = new PriceScale();
    s.updateAutoRange(50, 50, 50);
    const [lo, hi] = s.getInternalBounds();
    expect(lo).toBeCloseTo(49.5 - (1 / 0.72) * 0.2, 9);
    expect(hi).toBeCloseTo(50.5 + (1 / 0.72) * 0.08, 9);
    expect(lo).toBeCloseTo(49.222, 3);
    expect(hi).toBeCloseTo(50.611, 3);
  });

  it('clamps margins to leave at least 15 % usable', () => {
    const s = new PriceScale();
    s.setMargins(0.9, 0.9);
    expect(s.margins).toEqual([0.4, 0.45]);
    s.updateAutoRange(0, 15, 1);
    const [lo, hi] = s.getInternalBounds();
    expect(hi - lo).toBeCloseTo(100, 9);
  });

  it('turns auto-scale on when switching to LOG over a range reaching zero', () => {
    const s = scale(0, 100);
    s.zoomByPixels(10);
    expect(s.isAutoScale).toBe(false);
    s.setMode('LOG');
    expect(s.isAutoScale).toBe(true);
    s.updateAutoRange(10, 1000, 1);
    expect(s.coordinateToPrice(s.priceToCoordinate(100))).toBeCloseTo(100, 9);
  });
});

describe('PriceScale zoom, pan and the return to auto', () => {
  it('refuses to pan while auto-scaling and pans once manual', () => {
    const s = scale();
    expect(s.panByPixels(50)).toBe(false);
    expect(s.getInternalBounds()).toEqual([0, 100]);
    s.zoomByPixels(0);
    expect(s.panByPixels(50)).toBe(true);
    expect(s.getInternalBounds()).toEqual([10, 110]);
  });

  it('zooms about the centre and stops at the LOG limits', () => {
    const s = scale();
    s.zoomByPixels(100);
    const [lo, hi] = s.getInternalBounds();
    expect((lo + hi) / 2).toBeCloseTo(50, 9);
    expect(hi - lo).toBeCloseTo(100 * Math.exp(0.6), 9);
    const log = scale(1, 100);
    log.setMode('LOG');
    for (let i = 0; i < 50; i++) log.zoomByPixels(500);
    const [a, b] = log.getInternalBounds();
    expect(a).toBeGreaterThanOrEqual(-28);
    expect(b).toBeLessThanOrEqual(40);
    expect((b - a) / 2).toBeLessThanOrEqual(30.6 + 1e-9);
  });

  it('animates back to the auto range over 180 ms, following a moving target', () => {
    const s = scale();
    s.zoomByPixels(200);
    expect(s.setAutoScale(false, 0)).toBe(false);
    expect(s.setAutoScale(true, 1000)).toBe(true);
    expect(s.isAnimating).toBe(true);
    s.stepAnimation(1090);
    const [mid] = s.getInternalBounds();
    expect(mid).toBeLessThan(0);
    s.updateAutoRange(0, 200, 1);
    expect(s.stepAnimation(1180)).toBe(true);
    expect(s.isAnimating).toBe(false);
    expect(s.getInternalBounds()).toEqual([0, 200]);
    expect(s.stepAnimation(1200)).toBe(false);
    expect(s.setAutoScale(true, 1300)).toBe(false);
  });

  it('stops the animation when the user zooms meanwhile', () => {
    const s = scale();
    s.zoomByPixels(10);
    s.animateResetToAuto(0);
    s.zoomByPixels(10);
    expect(s.isAnimating).toBe(false);
    expect(s.isAutoScale).toBe(false);
  });
});

describe('PriceScale text and ticks', () => {
  it.each<[string, (s: PriceScale) => void, number, string]>([
    ['compact millions', (s) => s.setFormatMode('COMPACT'), -1_234_567, '-1.23M'],
    ['compact trillions', (s) => s.setFormatMode('COMPACT'), 2.5e12, '2.50T'],
    ['compact small with precision 4', (s) => { s.setFormatMode('COMPACT'); s.setPrecision(4); }, 999, '999.00'],
    ['compact small with precision 0', (s) => { s.setFormatMode('COMPACT'); s.setPrecision(0); }, 999.4, '999'],
    ['price', () => {}, 1234.5, '1234.50'],
    ['tie away from zero', () => {}, 0.125, '0.13'],
    ['negative rounding to zero', () => {}, -0.001, '-0.00'],
    ['tiny price', () => {}, 0.00001234, '0.00001234'],
    ['tiny price at precision 6', (s) => s.setPrecision(6), 0.00001234, '0.000012'],
    ['not finite', () => {}, NaN, '--'],
    ['precision clamped', (s) => s.setPrecision(12.4), 1, '1.0000000000'],
  ])('%s', (_name, setup, price, text) => {
    const s = new PriceScale();
    setup(s);
    expect(s.formatPrice(price)).toBe(text);
  });

  it('formats percentages against the base price', () => {
    const s = new PriceScale();
    s.setMode('PERCENTAGE');
    s.updateAutoRange(190, 220, 200);
    expect(s.formatPrice(210)).toBe('+5.00%');
    expect(s.formatPrice(200)).toBe('0.00%');
    expect(s.formatPrice(199.2)).toBe('-0.40%');
  });

  it.each([[0.3, 0.5], [7, 10], [2.2, 2.5], [1, 1], [0, 0], [-1, 0], [NaN, 0], [0.0012, 0.002]])(
    'niceStep(%d) = %d',
    (x, step) => {
      expect(niceStep(x)).toBeCloseTo(step, 12);
    },
  );

  it('keeps ticks 14 px from the edges, at most the ones that fit', () => {
    const s = scale(0, 100, 500);
    const ticks = s.computePriceTicks();
    expect(ticks.map((t) => t.price)).toEqual([10, 20, 30, 40, 50, 60, 70, 80, 90]);
    expect(ticks[0]!.label).toBe('10.00');
    const small = scale(0, 100, 40);
    for (const t of small.computePriceTicks()) {
      expect(t.y).toBeGreaterThanOrEqual(14);
      expect(t.y).toBeLessThanOrEqual(26);
    }
  });

  it('places LOG ticks on 1-2-5 mantissas across decades', () => {
    const s = scale(1, 10000, 600);
    s.setMode('LOG');
    s.updateAutoRange(1, 10000, 1);
    const prices = s.computePriceTicks().map((t) => t.price);
    expect(prices.length).toBeGreaterThan(3);
    for (const p of prices) expect([1, 2, 5].some((m) => Math.abs(p / 10 ** Math.floor(Math.log10(p) + 1e-9) - m) < 1e-9)).toBe(true);
  });

  it('ticks percentage mode in percent steps', () => {
    const s = new PriceScale();
    s.setMargins(0, 0);
    s.setMode('PERCENTAGE');
    s.updateAutoRange(100, 110, 100);
    expect(s.computePriceTicks().map((t) => t.label)).toEqual(['+1.00%', '+2.00%', '+3.00%', '+4.00%', '+5.00%', '+6.00%', '+7.00%', '+8.00%', '+9.00%']);
  });
});
