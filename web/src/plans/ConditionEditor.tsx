// The condition editor: one node of a plan's condition tree, drawn recursively. A group
// combines its members (all, any, in sequence) and lets the user add, remove and reorder
// them; a test compares two operands. Every edit builds a new node with the pure edits of
// condition_edit and hands it up; the only state kept here is which member of a group is
// being dragged, and the text of a tolerance field while it is typed.

import { useEffect, useState, type DragEvent } from 'react';
import { usePreferences } from '../workspace/i18n/preferences';
import {
  appendCondition, appendGroup, draggedIndex, moveMember, moveMemberUp, removeMember, replaceMember, setGroupOp, setTestType,
  showsWickNote, toleranceAbsText, tolerancePctText, withToleranceAbs, withTolerancePct, type ReferenceChoice,
} from './condition_edit';
import { ReferenceSelect } from './ReferenceSelect';
import { isGroup, type Condition, type ConditionGroup, type ConditionTest, type GroupOp, type TestType } from '../model/plans';
import './plan_editors.css';

export interface ConditionEditorProps {
  node: Condition;
  choices: readonly ReferenceChoice[];
  onChange: (next: Condition) => void;
}

export function ConditionEditor({ node, choices, onChange }: ConditionEditorProps) {
  return isGroup(node) ? <GroupEditor group={node} choices={choices} onChange={onChange} /> : <TestEditor test={node} choices={choices} onChange={onChange} />;
}

const GROUP_OPS: readonly [GroupOp, string][] = [
  ['AND', 'planCondition.opAll'],
  ['OR', 'planCondition.opAny'],
  ['SEQUENCE', 'planCondition.opSequence'],
];

const TEST_TYPES: readonly [TestType, string][] = [
  ['CROSS_UP', 'planCondition.testCrossUp'],
  ['CROSS_DOWN', 'planCondition.testCrossDown'],
  ['TOUCH', 'planCondition.testTouch'],
  ['GT', 'planCondition.testAbove'],
  ['LT', 'planCondition.testBelow'],
  ['BETWEEN', 'planCondition.testBetween'],
];

function GroupEditor({ group, choices, onChange }: { group: ConditionGroup; choices: readonly ReferenceChoice[]; onChange: (next: Condition) => void }) {
  const { t } = usePreferences();
  // Only this group's rows take a drop, and only while one of its own members is dragged:
  // a member of a nested group must not land in the enclosing one, nor the other way round.
  const [dragging, setDragging] = useState<number | null>(null);
  const many = group.conditions.length > 1;

  const onDragOver = (e: DragEvent) => {
    if (dragging === null) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'move';
  };
  const onDrop = (e: DragEvent, to: number) => {
    if (dragging === null) return;
    e.preventDefault();
    e.stopPropagation();
    const from = draggedIndex(e.dataTransfer.getData('text/plain'), group.conditions.length) ?? dragging;
    setDragging(null);
    if (from !== to) onChange(moveMember(group, from, to));
  };

  return (
    <div className="plan-group">
      <div className="plan-group-tools">
        <select aria-label={t('planCondition.combineConditions')} value={group.op} onChange={(e) => onChange(setGroupOp(group, e.target.value as GroupOp))}>
          {GROUP_OPS.map(([op, text]) => (
            <option key={op} value={op}>
              {t(text)}
            </option>
          ))}
        </select>
        <button type="button" className="plan-add" onClick={() => onChange(appendCondition(group))}>
          {t('planCondition.addCondition')}
        </button>
        <button type="button" className="plan-add" onClick={() => onChange(appendGroup(group))}>
          {t('planCondition.addGroup')}
        </button>
      </div>
      {group.conditions.map((member, i) => (
        <div
          // Members carry no identity of their own; rows are their positions.
          key={i}
          className={`plan-group-row${dragging === i ? ' dragging' : ''}`}
          onDragOver={onDragOver}
          onDrop={(e) => onDrop(e, i)}
        >
          <div className="plan-group-member">
            <ConditionEditor node={member} choices={choices} onChange={(m) => onChange(replaceMember(group, i, m))} />
          </div>
          {many && (
            <div className="plan-row-actions">
              <span
                className="plan-drag"
                draggable
                // A pointer affordance only: "↑" is the way to reorder from the keyboard.
                title={t('planCondition.dragToReorder')}
                onDragStart={(e) => {
                  e.stopPropagation();
                  e.dataTransfer.setData('text/plain', String(i + 1));
                  e.dataTransfer.effectAllowed = 'move';
                  setDragging(i);
                }}
                onDragEnd={() => setDragging(null)}
              >
                ⠿
              </span>
              <button
                type="button"
                className="plan-row-up"
                disabled={i === 0}
                aria-label={t('planCondition.moveConditionUp')}
                title={t('planCondition.moveConditionUp')}
                onClick={() => onChange(moveMemberUp(group, i))}
              >
                ↑
              </button>
              <button
                type="button"
                className="plan-row-remove"
                aria-label={t('planCondition.removeCondition')}
                title={t('planCondition.removeCondition')}
                onClick={() => onChange(removeMember(group, i))}
              >
                ×
              </button>
            </div>
          )}
        </div>
      ))}
    </div>
  );
}

function TestEditor({ test, choices, onChange }: { test: ConditionTest; choices: readonly ReferenceChoice[]; onChange: (next: Condition) => void }) {
  const { t } = usePreferences();
  return (
    <div className="plan-test">
      <div className="plan-comparison">
        <ReferenceSelect
          value={test.left}
          onChange={(left) => onChange({ ...test, left })}
          choices={choices}
          label={t('planCondition.compareLeft')}
          exclude={[test.right, test.upper]}
        />
        <select className="plan-op" aria-label={t('planCondition.comparison')} value={test.type} onChange={(e) => onChange(setTestType(test, e.target.value as TestType))}>
          {TEST_TYPES.map(([type, text]) => (
            <option key={type} value={type}>
              {t(text)}
            </option>
          ))}
        </select>
        <ReferenceSelect value={test.right} onChange={(right) => onChange({ ...test, right })} choices={choices} label={t('planCondition.compareRight')} exclude={[test.left]} />
        {test.type === 'BETWEEN' && test.upper && (
          <ReferenceSelect value={test.upper} onChange={(upper) => onChange({ ...test, upper })} choices={choices} label={t('planCondition.rangeEnd')} exclude={[test.left]} />
        )}
      </div>
      {test.type === 'TOUCH' && (
        <div className="plan-tolerance">
          <label>
            <span>{t('planCondition.absoluteTolerance')}</span>
            <DraftNumber shown={toleranceAbsText(test)} min={0} placeholder="0" onText={(text) => onChange(withToleranceAbs(test, text))} />
          </label>
          <label>
            <span>{t('planCondition.tolerance')}</span>
            <DraftNumber shown={tolerancePctText(test)} min={0} onText={(text) => onChange(withTolerancePct(test, text))} />
          </label>
        </div>
      )}
      {showsWickNote(test) && (
        <p className="plan-note">
          {t('planCondition.wickNote')}
        </p>
      )}
    </div>
  );
}

const asNumber = (text: string): number => {
  const v = Number(text);
  return text.trim() === '' || !Number.isFinite(v) ? 0 : v;
};

/**
 * A tolerance field. Zero is shown as an empty field, so the text being typed is kept
 * while it reads as the stored value: otherwise the "0" of "0.2" would be wiped at once.
 * A change from elsewhere (another member moved into this row, say) replaces the text.
 */
function DraftNumber({ shown, onText, min, placeholder }: { shown: string; onText: (text: string) => void; min?: number; placeholder?: string }) {
  const [text, setText] = useState(shown);
  useEffect(() => {
    setText((current) => (asNumber(current) === asNumber(shown) ? current : shown));
  }, [shown]);
  return (
    <input
      type="number"
      step="any"
      min={min}
      placeholder={placeholder}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onText(e.target.value);
      }}
    />
  );
}
