// The workbench's footer: delete (pressed twice) and re-arm for a stored plan, the note
// of what the last save did, the plan's enable switch and the save button.

import type { Translate } from '../workspace/i18n/translate';
import type { PlanRecord, TradePlan } from '../model/plans';

export interface WorkbenchFooterProps {
  t: Translate;
  stored: PlanRecord | null;
  enabled: boolean;
  busy: boolean;
  desktop: boolean;
  confirmDelete: boolean;
  savedNote: string;
  /** Something stops a save. */
  blocked: boolean;
  edit: (change: (p: TradePlan) => TradePlan) => void;
  onRemove(): void;
  onRearm(): void;
}

export function WorkbenchFooter({ t, stored, enabled, busy, desktop, confirmDelete, savedNote, blocked, edit, onRemove, onRearm }: WorkbenchFooterProps) {
  const primaryText = busy ? t('planWorkbench.working') : stored?.feedStatus === 'REVIEW_PRICE_BASIS' ? t('planWorkbench.confirmSave') : t('planWorkbench.save');
  return (
    <footer className="pw-footer">
      <div className="pw-footer-left">
        {stored && (
          <button type="button" className={`pw-btn-danger${confirmDelete ? ' armed' : ''}`} disabled={busy || !desktop} onClick={onRemove}>
            {confirmDelete ? t('planWorkbench.confirmDelete') : t('planWorkbench.delete')}
          </button>
        )}
        {stored && stored.state?.stage !== 'WAITING' && (
          <button type="button" className="pw-btn-ghost pw-rearm" disabled={busy || !desktop} onClick={onRearm}>
            {t('planWorkbench.rearm')}
          </button>
        )}
      </div>
      <div className="pw-footer-right">
        {savedNote && (
          <span className="pw-saved-note" role="status">
            {savedNote}
          </span>
        )}
        <label className="pw-switch">
          <input
            type="checkbox"
            form="pw-form"
            checked={enabled}
            disabled={busy}
            onChange={(e) => {
              const on = e.target.checked;
              edit((p) => ({ ...p, enabled: on }));
            }}
          />
          <span>{t('planWorkbench.enable')}</span>
        </label>
        <button type="submit" form="pw-form" className="plan-primary pw-btn-primary" disabled={busy || !desktop || blocked}>
          {primaryText}
        </button>
      </div>
    </footer>
  );
}
