import { describe, expect, it } from 'vitest';
import { translate } from '../workspace/i18n/translate';
import { historyNotice, marketTimeText, type HistoryRefusal } from './history_notice';

const en = (key: string, vars?: Record<string, unknown>) => translate('en', key, vars);
const zh = (key: string, vars?: Record<string, unknown>) => translate('zh', key, vars);

describe('history notice', () => {
  it('says why earlier history was refused and what the user can do', () => {
    const gap = 'incomplete candle history: Missing regular-session candles after 2026-12-11 15:30 America/New_York';
    const cases: [HistoryRefusal, string, string][] = [
      [
        { kind: 'error', message: gap, retryMs: 4_000 },
        `Earlier history refused: ${gap}`,
        'The source lacks regular-session candles before the bars shown. Fill them in at the source, or choose another source under Data Sources. Trying again in 4 s.',
      ],
      [
        { kind: 'error', message: 'upstream network error: Bridge HTTP 503 Service Unavailable', retryMs: 30_000 },
        'Earlier history refused: upstream network error: Bridge HTTP 503 Service Unavailable',
        'Trying again in 30 s. Check that the source is running, or choose another source under Data Sources.',
      ],
      [
        // Friday 11 December 2026, 09:30 New York.
        { kind: 'empty', before: 1_796_999_400_000, timeZone: 'America/New_York', dateOnly: true, bridge: true, retryMs: 1_000 },
        'The source sent no bars before 2026-12-11.',
        'Either its history begins there, or its /bars reply ignores end_time: a local bridge must answer with the bars before end_time. Trying again in 1 s.',
      ],
      [
        { kind: 'empty', before: 1_796_999_400_000, timeZone: 'Asia/Shanghai', dateOnly: false, bridge: false, retryMs: 1_200 },
        'The source sent no bars before 2026-12-11 22:30 Asia/Shanghai.',
        'Its history may begin here. Trying again in 2 s, or choose another source under Data Sources.',
      ],
    ];
    for (const [refusal, text, hint] of cases) expect(historyNotice(refusal, en)).toEqual({ text, hint });
  });

  it('writes times as the core does, on the market\'s clock', () => {
    const cases: [number, string, boolean, string][] = [
      [1_796_999_400_000, 'America/New_York', false, '2026-12-11 09:30 America/New_York'],
      [1_796_999_400_000, 'America/New_York', true, '2026-12-11'],
      [1_796_947_200_000, 'UTC', false, '2026-12-11 00:00 UTC'],
      [1_781_789_400_000, 'America/New_York', false, '2026-06-18 09:30 America/New_York'],
      [NaN, 'UTC', false, '—'],
    ];
    for (const [t, zone, dateOnly, want] of cases) expect(marketTimeText(t, zone, dateOnly)).toBe(want);
  });

  it('speaks Chinese in a Chinese window', () => {
    const n = historyNotice({ kind: 'error', message: 'incomplete candle history: x', retryMs: 8_000 }, zh);
    expect(n.text).toBe('更早的行情被拒绝：K 线历史不完整：x');
    expect(n.hint).toContain('8 秒后重试');
  });
});
