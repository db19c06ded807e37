// The journal's words and figures as the panel and the review dialog show them: leg
// roles and statuses, deviation and outcome labels, the key-figure strip and the text of
// one entry card. Pure, so the texts are tested without a page. Figures round half up,
// like every plan view.

import type { JournalStats } from '../plans/journal_analysis';
import type { JournalEntryRecord } from '../plans/types';

const pick = (zh: boolean, zhText: string, enText: string): string => (zh ? zhText : enText);
const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

export type RoleTone = 'entry' | 'scalein' | 'tp' | 'sl' | 'muted';

const ROLES: Readonly<Record<string, [string, string, RoleTone]>> = {
  ENTRY: ['首仓', 'Entry', 'entry'],
  SCALE_IN: ['加仓', 'Scale-in', 'scalein'],
  MANUAL_ADD: ['手动加仓', 'Manual add', 'scalein'],
  TAKE_PROFIT: ['止盈', 'Take profit', 'tp'],
  STOP_LOSS: ['止损', 'Stop loss', 'sl'],
  MANUAL_EXIT: ['手动平仓', 'Manual exit', 'tp'],
};

export function roleLabel(role: string, zh: boolean): { label: string; tone: RoleTone } {
  const known = ROLES[role];
  return known ? { label: pick(zh, known[0], known[1]), tone: known[2] } : { label: role, tone: 'muted' };
}

export const LEG_STATUSES = ['AUTO_FILLED', 'CONFIRMED', 'ADJUSTED', 'SKIPPED'] as const;
const STATUSES: Readonly<Record<string, [string, string]>> = {
  AUTO_FILLED: ['自动记账', 'Auto'],
  CONFIRMED: ['已确认', 'Confirmed'],
  ADJUSTED: ['已修正', 'Adjusted'],
  SKIPPED: ['未执行', 'Skipped'],
};
export const statusLabel = (status: string, zh: boolean): string => {
  const known = STATUSES[status];
  return known ? pick(zh, known[0], known[1]) : status;
};

const DEVIATIONS: Readonly<Record<string, [string, string]>> = {
  ENTRY_SLIPPAGE: ['入场滑点', 'Entry slippage'],
  EXIT_SLIPPAGE: ['出场滑点', 'Exit slippage'],
  SKIPPED_SCALE_IN: ['未执行加仓', 'Skipped scale-in'],
  EXTRA_MANUAL_ADD: ['计划外加仓', 'Unplanned add'],
  EARLY_EXIT: ['提前止盈', 'Early exit'],
  SL_VIOLATED: ['止损偏离', 'SL violated'],
  SIZE_MISMATCH: ['仓位偏差', 'Size mismatch'],
};
export const deviationLabel = (code: string, zh: boolean): string => {
  const known = DEVIATIONS[code];
  return known ? pick(zh, known[0], known[1]) : code;
};

export const OUTCOMES = ['OPEN', 'WIN', 'LOSS', 'BREAKEVEN'] as const;
const OUTCOME_CHOICES: Readonly<Record<string, [string, string]>> = {
  OPEN: ['持仓中', 'Open'],
  WIN: ['止盈 / 盈利', 'Win'],
  LOSS: ['止损 / 亏损', 'Loss'],
  BREAKEVEN: ['保本', 'Breakeven'],
};
/** The outcome as the review dialog's select offers it. */
export const outcomeChoiceLabel = (outcome: string, zh: boolean): string => {
  const known = OUTCOME_CHOICES[outcome];
  return known ? pick(zh, known[0], known[1]) : outcome;
};

export type OutcomeFilter = 'ALL' | 'OPEN' | 'WIN' | 'LOSS';
export const OUTCOME_FILTERS: readonly [OutcomeFilter, string, string][] = [
  ['ALL', '全部', 'All'],
  ['OPEN', '持仓中', 'Open'],
  ['WIN', '盈利', 'Win'],
  ['LOSS', '亏损', 'Loss'],
];
export const filterEntries = (entries: readonly JournalEntryRecord[], filter: OutcomeFilter): JournalEntryRecord[] =>
  filter === 'ALL' ? [...entries] : entries.filter((e) => e.outcome === filter);

/** Rounded half up to `decimals` places. */
export function roundHalfUp(x: number, decimals: number): number {
  const f = 10 ** decimals;
  return Math.round(x * f) / f;
}

/** Fixed decimals, half up, with "+" before a value that is not negative when `plus`. */
export function fixed(x: number, decimals: number, plus = false): string {
  const r = roundHalfUp(x, decimals);
  // -0 after rounding a tiny loss is shown as 0, not "-0.00".
  const v = Object.is(r, -0) ? 0 : r;
  return `${plus && v >= 0 ? '+' : ''}${v.toFixed(decimals)}`;
}

/** Thousands grouped, at most `maxDecimals` places, half up. */
export function grouped(x: number, maxDecimals: number): string {
  const r = roundHalfUp(x, maxDecimals);
  return new Intl.NumberFormat('en-US', { maximumFractionDigits: maxDecimals, minimumFractionDigits: 0 }).format(Object.is(r, -0) ? 0 : r);
}

export const symbolCode = (symbol: string): string => {
  const parts = symbol.split(':');
  return parts.length >= 3 && parts[2] ? parts[2] : symbol;
};

export interface KpiView {
  key: 'win' | 'pnl' | 'r' | 'adherence';
  label: string;
  value: string;
  tone: '' | 'up' | 'down';
  sub: string;
}

export function journalKpis(stats: JournalStats, zh: boolean): KpiView[] {
  return [
    {
      key: 'win',
      label: pick(zh, '胜率', 'Win rate'),
      value: `${fixed(stats.winRatePct, 0)}%`,
      tone: stats.winRatePct >= 50 ? 'up' : '',
      sub: `${stats.wins}W / ${stats.losses}L`,
    },
    {
      key: 'pnl',
      label: pick(zh, '净盈亏', 'Net PnL'),
      value: `${stats.netPnl > 0 ? '+' : ''}${grouped(stats.netPnl, 1)}`,
      tone: stats.netPnl > 0 ? 'up' : stats.netPnl < 0 ? 'down' : '',
      sub: `${stats.closed} ${pick(zh, '笔已平', 'closed')}`,
    },
    {
      key: 'r',
      label: pick(zh, '累计 / 均 R', 'Total / Avg R'),
      value: `${fixed(stats.totalR, 2, true)}R`,
      tone: stats.totalR >= 0 ? 'up' : 'down',
      sub: `${pick(zh, '均', 'Avg')} ${fixed(stats.avgR, 2)}R`,
    },
    {
      key: 'adherence',
      label: pick(zh, '计划遵守率', 'Adherence'),
      value: stats.closed > 0 ? `${fixed(stats.planAdherenceRatePct, 0)}%` : '—',
      tone: stats.closed > 0 && stats.planAdherenceRatePct >= 80 ? 'up' : '',
      sub: stats.open > 0 ? `${stats.open} ${pick(zh, '持仓中', 'open')}` : `${stats.total} ${pick(zh, '总计', 'total')}`,
    },
  ];
}

export interface CardView {
  code: string;
  side: string;
  pnl: { text: string; up: boolean } | null;
  badge: string;
  meta: string[];
  adherence: { text: string; ok: boolean } | null;
  tags: string[];
}

/** The R multiple of a card's badge, else "持仓中" / "OPEN" for an open entry, else the outcome. */
export function outcomeBadge(entry: JournalEntryRecord, zh: boolean): string {
  if (finite(entry.rMultiple)) return `${fixed(entry.rMultiple, 1, true)}R`;
  if (entry.outcome === 'OPEN') return pick(zh, '持仓中', 'OPEN');
  return entry.outcome;
}

export function journalCard(entry: JournalEntryRecord, zh: boolean): CardView {
  const meta = [`@${finite(entry.entryPrice) ? String(entry.entryPrice) : '—'}${finite(entry.exitPrice) ? ` → ${entry.exitPrice}` : ''}`];
  if (entry.executions.length > 0) meta.push(`${entry.executions.length}${pick(zh, '腿', ' legs')}`);
  let adherence: CardView['adherence'] = null;
  if (entry.outcome !== 'OPEN') {
    const n = entry.deviations.length;
    adherence = n === 0 ? { text: pick(zh, '✓ 守纪', '✓ Plan'), ok: true } : { text: `${n}${pick(zh, ' 偏差', ' dev')}`, ok: false };
  }
  return {
    code: symbolCode(entry.symbol),
    side: entry.side === 'SHORT' ? pick(zh, '空', 'S') : pick(zh, '多', 'L'),
    pnl: finite(entry.realizedPnl) ? { text: fixed(entry.realizedPnl, 1, true), up: roundHalfUp(entry.realizedPnl, 1) >= 0 } : null,
    badge: outcomeBadge(entry, zh),
    meta,
    adherence,
    tags: entry.tags.slice(0, 3).map((t) => `#${t}`),
  };
}

export const emptyJournalText = (zh: boolean): string =>
  pick(zh, '暂无复盘记录。交易计划触发后会自动按计划价记账，也可手动「快照记一笔」。', 'No journal entries yet. Triggered plans log automatically, or click "Log trade".');
