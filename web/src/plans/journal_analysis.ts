// Recomputes a journal entry from its execution legs (average prices, realised result,
// account return, R multiple, outcome and where execution departed from the plan) and
// sums entries into journal statistics. The core keeps its own automatic update of an
// entry when a signal arrives; this one is the user's view while editing legs, with the
// front end's rounding (halves up) and a 0.01 breakeven band.

import { EPSILON, planRiskModel, round2, round4 } from './plan_risk';
import type { JournalEntryRecord, JournalExecutionLeg, JournalOutcome } from '../model/plans';

const SIZE_TOLERANCE = 0.001;
const SLIPPAGE = 0.002;
const VIOLATION = 0.005;
const FLAT = 1e-6;
const BREAKEVEN_BAND = 0.01;
// A fill typed exactly at a threshold (100 against 100.2) must not count as past it just
// because binary fractions make the difference come out a hair larger.
const NOISE = 1e-12;

export type DeviationCode = 'SKIPPED_SCALE_IN' | 'SIZE_MISMATCH' | 'EXTRA_MANUAL_ADD' | 'ENTRY_SLIPPAGE' | 'EARLY_EXIT' | 'SL_VIOLATED' | 'EXIT_SLIPPAGE';

const ENTERING = new Set(['ENTRY', 'SCALE_IN', 'MANUAL_ADD']);
const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

export function analyzeJournalEntry(entry: JournalEntryRecord): JournalEntryRecord {
  const legs = entry.executions ?? [];
  if (legs.length === 0) return entry;
  const d = entry.side === 'SHORT' ? -1 : 1;
  const sorted: JournalExecutionLeg[] = [...legs].sort((a, b) => a.atMs - b.atMs);
  const deviations: DeviationCode[] = [];
  const raise = (code: DeviationCode) => {
    if (!deviations.includes(code)) deviations.push(code);
  };

  let open = 0;
  let avg = 0;
  let enteredQty = 0;
  let enteredCost = 0;
  let exitedQty = 0;
  let proceeds = 0;
  let profit = 0;
  let lastExitMs: number | null = null;

  for (const leg of sorted) {
    if (leg.status === 'SKIPPED') {
      if (leg.role === 'SCALE_IN') raise('SKIPPED_SCALE_IN');
      continue;
    }
    const price = finite(leg.actualPrice) ? leg.actualPrice : leg.plannedPrice;
    const qty = finite(leg.actualQty) ? Math.max(0, leg.actualQty) : 0;
    if (!finite(price) || qty <= EPSILON) continue;
    if (finite(leg.plannedQty) && Math.abs(leg.plannedQty - qty) > SIZE_TOLERANCE) raise('SIZE_MISMATCH');
    const planned = finite(leg.plannedPrice) && leg.plannedPrice > 0 ? leg.plannedPrice : null;

    if (ENTERING.has(leg.role)) {
      if (leg.role === 'MANUAL_ADD') raise('EXTRA_MANUAL_ADD');
      if (planned !== null && (d * (price - planned)) / planned > SLIPPAGE + NOISE) raise('ENTRY_SLIPPAGE');
      avg = (avg * open + price * qty) / (open + qty);
      open += qty;
      enteredQty += qty;
      enteredCost += price * qty;
      continue;
    }

    if (open > EPSILON) {
      const closed = Math.min(open, qty);
      profit += d * (price - avg) * closed;
      open = Math.max(0, open - closed);
    } else if (finite(entry.entryPrice)) {
      profit += d * (price - entry.entryPrice) * qty;
    }
    exitedQty += qty;
    proceeds += price * qty;
    lastExitMs = leg.atMs;

    if (leg.role === 'MANUAL_EXIT' && finite(entry.plannedTp) && entry.plannedTp > 0 && avg > EPSILON) {
      const short = d === 1 ? price < entry.plannedTp * (1 - SLIPPAGE) : price > entry.plannedTp * (1 + SLIPPAGE);
      if (short && d * (price - avg) > 0) raise('EARLY_EXIT');
    }
    if (planned !== null) {
      const miss = (d * (planned - price)) / planned;
      if (leg.role === 'STOP_LOSS' && miss > VIOLATION + NOISE) raise('SL_VIOLATED');
      else if (miss > SLIPPAGE + NOISE) raise('EXIT_SLIPPAGE');
      if (leg.role === 'TAKE_PROFIT' && miss > VIOLATION + NOISE) raise('EARLY_EXIT');
    }
  }

  const entryPrice = enteredQty > EPSILON ? round4(enteredCost / enteredQty) : entry.entryPrice;
  const exitPrice = exitedQty > EPSILON ? round4(proceeds / exitedQty) : null;
  const closed = enteredQty > EPSILON && open <= FLAT && exitedQty > EPSILON;
  const realizedPnl = exitedQty > EPSILON ? round2(profit) : null;

  const snapshotEquity = entry.planSnapshot?.account?.equity;
  const accountSize = entry.accountSize ?? (finite(snapshotEquity) && snapshotEquity > 0 ? snapshotEquity : null);
  const accountReturnPct = realizedPnl !== null && accountSize !== null && accountSize > 0 ? round2((realizedPnl / accountSize) * 100) : null;

  let risk: number | null = null;
  const plannedLoss = entry.planSnapshot ? planRiskModel(entry.planSnapshot).maxPlannedLoss : null;
  if (plannedLoss !== null && plannedLoss < -EPSILON) risk = Math.abs(plannedLoss);
  else if (finite(entryPrice) && finite(entry.plannedSl) && enteredQty > EPSILON) {
    const r = Math.abs(entryPrice - entry.plannedSl) * enteredQty;
    if (r > EPSILON) risk = r;
  }
  const rMultiple = realizedPnl !== null && risk !== null ? round2(realizedPnl / risk) : entry.rMultiple;

  let outcome: JournalOutcome = 'OPEN';
  if (closed) {
    const pnl = realizedPnl ?? 0;
    outcome = Math.abs(pnl) < BREAKEVEN_BAND ? 'BREAKEVEN' : pnl > 0 ? 'WIN' : 'LOSS';
  }

  return {
    ...entry,
    accountSize,
    entryPrice: entryPrice ?? null,
    exitPrice,
    realizedPnl,
    accountReturnPct,
    rMultiple: closed ? (rMultiple ?? null) : null,
    outcome,
    closedAtMs: closed ? (entry.closedAtMs ?? lastExitMs) : null,
    deviations,
  };
}

export interface JournalStats {
  total: number;
  open: number;
  closed: number;
  wins: number;
  losses: number;
  winRatePct: number;
  netPnl: number;
  profitFactor: number | null;
  totalR: number;
  avgR: number;
  planAdherenceRatePct: number;
  deviationCounts: Record<string, number>;
}

export function journalStats(entries: readonly JournalEntryRecord[]): JournalStats {
  const closedEntries = entries.filter((e) => e.outcome !== 'OPEN');
  const wins = closedEntries.filter((e) => e.outcome === 'WIN').length;
  const losses = closedEntries.filter((e) => e.outcome === 'LOSS').length;
  let net = 0;
  let gains = 0;
  let lossSum = 0;
  let totalR = 0;
  let rCount = 0;
  let adherent = 0;
  const deviationCounts: Record<string, number> = {};
  for (const e of closedEntries) {
    if (finite(e.realizedPnl)) {
      net += e.realizedPnl;
      if (e.realizedPnl > 0) gains += e.realizedPnl;
      else lossSum += e.realizedPnl;
    }
    if (finite(e.rMultiple)) {
      totalR += e.rMultiple;
      rCount += 1;
    }
    const codes = e.deviations ?? [];
    if (codes.length === 0) adherent += 1;
    for (const code of new Set(codes)) deviationCounts[code] = (deviationCounts[code] ?? 0) + 1;
  }
  const lossAbs = Math.abs(lossSum);
  return {
    total: entries.length,
    open: entries.length - closedEntries.length,
    closed: closedEntries.length,
    wins,
    losses,
    winRatePct: wins + losses === 0 ? 0 : (wins / (wins + losses)) * 100,
    netPnl: round2(net),
    profitFactor: lossAbs > 1e-6 ? round2(gains / lossAbs) : null,
    totalR: round2(totalR),
    avgR: rCount === 0 ? 0 : round2(totalR / rCount),
    planAdherenceRatePct: closedEntries.length === 0 ? 100 : Math.round((adherent / closedEntries.length) * 1000) / 10,
    deviationCounts,
  };
}
