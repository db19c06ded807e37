// A page with one chart engine and its drawing controller over a fixed wave of bars, for
// the browser tests: they draw on it with the real pointer and read back what the
// controller handed to its host. Built by the test itself; never shipped.

import { ChartEngine } from '../../engine';
import type { Bar } from '../../bar_buffer';
import type { DrawingController, DrawingPersistAction } from '../controller';
import { drawingHandles, type HandlePoint } from '../hit_test';
import { projectDrawing } from '../primitives';

export interface DrawingHarness {
  engine: ChartEngine;
  controller: DrawingController;
  persisted: DrawingPersistAction[];
  // Where the handles of a held drawing are on screen now (page pixels of the container).
  handles(id: string): HandlePoint[];
}

// Bars of a gentle wave, one a minute from a fixed day, so pictures are repeatable.
export function waveBars(count: number): Bar[] {
  const out: Bar[] = [];
  const t0 = Date.UTC(2026, 0, 5, 9, 0);
  for (let i = 0; i < count; i++) {
    const mid = 100 + 8 * Math.sin(i / 9) + i * 0.05;
    const open = mid - Math.cos(i / 3);
    const close = mid + Math.cos(i / 3);
    out.push({ time: t0 + i * 60_000, open, high: Math.max(open, close) + 0.8, low: Math.min(open, close) - 0.8, close, volume: 100 + (i % 7) * 30 });
  }
  return out;
}

export function mountDrawingHarness(container: HTMLElement, barCount = 160): DrawingHarness {
  const engine = new ChartEngine({ showHud: false });
  engine.mount(container);
  engine.setBars(waveBars(barCount), { resetView: true });
  const controller = engine.drawings;
  const persisted: DrawingPersistAction[] = [];
  engine.setDrawingCallbacks({ onPersist: (a) => persisted.push(a) });
  engine.setMagnetMode('OFF');
  const handles = (id: string): HandlePoint[] => {
    const d = controller.getDrawings().find((x) => x.id === id);
    if (!d) return [];
    const ctx = engine.getDrawingScreenContext();
    const pr = projectDrawing(d, ctx);
    return pr ? drawingHandles(d, pr, ctx) : [];
  };
  return { engine, controller, persisted, handles };
}

(window as unknown as { __drawings: DrawingHarness }).__drawings = mountDrawingHarness(document.getElementById('chart')!, 160);
