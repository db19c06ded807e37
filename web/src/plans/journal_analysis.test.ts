import { describe, expect, it } from 'vitest';
import { analyzeJournalEntry, journalStats } from './journal_analysis';
import { plan } from './plan_fixture';
import type { JournalEntryRecord, JournalExecutionLeg } from '../model/plans';

let at = 0;
function leg(role: JournalExecutionLeg['role'], actualPrice: number | null, actualQty: number, over: Partial<JournalExecutionLeg> = {}): JournalExecutionLeg {
  at += 1;
  return { id: `l${at}`, legId: role, role, status: 'CONFIRMED', plannedPrice: null, plannedQty: null, actualPrice, actualQty, atMs: at * 1000, note: null, ...over };
}

function entry(executions: JournalExecutionLeg[], over: Partial<JournalEntryRecord> = {}): JournalEntryRecord {
  return {
    id: 'j1', planId: 'p1', symbol: 'US:NASDAQ:AAPL', timeframe: '1d', side: 'LONG', planName: 'AAPL', accountSize: 10000,
    currency: 'USD', thesis: '', planSnapshot: null, executions, entryPrice: null, exitPrice: null, plannedSl: null,
    plannedTp: null, realizedPnl: null, accountReturnPct: null, outcome: 'OPEN', rMultiple: null, holdingHigh: null,
    holdingLow: null, deviations: [], tags: [], notes: '', snapshotDataUrl: null, openedAtMs: 0, closedAtMs: null, updatedAtMs: 0,
    ...over,
  };
}

describe('analyzeJournalEntry deviations', () => {
  // Planned 1000 keeps the thresholds exact in binary: 2/1000 is the same double as 0.002.
  const cases: [string, string, JournalExecutionLeg[], string[]][] = [
    ['entry slippage at 0.2%', 'LONG', [leg('ENTRY', 1002, 1, { plannedPrice: 1000 }), leg('MANUAL_EXIT', 1002, 1)], []],
    ['entry slippage past 0.2%', 'LONG', [leg('ENTRY', 1002.1, 1, { plannedPrice: 1000 }), leg('MANUAL_EXIT', 1002, 1)], ['ENTRY_SLIPPAGE']],
    ['typed 100.2 against 100 is at, not past', 'LONG', [leg('ENTRY', 100.2, 1, { plannedPrice: 100 }), leg('MANUAL_EXIT', 100, 1)], []],
    ['short entry filled lower is adverse', 'SHORT', [leg('ENTRY', 997.9, 1, { plannedPrice: 1000 }), leg('MANUAL_EXIT', 990, 1)], ['ENTRY_SLIPPAGE']],
    ['stop at 0.2% is fine', 'LONG', [leg('ENTRY', 1100, 1), leg('STOP_LOSS', 998, 1, { plannedPrice: 1000 })], []],
    ['stop past 0.2% slips', 'LONG', [leg('ENTRY', 1100, 1), leg('STOP_LOSS', 997.9, 1, { plannedPrice: 1000 })], ['EXIT_SLIPPAGE']],
    ['stop at 0.5% only slips', 'LONG', [leg('ENTRY', 1100, 1), leg('STOP_LOSS', 995, 1, { plannedPrice: 1000 })], ['EXIT_SLIPPAGE']],
    ['stop past 0.5% is violated', 'LONG', [leg('ENTRY', 1100, 1), leg('STOP_LOSS', 994.9, 1, { plannedPrice: 1000 })], ['SL_VIOLATED']],
    ['take-profit at 0.5% slips', 'LONG', [leg('ENTRY', 900, 1), leg('TAKE_PROFIT', 995, 1, { plannedPrice: 1000 })], ['EXIT_SLIPPAGE']],
    ['take-profit past 0.5% is early', 'LONG', [leg('ENTRY', 900, 1), leg('TAKE_PROFIT', 994.9, 1, { plannedPrice: 1000 })], ['EXIT_SLIPPAGE', 'EARLY_EXIT']],
    ['size at tolerance', 'LONG', [leg('ENTRY', 10, 1.001, { plannedQty: 1 }), leg('MANUAL_EXIT', 10, 1.001)], []],
    ['size past tolerance', 'LONG', [leg('ENTRY', 10, 1.0011, { plannedQty: 1 }), leg('MANUAL_EXIT', 10, 1.0011)], ['SIZE_MISMATCH']],
    ['manual add', 'LONG', [leg('ENTRY', 10, 1), leg('MANUAL_ADD', 10, 1), leg('MANUAL_EXIT', 10, 2)], ['EXTRA_MANUAL_ADD']],
    ['skipped scale-in, listed once', 'LONG', [leg('ENTRY', 10, 1), leg('SCALE_IN', 9, 1, { status: 'SKIPPED' }), leg('SCALE_IN', 8, 1, { status: 'SKIPPED' }), leg('MANUAL_EXIT', 10, 1)], ['SKIPPED_SCALE_IN']],
  ];
  it.each(cases)('%s', (_name, side, legs, want) => {
    expect(analyzeJournalEntry(entry(legs, { side })).deviations).toEqual(want);
  });

  it.each([
    ['at 99.8% of the target', 998, []],
    ['below 99.8% in profit', 997.9, ['EARLY_EXIT']],
    ['below 99.8% at a loss', 997.9, []],
  ] as const)('manual exit %s', (name, price, want) => {
    const entryFill = name.includes('loss') ? 999 : 900;
    const e = entry([leg('ENTRY', entryFill, 1), leg('MANUAL_EXIT', price, 1)], { plannedTp: 1000 });
    expect(analyzeJournalEntry(e).deviations).toEqual(want);
  });
});

describe('analyzeJournalEntry figures', () => {
  it('averages entries, splits exits and derives R from the plan snapshot', () => {
    const e = entry(
      [leg('ENTRY', 100, 10), leg('SCALE_IN', 95, 10), leg('TAKE_PROFIT', 110, 5), leg('MANUAL_EXIT', 105, 15)],
      { accountSize: null, planSnapshot: plan({ initialQty: 10, account: { equity: 20000, currency: 'USD' } }) },
    );
    const out = analyzeJournalEntry(e);
    expect(out).toMatchObject({
      entryPrice: 97.5, exitPrice: 106.25, realizedPnl: 175, accountSize: 20000, accountReturnPct: 0.88,
      outcome: 'WIN', rMultiple: 1.75, closedAtMs: e.executions[3]!.atMs,
    });
  });

  it('falls back to the planned stop for the risk and keeps a closing time already set', () => {
    const out = analyzeJournalEntry(entry([leg('ENTRY', 50, 4), leg('STOP_LOSS', 45, 4)], { plannedSl: 45, closedAtMs: 7 }));
    expect(out).toMatchObject({ realizedPnl: -20, rMultiple: -1, outcome: 'LOSS', closedAtMs: 7 });
  });

  it('leaves an entry whose legs are all skipped open with its own entry price', () => {
    const e = entry([leg('ENTRY', 10, 1, { status: 'SKIPPED' }), leg('MANUAL_EXIT', 12, 1, { status: 'SKIPPED' })], { entryPrice: 9.5, rMultiple: 2, closedAtMs: 5 });
    expect(analyzeJournalEntry(e)).toMatchObject({ outcome: 'OPEN', entryPrice: 9.5, exitPrice: null, realizedPnl: null, accountReturnPct: null, rMultiple: null, closedAtMs: null, deviations: [] });
  });

  it('counts an exit without position or entry price in the exit average only', () => {
    const out = analyzeJournalEntry(entry([leg('MANUAL_EXIT', 12, 2), leg('MANUAL_EXIT', 14, 2)]));
    expect(out).toMatchObject({ exitPrice: 13, realizedPnl: 0, outcome: 'OPEN', entryPrice: null });
    const priced = analyzeJournalEntry(entry([leg('MANUAL_EXIT', 12, 2)], { entryPrice: 10 }));
    expect(priced.realizedPnl).toBe(4);
  });

  it.each([
    [100.004, 'BREAKEVEN', 0],
    [99.98, 'LOSS', -0.02],
    [100.01, 'WIN', 0.01],
  ] as const)('exit at %s is %s', (exitPrice, outcome, pnl) => {
    const out = analyzeJournalEntry(entry([leg('ENTRY', 100, 1), leg('MANUAL_EXIT', exitPrice, 1)]));
    expect(out.outcome).toBe(outcome);
    expect(out.realizedPnl).toBeCloseTo(pnl, 10);
  });

  it('keeps BREAKEVEN for a realised 0.004 before rounding hides it', () => {
    // round2(0.004) is 0, so the band is checked on the rounded figure either way.
    const out = analyzeJournalEntry(entry([leg('ENTRY', 10, 1), leg('MANUAL_EXIT', 10.004, 1)]));
    expect([out.outcome, out.realizedPnl]).toEqual(['BREAKEVEN', 0]);
  });

  it('returns an entry without legs unchanged', () => {
    const e = entry([], { outcome: 'WIN', realizedPnl: 3 });
    expect(analyzeJournalEntry(e)).toBe(e);
  });
});

describe('journalStats', () => {
  it('reads adherence 100, win rate 0 and no profit factor without closed entries', () => {
    expect(journalStats([entry([], { outcome: 'OPEN', realizedPnl: 50 })])).toEqual({
      total: 1, open: 1, closed: 0, wins: 0, losses: 0, winRatePct: 0, netPnl: 0, profitFactor: null,
      totalR: 0, avgR: 0, planAdherenceRatePct: 100, deviationCounts: {},
    });
  });

  it('sums closed entries only', () => {
    const stats = journalStats([
      entry([], { outcome: 'WIN', realizedPnl: 30, rMultiple: 1.5 }),
      entry([], { outcome: 'WIN', realizedPnl: 15.005, rMultiple: null, deviations: ['ENTRY_SLIPPAGE', 'EARLY_EXIT'] }),
      entry([], { outcome: 'LOSS', realizedPnl: -20, rMultiple: -1, deviations: ['ENTRY_SLIPPAGE'] }),
      entry([], { outcome: 'BREAKEVEN', realizedPnl: 0, rMultiple: 0 }),
      entry([], { outcome: 'OPEN', realizedPnl: 999, rMultiple: 9, deviations: ['SIZE_MISMATCH'] }),
    ]);
    expect(stats).toMatchObject({ total: 5, open: 1, closed: 4, wins: 2, losses: 1, netPnl: 25.01, profitFactor: 2.25, totalR: 0.5, avgR: round(0.5 / 3), planAdherenceRatePct: 50 });
    expect(stats.winRatePct).toBeCloseTo(200 / 3, 12);
    expect(stats.deviationCounts).toEqual({ ENTRY_SLIPPAGE: 2, EARLY_EXIT: 1 });
  });
});

function round(x: number): number {
  return Math.round(x * 100) / 100;
}
