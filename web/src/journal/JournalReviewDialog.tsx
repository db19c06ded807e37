// The review of one journal entry: its chart picture, the execution ledger leg by leg
// (plan against actual fills), the derived figures and deviations, outcome, account base,
// holding extremes, thesis, tags and notes, and the single-trade AI export. It edits a
// working copy; nothing reaches the journal until "Save review".

import { useState } from 'react';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
import { REVIEW_TAGS } from '../plans/plan_helpers';
import type { JournalEntryRecord, JournalExecutionLeg } from '../plans/types';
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
import { copyText, errorText, saveReviewFile } from './review_files';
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
  const { locale } = usePreferences();
  const zh = locale === 'zh';
  const t = (zhText: string, enText: string) => (zh ? zhText : enText);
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
      await copyText(aiReviewPrompt(exportDoc(), zh));
      markCopied();
      setSavedPath(null);
      setStatus(t('已复制本笔复盘提示词 + JSON，可直接粘贴给 AI', 'Copied AI prompt + JSON'));
    } catch (e) {
      setStatus(errorText(e));
    }
  };
  const exportJson = async () => {
    try {
      const path = await saveReviewFile(singleReviewFileName(draft), aiReviewJson(exportDoc()));
      setSavedPath(path);
      setStatus(path !== null ? `${t('已导出至 ', 'Saved to ')}${path}` : t('已下载 JSON 文件', 'Downloaded JSON'));
    } catch (e) {
      setSavedPath(null);
      setStatus(errorText(e));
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
    ? `${fixed(draft.accountReturnPct, 2, true)}% ${t('账户', 'acct')}`
    : finite(draft.accountSize)
      ? `${t('基准', 'Base')} ${grouped(draft.accountSize, 2)}`
      : '—';

  const picture =
    lightbox && snapshot ? (
      <Dialog
        onClose={() => setLightbox(false)}
        modal={false}
        backdropClassName="qx-snapshot-backdrop"
        closeOnPress="pointerdown"
        className="qx-modal qx-snapshot-lightbox"
        label={t('图表快照', 'Chart snapshot')}
        onPointerDown={(e) => e.stopPropagation()}>
        <img src={snapshot} alt={t('图表快照', 'Chart snapshot')} />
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
        label={t('交易复盘详情', 'Trade review details')}
        onPointerDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.stopPropagation()}>
        <div className="jdm-header">
          <span className={`jdm-side ${draft.side === 'SHORT' ? 'short' : 'long'}`}>{draft.side === 'SHORT' ? t('做空', 'SHORT') : t('做多', 'LONG')}</span>
          <strong className="jdm-symbol">{code}</strong>
          <span className="jdm-tf">{draft.timeframe}</span>
          <input className="jdm-name-input" aria-label={t('计划名称', 'Plan name')} value={draft.planName} onChange={(e) => field('planName', e.target.value)} />
          <div className="jdm-header-actions">
            <button type="button" className={copied ? 'qx-btn jdm-ai-copy copied' : 'qx-btn jdm-ai-copy'} onClick={() => void copyForAi()}>
              {t('复制给 AI 复盘', 'Copy for AI')}
            </button>
            <button type="button" className="qx-btn jdm-ai-export" onClick={() => void exportJson()}>
              {t('导出 JSON', 'Export JSON')}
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
                  <img src={snapshot} alt={t('图表快照', 'Chart snapshot')} />
                </button>
              ) : (
                <div className="jdm-snapshot-empty">{t('暂无图表快照', 'No chart snapshot attached')}</div>
              )}
              <div className="jdm-snapshot-actions">
                <button type="button" className="qx-btn jdm-capture" onClick={capture}>
                  {t('抓拍当前图表', 'Capture snapshot')}
                </button>
                <button
                  type="button"
                  className="qx-btn jdm-jump"
                  onClick={() => {
                    onJumpToChart(draft.symbol, draft.timeframe);
                    onClose();
                  }}>
                  {t('跳转对应图表', 'Open chart')}
                </button>
              </div>
            </div>
            <div className="jdm-ledger">
              <div className="jdm-ledger-head">
                <span className="jdm-section-title">{t('逐腿执行核对（计划 vs 实际成交）', 'Execution ledger (Plan vs Actual)')}</span>
                <span className="jdm-ledger-actions">
                  <button type="button" className="qx-btn jdm-add-fill" onClick={() => change(addManualLeg(draft, 'ADD'))}>
                    {`+ ${t('补记加仓', 'Add fill')}`}
                  </button>
                  <button type="button" className="qx-btn jdm-add-exit" onClick={() => change(addManualLeg(draft, 'EXIT'))}>
                    {`+ ${t('补记平仓', 'Add exit')}`}
                  </button>
                </span>
              </div>
              {draft.executions.length === 0 ? (
                <div className="jdm-ledger-empty">
                  {t('暂无成交腿记录。点击上方「+ 补记加仓 / 平仓」添加实际成交明细，自动计算真实均价与盈亏。', 'No execution legs yet. Add fills above to compute actual average prices and PnL.')}
                </div>
              ) : (
                <table className="jdm-ledger-table">
                  <thead>
                    <tr>
                      <th>{t('阶段', 'Leg')}</th>
                      <th>{t('计划', 'Planned')}</th>
                      <th>{t('实际价', 'Actual px')}</th>
                      <th>{t('实际股数', 'Qty')}</th>
                      <th>{t('状态', 'Status')}</th>
                      <th aria-label={t('移除', 'Remove')} />
                    </tr>
                  </thead>
                  <tbody>
                    {draft.executions.map((l: JournalExecutionLeg, i) => {
                      const role = roleLabel(l.role, zh);
                      const skipped = l.status === 'SKIPPED';
                      return (
                        <tr key={`${l.id}-${i}`} className={skipped ? 'jdm-leg is-skipped' : 'jdm-leg'} data-leg={l.legId} data-status={l.status}>
                          <td>
                            <span className={`jdm-role tone-${role.tone}`}>{role.label}</span>
                          </td>
                          <td className="jdm-planned">{`${orDash(l.plannedPrice)}${finite(l.plannedQty) ? ` ×${l.plannedQty}` : ''}`}</td>
                          <td>
                            <NumberField className="jdm-actual-price" label={t('实际价', 'Actual px')} value={l.actualPrice} disabled={skipped} onChange={(v) => leg(i, { actualPrice: v })} />
                          </td>
                          <td>
                            <NumberField
                              className="jdm-actual-qty"
                              label={t('实际股数', 'Qty')}
                              value={skipped ? 0 : l.actualQty}
                              min={0}
                              onChange={(v) => leg(i, { actualQty: v === null ? 0 : Math.max(0, v) })}
                            />
                          </td>
                          <td>
                            <select className="jdm-status-select" aria-label={t('状态', 'Status')} value={l.status} onChange={(e) => leg(i, { status: e.target.value as JournalExecutionLeg['status'] })}>
                              {(LEG_STATUSES as readonly string[]).concat(LEG_STATUSES.includes(l.status as never) ? [] : [l.status]).map((s) => (
                                <option key={s} value={s}>
                                  {statusLabel(s, zh)}
                                </option>
                              ))}
                            </select>
                          </td>
                          <td>
                            <button type="button" className="jdm-leg-remove" title={t('移除该笔', 'Remove leg')} aria-label={t('移除该笔', 'Remove leg')} onClick={() => change(removeLeg(draft, i))}>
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
                <span className="jdm-figure-label">{t('已实现盈亏', 'Realized PnL')}</span>
                <strong className={finite(draft.realizedPnl) ? (draft.realizedPnl >= 0 ? 'up' : 'down') : ''}>
                  {finite(draft.realizedPnl) ? `${fixed(draft.realizedPnl, 2, true)} ${currency}` : '—'}
                </strong>
                <span className="jdm-figure-sub">{pnlSub}</span>
              </div>
              <div className="jdm-figure" data-figure="r">
                <span className="jdm-figure-label">{t('盈亏比 (R)', 'Realized R')}</span>
                <strong className={finite(draft.rMultiple) ? (draft.rMultiple >= 0 ? 'up' : 'down') : ''}>{finite(draft.rMultiple) ? `${fixed(draft.rMultiple, 2, true)}R` : '—'}</strong>
                <span className={`qx-journal-outcome qx-outcome-${draft.outcome.toLowerCase()}`}>{outcomeBadge(draft, zh)}</span>
              </div>
              <div className="jdm-figure" data-figure="avg">
                <span className="jdm-figure-label">{t('成交均价', 'Avg Entry / Exit')}</span>
                <strong>{`${orDash(draft.entryPrice)} → ${orDash(draft.exitPrice)}`}</strong>
                <span className="jdm-figure-sub">{`SL ${orDash(draft.plannedSl)} · TP ${orDash(draft.plannedTp)}`}</span>
              </div>
            </div>
            <div className="jdm-adherence">
              <span className="jdm-adherence-label">{`${t('知行合一诊断', 'Execution adherence')}:`}</span>
              {deviations.length === 0 ? (
                <span className="jdm-dev-ok">{`✓ ${t('严格按计划执行', 'Followed plan')}`}</span>
              ) : (
                deviations.map((code) => (
                  <span key={code} className="jdm-dev-pill" data-code={code}>
                    {`! ${deviationLabel(code, zh)}`}
                  </span>
                ))
              )}
            </div>
            <div className="jdm-fields">
              <label className="jdm-field">
                <span>{t('结果状态', 'Outcome')}</span>
                <select className="jdm-outcome-select" value={draft.outcome} onChange={(e) => field('outcome', e.target.value as JournalEntryRecord['outcome'])}>
                  {OUTCOMES.map((o) => (
                    <option key={o} value={o}>
                      {outcomeChoiceLabel(o, zh)}
                    </option>
                  ))}
                </select>
              </label>
              <label className="jdm-field">
                <span>{t('账户基准', 'Account base')}</span>
                <NumberField className="jdm-account-input" label={t('账户基准', 'Account base')} value={draft.accountSize} min={0} onChange={(v) => change(setAccountBase(draft, v))} />
              </label>
              <label className="jdm-field">
                <span>{t('期间最高 (MFE)', 'Period high')}</span>
                <NumberField className="jdm-high-input" label={t('期间最高 (MFE)', 'Period high')} value={draft.holdingHigh} onChange={(v) => field('holdingHigh', v)} />
              </label>
              <label className="jdm-field">
                <span>{t('期间最低 (MAE)', 'Period low')}</span>
                <NumberField className="jdm-low-input" label={t('期间最低 (MAE)', 'Period low')} value={draft.holdingLow} onChange={(v) => field('holdingLow', v)} />
              </label>
            </div>
            <label className="jdm-text">
              <span>{t('开仓前交易逻辑 (Thesis)', 'Pre-trade thesis')}</span>
              <textarea rows={2} className="jdm-thesis" placeholder={t('入场前写下的核心逻辑与预期…', 'Original setup thesis…')} value={draft.thesis} onChange={(e) => field('thesis', e.target.value)} />
            </label>
            <div className="jdm-tags">
              <span>{t('复盘标签', 'Review tags')}</span>
              <div className="jdm-tag-list">
                {REVIEW_TAGS.map((tag) => {
                  const on = draft.tags.includes(tag);
                  return (
                    <button key={tag} type="button" className={on ? 'jdm-tag active' : 'jdm-tag'} aria-pressed={on} onClick={() => field('tags', toggleTag(draft.tags, tag))}>
                      {`#${tag}`}
                    </button>
                  );
                })}
              </div>
            </div>
            <label className="jdm-text">
              <span>{t('执行复盘与改进笔记', 'Execution reflection & lessons')}</span>
              <textarea
                rows={4}
                className="jdm-notes"
                placeholder={t('写下执行中的情绪波动、偏差原因与下一次改进动作…', 'Write emotional notes, execution lessons, and next adjustments…')}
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
              if (armed) void Promise.resolve(onDelete(draft.id)).catch((e: unknown) => setStatus(errorText(e)));
              else setArmed(true);
            }}>
            {armed ? t('确认删除此记录', 'Confirm delete') : t('删除记录', 'Delete')}
          </button>
          <span className="jdm-footer-spacer" />
          <button type="button" className="qx-btn jdm-cancel" onClick={onClose}>
            {t('取消', 'Cancel')}
          </button>
          <button type="button" className="qx-btn primary jdm-save" disabled={busy} onClick={() => void Promise.resolve(onSave(draft)).catch((e: unknown) => setStatus(errorText(e)))}>
            {busy ? t('保存中…', 'Saving…') : t('保存复盘', 'Save review')}
          </button>
        </div>
    </Dialog>
  );
}
