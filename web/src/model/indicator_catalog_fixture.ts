// Catalog entries for tests, written as the core answers them for these kinds: enough
// kinds for the dialogs, plans and panes under test to find what they name. The page
// itself never holds a catalog of its own; it takes the core's `list_indicators` answer.

import type { PlotType, ReferenceLine } from '../../chart-engine/indicator_types';
import type { IndicatorCategory, IndicatorMeta, IndicatorOutputMeta, IndicatorParamMeta, IndicatorPlacement } from './indicator_catalog';

const int = (key: string, label: string, def: number, min: number, max: number): IndicatorParamMeta => ({
  key, label, paramType: 'int', defaultValue: def, min, max, step: 1,
});
const float = (key: string, label: string, def: number, min: number, max: number, step: number): IndicatorParamMeta => ({
  key, label, paramType: 'float', defaultValue: def, min, max, step,
});
const bool = (key: string, label: string, def: boolean): IndicatorParamMeta => ({ key, label, paramType: 'bool', defaultValue: def });
const source = (): IndicatorParamMeta => ({ key: 'source', label: 'Source', paramType: 'source', defaultValue: 'close' });
const out = (key: string, label: string, plotType: PlotType, defaultColor: string, lineWidth: number, lineDash?: number[]): IndicatorOutputMeta =>
  lineDash ? { key, label, plotType, defaultColor, lineWidth, lineDash } : { key, label, plotType, defaultColor, lineWidth };
const line = (key: string, label: string, color: string, width: number, dash?: number[]) => out(key, label, 'LINE', color, width, dash);
const dashed = (value: number, color: string): ReferenceLine => ({ value, color, dashed: true });

function meta(
  kind: string, name: string, shortName: string, category: IndicatorCategory, placement: IndicatorPlacement,
  params: IndicatorParamMeta[], outputs: IndicatorOutputMeta[], hints: Partial<IndicatorMeta> = {},
): IndicatorMeta {
  return { kind, name, shortName, category, placement, params, outputs, ...hints };
}

/** Fourteen built-in kinds, main-chart kinds first, in the core's order. */
export const fixtureCatalog: readonly IndicatorMeta[] = Object.freeze([
  meta('SMA', 'Simple Moving Average', 'SMA', 'TREND', 'MAIN', [int('period', 'Period', 20, 1, 2000), source()], [line('value', 'SMA', '#f59e0b', 1.5)]),
  meta('EMA', 'Exponential Moving Average', 'EMA', 'TREND', 'MAIN', [int('period', 'Period', 20, 1, 2000), source()], [line('value', 'EMA', '#38bdf8', 1.5)]),
  meta('WMA', 'Weighted Moving Average', 'WMA', 'TREND', 'MAIN', [int('period', 'Period', 20, 1, 2000), source()], [line('value', 'WMA', '#a78bfa', 1.5)]),
  meta('BOLL', 'Bollinger Bands', 'BOLL', 'VOLATILITY', 'MAIN',
    [int('period', 'Period', 20, 2, 500), float('stdDev', 'StdDev', 2, 0.1, 10, 0.1), source()],
    [line('upper', 'UP', '#38bdf8', 1.2), line('middle', 'MID', '#f59e0b', 1.2, [4, 3]), line('lower', 'DN', '#38bdf8', 1.2)],
    { bandFill: { upperKey: 'upper', lowerKey: 'lower', color: 'rgba(56, 189, 248, 0.065)' } }),
  meta('VWAP', 'Volume Weighted Average Price', 'VWAP', 'VOLUME', 'MAIN', [], [line('value', 'VWAP', '#ec4899', 1.5)]),
  meta('SESSION_HL', 'Previous Day High / Low & Open', 'PDH/PDL', 'TREND', 'MAIN', [],
    [line('pdh', 'PDH', '#26a69a', 1.2, [5, 3]), line('pdl', 'PDL', '#ef5350', 1.2, [5, 3]), line('dopen', 'DO', '#f59e0b', 1.1, [2, 3])]),
  meta('FVG', 'Fair Value Gap (FVG)', 'FVG', 'STRUCTURE', 'MAIN',
    [
      float('minGapPct', 'Min Gap %', 0, 0, 10, 0.05),
      { key: 'mitigation', label: 'Mitigation', paramType: 'select', defaultValue: 'fill',
        options: [{ value: 'fill', label: 'Full Wick Fill' }, { value: 'close', label: 'Close Fill' }, { value: 'touch', label: 'First Touch' }] },
      bool('showMitigated', 'Show Mitigated', false),
      bool('showMidline', 'Show 50% CE Midline', true),
      int('maxZones', 'Max Zones', 12, 1, 100),
    ],
    [out('bull', 'Bull FVG', 'STRUCTURE', '#26a69a', 1), out('bear', 'Bear FVG', 'STRUCTURE', '#ef5350', 1)]),
  meta('SMC', 'Smart Money Concepts (BOS/CHoCH + OB)', 'SMC', 'STRUCTURE', 'MAIN',
    [
      int('swingLength', 'Swing Length', 5, 2, 50),
      bool('showStructure', 'BOS / CHoCH', true),
      bool('showOrderBlocks', 'Order Blocks', true),
      { key: 'obMitigation', label: 'OB Mitigation', paramType: 'select', defaultValue: 'wick',
        options: [{ value: 'wick', label: 'Wick Break' }, { value: 'close', label: 'Close Break' }] },
      int('maxOrderBlocks', 'Max Order Blocks', 6, 1, 30),
      bool('showSwings', 'Swing Labels (HH/HL/LH/LL)', true),
    ],
    [out('bull', 'Bull / SH', 'STRUCTURE', '#26a69a', 1.2), out('bear', 'Bear / SL', 'STRUCTURE', '#ef5350', 1.2)]),
  meta('VOL', 'Volume + MA', 'VOL', 'VOLUME', 'SUB_PANE', [int('maPeriod', 'MA Period', 20, 1, 500)],
    [out('volume', 'VOL', 'VOLUME_BAR', '#26a69a', 1), line('ma', 'MA', '#f59e0b', 1.3)],
    { scaleHint: { includeZero: true, pinBottomZero: true, compactAxis: true, precision: 2 } }),
  meta('MACD', 'MACD (12, 26, 9)', 'MACD', 'MOMENTUM', 'SUB_PANE',
    [int('fast', 'Fast', 12, 1, 500), int('slow', 'Slow', 26, 1, 500), int('signal', 'Signal', 9, 1, 500), source()],
    [out('hist', 'HIST', 'HISTOGRAM', '#26a69a', 1), line('dif', 'DIF', '#38bdf8', 1.4), line('dea', 'DEA', '#f59e0b', 1.4)],
    { referenceLines: [dashed(0, 'rgba(148, 163, 184, 0.35)')], scaleHint: { includeZero: true, precision: 4 } }),
  meta('RSI', 'Relative Strength Index', 'RSI', 'MOMENTUM', 'SUB_PANE', [int('period', 'Period', 14, 1, 500), source()],
    [line('value', 'RSI', '#a78bfa', 1.5)],
    {
      referenceLines: [dashed(70, 'rgba(239, 83, 80, 0.45)'), dashed(50, 'rgba(148, 163, 184, 0.22)'), dashed(30, 'rgba(38, 166, 154, 0.45)')],
      referenceBand: { low: 30, high: 70, color: 'rgba(167, 139, 250, 0.055)' },
      scaleHint: { softMin: 15, softMax: 85, precision: 2 },
    }),
  meta('RS', 'Relative Strength Line', 'RS', 'MOMENTUM', 'SUB_PANE',
    [{ key: 'benchmark', label: 'Benchmark', paramType: 'symbol', defaultValue: 'US:ARCA:SPY' }, int('maPeriod', 'MA Period', 20, 0, 500), source()],
    [line('value', 'RS', '#38bdf8', 1.5), line('ma', 'MA', '#f59e0b', 1.2)],
    { scaleHint: { precision: 4 } }),
  meta('KDJ', 'Stochastic KDJ', 'KDJ', 'MOMENTUM', 'SUB_PANE',
    [int('period', 'Period', 9, 1, 500), int('kSmooth', 'K Smooth', 3, 1, 100), int('dSmooth', 'D Smooth', 3, 1, 100)],
    [line('k', 'K', '#38bdf8', 1.3), line('d', 'D', '#f59e0b', 1.3), line('j', 'J', '#ec4899', 1.3)],
    { referenceLines: [dashed(80, 'rgba(239, 83, 80, 0.4)'), dashed(20, 'rgba(38, 166, 154, 0.4)')], scaleHint: { softMin: 0, softMax: 100, precision: 2 } }),
  meta('ADX', 'Average Directional Index', 'ADX', 'TREND', 'SUB_PANE', [int('period', 'Period', 14, 1, 500)],
    [line('adx', 'ADX', '#f8fafc', 1.6), line('plus_di', '+DI', '#26a69a', 1.2), line('minus_di', '-DI', '#ef5350', 1.2)],
    {
      referenceLines: [dashed(25, 'rgba(245, 158, 11, 0.45)')],
      scaleHint: { includeZero: true, pinBottomZero: true, softMin: 0, softMax: 60, precision: 2 },
    }),
]);

/** The fixture's entry of `kind`; a test that names a kind the fixture lacks fails here. */
export function fixtureEntry(kind: string): IndicatorMeta {
  const entry = fixtureCatalog.find((e) => e.kind === kind);
  if (!entry) throw new Error(`no ${kind} in the fixture catalog`);
  return entry;
}
