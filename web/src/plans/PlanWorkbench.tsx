// The plan workbench: the modal dialog in which one trade plan is created, edited,
// re-armed or deleted. The left column is the form (quick price levels or condition
// trees), the right column the live risk preview. The dialog keeps one working plan and
// sends it to the core only on save (use_plan_workbench); the plans hook's list tells it
// what is stored.

import { Dialog } from '../components/Dialog';
import { coreFailureText, type CoreFailure } from '../workspace/i18n/core_message';
import { planReferences } from './plan_helpers';
import { PlanRiskPreview } from './PlanRiskPreview';
import { PlanRunLog } from './PlanRunLog';
import { applyPlanTemplate } from './plan_templates';
import type { PlanRecord, PlanScope } from '../model/plans';
import { usePlanWorkbench } from './use_plan_workbench';
import { EntryCard, ExitsCard, ScaleInCard, ThesisCard } from './workbench_cards';
import { managingBannerText, type WorkbenchSeed } from './workbench_logic';
import { WorkbenchAccountDrawer, WorkbenchSettings, WorkbenchStoredNotes } from './workbench_settings';
import { WorkbenchFooter } from './WorkbenchFooter';
import { WorkbenchHeader } from './WorkbenchHeader';
import { WorkbenchModeBar } from './WorkbenchModeBar';
import './workbench.css';

export interface PlanWorkbenchProps {
  seed: WorkbenchSeed;
  records: readonly PlanRecord[];
  historyRevision: number;
  /** Why the plan list could not be read, when it could not. */
  loadError: CoreFailure | null;
  refresh: () => void;
  onClose: () => void;
  /** Shows a plan's chart: its scope, signals to mark, the signal to focus and the references to show. */
  onChart: (scope: PlanScope, signals: readonly unknown[], focus: unknown, references: readonly string[]) => void;
  symbols: readonly string[];
  /** Tells the price the seed's chart shows, now and on every change, until the returned function is called. */
  watchLastPrice?: (tell: (price: number) => void) => () => void;
}

export function PlanWorkbench({ seed, records, historyRevision, loadError, refresh, onClose, onChart, symbols, watchLastPrice }: PlanWorkbenchProps) {
  const w = usePlanWorkbench({ seed, records, refresh, onClose, watchLastPrice });
  const { t, state, dispatch, stored, edit, cardProps } = w;
  const { plan, busy } = state;

  return (
    // Modal from the start, above everything; Escape and a press on the backdrop close it.
    <Dialog
      topLayer
      onClose={w.close}
      // The browser may close a modal dialog itself (a second Escape without user
      // activation); the shell must hear of it or it would keep a closed dialog mounted.
      onDismissed={w.close}
      closeOnPress="pointerdown"
      className="plan-dialog pw-dialog"
      data-panel="plan-workbench"
      label={t('planWorkbench.dialogLabel')}
      onKeyDown={(e) => e.stopPropagation()}>
      <div className="pw-box">
        <WorkbenchHeader
          t={t}
          plan={plan}
          account={w.account}
          busy={busy}
          drawerOpen={state.drawerOpen}
          edit={edit}
          onToggleDrawer={() => dispatch({ type: 'toggleDrawer' })}
          onClose={w.close}
        />

        {state.drawerOpen && <WorkbenchAccountDrawer account={w.account} t={t} savedHint={state.savedHint} onChange={w.typeAccount} onSaveDefault={w.saveAccountAsDefault} />}

        {(state.error || loadError) && (
          <div className="plan-error" role="alert">
            {state.error || (loadError && coreFailureText(loadError, t))}
          </div>
        )}
        {!w.desktop && <div className="plan-notice">{t('planWorkbench.desktopOnly')}</div>}

        <form
          id="pw-form"
          ref={w.formRef}
          className="pw-form"
          onSubmit={w.submit}
          onInvalidCapture={(e) => {
            // A required field inside the collapsed settings would block the save unseen.
            const details = (e.target as HTMLElement).closest('details');
            if (details && !details.open) details.open = true;
          }}>
          <fieldset className="pw-fieldset" disabled={busy}>
            <div className="pw-workbench-grid">
              <div className="pw-left-col">
                <WorkbenchModeBar
                  t={t}
                  mode={state.mode}
                  showTemplates={state.revision === null && !seed.position}
                  templatesOpen={state.templatesOpen}
                  onMode={(mode) => dispatch({ type: 'setMode', mode })}
                  onToggleTemplates={() => dispatch({ type: 'toggleTemplates' })}
                  onTemplate={(tpl) => dispatch({ type: 'applyTemplate', change: (p) => applyPlanTemplate(p, tpl, t) })}
                  onViewChart={stored ? () => onChart(stored.plan.scope, [], null, planReferences(stored.plan)) : undefined}
                />
                {stored && stored.state?.stage === 'MANAGING' && (
                  <div className="pw-managing-banner">{managingBannerText(stored.state, t, stored.plan.scope.symbol)}</div>
                )}
                <EntryCard {...cardProps} />
                <ScaleInCard {...cardProps} />
                <ExitsCard {...cardProps} />
                <ThesisCard {...cardProps} />
                <WorkbenchSettings plan={plan} seed={seed} symbols={symbols} sessionKinds={w.sessionKinds} t={t} edit={edit} />
                {stored && <PlanRunLog planId={plan.id} historyRevision={historyRevision} />}
                {stored && <WorkbenchStoredNotes record={stored} t={t} />}
              </div>
              <PlanRiskPreview
                plan={plan}
                context={w.riskContext}
                error={w.issueText}
                locale={w.locale}
                precision={plan.scope.symbol === seed.scope.symbol ? seed.pricePrecision : undefined}
              />
            </div>
          </fieldset>
        </form>

        <WorkbenchFooter
          t={t}
          stored={stored}
          enabled={plan.enabled}
          busy={busy}
          desktop={w.desktop}
          confirmDelete={state.confirmDelete}
          savedNote={state.savedNote}
          blocked={w.issue !== null}
          edit={edit}
          onRemove={() => void w.remove()}
          onRearm={w.rearm}
        />
      </div>
    </Dialog>
  );
}
