// Small labelled inputs of the settings dialog. Number fields keep what is typed and
// write only a value that passes their bounds; a refused text writes nothing.

import { useEffect, useState, type ReactNode } from 'react';
import { parseBoundedNumber } from './settings_logic';
import { normaliseColour } from './style_edit';

export function NumField(p: {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number | 'any';
  disabled?: boolean;
  ariaLabel?: string;
  onValue: (v: number) => void;
}) {
  const step = p.step ?? 1;
  const [text, setText] = useState(String(p.value));
  // A value changed from outside (a template, another input) shows here.
  useEffect(() => {
    setText((t) => (parseBoundedNumber(t, p.min, p.max, step) === p.value ? t : String(p.value)));
  }, [p.value, p.min, p.max, step]);
  return (
    <label className="ds-field">
      <span>{p.label}</span>
      <input
        type="number"
        aria-label={p.ariaLabel ?? p.label}
        min={p.min}
        max={p.max}
        step={step}
        value={text}
        disabled={p.disabled}
        onChange={(e) => {
          setText(e.target.value);
          const v = parseBoundedNumber(e.target.value, p.min, p.max, step);
          if (v !== undefined) p.onValue(v);
        }}
      />
    </label>
  );
}

export function Check(p: { label: ReactNode; checked: boolean; disabled?: boolean; ariaLabel?: string; onChange: (on: boolean) => void }) {
  return (
    <label className="ds-check">
      <input type="checkbox" aria-label={p.ariaLabel} checked={p.checked} disabled={p.disabled} onChange={(e) => p.onChange(e.target.checked)} />
      <span>{p.label}</span>
    </label>
  );
}

export function Choice<T extends string>(p: {
  label: string;
  value: T;
  options: ReadonlyArray<readonly [T, string] | readonly [T, string, boolean]>;
  onChange: (v: T) => void;
}) {
  return (
    <label className="ds-field">
      <span>{p.label}</span>
      <select aria-label={p.label} value={p.value} onChange={(e) => p.onChange(e.target.value as T)}>
        {p.options.map(([v, text, disabled]) => (
          <option key={v} value={v} disabled={disabled === true}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

export function ColourField(p: { label: string; value: string | undefined; fallback: string; disabled?: boolean; onChange: (c: string) => void }) {
  return (
    <label className="ds-field">
      <span>{p.label}</span>
      <input type="color" aria-label={p.label} disabled={p.disabled} value={normaliseColour(p.value, p.fallback)} onChange={(e) => p.onChange(e.target.value)} />
    </label>
  );
}
