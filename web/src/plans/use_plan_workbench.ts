// The plan workbench's state hook: the working plan through its reducer, what the core
// tells about it (the stored record, the account profile, the sessions of its source,
// the drawings of its symbol), and the save, re-arm and delete commands.

import { useCallback, useEffect, useMemo, useReducer, useRef, useState, type FormEvent } from 'react';
import { listDrawings, whenSerialIdle } from '../commands';
import { deletePlan, planSessions, savePlan } from '../commands/plans';
import type { DrawingObject } from '../../chart-engine/drawing_model';
import { isDesktopShell } from '../platform';
import { coreErrorText } from '../workspace/i18n/core_message';
import { usePreferences } from '../workspace/i18n/preferences';
import { cachedAccountProfile, fetchAccountProfile, saveAccountProfile } from './account_profile';
import { planRiskModel } from './plan_risk';
import type { PlanRecord, PlanAccount, TradePlan } from '../model/plans';
import { useRepeatingRefresh } from './use_repeating_refresh';
import type { CardProps } from './workbench_cards';
import { chartReferenceChoices, initialWorkbench, levelChoices, planAccount, seedRecord, workbenchIssue, type WorkbenchSeed } from './workbench_logic';
import { workbenchReducer, workbenchState } from './workbench_state';

export interface WorkbenchInputs {
  seed: WorkbenchSeed;
  records: readonly PlanRecord[];
  refresh: () => void;
  onClose: () => void;
  watchLastPrice?: ((tell: (price: number) => void) => () => void) | undefined;
}

export function usePlanWorkbench({ seed, records, refresh, onClose, watchLastPrice }: WorkbenchInputs) {
  const { locale, t } = usePreferences();
  const desktop = isDesktopShell();
  const [start] = useState(() => initialWorkbench(seed, cachedAccountProfile()));
  const [state, dispatch] = useReducer(workbenchReducer, start, workbenchState);
  const { plan, revision, busy, confirmDelete } = state;
  const [drawings, setDrawings] = useState<DrawingObject[]>([]);
  const [sessionKinds, setSessionKinds] = useState<string[]>([]);
  const formRef = useRef<HTMLFormElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const accountTouched = useRef(false);
  // A refusal is worded in the screen's language as it arrives; the error shown is text.
  const words = useRef(t);
  words.current = t;
  const errorText = (e: unknown): string => coreErrorText(e, words.current);
  // The stored state (stage, feed status) stays current while the dialog is open.
  const refreshRef = useRepeatingRefresh(refresh, desktop);

  const fromRecord = useMemo(() => seedRecord(seed) !== null, [seed]);
  const stored = records.find((r) => r.plan?.id === plan.id) ?? null;
  const fromPosition = !!seed.position && !fromRecord;
  // The chart the seed came from keeps its price live; that price belongs to the seed's
  // symbol, so once the plan moves to another symbol it is left out.
  const [chartPrice, setChartPrice] = useState(seed.lastPrice);
  const chartPriceRef = useRef(chartPrice);
  chartPriceRef.current = chartPrice;
  useEffect(() => watchLastPrice?.((price) => setChartPrice(price)), [watchLastPrice]);
  const lastPrice = plan.scope.symbol === seed.scope.symbol ? chartPrice : undefined;
  const riskContext = useMemo(() => ({ lastPrice: lastPrice ?? null }), [lastPrice]);
  const model = useMemo(() => planRiskModel(plan, riskContext), [plan, riskContext]);
  const issue = workbenchIssue(plan, fromPosition && revision === null);
  const issueText = issue === null ? '' : t(issue.key);
  const choices = useMemo(() => chartReferenceChoices(plan, seed, drawings, locale, t), [plan, seed, drawings, locale, t]);
  const levels = useMemo(() => levelChoices(choices), [choices]);

  const edit = useCallback((change: (p: TradePlan) => TradePlan) => dispatch({ type: 'edit', change }), []);

  // A new plan is sized with the profile the core keeps, once it answers.
  useEffect(() => {
    if (fromRecord) return undefined;
    let live = true;
    void fetchAccountProfile().then((profile) => {
      // A late answer must not undo figures the user already typed into the drawer.
      if (!live || accountTouched.current) return;
      dispatch({ type: 'accountFetched', profile, openingQty: start.plan.initialQty, seedSymbol: seed.scope.symbol, seedLastPrice: chartPriceRef.current });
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
        if (live) dispatch({ type: 'showError', error: errorText(e) });
      }
    })();
    return () => {
      live = false;
    };
  }, [desktop, symbol]);

  const save = async (restart: boolean) => {
    if (busy) return;
    if (issue) {
      dispatch({ type: 'showError', error: issueText });
      return;
    }
    dispatch({ type: 'saveStarted' });
    try {
      const next = await savePlan(plan, revision, restart);
      dispatch({ type: 'saved', revision: next, note: restart ? t('planWorkbench.rearmed') : t('planWorkbench.saved') });
      refreshRef.current();
    } catch (e) {
      dispatch({ type: 'failed', error: errorText(e) });
    }
  };

  const submit = (e: FormEvent) => {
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
      dispatch({ type: 'armDelete' });
      return;
    }
    dispatch({ type: 'deleteStarted' });
    try {
      await deletePlan({ ...stored, revision: revision ?? stored.revision });
      closeRef.current();
      refreshRef.current();
    } catch (e) {
      dispatch({ type: 'failed', error: errorText(e) });
    }
  };

  const account = planAccount(plan);
  const typeAccount = (next: PlanAccount) => {
    accountTouched.current = true;
    dispatch({ type: 'accountTyped', account: next });
  };
  const saveAccountAsDefault = async () => {
    if (!Number.isFinite(account.equity) || account.equity <= 0) return;
    try {
      const saved = await saveAccountProfile({ equity: account.equity, currency: account.currency, maxRiskPct: account.maxRiskPct ?? 2 });
      dispatch({
        type: 'accountSavedAsDefault',
        account: { equity: saved.equity, currency: saved.currency, maxRiskPct: saved.maxRiskPct },
        hint: t('planWorkbench.savedAsDefault'),
      });
    } catch (e) {
      dispatch({ type: 'showError', error: errorText(e) });
    }
  };

  const cardProps: CardProps = { plan, model, mode: state.mode, edit, choices, levels, t, lastPrice, fromPosition: fromPosition && revision === null };

  return {
    t,
    locale,
    desktop,
    state,
    dispatch,
    edit,
    formRef,
    close: () => closeRef.current(),
    stored,
    account,
    riskContext,
    issue,
    issueText,
    sessionKinds,
    cardProps,
    submit,
    rearm,
    remove,
    typeAccount,
    saveAccountAsDefault,
  };
}

export type PlanWorkbenchState = ReturnType<typeof usePlanWorkbench>;
