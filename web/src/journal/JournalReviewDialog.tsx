// The review of one journal entry: its chart picture, the execution ledger leg by leg
// (plan against actual fills), the derived figures and deviations, outcome, account base,
// holding extremes, thesis, tags and notes, and the single-trade AI export. It edits a
// working copy; nothing reaches the journal until "Save review".

import { coreErrorText } from '../workspace/i18n/core_message';
import { useState } from 'react';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
import { REVIEW_TAGS, reviewTagLabel } from '../plans/review_tags';
import type { JournalEntryRecord, JournalExecutionLeg } from '../model/plans';
import { aiReviewJson, aiReviewPrompt, buildAiReviewExport, singleReviewFileName } from './ai_review_export';
import {
  deviationLabel,
  fixed,
  grouped,
  LEG_STATUSES,
  OUTCOMES,
  outcomeBadge,
  outcomeChoiceLabel,
  roleLabel,
  statusLabel,
  symbolCode,
} from './journal_format';
import { isImageDataUrl } from './journal_store';
import { copyText, saveReviewFile } from './review_files';
import { addManualLeg, editLeg, numberOrNull, removeLeg, setAccountBase, toggleTag, workingCopy, type LegChange } from './review_edit';
import { SavedFileStatus } from './SavedFileStatus';
import { useCopied } from './use_copied';
import './journal.css';

export interface JournalReviewDialogProps {
  entry: JournalEntryRecord;
  busy: boolean;
  /** A rejection keeps the dialog open and shows its text in the status bar. */
  onSave: (entry: JournalEntryRecord) => void | Promise<void>;
  onDelete: (id: string) => void | Promise<void>;
  onClose: () => void;
  onCaptureSnapshot: () => string | null;
  onJumpToChart: (symbol: string, timeframe: string) => void;
}

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);
const numText = (x: number | null | undefined): string => (finite(x) ? String(x) : '');
const orDash = (x: number | null | undefined): string => (finite(x) ? String(x) : '—');

/** A number field that keeps what is typed ("1." or "") while the stored value follows it. */
function NumberField({ value, onChange, disabled, min, label, className }: { value: number | null | undefined; onChange: (v: number | null) => void; disabled?: boolean; min?: number; label: string; className?: string }) {
  const [draft, setDraft] = useState(numText(value));
  const [seen, setSeen] = useState(value);
  if (!Object.is(seen, value)) {
    // The value changed from outside (a skip, a recomputation): show it, unless it is
    // what the typed text already means ("1." stays "1.").
    setSeen(value);
    if (numberOrNull(draft) !== value) setDraft(numText(value));
  }
  return (
    <input
      type="number"
      className={className}
      aria-label={label}
      value={draft}
      min={min}
      step="any"
      disabled={disabled}
      onChange={(e) => {
        setDraft(e.target.value);
        const v = numberOrNull(e.target.value);
        setSeen(v);
        onChange(v);
      }}
    />
  );
}

export function JournalReviewDialog({ entry, busy, onSave, onDelete, onClose, onCaptureSnapshot, onJumpToChart }: JournalReviewDialogProps) {
  const { t } = usePreferences();
  const [draft, setDraft] = useState<JournalEntryRecord>(() => workingCopy(entry));
  const [status, setStatus] = useState<string | null>(null);
  const [savedPath, setSavedPath] = useState<string | null>(null);
  const [armed, setArmed] = useState(false);
  const [lightbox, setLightbox] = useState(false);
  const [copied, markCopied] = useCopied();

  const change = (next: JournalEntryRecord) => {
    setDraft(next);
    setStatus(null);
    setSavedPath(null);
    setArmed(false);
  };
  const field = <K extends keyof JournalEntryRecord>(key: K, value: JournalEntryRecord[K]) => change({ ...draft, [key]: value });
  const leg = (index: number, c: LegChange) => change(editLeg(draft, index, c));

  const exportDoc = () => {
    const size = draft.accountSize;
    const benchmark = finite(size) && size > 0 ? { equity: size, currency: draft.currency.trim() || 'USD', maxRiskPct: 2 } : null;
    return buildAiReviewExport([draft], { range: 'SINGLE_TRADE', status: draft.outcome, symbol: draft.symbol, benchmark });
  };
  const copyForAi = async () => {
    try {
      await copyText(aiReviewPrompt(exportDoc(), t));
      markCopied();
      setSavedPath(null);
      setStatus(t('journalReview.copied'));
    } catch (e) {
      setStatus(coreErrorText(e, t));
    }
  };
  const exportJson = async () => {
    try {
      const path = await saveReviewFile(singleReviewFileName(draft), aiReviewJson(exportDoc()));
      setSavedPath(path);
      setStatus(path !== null ? t('journalReview.savedTo', { path }) : t('journalReview.downloaded'));
    } catch (e) {
      setSavedPath(null);
      setStatus(coreErrorText(e, t));
    }
  };

  const capture = () => {
    const image = onCaptureSnapshot();
    if (image !== null) field('snapshotDataUrl', image);
  };

  const snapshot = isImageDataUrl(draft.snapshotDataUrl) ? draft.snapshotDataUrl : null;
  const code = symbolCode(draft.symbol);
  const currency = draft.currency.trim() || 'USD';
  const deviations = draft.deviations ?? [];

  const pnlSub = finite(draft.accountReturnPct)
    ? t('journalReview.accountReturn', { pct: fixed(draft.accountReturnPct, 2, true) })
    : finite(draft.accountSize)
      ? t('journalReview.accountBaseShort', { amount: grouped(draft.accountSize, 2) })
      : '—';

  const picture =
    lightbox && snapshot ? (
      <Dialog
        onClose={() => setLightbox(false)}
        modal={false}
        backdropClassName="qx-snapshot-backdrop"
        closeOnPress="pointerdown"
        className="qx-modal qx-snapshot-lightbox"
        label={t('journalReview.chartSnapshot')}
        onPointerDown={(e) => e.stopPropagation()}>
        <img src={snapshot} alt={t('journalReview.chartSnapshot')} />
        <button type="button" className="jdm-close qx-snapshot-close" aria-label="Close" onClick={() => setLightbox(false)}>
          ×
        </button>
      </Dialog>
    ) : null;

  return (
    <Dialog
        onClose={onClose}
        backdropClassName="jdm-backdrop"
        closeOnPress="pointerdown"
        over={picture}
        className="qx-modal jdm-modal"
        label={t('journalReview.dialogLabel')}
        onPointerDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.stopPropagation()}>
        <div className="jdm-header">
          <span className={`jdm-side ${draft.side === 'SHORT' ? 'short' : 'long'}`}>{t(draft.side === 'SHORT' ? 'journalReview.short' : 'journalReview.long')}</span>
          <strong className="jdm-symbol">{code}</strong>
          <span className="jdm-tf">{draft.timeframe}</span>
          <input className="jdm-name-input" aria-label={t('journalReview.planName')} value={draft.planName} onChange={(e) => field('planName', e.target.value)} />
          <div className="jdm-header-actions">
            <button type="button" className={copied ? 'qx-btn jdm-ai-copy copied' : 'qx-btn jdm-ai-copy'} onClick={() => void copyForAi()}>
              {t('journalReview.copyForAi')}
            </button>
            <button type="button" className="qx-btn jdm-ai-export" onClick={() => void exportJson()}>
              {t('journalReview.exportJson')}
            </button>
            <button type="button" className="jdm-close" aria-label="Close" onClick={onClose}>
              ×
            </button>
          </div>
        </div>
        <SavedFileStatus prefix="jdm" message={status} savedPath={savedPath} onMessage={setStatus} />
        <div className="jdm-body">
          <div className="jdm-left">
            <div className="jdm-snapshot">
              {snapshot ? (
                <button type="button" className="jdm-snapshot-img" onClick={() => setLightbox(true)}>
                  <img src={snapshot} alt={t('journalReview.chartSnapshot')} />
                </button>
              ) : (
                <div className="jdm-snapshot-empty">{t('journalReview.noSnapshot')}</div>
              )}
              <div className="jdm-snapshot-actions">
                <button type="button" className="qx-btn jdm-capture" onClick={capture}>
                  {t('journalReview.captureSnapshot')}
                </button>
                <button
                  type="button"
                  className="qx-btn jdm-jump"
                  onClick={() => {
                    onJumpToChart(draft.symbol, draft.timeframe);
                    onClose();
                  }}>
                  {t('journalReview.openChart')}
                </button>
              </div>
            </div>
            <div className="jdm-ledger">
              <div className="jdm-ledger-head">
                <span className="jdm-section-title">{t('journalReview.ledger')}</span>
                <span className="jdm-ledger-actions">
                  <button type="button" className="qx-btn jdm-add-fill" onClick={() => change(addManualLeg(draft, 'ADD'))}>
                    {t('journalReview.addFill')}
                  </button>
                  <button type="button" className="qx-btn jdm-add-exit" onClick={() => change(addManualLeg(draft, 'EXIT'))}>
                    {t('journalReview.addExit')}
                  </button>
                </span>
              </div>
              {draft.executions.length === 0 ? (
                <div className="jdm-ledger-empty">
                  {t('journalReview.noLegs')}
                </div>
              ) : (
                <table className="jdm-ledger-table">
                  <thead>
                    <tr>
                      <th>{t('journalReview.leg')}</th>
                      <th>{t('journalReview.planned')}</th>
                      <th>{t('journalReview.actualPx')}</th>
                      <th>{t('journalReview.qty')}</th>
                      <th>{t('journalReview.status')}</th>
                      <th aria-label={t('journalReview.remove')} />
                    </tr>
                  </thead>
                  <tbody>
                    {draft.executions.map((l: JournalExecutionLeg, i) => {
                      const role = roleLabel(l.role, t);
                      const skipped = l.status === 'SKIPPED';
                      return (
                        <tr key={`${l.id}-${i}`} className={skipped ? 'jdm-leg is-skipped' : 'jdm-leg'} data-leg={l.legId} data-status={l.status}>
                          <td>
                            <span className={`jdm-role tone-${role.tone}`}>{role.label}</span>
                          </td>
                          <td className="jdm-planned">{`${orDash(l.plannedPrice)}${finite(l.plannedQty) ? ` ×${l.plannedQty}` : ''}`}</td>
                          <td>
                            <NumberField className="jdm-actual-price" label={t('journalReview.actualPx')} value={l.actualPrice} disabled={skipped} onChange={(v) => leg(i, { actualPrice: v })} />
                          </td>
                          <td>
                            <NumberField
                              className="jdm-actual-qty"
                              label={t('journalReview.qty')}
                              value={skipped ? 0 : l.actualQty}
                              min={0}
                              onChange={(v) => leg(i, { actualQty: v === null ? 0 : Math.max(0, v) })}
                            />
                          </td>
                          <td>
                            <select className="jdm-status-select" aria-label={t('journalReview.status')} value={l.status} onChange={(e) => leg(i, { status: e.target.value as JournalExecutionLeg['status'] })}>
                              {(LEG_STATUSES as readonly string[]).concat(LEG_STATUSES.includes(l.status as never) ? [] : [l.status]).map((s) => (
                                <option key={s} value={s}>
                                  {statusLabel(s, t)}
                                </option>
                              ))}
                            </select>
                          </td>
                          <td>
                            <button type="button" className="jdm-leg-remove" title={t('journalReview.removeLeg')} aria-label={t('journalReview.removeLeg')} onClick={() => change(removeLeg(draft, i))}>
                              ×
                            </button>
                          </td>
                        </tr>
                      );
                    })}
                  </tbody>
                </table>
              )}
            </div>
          </div>
          <div className="jdm-right">
            <div className="jdm-figures">
              <div className="jdm-figure" data-figure="pnl">
                <span className="jdm-figure-label">{t('journalReview.realizedPnl')}</span>
                <strong className={finite(draft.realizedPnl) ? (draft.realizedPnl >= 0 ? 'up' : 'down') : ''}>
                  {finite(draft.realizedPnl) ? `${fixed(draft.realizedPnl, 2, true)} ${currency}` : '—'}
                </strong>
                <span className="jdm-figure-sub">{pnlSub}</span>
              </div>
              <div className="jdm-figure" data-figure="r">
                <span className="jdm-figure-label">{t('journalReview.realizedR')}</span>
                <strong className={finite(draft.rMultiple) ? (draft.rMultiple >= 0 ? 'up' : 'down') : ''}>{finite(draft.rMultiple) ? `${fixed(draft.rMultiple, 2, true)}R` : '—'}</strong>
                <span className={`qx-journal-outcome qx-outcome-${draft.outcome.toLowerCase()}`}>{outcomeBadge(draft, t)}</span>
              </div>
              <div className="jdm-figure" data-figure="avg">
                <span className="jdm-figure-label">{t('journalReview.avgPrices')}</span>
                <strong>{`${orDash(draft.entryPrice)} → ${orDash(draft.exitPrice)}`}</strong>
                <span className="jdm-figure-sub">{`SL ${orDash(draft.plannedSl)} · TP ${orDash(draft.plannedTp)}`}</span>
              </div>
            </div>
            <div className="jdm-adherence">
              <span className="jdm-adherence-label">{t('journalReview.adherence')}</span>
              {deviations.length === 0 ? (
                <span className="jdm-dev-ok">{t('journalReview.followedPlan')}</span>
              ) : (
                deviations.map((code) => (
                  <span key={code} className="jdm-dev-pill" data-code={code}>
                    {`! ${deviationLabel(code, t)}`}
                  </span>
                ))
              )}
            </div>
            <div className="jdm-fields">
              <label className="jdm-field">
                <span>{t('journalReview.outcome')}</span>
                <select className="jdm-outcome-select" value={draft.outcome} onChange={(e) => field('outcome', e.target.value as JournalEntryRecord['outcome'])}>
                  {OUTCOMES.map((o) => (
                    <option key={o} value={o}>
                      {outcomeChoiceLabel(o, t)}
                    </option>
                  ))}
                </select>
              </label>
              <label className="jdm-field">
                <span>{t('journalReview.accountBase')}</span>
                <NumberField className="jdm-account-input" label={t('journalReview.accountBase')} value={draft.accountSize} min={0} onChange={(v) => change(setAccountBase(draft, v))} />
              </label>
              <label className="jdm-field">
                <span>{t('journalReview.periodHigh')}</span>
                <NumberField className="jdm-high-input" label={t('journalReview.periodHigh')} value={draft.holdingHigh} onChange={(v) => field('holdingHigh', v)} />
              </label>
              <label className="jdm-field">
                <span>{t('journalReview.periodLow')}</span>
                <NumberField className="jdm-low-input" label={t('journalReview.periodLow')} value={draft.holdingLow} onChange={(v) => field('holdingLow', v)} />
              </label>
            </div>
            <label className="jdm-text">
              <span>{t('journalReview.thesis')}</span>
              <textarea rows={2} className="jdm-thesis" placeholder={t('journalReview.thesisPlaceholder')} value={draft.thesis} onChange={(e) => field('thesis', e.target.value)} />
            </label>
            <div className="jdm-tags">
              <span>{t('journalReview.reviewTags')}</span>
              <div className="jdm-tag-list">
                {REVIEW_TAGS.map((tag) => {
                  const on = draft.tags.includes(tag);
                  return (
                    <button key={tag} type="button" className={on ? 'jdm-tag active' : 'jdm-tag'} aria-pressed={on} onClick={() => field('tags', toggleTag(draft.tags, tag))}>
                      {`#${reviewTagLabel(tag, t)}`}
                    </button>
                  );
                })}
              </div>
            </div>
            <label className="jdm-text">
              <span>{t('journalReview.notes')}</span>
              <textarea
                rows={4}
                className="jdm-notes"
                placeholder={t('journalReview.notesPlaceholder')}
                value={draft.notes}
                onChange={(e) => field('notes', e.target.value)}
              />
            </label>
          </div>
        </div>
        <div className="jdm-footer">
          <button
            type="button"
            className={armed ? 'qx-btn jdm-delete armed' : 'qx-btn jdm-delete'}
            onClick={() => {
              if (armed) void Promise.resolve(onDelete(draft.id)).catch((e: unknown) => setStatus(coreErrorText(e, t)));
              else setArmed(true);
            }}>
            {t(armed ? 'journalReview.confirmDelete' : 'journalReview.delete')}
          </button>
          <span className="jdm-footer-spacer" />
          <button type="button" className="qx-btn jdm-cancel" onClick={onClose}>
            {t('journalReview.cancel')}
          </button>
          <button type="button" className="qx-btn primary jdm-save" disabled={busy} onClick={() => void Promise.resolve(onSave(draft)).catch((e: unknown) => setStatus(coreErrorText(e, t)))}>
            {t(busy ? 'journalReview.saving' : 'journalReview.save')}
          </button>
        </div>
    </Dialog>
  );
}
