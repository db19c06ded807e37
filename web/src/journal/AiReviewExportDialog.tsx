// The AI review export over the loaded journal: date range, status and symbol filters,
// a summary with the document's size and token estimate, a preview, and copy or save.
// The copy may carry the coaching prompt; the saved file is always the bare document.

import { useMemo, useState } from 'react';
import { Dialog } from '../components/Dialog';
import { usePreferences } from '../workspace/i18n/preferences';
import type { JournalEntryRecord } from '../plans/types';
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
import { copyText, errorText, saveReviewFile } from './review_files';
import { recompute } from './review_edit';
import { SavedFileStatus } from './SavedFileStatus';
import { useCopied } from './use_copied';
import './journal.css';

export interface AiReviewExportDialogProps {
  entries: readonly JournalEntryRecord[];
  onClose: () => void;
}

const RANGES: readonly [RangeFilter, string, string][] = [
  ['7d', '近 7 天', 'Last 7 days'],
  ['30d', '近 30 天', 'Last 30 days'],
  ['90d', '近 90 天', 'Last 90 days'],
  ['ALL', '全部时间', 'All time'],
];
const STATUSES: readonly [StatusFilter, string, string][] = [
  ['ALL', '全部记录', 'All trades'],
  ['CLOSED', '仅已平仓', 'Closed only'],
  ['OPEN', '仅持仓中', 'Open only'],
];

export function AiReviewExportDialog({ entries, onClose }: AiReviewExportDialogProps) {
  const { locale } = usePreferences();
  const zh = locale === 'zh';
  const t = (zhText: string, enText: string) => (zh ? zhText : enText);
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
  const copyTextOf = withPrompt ? aiReviewPrompt(doc, zh) : json;
  const summary = doc['portfolioSummary'] as { winRatePct: number; netPnl: number; planAdherenceRatePct: number };
  const count = selected.length;

  const copy = async () => {
    try {
      await copyText(copyTextOf);
      markCopied();
      setSavedPath(null);
      setMessage(
        zh
          ? `已复制 ${count} 笔交易数据（${withPrompt ? '含 AI 复盘提示词' : '纯 JSON'}），直接粘贴给 ChatGPT / Claude / Gemini 即可`
          : `Copied ${count} trades to clipboard.`,
      );
    } catch (e) {
      setMessage(errorText(e));
    }
  };
  const save = async () => {
    try {
      const path = await saveReviewFile(exportFileName(Date.now()), json);
      setSavedPath(path);
      setMessage(path !== null ? `${t('已保存结构化 JSON 至 ', 'Saved structured JSON to ')}${path}` : t('已导出 AI 复盘 JSON 文件', 'Exported AI review JSON'));
    } catch (e) {
      setMessage(errorText(e));
    }
  };

  return (
    <Dialog
        onClose={onClose}
        backdropClassName="airev-backdrop"
        closeOnPress="pointerdown"
        className="qx-modal airev-modal"
        label={t('导出 AI 复盘结构化 JSON', 'Export AI Review JSON')}
        onPointerDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.stopPropagation()}>
        <div className="airev-header">
          <div>
            <div className="airev-title">{t('导出 AI 复盘专用 JSON', 'Export AI Review JSON')}</div>
            <div className="airev-sub">
              {t(
                '专为大模型复盘设计的 schema (orvex.ai-review.v1)：已自动剥离大体积截图，浓缩保留计划、逐腿实际成交、偏差标签与 MFE/MAE。',
                'LLM-ready schema (orvex.ai-review.v1) with plans, per-leg executions, deviation tags, and MFE/MAE.',
              )}
            </div>
          </div>
          <button type="button" className="jdm-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="airev-filters">
          <label>
            <span>{t('时间范围', 'Date range')}</span>
            <select className="airev-range" value={range} onChange={(e) => setRange(e.target.value as RangeFilter)}>
              {RANGES.map(([key, zhText, enText]) => (
                <option key={key} value={key}>
                  {t(zhText, enText)}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>{t('交易状态', 'Status')}</span>
            <select className="airev-status" value={status} onChange={(e) => setStatus(e.target.value as StatusFilter)}>
              {STATUSES.map(([key, zhText, enText]) => (
                <option key={key} value={key}>
                  {t(zhText, enText)}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>{t('标的筛选', 'Symbol')}</span>
            <select className="airev-symbol" value={symbol} onChange={(e) => setSymbol(e.target.value)}>
              <option value="ALL">{t('全部标的', 'All symbols')}</option>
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
            {t('选中交易', 'Trades')} <strong>{count}</strong>
          </span>
          <span className="airev-stat" data-stat="win">
            {t('胜率', 'Win %')} <strong>{`${summary.winRatePct}%`}</strong>
          </span>
          <span className="airev-stat" data-stat="pnl">
            {t('净盈亏', 'Net PnL')} <strong className={summary.netPnl >= 0 ? 'up' : 'down'}>{`${summary.netPnl >= 0 ? '+' : ''}${fixed(summary.netPnl, 2)}`}</strong>
          </span>
          <span className="airev-stat" data-stat="adherence">
            {t('计划遵守率', 'Adherence')} <strong>{`${summary.planAdherenceRatePct}%`}</strong>
          </span>
          <span className="airev-size">{`~${sizeKb(json)} KB · ~${grouped(estimateTokens(copyTextOf), 0)} tokens`}</span>
        </div>
        <pre className="airev-preview">{json}</pre>
        <label className="airev-prompt-check">
          <input type="checkbox" checked={withPrompt} onChange={(e) => setWithPrompt(e.target.checked)} />
          <span>{t('一键复制时自动附带「资深交易复盘教练 Prompt」（粘进大模型即可直接生成深度诊断报告）', 'Include senior trading coach prompt when copying to clipboard')}</span>
        </label>
        <SavedFileStatus prefix="airev" message={message} savedPath={savedPath} onMessage={setMessage} />
        <div className="airev-footer">
          <button type="button" className="qx-btn airev-close" onClick={onClose}>
            {t('关闭', 'Close')}
          </button>
          <button type="button" className="qx-btn airev-save" disabled={count === 0} onClick={() => void save()}>
            {t('保存 .json 文件', 'Save .json file')}
          </button>
          <button type="button" className={copied ? 'qx-btn primary airev-copy copied' : 'qx-btn primary airev-copy'} disabled={count === 0} onClick={() => void copy()}>
            {t('一键复制给 AI', 'Copy for AI')}
          </button>
        </div>
    </Dialog>
  );
}
