// What a pane says when the source refuses earlier history: why (the core's refusal, or
// that no earlier bars came) and what the user can do (wait for the next attempt, mend
// the source, or pick another one). Pure, over the translate function.

import type { Translate } from '../workspace/i18n/translate';
import { localTimeText } from './feed_status';

export type HistoryRefusal =
  /** The core refused the page; `retryMs` until the next attempt. */
  | { kind: 'error'; message: string; retryMs: number }
  /** The page came back without earlier bars than `before` (the first bar held). */
  | { kind: 'empty'; before: number; bridge: boolean; retryMs: number };

export interface HistoryNotice {
  text: string;
  hint: string;
}

export function historyNotice(refusal: HistoryRefusal, t: Translate): HistoryNotice {
  const seconds = Math.max(1, Math.ceil(refusal.retryMs / 1_000));
  if (refusal.kind === 'error') {
    const gap = refusal.message.includes('incomplete candle history');
    return {
      text: t('pane.historyRefused', { reason: refusal.message }),
      hint: t(gap ? 'pane.historyGapHint' : 'pane.historyRetryHint', { seconds }),
    };
  }
  return {
    text: t('pane.historyNone', { time: localTimeText(refusal.before) }),
    hint: t(refusal.bridge ? 'pane.historyBridgeHint' : 'pane.historyStartHint', { seconds }),
  };
}
