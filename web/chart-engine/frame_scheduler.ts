// The engine never draws synchronously: changes mark render layers, and one pass runs in
// the next animation frame with the union of the marks. A pass that is still animating
// asks for the following frame itself. PerfMonitor measures what the passes cost.

import { RenderLayer, type RenderLayerFlags } from './theme';

export interface FrameHost {
  requestAnimationFrame(cb: (ts: number) => void): number;
  cancelAnimationFrame(id: number): void;
}

// Outside a page (unit tests, workers) there is no animation frame; a timer stands in.
const browserFrames: FrameHost =
  typeof globalThis.requestAnimationFrame === 'function'
    ? {
        requestAnimationFrame: (cb) => globalThis.requestAnimationFrame(cb),
        cancelAnimationFrame: (id) => globalThis.cancelAnimationFrame(id),
      }
    : {
        requestAnimationFrame: (cb) => setTimeout(() => cb(performance.now()), 16) as unknown as number,
        cancelAnimationFrame: (id) => clearTimeout(id),
      };

export class FrameScheduler {
  private pendingFlags: RenderLayerFlags = RenderLayer.NONE;
  private rafId: number | null = null;
  private destroyed = false;

  constructor(
    private readonly onFrame: (flags: RenderLayerFlags, ts: number) => boolean,
    private readonly host: FrameHost = browserFrames,
  ) {}

  invalidate(flags: RenderLayerFlags): void {
    if (this.destroyed) return;
    this.pendingFlags |= flags;
    this.schedule();
  }

  schedule(): void {
    if (this.rafId !== null || this.destroyed) return;
    this.rafId = this.host.requestAnimationFrame((ts) => this.fire(ts));
  }

  private fire(ts: number): void {
    this.rafId = null;
    if (this.destroyed) return;
    const flags = this.pendingFlags;
    this.pendingFlags = RenderLayer.NONE;
    const again = this.onFrame(flags, ts);
    if (again || this.pendingFlags !== RenderLayer.NONE) this.schedule();
  }

  destroy(): void {
    this.destroyed = true;
    if (this.rafId !== null) this.host.cancelAnimationFrame(this.rafId);
    this.rafId = null;
  }
}

export interface PerfSnapshot {
  fps: number;
  lastFrameMs: number;
  p99FrameMs: number;
  gridMs: number;
  dataMs: number;
  drawingsMs: number;
  marksMs: number;
  visibleBars: number;
  totalBars: number;
  ticksPerSec: number;
  lastIpcMs: number;
}

const WINDOW = 120;

export class PerfMonitor {
  private frameTimes = new Float64Array(WINDOW);
  private frameIntervals = new Float64Array(WINDOW);
  private scratch = new Float64Array(WINDOW);
  private writePos = 0;
  private sampleCount = 0;
  private lastRafTs = 0;
  private hasFrame = false;
  private gridMs = 0;
  private dataMs = 0;
  private drawingsMs = 0;
  private marksMs = 0;
  private visibleBars = 0;
  private totalBars = 0;
  private lastIpcMs = 0;
  private tickWindowCount = 0;
  private tickWindowStart = 0;
  private lastTickTs = 0;
  private ticksPerSec = 0;
  private hasTick = false;

  recordFrame(frameTs: number, frameMs: number, grid: number, data: number, drawings: number, marks: number, visibleBars: number, totalBars: number): void {
    if (this.hasFrame) {
      const interval = frameTs - this.lastRafTs;
      if (interval > 0 && interval < 250) this.frameIntervals[this.writePos] = interval;
    }
    this.hasFrame = true;
    this.lastRafTs = frameTs;
    this.frameTimes[this.writePos] = frameMs;
    this.writePos = (this.writePos + 1) % WINDOW;
    if (this.sampleCount < WINDOW) this.sampleCount++;
    if (grid >= 0) this.gridMs = grid;
    if (data >= 0) this.dataMs = data;
    if (drawings >= 0) this.drawingsMs = drawings;
    if (marks >= 0) this.marksMs = marks;
    this.visibleBars = visibleBars;
    this.totalBars = totalBars;
  }

  recordTick(now: number = performance.now()): void {
    this.lastTickTs = now;
    if (!this.hasTick) {
      this.hasTick = true;
      this.tickWindowStart = now;
    }
    this.tickWindowCount++;
    const span = now - this.tickWindowStart;
    if (span >= 500) {
      this.ticksPerSec = (this.tickWindowCount * 1000) / span;
      this.tickWindowStart = now;
      this.tickWindowCount = 0;
    }
  }

  recordIpcLatency(ms: number): void {
    this.lastIpcMs = ms;
  }

  getSnapshot(now: number = performance.now()): PerfSnapshot {
    const rate = this.hasTick && now - this.lastTickTs <= 1500 ? this.ticksPerSec : 0;
    const base = {
      gridMs: this.gridMs,
      dataMs: this.dataMs,
      drawingsMs: this.drawingsMs,
      marksMs: this.marksMs,
      visibleBars: this.visibleBars,
      totalBars: this.totalBars,
      ticksPerSec: rate,
      lastIpcMs: this.lastIpcMs,
    };
    const n = this.sampleCount;
    if (n === 0) return { fps: 0, lastFrameMs: 0, p99FrameMs: 0, ...base };
    let sum = 0;
    let k = 0;
    for (let i = 0; i < n; i++) {
      const v = this.frameIntervals[i]!;
      if (v > 0) {
        sum += v;
        k++;
      }
    }
    const mean = k > 0 ? sum / k : 16.67;
    const s = this.scratch.subarray(0, n);
    s.set(this.frameTimes.subarray(0, n));
    s.sort();
    const p99 = s[Math.min(n - 1, Math.floor(0.99 * n))]!;
    const last = this.frameTimes[(this.writePos + WINDOW - 1) % WINDOW]!;
    return { fps: Math.min(240, 1000 / mean), lastFrameMs: last, p99FrameMs: p99, ...base };
  }
}
