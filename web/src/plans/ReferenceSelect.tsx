// The picker of one side of a price test: a fixed value, a bar value or a reference from
// the chart. The options come from `referenceOptions`; this component only draws them and
// turns a choice back into an operand. While the operand is a number, its input follows.

import { usePreferences } from '../workspace/i18n/preferences';
import { operandForChoice, referenceOptions, type ReferenceChoice } from './condition_edit';
import { isNum, isRef, type Operand } from '../model/plans';
import './plan_editors.css';

export interface ReferenceSelectProps {
  value: Operand;
  onChange: (next: Operand) => void;
  /** References offered from the chart the plan was opened from (indicators, drawing lines). */
  choices: readonly ReferenceChoice[];
  /** The accessible name of the picker; the number input is named after it. */
  label: string;
  /** Operands this side must not equal, so a value is never compared with itself. */
  exclude?: readonly (Operand | null | undefined)[];
}

export function ReferenceSelect({ value, onChange, choices, label, exclude = [] }: ReferenceSelectProps) {
  const { t } = usePreferences();
  const options = referenceOptions(value, choices, exclude, t);
  const plain = options.filter((o) => o.group !== 'chart');
  const chart = options.filter((o) => o.group === 'chart');
  const selected = isRef(value) ? value.ref : 'number';
  const shownNumber = isNum(value) && Number.isFinite(value.value) ? value.value : '';

  return (
    <span className="plan-value">
      <select aria-label={label} value={selected} onChange={(e) => onChange(operandForChoice(e.target.value))}>
        {plain.map((o) => (
          <option key={o.value} value={o.value} disabled={o.disabled}>
            {o.label}
          </option>
        ))}
        {chart.length > 0 && (
          <optgroup label={t('planCondition.chartReferences')}>
            {chart.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </optgroup>
        )}
      </select>
      {isNum(value) && (
        // A number (not its text) goes back to the input, so a half-typed "0." or "-" is
        // left alone while it reads as the same value.
        <input
          type="number"
          step="any"
          required
          aria-label={t('planCondition.valueOf', { label })}
          value={shownNumber}
          onChange={(e) => onChange({ value: e.target.value.trim() === '' ? Number.NaN : Number(e.target.value) })}
        />
      )}
    </span>
  );
}
