// Style edits shared by the floating toolbar, the context menu, the object tree and the
// settings dialog: colour forms, the fill that follows its line, width and dash choices,
// and the small placement and label rules of those surfaces. No React, no DOM.
//
//   normaliseColour('rgba(255, 0, 0, 0.5)', '#000000');   // '#ff0000'
//   fillWithAlpha(rect, '#00ff00');                        // 'rgba(0, 255, 0, 0.14)'
//   lineColourPatch(rect, '#ff0000');                      // { color, fillColor? }

import { isVisibleOnTimeframe } from '../../chart-engine/drawing_model';
import type { DrawingObject, DrawingStyle } from '../../chart-engine/drawing_model';
import type { Translate } from '../workspace/i18n/translate';

export const FALLBACK_LINE_COLOUR = '#38bdf8';
export const DEFAULT_FILL_OPACITY = 0.14;

// Kinds whose fill is translucent over the chart.
export const FILL_COLOUR_KINDS: ReadonlySet<string> = new Set([
  'Rect', 'Ellipse', 'Triangle', 'Channel', 'Pitchfork', 'XABCD', 'RotatedRect', 'Circle', 'Arc', 'Curve', 'DoubleCurve', 'Polyline',
]);

const HEX6 = /^#[0-9a-fA-F]{6}$/;
const HEX3 = /^#([0-9a-fA-F])([0-9a-fA-F])([0-9a-fA-F])$/;
const RGB = /^rgba?\(\s*(-?\d+)\s*,\s*(-?\d+)\s*,\s*(-?\d+)\s*(?:,\s*[^)]*)?\)$/i;
const RGBA_ALPHA = /^rgba\(\s*(-?\d+)\s*,\s*(-?\d+)\s*,\s*(-?\d+)\s*,\s*([^)\s]+)\s*\)$/i;

const hex2 = (n: number): string => Math.min(255, Math.max(0, n)).toString(16).padStart(2, '0');

/** The colour as #rrggbb for a colour input, or the fallback when it has no such form. */
export function normaliseColour(colour: string | null | undefined, fallback: string): string {
  const text = (colour ?? '').trim();
  if (text === '') return fallback;
  if (HEX6.test(text)) return text;
  const short = HEX3.exec(text);
  if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`;
  const rgb = RGB.exec(text);
  if (rgb) return `#${hex2(Number(rgb[1]))}${hex2(Number(rgb[2]))}${hex2(Number(rgb[3]))}`;
  return fallback;
}

/** The alpha of an rgba() colour when it is a finite number in [0, 1). */
export function rgbaAlpha(colour: string | null | undefined): number | undefined {
  const m = RGBA_ALPHA.exec((colour ?? '').trim());
  if (!m) return undefined;
  const a = Number(m[4]);
  return Number.isFinite(a) && a >= 0 && a < 1 ? a : undefined;
}

/** The fill to store for a chosen #rrggbb: it keeps the drawing's current transparency. */
export function fillWithAlpha(drawing: Pick<DrawingObject, 'kind' | 'style'>, hex: string): string {
  const style = drawing.style;
  let alpha: number | undefined;
  if (style.fillColor) alpha = rgbaAlpha(style.fillColor);
  else if (FILL_COLOUR_KINDS.has(drawing.kind) && style.rectangle?.opacity === undefined) alpha = DEFAULT_FILL_OPACITY;
  if (alpha === undefined || !HEX6.test(hex)) return hex;
  const r = parseInt(hex.slice(1, 3), 16);
  const g = parseInt(hex.slice(3, 5), 16);
  const b = parseInt(hex.slice(5, 7), 16);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

export type StylePatch = { style: DrawingStyle };

/**
 * The style after a new line colour. A fill that matched the old line colour follows the
 * new one with its own transparency, so recolouring a box keeps its tint.
 */
export function withLineColour(drawing: Pick<DrawingObject, 'kind' | 'style'>, colour: string, hasFill: boolean): DrawingStyle {
  const style = drawing.style;
  const next: DrawingStyle = { ...style, color: colour };
  if (
    hasFill &&
    FILL_COLOUR_KINDS.has(drawing.kind) &&
    style.fillColor &&
    normaliseColour(style.fillColor, '').toLowerCase() === normaliseColour(style.color, '').toLowerCase() &&
    normaliseColour(style.fillColor, '') !== ''
  ) {
    next.fillColor = fillWithAlpha(drawing, colour);
  }
  return next;
}

export function withFillColour(drawing: Pick<DrawingObject, 'kind' | 'style'>, colour: string): DrawingStyle {
  return { ...drawing.style, fillColor: fillWithAlpha(drawing, colour) };
}

// ---- widths and dashes -------------------------------------------------------------------

export const WIDTH_CHOICES: readonly number[] = [1, 1.5, 2, 3];

/** The toolbar's widths with an unusual current width slotted in, ascending. */
export function widthChoices(current: number | undefined): number[] {
  const list = [...WIDTH_CHOICES];
  if (typeof current === 'number' && Number.isFinite(current) && current > 0 && !list.includes(current)) list.push(current);
  return list.sort((a, b) => a - b);
}

export type DashKey = 'solid' | 'dash' | 'dot';

// Solid is an empty pattern, not a missing one: a style patch without a pattern leaves the
// drawing's dash as it is, so only an explicit empty list can take a dash away.
export const DASH_PATTERNS: Readonly<Record<DashKey, readonly number[]>> = {
  solid: [],
  dash: [6, 4],
  dot: [2, 3],
};

/** Any stored pattern reads back as one of three: short first dashes are dots. */
export function dashKeyOf(pattern: readonly number[] | null | undefined): DashKey {
  if (!pattern || pattern.length === 0) return 'solid';
  return (pattern[0] ?? 0) <= 2.5 ? 'dot' : 'dash';
}

export type DashName = 'solid' | 'dashed' | 'dotted';

export function dashNameOfPattern(pattern: readonly number[] | null | undefined): DashName {
  const k = dashKeyOf(pattern);
  return k === 'solid' ? 'solid' : k === 'dot' ? 'dotted' : 'dashed';
}

export function patternOfDashName(name: string): number[] {
  return name === 'dotted' ? [2, 3] : name === 'dashed' ? [6, 4] : [];
}

/** The style with the chosen pattern; solid is written as an empty pattern (see above). */
export function withDash(style: DrawingStyle, pattern: readonly number[]): DrawingStyle {
  return { ...style, lineDash: [...pattern] };
}

// ---- surfaces -----------------------------------------------------------------------------

export const CONTEXT_MENU_WIDTH = 214;

/** The context menu's top-left corner, pulled inside the window. */
export function contextMenuPlacement(x: number, y: number, win: { width: number; height: number }): { left: number; top: number } {
  return {
    left: Math.max(8, Math.min(win.width - 224, x)),
    top: Math.max(8, Math.min(win.height - 324, y)),
  };
}

/** The code part of a symbol id ("CRYPTO:BINANCE:BTCUSDT" → "BTCUSDT"). */
export function symbolCode(symbolId: string): string {
  return symbolId.split(':')[2] ?? symbolId;
}

/** The object tree row's second line. */
export function treeRowDetail(
  drawing: DrawingObject,
  timeframe: string,
  kindName: string,
  t: Translate,
): string {
  let text = `${kindName} · ${drawing.scaleMode}`;
  if (drawing.locked) text += ` · ${t('draw.treeLocked')}`;
  if (drawing.hidden) text += ` · ${t('draw.treeHidden')}`;
  if (!isVisibleOnTimeframe(drawing, timeframe)) text += ` · TF(${(drawing.visibleTimeframes ?? []).join(',')})`;
  return text;
}

/** What a row or tag calls the drawing: its name, else its text (tree only), else its kind. */
export function drawingTitle(drawing: DrawingObject, kindName: string, withText = false): string {
  const name = drawing.name?.trim();
  if (name) return name;
  if (withText) {
    const text = drawing.style?.text?.trim();
    if (text) return text;
  }
  return kindName;
}
