import { describe, expect, it } from 'vitest';
import { cycleItem, drawingToolForKey, layoutPresetForKey, parseQuickTimeframe, quickTimeframeHud, type KeyChord } from './key_maps';

function chord(spec: string): KeyChord {
  // "Ctrl+Shift+Digit2": modifiers, then the physical key code.
  const parts = spec.split('+');
  const code = parts.pop() ?? '';
  const has = (m: string) => parts.includes(m);
  return { code, key: code.replace(/^(Key|Digit)/, '').toLowerCase(), altKey: has('Alt'), ctrlKey: has('Ctrl'), metaKey: has('Meta'), shiftKey: has('Shift') };
}

describe('parseQuickTimeframe', () => {
  it.each([
    ['15', '15m'],
    ['60', '1h'],
    ['240', '4h'],
    ['90', '90m'],
    ['999', '999m'],
    ['1440', null],
    ['0', null],
    ['015', null],
    ['5M', '5M'],
    ['5m', '5m'],
    ['2mo', '2M'],
    ['2MO', '2M'],
    ['1mo', '1M'],
    ['mo', '1M'],
    ['1M', '1M'],
    ['M', '1M'],
    ['m', null],
    ['1H', '1h'],
    ['h', '1h'],
    ['D', '1d'],
    ['w', '1w'],
    ['60s', '1m'],
    ['24h', '1d'],
    ['7d', '1w'],
    ['3d', '3d'],
    ['1000m', null],
    ['  4h ', '4h'],
    ['', null],
    ['5x', null],
    ['5mm', null],
    ['h5', null],
  ])('%j gives %j', (text, expected) => {
    expect(parseQuickTimeframe(text)).toBe(expected);
  });
});

describe('layoutPresetForKey', () => {
  it.each([
    ['Ctrl+Digit1', '1'],
    ['Meta+Digit1', '1'],
    ['Ctrl+Digit2', '2H'],
    ['Ctrl+Shift+Digit2', '2V'],
    ['Meta+Shift+Digit2', '2V'],
    ['Ctrl+Shift+Digit4', '4'],
    ['Ctrl+Digit6', '6'],
    ['Meta+Digit8', '8'],
    ['Ctrl+Digit3', null],
    ['Ctrl+Alt+Digit2', null],
    ['Digit2', null],
    ['Shift+Digit2', null],
    ['Ctrl+Numpad2', null],
  ])('%s gives %j', (spec, expected) => {
    expect(layoutPresetForKey(chord(spec))).toBe(expected);
  });

  it('matches the physical key whatever character it produces', () => {
    // A French layout produces "é" on Digit2.
    expect(layoutPresetForKey({ ...chord('Ctrl+Digit2'), key: 'é' })).toBe('2H');
  });
});

describe('drawingToolForKey', () => {
  it.each([
    ['Alt+KeyT', 'TrendLine'],
    ['Alt+KeyH', 'HLine'],
    ['Alt+KeyJ', 'HRay'],
    ['Alt+KeyV', 'VLine'],
    ['Alt+KeyR', 'Ray'],
    ['Alt+KeyC', 'Channel'],
    ['Alt+KeyB', 'Rect'],
    ['Alt+KeyF', 'Fib'],
    ['Alt+KeyM', 'Measure'],
    ['Alt+KeyA', 'Text'],
    ['Alt+KeyX', 'POINTER'],
    ['Alt+Shift+KeyR', 'Rect'],
    ['Alt+Shift+KeyT', null],
    ['Alt+Ctrl+KeyT', null],
    ['Alt+Meta+KeyT', null],
    ['KeyT', null],
    ['Ctrl+KeyT', null],
    ['Alt+KeyQ', null],
  ])('%s gives %j', (spec, expected) => {
    expect(drawingToolForKey(chord(spec))).toBe(expected);
  });

  it('ignores the character Alt produces on the layout', () => {
    expect(drawingToolForKey({ ...chord('Alt+KeyT'), key: '†' })).toBe('TrendLine');
  });
});

describe('cycleItem', () => {
  const list = ['A', 'B', 'C'];
  it.each([
    ['C', 1, 'A'],
    ['A', -1, 'C'],
    ['A', 1, 'B'],
    ['B', -1, 'A'],
    ['D', 1, 'A'],
    ['D', -1, 'A'],
  ] as const)('from %s by %i gives %s', (current, step, expected) => {
    expect(cycleItem(list, current, step)).toBe(expected);
  });

  it('gives nothing for an empty list and the one element for a single one', () => {
    expect(cycleItem([], 'A', 1)).toBeUndefined();
    expect(cycleItem(['A'], 'A', 1)).toBe('A');
  });
});

describe('quickTimeframeHud', () => {
  it.each([
    ['', null],
    ['3', { buffer: '3', parsed: '3m', preview: '→ 3m  ↵' }],
    ['0', { buffer: '0', parsed: null, preview: null }],
    ['60', { buffer: '60', parsed: '1h', preview: '→ 1h  ↵' }],
    ['4h', { buffer: '4h', parsed: '4h', preview: '→ 4h  ↵' }],
    ['12345', { buffer: '12345', parsed: null, preview: null }],
  ])('%j shows %j', (buffer, expected) => {
    expect(quickTimeframeHud(buffer)).toEqual(expected);
  });
});
