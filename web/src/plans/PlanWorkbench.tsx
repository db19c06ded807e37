// The plan workbench: the modal dialog in which one trade plan is created, edited,
// re-armed or deleted. The left column is the form (quick price levels or condition
// trees), the right column the live risk preview. The dialog keeps one working plan and
// sends it to the core only on save; the plans hook's list tells it what is stored.

import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { parseSymbolId } from '../../chart-engine/domain';
import { deletePlan, planSessions, savePlan } from '../commands/plans';
import { Dialog } from '../components/Dialog';
import { isDesktopShell } from '../platform';
import type { DrawingObject } from '../drawing-tools';
import { listDrawings, normaliseCommandError, whenSerialIdle } from '../commands';
import { usePreferences } from '../workspace/i18n/preferences';
import { cachedAccountProfile, fetchAccountProfile, saveAccountProfile } from './account_profile';
import { planReferences } from './plan_helpers';
import { planRiskModel } from './plan_risk';
import { PlanRiskPreview } from './PlanRiskPreview';
import { useRepeatingRefresh } from './use_repeating_refresh';
import { PlanRunLog } from './PlanRunLog';
import { applyPlanTemplate, PLAN_TEMPLATES, templateDescription, templateName } from './plan_templates';
import type { PlanRecord, PlanScope, TradePlan } from './types';
import { EntryCard, ExitsCard, ScaleInCard, ThesisCard, type CardProps } from './workbench_cards';
import { WorkbenchAccountDrawer, WorkbenchSettings, WorkbenchStoredNotes } from './workbench_settings';
import { chartReferenceChoices, initialWorkbench, levelChoices, managingBannerText, planAccount, seedRecord, sizedToAccount, workbenchIssue, type WorkbenchMode, type WorkbenchSeed } from './workbench_logic';
import { formatEquity } from './plan_format';
import './workbench.css';

export interface PlanWorkbenchProps {
  seed: WorkbenchSeed;
  records: readonly PlanRecord[];
  historyRevision: number;
  loadError: string;
  refresh: () => void;
  onClose: () => void;
  /** Shows a plan's chart: its scope, signals to mark, the signal to focus and the references to show. */
  onChart: (scope: PlanScope, signals: readonly unknown[], focus: unknown, references: readonly string[]) => void;
  symbols: readonly string[];
}

const errorText = (e: unknown): string => normaliseCommandError(e).message;

function symbolPill(symbol: string): string {
  try {
    const { code, exchange } = parseSymbolId(symbol);
    return `${code} · ${exchange}`;
  } catch {
    return symbol;
  }
}

export function PlanWorkbench({ seed, records, historyRevision, loadError, refresh, onClose, onChart, symbols }: PlanWorkbenchProps) {
  const { locale, t } = usePreferences();
  const desktop = isDesktopShell();
  const [start] = useState(() => initialWorkbench(seed, cachedAccountProfile()));
  const [plan, setPlan] = useState<TradePlan>(start.plan);
  const [revision, setRevision] = useState<number | null>(start.revision);
  const [mode, setMode] = useState<WorkbenchMode>(start.mode);
  const [busy, setBusy] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [templatesOpen, setTemplatesOpen] = useState(false);
  const [error, setError] = useState('');
  const [savedHint, setSavedHint] = useState('');
  // What the last save did, until the next edit: the dialog stays open after a save.
  const [savedNote, setSavedNote] = useState('');
  const [drawings, setDrawings] = useState<DrawingObject[]>([]);
  const [sessionKinds, setSessionKinds] = useState<string[]>([]);
  const formRef = useRef<HTMLFormElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const accountTouched = useRef(false);
  // The stored state (stage, feed status) stays current while the dialog is open.
  const refreshRef = useRepeatingRefresh(refresh, desktop);

  const fromRecord = useMemo(() => seedRecord(seed) !== null, [seed]);
  const stored = records.find((r) => r.plan?.id === plan.id) ?? null;
  const fromPosition = !!seed.position && !fromRecord;
  // The seed's last close belongs to the chart it came from: once the plan moves to another
  // symbol it would price the new one at the old one's level, so it is left out.
  const lastPrice = plan.scope.symbol === seed.scope.symbol ? seed.lastPrice : undefined;
  const riskContext = useMemo(() => ({ lastPrice: lastPrice ?? null }), [lastPrice]);
  const model = useMemo(() => planRiskModel(plan, riskContext), [plan, riskContext]);
  const issue = workbenchIssue(plan, fromPosition && revision === null);
  const issueText = issue === null ? '' : t(issue.key);
  const choices = useMemo(() => chartReferenceChoices(plan, seed, drawings, locale, t), [plan, seed, drawings, locale, t]);
  const levels = useMemo(() => levelChoices(choices), [choices]);

  /** Every edit goes through here: it replaces fields of the working plan and clears the error. */
  const edit = useCallback((change: (p: TradePlan) => TradePlan) => {
    setPlan((p) => change(p));
    setError('');
    setSavedNote('');
  }, []);

  // A new plan is sized with the profile the core keeps, once it answers.
  useEffect(() => {
    if (fromRecord) return undefined;
    let live = true;
    void fetchAccountProfile().then((profile) => {
      // A late answer must not undo figures the user already typed into the drawer.
      if (!live || accountTouched.current) return;
      setPlan((p) => {
        const next = { ...p, account: { equity: profile.equity, currency: profile.currency, maxRiskPct: profile.maxRiskPct ?? 2 } };
        // A size still at its opening default follows the account the core keeps.
        if (p.initialQty !== start.plan.initialQty) return next;
        return sizedToAccount(next, p.scope.symbol === seed.scope.symbol ? seed.lastPrice : undefined);
      });
    });
    return () => {
      live = false;
    };
  }, [fromRecord]);

  // The sessions the plan's source offers for its symbol and timeframe.
  const { symbol, timeframe } = plan.scope;
  useEffect(() => {
    setSessionKinds([]);
    if (!desktop) return undefined;
    let live = true;
    planSessions(symbol, timeframe).then(
      (kinds) => {
        if (live && Array.isArray(kinds)) setSessionKinds(kinds.filter((k): k is string => typeof k === 'string'));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [desktop, symbol, timeframe]);

  // The plan symbol's drawings, read after the pane's pending drawing writes landed.
  useEffect(() => {
    setDrawings([]);
    if (!desktop) return undefined;
    let live = true;
    void (async () => {
      try {
        await whenSerialIdle(symbol);
        const listed = await listDrawings(symbol);
        if (live) setDrawings(listed.filter((d): d is DrawingObject => typeof d === 'object' && d !== null) as DrawingObject[]);
      } catch (e) {
        if (live) setError(errorText(e));
      }
    })();
    return () => {
      live = false;
    };
  }, [desktop, symbol]);

  const save = async (restart: boolean) => {
    if (busy) return;
    if (issue) {
      setError(issueText);
      return;
    }
    setBusy(true);
    // A refusal of an earlier attempt no longer describes this one.
    setError('');
    setSavedNote('');
    try {
      const next = await savePlan(plan, revision, restart);
      setRevision(next);
      setConfirmDelete(false);
      setSavedNote(restart ? t('planWorkbench.rearmed') : t('planWorkbench.saved'));
      refreshRef.current();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    if (!desktop) return;
    void save(false);
  };

  const rearm = () => {
    // Rearm saves too, so it honours the same field constraints as the submit button.
    if (formRef.current && !formRef.current.reportValidity()) return;
    void save(true);
  };

  const remove = async () => {
    if (!stored || busy) return;
    if (!confirmDelete) {
      setConfirmDelete(true);
      return;
    }
    setBusy(true);
    try {
      await deletePlan({ ...stored, revision: revision ?? stored.revision });
      closeRef.current();
      refreshRef.current();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  const account = planAccount(plan);
  const stage = stored?.state?.stage;
  const showTemplates = revision === null && !seed.position;
  const cardProps: CardProps = { plan, model, mode, edit, choices, levels, t, lastPrice, fromPosition: fromPosition && revision === null };
  const primaryText = busy ? t('planWorkbench.working') : stored?.feedStatus === 'REVIEW_PRICE_BASIS' ? t('planWorkbench.confirmSave') : t('planWorkbench.save');

  return (
    // Modal from the start, above everything; Escape and a press on the backdrop close it.
    <Dialog
      topLayer
      onClose={() => closeRef.current()}
      // The browser may close a modal dialog itself (a second Escape without user
      // activation); the shell must hear of it or it would keep a closed dialog mounted.
      onDismissed={() => closeRef.current()}
      closeOnPress="pointerdown"
      className="plan-dialog pw-dialog"
      data-panel="plan-workbench"
      label={t('planWorkbench.dialogLabel')}
      onKeyDown={(e) => e.stopPropagation()}>
      <div className="pw-box">
        <header className="pw-header">
          <div className="pw-header-left">
            <span className="pw-symbol-pill">{symbolPill(plan.scope.symbol)}</span>
            <input
              className="pw-name-input"
              form="pw-form"
              required
              aria-label={t('planWorkbench.planName')}
              placeholder={t('planWorkbench.namePlaceholder')}
              value={plan.name}
              disabled={busy}
              onChange={(e) => {
                const name = e.target.value;
                edit((p) => ({ ...p, name }));
              }}
            />
          </div>
          <div className="pw-header-right">
            <div className="pw-segmented pw-side-toggle" role="group" aria-label={t('planWorkbench.direction')}>
              {(['LONG', 'SHORT'] as const).map((side) => (
                <button
                  key={side}
                  type="button"
                  className={plan.side === side ? 'active' : ''}
                  aria-pressed={plan.side === side}
                  disabled={busy}
                  onClick={() => edit((p) => ({ ...p, side }))}>
                  {side === 'LONG' ? t('planWorkbench.long') : t('planWorkbench.short')}
                </button>
              ))}
            </div>
            <button
              type="button"
              className={`pw-account-chip${drawerOpen ? ' active' : ''}`}
              title={t('planWorkbench.accountTooltip')}
              aria-expanded={drawerOpen}
              onClick={() => setDrawerOpen((o) => !o)}>
              {t('planWorkbench.accountPill', { equity: formatEquity(account.equity), currency: account.currency })}
            </button>
            <button type="button" className="plan-close" aria-label={t('planWorkbench.close')} onClick={() => closeRef.current()}>
              ×
            </button>
          </div>
        </header>

        {drawerOpen && (
          <WorkbenchAccountDrawer
            account={account}
            t={t}
            savedHint={savedHint}
            onChange={(next) => {
              accountTouched.current = true;
              edit((p) => ({ ...p, account: next }));
              setSavedHint('');
            }}
            onSaveDefault={async () => {
              if (!Number.isFinite(account.equity) || account.equity <= 0) return;
              try {
                const saved = await saveAccountProfile({ equity: account.equity, currency: account.currency, maxRiskPct: account.maxRiskPct ?? 2 });
                setPlan((p) => ({ ...p, account: { equity: saved.equity, currency: saved.currency, maxRiskPct: saved.maxRiskPct } }));
                setSavedHint(t('planWorkbench.savedAsDefault'));
                setError('');
              } catch (e) {
                setError(errorText(e));
              }
            }}
          />
        )}

        {(error || loadError) && (
          <div className="plan-error" role="alert">
            {error || loadError}
          </div>
        )}
        {!desktop && <div className="plan-notice">{t('planWorkbench.desktopOnly')}</div>}

        <form
          id="pw-form"
          ref={formRef}
          className="pw-form"
          onSubmit={onSubmit}
          onInvalidCapture={(e) => {
            // A required field inside the collapsed settings would block the save unseen.
            const details = (e.target as HTMLElement).closest('details');
            if (details && !details.open) details.open = true;
          }}>
          <fieldset className="pw-fieldset" disabled={busy}>
            <div className="pw-workbench-grid">
              <div className="pw-left-col">
                <div className="pw-mode-bar">
                  <div className="pw-segmented pw-mode-toggle" role="group">
                    {(['quick', 'advanced'] as const).map((m) => (
                      <button key={m} type="button" className={mode === m ? 'active' : ''} aria-pressed={mode === m} onClick={() => setMode(m)}>
                        {m === 'quick' ? t('planWorkbench.modeQuick') : t('planWorkbench.modeAdvanced')}
                      </button>
                    ))}
                  </div>
                  <div className="pw-mode-actions">
                    {showTemplates && (
                      <button type="button" className="pw-btn-ghost pw-templates-toggle" aria-expanded={templatesOpen} onClick={() => setTemplatesOpen((o) => !o)}>
                        {t('planWorkbench.templates')}
                      </button>
                    )}
                    {stored && (
                      <button type="button" className="pw-btn-ghost pw-view-chart" onClick={() => onChart(stored.plan.scope, [], null, planReferences(stored.plan))}>
                        {t('planWorkbench.viewChart')}
                      </button>
                    )}
                  </div>
                </div>
                {showTemplates && templatesOpen && (
                  <div className="pw-templates-drawer">
                    {PLAN_TEMPLATES.map((tpl) => (
                      <button
                        key={tpl.id}
                        type="button"
                        className="pw-template-chip"
                        title={templateDescription(tpl, t)}
                        onClick={() => {
                          edit((p) => applyPlanTemplate(p, tpl, t));
                          setMode('advanced');
                          setTemplatesOpen(false);
                        }}>
                        <strong>{templateName(tpl, t)}</strong>
                        <span>{templateDescription(tpl, t)}</span>
                      </button>
                    ))}
                  </div>
                )}
                {stored && stage === 'MANAGING' && (
                  <div className="pw-managing-banner">{managingBannerText(stored.state, t, stored.plan.scope.symbol)}</div>
                )}
                <EntryCard {...cardProps} />
                <ScaleInCard {...cardProps} />
                <ExitsCard {...cardProps} />
                <ThesisCard {...cardProps} />
                <WorkbenchSettings plan={plan} seed={seed} symbols={symbols} sessionKinds={sessionKinds} t={t} edit={edit} />
                {stored && <PlanRunLog planId={plan.id} historyRevision={historyRevision} />}
                {stored && <WorkbenchStoredNotes record={stored} t={t} />}
              </div>
              <PlanRiskPreview plan={plan} context={riskContext} error={issueText} locale={locale} />
            </div>
          </fieldset>
        </form>

        <footer className="pw-footer">
          <div className="pw-footer-left">
            {stored && (
              <button type="button" className={`pw-btn-danger${confirmDelete ? ' armed' : ''}`} disabled={busy || !desktop} onClick={() => void remove()}>
                {confirmDelete ? t('planWorkbench.confirmDelete') : t('planWorkbench.delete')}
              </button>
            )}
            {stored && stage !== 'WAITING' && (
              <button type="button" className="pw-btn-ghost pw-rearm" disabled={busy || !desktop} onClick={rearm}>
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
                checked={plan.enabled}
                disabled={busy}
                onChange={(e) => {
                  const enabled = e.target.checked;
                  edit((p) => ({ ...p, enabled }));
                }}
              />
              <span>{t('planWorkbench.enable')}</span>
            </label>
            <button type="submit" form="pw-form" className="plan-primary pw-btn-primary" disabled={busy || !desktop || issue !== null}>
              {primaryText}
            </button>
          </div>
        </footer>
      </div>
    </Dialog>
  );
}

