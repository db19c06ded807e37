// A render context over plain linear mappings, for tests: bar i sits at x = 10 * (i + 100)
// and price p at y = 100000 - 100 p (or a logarithmic mapping), so expected pixels can be
// written down by hand.

import type { DrawingObject } from '../../src/drawing-tools';
import type { DrawingRenderContext } from './primitives';

export const BAR_MS = 60_000;

export interface TestContextOptions {
  bars?: number;
  log?: boolean;
  percentage?: boolean;
  plot?: { x: number; y: number; width: number; height: number };
  adjCurrent?: number | null;
  closes?: (i: number) => number;
  volumes?: (i: number) => number;
  timeframe?: string;
}

export function testContext(o: TestContextOptions = {}): DrawingRenderContext {
  const n = o.bars ?? 200;
  const col = (f: (i: number) => number) => Float64Array.from({ length: n }, (_, i) => f(i));
  const close = o.closes ?? ((i: number) => 100 + (i % 10));
  const plot = o.plot ?? { x: 0, y: 0, width: 1_000_000, height: 1_000_000 };
  const log = !!o.log;
  const toY = (p: number) => (log ? 500_000 - Math.log(Math.max(p, 1e-12)) * 10_000 : 100_000 - p * 100);
  const fromY = (y: number) => (log ? Math.exp((500_000 - y) / 10_000) : (100_000 - y) / 100);
  return {
    plotRect: plot,
    allPanesRect: { x: plot.x, y: plot.y, width: plot.width, height: plot.height + 200 },
    priceAxisRect: { x: plot.x + plot.width, y: plot.y, width: 80, height: plot.height },
    timeAxisRect: { x: plot.x, y: plot.y + plot.height + 200, width: plot.width, height: 28 },
    timeScale: {
      barSpacing: 10,
      indexToCoordinate: (i: number) => (i + 100) * 10,
      coordinateToFloatIndex: (x: number) => x / 10 - 100,
      getVisibleRange: () => ({ fromFloat: -100, toFloat: n + 100, startIndex: 0, endIndex: n - 1 }),
    },
    priceScale: {
      mode: log ? 'LOG' : o.percentage ? 'PERCENTAGE' : 'LINEAR',
      precision: 2,
      priceToCoordinate: toY,
      coordinateToPrice: fromY,
      formatPrice: (p: number) => p.toFixed(2),
      priceToInternal: (p: number) => (log ? Math.log(p) : p),
      internalToPrice: (v: number) => (log ? Math.exp(v) : v),
    } as DrawingRenderContext['priceScale'],
    buffer: {
      timestamps: col((i) => i * BAR_MS),
      opens: col((i) => close(i) - 0.5),
      highs: col((i) => close(i) + 1),
      lows: col((i) => close(i) - 1),
      closes: col(close),
      volumes: col(o.volumes ?? (() => 10)),
      length: n,
      revision: 1,
    },
    barDurationMs: BAR_MS,
    timeframe: o.timeframe ?? '1m',
    adjCurrent: o.adjCurrent ?? null,
    dpr: 1,
    timezone: 'UTC',
  };
}

export const xOf = (i: number) => (i + 100) * 10;
export const yOf = (p: number) => 100_000 - p * 100;

let serial = 0;

export function drawing(kind: string, anchors: Array<[number, number]>, extra: Partial<DrawingObject> = {}): DrawingObject {
  serial += 1;
  return {
    id: `d${serial}`,
    symbolId: 'CRYPTO:BINANCE:BTCUSDT',
    kind,
    anchors: anchors.map(([bar, price]) => ({ utcMs: bar * BAR_MS, price })),
    scaleMode: 'LINEAR',
    visibleTimeframes: [],
    style: { color: '#38bdf8', lineWidth: 1.5 },
    locked: false,
    hidden: false,
    revision: 1,
    ...extra,
  };
}
