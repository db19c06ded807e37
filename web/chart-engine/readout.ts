// The OHLC readout the legend shows: the bar under the crosshair, else the newest bar.

import type { ChartModel } from './chart_model';

export interface ChartReadout {
  barIndex: number;
  sessionKind: string;
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
  reportedVolume: number;
  volumeCompressed: boolean;
  change: number;
  changePct: number;
  isUp: boolean;
}

export function readoutOf(model: ChartModel): ChartReadout | null {
  const B = model.buffer;
  const n = B.length;
  if (n === 0) return null;
  const c = model.crosshair;
  const onBar = c.visible && c.barIndex >= 0 && c.barIndex < n;
  const i = onBar ? c.barIndex : n - 1;
  const bands = model.sessionBands;
  let sessionKind = 'REGULAR';
  let lo = 0;
  let hi = bands.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (bands[mid]!.endIndex >= i) hi = mid;
    else lo = mid + 1;
  }
  const band = bands[lo];
  if (band && band.startIndex <= i) sessionKind = band.kind;
  const close = B.closes[i]!;
  const prev = i > 0 ? B.closes[i - 1]! : B.opens[i]!;
  const change = close - prev;
  const volume = B.displayVolume(i);
  return {
    barIndex: i,
    sessionKind,
    time: B.timestamps[i]!,
    open: B.opens[i]!,
    high: B.highs[i]!,
    low: B.lows[i]!,
    close,
    volume,
    reportedVolume: B.reportedVolume(i),
    volumeCompressed: model.showVolume && onBar && model.volumeScaleKnee > 0 && volume > model.volumeScaleKnee,
    change,
    changePct: Math.abs(prev) <= 1e-12 ? 0 : (change / prev) * 100,
    isUp: close >= B.opens[i]!,
  };
}
