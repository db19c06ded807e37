// Indicator spec keys, value references and legend titles. A spec key names one
// indicator series everywhere: the core labels the series it computes with it, and the
// engine matches decoded series to the configured indicators by the value reference
// built from it. The front end therefore writes keys exactly as the core does (shared
// fixture file libs/math/tests/indicator_key_fixtures.json), but never fails: where the
// core would refuse a parameter, the front end falls back to a default or clamps.

import { normalizeBenchmark } from './domain';

export type ParamValue = number | string | boolean | null | undefined;
export type IndicatorParams = Readonly<Record<string, ParamValue>>;

export interface CustomIndicatorParamDef {
  key: string;
  paramType?: string;
  defaultValue?: unknown;
  min?: number | null;
  max?: number | null;
}

export interface CustomIndicatorDefinition {
  formulaHash?: string | null;
  params?: readonly CustomIndicatorParamDef[];
  shortName?: string | null;
  name?: string | null;
}

export const MAX_INDICATOR_INT = 2000;
const INT64_MAX = 2n ** 63n - 1n;
const INT64_MIN = -(2n ** 63n);

/** Rounds halves away from zero, as the core does for key numbers. */
function roundHalfAway(x: number): number {
  const r = Math.round(Math.abs(x));
  return x < 0 ? -r : r;
}

/** Rounds halves toward positive infinity (integer parameters). */
function roundHalfUp(x: number): number {
  return Math.floor(x + 0.5);
}

function roundSix(x: number): number {
  return roundHalfAway(x * 1_000_000) / 1_000_000;
}

/** Number text inside spec keys and titles: six decimals at most, whole values as
 *  (saturated) 64-bit integers, trailing zeros dropped, negative zero as "0". */
export function formatSpecNumber(x: number): string {
  if (!Number.isFinite(x)) return '0';
  const v = roundSix(x);
  const whole = Math.trunc(v);
  if (Math.abs(v - whole) < 1e-9) {
    let big = BigInt(whole);
    if (big > INT64_MAX) big = INT64_MAX;
    if (big < INT64_MIN) big = INT64_MIN;
    return big.toString();
  }
  return v.toFixed(6).replace(/0+$/, '').replace(/\.$/, '');
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

function num(params: IndicatorParams, key: string, def: number): number {
  const v = params[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : def;
}

function int(params: IndicatorParams, key: string, def: number): number {
  return clamp(roundHalfUp(num(params, key, def)), 1, MAX_INDICATOR_INT);
}

function roundedClamp(params: IndicatorParams, key: string, def: number, lo: number, hi: number): number {
  return clamp(roundHalfUp(num(params, key, def)), lo, hi);
}

const SOURCES = ['close', 'open', 'high', 'low', 'hl2', 'hlc3', 'ohlc4'];

function source(params: IndicatorParams): string {
  const v = params['source'];
  if (typeof v !== 'string') return 'close';
  const t = v.trim().toLowerCase();
  return SOURCES.includes(t) ? t : 'close';
}

function flag(params: IndicatorParams, key: string, def: boolean): string {
  const v = params[key];
  let b = def;
  if (typeof v === 'boolean') b = v;
  else if (typeof v === 'number') b = v !== 0;
  else if (typeof v === 'string') {
    const t = v.trim().toLowerCase();
    if (t === 'true' || t === '1') b = true;
    else if (t === 'false' || t === '0') b = false;
  }
  return b ? '1' : '0';
}

function choice(params: IndicatorParams, key: string, allowed: readonly string[]): string {
  const v = params[key];
  if (typeof v === 'string') {
    const t = v.trim().toLowerCase();
    if (allowed.includes(t)) return t;
  }
  return allowed[0]!;
}

function rsBenchmark(params: IndicatorParams): string {
  return normalizeBenchmark(params['benchmark']).replaceAll(':', '~').toLowerCase();
}

const BUILTIN_PARTS: Readonly<Record<string, [string, (p: IndicatorParams) => (string | number)[]]>> = {
  SMA: ['sma', (p) => [int(p, 'period', 20), source(p)]],
  EMA: ['ema', (p) => [int(p, 'period', 20), source(p)]],
  WMA: ['wma', (p) => [int(p, 'period', 20), source(p)]],
  BOLL: ['boll', (p) => [int(p, 'period', 20), formatSpecNumber(clamp(num(p, 'stdDev', 2), 0, 20)), source(p)]],
  VWAP: ['vwap_day', () => []],
  VOL: ['vol', (p) => [int(p, 'maPeriod', 20)]],
  MACD: [
    'macd',
    (p) => {
      const parts: (string | number)[] = [int(p, 'fast', 12), int(p, 'slow', 26), int(p, 'signal', 9)];
      const s = source(p);
      if (s !== 'close') parts.push(s);
      return parts;
    },
  ],
  RSI: ['rsi', (p) => [int(p, 'period', 14), source(p)]],
  RS: ['rs', (p) => [rsBenchmark(p), roundedClamp(p, 'maPeriod', 20, 0, MAX_INDICATOR_INT), source(p)]],
  KDJ: ['kdj', (p) => [int(p, 'period', 9), int(p, 'kSmooth', 3), int(p, 'dSmooth', 3)]],
  ATR: ['atr', (p) => [int(p, 'period', 14)]],
  OBV: ['obv', () => []],
  ADX: ['adx', (p) => [int(p, 'period', 14)]],
  SUPERTREND: ['supertrend', (p) => [int(p, 'period', 10), formatSpecNumber(clamp(num(p, 'multiplier', 3), 0.1, 20))]],
  EMA_RIBBON: [
    'ema_ribbon',
    (p) => [int(p, 'fast', 8), int(p, 'mid1', 13), int(p, 'mid2', 21), int(p, 'slow', 55), source(p)],
  ],
  SESSION_HL: ['session_hl', () => []],
  DONCHIAN: ['donchian', (p) => [int(p, 'period', 20)]],
  FVG: [
    'fvg',
    (p) => [
      formatSpecNumber(clamp(num(p, 'minGapPct', 0), 0, 10)),
      choice(p, 'mitigation', ['fill', 'close', 'touch']),
      flag(p, 'showMitigated', false),
      flag(p, 'showMidline', true),
      roundedClamp(p, 'maxZones', 12, 1, 100),
    ],
  ],
  SMC: [
    'smc',
    (p) => [
      roundedClamp(p, 'swingLength', 5, 2, 50),
      flag(p, 'showStructure', true),
      flag(p, 'showOrderBlocks', true),
      choice(p, 'obMitigation', ['wick', 'close']),
      roundedClamp(p, 'maxOrderBlocks', 6, 1, 30),
      flag(p, 'showSwings', true),
    ],
  ],
};

export function isCustomIndicatorKind(kind: string): boolean {
  return kind.startsWith('CUSTOM:') && kind.length > 7;
}

/** Unicode-aware trim and ASCII-only lower-casing, as the core folds ids and names. */
function foldAscii(text: string): string {
  return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

function customSpecHash(kind: string, params: IndicatorParams, def: CustomIndicatorDefinition | undefined): string {
  const name = foldAscii(kind.slice(7).trim());
  const hash = foldAscii((def?.formulaHash ?? '00000000').trim());
  const pairs: [string, number][] = [];
  if (def?.params && def.params.length > 0) {
    for (const d of def.params) {
      const given = params[d.key];
      let v =
        typeof given === 'number' && Number.isFinite(given)
          ? given
          : typeof d.defaultValue === 'number' && Number.isFinite(d.defaultValue)
            ? d.defaultValue
            : 0;
      if (typeof d.min === 'number' && v < d.min) v = d.min;
      if (typeof d.max === 'number' && v > d.max) v = d.max;
      v = d.paramType === 'int' ? roundHalfUp(v) : roundSix(v);
      pairs.push([d.key, v]);
    }
  } else {
    for (const [key, value] of Object.entries(params)) {
      if (typeof value === 'number' && Number.isFinite(value)) pairs.push([key, roundSix(value)]);
    }
  }
  // Sorted by the names as given, before folding, so the order matches the core's even
  // for names that differ only in case. Array.prototype.sort is stable.
  pairs.sort((a, b) => compareBytes(a[0], b[0]));
  let key = `custom~${name}~${hash}`;
  for (const [k, v] of pairs) key += `~${foldAscii(k)}=${formatSpecNumber(v)}`;
  return key;
}

/** Byte order of the UTF-8 forms, which is code point order. */
function compareBytes(a: string, b: string): number {
  const ea = new TextEncoder().encode(a);
  const eb = new TextEncoder().encode(b);
  const n = Math.min(ea.length, eb.length);
  for (let i = 0; i < n; i++) if (ea[i] !== eb[i]) return ea[i]! - eb[i]!;
  return ea.length - eb.length;
}

/** Spec key of an indicator, or null for a kind neither built in nor custom. */
export function indicatorSpecHash(
  kind: string,
  params: IndicatorParams = {},
  definition?: CustomIndicatorDefinition,
): string | null {
  const k = kind.trim();
  if (isCustomIndicatorKind(k)) return customSpecHash(k, params, definition);
  const row = Object.hasOwn(BUILTIN_PARTS, k) ? BUILTIN_PARTS[k] : undefined;
  if (!row) return null;
  const [prefix, parts] = row;
  return [prefix, ...parts(params)].join('_');
}

export function indicatorValueRef(specHash: string, outputKey: string): string {
  return `indicator:${specHash}:${outputKey}`;
}

// ---- Legend titles ----------------------------------------------------------------

const TITLES: Readonly<Record<string, [string, [string, number][], string]>> = {
  SMA: ['SMA', [['period', 20]], ''],
  EMA: ['EMA', [['period', 20]], ''],
  WMA: ['WMA', [['period', 20]], ''],
  BOLL: ['BOLL', [['period', 20], ['stdDev', 2]], ', '],
  VWAP: ['VWAP', [], ''],
  VOL: ['VOL', [['maPeriod', 20]], ''],
  MACD: ['MACD', [['fast', 12], ['slow', 26], ['signal', 9]], ', '],
  RSI: ['RSI', [['period', 14]], ''],
  KDJ: ['KDJ', [['period', 9], ['kSmooth', 3], ['dSmooth', 3]], ', '],
  ATR: ['ATR', [['period', 14]], ''],
  OBV: ['OBV', [], ''],
  ADX: ['ADX', [['period', 14]], ''],
  SUPERTREND: ['SuperTrend', [['period', 10], ['multiplier', 3]], ', '],
  EMA_RIBBON: ['EMA Ribbon', [['fast', 8], ['mid1', 13], ['mid2', 21], ['slow', 55]], '/'],
  SESSION_HL: ['PDH/PDL', [], ''],
  DONCHIAN: ['Donchian', [['period', 20]], ''],
  SMC: ['SMC', [['swingLength', 5]], ''],
};

function nonEmpty(text: string | null | undefined): string | null {
  if (typeof text !== 'string') return null;
  const t = text.trim();
  return t.length > 0 ? t : null;
}

export function indicatorTitle(
  kind: string,
  params: IndicatorParams = {},
  definition?: CustomIndicatorDefinition,
): string {
  const k = kind.trim();
  if (isCustomIndicatorKind(k)) {
    const name = nonEmpty(definition?.shortName) ?? nonEmpty(definition?.name) ?? k.slice(7);
    const defs = definition?.params ?? [];
    if (defs.length === 0) return name;
    const values = defs.map((d) => {
      const v = Object.hasOwn(params, d.key) && params[d.key] !== undefined ? params[d.key] : d.defaultValue;
      return typeof v === 'number' ? formatSpecNumber(v) : String(v);
    });
    return `${name} (${values.join(', ')})`;
  }
  if (k === 'RS') {
    const code = normalizeBenchmark(params['benchmark']).split(':')[2]!;
    const raw = params['maPeriod'];
    const period = typeof raw === 'number' && Number.isFinite(raw) ? Math.max(0, roundHalfUp(raw)) : 20;
    return period > 0 ? `RS (${code}, ${period})` : `RS (${code})`;
  }
  if (k === 'FVG') {
    const gap = clamp(num(params, 'minGapPct', 0), 0, 10);
    return gap === 0 ? 'FVG' : `FVG (${formatSpecNumber(gap)}%)`;
  }
  const row = Object.hasOwn(TITLES, k) ? TITLES[k] : undefined;
  if (!row) return k;
  const [label, shown, sep] = row;
  if (shown.length === 0) return label;
  return `${label} (${shown.map(([key, def]) => formatSpecNumber(num(params, key, def))).join(sep)})`;
}
