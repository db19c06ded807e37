// The indicator catalog's types, the defaults of new panes and templates, and the three
// functions every indicator path goes through. The catalog itself is the core's
// `list_indicators` answer; until it arrives it is empty, and an instance whose kind it
// lacks is kept but not drawn. The defaults and templates name kinds, parameter keys and
// output keys of the core's catalog, because the engine matches computed series to
// definitions by value references built from them.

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
import type { IndicatorInstance, IndicatorSpecRequest, IndicatorTemplate } from './records';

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
  // Later entries win, should a catalog list a kind twice.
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
