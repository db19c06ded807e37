// What the fair-value-gap and market-structure indicators put on a chart, in bar indices
// and prices. Plain data: the indicator records carry it, the structure drawer reads it.

export type Direction = 'BULL' | 'BEAR';

export interface StructureZone {
  startIndex: number;
  endIndex: number;
  bottom: number;
  top: number;
  mid: number;
  direction: Direction;
  mitigated: boolean;
  kind: 'FVG' | 'OB';
  label: string;
  showMidline: boolean;
  confirmIndex?: number;
}

export interface StructureSegment {
  startIndex: number;
  endIndex: number;
  price: number;
  direction: Direction;
  label: 'BOS' | 'CHoCH';
  dashed: boolean;
  emphasized: boolean;
}

export interface StructureMarker {
  barIndex: number;
  price: number;
  label: string;
  direction: Direction;
  position: 'ABOVE' | 'BELOW';
}

export interface StructureOverlay {
  zones: StructureZone[];
  segments: StructureSegment[];
  markers: StructureMarker[];
}
