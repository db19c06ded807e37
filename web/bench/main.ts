// The benchmark page: the same 100,000 bars and the same inputs through our chart
// engine, lightweight-charts and klinecharts. Inputs are dispatched as DOM events on the
// element under the point, one per animation frame, so every library receives exactly
// the same events. A frame's cost is the main-thread work done for it: the synchronous
// handling of the input plus every animation-frame callback the library runs.

import { createChart, CandlestickSeries, HistogramSeries, type IChartApi, type ISeriesApi, type UTCTimestamp } from 'lightweight-charts';
import { dispose, init, type Chart, type KLineData } from 'klinecharts';
import { decodeBarsPayload, type ColumnarBars } from '../chart-engine/decoders';
import { ChartEngine } from '../chart-engine/engine';

// ---- timing of animation-frame work --------------------------------------------------

const nativeRaf = window.requestAnimationFrame.bind(window);
let frameWork = 0;
window.requestAnimationFrame = (cb: FrameRequestCallback): number =>
  nativeRaf((ts) => {
    const t0 = performance.now();
    try {
      cb(ts);
    } finally {
      frameWork += performance.now() - t0;
    }
  });

const nextFrame = () => new Promise<number>((r) => nativeRaf(r));

// ---- data ----------------------------------------------------------------------------

const BAR_MS = 60_000;
const START = Date.UTC(2020, 0, 1);

/** A QXB1 payload as the core would send it, so our load includes decoding. */
function makePayload(count: number, startIndex: number): ArrayBuffer {
  const buf = new ArrayBuffer(16 + 48 * count);
  const head = new DataView(buf);
  [0x51, 0x58, 0x42, 0x31].forEach((b, i) => head.setUint8(i, b));
  head.setUint32(4, 1, true);
  head.setUint32(8, count, true);
  head.setUint32(12, 1, true);
  const cols = [0, 1, 2, 3, 4, 5].map((c) => new Float64Array(buf, 16 + c * count * 8, count));
  let seed = 12345 + startIndex;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  let close = 30000 + Math.sin(startIndex / 500) * 2000;
  for (let i = 0; i < count; i++) {
    const open = close;
    close = Math.max(100, open + (rnd() - 0.5) * 60 + Math.sin((startIndex + i) / 300) * 4);
    cols[0]![i] = START + (startIndex + i) * BAR_MS;
    cols[1]![i] = open;
    cols[2]![i] = Math.max(open, close) + rnd() * 25;
    cols[3]![i] = Math.min(open, close) - rnd() * 25;
    cols[4]![i] = close;
    cols[5]![i] = 5 + rnd() * 20 + (rnd() < 0.03 ? 120 : 0);
  }
  return buf;
}

// ---- the three contestants -------------------------------------------------------------

interface Contestant {
  load(payload: ArrayBuffer): void;
  prepend(payload: ArrayBuffer, all: ColumnarBars): void;
  live(time: number, close: number): void;
  ownP99(): number | null;
  destroy(): void;
}

function ours(el: HTMLElement): Contestant {
  const engine = new ChartEngine({ showHud: false });
  engine.mount(el);
  return {
    load: (p) => engine.setColumnarBars(decodeBarsPayload(p)),
    prepend: (p) => engine.prependColumnarBars(decodeBarsPayload(p), { prefixOnly: true }),
    live: (time, close) => engine.upsertBar({ time, open: close, high: close + 5, low: close - 5, close, volume: 3 }),
    ownP99: () => engine.getPerformanceSnapshot().p99FrameMs,
    destroy: () => engine.destroy(),
  };
}

function lwcBars(bars: ColumnarBars) {
  const candles = new Array(bars.count);
  const vols = new Array(bars.count);
  for (let i = 0; i < bars.count; i++) {
    const time = (bars.timestamps[i]! / 1000) as UTCTimestamp;
    candles[i] = { time, open: bars.opens[i]!, high: bars.highs[i]!, low: bars.lows[i]!, close: bars.closes[i]! };
    vols[i] = { time, value: bars.volumes[i]!, color: bars.closes[i]! >= bars.opens[i]! ? 'rgba(38,166,154,0.34)' : 'rgba(239,83,80,0.34)' };
  }
  return { candles, vols };
}

function lightweight(el: HTMLElement): Contestant {
  const chart: IChartApi = createChart(el, {
    autoSize: true,
    layout: { background: { color: '#0b0e14' }, textColor: '#d1d5db' },
    grid: { vertLines: { color: 'rgba(42,52,71,0.42)' }, horzLines: { color: 'rgba(42,52,71,0.42)' } },
    timeScale: { timeVisible: true },
  });
  const candles: ISeriesApi<'Candlestick'> = chart.addSeries(CandlestickSeries, {});
  const volume = chart.addSeries(HistogramSeries, { priceScaleId: 'vol', priceFormat: { type: 'volume' } });
  chart.priceScale('vol').applyOptions({ scaleMargins: { top: 0.84, bottom: 0 } });
  let all: ColumnarBars | null = null;
  const set = (bars: ColumnarBars) => {
    const d = lwcBars(bars);
    candles.setData(d.candles);
    volume.setData(d.vols);
  };
  return {
    load: (p) => {
      all = decodeBarsPayload(p);
      set(all);
    },
    prepend: (_p, merged) => {
      all = merged;
      set(merged); // no prepend in its API: the whole series is set again
    },
    live: (time, close) => {
      const t = (time / 1000) as UTCTimestamp;
      candles.update({ time: t, open: close, high: close + 5, low: close - 5, close });
      volume.update({ time: t, value: 3 });
    },
    ownP99: () => null,
    destroy: () => {
      void all;
      chart.remove();
    },
  };
}

function klineBars(bars: ColumnarBars): KLineData[] {
  const out: KLineData[] = new Array(bars.count);
  for (let i = 0; i < bars.count; i++) {
    out[i] = { timestamp: bars.timestamps[i]!, open: bars.opens[i]!, high: bars.highs[i]!, low: bars.lows[i]!, close: bars.closes[i]!, volume: bars.volumes[i]! };
  }
  return out;
}

function kline(el: HTMLElement): Contestant {
  const chart = init(el) as Chart;
  chart.setSymbol({ ticker: 'BENCH', pricePrecision: 2, volumePrecision: 3 });
  chart.setPeriod({ type: 'minute', span: 1 });
  chart.createIndicator('VOL');
  let data: KLineData[] = [];
  let push: ((b: KLineData) => void) | null = null;
  chart.setDataLoader({
    getBars: ({ type, callback }) => {
      if (type === 'init') callback(data, false);
      else callback([], false);
    },
    subscribeBar: ({ callback }) => {
      push = callback;
    },
  });
  return {
    load: (p) => {
      data = klineBars(decodeBarsPayload(p));
      chart.resetData();
    },
    prepend: (_p, merged) => {
      data = klineBars(merged);
      chart.resetData(); // its only way to put older bars in front without scrolling
    },
    live: (time, close) => push?.({ timestamp: time, open: close, high: close + 5, low: close - 5, close, volume: 3 }),
    ownP99: () => null,
    destroy: () => dispose(el),
  };
}

// ---- inputs --------------------------------------------------------------------------

function target(x: number, y: number): Element {
  return document.elementFromPoint(x, y) ?? document.body;
}

function pointer(type: string, x: number, y: number, buttons: number): number {
  const t0 = performance.now();
  const el = target(x, y);
  const init = { clientX: x, clientY: y, bubbles: true, cancelable: true, composed: true, button: 0, buttons, pointerId: 1, pointerType: 'mouse', isPrimary: true, view: window };
  el.dispatchEvent(new PointerEvent(`pointer${type}`, init));
  el.dispatchEvent(new MouseEvent(`mouse${type}`, init));
  return performance.now() - t0;
}

function wheel(x: number, y: number, dy: number): number {
  const t0 = performance.now();
  target(x, y).dispatchEvent(new WheelEvent('wheel', { clientX: x, clientY: y, deltaY: dy, deltaMode: 0, bubbles: true, cancelable: true, view: window }));
  return performance.now() - t0;
}

// ---- measurement -----------------------------------------------------------------------

function stats(samples: number[]) {
  const s = [...samples].sort((a, b) => a - b);
  const at = (q: number) => (s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))]! : 0);
  const mean = s.length ? s.reduce((a, b) => a + b, 0) / s.length : 0;
  return { frames: s.length, mean, p50: at(0.5), p99: at(0.99), max: s.length ? s[s.length - 1]! : 0 };
}

/** Runs step(k) at the start of each of n frames; a frame's cost is the synchronous time
 *  of the step plus the animation-frame work of the following frame. */
async function measureFrames(n: number, step: (k: number) => number, budgetMs = 12_000): Promise<number[]> {
  const costs: number[] = [];
  await nextFrame();
  frameWork = 0;
  let pending = 0;
  const deadline = performance.now() + budgetMs;
  for (let k = 0; k <= n; k++) {
    // A library that needs seconds per frame would keep the run going for an hour: its
    // scenario ends early and the report shows how many frames were measured.
    if (performance.now() > deadline && k < n) n = k;
    await nextFrame();
    const work = frameWork;
    frameWork = 0;
    if (k > 0) costs.push(pending + work);
    pending = k < n ? step(k) : 0;
  }
  return costs;
}

export interface ScenarioResult {
  [name: string]: ReturnType<typeof stats> | number | null;
}

async function run(lib: string): Promise<ScenarioResult> {
  const el = document.getElementById('chart')!;
  const W = el.clientWidth;
  const H = el.clientHeight;
  const count = 100_000;
  const payload = makePayload(count, 20_000);
  const make = lib === 'orvex' ? ours : lib === 'lightweight-charts' ? lightweight : kline;
  const result: ScenarioResult = {};

  const t0 = performance.now();
  const c = make(el);
  c.load(payload);
  await nextFrame();
  await nextFrame();
  result.loadToFirstFrameMs = performance.now() - t0;
  console.log(`${lib}: loaded`);

  result.steadyRedraw = stats(await measureFrames(120, () => 0));

  // 300 frames of pan: press in the plot, move 4 px per frame to the right, release.
  const px = W * 0.5;
  const py = H * 0.4;
  pointer('down', px, py, 1);
  result.pan = stats(await measureFrames(300, (k) => pointer('move', px + (k < 150 ? k : 300 - k) * 4, py, 1)));
  pointer('up', px, py, 0);
  console.log(`${lib}: panned`);
  result.panMonitorP99Ms = c.ownP99();
  await nextFrame();

  result.wheelZoom = stats(await measureFrames(300, (k) => wheel(W * 0.45, H * 0.4, k % 60 < 30 ? -40 : 40)));
  console.log(`${lib}: zoomed`);
  result.wheelMonitorP99Ms = c.ownP99();

  // At 10 per second every update opens a bar; faster feeds mostly rewrite the newest
  // bar and open a new one every 20 updates, as a live market does.
  let last = START + (20_000 + count) * BAR_MS;
  let close = 30000;
  let u = 0;
  for (const rate of [10, 100, 1000]) {
    let owed = 0;
    result[`live${rate}`] = stats(
      await measureFrames(120, () => {
        const t1 = performance.now();
        owed += rate / 60;
        while (owed >= 1) {
          owed -= 1;
          if (rate === 10 || u % 20 === 0) last += BAR_MS;
          u++;
          close += Math.sin(u / 7) * 3;
          c.live(last, close);
        }
        return performance.now() - t1;
      }),
    );
    console.log(`${lib}: live ${rate}/s, mean ${(result[`live${rate}`] as { mean: number }).mean.toFixed(2)} ms`);
  }

  // Five 5,000-bar pages of older history, each put in front of what is loaded.
  const prepends: number[] = [];
  let firstIndex = 20_000;
  let merged = decodeBarsPayload(payload);
  for (let k = 0; k < 5; k++) {
    firstIndex -= 5000;
    const page = makePayload(5000, firstIndex);
    const pageBars = decodeBarsPayload(page);
    merged = concatBars(pageBars, merged);
    await nextFrame();
    frameWork = 0;
    const t1 = performance.now();
    c.prepend(page, merged);
    const sync = performance.now() - t1;
    await nextFrame();
    prepends.push(sync + frameWork);
  }
  result.prepend5000 = stats(prepends);
  console.log(`${lib}: prepended`);
  result.ownMonitorP99Ms = c.ownP99();
  c.destroy();
  return result;
}

function concatBars(a: ColumnarBars, b: ColumnarBars): ColumnarBars {
  const cat = (x: Float64Array, y: Float64Array) => {
    const out = new Float64Array(x.length + y.length);
    out.set(x);
    out.set(y, x.length);
    return out;
  };
  return {
    count: a.count + b.count,
    timestamps: cat(a.timestamps, b.timestamps),
    opens: cat(a.opens, b.opens),
    highs: cat(a.highs, b.highs),
    lows: cat(a.lows, b.lows),
    closes: cat(a.closes, b.closes),
    volumes: cat(a.volumes, b.volumes),
  };
}

(window as unknown as { runBench: typeof run }).runBench = run;
// Where the engine's load time goes; used when tuning, not by the report.
(window as unknown as { probeLoad: () => Promise<unknown> }).probeLoad = async () => {
  const el = document.getElementById('chart')!;
  const payload = makePayload(100_000, 20_000);
  const t0 = performance.now();
  const engine = new ChartEngine({ showHud: false });
  engine.mount(el);
  const t1 = performance.now();
  const bars = decodeBarsPayload(payload);
  const t2 = performance.now();
  engine.setColumnarBars(bars);
  const t3 = performance.now();
  await nextFrame();
  const t4 = performance.now();
  await nextFrame();
  const t5 = performance.now();
  const snap = engine.getPerformanceSnapshot();
  engine.destroy();
  return { mount: t1 - t0, decode: t2 - t1, set: t3 - t2, frame1: t4 - t3, frame2: t5 - t4, snap };
};
(window as unknown as { benchReady: boolean }).benchReady = true;
