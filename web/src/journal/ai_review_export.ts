// The journal's export for review by a language model: a compact document
// ("orvex.ai-review.v1") with each trade's plan and metrics, its executed legs, result,
// deviation codes and holding-period extremes, plus a portfolio summary; the coaching
// prompt that can precede it; and the selection, file names and size figures of the
// export dialog. Chart pictures never go in: they are large and a model cannot use them
// from a JSON text anyway.
//
//   const doc = buildAiReviewExport(entries, { range: '30d', status: 'ALL', symbol: 'ALL' });
//   navigator.clipboard.writeText(aiReviewPrompt(doc, t));

import { cachedAccountProfile } from '../plans/account_profile';
import { journalStats } from '../plans/journal_analysis';
import { describeCondition } from '../plans/plan_helpers';
import { planRiskModel, round2 } from '../plans/plan_risk';
import type { AccountProfile, JournalEntryRecord, TradePlan } from '../model/plans';
import { isNum } from '../model/plans';
import { translatorFor, type Translate } from '../workspace/i18n/translate';
import { recompute } from './review_edit';

export const AI_REVIEW_SCHEMA = 'orvex.ai-review.v1';
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

// The document is read by a model, in one language whatever the screen's.
const inEnglish = translatorFor('en');

export type RangeFilter = '7d' | '30d' | '90d' | 'ALL';
export type StatusFilter = 'ALL' | 'CLOSED' | 'OPEN';

export interface AiReviewOptions {
  /** The range label: 7d, 30d, 90d, ALL, or SINGLE_TRADE for one entry. */
  range: string;
  status: string;
  symbol: string;
  benchmark?: AccountProfile | null;
  /** The time of export; now when absent. */
  nowMs?: number;
}

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);
const orNull = (x: unknown): number | null => (finite(x) ? x : null);
const nonBlank = (s: unknown): s is string => typeof s === 'string' && s.trim() !== '';

/** ISO 8601 in UTC with milliseconds and "Z"; null for a time that is no time. */
export function isoTime(ms: number | null | undefined): string | null {
  if (!finite(ms)) return null;
  const d = new Date(ms);
  return Number.isNaN(d.getTime()) ? null : d.toISOString();
}

const oneDecimal = (x: number): number => Math.round(x * 10) / 10;

function planOf(entry: JournalEntryRecord, benchmark: AccountProfile): Record<string, unknown> {
  const snap: TradePlan | null = entry.planSnapshot;
  if (!snap) {
    return {
      name: entry.planName,
      thesis: entry.thesis ?? '',
      accountSize: entry.accountSize ?? benchmark.equity,
      currency: nonBlank(entry.currency) ? entry.currency : benchmark.currency,
      plannedSl: orNull(entry.plannedSl),
      plannedTp: orNull(entry.plannedTp),
    };
  }
  const model = planRiskModel(snap);
  const scaleIns = snap.scaleIns ?? [];
  const snapEquity = snap.account?.equity;
  return {
    name: snap.name,
    thesis: nonBlank(entry.thesis) ? entry.thesis : nonBlank(snap.thesis) ? snap.thesis : '',
    accountSize: entry.accountSize ?? (finite(snapEquity) ? snapEquity : benchmark.equity),
    currency: nonBlank(entry.currency) ? entry.currency : nonBlank(snap.account?.currency) ? snap.account.currency : benchmark.currency,
    entries: [
      { id: 'E1', role: 'ENTRY', trigger: describeCondition(snap.logic, inEnglish), price: model.entryPrice, qty: orNull(snap.initialQty) },
      ...scaleIns.map((leg, i) => ({
        id: leg.id,
        role: 'SCALE_IN',
        label: nonBlank(leg.label) ? leg.label : `Add #${i + 1}`,
        trigger: describeCondition(leg.condition, inEnglish),
        price: model.scaleIns[i]?.price ?? null,
        qty: orNull(leg.qty),
      })),
    ],
    stopLoss: snap.stopLoss ? { price: model.stopLossPrice ?? orNull(entry.plannedSl) } : null,
    takeProfits: (snap.takeProfits ?? []).map((tp) => ({
      id: tp.id,
      label: nonBlank(tp.label) ? tp.label : tp.id,
      price: isNum(tp.level) && finite(tp.level.value) ? tp.level.value : null,
      sizeMode: tp.sizeMode,
      sizeValue: orNull(tp.sizeValue),
    })),
    preTradeMetrics: {
      fullPositionAvgPrice: model.fullScenario.avgEntry,
      maxPlannedLoss: model.maxPlannedLoss,
      maxAccountRiskPct: model.maxAccountRiskPct,
      initialTargetProfit: model.initialScenario.targetProfit,
      fullTargetProfit: model.fullScenario.targetProfit,
      initialRiskReward: model.initialScenario.riskReward,
      fullRiskReward: model.fullScenario.riskReward,
      conservativeRiskReward: model.conservativeRiskReward,
    },
  };
}

function tradeOf(entry: JournalEntryRecord, benchmark: AccountProfile): Record<string, unknown> {
  const opened = entry.openedAtMs;
  const closed = entry.closedAtMs;
  const holding = finite(closed) && finite(opened) && closed >= opened ? oneDecimal((closed - opened) / HOUR_MS) : null;
  const high = orNull(entry.holdingHigh);
  const low = orNull(entry.holdingLow);
  return {
    id: entry.id,
    symbol: entry.symbol,
    timeframe: entry.timeframe,
    side: entry.side,
    status: entry.outcome === 'OPEN' ? 'OPEN' : 'CLOSED',
    outcome: entry.outcome,
    openedAt: isoTime(opened),
    closedAt: isoTime(closed),
    holdingHours: holding,
    plan: planOf(entry, benchmark),
    executions: entry.executions.map((leg) => ({
      legId: leg.legId,
      role: leg.role,
      status: leg.status,
      plannedPrice: orNull(leg.plannedPrice),
      plannedQty: orNull(leg.plannedQty),
      actualPrice: orNull(leg.actualPrice),
      actualQty: orNull(leg.actualQty),
      at: isoTime(leg.atMs),
      ...(typeof leg.note === 'string' && leg.note !== '' ? { note: leg.note } : {}),
    })),
    result: {
      actualAvgEntry: orNull(entry.entryPrice),
      actualAvgExit: orNull(entry.exitPrice),
      realizedPnl: orNull(entry.realizedPnl),
      accountReturnPct: orNull(entry.accountReturnPct),
      realizedR: orNull(entry.rMultiple),
      deviations: entry.deviations ?? [],
    },
    marketContext: high !== null || low !== null ? { holdingPeriodHigh: high, holdingPeriodLow: low } : null,
    reflection: { tags: entry.tags ?? [], notes: entry.notes ?? '' },
  };
}

export type AiReviewDocument = Record<string, unknown> & { trades: Record<string, unknown>[] };

export function buildAiReviewExport(entries: readonly JournalEntryRecord[], options: AiReviewOptions): AiReviewDocument {
  const benchmark = options.benchmark ?? cachedAccountProfile();
  const recomputed = entries.map(recompute);
  const stats = journalStats(recomputed);
  const equity = benchmark.equity;
  return {
    schema: AI_REVIEW_SCHEMA,
    exportedAt: isoTime(options.nowMs ?? Date.now()),
    filter: { range: options.range || 'ALL', status: options.status || 'ALL', symbol: options.symbol || 'ALL' },
    accountBenchmark: {
      currency: benchmark.currency,
      referenceEquity: equity,
      maxRiskPctThreshold: finite(benchmark.maxRiskPct) && benchmark.maxRiskPct > 0 ? benchmark.maxRiskPct : 2,
    },
    portfolioSummary: {
      totalTrades: stats.total,
      openTrades: stats.open,
      closedTrades: stats.closed,
      winRatePct: oneDecimal(stats.winRatePct),
      netPnl: stats.netPnl,
      netReturnOnBenchmarkPct: finite(equity) && equity > 0 ? round2((stats.netPnl / equity) * 100) : null,
      totalR: stats.totalR,
      avgR: stats.avgR,
      profitFactor: stats.profitFactor,
      planAdherenceRatePct: stats.planAdherenceRatePct,
      deviationCounts: stats.deviationCounts,
    },
    trades: recomputed.map((e) => tradeOf(e, benchmark)),
  };
}

// The coach's brief: a role, the request and four asks, then the document in a fence.
const PROMPT_KEYS = [
  'journalExport.promptRole',
  'journalExport.promptRequest',
  'journalExport.promptAsk1',
  'journalExport.promptAsk2',
  'journalExport.promptAsk3',
  'journalExport.promptAsk4',
];

export const aiReviewJson = (doc: AiReviewDocument): string => JSON.stringify(doc, null, 2);

/** The coaching prompt, the document and the closing fence, ready to paste into a model. */
export function aiReviewPrompt(doc: AiReviewDocument, t: Translate): string {
  return `${[...PROMPT_KEYS.map((key) => t(key)), '', '```json'].join('\n')}\n${aiReviewJson(doc)}\n\`\`\``;
}

export interface ExportFilters {
  range: RangeFilter;
  status: StatusFilter;
  symbol: string;
}

const RANGE_DAYS: Readonly<Record<string, number>> = { '7d': 7, '30d': 30, '90d': 90 };

export function selectForExport(entries: readonly JournalEntryRecord[], filters: ExportFilters, nowMs: number): JournalEntryRecord[] {
  const days = RANGE_DAYS[filters.range];
  const cutoff = days === undefined ? null : nowMs - days * DAY_MS;
  return entries.filter((e) => {
    if (cutoff !== null && e.openedAtMs < cutoff) return false;
    if (filters.status === 'CLOSED' && e.outcome === 'OPEN') return false;
    if (filters.status === 'OPEN' && e.outcome !== 'OPEN') return false;
    if (filters.symbol !== 'ALL' && e.symbol !== filters.symbol) return false;
    return true;
  });
}

/** Every symbol of the entries once, sorted. */
export const exportSymbols = (entries: readonly JournalEntryRecord[]): string[] => [...new Set(entries.map((e) => e.symbol))].sort();

/** Characters / 3.5, rounded up. */
export const estimateTokens = (text: string): number => Math.ceil(text.length / 3.5);

/** UTF-8 bytes / 1024 with one decimal. */
export const sizeKb = (text: string): string => (new TextEncoder().encode(text).length / 1024).toFixed(1);

/** "orvex-review-AAPL-2024-03-08.json": the code kept to letters, digits, "_" and "-". */
export function singleReviewFileName(entry: Pick<JournalEntryRecord, 'symbol' | 'openedAtMs'>): string {
  const parts = entry.symbol.split(':');
  const raw = parts.length >= 3 ? (parts[2] ?? '') : entry.symbol;
  const code = raw.replace(/[^A-Za-z0-9_-]/g, '');
  const day = (isoTime(entry.openedAtMs) ?? isoTime(0)!).slice(0, 10);
  return `orvex-review-${code || 'trade'}-${day}.json`;
}

/** "orvex-ai-review-YYYY-MM-DD-HH-MM.json" of the current UTC time. */
export const exportFileName = (nowMs: number): string => `orvex-ai-review-${(isoTime(nowMs) ?? isoTime(0)!).replace(/[:T]/g, '-').slice(0, 16)}.json`;
