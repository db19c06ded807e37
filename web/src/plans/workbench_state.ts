// The plan workbench's own state as one reducer: the working plan and its revision, the
// form's mode, the open drawers, the save or delete in progress, and the error, hint and
// saved-note lines with the rules that clear them. The commands stay in the hook; this is
// only what each step does to the dialog.

import { sizedToAccount, type WorkbenchMode } from './workbench_logic';
import { currencyForSymbol } from './plan_helpers';
import type { AccountProfile, PlanAccount, TradePlan } from '../model/plans';

export interface WorkbenchState {
  plan: TradePlan;
  /** The stored revision the next save replaces; null until the plan is stored. */
  revision: number | null;
  mode: WorkbenchMode;
  busy: boolean;
  /** The delete button was pressed once and asks for a second press. */
  confirmDelete: boolean;
  drawerOpen: boolean;
  templatesOpen: boolean;
  error: string;
  /** Under the account drawer: the figures were saved as the default. */
  savedHint: string;
  /** What the last save did, until the next edit: the dialog stays open after a save. */
  savedNote: string;
  /** The user has changed the form since it opened. */
  edited: boolean;
}

export type WorkbenchAction =
  /** Every edit of the form: it replaces fields of the working plan. */
  | { type: 'edit'; change: (p: TradePlan) => TradePlan }
  | { type: 'applyTemplate'; change: (p: TradePlan) => TradePlan }
  /** The account the core keeps answered; `openingQty` is the size the dialog opened with. */
  | { type: 'accountFetched'; profile: AccountProfile; openingQty: number; seedSymbol: string; seedLastPrice: number | undefined }
  | { type: 'accountTyped'; account: PlanAccount }
  | { type: 'accountSavedAsDefault'; account: PlanAccount; hint: string }
  | { type: 'setMode'; mode: WorkbenchMode }
  | { type: 'toggleDrawer' }
  | { type: 'toggleTemplates' }
  | { type: 'showError'; error: string }
  | { type: 'saveStarted' }
  | { type: 'saved'; revision: number; note: string }
  | { type: 'armDelete' }
  | { type: 'deleteStarted' }
  /** A save or delete the core refused. */
  | { type: 'failed'; error: string };

export function workbenchState(start: { plan: TradePlan; revision: number | null; mode: WorkbenchMode }): WorkbenchState {
  return {
    plan: start.plan,
    revision: start.revision,
    mode: start.mode,
    busy: false,
    confirmDelete: false,
    drawerOpen: false,
    templatesOpen: false,
    error: '',
    savedHint: '',
    savedNote: '',
    edited: false,
  };
}

/**
 * The plan with the account the core keeps. A size still at its opening default follows
 * that account; one the user changed stays. The seed's last close prices only the chart
 * it came from, so a plan moved to another symbol is sized without it.
 */
const accountOf = (profile: AccountProfile, symbol: string): PlanAccount => ({
  equity: profile.equity,
  currency: currencyForSymbol(symbol, profile.currency),
  maxRiskPct: profile.maxRiskPct ?? 2,
});

export function withFetchedAccount(plan: TradePlan, profile: AccountProfile, openingQty: number, seedSymbol: string, seedLastPrice: number | undefined): TradePlan {
  const next = { ...plan, account: accountOf(profile, plan.scope.symbol) };
  if (plan.initialQty !== openingQty) return next;
  return sizedToAccount(next, plan.scope.symbol === seedSymbol ? seedLastPrice : undefined);
}

export function workbenchReducer(state: WorkbenchState, action: WorkbenchAction): WorkbenchState {
  switch (action.type) {
    case 'edit':
      return { ...state, plan: action.change(state.plan), error: '', savedNote: '', edited: true };
    case 'applyTemplate':
      // A template writes condition trees, which only the advanced form shows.
      return { ...state, plan: action.change(state.plan), error: '', savedNote: '', mode: 'advanced', templatesOpen: false, edited: true };
    case 'accountFetched':
      // Once the user works on the form, a late answer brings only the account: resizing
      // then would change the size under the user's hands (typing the entry price first,
      // then the size, gave a size the user never typed).
      if (state.edited) return { ...state, plan: { ...state.plan, account: accountOf(action.profile, state.plan.scope.symbol) } };
      return { ...state, plan: withFetchedAccount(state.plan, action.profile, action.openingQty, action.seedSymbol, action.seedLastPrice) };
    case 'accountTyped':
      return { ...state, plan: { ...state.plan, account: action.account }, error: '', savedNote: '', savedHint: '' };
    case 'accountSavedAsDefault':
      return { ...state, plan: { ...state.plan, account: action.account }, savedHint: action.hint, error: '' };
    case 'setMode':
      return { ...state, mode: action.mode };
    case 'toggleDrawer':
      return { ...state, drawerOpen: !state.drawerOpen };
    case 'toggleTemplates':
      return { ...state, templatesOpen: !state.templatesOpen };
    case 'showError':
      return { ...state, error: action.error };
    case 'saveStarted':
      // A refusal of an earlier attempt no longer describes this one.
      return { ...state, busy: true, error: '', savedNote: '' };
    case 'saved':
      return { ...state, busy: false, revision: action.revision, confirmDelete: false, savedNote: action.note };
    case 'armDelete':
      return { ...state, confirmDelete: true };
    case 'deleteStarted':
      return { ...state, busy: true };
    case 'failed':
      return { ...state, busy: false, error: action.error };
  }
}
