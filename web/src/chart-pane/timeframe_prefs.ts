// The user's pinned and custom timeframes, kept in the web view's local storage, and the
// rules of the timeframe strip: which codes it shows, pinning, custom additions and the
// units the custom form offers.
//
// Several windows share the storage. A change is therefore applied to a fresh read of
// the stored record just before it is written, never to a copy read at mount: a window
// that still held an old copy would otherwise write back over another window's change.

import type { KeyValueStorage } from '../platform/storage';
import { isCustomTimeframe, normalizeTimeframe, timeframeToMs, type TimeframeUnit } from '../../chart-engine/domain';

export const TIMEFRAME_PREFS_KEY = 'orvex.timeframes.v1';

export interface TimeframePrefs {
  pinned: string[];
  custom: string[];
}

export const DEFAULT_PINNED: readonly string[] = ['1m', '5m', '15m', '1h', '4h', '1d'];

export const PRESET_SECTIONS: readonly { titleKey: string; codes: readonly string[] }[] = [
  { titleKey: 'tf.secSeconds', codes: ['1s'] },
  { titleKey: 'tf.secMinutes', codes: ['1m', '3m', '5m', '15m', '30m'] },
  { titleKey: 'tf.secHours', codes: ['1h', '2h', '4h', '6h', '12h'] },
  { titleKey: 'tf.secDays', codes: ['1d', '3d', '1w', '1M'] },
];

export const BUILT_IN_TIMEFRAMES: readonly string[] = PRESET_SECTIONS.flatMap((s) => s.codes);

export const CUSTOM_UNITS: readonly { unit: TimeframeUnit; labelKey: string }[] = [
  { unit: 'm', labelKey: 'tf.unitMin' },
  { unit: 'h', labelKey: 'tf.unitHour' },
  { unit: 'd', labelKey: 'tf.unitDay' },
  { unit: 'w', labelKey: 'tf.unitWeek' },
  { unit: 'M', labelKey: 'tf.unitMonth' },
  { unit: 's', labelKey: 'tf.unitSec' },
];

const validCodes = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && isCustomTimeframe(x)).map((x) => x.trim()) : [];

/** Reads the stored prefs; anything unreadable falls back entry by entry to the defaults. */
export function readTimeframePrefs(storage: KeyValueStorage | null): TimeframePrefs {
  let raw: string | null = null;
  try {
    raw = storage?.getItem(TIMEFRAME_PREFS_KEY) ?? null;
  } catch {
    raw = null;
  }
  let parsed: unknown = null;
  if (raw !== null) {
    try {
      parsed = JSON.parse(raw);
    } catch {
      parsed = null;
    }
  }
  const rec = parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {};
  const pinned = validCodes(rec['pinned']);
  return { pinned: pinned.length > 0 ? pinned : [...DEFAULT_PINNED], custom: validCodes(rec['custom']) };
}

export function writeTimeframePrefs(storage: KeyValueStorage | null, prefs: TimeframePrefs): void {
  try {
    storage?.setItem(TIMEFRAME_PREFS_KEY, JSON.stringify(prefs));
  } catch {
    // A full or blocked storage leaves the change in effect for this page only.
  }
}

/** Re-reads the stored prefs, applies one change and writes the result back. */
export function updateTimeframePrefs(storage: KeyValueStorage | null, change: (p: TimeframePrefs) => TimeframePrefs): TimeframePrefs {
  const next = change(readTimeframePrefs(storage));
  writeTimeframePrefs(storage, next);
  return next;
}

const byDuration = (list: readonly string[]): string[] => [...list].sort((a, b) => timeframeToMs(a) - timeframeToMs(b));

/** The last pinned code stays pinned. */
export function togglePin(prefs: TimeframePrefs, code: string): TimeframePrefs {
  if (prefs.pinned.includes(code)) {
    if (prefs.pinned.length === 1) return prefs;
    return { ...prefs, pinned: prefs.pinned.filter((c) => c !== code) };
  }
  return { ...prefs, pinned: byDuration([...prefs.pinned, code]) };
}

export function deleteCustom(prefs: TimeframePrefs, code: string): TimeframePrefs {
  const pinned = prefs.pinned.length === 1 && prefs.pinned[0] === code ? prefs.pinned : prefs.pinned.filter((c) => c !== code);
  return { pinned, custom: prefs.custom.filter((c) => c !== code) };
}

/** The code a custom amount and unit stand for, or null when they stand for none. */
export function customCode(amountText: string, unit: TimeframeUnit): string | null {
  const text = amountText.trim();
  if (!/^\d+$/.test(text)) return null;
  const n = Number.parseInt(text, 10);
  if (n < 1 || n > 999) return null;
  return normalizeTimeframe(n, unit);
}

/** Adds a custom code: custom when it is no built-in, pinned when not yet pinned. */
export function addCustom(prefs: TimeframePrefs, code: string): TimeframePrefs {
  const custom = BUILT_IN_TIMEFRAMES.includes(code) || prefs.custom.includes(code) ? prefs.custom : byDuration([...prefs.custom, code]);
  const pinned = prefs.pinned.includes(code) ? prefs.pinned : byDuration([...prefs.pinned, code]);
  return { pinned, custom };
}

export function stripCodes(prefs: TimeframePrefs, active: string, allowed: (tf: string) => boolean): string[] {
  const list = prefs.pinned.includes(active) ? prefs.pinned : [...prefs.pinned, active];
  return list.filter(allowed);
}

/**
 * Units for which some amount from 1 to 999 gives an allowed code of that unit. Amounts
 * that turn into another unit (60 s, 24 h, 120 m) do not count: otherwise a source of
 * days alone would offer hours, because 24 h is one day.
 */
export function availableUnits(allowed: (tf: string) => boolean): TimeframeUnit[] {
  return CUSTOM_UNITS.map((u) => u.unit).filter((unit) => {
    for (let n = 1; n <= 999; n += 1) {
      const code = normalizeTimeframe(n, unit);
      if (code !== null && code.endsWith(unit) && allowed(code)) return true;
    }
    return false;
  });
}

export function effectiveUnit(chosen: TimeframeUnit, available: readonly TimeframeUnit[]): TimeframeUnit {
  return available.includes(chosen) ? chosen : (available[0] ?? chosen);
}

export function intervalOptions(custom: readonly string[], active: string, allowed: (tf: string) => boolean): string[] {
  const all: string[] = [];
  for (const c of [...BUILT_IN_TIMEFRAMES, ...custom, active]) if (!all.includes(c) && allowed(c)) all.push(c);
  return byDuration(all);
}
