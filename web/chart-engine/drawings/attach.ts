// Binds a drawing controller to its chart engine: the engine's main-pane scales, bars
// and layout become the controller's render context, and the controller takes the
// engine's drawing hooks. Text is measured on one off-screen canvas with a small cache,
// so hit tests on every pointer move do not lay out text again.

import type { ChartEngine } from '../engine';
import { timeframeToMs } from '../domain';
import { DrawingController } from './controller';
import type { DrawingRenderContext } from './primitives';

function textMeasurer(): ((text: string, font: string) => number) | undefined {
  if (typeof document === 'undefined') return undefined;
  const c = document.createElement('canvas').getContext('2d');
  if (!c) return undefined;
  const cache = new Map<string, number>();
  return (text, font) => {
    const key = `${font}\u0000${text}`;
    let w = cache.get(key);
    if (w === undefined) {
      if (cache.size > 2048) cache.clear();
      c.font = font;
      w = c.measureText(text).width;
      cache.set(key, w);
    }
    return w;
  };
}

export function attachDrawingController(engine: ChartEngine, timezone = 'UTC'): DrawingController {
  const measureFont = textMeasurer();
  const textFont = () => `500 12px ${engine.getTheme().fontFamily}`;
  let controller: DrawingController;
  controller = new DrawingController({
    renderContext: (ctl): DrawingRenderContext => {
      const layout = engine.getLayout();
      const ms = timeframeToMs(ctl.timeframe);
      return {
        plotRect: layout.plotRect,
        allPanesRect: layout.allPanesRect,
        priceAxisRect: layout.priceAxisRect,
        timeAxisRect: layout.timeAxisRect,
        timeScale: engine.timeScale,
        priceScale: engine.priceScale,
        buffer: engine.buffer,
        barDurationMs: Number.isFinite(ms) && ms > 0 ? ms : 60_000,
        timeframe: ctl.timeframe,
        adjCurrent: ctl.adjCurrent,
        dpr: layout.dpr,
        timezone,
        measureFont,
        measureText: measureFont ? (t) => measureFont(t, textFont()) : undefined,
      };
    },
    crosshair: () => engine.crosshair,
    layout: () => engine.getLayout(),
    theme: () => engine.getTheme(),
    now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
  });
  engine.drawings = controller;
  return controller;
}
