// The custom formula editor: fields of one record, the source checked by the core 120 ms
// after typing pauses, the compiled parameters and outputs or the error with its line,
// five presets and a clickable quick reference. Saving goes through the core, which
// answers the stored record with its catalog entry for the shell to merge.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { CustomIndicatorRecord, SavedCustomFormula } from '../state/workspace_ops';
import * as api from '../commands';
import { Dialog } from '../components/Dialog';
import { coreErrorText } from '../workspace/i18n/core_message';
import { usePreferences } from '../workspace/i18n/preferences';
import {
  FIELD_LIMITS,
  appendLine,
  applyPreset,
  errorSummary,
  failedValidation,
  fieldsFromRecord,
  formulaPresets,
  formulaQuickReference,
  insertAt,
  lineNumberCount,
  plotTypeLabel,
  readValidation,
  recordToSave,
  referenceLinesChip,
  saveProblem,
  successSummary,
  type EditorFields,
  type FormulaValidation,
} from './formula_presets';
import './indicators.css';

export const VALIDATE_DELAY_MS = 120;

export interface FormulaEditorDialogProps {
  open: boolean;
  initialRecord: CustomIndicatorRecord | null;
  targetPaneHasIndicator?: boolean;
  onClose: () => void;
  onSaved: (saved: SavedCustomFormula, apply: boolean) => void;
}

export function FormulaEditorDialog({ open, initialRecord, targetPaneHasIndicator = false, onClose, onSaved }: FormulaEditorDialogProps) {
  const { locale, t } = usePreferences();
  const [fields, setFields] = useState<EditorFields>(() => fieldsFromRecord(initialRecord, locale));
  const [validation, setValidation] = useState<FormulaValidation | null>(null);
  const [validating, setValidating] = useState(false);
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const [saveError, setSaveError] = useState('');
  const [showRef, setShowRef] = useState(true);
  const sourceRef = useRef<HTMLTextAreaElement>(null);
  const gutterRef = useRef<HTMLDivElement>(null);
  const seq = useRef(0);

  // Filling: at each opening and for another record; a language change refills only
  // while the user has not edited anything, so typed work is never thrown away.
  const edited = useRef(false);
  const filledFor = useRef<{ open: boolean; record: CustomIndicatorRecord | null }>({ open: false, record: null });
  useEffect(() => {
    const before = filledFor.current;
    filledFor.current = { open, record: initialRecord };
    if (!open) return;
    const fresh = !before.open || before.record !== initialRecord;
    if (!fresh && edited.current) return;
    edited.current = false;
    setSaveError('');
    setFields(fieldsFromRecord(initialRecord, locale));
  }, [open, initialRecord, locale]);

  const edit = (patch: Partial<EditorFields>) => {
    edited.current = true;
    setFields((f) => ({ ...f, ...patch }));
  };

  // Validation 120 ms after the source last changed; only the newest answer counts.
  const source = fields.source;
  useEffect(() => {
    if (!open) return undefined;
    const n = ++seq.current;
    setValidating(true);
    const timer = window.setTimeout(() => {
      api.validateCustomIndicator(source).then(
        (answer) => {
          if (n !== seq.current) return;
          setValidation(readValidation(answer));
          setValidating(false);
        },
        (e: unknown) => {
          if (n !== seq.current) return;
          setValidation(failedValidation(e));
          setValidating(false);
        },
      );
    }, VALIDATE_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [open, source]);

  const valid = validation?.valid === true;
  const canSave = !saving && fields.name.trim() !== '' && valid;

  const save = useCallback(
    async (apply: boolean) => {
      if (savingRef.current) return;
      const problem = saveProblem(fields, locale);
      if (problem) {
        setSaveError(problem);
        return;
      }
      savingRef.current = true;
      setSaving(true);
      setSaveError('');
      try {
        const answer = await api.saveCustomIndicator(recordToSave(fields));
        onSaved(answer as unknown as SavedCustomFormula, apply);
        onClose();
      } catch (e) {
        setSaveError(coreErrorText(e, t));
      } finally {
        savingRef.current = false;
        setSaving(false);
      }
    },
    [fields, locale, onClose, onSaved, t],
  );

  // Escape is the frame's; the save keys are this dialog's wherever the focus is.
  const keyState = useRef({ valid, save });
  keyState.current = { valid, save };
  useEffect(() => {
    if (!open) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && (e.key === 's' || e.key === 'S' || e.key === 'Enter')) {
        e.preventDefault();
        e.stopPropagation();
        if (keyState.current.valid) void keyState.current.save(true);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open]);

  if (!open) return null;

  const insert = (text: string) => {
    const el = sourceRef.current;
    if (!el) {
      edit({ source: appendLine(fields.source, text) });
      return;
    }
    const { source: next, caret } = insertAt(el.value, el.selectionStart, el.selectionEnd, text);
    edit({ source: next });
    window.requestAnimationFrame(() => {
      el.focus();
      el.setSelectionRange(caret, caret);
    });
  };

  const errorLine = validation && !validation.valid ? validation.error?.line ?? null : null;
  const lines = lineNumberCount(fields.source);
  const isStored = fields.id !== '';

  let diagnostics: ReactNode = null;
  if (!validation) {
    if (validating) diagnostics = <div className="qx-fe-diag-line">{t('formula.validating')}</div>;
  } else if (validation.valid) {
    const refs = (validation.referenceLines ?? []).map((r) => r.value);
    diagnostics = (
      <>
        <div className="qx-fe-diag-line">{successSummary(validation, locale)}</div>
        <div className="qx-fe-chips">
          {(validation.params ?? []).map((p) => (
            <span key={`p-${p.key}`} className="qx-fe-chip" data-param={p.key}>
              {`${p.label ?? p.key}=${String(p.defaultValue)}`}
            </span>
          ))}
          {(validation.outputs ?? []).map((o) => (
            <span key={`o-${o.key}`} className="qx-fe-chip" data-output={o.key}>
              <span className="qx-ind-swatch" style={{ background: o.defaultColor }} />
              {o.label ?? o.key} <em>{plotTypeLabel(o.plotType, locale)}</em>
            </span>
          ))}
          {validation.bandFill ? <span className="qx-fe-chip">{t('formula.bandFill')}</span> : null}
          {refs.length > 0 && <span className="qx-fe-chip">{referenceLinesChip(refs, locale)}</span>}
        </div>
      </>
    );
  } else if (validation.error) {
    diagnostics = <div className="qx-fe-diag-line">{errorSummary(validation.error, locale)}</div>;
  }
  const diagState = validation ? (validation.valid ? 'ok' : 'error') : 'none';

  const primaryText = saving
    ? t('formula.compiling')
    : isStored && targetPaneHasIndicator
      ? t('formula.saveUpdate')
      : t('formula.saveAdd');

  return (
    <Dialog
        onClose={onClose}
        className="qx-fe"
        label={t('formula.dialog')}
        onMouseDown={(e) => e.stopPropagation()}>
        <div className="qx-ind-head">
          <strong>{isStored ? t('formula.editTitle') : t('formula.newTitle')}</strong>
          <span className="qx-ind-pill">{t('formula.enginePill')}</span>
          <span className="qx-ind-spacer" />
          <button type="button" className={`qx-btn${showRef ? ' active' : ''}`} aria-pressed={showRef} onClick={() => setShowRef((s) => !s)}>
            {t('formula.functions')}
          </button>
          <button type="button" className="qx-kbd qx-ind-esc" onClick={onClose}>
            ESC
          </button>
        </div>
        <div className="qx-fe-main">
          <div className="qx-fe-left">
            <div className="qx-fe-fields">
              <label className="qx-ind-field">
                <span>{t('formula.name')}</span>
                <input
                  className="qx-input"
                  value={fields.name}
                  maxLength={FIELD_LIMITS.name}
                  placeholder={t('formula.namePlaceholder')}
                  onChange={(e) => edit({ name: e.target.value })}
                />
              </label>
              <label className="qx-ind-field">
                <span>{t('formula.shortName')}</span>
                <input
                  className="qx-input"
                  value={fields.shortName}
                  maxLength={FIELD_LIMITS.shortName}
                  placeholder="MA_CROSS"
                  onChange={(e) => edit({ shortName: e.target.value })}
                />
              </label>
              <div className="qx-ind-field" role="group" aria-label={t('formula.placement')}>
                <span>{t('formula.placement')}</span>
                <span className="qx-fe-segment">
                  <button type="button" className={`qx-btn${fields.placement === 'MAIN' ? ' active' : ''}`} onClick={() => edit({ placement: 'MAIN' })}>
                    {t('formula.placeMain')}
                  </button>
                  <button
                    type="button"
                    className={`qx-btn${fields.placement === 'SUB_PANE' ? ' active' : ''}`}
                    onClick={() => edit({ placement: 'SUB_PANE' })}>
                    {t('formula.placeSub')}
                  </button>
                </span>
              </div>
              <label className="qx-ind-field">
                <span>{t('formula.notes')}</span>
                <input
                  className="qx-input"
                  value={fields.description}
                  maxLength={FIELD_LIMITS.description}
                  placeholder={t('formula.notesPlaceholder')}
                  onChange={(e) => edit({ description: e.target.value })}
                />
              </label>
            </div>
            <div className="qx-fe-presets">
              <span>{t('formula.presets')}</span>
              {formulaPresets.map((p) => (
                <button
                  key={p.shortName}
                  type="button"
                  className="qx-btn qx-fe-preset"
                  data-preset={p.shortName}
                  title={t(p.description)}
                  onClick={() => {
                    edited.current = true;
                    setFields((f) => applyPreset(f, p, locale));
                    setSaveError('');
                  }}>
                  {t(p.name)}
                </button>
              ))}
            </div>
            <div className="qx-fe-editor">
              <div className="qx-fe-gutter" ref={gutterRef} aria-hidden="true">
                {Array.from({ length: lines }, (_, i) => (
                  <div key={i} className={errorLine === i + 1 ? 'qx-fe-lineno error' : 'qx-fe-lineno'}>
                    {i + 1}
                  </div>
                ))}
              </div>
              <textarea
                ref={sourceRef}
                className="qx-fe-source"
                aria-label={t('formula.source')}
                spellCheck={false}
                autoCapitalize="off"
                autoCorrect="off"
                autoComplete="off"
                value={fields.source}
                onChange={(e) => edit({ source: e.target.value })}
                onScroll={(e) => {
                  if (gutterRef.current) gutterRef.current.scrollTop = e.currentTarget.scrollTop;
                }}
                onKeyDown={(e) => {
                  if (e.key !== 'Tab' || e.ctrlKey || e.metaKey || e.altKey) return;
                  e.preventDefault();
                  const el = e.currentTarget;
                  const { source: next, caret } = insertAt(el.value, el.selectionStart, el.selectionEnd, '  ');
                  edit({ source: next });
                  window.requestAnimationFrame(() => el.setSelectionRange(caret, caret));
                }}
              />
            </div>
            <div className={`qx-fe-diag ${diagState}`} data-state={diagState} role="status">
              {diagnostics}
            </div>
            {saveError !== '' && (
              <div className="qx-ind-error" role="alert">
                {saveError}
              </div>
            )}
          </div>
          {showRef && (
            <aside className="qx-fe-ref" aria-label={t('formula.reference')}>
              <h4>{t('formula.reference')}</h4>
              <p className="qx-ind-hint">{t('formula.syntaxHint')}</p>
              {formulaQuickReference.map((g) => (
                <section key={g.title}>
                  <h5>{t(g.title)}</h5>
                  {g.items.map((item) => (
                    <button
                      key={item.label}
                      type="button"
                      className="qx-fe-ref-item"
                      title={item.insert}
                      onMouseDown={(e) => e.preventDefault()}
                      onClick={() => insert(item.insert)}>
                      <code>{item.label}</code>
                      <span>{t(item.tip)}</span>
                    </button>
                  ))}
                </section>
              ))}
            </aside>
          )}
        </div>
        <div className="qx-ind-foot">
          <span className="qx-ind-hint">
            {t('formula.footHint')}
          </span>
          <span className="qx-ind-spacer" />
          <button type="button" className="qx-btn" onClick={onClose}>
            {t('formula.cancel')}
          </button>
          <button type="button" className="qx-btn" disabled={!canSave} onClick={() => void save(false)}>
            {saving ? t('formula.saving') : t('formula.saveOnly')}
          </button>
          <button type="button" className="qx-btn active qx-fe-primary" disabled={!canSave} onClick={() => void save(true)}>
            {primaryText}
          </button>
        </div>
    </Dialog>
  );
}
