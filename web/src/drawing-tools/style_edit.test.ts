import { describe, expect, it } from 'vitest';
import {
  contextMenuPlacement,
  dashKeyOf,
  dashNameOfPattern,
  fillWithAlpha,
  normaliseColour,
  patternOfDashName,
  treeRowDetail,
  widthChoices,
  withDash,
  withLineColour,
} from './style_edit';
import { testDrawing } from './test_drawing';
import { translate } from '../workspace/i18n/translate';
import type { DrawingStyle } from '../../chart-engine/drawing_model';

const drawing = testDrawing;

describe('normaliseColour', () => {
  it.each([
    ['#A1b2C3', '#A1b2C3'],
    ['  #abc ', '#aabbcc'],
    ['rgb(255, 0, 16)', '#ff0010'],
    ['RGBA(300, -5, 7, 0.5)', '#ff0007'],
    ['rgba(1,2,3)', '#010203'],
    ['rgb(1.5, 2, 3)', '#123456'],
    ['red', '#123456'],
    ['#abcd', '#123456'],
    ['', '#123456'],
    [undefined, '#123456'],
  ])('%s → %s', (input, expected) => {
    expect(normaliseColour(input as string | undefined, '#123456')).toBe(expected);
  });
});

describe('fillWithAlpha', () => {
  it.each([
    ['keeps the alpha of an rgba fill', drawing('Rect', { fillColor: 'rgba(38, 166, 154, 0.3)' }), '#ff0000', 'rgba(255, 0, 0, 0.3)'],
    ['default alpha for a fill-set kind without fill', drawing('Triangle'), '#00ff00', 'rgba(0, 255, 0, 0.14)'],
    ['no alpha when the rectangle sets an opacity', drawing('Rect', { rectangle: { opacity: 50 } }), '#00ff00', '#00ff00'],
    ['opaque for a kind outside the set', drawing('Text'), '#00ff00', '#00ff00'],
    ['opaque for an opaque fill', drawing('Rect', { fillColor: '#112233' }), '#00ff00', '#00ff00'],
    ['alpha 1 is not translucent', drawing('Rect', { fillColor: 'rgba(1, 2, 3, 1)' }), '#00ff00', '#00ff00'],
    ['input not #rrggbb is kept', drawing('Rect'), '#0f0', '#0f0'],
  ])('%s', (_what, d, hex, expected) => {
    expect(fillWithAlpha(d, hex)).toBe(expected);
  });
});

describe('line colour with a following fill', () => {
  it.each([
    ['a fill of the line colour follows', drawing('Rect', { fillColor: 'rgba(38, 166, 154, 0.14)' }), { color: '#ff0000', fillColor: 'rgba(255, 0, 0, 0.14)' }],
    ['a fill of another colour stays', drawing('Rect', { fillColor: 'rgba(1, 2, 3, 0.14)' }), { color: '#ff0000', fillColor: 'rgba(1, 2, 3, 0.14)' }],
    ['no fill stays absent', drawing('Rect'), { color: '#ff0000' }],
    ['a kind outside the fill set keeps its fill', drawing('Text', { fillColor: '#26A69A' }), { color: '#ff0000', fillColor: '#26A69A' }],
  ])('%s', (_what, d, expected) => {
    const s = withLineColour(d, '#ff0000', true);
    expect({ color: s.color, fillColor: s.fillColor }).toEqual({ fillColor: undefined, ...expected });
  });
});

describe('width and dash', () => {
  it.each([
    [1, [1, 1.5, 2, 3]],
    [1.2, [1, 1.2, 1.5, 2, 3]],
    [5, [1, 1.5, 2, 3, 5]],
    [0.5, [0.5, 1, 1.5, 2, 3]],
    [Number.NaN, [1, 1.5, 2, 3]],
  ])('width %s lists %j', (current, expected) => {
    expect(widthChoices(current)).toEqual(expected);
  });

  it.each([
    [undefined, 'solid', 'solid'],
    [[], 'solid', 'solid'],
    [[4, 4], 'dash', 'dashed'],
    [[3, 3], 'dash', 'dashed'],
    [[2, 3], 'dot', 'dotted'],
    [[2.5, 9], 'dot', 'dotted'],
    [[6, 4], 'dash', 'dashed'],
  ])('pattern %j reads back as %s', (pattern, key, name) => {
    expect(dashKeyOf(pattern)).toBe(key);
    expect(dashNameOfPattern(pattern)).toBe(name);
  });

  it('writes dotted as 2,3 and solid as an empty pattern', () => {
    const style: DrawingStyle = { color: '#fff', lineWidth: 1, lineDash: [3, 3] };
    expect(withDash(style, patternOfDashName('dotted')).lineDash).toEqual([2, 3]);
    expect(withDash(style, patternOfDashName('solid')).lineDash).toEqual([]);
    expect(patternOfDashName('dashed')).toEqual([6, 4]);
  });
});

describe('context menu and tree rows', () => {
  it.each([
    [100, 100, { left: 100, top: 100 }],
    [1000, 700, { left: 776, top: 476 }],
    [-20, 2, { left: 8, top: 8 }],
  ])('places a menu opened at %s,%s', (x, y, expected) => {
    expect(contextMenuPlacement(x, y, { width: 1000, height: 800 })).toEqual(expected);
  });

  it.each([
    ['plain', {}, 'Rectangle · LINEAR'],
    ['locked and hidden', { locked: true, hidden: true }, 'Rectangle · LINEAR · LOCKED · HIDDEN'],
    ['listed on other timeframes', { visibleTimeframes: ['1h', '4h'] }, 'Rectangle · LINEAR · TF(1h,4h)'],
    ['listed on this timeframe', { visibleTimeframes: ['15m'] }, 'Rectangle · LINEAR'],
  ])('details a %s row', (_what, extra, expected) => {
    expect(treeRowDetail(drawing('Rect', {}, extra), '15m', 'Rectangle', (key) => translate('en', key))).toBe(expected);
  });
});
