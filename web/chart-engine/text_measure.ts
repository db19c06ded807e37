// Text widths for labels that are placed by their size: measured once on a canvas kept
// for that, estimated where there is no document.

import { estimateTextWidth } from './drawings/primitives';

// One map of measured text widths for the whole window, shared by every engine: drawing
// labels are measured on every pointer move by the hit test, and measuring text is the
// slow part of that. Emptied whole when full, which is cheaper than tracking age.
const textWidthCache = new Map<string, number>();
const TEXT_WIDTH_CACHE_SIZE = 512;
let measuringContext: CanvasRenderingContext2D | null | undefined;

export function measureTextCached(text: string, font: string): number {
  // A canvas of its own, never shown, so measuring sets no state on a drawing surface.
  if (measuringContext === undefined) measuringContext = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d');
  const c = measuringContext;
  if (!c) return estimateTextWidth(text);
  const key = `${font}\u0000${text}`;
  let w = textWidthCache.get(key);
  if (w === undefined) {
    c.font = font;
    w = c.measureText(text).width;
    if (textWidthCache.size >= TEXT_WIDTH_CACHE_SIZE) textWidthCache.clear();
    textWidthCache.set(key, w);
  }
  return w;
}
