// The edits the condition editor makes, without React: each returns a new node and never
// changes the one it was given, so the editor holds no plan state of its own.

import { defaultConditionFor, describeOperand, sameReference } from './plan_helpers';
import type { Translate } from '../workspace/i18n/translate';
import { isGroup, isNum, isRef } from '../model/plans';
import type { Condition, ConditionGroup, ConditionTest, GroupOp, Operand, TestType } from '../model/plans';

export const appendCondition = (group: ConditionGroup): ConditionGroup => ({ ...group, conditions: [...group.conditions, defaultConditionFor()] });

export const appendGroup = (group: ConditionGroup): ConditionGroup => ({
  ...group,
  conditions: [...group.conditions, { op: 'AND', conditions: [defaultConditionFor()] }],
});

export const setGroupOp = (group: ConditionGroup, op: GroupOp): ConditionGroup => ({ ...group, op });

export const replaceMember = (group: ConditionGroup, index: number, member: Condition): ConditionGroup => ({
  ...group,
  conditions: group.conditions.map((c, i) => (i === index ? member : c)),
});

/** A dragged member dropped on another row of its group takes that row's position. */
export function moveMember(group: ConditionGroup, from: number, to: number): ConditionGroup {
  const n = group.conditions.length;
  if (from === to || from < 0 || to < 0 || from >= n || to >= n) return group;
  const conditions = [...group.conditions];
  const [moved] = conditions.splice(from, 1);
  conditions.splice(to, 0, moved!);
  return { ...group, conditions };
}

/** "↑": swaps a member with the one above; the first member stays. */
export const moveMemberUp = (group: ConditionGroup, index: number): ConditionGroup => (index <= 0 ? group : moveMember(group, index, index - 1));

export function removeMember(group: ConditionGroup, index: number): ConditionGroup {
  if (index < 0 || index >= group.conditions.length) return group;
  return { ...group, conditions: group.conditions.filter((_, i) => i !== index) };
}

/** A drag carries the member's 1-based position as text; anything else is no drag of ours. */
export function draggedIndex(text: string, count: number): number | null {
  if (!/^\d+$/.test(text.trim())) return null;
  const position = Number(text.trim());
  return position >= 1 && position <= count ? position - 1 : null;
}

/** BETWEEN keeps an upper bound or gets an empty one; any other comparison has none. */
export function setTestType(test: ConditionTest, type: TestType): ConditionTest {
  if (type === 'BETWEEN') return { ...test, type, upper: test.upper ?? { value: Number.NaN } };
  const { upper: _upper, ...rest } = test;
  return { ...rest, type };
}

/** The percentage field shows the stored fraction × 100 to 12 significant digits; 0 shows empty. */
export function tolerancePctText(test: ConditionTest): string {
  const pct = test.tolerancePct ?? 0;
  if (!Number.isFinite(pct) || pct === 0) return '';
  return String(Number((pct * 100).toPrecision(12)));
}

export function toleranceAbsText(test: ConditionTest): string {
  const abs = test.toleranceAbs ?? 0;
  return !Number.isFinite(abs) || abs === 0 ? '' : String(abs);
}

const fieldNumber = (text: string): number => {
  const v = Number(text);
  return text.trim() === '' || !Number.isFinite(v) ? 0 : v;
};

/** Emptying a field stores 0; the percentage is stored as a fraction (0.2 % is 0.002). */
export const withTolerancePct = (test: ConditionTest, text: string): ConditionTest => ({ ...test, tolerancePct: fieldNumber(text) / 100 });
export const withToleranceAbs = (test: ConditionTest, text: string): ConditionTest => ({ ...test, toleranceAbs: fieldNumber(text) });

export interface ReferenceChoice {
  ref: string;
  label: string;
}

export interface ReferenceOption {
  value: string;
  label: string;
  disabled?: boolean;
  group?: 'chart';
}

const BASE_CHOICES: readonly [string, string][] = [
  ['price:last', 'planDescribe.lastPrice'],
  ['bar:close', 'planCondition.barClose'],
  ['bar:open', 'planCondition.barOpen'],
  ['bar:high', 'planCondition.barHigh'],
  ['bar:low', 'planCondition.barLow'],
  ['bar:volume', 'planCondition.barVolume'],
];

/**
 * The options of a reference picker, in order. Choices that would compare a value with
 * itself (the excluded operands) are left out; a current reference that is not offered
 * stays visible as a disabled option saying why.
 */
export function referenceOptions(value: Operand, chartChoices: readonly ReferenceChoice[], exclude: readonly (Operand | null | undefined)[], t: Translate): ReferenceOption[] {
  const excluded = (r: string) => exclude.some((o) => sameReference({ ref: r }, o));
  const base = BASE_CHOICES.filter(([r]) => !excluded(r)).map(([r, key]) => ({ value: r, label: t(key) }));
  const chart = chartChoices.filter((c) => !excluded(c.ref)).map((c) => ({ value: c.ref, label: c.label, group: 'chart' as const }));
  const options: ReferenceOption[] = [];
  if (isRef(value) && ![...base, ...chart].some((o) => o.value === value.ref)) {
    const label = excluded(value.ref)
      ? t('planCondition.chooseDifferent')
      : value.ref.startsWith('indicator:')
        ? describeOperand(value, t)
        : t('planCondition.referenceUnavailable');
    options.push({ value: value.ref, label, disabled: true });
  }
  options.push({ value: 'number', label: t('planCondition.fixedValue') }, ...base, ...chart);
  return options;
}

/** The operand a picker choice stands for: "number" is an empty number to fill in. */
export const operandForChoice = (choice: string): Operand => (choice === 'number' ? { value: Number.NaN } : { ref: choice });

/** A last-price touch against a level also fires on a wick at bar close; the editor says so. */
export function showsWickNote(node: Condition): boolean {
  if (isGroup(node) || node.type !== 'TOUCH') return false;
  if (!isRef(node.left) || node.left.ref !== 'price:last') return false;
  return isNum(node.right) || (isRef(node.right) && node.right.ref.startsWith('drawing:'));
}
