import { describe, expect, it } from 'vitest';
import { editorLevels, levelSwatches, profileReader, replaceAt, vwapBands } from './kind_inputs';
import { testDrawing } from './test_drawing';
import type { FibLevel } from '../../chart-engine/drawing_model';

const level = (key: string, ratio: number, enabled: boolean, color?: string): FibLevel => ({ key, ratio, enabled, ...(color ? { color } : {}) });

describe('the level editor', () => {
  it.each([
    // A retracement offers its seven levels and seventeen spare slots, switched off.
    { kind: 'Fib', rows: 24, on: 7 },
    { kind: 'FibExtension', rows: 9, on: 9 },
    { kind: 'FibTimeZone', rows: 10, on: 10 },
    { kind: 'GannFan', rows: 9, on: 9 },
    { kind: 'GannBox', rows: 5, on: 5 },
  ])('$kind without stored levels shows $rows rows, $on of them on', ({ kind, rows, on }) => {
    const levels = editorLevels(testDrawing(kind));
    expect(levels).toHaveLength(rows);
    expect(levels.filter((l) => l.enabled)).toHaveLength(on);
  });

  it('shows stored levels as copies, an empty list as no rows', () => {
    const stored = [level('a', 0.5, true)];
    const d = testDrawing('Fib', { fib: { levels: stored } });
    const shown = editorLevels(d);
    shown[0]!.ratio = 9;
    expect(stored[0]!.ratio).toBe(0.5);
    expect(editorLevels(testDrawing('Fib', { fib: { levels: [] } }))).toEqual([]);
  });

  it('colours each row as the chart draws it, by its place among the enabled levels', () => {
    const rows = [level('half', 0.5, true), level('zero', 0, true), level('one', 1, false, '#ff0000'), level('top', 0.618, true, 'red'), level('off', 2, false)];
    const d = testDrawing('Fib', { color: '#26a69a' });
    // 0.5 is second of three enabled: a palette colour; 0 is first: the drawing's colour;
    // a disabled row keeps its own colour, else the drawing's; a colour the picker cannot
    // show falls back to grey.
    expect(levelSwatches(d, rows)).toEqual(['#ef5350', '#26a69a', '#ff0000', '#94a3b8', '#26a69a']);
    expect(levelSwatches(testDrawing('Fib', { color: '#26a69a', fib: { oneColor: '#123456' } }), rows)).toEqual(['#123456', '#123456', '#ff0000', '#123456', '#26a69a']);
  });

  it('changes one row and keeps the others', () => {
    const rows = [level('a', 0, true), level('b', 1, true)];
    const next = replaceAt(rows, 1, { enabled: false });
    expect(next).toEqual([rows[0], level('b', 1, false)]);
    expect(next[0]).toBe(rows[0]);
    expect(rows[1]!.enabled).toBe(true);
  });
});

describe('VWAP bands and profile options', () => {
  it('edits the three default bands until bands are stored', () => {
    expect(vwapBands({}).map((b) => [b.multiplier, b.enabled])).toEqual([
      [1, false],
      [2, false],
      [3, false],
    ]);
    const stored = [{ enabled: true, multiplier: 1.5, upper: true, lower: false, fill: false, color: '#111111' }];
    const bands = vwapBands({ bands: stored });
    bands[0]!.multiplier = 4;
    expect(stored[0]!.multiplier).toBe(1.5);
  });

  it('reads a missing profile option as its fallback, a stored false as false', () => {
    const get = profileReader({ histogram: false, size: 0 });
    expect([get('histogram', true), get('size', 36), get('width', 45)]).toEqual([false, 0, 45]);
  });
});
