// Drawing snapshots for the controller and its undo history: every drawing handed in or
// out is a fresh copy with its prices in the chart's current price basis, and an edit
// that leaves a drawing equal to what it was makes no history step.

import {
  rebaseAnchor,
  type DrawingBasisHistory,
  type DrawingObject,
  type DrawingPriceBasis,
  type DrawingStyle,
} from '../../src/drawing-tools';

export type DrawingAdjustment = DrawingPriceBasis | DrawingBasisHistory | null | undefined;

export function isBasisHistory(a: DrawingAdjustment): a is DrawingBasisHistory {
  return typeof a === 'object' && a !== null && Array.isArray((a as DrawingBasisHistory).raw);
}

function isLinearBasis(a: DrawingAdjustment): a is DrawingPriceBasis {
  return typeof a === 'object' && a !== null && !isBasisHistory(a) && Number.isFinite((a as DrawingPriceBasis).scale);
}

const shallow = <T extends object>(v: T | undefined): T | undefined => (v === undefined || v === null ? undefined : { ...v });

function copyStyle(s: DrawingStyle): DrawingStyle {
  const out: DrawingStyle = { color: s.color, lineWidth: s.lineWidth };
  if (Array.isArray(s.lineDash) && s.lineDash.length > 0) out.lineDash = [...s.lineDash];
  if (s.fillColor !== undefined && s.fillColor !== null) out.fillColor = s.fillColor;
  if (s.text !== undefined && s.text !== null) out.text = s.text;
  if (s.fib) {
    out.fib = { ...s.fib };
    if (Array.isArray(s.fib.levels)) out.fib.levels = s.fib.levels.map((l) => ({ ...l }));
  }
  if (s.vwap) {
    out.vwap = { ...s.vwap };
    if (Array.isArray(s.vwap.bands)) out.vwap.bands = s.vwap.bands.map((b) => ({ ...b }));
  }
  if (Array.isArray(s.visibility)) out.visibility = s.visibility.map((r) => ({ ...r }));
  const rest = ['rectangle', 'annotation', 'position', 'measurement', 'study', 'profile'] as const;
  for (const k of rest) {
    const v = shallow(s[k] as object | undefined);
    if (v !== undefined) (out as unknown as Record<string, unknown>)[k] = v;
  }
  return out;
}

export function cloneDrawing(d: DrawingObject, adjustment?: DrawingAdjustment): DrawingObject {
  const raw = isBasisHistory(adjustment);
  const linear = isLinearBasis(adjustment);
  const native = d.nativeBasis;
  let anchors = (d.anchors ?? []).map((a) => ({ ...a }));
  let basis: DrawingPriceBasis | undefined = native ? { ...native } : undefined;
  if (raw) {
    anchors = (d.anchors ?? []).map((a) => rebaseAnchor(a, native, adjustment));
    const own = adjustment.raw && adjustment.raw.length > 0 ? adjustment.basis ?? undefined : native;
    basis = own ? { ...own } : undefined;
  } else if (linear) {
    if (native && (native.scale !== adjustment.scale || native.offset !== adjustment.offset)) {
      anchors = anchors.map((a) => ({ ...a, price: ((a.price - native.offset) / native.scale) * adjustment.scale + adjustment.offset }));
    }
    basis = native ? { scale: adjustment.scale, offset: adjustment.offset } : undefined;
  }
  const out: DrawingObject = {
    id: d.id,
    symbolId: d.symbolId,
    kind: d.kind,
    anchors,
    scaleMode: d.scaleMode,
    visibleTimeframes: Array.isArray(d.visibleTimeframes) ? [...d.visibleTimeframes] : [],
    style: copyStyle(d.style ?? { color: '#38bdf8', lineWidth: 1 }),
    locked: !!d.locked,
    hidden: !!d.hidden,
    revision: d.revision,
  };
  if (d.name !== undefined && d.name !== null) out.name = d.name;
  if (!raw && typeof d.adjBaseline === 'number' && Number.isFinite(d.adjBaseline)) out.adjBaseline = d.adjBaseline;
  if (basis) out.nativeBasis = basis;
  return out;
}

export function deepEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((v, i) => deepEqual(v, bb[i]));
  }
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  const ka = Object.keys(ra).filter((k) => ra[k] !== undefined);
  const kb = Object.keys(rb).filter((k) => rb[k] !== undefined);
  return ka.length === kb.length && ka.every((k) => deepEqual(ra[k], rb[k]));
}

const opt = (v: unknown) => (v === null ? undefined : v);

export function drawingsEqual(a: DrawingObject, b: DrawingObject): boolean {
  if (a.id !== b.id || opt(a.name) !== opt(b.name) || a.symbolId !== b.symbolId || a.kind !== b.kind) return false;
  if (a.scaleMode !== b.scaleMode || opt(a.adjBaseline) !== opt(b.adjBaseline)) return false;
  if (a.nativeBasis?.scale !== b.nativeBasis?.scale || a.nativeBasis?.offset !== b.nativeBasis?.offset) return false;
  if (!!a.locked !== !!b.locked || !!a.hidden !== !!b.hidden) return false;
  const sa = a.style ?? ({} as DrawingStyle);
  const sb = b.style ?? ({} as DrawingStyle);
  if (sa.color !== sb.color || sa.lineWidth !== sb.lineWidth || opt(sa.fillColor) !== opt(sb.fillColor) || opt(sa.text) !== opt(sb.text)) return false;
  for (const k of ['fib', 'vwap', 'profile', 'measurement', 'visibility', 'position', 'study', 'annotation', 'rectangle'] as const) {
    if (!deepEqual(sa[k], sb[k])) return false;
  }
  const da = sa.lineDash ?? [];
  const db = sb.lineDash ?? [];
  if (da.length !== db.length || da.some((v, i) => v !== db[i])) return false;
  const ta = a.visibleTimeframes ?? [];
  const tb = b.visibleTimeframes ?? [];
  if (ta.length !== tb.length || ta.some((v, i) => v !== tb[i])) return false;
  if (a.anchors.length !== b.anchors.length) return false;
  return a.anchors.every((p, i) => p.utcMs === b.anchors[i]!.utcMs && p.price === b.anchors[i]!.price);
}
