// The window's key maps: which chord picks a drawing tool or a grid preset, how typed
// text becomes a timeframe, and how Space walks a watchlist. Pure functions of one key
// event or one text, so the key handler and the shortcuts dialog share one truth.
// Tools and presets are matched by physical key (KeyboardEvent.code): Alt+letter gives
// a different character on every keyboard layout, and so does Shift+digit.

import { normalizeTimeframe, type TimeframeUnit } from '../../chart-engine/domain';
import type { GridPresetId } from '../state/workspace_model';

/** The parts of a key event the maps read. */
export interface KeyChord {
  code: string;
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

/** The pointer: no drawing tool. */
export const POINTER_TOOL = 'POINTER';

const DRAWING_KEYS: Readonly<Record<string, string>> = {
  KeyT: 'TrendLine',
  KeyH: 'HLine',
  KeyJ: 'HRay',
  KeyV: 'VLine',
  KeyR: 'Ray',
  KeyC: 'Channel',
  KeyB: 'Rect',
  KeyF: 'Fib',
  KeyM: 'Measure',
  KeyA: 'Text',
  KeyX: POINTER_TOOL,
};

/** Alt (without Ctrl or Command) with a tool key: the drawing kind, "POINTER", or null. */
export function drawingToolForKey(e: KeyChord): string | null {
  if (!e.altKey || e.ctrlKey || e.metaKey) return null;
  if (e.shiftKey) return e.code === 'KeyR' ? 'Rect' : null;
  return DRAWING_KEYS[e.code] ?? null;
}

/** Ctrl or Command (without Alt) with a main-row digit: the grid preset, or null. */
export function layoutPresetForKey(e: KeyChord): GridPresetId | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  switch (e.code) {
    case 'Digit1':
      return '1';
    case 'Digit2':
      return e.shiftKey ? '2V' : '2H';
    case 'Digit4':
      return '4';
    case 'Digit6':
      return '6';
    case 'Digit8':
      return '8';
    default:
      return null;
  }
}

const NUMBER_THEN_UNIT = /^([1-9]\d{0,2})([a-zA-Z]+)$/;
const MINUTES_ONLY = /^[1-9]\d{0,2}$/;

/** Typed text to a timeframe code ("15" → "15m", "60" → "1h", "M" → "1M"), or null. */
export function parseQuickTimeframe(text: string): string | null {
  const s = text.trim();
  if (s === '') return null;
  if (s === '1M' || s === 'M') return '1M';
  const lower = s.toLowerCase();
  if (lower === 'h') return '1h';
  if (lower === 'd') return '1d';
  if (lower === 'w') return '1w';
  if (lower === 'mo' || lower === '1mo') return '1M';
  if (MINUTES_ONLY.test(s)) return normalizeTimeframe(Number(s), 'm');
  const m = NUMBER_THEN_UNIT.exec(s);
  if (!m) return null;
  const unitText = m[2];
  let unit: TimeframeUnit;
  // Upper-case M is months; lower-case m is minutes.
  if (unitText === 'M' || unitText.toLowerCase() === 'mo') unit = 'M';
  else if (['s', 'm', 'h', 'd', 'w'].includes(unitText.toLowerCase()) && unitText.length === 1) unit = unitText.toLowerCase() as TimeframeUnit;
  else return null;
  return normalizeTimeframe(Number(m[1]), unit);
}

/** The element `step` places from `current`, wrapping; the first when `current` is absent. */
export function cycleItem<T>(list: readonly T[], current: T, step: 1 | -1): T | undefined {
  if (list.length === 0) return undefined;
  const i = list.indexOf(current);
  if (i < 0) return list[0];
  return list[(i + step + list.length) % list.length];
}

/** Characters the quick-timeframe buffer admits after a digit started it. */
export function isQuickTimeframeChar(key: string): boolean {
  return key.length === 1 && /^[0-9smhdwoSMHDWO]$/.test(key);
}

/** The longest quick-timeframe buffer; a further character is swallowed. */
export const QUICK_TF_MAX = 5;

/** The grid presets in display order, with their label keys and key hints. */
export const LAYOUT_PRESET_LIST: readonly { id: GridPresetId; labelKey: string; hint: string }[] = [
  { id: '1', labelKey: 'settings.preset1', hint: '⌘1' },
  { id: '2H', labelKey: 'settings.preset2H', hint: '⌘2' },
  { id: '2V', labelKey: 'settings.preset2V', hint: '⌘⇧2' },
  { id: '4', labelKey: 'settings.preset4', hint: '⌘4' },
  { id: '6', labelKey: 'settings.preset6', hint: '⌘6' },
  { id: '8', labelKey: 'settings.preset8', hint: '⌘8' },
];

export type ShortcutColumn = 'nav' | 'draw' | 'layout';

export interface ShortcutRow {
  keys: string;
  /** Dictionary key of what the keys do. */
  textKey: string;
  column: ShortcutColumn;
}

/** The rows of the shortcuts dialog, in order. */
export const SHORTCUT_TABLE: readonly ShortcutRow[] = [
  { keys: 'A–Z', textKey: 'shortcuts.blindSearch', column: 'nav' },
  { keys: '⌘K', textKey: 'shortcuts.searchModal', column: 'nav' },
  { keys: '0–9 + ↵', textKey: 'shortcuts.quickTf', column: 'nav' },
  { keys: 'Space / ⇧Space', textKey: 'shortcuts.nextSymbol', column: 'nav' },
  { keys: 'Alt+T / Alt+H', textKey: 'shortcuts.trendHLine', column: 'draw' },
  { keys: 'Alt+J / Alt+V', textKey: 'shortcuts.hRayVLine', column: 'draw' },
  { keys: 'Alt+R / Alt+C', textKey: 'shortcuts.rayChannel', column: 'draw' },
  { keys: 'Alt+B / ⌥⇧R', textKey: 'shortcuts.rect', column: 'draw' },
  { keys: 'Alt+F / Alt+M', textKey: 'shortcuts.fibMeasure', column: 'draw' },
  { keys: 'Alt+A / Esc', textKey: 'shortcuts.textPointer', column: 'draw' },
  { keys: '⌘Z / ⌘⇧Z', textKey: 'shortcuts.undoRedo', column: 'draw' },
  { keys: 'Alt+Enter', textKey: 'shortcuts.maximize', column: 'layout' },
  { keys: '⌘1 / 2 / 4 / 6 / 8', textKey: 'shortcuts.gridPreset', column: 'layout' },
  { keys: '⌘T', textKey: 'shortcuts.newTab', column: 'layout' },
  { keys: 'Tab / ⇧Tab', textKey: 'shortcuts.cyclePane', column: 'layout' },
  { keys: '⌘B', textKey: 'shortcuts.toggleWatchlist', column: 'layout' },
];

/**
 * What the quick-timeframe display shows for a buffer, or null while it is empty: the
 * buffer and, when it parses, the arrow, the timeframe and the return sign (else the
 * display shows its hint instead).
 */
export function quickTimeframeHud(buffer: string): { buffer: string; parsed: string | null; preview: string | null } | null {
  if (buffer === '') return null;
  const parsed = parseQuickTimeframe(buffer);
  return { buffer, parsed, preview: parsed === null ? null : `→ ${parsed}  ↵` };
}
