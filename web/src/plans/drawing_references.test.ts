import { describe, expect, it } from 'vitest';
import type { DrawingObject } from '../../chart-engine/drawing_model';
import { drawingPlanReferences, drawingReferenceLabel, firstDrawingPlanReference } from './drawing_references';
import { translatorFor } from '../workspace/i18n/translate';

const drawing = (kind: string, levels?: object[]): DrawingObject =>
  ({ id: 'd1', kind, anchors: [], style: levels ? { fib: { levels } } : {} } as unknown as DrawingObject);

describe('drawingPlanReferences', () => {
  it.each<[string, DrawingObject, string[]]>([
    ['rectangle without its mid line', drawing('Rect'), ['drawing:d1:upper', 'drawing:d1:lower']],
    ['channel', drawing('Channel'), ['drawing:d1:upper', 'drawing:d1:mid', 'drawing:d1:lower']],
    ['horizontal line', drawing('HLine'), ['drawing:d1:main']],
    ['fib with enabled levels only', drawing('Fib', [{ key: 'fib_0.618', ratio: 0.618, enabled: true }, { key: 'fib_1', ratio: 1, enabled: false }]), ['drawing:d1:fib_0.618']],
    ['text note', drawing('Text'), []],
  ])('%s', (_n, d, want) => {
    expect(drawingPlanReferences(d)).toEqual(want);
    expect(firstDrawingPlanReference(d)).toBe(want[0] ?? null);
  });
});

describe('drawingReferenceLabel', () => {
  const fib = drawing('Fib', [{ key: 'fib_0.618', ratio: 0.618, enabled: true, text: 'Golden' }, { key: 'fib_0.5', ratio: 0.5, enabled: true, text: '  ' }]);
  it.each<[DrawingObject, string, string, string]>([
    [fib, 'drawing:d1:main', '主线', 'Main'],
    [fib, 'drawing:d1:fib_0.618', 'Golden (0.618)', 'Golden (0.618)'],
    [fib, 'drawing:d1:fib_0.5', 'Fib 0.5', 'Fib 0.5'],
    [fib, 'drawing:d1:fib_2.618', 'Fib 2.618', 'Fib 2.618'],
    [drawing('Rect'), 'drawing:d1:upper', '上边界', 'Upper'],
    [drawing('Channel'), 'drawing:d1:lower', '下轨', 'Lower'],
    [drawing('Channel'), 'drawing:d1:mid', '中轨', 'Mid'],
    [drawing('Channel'), 'drawing:d1:other', 'other', 'other'],
  ])('%s %s', (d, reference, zh, en) => {
    expect(drawingReferenceLabel(d, reference, translatorFor('zh'))).toBe(zh);
    expect(drawingReferenceLabel(d, reference, translatorFor('en'))).toBe(en);
  });
});
