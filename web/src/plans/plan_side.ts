// The shell's plan and snapshot rules without React: reading a position drawing's levels
// for the plan workbench, moving a dragged plan level, the signal labels, and the names
// a chart snapshot gets.
//
//   readPositionLevels(drawing, ctx);   // { levels: { side, entry, stopLoss, takeProfit } } or { error: key }
//   snapshotFileName('BTCUSDT', '1h', 1700000000000);  // 'Orvex_BTCUSDT_1h_1700000000000.png'

import { adjustmentRatio } from '../../chart-engine/drawing_model';
import type { DrawingObject } from '../../chart-engine/drawing_model';
import type { Translate } from '../workspace/i18n/translate';

export interface PositionLevels {
  side: 'LONG' | 'SHORT';
  entry: number;
  stopLoss: number;
  takeProfit: number;
}

export interface PositionContext {
  adjCurrent: number | null;
  priceScale?: { precision?: number } | null;
}

export type PositionAnswer = { levels: PositionLevels } | { error: string };

const roundTo = (v: number, decimals: number): number => {
  const f = 10 ** decimals;
  return Math.round(v * f) / f;
};

/** The entry, stop and target of a position drawing as the pane shows them. */
export function readPositionLevels(drawing: DrawingObject, ctx: PositionContext | null | undefined): PositionAnswer {
  if ((drawing.kind !== 'LongPosition' && drawing.kind !== 'ShortPosition') || !ctx || !ctx.priceScale) {
    return { error: 'plan.unreadablePosition' };
  }
  const anchors = drawing.anchors ?? [];
  if (anchors.length < 3) return { error: 'plan.incompletePosition' };
  const ratio = adjustmentRatio(drawing.adjBaseline, ctx.adjCurrent);
  const decimals = typeof ctx.priceScale.precision === 'number' ? Math.max(0, Math.min(10, ctx.priceScale.precision)) : 10;
  const shown = (p: number) => (Number.isFinite(p) ? roundTo(p * ratio, decimals) : Number.NaN);
  const entry = shown(anchors[0]!.price);
  const takeProfit = shown(anchors[1]!.price);
  const stopLoss = shown(anchors[2]!.price);
  if (!Number.isFinite(entry) || entry <= 0) return { error: 'plan.invalidEntry' };
  if (!Number.isFinite(takeProfit) || takeProfit <= 0) return { error: 'plan.invalidTarget' };
  if (!Number.isFinite(stopLoss) || stopLoss <= 0) return { error: 'plan.invalidStop' };
  const long = drawing.kind === 'LongPosition';
  if (long ? stopLoss >= entry : stopLoss <= entry) return { error: long ? 'plan.longStop' : 'plan.shortStop' };
  if (long ? takeProfit <= entry : takeProfit >= entry) return { error: long ? 'plan.longTarget' : 'plan.shortTarget' };
  return { levels: { side: long ? 'LONG' : 'SHORT', entry, stopLoss, takeProfit } };
}

export interface SignalLike {
  kind?: string;
  side?: string;
}

/** What a signal was: its kind, or for an entry its side. */
export function signalText(signal: SignalLike, t: Translate): string {
  switch (signal.kind) {
    case 'EXIT_INDETERMINATE':
      return t('planSignal.exitUnknown');
    case 'STOP_LOSS':
      return t('planSignal.stopLoss');
    case 'TAKE_PROFIT':
      return t('planSignal.takeProfit');
    case 'SCALE_IN':
      return t('planSignal.scaleIn');
    default:
      return t(signal.side === 'LONG' ? 'planSignal.longEntry' : 'planSignal.shortEntry');
  }
}

export function snapshotTitle(code: string, timeframe: string, when: string): string {
  return `${code} · ${timeframe} · ${when} · Orvex`;
}

export function snapshotFileName(code: string, timeframe: string, nowMs: number): string {
  return `Orvex_${code}_${timeframe}_${nowMs}.png`;
}

/** The base64 part of a data URL. */
export function dataUrlBase64(dataUrl: string): string {
  const comma = dataUrl.indexOf(',');
  return comma >= 0 ? dataUrl.slice(comma + 1) : dataUrl;
}
