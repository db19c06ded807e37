/// <reference types="node" />
// The core's shared drawing cases (named prices, bar indexes, rebased anchors), read by the
// front end's tests from the file the core's own tests read. Test-only: never imported by
// the application.
import { readFileSync } from 'node:fs';
import type { DrawingBasisHistory, DrawingObject, DrawingPriceBasis, LogicalAnchor } from '.';

export interface PriceCase {
  what: string;
  drawing: Partial<DrawingObject>;
  prices: number[];
  anchorIndices: Array<number | null>;
  targetIndex: number;
  adjRatio: number;
  expected: Record<string, number>;
}

export interface BarIndexCase {
  what: string;
  times: number[];
  target: number;
  intervalMs: number;
  expected: number | null;
}

export interface RebaseCase {
  what: string;
  anchor: LogicalAnchor;
  nativeBasis?: DrawingPriceBasis;
  history: DrawingBasisHistory;
  expected: LogicalAnchor;
}

export interface Fixtures {
  baseDrawing: DrawingObject;
  prices: PriceCase[];
  barIndex: BarIndexCase[];
  rebase: RebaseCase[];
}

export const fixtures: Fixtures = JSON.parse(
  readFileSync(new URL('../../../libs/math/tests/drawing_price_fixtures.json', import.meta.url), 'utf8'),
);

