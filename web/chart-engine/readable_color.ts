// The colour a study is drawn in on a pane. A study keeps the colour it was given (the
// catalog's default or the user's pick), but a colour chosen for one theme can vanish on
// the other: ADX's near-white line on the light theme's white pane. Where the contrast
// with the pane background falls under MIN_STUDY_CONTRAST, the drawn colour is moved
// towards the theme's text colour until it reads; every other colour is drawn as given.
// Contrast is the WCAG ratio of relative luminances.

/** Below this ratio against the pane background a study's colour is not drawn as given. */
export const MIN_STUDY_CONTRAST = 1.5;

/** The ratio a replaced colour is brought to: WCAG's minimum for graphics, so a line that
 *  had to be replaced is clearly seen rather than only just. */
export const REPLACED_STUDY_CONTRAST = 3;

export interface Rgba {
  r: number;
  g: number;
  b: number;
  /** 0 to 1. */
  a: number;
}

const HEX = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const FUNCTIONAL = /^rgba?\(\s*([\d.]+%?)\s*[,\s]\s*([\d.]+%?)\s*[,\s]\s*([\d.]+%?)\s*(?:[,/]\s*([\d.]+%?)\s*)?\)$/i;

function channel(text: string): number {
  const v = text.endsWith('%') ? (parseFloat(text) / 100) * 255 : parseFloat(text);
  return Math.max(0, Math.min(255, v));
}

function alpha(text: string | undefined): number {
  if (text === undefined) return 1;
  const v = text.endsWith('%') ? parseFloat(text) / 100 : parseFloat(text);
  return Number.isFinite(v) ? Math.max(0, Math.min(1, v)) : 1;
}

/** A "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", "rgb(…)" or "rgba(…)" colour; null for any
 *  other text (named colours among them), which is then drawn as given. */
export function parseColor(text: string): Rgba | null {
  const s = text.trim();
  const hex = HEX.exec(s);
  if (hex) {
    let h = hex[1]!;
    if (h.length <= 4) h = [...h].map((c) => c + c).join('');
    const at = (i: number) => parseInt(h.slice(i, i + 2), 16);
    return { r: at(0), g: at(2), b: at(4), a: h.length === 8 ? at(6) / 255 : 1 };
  }
  const fn = FUNCTIONAL.exec(s);
  if (fn) return { r: channel(fn[1]!), g: channel(fn[2]!), b: channel(fn[3]!), a: alpha(fn[4]) };
  return null;
}

/** What a translucent colour looks like over an opaque background. */
function over(c: Rgba, bg: Rgba): Rgba {
  return { r: c.r * c.a + bg.r * (1 - c.a), g: c.g * c.a + bg.g * (1 - c.a), b: c.b * c.a + bg.b * (1 - c.a), a: 1 };
}

function linear(v: number): number {
  const c = v / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** WCAG relative luminance of an opaque colour, 0 (black) to 1 (white). */
export function relativeLuminance(c: Rgba): number {
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

/** The WCAG contrast ratio of two opaque colours, 1 to 21. */
function ratio(a: Rgba, b: Rgba): number {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** The contrast of `color` as it is seen over the opaque `background`; null when either
 *  is a colour text we do not read. */
export function contrastRatio(color: string, background: string): number | null {
  const c = parseColor(color);
  const bg = parseColor(background);
  if (!c || !bg) return null;
  const base = { ...bg, a: 1 };
  return ratio(over(c, base), base);
}

const mix = (a: Rgba, b: Rgba, t: number): Rgba => ({ r: a.r + (b.r - a.r) * t, g: a.g + (b.g - a.g) * t, b: a.b + (b.b - a.b) * t, a: 1 });
const BLACK: Rgba = { r: 0, g: 0, b: 0, a: 1 };
const WHITE: Rgba = { r: 255, g: 255, b: 255, a: 1 };

function readable(color: string, background: string, towards: string | undefined): string {
  const c = parseColor(color);
  const parsedBg = parseColor(background);
  if (!c || !parsedBg) return color;
  const bg = { ...parsedBg, a: 1 };
  const seen = over(c, bg);
  if (ratio(seen, bg) >= MIN_STUDY_CONTRAST) return color;
  // The theme's text colour keeps the shade in the theme's own tint; a text colour that
  // does not itself stand out enough gives way to black or white, whichever is further.
  const text = towards ? parseColor(towards) : null;
  let end = text ? over(text, bg) : null;
  if (!end || ratio(end, bg) < REPLACED_STUDY_CONTRAST) end = ratio(BLACK, bg) >= ratio(WHITE, bg) ? BLACK : WHITE;
  // The least mix that reaches the contrast keeps most of the colour's own hue. The
  // replaced colour is opaque: a faint colour cannot be both translucent and readable.
  let lo = 0;
  let hi = 1;
  for (let k = 0; k < 24; k++) {
    const mid = (lo + hi) / 2;
    if (ratio(mix(seen, end, mid), bg) >= REPLACED_STUDY_CONTRAST) hi = mid;
    else lo = mid;
  }
  // Whole channels can fall just short of the ratio the exact mix reached.
  const whole = (t: number): Rgba => {
    const m = mix(seen, end, t);
    return { r: Math.round(m.r), g: Math.round(m.g), b: Math.round(m.b), a: 1 };
  };
  let out = whole(hi);
  for (let t = hi; ratio(out, bg) < REPLACED_STUDY_CONTRAST && t < 1; ) {
    t = Math.min(1, t + 1 / 255);
    out = whole(t);
  }
  const hex = (v: number) => v.toString(16).padStart(2, '0');
  return `#${hex(out.r)}${hex(out.g)}${hex(out.b)}`;
}

const cache = new Map<string, string>();

/**
 * The colour to draw `color` in over `background`: `color` itself (the same text) when it
 * stands out enough, else a shade of it towards `towards` (the theme's text colour) that
 * does. Colours this cannot read are drawn as given.
 */
export function readableColor(color: string, background: string, towards?: string): string {
  const key = `${color}\n${background}\n${towards ?? ''}`;
  const hit = cache.get(key);
  if (hit !== undefined) return hit;
  const out = readable(color, background, towards);
  // Frames ask for the same few colours again and again; a bound keeps a page that has
  // seen many picks from holding them all.
  if (cache.size >= 512) cache.clear();
  cache.set(key, out);
  return out;
}

/** A study colour as the chart `theme` draws it on its panes. */
export function studyColor(theme: { background: string; textPrimary: string }, color: string): string {
  return readableColor(color, theme.background, theme.textPrimary);
}
