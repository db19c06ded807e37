// The label benchmark page: a chart crowded with labelled drawings (30 Fibonacci
// retracements of 7 levels, 4 positions, 3 named trend lines, 5 named horizontal lines)
// and a legend's boxes over its top left, panned, zoomed and fed live bars. It runs the
// chart engine as it is now and the engine of an earlier commit side by side in one page
// (run.mjs extracts that commit's engine and the Vite config serves it as
// virtual:label-engines), so both see the same bars, drawings, inputs and pixel ratio.
//
// Each frame is measured whole, as in the main benchmark page: the interval between the
// timestamps of consecutive animation frames, with Chromium uncapped, is what the frame
// cost the browser (script, style, paint, composite). A frame over 1000/60 ms would have
// missed a 60 Hz display's refresh: counted as dropped. Label placement is timed inside
// the engine (the build wraps its placing functions, see vite.config.ts): its share of
// each frame is reported too.
//
// The pan presses where a user grabs the chart itself: in the band of rows under the
// drawings where the engine's own hit test finds no drawing anywhere across the plot. A
// press in the middle of the pane could take a drawing and drag it, which measures a
// drawing drag, not a pan; so each pan also checks that the visible range moved and
// that no drawing did, and throws (run.mjs stops the run) when either is untrue.

import type { Bar } from '../chart-engine/bar_buffer';
import { drawingHitTests, engines } from 'virtual:label-engines';

type Engine = InstanceType<Awaited<ReturnType<(typeof engines)[string]>>['ChartEngine']>;
type HitTest = Awaited<ReturnType<(typeof drawingHitTests)[string]>>['drawingHitTest'];

interface Placement {
  ms: number;
  calls: number;
  depth: number;
  t0: number;
}

const placement = (): Placement => (globalThis as unknown as { __qxPlacement: Placement }).__qxPlacement;

// ---- frames as the browser runs them for input ------------------------------------------
//
// A browser dispatches a frame's input before its animation-frame callbacks, so what a
// pointer move or a wheel asks the chart to repaint is painted in that same frame. A step
// run from an animation-frame callback would be painted only in the next frame, and every
// other measured frame would paint nothing. So the page runs the animation frames itself:
// each frame of the browser runs the measuring step first, then every callback asked for
// before it (the ones the step's input asked for included); a callback asked for while
// they run waits for the next frame, as the browser's own would.

const nativeRaf = window.requestAnimationFrame.bind(window);
let frameStep: ((ts: number) => void) | null = null;
let asked = new Map<number, FrameRequestCallback>();
let lastAsked = 0;
let pumping = false;

function pump(ts: number): void {
  pumping = false;
  frameStep?.(ts);
  const due = asked;
  asked = new Map();
  for (const cb of due.values()) cb(ts);
  if (frameStep || asked.size > 0) wantFrame();
}

function wantFrame(): void {
  if (pumping) return;
  pumping = true;
  nativeRaf(pump);
}

window.requestAnimationFrame = (cb: FrameRequestCallback): number => {
  asked.set(++lastAsked, cb);
  wantFrame();
  return lastAsked;
};
window.cancelAnimationFrame = (id: number): void => {
  asked.delete(id);
};

const nextFrame = () => new Promise<number>((r) => window.requestAnimationFrame(r));
const ticker = document.getElementById('ticker')!;
let tick = 0;

// ---- the scene ---------------------------------------------------------------------------

const BAR_MS = 60_000;
const START = Date.UTC(2024, 0, 2);
const COUNT = 3_000;
const SYMBOL = 'BENCH:LABELS';


function makeBars(): Bar[] {
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const out: Bar[] = [];
  let close = 1500;
  for (let i = 0; i < COUNT; i++) {
    const open = close;
    close = Math.max(100, open + (rnd() - 0.5) * 6 + Math.sin(i / 40) * 0.8);
    out.push({ time: START + i * BAR_MS, open, high: Math.max(open, close) + rnd() * 2.5, low: Math.min(open, close) - rnd() * 2.5, close, volume: 5 + rnd() * 20 });
  }
  return out;
}

const base = { symbolId: SYMBOL, scaleMode: 'LINEAR', visibleTimeframes: [] as string[], locked: false, revision: 1 };

/** The drawings, from the bars they stand on: over the last 180 bars, the view's. */
function makeDrawings(bars: readonly Bar[]): unknown[] {
  const n = bars.length;
  const at = (k: number) => bars[Math.max(0, Math.min(n - 1, k))]!;
  const hiLo = (from: number, to: number) => {
    let hi = -Infinity;
    let lo = Infinity;
    for (let k = from; k <= to; k++) {
      hi = Math.max(hi, at(k).high);
      lo = Math.min(lo, at(k).low);
    }
    return { hi, lo };
  };
  const out: unknown[] = [];
  for (let i = 0; i < 30; i++) {
    const from = n - 175 + i * 5;
    const to = from + 20 + (i % 5) * 6;
    const { hi, lo } = hiLo(from, to);
    const up = i % 2 === 0;
    out.push({
      ...base, id: `fib-${i}`, kind: 'Fib', style: { color: '#e8a63e', lineWidth: 1 },
      anchors: up ? [{ utcMs: at(from).time, price: lo }, { utcMs: at(to).time, price: hi }] : [{ utcMs: at(from).time, price: hi }, { utcMs: at(to).time, price: lo }],
    });
  }
  for (let i = 0; i < 4; i++) {
    const k = n - 150 + i * 30;
    const entry = at(k).close;
    const long = i % 2 === 0;
    const risk = 6 + i * 2;
    out.push({
      ...base, id: `pos-${i}`, kind: long ? 'LongPosition' : 'ShortPosition', style: { color: '#26a69a', lineWidth: 1.2 },
      anchors: [
        { utcMs: at(k).time, price: entry },
        { utcMs: at(k + 40).time, price: long ? entry + 2 * risk : entry - 2 * risk },
        { utcMs: at(k).time, price: long ? entry - risk : entry + risk },
      ],
    });
  }
  for (let i = 0; i < 3; i++) {
    const k = n - 170 + i * 45;
    out.push({
      ...base, id: `trend-${i}`, name: `Trend ${i + 1}`, kind: 'TrendLine', style: { color: '#38bdf8', lineWidth: 1 },
      anchors: [{ utcMs: at(k).time, price: at(k).low }, { utcMs: at(k + 60).time, price: at(k + 60).high }],
    });
  }
  for (let i = 0; i < 5; i++) {
    const k = n - 20 - i * 30;
    out.push({ ...base, id: `level-${i}`, name: `Level ${i + 1}`, kind: 'HLine', style: { color: '#a78bfa', lineWidth: 1 }, anchors: [{ utcMs: at(k).time, price: at(k).close }] });
  }
  return out;
}

/** A legend over the plot's top left, as the page lays it: the symbol's row, four study
 *  rows under it, the pane's buttons at the right. */
function legendBoxes(width: number): { x: number; y: number; width: number; height: number }[] {
  const rows = [{ x: 6, y: 4, width: Math.min(620, width - 120), height: 18 }];
  for (let k = 0; k < 4; k++) rows.push({ x: 6, y: 24 + 18 * k, width: 260 + 20 * k, height: 17 });
  rows.push({ x: width - 70 - 150, y: 6, width: 140, height: 20 });
  return rows;
}

// ---- measurement -------------------------------------------------------------------------

function stats(samples: number[]) {
  const s = [...samples].sort((a, b) => a - b);
  const at = (q: number) => (s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))]! : 0);
  return { count: s.length, p50: at(0.5), p90: at(0.9), p99: at(0.99), max: s.length ? s[s.length - 1]! : 0, mean: s.length ? s.reduce((a, b) => a + b, 0) / s.length : 0 };
}

/** Runs step(k) at the start of each of n frames, before the frame's animation-frame
 *  callbacks; answers each frame's interval and its label placement time. */
async function measure(n: number, step: (k: number, now: number) => boolean | void) {
  const frames: number[] = [];
  const placing: number[] = [];
  const calls: number[] = [];
  await nextFrame();
  await new Promise<void>((done) => {
    let k = 0;
    let last = -1;
    frameStep = (ts: number) => {
      const p = placement();
      if (last >= 0) {
        frames.push(ts - last);
        placing.push(p.ms);
        calls.push(p.calls);
      }
      last = ts;
      p.ms = 0;
      p.calls = 0;
      if (k >= n) {
        frameStep = null;
        done();
        return;
      }
      tick ^= 1;
      ticker.style.background = tick ? '#0b0e15' : '#0b0e14';
      if (step(k++, performance.now()) === false) n = k;
    };
    wantFrame();
  });
  // A frame that repainted nothing placed nothing: placement is told over the frames that
  // placed labels.
  const placed = placing.filter((_, k) => calls[k]! > 0);
  return { frame: stats(frames), dropped: frames.filter((f) => f > 1000 / 60).length, placement: stats(placed), placementCalls: stats(calls.filter((c) => c > 0)), placements: placing.map((v) => +v.toFixed(2)) };
}

function pointer(type: string, x: number, y: number, buttons: number): void {
  const el = document.elementFromPoint(x, y) ?? document.body;
  const init = { clientX: x, clientY: y, bubbles: true, cancelable: true, composed: true, button: 0, buttons, pointerId: 1, pointerType: 'mouse', isPrimary: true, view: window };
  el.dispatchEvent(new PointerEvent(`pointer${type}`, init));
  el.dispatchEvent(new MouseEvent(`mouse${type}`, init));
}

// ---- the steps the runner calls ----------------------------------------------------------

interface Session {
  engine: Engine;
  hitTest: HitTest;
  el: HTMLElement;
  bars: Bar[];
  W: number;
  H: number;
}

let session: Session | null = null;

/** A chart of `height` CSS pixels on the engine `which` ('now' or a commit), loaded. */
async function load(which: string, height: number) {
  const el = document.getElementById('chart')!;
  el.style.height = `${height}px`;
  const mod = await engines[which]!();
  const { drawingHitTest } = await drawingHitTests[which]!();
  const engine = new mod.ChartEngine({ showHud: false });
  engine.mount(el);
  const bars = makeBars();
  engine.setPricePrecision(2);
  engine.setBars(bars);
  // As a chart pane does: the drawing context, the drawings of its symbol, the legend.
  engine.setDrawingContext(SYMBOL, '1m', null);
  engine.setAdjustmentScale(null);
  engine.loadDrawings(makeDrawings(bars) as never);
  engine.setDrawingBasisReady(true);
  engine.setOverlayBoxes(legendBoxes(el.clientWidth));
  session = { engine, hitTest: drawingHitTest, el, bars, W: el.clientWidth, H: height };
  for (let i = 0; i < 20; i++) await nextFrame();
  return { drawings: engine.getDrawings().length };
}

/** Whether a press at the chart point (x, y) would take a drawing, by the engine's own test. */
function takesPress(s: Session, x: number, y: number): boolean {
  const ctx = s.engine.getDrawingScreenContext();
  return s.hitTest(x, y, s.engine.getDrawings(), s.engine.getSelectedDrawing()?.id ?? null, ctx) !== undefined;
}

/** The clear band under the drawings: the rows from the plot's bottom up in which no
 *  point across the plot would take a press; its top and bottom, in chart pixels. */
function clearBand(s: Session): { top: number; bottom: number } {
  const plot = s.engine.getDrawingScreenContext().plotRect;
  const bottom = Math.floor(plot.y + plot.height) - 3;
  const clear = (y: number) => {
    for (let x = plot.x + 1; x < plot.x + plot.width - 1; x += 2) if (takesPress(s, x, y)) return false;
    return true;
  };
  let top = bottom + 1;
  while (top - 1 > plot.y && clear(top - 1)) top--;
  if (bottom - top < 5) throw new Error(`bench check: no clear band under the drawings to pan by (rows ${top}-${bottom} of a ${plot.height} px plot)`);
  return { top, bottom };
}

/** The drawings' anchors and revisions, to tell whether any moved. */
const drawingsShape = (engine: Engine) => JSON.stringify(engine.getDrawings().map((d) => [d.id, d.revision, d.anchors]));

async function pan() {
  const s = session!;
  const r = s.el.getBoundingClientRect();
  const band = clearBand(s);
  // Where the page pressed before: the middle of the pane, kept to tell what that took.
  const middleTaken = takesPress(s, Math.round(s.W * 0.5), Math.round(s.H * 0.5));
  const cx = Math.round(s.W * 0.5);
  const cy = Math.round((band.top + band.bottom) / 2);
  if (takesPress(s, cx, cy)) throw new Error(`bench check: a drawing takes the press at (${cx}, ${cy})`);
  const x = r.left + cx;
  const y = r.top + cy;
  const drawingsBefore = drawingsShape(s.engine);
  const from = s.engine.timeScale.getVisibleRange().fromFloat;
  let moved = 0;
  let changed = false;
  pointer('move', x, y, 0);
  await nextFrame();
  pointer('down', x, y, 1);
  const m = await measure(300, (k) => {
    moved = Math.max(moved, Math.abs(s.engine.timeScale.getVisibleRange().fromFloat - from));
    // At the far end of the drag, where a dragged drawing would stand furthest off.
    if (k === 150) changed = drawingsShape(s.engine) !== drawingsBefore;
    pointer('move', x + (k < 150 ? k : 300 - k) * 3, y, 1);
  });
  pointer('up', x, y, 0);
  // The pointer went 447 px right and back: the chart must have followed most of the way.
  const movedPx = moved * s.engine.timeScale.barSpacing;
  changed ||= drawingsShape(s.engine) !== drawingsBefore;
  if (movedPx < 300 || changed || s.engine.getSelectedDrawing()) {
    throw new Error(`bench check: the pan at (${cx}, ${cy}) moved the visible range ${movedPx.toFixed(0)} px${changed ? ' and moved a drawing' : ''}${s.engine.getSelectedDrawing() ? ` and selected ${s.engine.getSelectedDrawing()!.id}` : ''}`);
  }
  return { ...m, press: { x: cx, y: cy, band, height: s.H, movedBars: +moved.toFixed(1), movedPx: Math.round(movedPx), middleTaken } };
}

async function zoom() {
  const s = session!;
  const r = s.el.getBoundingClientRect();
  const x = r.left + s.W * 0.6;
  const y = r.top + s.H * 0.5;
  pointer('move', x, y, 0);
  await nextFrame();
  const el = document.elementFromPoint(x, y) ?? document.body;
  return measure(300, (k) => {
    el.dispatchEvent(new WheelEvent('wheel', { clientX: x, clientY: y, deltaY: k % 60 < 30 ? -40 : 40, deltaMode: 0, bubbles: true, cancelable: true, view: window }));
  });
}

/** A live feed rewriting the newest bar every frame, a new bar every 20 updates. */
async function live() {
  const s = session!;
  let last = s.bars[s.bars.length - 1]!;
  let close = last.close;
  pointer('move', 1, 1, 0);
  return measure(300, (k) => {
    close += Math.sin(k / 7) * 0.6;
    if (k % 20 === 19) last = { ...last, time: last.time + BAR_MS, open: close, high: close, low: close };
    last = { ...last, high: Math.max(last.high, close), low: Math.min(last.low, close), close };
    s.engine.upsertBar(last);
  });
}

async function destroy() {
  session?.engine.destroy();
  session = null;
  await nextFrame();
}

(globalThis as unknown as { __qxPlacement: Placement }).__qxPlacement ??= { ms: 0, calls: 0, depth: 0, t0: 0 };
(window as unknown as { labels: unknown }).labels = { engines: Object.keys(engines), load, pan, zoom, live, destroy };
(window as unknown as { labelsReady: boolean }).labelsReady = true;
