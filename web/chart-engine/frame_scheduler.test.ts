import { describe, expect, it } from 'vitest';
import { FrameScheduler, PerfMonitor, type FrameHost } from './frame_scheduler';
import { HistoryPrefetch, UndoStack, type UndoCommand } from './history';
import { RenderLayer } from './theme';

class FakeFrames implements FrameHost {
  queue = new Map<number, (ts: number) => void>();
  next = 1;
  requestAnimationFrame(cb: (ts: number) => void) { this.queue.set(this.next, cb); return this.next++; }
  cancelAnimationFrame(id: number) { this.queue.delete(id); }
  tick(ts: number) {
    const cbs = [...this.queue.values()];
    this.queue.clear();
    for (const cb of cbs) cb(ts);
  }
}

describe('FrameScheduler', () => {
  it('merges invalidations into one pass and reschedules while asked', () => {
    const frames = new FakeFrames();
    const passes: number[] = [];
    let animateFor = 0;
    let scheduler: FrameScheduler | null = null;
    let markInside = false;
    scheduler = new FrameScheduler((flags) => {
      passes.push(flags);
      if (markInside) { markInside = false; scheduler!.invalidate(RenderLayer.OVERLAY); }
      return animateFor-- > 0;
    }, frames);
    for (const f of [1, 2, 4, 8, 1, 2, 4, 8, 2, 2]) scheduler.invalidate(f);
    expect(frames.queue.size).toBe(1);
    frames.tick(16);
    expect(passes).toEqual([15]);
    markInside = true;
    scheduler.invalidate(RenderLayer.DATA);
    frames.tick(32);
    frames.tick(48);
    frames.tick(64);
    expect(passes).toEqual([15, 2, 8]);
    animateFor = 2;
    scheduler.invalidate(RenderLayer.GRID);
    frames.tick(80);
    frames.tick(96);
    frames.tick(112);
    frames.tick(128);
    expect(passes).toEqual([15, 2, 8, 1, 0, 0]);
    scheduler.invalidate(RenderLayer.ALL);
    scheduler.destroy();
    frames.tick(144);
    scheduler.invalidate(RenderLayer.ALL);
    expect(frames.queue.size).toBe(0);
    expect(passes).toHaveLength(6);
  });
});

describe('PerfMonitor', () => {
  it('measures fps, skipping idle gaps and capping at 240', () => {
    const m = new PerfMonitor();
    expect(m.getSnapshot(0).fps).toBe(0);
    for (let i = 0; i < 10; i++) m.recordFrame(i * 16, 2, 1, 1, -1, 1, 50, 100);
    m.recordFrame(1000, 2, -1, -1, -1, -1, 50, 100); // idle gap: no interval
    expect(m.getSnapshot(0).fps).toBeCloseTo(62.5, 9);
    const fast = new PerfMonitor();
    for (let i = 0; i < 10; i++) fast.recordFrame(i, 1, 0, 0, 0, 0, 0, 0);
    expect(fast.getSnapshot(0).fps).toBe(240);
  });

  it('takes p99 over the last 120 frames', () => {
    const m = new PerfMonitor();
    m.recordFrame(0, 50, 0, 0, 0, 0, 0, 0);
    m.recordFrame(16, 40, 0, 0, 0, 0, 0, 0);
    for (let i = 2; i < 100; i++) m.recordFrame(i * 16, 1, 0, 0, 0, 0, 0, 0);
    expect(m.getSnapshot(0).p99FrameMs).toBe(50);
    for (let i = 100; i < 120; i++) m.recordFrame(i * 16, 1, 0, 0, 0, 0, 0, 0);
    expect(m.getSnapshot(0).p99FrameMs).toBe(40);
    m.recordFrame(120 * 16, 3, 0.5, -1, 0.25, 2, 7, 9);
    const s = m.getSnapshot(0);
    expect(s.p99FrameMs).toBe(3);
    expect(s.lastFrameMs).toBe(3);
    expect([s.gridMs, s.dataMs, s.drawingsMs, s.marksMs, s.visibleBars, s.totalBars]).toEqual([0.5, 0, 0.25, 2, 7, 9]);
  });

  it('measures the live rate and forgets it after 1.5 s', () => {
    const m = new PerfMonitor();
    for (let i = 0; i <= 10; i++) m.recordTick(i * 50);
    expect(m.getSnapshot(500).ticksPerSec).toBe(22);
    expect(m.getSnapshot(2500).ticksPerSec).toBe(0);
    m.recordIpcLatency(12.5);
    expect(m.getSnapshot(0).lastIpcMs).toBe(12.5);
  });
});

describe('HistoryPrefetch', () => {
  it('learns page latency quickly upwards and slowly downwards', () => {
    const h = new HistoryPrefetch();
    h.recordNetworkPage(2000);
    expect(h.pageMs).toBe(2000);
    h.recordNetworkPage(200);
    expect(h.pageMs).toBeCloseTo(1460, 9);
    h.recordNetworkPage(10_000);
    expect(h.pageMs).toBe(6000);
    h.recordNetworkPage(NaN);
    h.recordNetworkPage(0);
    expect(h.pageMs).toBe(6000);
  });

  it('measures scroll speed, decays it and stops on reverse motion', () => {
    const h = new HistoryPrefetch();
    h.observe(0, 1000);
    h.observe(-30, 1100);
    expect(h.recentSpeed(1100)).toBeCloseTo(0.3, 9);
    expect(h.recentSpeed(1700)).toBeCloseTo(0.15, 9);
    expect(h.recentSpeed(2300)).toBe(0);
    h.observe(-32, 1102); // 2 ms apart counts as 4
    expect(h.recentSpeed(1102)).toBeCloseTo(0.5, 9);
    h.observe(-20, 1200);
    expect(h.recentSpeed(1200)).toBe(0);
  });

  it('derives trigger distance and look-ahead', () => {
    const h = new HistoryPrefetch();
    expect(h.threshold(1000, 0)).toBe(1200);
    h.warmupBars = 5000;
    expect(h.threshold(1000, 0)).toBe(5000);
    h.warmupBars = 0;
    expect(h.lookahead(500, 0)).toBe(1);
    h.observe(0, 0);
    h.observe(-100, 100); // 1 bar per ms
    expect(h.threshold(1000, 100)).toBe(1200 + 1300);
    expect(h.lookahead(500, 100)).toBe(2);
    expect(h.lookahead(10, 100)).toBe(3);
    h.reset();
    expect(h.recentSpeed(100)).toBe(0);
  });
});

describe('UndoStack', () => {
  const log: string[] = [];
  const cmd = (name: string, key?: string, merges = false): UndoCommand => ({
    execute: () => log.push(`do ${name}`),
    undo: () => log.push(`undo ${name}`),
    coalesceKey: key,
    tryMerge: merges ? () => true : undefined,
  });

  it('bounds depth, merges by key and clears redo on new work', () => {
    const s = new UndoStack(100);
    for (let i = 0; i < 101; i++) s.execute(cmd(String(i)));
    expect(s.undoCount).toBe(100);
    expect(new UndoStack(5).maxDepth).toBe(10);
    const m = new UndoStack();
    m.execute(cmd('a', 'k', true));
    m.execute(cmd('b', 'k'));
    expect(m.undoCount).toBe(1);
    m.execute(cmd('c', ''));
    m.execute(cmd('d', ''));
    expect(m.undoCount).toBe(3);
    log.length = 0;
    expect(m.undo()).toBe(true);
    expect(m.redo()).toBe(true);
    expect(m.undo()).toBe(true);
    expect(log).toEqual(['undo d', 'do d', 'undo d']);
    m.execute(cmd('e'));
    expect(m.canRedo).toBe(false);
    m.clear();
    expect(m.undo()).toBe(false);
    expect(m.redo()).toBe(false);
  });
});
