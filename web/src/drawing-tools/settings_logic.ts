// The drawing settings dialog's rules without the dialog: which tabs a kind gets, the
// visibility ranges and timeframe chips, applying a named template to the working copy,
// number fields, and the checks a commit must pass (position order, pasted links).
//
//   dialogTabs('Fib');                                    // ['style', 'coordinates', 'visibility']
//   setRangeFrom(style, 'h', 30);                         // { ...style, visibility: [h 30..30] }
//   commitRefusal(working, { stale: false, ... });        // a message pair, or null
//   commitPatch(working);                                 // what "Done" sends

import { isAnnotationKind } from '../../chart-engine/drawing_model';
import { settingsLayout, type SettingsTab } from './settings_families';
import type { DrawingObject, DrawingStyle, VisibilityRange } from '../../chart-engine/drawing_model';

export type { SettingsTab };

export function dialogTabs(kind: string): SettingsTab[] {
  return settingsLayout(kind).tabs;
}

export function firstTab(kind: string): SettingsTab {
  return settingsLayout(kind).first;
}

// ---- number fields ----------------------------------------------------------------------

/** A typed number when it is finite, inside the bounds and whole for a step of 1. */
export function parseBoundedNumber(text: string, min: number, max: number, step: number | 'any' = 1): number | undefined {
  if (text.trim() === '') return undefined;
  const v = Number(text);
  if (!Number.isFinite(v) || v < min || v > max) return undefined;
  if (step === 1 && !Number.isInteger(v)) return undefined;
  return v;
}

// ---- visibility ---------------------------------------------------------------------------

export interface VisibilityUnit {
  unit: string;
  /** Dictionary key of the unit's name. */
  labelKey: string;
  upper: number;
}

export const VISIBILITY_UNITS: readonly VisibilityUnit[] = [
  { unit: 's', labelKey: 'drawSettings.unitSeconds', upper: 59 },
  { unit: 'm', labelKey: 'drawSettings.unitMinutes', upper: 59 },
  { unit: 'h', labelKey: 'drawSettings.unitHours', upper: 24 },
  { unit: 'd', labelKey: 'drawSettings.unitDays', upper: 365 },
  { unit: 'w', labelKey: 'drawSettings.unitWeeks', upper: 52 },
  { unit: 'M', labelKey: 'drawSettings.unitMonths', upper: 12 },
];

export const RANGE_LIMIT = 100_000;

export function rangeOf(style: DrawingStyle, unit: string): VisibilityRange | undefined {
  return style.visibility?.find((r) => r.unit === unit);
}

function withRanges(style: DrawingStyle, ranges: VisibilityRange[]): DrawingStyle {
  const next = { ...style };
  if (ranges.length > 0) next.visibility = ranges;
  else delete next.visibility;
  return next;
}

function withRange(style: DrawingStyle, range: VisibilityRange): DrawingStyle {
  const others = (style.visibility ?? []).filter((r) => r.unit !== range.unit);
  return withRanges(style, [...others, range]);
}

export function setUnitShown(style: DrawingStyle, unit: string, on: boolean): DrawingStyle {
  if (!on) return withRanges(style, (style.visibility ?? []).filter((r) => r.unit !== unit));
  if (rangeOf(style, unit)) return style;
  const upper = VISIBILITY_UNITS.find((u) => u.unit === unit)?.upper ?? 1;
  return withRange(style, { unit, min: 1, max: upper });
}

const rangeValue = (text: string): number | undefined => {
  const v = text.trim() === '' ? Number.NaN : Number(text);
  return Number.isSafeInteger(v) && v >= 1 && v <= RANGE_LIMIT ? v : undefined;
};

/** A new From value; undefined when the text is refused or the unit is off. */
export function setRangeFrom(style: DrawingStyle, unit: string, text: string): DrawingStyle | undefined {
  const old = rangeOf(style, unit);
  const v = rangeValue(text);
  if (!old || v === undefined) return undefined;
  return withRange(style, { unit, min: v, max: Math.max(v, old.max) });
}

export function setRangeTo(style: DrawingStyle, unit: string, text: string): DrawingStyle | undefined {
  const old = rangeOf(style, unit);
  const v = rangeValue(text);
  if (!old || v === undefined) return undefined;
  return withRange(style, { unit, min: Math.min(v, old.min), max: v });
}

export const TIMEFRAME_CHIPS: readonly string[] = ['1s', '1m', '3m', '5m', '15m', '30m', '1h', '2h', '4h', '1d', '1w', '1M'];

export function timeframeChips(visible: readonly string[]): string[] {
  return [...TIMEFRAME_CHIPS, ...visible.filter((tf) => !TIMEFRAME_CHIPS.includes(tf))];
}

export function toggleTimeframe(visible: readonly string[], tf: string): string[] {
  return visible.includes(tf) ? visible.filter((x) => x !== tf) : [...visible, tf];
}

export function isAllTimeframes(d: Pick<DrawingObject, 'visibleTimeframes' | 'style'>): boolean {
  return (d.visibleTimeframes ?? []).length === 0 && (d.style.visibility ?? []).length === 0;
}

export function showOnAllTimeframes<T extends Pick<DrawingObject, 'visibleTimeframes' | 'style'>>(d: T): T {
  const style = { ...d.style };
  delete style.visibility;
  return { ...d, visibleTimeframes: [], style };
}

// ---- templates --------------------------------------------------------------------------

export interface TemplateLike {
  style: DrawingStyle;
  visibleTimeframes: string[];
}

const copy = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

/**
 * The working copy with a named template applied: its look and timeframes, while the
 * drawing keeps its own text, picture, link and pinned place, its name and anchors.
 */
export function applyTemplate(working: DrawingObject, template: TemplateLike): DrawingObject {
  const style = copy(template.style);
  if (working.style.text !== undefined) style.text = working.style.text;
  else delete style.text;
  if (isAnnotationKind(working.kind) || working.kind === 'Text') {
    const own = working.style.annotation ?? {};
    const ann = { ...(style.annotation ?? {}) };
    for (const f of ['assetKey', 'aspect', 'url', 'x', 'y'] as const) {
      if (own[f] !== undefined) (ann as Record<string, unknown>)[f] = own[f];
      else delete (ann as Record<string, unknown>)[f];
    }
    style.annotation = ann;
  } else {
    delete style.annotation;
  }
  return { ...working, style, visibleTimeframes: [...(template.visibleTimeframes ?? [])] };
}

// ---- commit checks ------------------------------------------------------------------------

// The hosts a pasted link may come from: the social network under both of its names,
// and the charting platform whose ideas the TradingIdea kind shows.
export const X_POST_DOMAINS: readonly string[] = ['x.com', 'twitter.com'];
export const TRADING_IDEA_DOMAIN = 'tradingview.com';

/** A refusal's dictionary key. */
export type Message = string;

export const MSG_POSITION_ORDER: Message = 'drawSettings.positionOrder';
export const MSG_BAD_URL: Message = 'drawSettings.badUrl';
export const MSG_STALE_COMMIT: Message = 'drawSettings.staleCommit';
export const MSG_STALE: Message = 'drawSettings.stale';

function parseHttpsUrl(text: string): URL | undefined {
  // The parser drops a default port silently, so an explicit one is caught in the text.
  if (/^[a-z][a-z0-9+.-]*:\/\/[^/?#]*:[^/?#@]*(?:[/?#]|$)/i.test(text)) return undefined;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return undefined;
  }
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '' || url.port !== '') return undefined;
  return url;
}

export function isAcceptedPostUrl(kind: string, text: string): boolean {
  const url = parseHttpsUrl(text);
  if (!url) return false;
  const host = url.hostname.toLowerCase();
  if (kind === 'XPost') {
    const ok = X_POST_DOMAINS.some((d) => host === d || host === `www.${d}`);
    return ok && /^\/[A-Za-z0-9_]+\/status\/\d+\/?$/.test(url.pathname);
  }
  if (kind === 'TradingIdea') {
    const d = TRADING_IDEA_DOMAIN;
    const ok = host === d || host === `www.${d}` || (host.endsWith(`.${d}`) && /^[a-z]{2}$/.test(host.slice(0, -d.length - 1)));
    return ok && /^\/chart\/[^/]+\/[^/]+/.test(url.pathname);
  }
  return true;
}

export interface CommitContext {
  stale: boolean;
  openingRevision: number;
  // The engine's drawing of that id at commit time, when it still has one.
  currentRevision: number | undefined;
}

/**
 * What "Done" sends: the working copy's editable fields, its style whole. The style names
 * its dash even when it has none, an empty pattern, so that a line made solid here, or by
 * a template without a dash, loses its dash rather than keeping it as "not mentioned".
 */
export function commitPatch(working: DrawingObject): Pick<DrawingObject, 'name' | 'anchors' | 'style' | 'hidden' | 'locked' | 'visibleTimeframes'> {
  const { name, anchors, style, hidden, locked, visibleTimeframes } = working;
  return { name, anchors, style: { ...style, lineDash: [...(style.lineDash ?? [])] }, hidden, locked, visibleTimeframes };
}

/** Why a commit is refused, or null when it may go ahead. */
export function commitRefusal(working: DrawingObject, ctx: CommitContext): Message | null {
  if (working.kind === 'LongPosition' || working.kind === 'ShortPosition') {
    const dir = working.kind === 'LongPosition' ? 1 : -1;
    const [entry, target, stop] = working.anchors ?? [];
    if (!entry || !target || !stop) return MSG_POSITION_ORDER;
    if ((target.price - entry.price) * dir <= 0 || (entry.price - stop.price) * dir <= 0) return MSG_POSITION_ORDER;
    if (![entry.price, target.price, stop.price].every(Number.isFinite)) return MSG_POSITION_ORDER;
  }
  if (working.kind === 'XPost' || working.kind === 'TradingIdea') {
    const url = (working.style.annotation?.url ?? '').trim();
    if (url !== '' && !isAcceptedPostUrl(working.kind, url)) return MSG_BAD_URL;
  }
  if (ctx.stale || ctx.currentRevision !== ctx.openingRevision) return MSG_STALE_COMMIT;
  return null;
}
