// What a pane says when the source refuses earlier history: why (the core's refusal, or
// that no earlier bars came) and what the user can do (wait for the next attempt, mend
// the source, or pick another one). Pure, over the translate function.

import type { Refusal } from '../model/refusal';
import { coreMessageText, refusalText } from '../workspace/i18n/core_message';
import type { Translate } from '../workspace/i18n/translate';
import { localTimeText } from './feed_status';

export type HistoryRefusal =
  /** The core refused the page (its text and, when named, its refusal); `retryMs` until the next attempt. */
  | { kind: 'error'; message: string; refusal?: Refusal | null; retryMs: number }
  /**
   * The page came back without earlier bars than `before` (the first bar held), shown on
   * the clock of `timeZone` (the symbol's market), as a date alone for daily and longer bars.
   */
  | { kind: 'empty'; before: number; timeZone: string; dateOnly: boolean; bridge: boolean; retryMs: number };

export interface HistoryNotice {
  text: string;
  hint: string;
}

/** A time as the core writes it in its messages: "2026-12-11 15:30 America/New_York", or the date alone. */
export function marketTimeText(utcMs: number, timeZone: string, dateOnly: boolean): string {
  if (!Number.isFinite(utcMs)) return '—';
  let parts: Intl.DateTimeFormatPart[];
  try {
    parts = new Intl.DateTimeFormat('en-US', {
      timeZone, year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
    }).formatToParts(new Date(utcMs));
  } catch {
    return localTimeText(utcMs);
  }
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? '';
  const date = `${part('year')}-${part('month')}-${part('day')}`;
  return dateOnly ? date : `${date} ${part('hour')}:${part('minute')} ${timeZone}`;
}

export function historyNotice(refusal: HistoryRefusal, t: Translate): HistoryNotice {
  const seconds = Math.max(1, Math.ceil(refusal.retryMs / 1_000));
  if (refusal.kind === 'error') {
    const gap = refusal.message.includes('incomplete candle history');
    return {
      text: t('pane.historyRefused', {
        reason: refusal.refusal ? refusalText(refusal.refusal, t, refusal.message) : coreMessageText(refusal.message, t),
      }),
      hint: t(gap ? 'pane.historyGapHint' : 'pane.historyRetryHint', { seconds }),
    };
  }
  return {
    text: t('pane.historyNone', { time: marketTimeText(refusal.before, refusal.timeZone, refusal.dateOnly) }),
    hint: t(refusal.bridge ? 'pane.historyBridgeHint' : 'pane.historyStartHint', { seconds }),
  };
}
