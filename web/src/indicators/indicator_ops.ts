// The indicator dialogs' pure rules: which catalog entries a search shows, how a typed
// number becomes a parameter value, what reset writes, the width choices and the
// benchmark chips. The components only render what these answer.

import { defaultBenchmarkFor, normalizeBenchmark } from '../../chart-engine/domain';
import type { IndicatorMeta, IndicatorOutputMeta, IndicatorParamMeta } from '../model/indicator_catalog';
import type { IndicatorInstance } from '../model/records';
import { indicatorName } from './indicator_labels';

// ---- Custom kinds ----------------------------------------------------------------------

export const CUSTOM_PREFIX = 'CUSTOM:';
export const isCustomKind = (kind: string) => kind.startsWith(CUSTOM_PREFIX) && kind.length > CUSTOM_PREFIX.length;

/** The catalog entry of a custom record: by formula id, else by the kind without its prefix. */
export function customEntryFor(catalog: readonly IndicatorMeta[], recordId: string): IndicatorMeta | undefined {
  const custom = catalog.filter((e) => isCustomKind(e.kind));
  return custom.find((e) => e.formulaId === recordId) ?? custom.find((e) => !e.formulaId && e.kind.slice(CUSTOM_PREFIX.length) === recordId);
}

// ---- Search ----------------------------------------------------------------------------

export const SEARCH_KEYWORDS: Readonly<Record<string, string>> = {
  FVG: 'ict smc imbalance gap 缺口 公允价值 失衡',
  SMC: 'ict bos choch ob order block swing 聪明钱 市场结构 订单块',
  SESSION_HL: 'ict pdh pdl liquidity 前日高低点',
};

/**
 * Entries the built-in tab lists for `search`, split by placement, in catalog order. The
 * Chinese names match in either language, as the Chinese keywords do.
 */
export function searchCatalog(catalog: readonly IndicatorMeta[], search: string): { main: IndicatorMeta[]; sub: IndicatorMeta[] } {
  const q = search.trim().toLowerCase();
  const hits =
    q === ''
      ? catalog.filter((e) => !isCustomKind(e.kind))
      : catalog.filter((e) =>
          [e.shortName, e.name, indicatorName(e, 'zh'), e.category, e.description ?? '', SEARCH_KEYWORDS[e.kind] ?? ''].some((s) => (s ?? '').toLowerCase().includes(q)),
        );
  return { main: hits.filter((e) => e.placement === 'MAIN'), sub: hits.filter((e) => e.placement === 'SUB_PANE') };
}

// ---- Templates -------------------------------------------------------------------------

// Starts at 1 when the page loads; with the time it keeps ids unique within a window.
let templateCounter = 0;

/** A new template id and copies of the pane's instances with ids of their own. */
export function templateDraft(instances: readonly IndicatorInstance[], nowMs: number = Date.now()): { id: string; items: IndicatorInstance[] } {
  templateCounter += 1;
  const stamp = nowMs.toString(36);
  const n = templateCounter;
  const id = `tpl-${stamp}-${n}`;
  const items = instances.map((inst, i) => {
    const copy: IndicatorInstance = { ...inst, instanceId: `${inst.kind.toLowerCase()}-${i}-${stamp}-${n}`, params: { ...(inst.params ?? {}) } };
    if (inst['colors'] && typeof inst['colors'] === 'object') copy['colors'] = { ...(inst['colors'] as object) };
    if (inst['lineWidths'] && typeof inst['lineWidths'] === 'object') copy['lineWidths'] = { ...(inst['lineWidths'] as object) };
    return copy;
  });
  return { id, items };
}

// ---- Numeric parameters ----------------------------------------------------------------

export function numericBounds(param: IndicatorParamMeta): { min: number; max: number } {
  return { min: param.min ?? 0, max: param.max ?? 2000 };
}

function roundFor(param: IndicatorParamMeta, v: number): number {
  return param.paramType === 'int' ? Math.round(v) : Math.round(v * 1000) / 1000;
}

/** The instance's value of a parameter, else its default. */
export function currentParamValue(instance: IndicatorInstance, param: IndicatorParamMeta): unknown {
  const v = instance.params?.[param.key];
  return v === undefined ? param.defaultValue : v;
}

/**
 * While typing: the value to write at once, or null when the text is not (yet) a number
 * inside the bounds, in which case only the typed text changes.
 */
export function typedNumericValue(text: string, param: IndicatorParamMeta): number | null {
  const t = text.trim();
  if (t === '' || t === '-' || t === '.') return null;
  const v = Number(t);
  const { min, max } = numericBounds(param);
  if (!Number.isFinite(v) || v < min || v > max) return null;
  return Math.min(max, Math.max(min, roundFor(param, v)));
}

/** Leaving the field (or Enter): the value the field settles on. */
export function committedNumericValue(text: string, param: IndicatorParamMeta, current: unknown): number {
  const { min, max } = numericBounds(param);
  const fallback = typeof current === 'number' && Number.isFinite(current) ? current : Number(current);
  const t = text.trim();
  const v = t === '' ? fallback : Number(t);
  const chosen = Number.isFinite(v) ? v : fallback;
  if (!Number.isFinite(chosen)) return Math.min(max, Math.max(min, roundFor(param, Number(param.defaultValue) || min)));
  return Math.min(max, Math.max(min, roundFor(param, chosen)));
}

export function paramText(value: unknown): string {
  return typeof value === 'number' ? String(value) : value === undefined || value === null ? '' : String(value);
}

// ---- Instance edits --------------------------------------------------------------------

export function withParam(instance: IndicatorInstance, key: string, value: unknown): IndicatorInstance {
  return { ...instance, params: { ...(instance.params ?? {}), [key]: value } };
}

function withMapEntry(instance: IndicatorInstance, field: 'colors' | 'lineWidths', key: string, value: unknown): IndicatorInstance {
  const old = instance[field];
  const map = typeof old === 'object' && old !== null ? (old as Record<string, unknown>) : {};
  return { ...instance, [field]: { ...map, [key]: value } };
}
export const withColor = (i: IndicatorInstance, key: string, color: string) => withMapEntry(i, 'colors', key, color);
export const withLineWidth = (i: IndicatorInstance, key: string, width: number) => withMapEntry(i, 'lineWidths', key, width);

export type ScaleChoice = 'FOLLOW_PRICE' | 'NO_SCALE' | 'OWN_SCALE';
export function scaleChoice(instance: IndicatorInstance): ScaleChoice {
  const b = instance['scaleBinding'];
  return b === 'NO_SCALE' || b === 'OWN_SCALE' ? b : 'FOLLOW_PRICE';
}
/** Following the price scale and showing labels are the defaults, written as absent fields. */
export function withScaleBinding(instance: IndicatorInstance, choice: ScaleChoice): IndicatorInstance {
  const { scaleBinding: _drop, ...rest } = instance;
  return choice === 'FOLLOW_PRICE' ? (rest as IndicatorInstance) : { ...rest, scaleBinding: choice } as IndicatorInstance;
}
export function withShowLabels(instance: IndicatorInstance, on: boolean): IndicatorInstance {
  const { showLabels: _drop, ...rest } = instance;
  return on ? (rest as IndicatorInstance) : ({ ...rest, showLabels: false } as IndicatorInstance);
}

export const boolParamOn = (v: unknown) => v === true || v === 1 || v === '1' || v === 'true';

/** Reset to defaults: every parameter, colour and width from the catalog; visibility and id stay. */
export function resetInstance(instance: IndicatorInstance, meta: IndicatorMeta, chartSymbol: string | null | undefined): IndicatorInstance {
  const params: Record<string, unknown> = {};
  for (const p of meta.params) params[p.key] = p.paramType === 'symbol' ? defaultBenchmarkFor(chartSymbol ?? '') : p.defaultValue;
  const colors: Record<string, string> = {};
  const lineWidths: Record<string, number> = {};
  for (const o of meta.outputs) {
    colors[o.key] = o.defaultColor;
    lineWidths[o.key] = o.lineWidth;
  }
  const { scaleBinding: _s, showLabels: _l, ...rest } = instance;
  const next: IndicatorInstance = { ...(rest as IndicatorInstance), params, colors, lineWidths };
  if (instance.kind === 'SESSION_HL') next['scaleBinding'] = 'NO_SCALE';
  return next;
}

export const benchmarkValue = (v: unknown) => normalizeBenchmark(v);

// ---- Style -----------------------------------------------------------------------------

export const LINE_WIDTHS: readonly number[] = [1, 1.2, 1.3, 1.4, 1.5, 1.6, 2, 2.5];

export function widthChoices(current: number): number[] {
  return LINE_WIDTHS.includes(current) ? [...LINE_WIDTHS] : [...LINE_WIDTHS, current].sort((a, b) => a - b);
}

export function outputColor(instance: IndicatorInstance, output: IndicatorOutputMeta): string {
  const c = (instance['colors'] as Record<string, unknown> | undefined)?.[output.key];
  return typeof c === 'string' && c.length > 0 ? c : output.defaultColor;
}
export function outputWidth(instance: IndicatorInstance, output: IndicatorOutputMeta): number {
  const w = (instance['lineWidths'] as Record<string, unknown> | undefined)?.[output.key];
  return typeof w === 'number' && Number.isFinite(w) ? w : output.lineWidth;
}

/** The on-chart label switch belongs to entries that draw labels of their own. */
export function hasLabelSwitch(meta: IndicatorMeta): boolean {
  return meta.kind === 'FVG' || meta.kind === 'SMC' || meta.outputs.some((o) => o.plotType === 'MARKER_ABOVE' || o.plotType === 'MARKER_BELOW');
}

// ---- Benchmark chips -------------------------------------------------------------------

export interface BenchmarkPreset {
  id: string;
  label: string;
  /** The chip's own name where the dictionaries have one. */
  labelKey?: string;
  market: 'US' | 'CRYPTO' | 'CN';
}

export const BENCHMARK_PRESETS: readonly BenchmarkPreset[] = [
  { id: 'US:ARCA:SPY', label: 'SPY', market: 'US' },
  { id: 'US:NASDAQ:QQQ', label: 'QQQ', market: 'US' },
  { id: 'CRYPTO:BINANCE:BTCUSDT', label: 'BTC', market: 'CRYPTO' },
  { id: 'CRYPTO:BINANCE:ETHUSDT', label: 'ETH', market: 'CRYPTO' },
  { id: 'CN:SSE:000001', label: '000001', labelKey: 'indicators.benchmarkSse', market: 'CN' },
  { id: 'CN:SSE:510300', label: '510300', labelKey: 'indicators.benchmarkCsi300', market: 'CN' },
];

/** The chips with those of the chart's market first, the others keeping their order. */
export function orderedBenchmarkPresets(chartSymbol: string | null | undefined): BenchmarkPreset[] {
  const market = (chartSymbol ?? '').split(':')[0] ?? '';
  return [...BENCHMARK_PRESETS.filter((p) => p.market === market), ...BENCHMARK_PRESETS.filter((p) => p.market !== market)];
}

// ---- Indicator context menu ----------------------------------------------------------

export const CONTEXT_MENU_WIDTH = 220;
export const CONTEXT_MENU_HEIGHT = 190;

/** Keeps the menu inside the window: its left edge at most 220 px and its top 190 px from the far edges. */
export function contextMenuPosition(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return { left: Math.min(x, width - CONTEXT_MENU_WIDTH), top: Math.min(y, height - CONTEXT_MENU_HEIGHT) };
}
