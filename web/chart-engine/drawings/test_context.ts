// A render context over plain linear mappings, for tests: bar i sits at x = 10 * (i + 100)
// and price p at y = 100000 - 100 p (or a logarithmic mapping), so expected pixels can be
// written down by hand.

import type { DrawingObject } from '../drawing_model';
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

/** A canvas context that remembers what was stroked, filled and written, in which colour
 *  and width, and the dash in force. */
export function recordingCanvas() {
  const strokes: Array<{ color: string; width: number; path: number[][]; dash: number[]; alpha: number }> = [];
  const fills: Array<{ color: string; rect?: number[]; path?: number[][] }> = [];
  const texts: Array<{ text: string; x: number; y: number; color: string; font: string; align: string; baseline: string }> = [];
  // Texts outlined (a halo around written text), with the outline's colour and width.
  const outlines: Array<{ text: string; x: number; y: number; color: string; width: number }> = [];
  const images: unknown[][] = [];
  let path: number[][] = [];
  let dash: number[] = [];
  const state: Record<string, unknown> = { globalAlpha: 1 };
  const api: Record<string, unknown> = {
    save() {}, restore() {}, clip() {}, rect() {}, closePath() {}, clearRect() {}, strokeRect() {}, setTransform() {},
    setLineDash(d: number[]) { dash = [...d]; },
    beginPath() { path = []; },
    moveTo(x: number, y: number) { path.push([x, y]); },
    lineTo(x: number, y: number) { path.push([x, y]); },
    quadraticCurveTo(_cx: number, _cy: number, x: number, y: number) { path.push([x, y]); },
    bezierCurveTo(_a: number, _b: number, _c: number, _d: number, x: number, y: number) { path.push([x, y]); },
    arc(x: number, y: number) { path.push([x, y]); },
    ellipse(x: number, y: number) { path.push([x, y]); },
    stroke() { strokes.push({ color: String(state.strokeStyle), width: Number(state.lineWidth), path, dash, alpha: Number(state.globalAlpha) }); },
    fill() { fills.push({ color: String(state.fillStyle), path }); },
    fillRect(x: number, y: number, w: number, h: number) { fills.push({ color: String(state.fillStyle), rect: [x, y, w, h] }); },
    fillText(text: string, x: number, y: number) {
      texts.push({ text, x, y, color: String(state.fillStyle), font: String(state.font), align: String(state.textAlign ?? 'start'), baseline: String(state.textBaseline ?? 'alphabetic') });
    },
    strokeText(text: string, x: number, y: number) { outlines.push({ text, x, y, color: String(state.strokeStyle), width: Number(state.lineWidth) }); },
    measureText(t: string) { return { width: t.length * 6 }; },
    drawImage(...args: unknown[]) { images.push(args); },
  };
  const c = new Proxy(api, {
    get: (t, k: string) => (k in t ? t[k] : state[k]),
    set: (_t, k: string, v) => { state[k] = v; return true; },
  }) as unknown as CanvasRenderingContext2D;
  return { c, strokes, fills, texts, outlines, images };
}
