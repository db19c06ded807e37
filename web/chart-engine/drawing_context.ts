// The one render context the drawing controller and the drawing renderers share. It is
// kept and refreshed in place, since every pointer move and every frame reads it.

import type { ChartModel } from './chart_model';
import { timeframeToMs } from './domain';
import type { DrawingViewKeys } from './drawings/controller_types';
import type { DrawingRenderContext } from './drawings/primitives';
import { measureTextCached } from './text_measure';

export class DrawingContextSource {
  readonly context: DrawingRenderContext;
  private readonly textFont: string;

  constructor(private readonly model: ChartModel) {
    const l = model.layout;
    this.textFont = `500 12px ${model.theme.fontFamily}`;
    this.context = {
      plotRect: l.plotRect,
      allPanesRect: l.allPanesRect,
      priceAxisRect: l.priceAxisRect,
      timeAxisRect: l.timeAxisRect,
      timeScale: model.timeScale,
      priceScale: model.priceScale,
      buffer: model.buffer,
      barDurationMs: 60_000,
      timeframe: '1m',
      adjCurrent: null,
      dpr: l.dpr,
      timezone: model.timezone,
      measureText: (text) => measureTextCached(text, this.textFont),
      measureFont: (text, font) => measureTextCached(text, font),
    };
  }

  /** The context brought up to date with the layout and the drawings' timeframe. */
  refresh(drawings: DrawingViewKeys): DrawingRenderContext {
    const s = this.context;
    const l = this.model.layout;
    const ms = timeframeToMs(drawings.timeframe);
    s.plotRect = l.plotRect;
    s.allPanesRect = l.allPanesRect.height > 0 ? l.allPanesRect : l.plotRect;
    s.priceAxisRect = l.priceAxisRect;
    s.timeAxisRect = l.timeAxisRect;
    s.barDurationMs = Number.isFinite(ms) && ms > 0 ? ms : 60_000;
    s.timeframe = drawings.timeframe;
    s.adjCurrent = drawings.adjCurrent;
    s.dpr = l.dpr;
    s.timezone = this.model.timezone;
    return s;
  }
}
