import { describe, expect, it } from 'vitest';
import {
  appendCondition, appendGroup, draggedIndex, moveMember, moveMemberUp, operandForChoice, referenceOptions, removeMember,
  setTestType, showsWickNote, tolerancePctText, withToleranceAbs, withTolerancePct,
} from './condition_edit';
import { num, ref, touch } from './plan_fixture';
import type { ConditionGroup, ConditionTest } from '../model/plans';
import { translatorFor } from '../workspace/i18n/translate';

const group = (n: number): ConditionGroup => ({ op: 'SEQUENCE', conditions: Array.from({ length: n }, (_, i) => touch(i + 1)) });
const prices = (g: ConditionGroup) => g.conditions.map((c) => ((c as ConditionTest).right as { value: number }).value);

describe('group edits', () => {
  it('appends a condition and a nested AND group, leaving the original alone', () => {
    const g = group(1);
    const out = appendGroup(appendCondition(g));
    expect(g.conditions).toHaveLength(1);
    expect(out.conditions.slice(1)).toEqual([
      { type: 'TOUCH', left: ref('price:last'), right: num(Number.NaN) },
      { op: 'AND', conditions: [{ type: 'TOUCH', left: ref('price:last'), right: num(Number.NaN) }] },
    ]);
  });

  it.each<[string, (g: ConditionGroup) => ConditionGroup, number[]]>([
    ['drag first onto last', (g) => moveMember(g, 0, 3), [2, 3, 4, 1]],
    ['drag last onto second', (g) => moveMember(g, 3, 1), [1, 4, 2, 3]],
    ['drag out of range', (g) => moveMember(g, 0, 9), [1, 2, 3, 4]],
    ['up on the third', (g) => moveMemberUp(g, 2), [1, 3, 2, 4]],
    ['up on the first', (g) => moveMemberUp(g, 0), [1, 2, 3, 4]],
    ['remove the second', (g) => removeMember(g, 1), [1, 3, 4]],
  ])('%s', (_n, edit, want) => {
    expect(prices(edit(group(4)))).toEqual(want);
  });

  it.each<[string, number | null]>([['1', 0], ['4', 3], ['5', null], ['0', null], ['x', null], ['', null]])('drag text %j', (text, want) => {
    expect(draggedIndex(text, 4)).toBe(want);
  });
});

describe('test edits', () => {
  it('adds an empty upper bound for BETWEEN, keeps an existing one, and drops it otherwise', () => {
    const between = setTestType(touch(5), 'BETWEEN');
    expect(between.upper).toEqual(num(Number.NaN));
    expect(setTestType({ ...between, upper: num(9) }, 'BETWEEN').upper).toEqual(num(9));
    expect('upper' in setTestType({ ...between, upper: num(9) }, 'GT')).toBe(false);
  });

  it.each<[string, number, string]>([['0.2', 0.002, '0.2'], ['', 0, ''], ['1.5', 0.015, '1.5'], ['abc', 0, '']])('tolerance %j %%', (text, stored, shown) => {
    const t = withTolerancePct(touch(5), text);
    expect(t.tolerancePct).toBeCloseTo(stored, 15);
    expect(tolerancePctText(t)).toBe(shown);
  });

  it('stores an emptied absolute tolerance as 0', () => {
    expect(withToleranceAbs(touch(5), '').toleranceAbs).toBe(0);
    expect(withToleranceAbs(touch(5), '0.5').toleranceAbs).toBe(0.5);
  });

  it.each<[string, ConditionTest, boolean]>([
    ['last touches a number', touch(5), true],
    ['last touches a drawing', { type: 'TOUCH', left: ref('price:last'), right: ref('drawing:d1:main') }, true],
    ['close touches a number', { type: 'TOUCH', left: ref('bar:close'), right: num(5) }, false],
    ['last crosses a number', { type: 'CROSS_UP', left: ref('price:last'), right: num(5) }, false],
  ])('wick note: %s', (_n, t, want) => expect(showsWickNote(t)).toBe(want));
});

describe('referenceOptions', () => {
  const chart = [{ ref: 'indicator:ema_20_close:value', label: 'EMA 20' }, { ref: 'drawing:d1:main', label: 'Line' }];

  it('leaves out choices that compare a value with itself', () => {
    const opts = referenceOptions(num(5), chart, [ref('price:last'), ref('indicator:ema_20_close:value')], translatorFor('en'));
    expect(opts.map((o) => o.value)).toEqual(['number', 'bar:open', 'bar:high', 'bar:low', 'bar:volume', 'drawing:d1:main']);
    expect(opts.at(-1)).toMatchObject({ label: 'Line', group: 'chart' });
  });

  it.each<[string, string, string]>([
    ['an excluded current value', 'bar:close', 'Choose a different reference'],
    ['a missing indicator', 'indicator:boll_20_2_close:lower', 'BOLL(20, 2) LOWER'],
    ['a missing drawing', 'drawing:gone:main', 'Reference unavailable · choose another'],
  ])('keeps %s as a disabled first option', (_n, current, label) => {
    const opts = referenceOptions(ref(current), chart, [ref('price:last')], translatorFor('en'));
    expect(opts[0]).toEqual({ value: current, label, disabled: true });
  });

  it('names the options in Chinese', () => {
    const opts = referenceOptions(ref('drawing:gone:main'), [], [], translatorFor('zh'));
    expect(opts.slice(0, 3).map((o) => o.label)).toEqual(['原引用不可用，请重新选择', '固定数值', '最新价']);
    expect(operandForChoice('number')).toEqual(num(Number.NaN));
    expect(operandForChoice('bar:high')).toEqual(ref('bar:high'));
  });
});
