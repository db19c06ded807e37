// The benchmark page: the same 100,000 bars and the same inputs through our chart
// engine, lightweight-charts and klinecharts. The runner (run.mjs) drives it one step at
// a time and starts Chromium without the 60 Hz frame cap, so a frame begins as soon as
// the previous one has been presented.
//
// A frame's cost is the interval between the timestamps of consecutive animation frames:
// the library's script, style, paint, the canvases handed to the compositor and the
// composite itself, everything the browser does for the frame. A one-pixel ticker
// changes every frame so that a frame in which no chart changes still ends as soon as
// it can instead of waiting for the next 60 Hz tick; it is the same for every library.
// The script share of a frame (input handling plus the library's animation-frame
// callbacks) is measured too, to tell the two costs apart.
//
// Inputs are DOM events dispatched on the element under the point, one per frame, the
// same events in the same order for every library; the pointer enters the chart (over,
// enter, move) before a pan or a wheel zoom begins, as a real pointer would.

import { createChart, CandlestickSeries, HistogramSeries, type IChartApi, type ISeriesApi, type UTCTimestamp } from 'lightweight-charts';
import { dispose, init, type Chart, type DataLoaderGetBarsParams, type KLineData } from 'klinecharts';
import { decodeBarsPayload, type ColumnarBars } from '../chart-engine/decoders';
import { ChartEngine } from '../chart-engine/engine';

// ---- the script share of a frame -------------------------------------------------------

const nativeRaf = window.requestAnimationFrame.bind(window);
let scriptWork = 0;
window.requestAnimationFrame = (cb: FrameRequestCallback): number =>
  nativeRaf((ts) => {
    const t0 = performance.now();
    try {
      cb(ts);
    } finally {
      scriptWork += performance.now() - t0;
    }
  });

const nextFrame = () => new Promise<number>((r) => nativeRaf(r));

const ticker = document.getElementById('ticker')!;
let tick = 0;
function touchTicker(): void {
  tick ^= 1;
  ticker.style.background = tick ? '#0b0e15' : '#0b0e14';
}

// ---- data ----------------------------------------------------------------------------

const BAR_MS = 60_000;
const START = Date.UTC(2020, 0, 1);
const COUNT = 100_000;
const PAGE = 5_000;
const PREPENDS = 10;
const FIRST_INDEX = PAGE * PREPENDS;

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
  /** Puts the oldest loaded bars at the left edge of the plot. */
  showOldest(): void;
  /** Whether the library is ready to take an older page (klinecharts asks for it). */
  readyForPrepend(): boolean;
  prepend(payload: ArrayBuffer): void;
  live(time: number, close: number): void;
  destroy(): void;
}

function ours(el: HTMLElement): Contestant {
  const engine = new ChartEngine({ showHud: false });
  engine.mount(el);
  return {
    load: (p) => engine.setColumnarBars(decodeBarsPayload(p)),
    showOldest: () => {
      const ts = engine.timeScale;
      if (ts.centerIndexOnViewport(ts.viewportWidth / ts.barSpacing / 2 - 2)) engine.invalidate(15);
    },
    readyForPrepend: () => true,
    prepend: (p) => engine.prependColumnarBars(decodeBarsPayload(p), { prefixOnly: true }),
    live: (time, close) => engine.upsertBar({ time, open: close, high: close + 5, low: close - 5, close, volume: 3 }),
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
  let data: ReturnType<typeof lwcBars> = { candles: [], vols: [] };
  return {
    load: (p) => {
      data = lwcBars(decodeBarsPayload(p));
      candles.setData(data.candles);
      volume.setData(data.vols);
    },
    showOldest: () => {
      const w = chart.timeScale().width() / chart.timeScale().options().barSpacing;
      chart.timeScale().setVisibleLogicalRange({ from: -2, to: w - 2 });
    },
    readyForPrepend: () => true,
    prepend: (p) => {
      // Its API has no way to put bars in front: the whole series is set again.
      const page = lwcBars(decodeBarsPayload(p));
      data = { candles: page.candles.concat(data.candles), vols: page.vols.concat(data.vols) };
      candles.setData(data.candles);
      volume.setData(data.vols);
    },
    live: (time, close) => {
      const t = (time / 1000) as UTCTimestamp;
      candles.update({ time: t, open: close, high: close + 5, low: close - 5, close });
      volume.update({ time: t, value: 3, color: 'rgba(38,166,154,0.34)' });
    },
    destroy: () => chart.remove(),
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
  let initial: KLineData[] = [];
  let push: ((b: KLineData) => void) | null = null;
  // Its incremental way to put older bars in front: when the view reaches the oldest bar
  // it asks its loader for the page before it, and the loader answers when it has one.
  let older: DataLoaderGetBarsParams['callback'] | null = null;
  chart.setDataLoader({
    getBars: ({ type, callback }) => {
      if (type === 'init') callback(initial, { forward: true, backward: false });
      else if (type === 'forward') older = callback;
      else callback([], false);
    },
    subscribeBar: ({ callback }) => {
      push = callback;
    },
  });
  return {
    load: (p) => {
      initial = klineBars(decodeBarsPayload(p));
      chart.resetData();
    },
    showOldest: () => {
      const visible = Math.floor(chart.getSize()!.width / chart.getBarSpace().bar);
      chart.scrollToDataIndex(Math.floor(visible / 2));
    },
    readyForPrepend: () => older !== null,
    prepend: (p) => {
      const answer = older!;
      older = null;
      answer(klineBars(decodeBarsPayload(p)), { forward: true, backward: false });
    },
    live: (time, close) => push?.({ timestamp: time, open: close, high: close + 5, low: close - 5, close, volume: 3 }),
    destroy: () => dispose(el),
  };
}

// ---- inputs --------------------------------------------------------------------------

function target(x: number, y: number): Element {
  return document.elementFromPoint(x, y) ?? document.body;
}

function mouseInit(x: number, y: number, buttons: number) {
  return { clientX: x, clientY: y, bubbles: true, cancelable: true, composed: true, button: 0, buttons, pointerId: 1, pointerType: 'mouse', isPrimary: true, view: window };
}

function pointer(type: string, x: number, y: number, buttons: number): void {
  const el = target(x, y);
  const init = mouseInit(x, y, buttons);
  el.dispatchEvent(new PointerEvent(`pointer${type}`, init));
  el.dispatchEvent(new MouseEvent(`mouse${type}`, init));
}

/** The pointer arrives over the chart from outside the page: over, then enter on every
 *  element from the outermost in, then a move, as Chromium sends them. */
function enter(x: number, y: number): void {
  const el = target(x, y);
  const init = mouseInit(x, y, 0);
  el.dispatchEvent(new PointerEvent('pointerover', init));
  const chain: Element[] = [];
  for (let e: Element | null = el; e && e !== document.documentElement; e = e.parentElement) chain.unshift(e);
  for (const e of chain) e.dispatchEvent(new PointerEvent('pointerenter', { ...init, bubbles: false }));
  el.dispatchEvent(new MouseEvent('mouseover', init));
  for (const e of chain) e.dispatchEvent(new MouseEvent('mouseenter', { ...init, bubbles: false }));
  pointer('move', x, y, 0);
}

function leave(x: number, y: number): void {
  const el = target(x, y);
  const init = mouseInit(-1, -1, 0);
  el.dispatchEvent(new PointerEvent('pointerout', init));
  el.dispatchEvent(new MouseEvent('mouseout', init));
  for (let e: Element | null = el; e && e !== document.documentElement; e = e.parentElement) {
    e.dispatchEvent(new PointerEvent('pointerleave', { ...init, bubbles: false }));
    e.dispatchEvent(new MouseEvent('mouseleave', { ...init, bubbles: false }));
  }
}

function wheel(x: number, y: number, dy: number): void {
  target(x, y).dispatchEvent(new WheelEvent('wheel', { clientX: x, clientY: y, deltaY: dy, deltaMode: 0, bubbles: true, cancelable: true, view: window }));
}

// ---- measurement -----------------------------------------------------------------------

interface Samples {
  frames: number[];
  script: number[];
}

/** Runs step(k, now) at the start of each of n frames (or until the step returns false)
 *  and returns every frame's interval and script time. */
async function measureFrames(n: number, step: (k: number, now: number) => boolean | void, budgetMs = 20_000): Promise<Samples> {
  const out: Samples = { frames: [], script: [] };
  await nextFrame();
  const deadline = performance.now() + budgetMs;
  await new Promise<void>((done) => {
    let k = 0;
    let last = -1;
    let pendingSync = 0;
    const frame = (ts: number) => {
      if (last >= 0) {
        out.frames.push(ts - last);
        out.script.push(pendingSync + scriptWork);
      }
      last = ts;
      scriptWork = 0;
      // A library that needs seconds per frame would keep the run going for an hour: its
      // scenario ends early and the report shows how many frames were measured.
      if (k >= n || performance.now() > deadline) {
        done();
        return;
      }
      nativeRaf(frame);
      touchTicker();
      const t0 = performance.now();
      const more = step(k++, t0);
      pendingSync = performance.now() - t0;
      if (more === false) n = k;
    };
    nativeRaf(frame);
  });
  return out;
}

function stats(samples: number[]) {
  const s = [...samples].sort((a, b) => a - b);
  const at = (q: number) => (s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))]! : 0);
  const mean = s.length ? s.reduce((a, b) => a + b, 0) / s.length : 0;
  return { count: s.length, mean, p50: at(0.5), p99: at(0.99), max: s.length ? s[s.length - 1]! : 0 };
}

function summary(m: Samples) {
  return { frame: stats(m.frames), script: stats(m.script) };
}

interface CanvasInfo {
  count: number;
  shown: number;
  fullSize: number;
  ratio: number;
  sizes: string[];
}

/** Every canvas the library put in the chart: how many, how many cover most of it, and
 *  the pixel ratio of the largest (its backing width over its CSS width). */
function canvases(el: HTMLElement): CanvasInfo {
  const box = el.getBoundingClientRect();
  const area = box.width * box.height * devicePixelRatio * devicePixelRatio;
  const list = [...el.querySelectorAll('canvas')];
  let best: HTMLCanvasElement | null = null;
  const sizes: string[] = [];
  let shown = 0;
  let full = 0;
  for (const c of list) {
    const r = c.getBoundingClientRect();
    if (getComputedStyle(c).display === 'none' || r.width === 0 || r.height === 0) continue;
    shown++;
    sizes.push(`${c.width}x${c.height}`);
    if (c.width * c.height >= area * 0.5) full++;
    if (!best || c.width * c.height > best.width * best.height) best = c;
  }
  const ratio = best ? best.width / best.getBoundingClientRect().width : 0;
  return { count: list.length, shown, fullSize: full, ratio, sizes };
}

// ---- the steps the runner calls ----------------------------------------------------------

interface Session {
  lib: string;
  el: HTMLElement;
  payload: ArrayBuffer;
  c: Contestant | null;
  W: number;
  H: number;
  last: number;
  close: number;
  updates: number;
  firstIndex: number;
}

let session: Session | null = null;

function prepare(lib: string): void {
  const el = document.getElementById('chart')!;
  session = {
    lib, el, payload: makePayload(COUNT, FIRST_INDEX), c: null, W: el.clientWidth, H: el.clientHeight,
    last: START + (FIRST_INDEX + COUNT - 1) * BAR_MS, close: 30000, updates: 0, firstIndex: FIRST_INDEX,
  };
}

async function load() {
  const s = session!;
  const make = s.lib === 'orvex' ? ours : s.lib === 'lightweight-charts' ? lightweight : kline;
  await nextFrame();
  const t0 = performance.now();
  s.c = make(s.el);
  const created = performance.now() - t0;
  s.c.load(s.payload);
  // The frame that draws the bars, then the start of the next one: the first is presented.
  await nextFrame();
  await nextFrame();
  const loadMs = performance.now() - t0;
  for (let i = 0; i < 10; i++) await nextFrame();
  return { loadMs, createMs: created, canvases: canvases(s.el) };
}

/** Frames in which nothing but the ticker changes: the floor under every scenario. */
async function idle() {
  return summary(await measureFrames(120, () => undefined));
}

async function pan() {
  const s = session!;
  const x = s.W * 0.5;
  const y = s.H * 0.4;
  enter(x, y);
  await nextFrame();
  pointer('down', x, y, 1);
  const m = await measureFrames(300, (k) => pointer('move', x + (k < 150 ? k : 300 - k) * 4, y, 1));
  pointer('up', x, y, 0);
  leave(x, y);
  return summary(m);
}

async function crosshair() {
  const s = session!;
  const y = s.H * 0.4;
  enter(s.W * 0.2, y);
  const m = await measureFrames(300, (k) => pointer('move', s.W * 0.2 + (k < 150 ? k : 300 - k) * 3, y + Math.sin(k / 9) * 40, 0));
  leave(s.W * 0.2, y);
  return summary(m);
}

async function zoom() {
  const s = session!;
  const x = s.W * 0.45;
  const y = s.H * 0.4;
  enter(x, y);
  await nextFrame();
  const m = await measureFrames(300, (k) => wheel(x, y, k % 60 < 30 ? -40 : 40));
  leave(x, y);
  return summary(m);
}

/** A live feed at `rate` updates a second for `seconds`, delivered by wall time: a frame
 *  that took long receives the updates that came in meanwhile, up to 100 ms worth; a
 *  library that falls further behind skips the rest (the report counts what was sent)
 *  rather than sinking under a backlog that grows with every frame. At 10 a second every
 *  update opens a bar; faster feeds mostly rewrite the newest bar and open a new one
 *  every 20 updates, as a live market does. */
async function live(rate: number, seconds = 2.5) {
  const s = session!;
  let start = -1;
  let due = 0;
  let sent = 0;
  const m = await measureFrames(1e9, (_k, now) => {
    if (start < 0) start = now;
    const total = Math.floor(((now - start) * rate) / 1000) + 1;
    let owed = Math.min(total - due, Math.max(1, Math.ceil(rate / 10)));
    due = total;
    while (owed-- > 0) {
      if (rate === 10 || s.updates % 20 === 0) s.last += BAR_MS;
      s.updates++;
      sent++;
      s.close += Math.sin(s.updates / 7) * 3;
      s.c!.live(s.last, s.close);
    }
    return now - start < seconds * 1000;
  });
  return { ...summary(m), updates: sent };
}

/** Older pages put in front of what is loaded, with the oldest bars in view as when a
 *  user scrolls back; a page's cost is the longest of the three frames from its arrival. */
async function prepend() {
  const s = session!;
  const costs: number[] = [];
  const scripts: number[] = [];
  for (let k = 0; k < PREPENDS; k++) {
    s.c!.showOldest();
    for (let i = 0; i < 30 && !s.c!.readyForPrepend(); i++) await nextFrame();
    if (!s.c!.readyForPrepend()) throw new Error('the library never asked for older bars');
    for (let i = 0; i < 5; i++) await nextFrame();
    s.firstIndex -= PAGE;
    const page = makePayload(PAGE, s.firstIndex);
    let sent = false;
    const m = await measureFrames(3, () => {
      if (!sent) s.c!.prepend(page);
      sent = true;
    });
    costs.push(Math.max(...m.frames));
    scripts.push(m.script.reduce((a, b) => a + b, 0));
  }
  return { frame: stats(costs), script: stats(scripts) };
}

async function destroy() {
  session?.c?.destroy();
  session = null;
  await nextFrame();
}

(window as unknown as { bench: unknown }).bench = { prepare, load, idle, pan, crosshair, zoom, live, prepend, destroy };
(window as unknown as { benchReady: boolean }).benchReady = true;
