// A toolbar's or settings dialog's patch applied to a copy of a drawing. A position whose
// new anchors would put the target or the stop on the wrong side of the entry is refused.

import { positionDirection, type DrawingObject } from '../drawing_model';
import type { DrawingPatch } from './controller_types';

/** The drawing after `patch`, or undefined when the patch is refused. */
export function patchDrawing(before: DrawingObject, patch: DrawingPatch, copy: (d: DrawingObject) => DrawingObject): DrawingObject | undefined {
  const after = copy(before);
  if ('name' in patch) {
    const n = typeof patch.name === 'string' ? patch.name.trim() : '';
    if (n === '') delete after.name;
    else after.name = n;
  }
  if (patch.visibleTimeframes !== undefined) after.visibleTimeframes = [...patch.visibleTimeframes];
  if (patch.locked !== undefined) after.locked = !!patch.locked;
  if (patch.hidden !== undefined) after.hidden = !!patch.hidden;
  if (patch.anchors !== undefined) {
    if (before.kind === 'LongPosition' || before.kind === 'ShortPosition') {
      const a = patch.anchors;
      const dir = positionDirection(before.kind);
      if (a.length !== 3 || !((a[1]!.price - a[0]!.price) * dir > 0) || !((a[0]!.price - a[2]!.price) * dir > 0)) return undefined;
    }
    after.anchors = patch.anchors.map((a, i) => {
      const held = before.anchors[i];
      if (held && held.utcMs === a.utcMs && held.price === a.price) return { ...held };
      return { utcMs: a.utcMs, price: a.price };
    });
  }
  const s = patch.style;
  if (s) {
    const st = after.style as unknown as Record<string, unknown>;
    const src = s as Record<string, unknown>;
    for (const k of ['fib', 'vwap'] as const) if (k in s) st[k] = src[k] === undefined ? undefined : structuredClone(src[k]);
    for (const k of ['annotation', 'measurement', 'position', 'study', 'profile', 'rectangle'] as const) {
      if (k in s) st[k] = src[k] === undefined || src[k] === null ? undefined : { ...(src[k] as object) };
    }
    if ('visibility' in s) st.visibility = Array.isArray(s.visibility) ? s.visibility.map((r) => ({ ...r })) : undefined;
    for (const k of Object.keys(st)) if (st[k] === undefined) delete st[k];
    if (s.color !== undefined) after.style.color = s.color;
    if (s.lineWidth !== undefined) after.style.lineWidth = s.lineWidth;
    // An empty pattern is the choice of a solid line; a patch without one leaves the dash.
    if (Array.isArray(s.lineDash)) {
      if (s.lineDash.length > 0) after.style.lineDash = [...s.lineDash];
      else delete after.style.lineDash;
    }
    if ('fillColor' in s) {
      const f = typeof s.fillColor === 'string' ? s.fillColor.trim() : '';
      if (f === '') delete after.style.fillColor;
      else after.style.fillColor = f;
    }
    if ('text' in s) {
      if (s.text === undefined) delete after.style.text;
      else after.style.text = s.text;
    }
  }
  return after;
}
