// The trade journal beside the chart: key figures over every loaded entry, "Log trade"
// with the active chart's picture, the AI export, an outcome filter and one card per
// entry; a card opens its review. The list is read again whenever the core announces a
// journal change (a plan signal, another window's save), and a failed read keeps what
// was shown.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { coreErrorText } from '../workspace/i18n/core_message';
import { usePreferences } from '../workspace/i18n/preferences';
import type { Translate } from '../workspace/i18n/translate';
import { isDesktopShell, listen } from '../platform';
import { cachedAccountProfile } from '../plans/account_profile';
import { journalStats } from '../plans/journal_analysis';
import { localDate } from '../plans/plan_time';
import type { JournalEntryRecord } from '../model/plans';
import { AiReviewExportDialog } from './AiReviewExportDialog';
import { JournalReviewDialog } from './JournalReviewDialog';
import { emptyJournalText, filterEntries, journalCard, journalKpis, OUTCOME_FILTERS, symbolCode, type OutcomeFilter } from './journal_format';
import { deleteJournalEntry, isImageDataUrl, JOURNAL_CHANGED_EVENT, listJournalEntries, upsertJournalEntry } from './journal_store';
import { withChangesSince } from './review_edit';
import './journal.css';

export interface JournalPanelProps {
  activeSymbol: string;
  activeTimeframe: string;
  onCaptureSnapshot: () => string | null;
  onJumpToChart: (symbol: string, timeframe: string) => void;
}

/** A new hand-logged entry: the active chart, the cached account, the picture taken now. */
export function manualJournalEntry(symbol: string, timeframe: string, image: string | null, nowMs: number, t: Translate): JournalEntryRecord {
  const profile = cachedAccountProfile();
  return {
    id: `jrn-manual-${nowMs.toString(36)}`,
    planId: 'manual',
    symbol,
    timeframe,
    side: 'LONG',
    planName: `${symbolCode(symbol)} · ${t('journal.manualReview')}`,
    accountSize: profile.equity,
    currency: profile.currency,
    thesis: '',
    planSnapshot: null,
    executions: [],
    entryPrice: null,
    exitPrice: null,
    plannedSl: null,
    plannedTp: null,
    realizedPnl: null,
    accountReturnPct: null,
    outcome: 'OPEN',
    rMultiple: null,
    holdingHigh: null,
    holdingLow: null,
    deviations: [],
    tags: [],
    notes: '',
    snapshotDataUrl: image,
    openedAtMs: nowMs,
    closedAtMs: null,
    updatedAtMs: nowMs,
  };
}

export function JournalPanel({ activeSymbol, activeTimeframe, onCaptureSnapshot, onJumpToChart }: JournalPanelProps) {
  const { t } = usePreferences();
  const [entries, setEntries] = useState<JournalEntryRecord[]>([]);
  const [filter, setFilter] = useState<OutcomeFilter>('ALL');
  const [openId, setOpenId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [exportOpen, setExportOpen] = useState(false);
  const busyRef = useRef(false);
  const loadSeq = useRef(0);
  // The entry as its review dialog first showed it: a save merges what the core added since.
  const openedRef = useRef<JournalEntryRecord | null>(null);
  const openEntry = (e: JournalEntryRecord) => {
    openedRef.current = e;
    setOpenId(e.id);
  };

  const reload = useCallback(() => {
    const seq = ++loadSeq.current;
    listJournalEntries().then(
      (list) => {
        if (seq === loadSeq.current) setEntries(list);
      },
      () => undefined, // The last list stays; the next change will read again.
    );
  }, []);

  useEffect(() => {
    reload();
    if (!isDesktopShell()) return undefined;
    let stop: (() => void) | null = null;
    let stopped = false;
    listen(JOURNAL_CHANGED_EVENT, () => reload()).then(
      (unlisten) => {
        if (stopped) unlisten();
        else stop = unlisten;
      },
      () => undefined,
    );
    return () => {
      stopped = true;
      loadSeq.current += 1;
      stop?.();
    };
  }, [reload]);

  const stats = useMemo(() => journalStats(entries), [entries]);
  const shown = useMemo(() => filterEntries(entries, filter), [entries, filter]);
  const open = openId === null ? null : (entries.find((e) => e.id === openId) ?? null);

  const putFirst = (saved: JournalEntryRecord) => {
    // Anything read before this save is older than it.
    loadSeq.current += 1;
    setEntries((list) => [saved, ...list.filter((e) => e.id !== saved.id)]);
  };

  const logTrade = async () => {
    if (busyRef.current) return;
    const captured = onCaptureSnapshot();
    const image = isImageDataUrl(captured) ? captured : null;
    busyRef.current = true;
    setBusy(true);
    setMessage(null);
    try {
      const saved = await upsertJournalEntry(manualJournalEntry(activeSymbol, activeTimeframe, image, Date.now(), t));
      putFirst(saved);
      openEntry(saved);
    } catch (e) {
      setMessage(coreErrorText(e, t));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  // A failure reaches the dialog, which stays open with its working copy and shows why.
  const save = async (entry: JournalEntryRecord) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      const opened = openedRef.current;
      let review = entry;
      if (opened && opened.id === entry.id) {
        const stored = (await listJournalEntries()).find((e) => e.id === entry.id) ?? null;
        review = withChangesSince(opened, entry, stored);
      }
      const saved = await upsertJournalEntry(review);
      putFirst(saved);
      setOpenId(null);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const remove = async (id: string) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await deleteJournalEntry(id);
      loadSeq.current += 1;
      setEntries((list) => list.filter((e) => e.id !== id));
      setOpenId((current) => (current === id ? null : current));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  return (
    <div className="qx-journal-wrap">
      <div className="qx-jrn-kpi-grid">
        {journalKpis(stats, t).map((k) => (
          <div key={k.key} className="qx-jrn-kpi" data-kpi={k.key}>
            <span className="qx-jrn-kpi-label">{k.label}</span>
            <strong className={`qx-jrn-kpi-value ${k.tone}`.trim()}>{k.value}</strong>
            <span className="qx-jrn-kpi-sub">{k.sub}</span>
          </div>
        ))}
      </div>
      <div className="qx-jrn-actions-bar">
        <button type="button" className="qx-jrn-action-btn primary" disabled={busy} onClick={() => void logTrade()}>
          {t('journal.logTrade')}
        </button>
        <button type="button" className="qx-jrn-action-btn ai" title={t('journal.exportTooltip')} onClick={() => setExportOpen(true)}>
          {t('journal.exportButton')}
        </button>
      </div>
      {message && (
        <div className="qx-jrn-message" role="alert">
          {message}
        </div>
      )}
      <div className="qx-ps-filter-bar" role="group" aria-label={t('journal.outcomeFilter')}>
        {OUTCOME_FILTERS.map(([key, text]) => (
          <button key={key} type="button" className={filter === key ? 'qx-ps-filter-pill active' : 'qx-ps-filter-pill'} aria-pressed={filter === key} onClick={() => setFilter(key)}>
            {t(text)}
          </button>
        ))}
      </div>
      {shown.length === 0 ? (
        <div className="qx-jrn-empty">{emptyJournalText(t)}</div>
      ) : (
        <div className="qx-side-list qx-ps-card-list">
          {shown.map((entry) => {
            const card = journalCard(entry, t);
            const outcome = entry.outcome.toLowerCase();
            return (
              <button key={entry.id} type="button" className={`qx-jrn-card outcome-${outcome}`} data-entry={entry.id} onClick={() => openEntry(entry)}>
                <div className="qx-jrn-card-top">
                  <span className="qx-jrn-code">{card.code}</span>
                  <span className={`qx-jrn-side ${entry.side === 'SHORT' ? 'short' : 'long'}`}>{card.side}</span>
                  <span className="qx-jrn-card-right">
                    {card.pnl && <span className={card.pnl.up ? 'qx-jrn-pnl up' : 'qx-jrn-pnl down'}>{card.pnl.text}</span>}
                    <span className={`qx-journal-outcome qx-outcome-${outcome}`}>{card.badge}</span>
                  </span>
                </div>
                <div className="qx-jrn-plan-name" title={entry.planName}>
                  {entry.planName}
                </div>
                <div className="qx-jrn-meta">
                  {card.meta.map((m) => (
                    <span key={m}>{m}</span>
                  ))}
                  {card.adherence && <span className={card.adherence.ok ? 'qx-jrn-adherence ok' : 'qx-jrn-adherence warn'}>{card.adherence.text}</span>}
                </div>
                {card.tags.length > 0 && (
                  <div className="qx-jrn-tags">
                    {card.tags.map((tag) => (
                      <span key={tag} className="qx-jrn-tag">
                        {tag}
                      </span>
                    ))}
                  </div>
                )}
                <div className="qx-jrn-foot">
                  <span className="qx-jrn-date">{localDate(entry.openedAtMs)}</span>
                  <span className="qx-jrn-foot-right">
                    {isImageDataUrl(entry.snapshotDataUrl) && (
                      <>
                        <span className="qx-jrn-has-snapshot">{t('journal.hasSnapshot')}</span>
                        {' · '}
                      </>
                    )}
                    <span>{t('journal.openReview')}</span>
                  </span>
                </div>
              </button>
            );
          })}
        </div>
      )}
      {open && (
        <JournalReviewDialog
          key={open.id}
          entry={open}
          busy={busy}
          onSave={save}
          onDelete={remove}
          onClose={() => setOpenId(null)}
          onCaptureSnapshot={onCaptureSnapshot}
          onJumpToChart={onJumpToChart}
        />
      )}
      {exportOpen && <AiReviewExportDialog entries={entries} onClose={() => setExportOpen(false)} />}
    </div>
  );
}
