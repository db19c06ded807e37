// The front end's own copy of the built-in indicator catalog, the defaults of new panes
// and templates, and the three functions every indicator path goes through. The copy
// lets panes and dialogs work before the core's `list_indicators` answer arrives (or when
// it fails); its kinds, parameter keys and output keys must stay the core's, because the
// engine matches computed series to definitions by value references built from them.

import type {
  BandFill,
  ChartIndicator,
  ChartIndicatorSeries,
  PlotType,
  ReferenceBand,
  ReferenceLine,
  ScaleBinding,
  ScaleHint,
} from '../../chart-engine/indicator_types';
import { defaultBenchmarkFor } from '../../chart-engine/domain';
import { indicatorSpecHash, indicatorTitle, indicatorValueRef } from '../../chart-engine/spec_key';
import type { CustomIndicatorDefinition, IndicatorParams } from '../../chart-engine/spec_key';
import type { IndicatorInstance, IndicatorSpecRequest, IndicatorTemplate } from '../workspace/types';

export type IndicatorCategory = 'TREND' | 'VOLATILITY' | 'VOLUME' | 'STRUCTURE' | 'MOMENTUM' | 'CUSTOM';
export type IndicatorPlacement = 'MAIN' | 'SUB_PANE';
export type ParamType = 'int' | 'float' | 'source' | 'bool' | 'select' | 'symbol';

export interface IndicatorParamMeta {
  key: string;
  label: string;
  paramType: ParamType;
  defaultValue: number | string | boolean;
  min?: number;
  max?: number;
  step?: number;
  options?: readonly { value: string; label: string }[];
}

export interface IndicatorOutputMeta {
  key: string;
  label: string;
  plotType: PlotType;
  defaultColor: string;
  lineWidth: number;
  lineDash?: readonly number[];
}

export interface IndicatorMeta {
  kind: string;
  name: string;
  shortName: string;
  category: IndicatorCategory;
  placement: IndicatorPlacement;
  params: readonly IndicatorParamMeta[];
  outputs: readonly IndicatorOutputMeta[];
  bandFill?: BandFill;
  referenceLines?: readonly ReferenceLine[];
  referenceBand?: ReferenceBand;
  scaleHint?: ScaleHint;
  formulaId?: string;
  formulaHash?: string;
  description?: string;
  custom?: boolean;
}

// ---- Table helpers: one line per parameter and output keeps the copy readable ----------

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

export const defaultIndicatorCatalog: readonly IndicatorMeta[] = Object.freeze([
  meta('SMA', 'Simple Moving Average', 'SMA', 'TREND', 'MAIN', [int('period', 'Period', 20, 1, 2000), source()], [line('value', 'SMA', '#f59e0b', 1.5)]),
  meta('EMA', 'Exponential Moving Average', 'EMA', 'TREND', 'MAIN', [int('period', 'Period', 20, 1, 2000), source()], [line('value', 'EMA', '#38bdf8', 1.5)]),
  meta('WMA', 'Weighted Moving Average', 'WMA', 'TREND', 'MAIN', [int('period', 'Period', 20, 1, 2000), source()], [line('value', 'WMA', '#a78bfa', 1.5)]),
  meta('BOLL', 'Bollinger Bands', 'BOLL', 'VOLATILITY', 'MAIN',
    [int('period', 'Period', 20, 2, 500), float('stdDev', 'StdDev', 2, 0.1, 10, 0.1), source()],
    [line('upper', 'UP', '#38bdf8', 1.2), line('middle', 'MID', '#f59e0b', 1.2, [4, 3]), line('lower', 'DN', '#38bdf8', 1.2)],
    { bandFill: { upperKey: 'upper', lowerKey: 'lower', color: 'rgba(56, 189, 248, 0.065)' } }),
  meta('VWAP', 'Volume Weighted Average Price', 'VWAP', 'VOLUME', 'MAIN', [], [line('value', 'VWAP', '#ec4899', 1.5)]),
  meta('SUPERTREND', 'SuperTrend', 'ST', 'TREND', 'MAIN',
    [int('period', 'ATR Period', 10, 1, 500), float('multiplier', 'Multiplier', 3, 0.1, 20, 0.1)],
    [line('value', 'ST', 'rgba(148, 163, 184, 0.35)', 1, [2, 3]), line('up', 'UP', '#26a69a', 1.8), line('down', 'DN', '#ef5350', 1.8)]),
  meta('EMA_RIBBON', 'EMA Ribbon (4-Line)', 'RIBBON', 'TREND', 'MAIN',
    [int('fast', 'Fast EMA', 8, 1, 500), int('mid1', 'Mid 1 EMA', 13, 1, 500), int('mid2', 'Mid 2 EMA', 21, 1, 500), int('slow', 'Slow EMA', 55, 1, 500), source()],
    [line('e1', 'E1', '#38bdf8', 1.3), line('e2', 'E2', '#60a5fa', 1.3), line('e3', 'E3', '#f59e0b', 1.4), line('e4', 'E4', '#ef5350', 1.5)],
    { bandFill: { upperKey: 'e1', lowerKey: 'e4', color: 'rgba(56, 189, 248, 0.06)' } }),
  meta('SESSION_HL', 'Previous Day High / Low & Open', 'PDH/PDL', 'TREND', 'MAIN', [],
    [line('pdh', 'PDH', '#26a69a', 1.2, [5, 3]), line('pdl', 'PDL', '#ef5350', 1.2, [5, 3]), line('dopen', 'DO', '#f59e0b', 1.1, [2, 3])]),
  meta('DONCHIAN', 'Donchian Channels', 'DC', 'VOLATILITY', 'MAIN', [int('period', 'Period', 20, 2, 500)],
    [line('upper', 'UP', '#2dd4bf', 1.2), line('middle', 'MID', '#94a3b8', 1.1, [4, 3]), line('lower', 'DN', '#fb7185', 1.2)],
    { bandFill: { upperKey: 'upper', lowerKey: 'lower', color: 'rgba(45, 212, 191, 0.055)' } }),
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
  meta('ATR', 'Average True Range', 'ATR', 'VOLATILITY', 'SUB_PANE', [int('period', 'Period', 14, 1, 500)],
    [line('value', 'ATR', '#fb923c', 1.5)], { scaleHint: { pinBottomZero: true, precision: 4 } }),
  meta('OBV', 'On-Balance Volume', 'OBV', 'VOLUME', 'SUB_PANE', [], [line('value', 'OBV', '#2dd4bf', 1.5)],
    { referenceLines: [dashed(0, 'rgba(148, 163, 184, 0.3)')], scaleHint: { compactAxis: true, precision: 2 } }),
  meta('ADX', 'Average Directional Index', 'ADX', 'TREND', 'SUB_PANE', [int('period', 'Period', 14, 1, 500)],
    [line('adx', 'ADX', '#f8fafc', 1.6), line('plus_di', '+DI', '#26a69a', 1.2), line('minus_di', '-DI', '#ef5350', 1.2)],
    {
      referenceLines: [dashed(25, 'rgba(245, 158, 11, 0.45)')],
      scaleHint: { includeZero: true, pinBottomZero: true, softMin: 0, softMax: 60, precision: 2 },
    }),
]);

export const seriesPalette: readonly string[] = Object.freeze(['#38bdf8', '#f59e0b', '#ec4899', '#a78bfa', '#26a69a', '#fb7185', '#4ade80']);

const ema = (instanceId: string, period: number, color?: string): IndicatorInstance => ({
  instanceId, kind: 'EMA', params: { period, source: 'close' }, visible: true, ...(color ? { colors: { value: color } } : {}),
});
const item = (instanceId: string, kind: string, params: Record<string, unknown>, extra: Record<string, unknown> = {}): IndicatorInstance => ({
  instanceId, kind, params, visible: true, ...extra,
});
const macd = (id: string) => item(id, 'MACD', { fast: 12, slow: 26, signal: 9, source: 'close' });
const rsi = (id: string) => item(id, 'RSI', { period: 14, source: 'close' });
const boll = (id: string) => item(id, 'BOLL', { period: 20, stdDev: 2, source: 'close' });
const vol = (id: string) => item(id, 'VOL', { maPeriod: 20 });
const sessionHl = (id: string) => item(id, 'SESSION_HL', {}, { scaleBinding: 'NO_SCALE' });

/** A fresh copy each call: panes own and edit their lists. */
export function defaultPaneIndicators(): IndicatorInstance[] {
  return [ema('ema-20-default', 20, '#38bdf8'), ema('ema-50-default', 50, '#f59e0b'), macd('macd-default'), rsi('rsi-default')];
}

export interface BuiltInIndicatorTemplate extends IndicatorTemplate {
  builtIn: true;
}

const template = (id: string, name: string, items: IndicatorInstance[]): BuiltInIndicatorTemplate => ({ id, name, items, updatedAtMs: 0, builtIn: true });

export const builtInIndicatorTemplates: readonly BuiltInIndicatorTemplate[] = Object.freeze([
  template('builtin-classic-trend', 'Classic Trend (EMA 20/50 + MACD + RSI)', defaultPaneIndicators()),
  template('builtin-exit-gate-stress', 'Pro Full Stack (EMA 20/50/200 + BOLL + VOL + MACD + RSI)', [
    ema('eg-ema20', 20, '#38bdf8'), ema('eg-ema50', 50, '#f59e0b'), ema('eg-ema200', 200, '#ec4899'),
    boll('eg-boll'), vol('eg-vol'), macd('eg-macd'), rsi('eg-rsi'),
  ]),
  template('builtin-volatility-momentum', 'Volatility & Strength (BOLL + VWAP + KDJ + ATR + ADX)', [
    boll('vm-boll'), item('vm-vwap', 'VWAP', {}), item('vm-kdj', 'KDJ', { period: 9, kSmooth: 3, dSmooth: 3 }),
    item('vm-atr', 'ATR', { period: 14 }), item('vm-adx', 'ADX', { period: 14 }),
  ]),
  template('builtin-smc-trend-breakout', 'Trend Breakout (SuperTrend + EMA Ribbon + PDH/PDL + VOL)', [
    item('tb-st', 'SUPERTREND', { period: 10, multiplier: 3 }),
    item('tb-ribbon', 'EMA_RIBBON', { fast: 8, mid1: 13, mid2: 21, slow: 55, source: 'close' }),
    sessionHl('tb-shl'), vol('tb-vol'),
  ]),
  template('builtin-ict-smc-fvg', 'Smart Money / ICT (SMC + FVG + PDH/PDL + VOL)', [
    item('ict-smc', 'SMC', { swingLength: 5, showStructure: true, showOrderBlocks: true, obMitigation: 'wick', maxOrderBlocks: 4, showSwings: true }),
    item('ict-fvg', 'FVG', { minGapPct: 0, mitigation: 'fill', showMitigated: false, showMidline: true, maxZones: 6 }),
    sessionHl('ict-shl'), vol('ict-vol'),
  ]),
  template('builtin-clean-price', 'Clean Price Action (No Indicators)', []),
]);

// ---- createIndicatorInstance ------------------------------------------------------

const REPEAT_PERIODS = [20, 50, 200, 10, 100, 5] as const;
const RS_CANDIDATES: Readonly<Record<string, readonly string[]>> = {
  CRYPTO: ['CRYPTO:BINANCE:BTCUSDT', 'CRYPTO:BINANCE:ETHUSDT', 'US:ARCA:SPY'],
  CN: ['CN:SSE:000001', 'CN:SSE:510300', 'CN:SZSE:399001'],
};
const RS_OTHER_CANDIDATES = ['US:ARCA:SPY', 'US:NASDAQ:QQQ', 'US:ARCA:IWM'] as const;

// Lives as long as the page; ids stay unique within a window because they also carry
// the creation time.
let instanceSequence = 0;

function rsBenchmark(existing: readonly IndicatorInstance[], symbolId: string | null | undefined): string {
  const symbol = symbolId ?? '';
  const preferred = defaultBenchmarkFor(symbol);
  const used = new Set(
    existing.filter((i) => i.kind === 'RS').map((i) => {
      const b = i.params?.['benchmark'];
      return typeof b === 'string' ? b.toUpperCase() : '';
    }),
  );
  if (!used.has(preferred)) return preferred;
  const market = symbol.split(':')[0] ?? '';
  const candidates = RS_CANDIDATES[market] ?? RS_OTHER_CANDIDATES;
  const own = symbol.toUpperCase();
  return candidates.find((c) => c !== own && !used.has(c)) ?? preferred;
}

/** A new instance of `entry` for a pane that already holds `existing`. */
export function createIndicatorInstance(
  entry: IndicatorMeta,
  existing: readonly IndicatorInstance[],
  symbolId?: string | null,
  nowMs: number = Date.now(),
): IndicatorInstance {
  const params: Record<string, unknown> = {};
  for (const p of entry.params) params[p.key] = p.defaultValue;
  const n = existing.filter((i) => i.kind === entry.kind).length;
  if ((entry.kind === 'SMA' || entry.kind === 'EMA' || entry.kind === 'WMA') && n > 0) {
    params['period'] = REPEAT_PERIODS[n % REPEAT_PERIODS.length];
  }
  if (entry.kind === 'RS') params['benchmark'] = rsBenchmark(existing, symbolId);
  const colors: Record<string, string> = {};
  const paletteColor = entry.placement === 'MAIN' && entry.outputs.length === 1 && n > 0;
  for (const o of entry.outputs) colors[o.key] = paletteColor ? seriesPalette[n % seriesPalette.length]! : o.defaultColor;
  instanceSequence += 1;
  const slug = entry.kind.toLowerCase().replace(/[^a-z0-9_-]/g, '-');
  const instance: IndicatorInstance = {
    instanceId: `ind-${slug}-${nowMs.toString(36)}-${instanceSequence}`,
    kind: entry.kind,
    params,
    visible: true,
    colors,
  };
  if (entry.kind === 'SESSION_HL') instance['scaleBinding'] = 'NO_SCALE';
  return instance;
}

// ---- indicatorRequests, buildEngineIndicators, signature ---------------------------

/** What the core computes for a pane: every instance, hidden ones too, kind and parameters only. */
export function indicatorRequests(instances: readonly IndicatorInstance[]): IndicatorSpecRequest[] {
  return instances.map((i) => ({ kind: i.kind, params: { ...(i.params ?? {}) } }));
}

function catalogIndex(catalog: readonly IndicatorMeta[]): Map<string, IndicatorMeta> {
  // Later entries win: the core may list a kind again after the built-in copy.
  const byKind = new Map<string, IndicatorMeta>();
  for (const entry of catalog) byKind.set(entry.kind, entry);
  return byKind;
}

function definitionOf(entry: IndicatorMeta): CustomIndicatorDefinition {
  return {
    formulaHash: entry.formulaHash ?? null,
    params: entry.params.map((p) => ({
      key: p.key,
      paramType: p.paramType,
      defaultValue: p.defaultValue,
      min: p.min ?? null,
      max: p.max ?? null,
    })),
    shortName: entry.shortName,
    name: entry.name,
  };
}

function readStringMap<T>(value: unknown, accept: (v: unknown) => v is T): Record<string, T> {
  const outMap: Record<string, T> = {};
  if (typeof value !== 'object' || value === null) return outMap;
  for (const [k, v] of Object.entries(value)) if (accept(v)) outMap[k] = v;
  return outMap;
}
const isString = (v: unknown): v is string => typeof v === 'string' && v.length > 0;
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The chart engine's definitions for a pane's instances; kinds the catalog lacks are left out. */
export function buildEngineIndicators(instances: readonly IndicatorInstance[], catalog: readonly IndicatorMeta[]): ChartIndicator[] {
  const byKind = catalogIndex(catalog);
  const result: ChartIndicator[] = [];
  for (const instance of instances) {
    const entry = byKind.get(instance.kind);
    if (!entry) continue;
    const params = (instance.params ?? {}) as IndicatorParams;
    const definition = definitionOf(entry);
    const specHash = indicatorSpecHash(instance.kind, params, definition);
    if (specHash === null) continue;
    const colors = readStringMap(instance['colors'], isString);
    const widths = readStringMap(instance['lineWidths'], isNumber);
    const series: ChartIndicatorSeries[] = entry.outputs.map((o) => {
      const s: ChartIndicatorSeries = {
        valueRef: indicatorValueRef(specHash, o.key),
        specHash,
        outputKey: o.key,
        label: o.label,
        plotType: o.plotType,
        color: colors[o.key] ?? o.defaultColor,
        lineWidth: widths[o.key] ?? o.lineWidth,
        values: new Float64Array(0),
        length: 0,
      };
      if (o.lineDash) s.lineDash = [...o.lineDash];
      return s;
    });
    const main = entry.placement === 'MAIN';
    const indicator: ChartIndicator = {
      instanceId: instance.instanceId,
      kind: instance.kind,
      specHash,
      title: indicatorTitle(instance.kind, params, definition),
      paneId: main ? 'main' : instance.instanceId,
      visible: instance.visible !== false,
      params: { ...params },
      series,
    };
    if (entry.bandFill) indicator.bandFill = { ...entry.bandFill };
    if (entry.referenceLines) indicator.referenceLines = entry.referenceLines.map((l) => ({ ...l }));
    if (entry.referenceBand) indicator.referenceBand = { ...entry.referenceBand };
    if (entry.scaleHint) indicator.scaleHint = { ...entry.scaleHint };
    const binding = instance['scaleBinding'];
    if (main && (binding === 'NO_SCALE' || binding === 'OWN_SCALE')) indicator.scaleBinding = binding as ScaleBinding;
    if (instance['showLabels'] === false) indicator.showLabels = false;
    result.push(indicator);
  }
  return result;
}

/**
 * What decides whether the core must compute again: the requests and each instance's
 * formula hash. Colours, widths, visibility, scale binding and labels are left out on
 * purpose, so display edits never cost a round trip. A kind the catalog lacks counts
 * apart: the engine had no series to keep its values in, so they must be asked again
 * once its entry arrives.
 */
export function indicatorSignature(instances: readonly IndicatorInstance[], catalog: readonly IndicatorMeta[]): string {
  const byKind = catalogIndex(catalog);
  const hashes = instances.map((i) => {
    const entry = byKind.get(i.kind);
    return entry ? (entry.formulaHash ?? '') : '?';
  });
  return `${JSON.stringify(indicatorRequests(instances))}|${hashes.join(',')}`;
}

/** Reads the core's catalog answer; null when it is not a usable non-empty list. */
export function readIndicatorCatalog(answer: unknown): IndicatorMeta[] | null {
  if (!Array.isArray(answer) || answer.length === 0) return null;
  const entries = answer.filter(
    (e): e is IndicatorMeta =>
      typeof e === 'object' && e !== null && typeof (e as IndicatorMeta).kind === 'string' &&
      Array.isArray((e as IndicatorMeta).params) && Array.isArray((e as IndicatorMeta).outputs),
  );
  return entries.length > 0 ? entries : null;
}
