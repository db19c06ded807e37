// The journal's words and figures as the panel and the review dialog show them: leg
// roles and statuses, deviation and outcome labels, the key-figure strip and the text of
// one entry card. Pure, so the texts are tested without a page. Figures round half up,
// like every plan view.

import type { JournalStats } from '../plans/journal_analysis';
import type { JournalEntryRecord } from '../model/plans';
import { reviewTagLabel } from '../plans/review_tags';
import type { Translate } from '../workspace/i18n/translate';

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

export type RoleTone = 'entry' | 'scalein' | 'tp' | 'sl' | 'muted';

const ROLES: Readonly<Record<string, [string, RoleTone]>> = {
  ENTRY: ['journal.roleEntry', 'entry'],
  SCALE_IN: ['journal.roleScaleIn', 'scalein'],
  MANUAL_ADD: ['journal.roleManualAdd', 'scalein'],
  TAKE_PROFIT: ['journal.roleTakeProfit', 'tp'],
  STOP_LOSS: ['journal.roleStopLoss', 'sl'],
  MANUAL_EXIT: ['journal.roleManualExit', 'tp'],
};

const known = <T>(table: Readonly<Record<string, T>>, code: string): T | undefined => (Object.hasOwn(table, code) ? table[code] : undefined);

export function roleLabel(role: string, t: Translate): { label: string; tone: RoleTone } {
  const found = known(ROLES, role);
  return found ? { label: t(found[0]), tone: found[1] } : { label: role, tone: 'muted' };
}

export const LEG_STATUSES = ['AUTO_FILLED', 'CONFIRMED', 'ADJUSTED', 'SKIPPED'] as const;
const STATUSES: Readonly<Record<string, string>> = {
  AUTO_FILLED: 'journal.statusAutoFilled',
  CONFIRMED: 'journal.statusConfirmed',
  ADJUSTED: 'journal.statusAdjusted',
  SKIPPED: 'journal.statusSkipped',
};
export const statusLabel = (status: string, t: Translate): string => {
  const key = known(STATUSES, status);
  return key ? t(key) : status;
};

const DEVIATIONS: Readonly<Record<string, string>> = {
  ENTRY_SLIPPAGE: 'journal.deviationEntrySlippage',
  EXIT_SLIPPAGE: 'journal.deviationExitSlippage',
  SKIPPED_SCALE_IN: 'journal.deviationSkippedScaleIn',
  EXTRA_MANUAL_ADD: 'journal.deviationExtraManualAdd',
  EARLY_EXIT: 'journal.deviationEarlyExit',
  SL_VIOLATED: 'journal.deviationSlViolated',
  SIZE_MISMATCH: 'journal.deviationSizeMismatch',
};
export const deviationLabel = (code: string, t: Translate): string => {
  const key = known(DEVIATIONS, code);
  return key ? t(key) : code;
};

export const OUTCOMES = ['OPEN', 'WIN', 'LOSS', 'BREAKEVEN'] as const;
const OUTCOME_CHOICES: Readonly<Record<string, string>> = {
  OPEN: 'journal.outcomeOpen',
  WIN: 'journal.outcomeWin',
  LOSS: 'journal.outcomeLoss',
  BREAKEVEN: 'journal.outcomeBreakeven',
};
/** The outcome as the review dialog's select offers it. */
export const outcomeChoiceLabel = (outcome: string, t: Translate): string => {
  const key = known(OUTCOME_CHOICES, outcome);
  return key ? t(key) : outcome;
};

export type OutcomeFilter = 'ALL' | 'OPEN' | 'WIN' | 'LOSS';
/** Each filter of the panel with the key of its name. */
export const OUTCOME_FILTERS: readonly [OutcomeFilter, string][] = [
  ['ALL', 'journal.filterAll'],
  ['OPEN', 'journal.filterOpen'],
  ['WIN', 'journal.filterWin'],
  ['LOSS', 'journal.filterLoss'],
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

export function journalKpis(stats: JournalStats, t: Translate): KpiView[] {
  return [
    {
      key: 'win',
      label: t('journal.kpiWinRate'),
      value: `${fixed(stats.winRatePct, 0)}%`,
      tone: stats.winRatePct >= 50 ? 'up' : '',
      sub: `${stats.wins}W / ${stats.losses}L`,
    },
    {
      key: 'pnl',
      label: t('journal.kpiNetPnl'),
      value: `${stats.netPnl > 0 ? '+' : ''}${grouped(stats.netPnl, 1)}`,
      tone: stats.netPnl > 0 ? 'up' : stats.netPnl < 0 ? 'down' : '',
      sub: t('journal.kpiClosed', { n: stats.closed }),
    },
    {
      key: 'r',
      label: t('journal.kpiTotalR'),
      value: `${fixed(stats.totalR, 2, true)}R`,
      tone: stats.totalR >= 0 ? 'up' : 'down',
      sub: t('journal.kpiAvgR', { r: fixed(stats.avgR, 2) }),
    },
    {
      key: 'adherence',
      label: t('journal.kpiAdherence'),
      // Nothing closed has broken a plan yet, so an empty journal reads as whole adherence.
      value: `${fixed(stats.planAdherenceRatePct, 0)}%`,
      tone: stats.planAdherenceRatePct >= 80 ? 'up' : '',
      sub: stats.open > 0 ? t('journal.kpiOpen', { n: stats.open }) : t('journal.kpiTotal', { n: stats.total }),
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
export function outcomeBadge(entry: JournalEntryRecord, t: Translate): string {
  if (finite(entry.rMultiple)) return `${fixed(entry.rMultiple, 1, true)}R`;
  if (entry.outcome === 'OPEN') return t('journal.badgeOpen');
  return entry.outcome;
}

export function journalCard(entry: JournalEntryRecord, t: Translate): CardView {
  const meta = [`@${finite(entry.entryPrice) ? String(entry.entryPrice) : '—'}${finite(entry.exitPrice) ? ` → ${entry.exitPrice}` : ''}`];
  if (entry.executions.length > 0) meta.push(t('journal.cardLegs', { n: entry.executions.length }));
  let adherence: CardView['adherence'] = null;
  if (entry.outcome !== 'OPEN') {
    const n = entry.deviations.length;
    adherence = n === 0 ? { text: t('journal.cardKeptPlan'), ok: true } : { text: t('journal.cardDeviations', { n }), ok: false };
  }
  return {
    code: symbolCode(entry.symbol),
    side: t(entry.side === 'SHORT' ? 'journal.cardShort' : 'journal.cardLong'),
    pnl: finite(entry.realizedPnl) ? { text: fixed(entry.realizedPnl, 1, true), up: roundHalfUp(entry.realizedPnl, 1) >= 0 } : null,
    badge: outcomeBadge(entry, t),
    meta,
    adherence,
    tags: entry.tags.slice(0, 3).map((tag) => `#${reviewTagLabel(tag, t)}`),
  };
}

export const emptyJournalText = (t: Translate): string => t('journal.empty');
