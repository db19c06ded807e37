// The rules of the settings dialog's kind sections without React: the level list the
// level editor shows and each level's swatch, the anchored VWAP's band list, and the
// volume profile's values with their defaults. A section edits a copy of its sub-style
// and hands the whole sub-style back through `change`.
//
//   editorLevels(fib);                   // 24 rows for a retracement without stored levels
//   levelSwatches(fib, rows);            // the colour each row's picker shows
//   replaceAt(bands, 1, { fill: true }); // a new list with the second band changed

import { defaultVwapBands, fibLevelColor, levelEditorStartingLevels } from '../../chart-engine/drawing_model';
import type { DrawingObject, DrawingStyle, FibLevel, VwapBand, VwapStyle } from '../../chart-engine/drawing_model';
import type { SettingsLayout } from './settings_families';

/** What every kind section is handed by the dialog. */
export interface KindSectionProps {
  drawing: DrawingObject;
  change: (patch: Partial<DrawingStyle>) => void;
  layout: SettingsLayout;
  /** The symbol's price step, when the pane knows it. */
  tickSize?: number;
}

/** The level list the editor shows: the stored one, else the kind's starting list. */
export function editorLevels(d: DrawingObject): FibLevel[] {
  const stored = d.style.fib?.levels;
  if (Array.isArray(stored)) return stored.map((l) => ({ ...l }));
  return levelEditorStartingLevels(d.kind) ?? [];
}

// A colour picker shows only six-digit hex colours.
const PICKER_FALLBACK = '#94a3b8';

/**
 * The colour each level row's picker shows: the level's colour as the chart draws it,
 * from its place among the enabled levels by ratio (a disabled level has none).
 */
export function levelSwatches(d: DrawingObject, levels: readonly FibLevel[]): string[] {
  const enabledSorted = levels.filter((l) => l.enabled).sort((a, b) => a.ratio - b.ratio);
  return levels.map((l) => {
    const colour = fibLevelColor(d, l, l.enabled ? enabledSorted.indexOf(l) : -1, enabledSorted.length);
    return /^#[0-9a-fA-F]{6}$/.test(colour) ? colour : PICKER_FALLBACK;
  });
}

/** The list with item `i` changed by `patch`; every other item kept as it is. */
export function replaceAt<T extends object>(list: readonly T[], i: number, patch: Partial<T>): T[] {
  return list.map((item, k) => (k === i ? { ...item, ...patch } : item));
}

/** The bands the VWAP sections edit: the stored ones, else the three default bands. */
export function vwapBands(vwap: VwapStyle): VwapBand[] {
  return Array.isArray(vwap.bands) ? vwap.bands.map((b) => ({ ...b })) : defaultVwapBands();
}

/** A reader of the profile's free-form options: a missing option reads as its fallback. */
export function profileReader(profile: Record<string, unknown>) {
  return <T>(key: string, fallback: T): T => (profile[key] === undefined ? fallback : (profile[key] as T));
}
