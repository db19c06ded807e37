// Line icons of the drawing tools on an 18 x 18 grid, drawn in the text colour. The
// common tools have their own drawing; the others share one per family.

import type { ReactElement } from 'react';
import { drawingFamilyOf } from '../../chart-engine/drawing_model';

const dots = (...pts: Array<[number, number]>) => pts.map(([x, y], i) => <circle key={i} cx={x} cy={y} r="1.3" fill="currentColor" />);

const OWN: Readonly<Record<string, ReactElement>> = {
  TrendLine: <><path d="M4 14L14 4" />{dots([4, 14], [14, 4])}</>,
  Ray: <><path d="M4 14L16 3" />{dots([4, 14])}</>,
  ExtendedLine: <path d="M2 16L16 2" />,
  InfoLine: <><path d="M4 14L14 4" /><path d="M9 14h6" /></>,
  HLine: <path d="M2 9h14" />,
  HRay: <><path d="M4 9h12" />{dots([4, 9])}</>,
  VLine: <path d="M9 2v14" />,
  CrossLine: <path d="M2 9h14M9 2v14" />,
  Channel: <path d="M2 12L12 3M6 15L16 6" />,
  Pitchfork: <path d="M3 15L9 9M9 9l6-5M9 9l6 0M9 9l6 5" />,
  Fib: <path d="M3 3h12M3 7h12M3 11h12M3 15h12" />,
  FibExtension: <path d="M3 15L8 5l4 6M10 3h6M10 8h6M10 13h6" />,
  FibTimeZone: <path d="M3 3v12M6 3v12M10 3v12M15 3v12" />,
  LongPosition: <><path d="M3 9h12" /><rect x="4" y="3" width="10" height="6" fill="currentColor" opacity=".25" /></>,
  ShortPosition: <><path d="M3 9h12" /><rect x="4" y="9" width="10" height="6" fill="currentColor" opacity=".25" /></>,
  AnchoredVWAP: <path d="M3 14c3-1 4-8 7-8s3 5 5 4" />,
  FixedRangeVP: <path d="M4 3v12M4 4h8M4 7h11M4 10h6M4 13h9" />,
  AnchoredVP: <path d="M14 3v12M14 4H6M14 7H3M14 10H8M14 13H5" />,
  PriceRange: <path d="M4 3h10M4 15h10M9 4v10M7 6l2-2 2 2" />,
  DateRange: <path d="M3 4v10M15 4v10M4 9h10M12 7l2 2-2 2" />,
  Measure: <><rect x="3.5" y="4" width="11" height="10" /><path d="M9 6v6M6 9h6" /></>,
  Brush: <path d="M3 14c2-3 3 1 5-2s2-5 4-6 3 0 3 0" />,
  Highlighter: <path d="M3 13c3-2 5 0 7-2s3-4 5-5" strokeWidth="3" opacity=".6" />,
  ArrowLine: <path d="M4 14L14 4M9 4h5v5" />,
  Rect: <rect x="3.5" y="5" width="11" height="8" />,
  Ellipse: <ellipse cx="9" cy="9" rx="6.5" ry="4.5" />,
  Triangle: <path d="M9 3.5L15 14.5H3z" />,
  Polyline: <path d="M3 13l3-7 4 5 5-7" />,
  Path: <path d="M3 13l3-7 4 5 5-7M13 4h2v2" />,
  Circle: <circle cx="9" cy="9" r="5.5" />,
  Text: <path d="M4 4h10M9 4v11" />,
  XABCD: <path d="M2 13l4-9 3 6 4-7 3 10" />,
  ElliottImpulse: <path d="M2 14l3-5 2 2 4-7 2 3 3-4" />,
  ElliottCorrection: <path d="M3 4l4 8 4-4 4 7" />,
};

const FAMILY: Readonly<Record<string, ReactElement>> = {
  annotation: <path d="M3.5 4h11v7H8l-3 3v-3H3.5z" />,
  advancedLine: <path d="M2 13L16 5M2 9l4-2" />,
  pattern: <path d="M2 13l4-7 3 4 4-6 3 8" />,
  fibGann: <path d="M3 15L15 3M3 15l12-6M3 15l6-12" />,
  shape: <path d="M4 13l5-9 5 9z" />,
  core: <path d="M4 14L14 4" />,
};

export function ToolIcon({ kind, size = 16 }: { kind: string; size?: number }) {
  const family = drawingFamilyOf(kind) ?? 'core';
  const shape = OWN[kind] ?? FAMILY[family] ?? FAMILY['core'];
  const width = family === 'shape' ? 1.4 : 1.35;
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 18 18"
      fill="none"
      stroke="currentColor"
      strokeWidth={width}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      data-kind={kind}>
      {shape}
    </svg>
  );
}

export function MagnetIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 18 18" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" aria-hidden="true">
      <path d="M4 3v6a5 5 0 0 0 10 0V3M4 6h3M11 6h3M7 3v6a2 2 0 0 0 4 0V3" />
    </svg>
  );
}

export function UndoIcon({ redo = false }: { redo?: boolean }) {
  return (
    <svg width="16" height="16" viewBox="0 0 18 18" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" style={redo ? { transform: 'scaleX(-1)' } : undefined}>
      <path d="M6 4L3 7l3 3M3 7h8a4 4 0 0 1 0 8H8" />
    </svg>
  );
}
