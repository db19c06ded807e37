// Snapshots of drawings for the undo history: a deep copy expressed in the chart's
// current price adjustment, and the equality that decides whether an edit changed
// anything (an edit that changes nothing must not leave an undo step).

import { rebaseAnchor } from './drawing_model';
import type { DrawingBasisHistory, DrawingObject, DrawingPriceBasis, DrawingStyle } from './drawing_model';

/** None, a linear basis, or a raw adjustment history (an object with a `raw` list). */
export type DrawingAdjustment = DrawingPriceBasis | DrawingBasisHistory | null | undefined;

function isRaw(a: DrawingAdjustment): a is DrawingBasisHistory {
  return !!a && Array.isArray((a as DrawingBasisHistory).raw);
}

function isLinear(a: DrawingAdjustment): a is DrawingPriceBasis {
  return !!a && !isRaw(a) && typeof (a as DrawingPriceBasis).scale === 'number' && typeof (a as DrawingPriceBasis).offset === 'number';
}

/** Identical values, NaN equal to NaN, +0 and -0 different; lists by element; objects by
 *  their keys with defined values. */
export function deepEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const la = Array.isArray(a);
  if (la !== Array.isArray(b)) return false;
  if (la) {
    const x = a as unknown[];
    const y = b as unknown[];
    return x.length === y.length && x.every((v, i) => deepEqual(v, y[i]));
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const kx = Object.keys(x).filter((k) => x[k] !== undefined);
  const ky = Object.keys(y).filter((k) => y[k] !== undefined);
  return kx.length === ky.length && kx.every((k) => deepEqual(x[k], y[k]));
}

const orNull = (v: unknown) => (v === undefined ? null : v);

export function drawingsEqual(a: DrawingObject, b: DrawingObject): boolean {
  const sa = a.style;
  const sb = b.style;
  const dashA = sa.lineDash ?? [];
  const dashB = sb.lineDash ?? [];
  return (
    a.id === b.id &&
    orNull(a.name) === orNull(b.name) &&
    a.symbolId === b.symbolId &&
    a.kind === b.kind &&
    a.scaleMode === b.scaleMode &&
    orNull(a.adjBaseline) === orNull(b.adjBaseline) &&
    a.nativeBasis?.scale === b.nativeBasis?.scale &&
    a.nativeBasis?.offset === b.nativeBasis?.offset &&
    !!a.locked === !!b.locked &&
    !!a.hidden === !!b.hidden &&
    a.anchors.length === b.anchors.length &&
    a.visibleTimeframes.length === b.visibleTimeframes.length &&
    sa.color === sb.color &&
    sa.lineWidth === sb.lineWidth &&
    orNull(sa.fillColor) === orNull(sb.fillColor) &&
    orNull(sa.text) === orNull(sb.text) &&
    (['fib', 'vwap', 'profile', 'measurement', 'visibility', 'position', 'study', 'annotation', 'rectangle'] as const).every((k) =>
      deepEqual(sa[k], sb[k]),
    ) &&
    dashA.length === dashB.length &&
    dashA.every((v, i) => v === dashB[i]) &&
    a.visibleTimeframes.every((t, i) => t === b.visibleTimeframes[i]) &&
    a.anchors.every((p, i) => p.utcMs === b.anchors[i]!.utcMs && p.price === b.anchors[i]!.price)
  );
}

/** A deep copy whose anchor prices are expressed in the chart's current adjustment. */
export function cloneDrawing(d: DrawingObject, adjustment: DrawingAdjustment): DrawingObject {
  const native = d.nativeBasis;
  let anchors = d.anchors.map((a) => ({ ...a }));
  let basis: DrawingPriceBasis | undefined = native ? { ...native } : undefined;
  if (isRaw(adjustment)) {
    anchors = d.anchors.map((a) => rebaseAnchor(a, native, adjustment));
    const own = adjustment.basis;
    if (adjustment.raw!.length > 0 && own) basis = { ...own };
  } else if (isLinear(adjustment)) {
    if (native && (native.scale !== adjustment.scale || native.offset !== adjustment.offset)) {
      anchors = d.anchors.map((a) => ({
        ...a,
        price: ((a.price - native.offset) / native.scale) * adjustment.scale + adjustment.offset,
      }));
    }
    if (native) basis = { scale: adjustment.scale, offset: adjustment.offset };
  }
  const s = d.style;
  const style: DrawingStyle = { color: s.color, lineWidth: s.lineWidth };
  if (s.lineDash && s.lineDash.length > 0) style.lineDash = [...s.lineDash];
  if (s.fillColor !== undefined && s.fillColor !== null) style.fillColor = s.fillColor;
  if (s.text !== undefined && s.text !== null) style.text = s.text;
  if (s.fib) style.fib = { ...s.fib, ...(s.fib.levels ? { levels: s.fib.levels.map((l) => ({ ...l })) } : {}) };
  if (s.vwap) style.vwap = { ...s.vwap, ...(s.vwap.bands ? { bands: s.vwap.bands.map((b) => ({ ...b })) } : {}) };
  if (s.visibility) style.visibility = s.visibility.map((v) => ({ ...v }));
  for (const k of ['rectangle', 'annotation', 'position', 'measurement', 'study', 'profile'] as const) {
    if (s[k]) (style as unknown as Record<string, unknown>)[k] = { ...(s[k] as object) };
  }
  const copy: DrawingObject = {
    id: d.id,
    symbolId: d.symbolId,
    kind: d.kind,
    anchors,
    scaleMode: d.scaleMode,
    visibleTimeframes: [...d.visibleTimeframes],
    style,
    locked: !!d.locked,
    hidden: !!d.hidden,
    revision: d.revision,
  };
  if (d.name !== undefined && d.name !== null) copy.name = d.name;
  if (basis) copy.nativeBasis = basis;
  if (typeof d.adjBaseline === 'number' && Number.isFinite(d.adjBaseline) && !isRaw(adjustment)) copy.adjBaseline = d.adjBaseline;
  return copy;
}
