import { describe, expect, it } from 'vitest';
import { num, plan, ref } from './plan_fixture';
import type { AccountProfile, TradePlan } from '../model/plans';
import { withFetchedAccount, workbenchReducer, workbenchState, type WorkbenchAction, type WorkbenchState } from './workbench_state';

const AAPL = 'US:NASDAQ:AAPL';
const PROFILE: AccountProfile = { equity: 25000, currency: 'USD', maxRiskPct: 1.5 };
const opened = workbenchState({ plan: plan({ scope: { symbol: AAPL, timeframe: '1h', adjustment: 'QFQ' } }), revision: null, mode: 'quick' });
const run = (state: WorkbenchState, ...actions: WorkbenchAction[]) => actions.reduce(workbenchReducer, state);
const renamed = (p: TradePlan): TradePlan => ({ ...p, name: 'Breakout' });

describe('the account the core keeps', () => {
  // Entry 100 with the stop at 90: 1.5 % of 25,000 risks 375, ten per share, 37 whole shares.
  const fixedEntry = plan({ scope: { symbol: AAPL, timeframe: '1h', adjustment: 'QFQ' }, initialQty: 10 });
  // No price in the entry: the chart's last close of 200 prices it, 375 / 110 is 3 shares.
  const unpriced = { ...fixedEntry, logic: { type: 'CROSS_UP' as const, left: ref('indicator:rsi_14_close:value'), right: num(30) } };

  it.each([
    { name: 'resizes a size still at its opening default', p: fixedEntry, opening: 10, seedSymbol: AAPL, qty: 37 },
    { name: 'keeps a size the user changed', p: { ...fixedEntry, initialQty: 12 }, opening: 10, seedSymbol: AAPL, qty: 12 },
    { name: "prices an open entry at the chart's last close", p: unpriced, opening: 10, seedSymbol: AAPL, qty: 3 },
    { name: "leaves the chart's close out once the plan moved to another symbol", p: unpriced, opening: 10, seedSymbol: 'US:NYSE:TSM', qty: 10 },
  ])('$name', ({ p, opening, seedSymbol, qty }) => {
    const next = withFetchedAccount(p, PROFILE, opening, seedSymbol, 200);
    expect(next.account).toEqual({ equity: 25000, currency: 'USD', maxRiskPct: 1.5 });
    expect(next.initialQty).toBe(qty);
  });

  it('brings only the account once the user has worked on the form, whatever they changed', () => {
    const start = workbenchState({ plan: fixedEntry, revision: null, mode: 'quick' });
    const fetched: WorkbenchAction = { type: 'accountFetched', profile: PROFILE, openingQty: 10, seedSymbol: AAPL, seedLastPrice: 200 };
    // Untouched, the answer sizes the plan; after an edit of another field it does not.
    expect(run(start, fetched).plan.initialQty).toBe(37);
    const typed = run(start, { type: 'edit', change: renamed }, fetched);
    expect(typed.plan.initialQty).toBe(10);
    expect(typed.plan.account).toEqual({ equity: 25000, currency: 'USD', maxRiskPct: 1.5 });
  });
});

describe('the dialog lines and the steps of a save', () => {
  const troubled: WorkbenchState = { ...opened, error: 'Refused', savedNote: 'Saved', savedHint: 'Saved as default' };

  it.each<{ name: string; from: WorkbenchState; actions: WorkbenchAction[]; expected: Partial<WorkbenchState> }>([
    { name: 'an edit clears the error and the saved note', from: troubled, actions: [{ type: 'edit', change: renamed }], expected: { error: '', savedNote: '', savedHint: 'Saved as default' } },
    {
      name: 'typing into the account drawer also clears its hint',
      from: troubled,
      actions: [{ type: 'accountTyped', account: { equity: 5000, currency: 'USD', maxRiskPct: 1 } }],
      expected: { error: '', savedNote: '', savedHint: '' },
    },
    {
      name: 'saving the account as the default keeps the saved note',
      from: troubled,
      actions: [{ type: 'accountSavedAsDefault', account: { equity: 5000, currency: 'USD', maxRiskPct: 1 }, hint: 'Saved as default' }],
      expected: { error: '', savedNote: 'Saved', savedHint: 'Saved as default' },
    },
    {
      name: 'a template opens the advanced form and closes the templates',
      from: { ...opened, templatesOpen: true },
      actions: [{ type: 'applyTemplate', change: renamed }],
      expected: { mode: 'advanced', templatesOpen: false },
    },
    {
      name: 'a save clears the last refusal while it runs',
      from: { ...troubled, confirmDelete: true },
      actions: [{ type: 'saveStarted' }],
      expected: { busy: true, error: '', savedNote: '', confirmDelete: true },
    },
    {
      name: 'a stored save takes the revision and disarms the delete',
      from: { ...troubled, confirmDelete: true },
      actions: [{ type: 'saveStarted' }, { type: 'saved', revision: 4, note: 'Re-armed' }],
      expected: { busy: false, revision: 4, savedNote: 'Re-armed', confirmDelete: false },
    },
    {
      name: 'a refused save shows why and frees the form',
      from: opened,
      actions: [{ type: 'saveStarted' }, { type: 'failed', error: 'Revision conflict' }],
      expected: { busy: false, error: 'Revision conflict', revision: null },
    },
    {
      name: 'a refused delete stays armed',
      from: opened,
      actions: [{ type: 'armDelete' }, { type: 'deleteStarted' }, { type: 'failed', error: 'Gone' }],
      expected: { busy: false, confirmDelete: true, error: 'Gone' },
    },
  ])('$name', ({ from, actions, expected }) => {
    expect(run(from, ...actions)).toMatchObject(expected);
  });

  it('edits the working plan itself', () => {
    const next = run(opened, { type: 'edit', change: renamed }, { type: 'edit', change: (p) => ({ ...p, side: 'SHORT' }) });
    expect(next.plan).toMatchObject({ name: 'Breakout', side: 'SHORT', id: opened.plan.id });
  });
});
