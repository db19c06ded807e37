// The AI review export over the loaded journal: date range, status and symbol filters,
// a summary with the document's size and token estimate, a preview, and copy or save.
// The copy may carry the coaching prompt; the saved file is always the bare document.

import { coreErrorText } from '../workspace/i18n/core_message';
import { useMemo, useState } from 'react';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
import type { JournalEntryRecord } from '../model/plans';
import {
  aiReviewJson,
  aiReviewPrompt,
  buildAiReviewExport,
  estimateTokens,
  exportFileName,
  exportSymbols,
  selectForExport,
  sizeKb,
  type RangeFilter,
  type StatusFilter,
} from './ai_review_export';
import { fixed, grouped, symbolCode } from './journal_format';
import { copyText, saveReviewFile } from './review_files';
import { recompute } from './review_edit';
import { SavedFileStatus } from './SavedFileStatus';
import { useCopied } from './use_copied';
import './journal.css';

export interface AiReviewExportDialogProps {
  entries: readonly JournalEntryRecord[];
  onClose: () => void;
}

const RANGES: readonly [RangeFilter, string][] = [
  ['7d', 'journalExport.range7d'],
  ['30d', 'journalExport.range30d'],
  ['90d', 'journalExport.range90d'],
  ['ALL', 'journalExport.rangeAll'],
];
const STATUSES: readonly [StatusFilter, string][] = [
  ['ALL', 'journalExport.statusAll'],
  ['CLOSED', 'journalExport.statusClosed'],
  ['OPEN', 'journalExport.statusOpen'],
];

export function AiReviewExportDialog({ entries, onClose }: AiReviewExportDialogProps) {
  const { t } = usePreferences();
  const [range, setRange] = useState<RangeFilter>('30d');
  const [status, setStatus] = useState<StatusFilter>('ALL');
  const [symbol, setSymbol] = useState('ALL');
  const [withPrompt, setWithPrompt] = useState(true);
  const [message, setMessage] = useState<string | null>(null);
  const [savedPath, setSavedPath] = useState<string | null>(null);
  const [copied, markCopied] = useCopied();

  const symbols = useMemo(() => exportSymbols(entries), [entries]);
  // The status filter goes by what the legs say, as the document will: an entry stored
  // OPEN whose legs have closed it is no open trade.
  const current = useMemo(() => entries.map(recompute), [entries]);
  const { selected, doc, json } = useMemo(() => {
    const now = Date.now();
    const chosen = selectForExport(current, { range, status, symbol }, now);
    const document = buildAiReviewExport(chosen, { range, status, symbol, nowMs: now });
    return { selected: chosen, doc: document, json: aiReviewJson(document) };
  }, [current, range, status, symbol]);
  const copyTextOf = withPrompt ? aiReviewPrompt(doc, t) : json;
  const summary = doc['portfolioSummary'] as { winRatePct: number; netPnl: number; planAdherenceRatePct: number };
  const count = selected.length;

  const copy = async () => {
    try {
      await copyText(copyTextOf);
      markCopied();
      setSavedPath(null);
      setMessage(t(withPrompt ? 'journalExport.copiedWithPrompt' : 'journalExport.copiedJson', { n: count }));
    } catch (e) {
      setMessage(coreErrorText(e, t));
    }
  };
  const save = async () => {
    try {
      const path = await saveReviewFile(exportFileName(Date.now()), json);
      setSavedPath(path);
      setMessage(path !== null ? t('journalExport.savedTo', { path }) : t('journalExport.exported'));
    } catch (e) {
      setMessage(coreErrorText(e, t));
    }
  };

  return (
    <Dialog
        onClose={onClose}
        backdropClassName="airev-backdrop"
        closeOnPress="pointerdown"
        className="qx-modal airev-modal"
        label={t('journalExport.dialogLabel')}
        onPointerDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.stopPropagation()}>
        <div className="airev-header">
          <div>
            <div className="airev-title">{t('journalExport.title')}</div>
            <div className="airev-sub">
              {t('journalExport.help')}
            </div>
          </div>
          <button type="button" className="jdm-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="airev-filters">
          <label>
            <span>{t('journalExport.dateRange')}</span>
            <select className="airev-range" value={range} onChange={(e) => setRange(e.target.value as RangeFilter)}>
              {RANGES.map(([key, text]) => (
                <option key={key} value={key}>
                  {t(text)}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>{t('journalExport.statusFilter')}</span>
            <select className="airev-status" value={status} onChange={(e) => setStatus(e.target.value as StatusFilter)}>
              {STATUSES.map(([key, text]) => (
                <option key={key} value={key}>
                  {t(text)}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>{t('journalExport.symbolFilter')}</span>
            <select className="airev-symbol" value={symbol} onChange={(e) => setSymbol(e.target.value)}>
              <option value="ALL">{t('journalExport.allSymbols')}</option>
              {symbols.map((s) => (
                <option key={s} value={s}>
                  {symbolCode(s)}
                </option>
              ))}
            </select>
          </label>
        </div>
        <div className="airev-summary-strip">
          <span className="airev-stat" data-stat="trades">
            {t('journalExport.selectedTrades')} <strong>{count}</strong>
          </span>
          <span className="airev-stat" data-stat="win">
            {t('journalExport.winRate')} <strong>{`${summary.winRatePct}%`}</strong>
          </span>
          <span className="airev-stat" data-stat="pnl">
            {t('journalExport.netPnl')} <strong className={summary.netPnl >= 0 ? 'up' : 'down'}>{`${summary.netPnl >= 0 ? '+' : ''}${fixed(summary.netPnl, 2)}`}</strong>
          </span>
          <span className="airev-stat" data-stat="adherence">
            {t('journalExport.adherence')} <strong>{`${summary.planAdherenceRatePct}%`}</strong>
          </span>
          <span className="airev-size">{`~${sizeKb(json)} KB · ~${grouped(estimateTokens(copyTextOf), 0)} tokens`}</span>
        </div>
        <pre className="airev-preview">{json}</pre>
        <label className="airev-prompt-check">
          <input type="checkbox" checked={withPrompt} onChange={(e) => setWithPrompt(e.target.checked)} />
          <span>{t('journalExport.withPrompt')}</span>
        </label>
        <SavedFileStatus prefix="airev" message={message} savedPath={savedPath} onMessage={setMessage} />
        <div className="airev-footer">
          <button type="button" className="qx-btn airev-close" onClick={onClose}>
            {t('journalExport.close')}
          </button>
          <button type="button" className="qx-btn airev-save" disabled={count === 0} onClick={() => void save()}>
            {t('journalExport.saveJsonFile')}
          </button>
          <button type="button" className={copied ? 'qx-btn primary airev-copy copied' : 'qx-btn primary airev-copy'} disabled={count === 0} onClick={() => void copy()}>
            {t('journalExport.copyForAi')}
          </button>
        </div>
    </Dialog>
  );
}
