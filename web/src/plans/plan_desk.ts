// The plan side panel's rules without React: a plan's status and tone, the account pill,
// the plan and alert filters, the figures on a plan card and on an alert card, and the
// merging of alert pages.
//
//   planStatus(record, t);               // { label: 'Review levels', tone: 'warn' }
//   equityPillText(12500, 'USD');        // '12.5k USD'

import { formatPrice } from '../workspace/quote_format';
import { feedFailed } from './feed_status';
import { signalKindLabel } from './plan_helpers';
import type { PlanRiskModel } from './plan_risk';
import { localDate, localHourMinute } from './plan_time';
import type { Translate } from '../workspace/i18n/translate';
import { planFeedHealth } from '../model/feed_health';
import { isNum } from '../model/plans';
import type { PlanRecord, HistoryItem } from '../model/plans';

export type StatusTone = 'warn' | 'paused' | 'done' | 'managing' | 'live';
export type PlanFilter = 'ALL' | 'ACTIVE' | 'MANAGING' | 'COMPLETED';
export type AlertFilter = 'ALL' | 'ENTRIES' | 'EXITS';

/** Signals per page of `list_plan_signals`: a full page means there may be more. */
export const ALERT_PAGE_SIZE = 100;

/**
 * Fixed decimals rounded half up (towards +∞), as every plan figure is rounded; toFixed
 * alone would round a loss of 12.25 to 12.3 where the risk model says 12.2.
 */
function halfUpFixed(x: number, decimals: number): string {
  const f = 10 ** decimals;
  const r = Math.round(x * f) / f;
  return (Object.is(r, -0) ? 0 : r).toFixed(decimals);
}

/** "+137.00", "-12.34": a sign before a gain, none before zero. */
const signedHalfUp = (x: number, decimals: number): string => {
  const text = halfUpFixed(x, decimals);
  return Number(text) > 0 ? `+${text}` : text;
};

/** The status of a plan list entry; the first matching rule wins. */
export function planStatus(record: PlanRecord, t: Translate): { label: string; tone: StatusTone } {
  const feed = record.feedStatus;
  const stage = record.state?.stage;
  // A plan that needs the user's eyes says so even while paused: resuming it as it is
  // would watch levels that no longer mean what the user set.
  if (feed === 'REVIEW_PRICE_BASIS') return { label: t('planDesk.statusReviewLevels'), tone: 'warn' };
  if (feed === 'UNSUPPORTED_REFERENCE') return { label: t('planDesk.statusInvalidRef'), tone: 'warn' };
  if (!record.plan.enabled) return { label: t('planDesk.statusPaused'), tone: 'paused' };
  if (stage === 'COMPLETED') return { label: t('planDesk.statusDone'), tone: 'done' };
  if (planFeedHealth(feed) === 'stale') return { label: t('planDesk.statusStale'), tone: 'warn' };
  if (feed === 'CLOSED') return { label: t('planDesk.statusClosed'), tone: 'paused' };
  if ((record.missingDrawings ?? []).length > 0) return { label: t('planDesk.statusNoDrawing'), tone: 'warn' };
  if (feedFailed(feed)) return { label: t('planDesk.statusUnavailable'), tone: 'warn' };
  if (feed && feed !== 'LIVE' && feed !== 'CONNECTING') return { label: t('planDesk.statusWaiting'), tone: 'paused' };
  if (feed !== 'LIVE') return { label: t('planDesk.statusConnecting'), tone: 'paused' };
  if (stage === 'MANAGING') {
    const open = record.state.openQty;
    if (typeof open === 'number' && open > 0) return { label: t('planDesk.statusOpenQty', { n: open }), tone: 'managing' };
    return { label: t('planDesk.statusManaging'), tone: 'managing' };
  }
  return { label: t('planDesk.statusArmed'), tone: 'live' };
}

/** "12.5k USD", "10k USD", "800 USD". */
export function equityPillText(equity: number, currency: string): string {
  if (!Number.isFinite(equity)) return `— ${currency}`;
  // Only 1000 and above read in thousands; a (refused, but stored by an old build)
  // negative equity is shown as it is rather than as "-5k".
  if (equity < 1000) return `${equity} ${currency}`;
  const thousands = equity / 1000;
  return `${Number.isInteger(thousands) ? String(thousands) : halfUpFixed(thousands, 1)}k ${currency}`;
}

/** The card tone of a signal kind. */
export function signalTone(kind: string): string {
  switch (kind) {
    case 'ENTRY':
      return 'entry';
    case 'SCALE_IN':
      return 'scalein';
    case 'TAKE_PROFIT':
      return 'tp';
    case 'STOP_LOSS':
      return 'sl';
    default:
      return 'muted';
  }
}

/** A price on a card: at most 2 decimals without trailing zeros; "—" when missing. */
export function shortPrice(price: number | null | undefined): string {
  if (typeof price !== 'number' || !Number.isFinite(price)) return '—';
  return halfUpFixed(price, 2).replace(/\.?0+$/, '');
}

/** Plans the monitor is watching: enabled and not finished. */
export const isActivePlan = (record: PlanRecord): boolean => record.plan.enabled && record.state?.stage !== 'COMPLETED';

export function matchesPlanFilter(record: PlanRecord, filter: PlanFilter): boolean {
  switch (filter) {
    case 'ACTIVE':
      return isActivePlan(record);
    case 'MANAGING':
      return record.state?.stage === 'MANAGING';
    case 'COMPLETED':
      return record.state?.stage === 'COMPLETED';
    default:
      return true;
  }
}

const ENTRY_KINDS = new Set(['ENTRY', 'SCALE_IN']);
const EXIT_KINDS = new Set(['TAKE_PROFIT', 'STOP_LOSS', 'EXIT_INDETERMINATE']);

export function matchesAlertFilter(item: HistoryItem, filter: AlertFilter): boolean {
  if (filter === 'ENTRIES') return ENTRY_KINDS.has(item.signal.kind);
  if (filter === 'EXITS') return EXIT_KINDS.has(item.signal.kind);
  return true;
}

/** The list with an earlier page appended; a signal already listed is not listed twice. */
export function appendAlertPage(list: readonly HistoryItem[], page: readonly HistoryItem[]): HistoryItem[] {
  const seen = new Set(list.map((i) => i.id));
  return [...list, ...page.filter((i) => !seen.has(i.id))];
}

/** The id to page before: the oldest listed signal's. */
export const oldestAlertId = (list: readonly HistoryItem[]): number | null => (list.length > 0 ? list[list.length - 1]!.id : null);

export interface CardLevel {
  kind: 'entry' | 'add' | 'sl' | 'tp';
  text: string;
}

/** The levels row of a plan card. */
export function cardLevels(record: PlanRecord, model: PlanRiskModel, t: Translate): CardLevel[] {
  const plan = record.plan;
  const out: CardLevel[] = [];
  if (model.entryPrice !== null) out.push({ kind: 'entry', text: t('planDesk.levelEntry', { price: shortPrice(model.entryPrice), qty: model.initialQty }) });
  if (plan.scaleIns.length > 0) {
    const single = plan.scaleIns.length === 1 ? shortPrice(model.scaleIns[0]?.price) : t('planDesk.tiers', { n: plan.scaleIns.length });
    out.push({ kind: 'add', text: t('planDesk.levelAdd', { price: single }) });
  }
  if (plan.stopLoss) out.push({ kind: 'sl', text: `SL ${shortPrice(model.stopLossPrice)}` });
  if (plan.takeProfits.length > 0) {
    const fills = model.fullScenario.tpBreakdown;
    const numeric = plan.takeProfits.filter((tp) => isNum(tp.level) && Number.isFinite(tp.level.value));
    let shown: string;
    if (fills.length === 1) shown = shortPrice(fills[0]!.price);
    // Without a known entry nothing is filled; a lone numeric target still has its price.
    else if (fills.length === 0 && plan.takeProfits.length === 1 && numeric.length === 1) shown = shortPrice((numeric[0]!.level as { value: number }).value);
    else shown = t('planDesk.tiers', { n: plan.takeProfits.length });
    out.push({ kind: 'tp', text: `TP ${shown}` });
  }
  return out;
}

/** The position line of a managing plan, or null. */
export function cardPosition(record: PlanRecord, model: PlanRiskModel, t: Translate): { text: string; pnl: { text: string; up: boolean } | null } | null {
  if (record.state?.stage !== 'MANAGING') return null;
  const s = record.state;
  const text = `${t('planDesk.position', { qty: `${s.openQty}/${model.fullScenario.qty}` })} · ${t('planDesk.average', { price: shortPrice(s.avgEntryPrice) })}`;
  const pnl = typeof s.realizedPnl === 'number' && Math.abs(s.realizedPnl) > 0.005 ? { text: signedHalfUp(s.realizedPnl, 1), up: s.realizedPnl > 0 } : null;
  return { text, pnl };
}

/** The foot of a plan card: ratio, account risk against the plan's line, last evaluation. */
export function cardFoot(record: PlanRecord, model: PlanRiskModel): { rr: string | null; risk: { text: string; warn: boolean } | null; time: string } {
  const rr = model.fullScenario.riskReward;
  const risk = model.maxAccountRiskPct;
  return {
    rr: rr === null ? null : `R:R ${rr.toFixed(2)}`,
    risk: risk === null ? null : { text: `-${risk}%`, warn: risk > model.maxRiskPctThreshold },
    time: typeof record.evaluatedMs === 'number' ? localHourMinute(record.evaluatedMs) : '—',
  };
}

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

export interface AlertCardText {
  tone: string;
  badge: string;
  time: string;
  main: string;
  position: { text: string; pnl: { text: string; up: boolean } | null } | null;
  plan: string;
  date: string;
}

/** Everything an alert card shows for one stored signal. */
export function alertCard(item: HistoryItem, t: Translate): AlertCardText {
  const s = item.signal;
  const symbol = s.scope?.symbol ?? '';
  const code = symbol.split(':')[2] ?? symbol;
  const legId = typeof s.legId === 'string' && s.legId !== '' ? ` · ${s.legId}` : '';
  const price = finite(s['exitThreshold']) ? s['exitThreshold'] : s.price;
  let main = `${code} ${s.scope?.timeframe ?? ''} @ ${formatPrice(price, { symbol, trimTrailingZeros: true })}`;
  if (finite(s['qty'])) main += ` ×${s['qty']}`;
  let position: AlertCardText['position'] = null;
  const avg = s['avgEntryAfter'];
  const delta = s['realizedPnlDelta'];
  if (finite(avg) || finite(delta)) {
    const parts: string[] = [];
    if (finite(s['positionQtyAfter'])) parts.push(t('planDesk.position', { qty: s['positionQtyAfter'] }));
    if (finite(avg)) parts.push(t('planDesk.average', { price: formatPrice(avg, { symbol, trimTrailingZeros: true }) }));
    position = { text: parts.join(' · '), pnl: finite(delta) ? { text: signedHalfUp(delta, 2), up: delta >= 0 } : null };
  }
  return {
    tone: signalTone(s.kind),
    badge: `${signalKindLabel(s, t)}${legId}`,
    time: localHourMinute(s.atMs),
    main,
    position,
    plan: s.name,
    date: s.recovered === true ? `${localDate(s.atMs)} · ${t('planDesk.recovered')}` : localDate(s.atMs),
  };
}

/**
 * What "Test alert" tells the user: the core answers null when the desktop took the
 * notification, or the way an open page showed it where the machine has no desktop
 * notification service.
 */
export function testAlertText(answer: unknown, t: Translate): string {
  if (answer === 'BROWSER_NOTIFICATION') return t('planDesk.testAlertBrowser');
  if (answer === 'PAGE_TOAST') return t('planDesk.testAlertPage');
  return t('planDesk.testAlertSent');
}
