import { describe, expect, it } from 'vitest';
import type { HistoryItem } from '../model/plans';
import { localDateTime } from './plan_time';
import { coverageLine, coveragePhaseLabel, notificationText, runLogCount, signalLine } from './run_log';
import { translatorFor } from '../workspace/i18n/translate';

const T0 = Date.UTC(2026, 0, 15, 14, 30, 0);
const T1 = T0 + 95_000;
const at = localDateTime;

function item(over: Partial<HistoryItem['signal']> = {}, notification?: string): HistoryItem {
  return {
    id: 7,
    signal: { planId: 'p1', name: 'AAPL swing', scope: { symbol: 'US:NASDAQ:AAPL', timeframe: '1h' }, side: 'LONG', kind: 'ENTRY', price: 731.5, atMs: T0, ...over },
    ...(notification === undefined ? {} : { notification }),
  };
}

describe('coverageLine', () => {
  it.each([
    // The heartbeat's gap: since = last heartbeat, at = now.
    ['heartbeat gap', { at: T1, since: T0, phase: 'GAP' }, `${at(T0)} — ${at(T1)} · Monitoring gap`],
    // The market loop's own rows run the other way: at = start, since = end.
    ['incomplete stretch', { at: T0, since: T1, phase: 'INCOMPLETE' }, `${at(T0)} — ${at(T1)} · Incomplete candles`],
    ['undecidable bar', { at: T0, since: T1, phase: 'INDETERMINATE' }, `${at(T0)} — ${at(T1)} · Intrabar order unknown`],
    ['no since', { at: T1, since: null, phase: 'LIVE' }, `${at(T1)} · Feed live`],
    ['unknown phase', { at: T1, since: null, phase: 'HALTED' }, `${at(T1)} · HALTED`],
  ])('%s', (_name, row, want) => {
    expect(coverageLine(row, translatorFor('en'))).toBe(want);
  });

  it('names every phase in both languages', () => {
    const phases = ['STALE', 'INCOMPLETE', 'LOST', 'RECOVERED', 'START', 'GAP', 'WAITING', 'LIVE', 'CLOSED', 'CONNECTING', 'INDETERMINATE'];
    expect(phases.map((p) => coveragePhaseLabel(p, translatorFor('zh')))).toEqual([
      '行情停滞', 'K 线不完整，未补记触发', '失去行情', '恢复行情', '开始监控', '期间未确认监控', '等待行情', '已接入行情', '等待开盘', '开始连接', '盘中越线无法判定',
    ]);
    expect(phases.map((p) => coveragePhaseLabel(p, translatorFor('en')))).toEqual([
      'Stale feed', 'Incomplete candles', 'Feed lost', 'Feed restored', 'Monitoring started', 'Monitoring gap', 'Waiting for feed', 'Feed live', 'Waiting for open', 'Connecting', 'Intrabar order unknown',
    ]);
  });
});

describe('notificationText', () => {
  it.each([
    ['SUBMITTED', false, '已通知 · 系统通知', 'Notified · desktop'],
    ['SUBMITTED BROWSER_NOTIFICATION', false, '已通知 · 浏览器通知', 'Notified · browser notification'],
    ['SUBMITTED PAGE_TOAST', false, '已通知 · 页面内提示', 'Notified · in-page toast'],
    ['FAILED dbus: no notification daemon', false, '通知失败 dbus: no notification daemon', 'Failed dbus: no notification daemon'],
    ['SKIPPED', false, 'SKIPPED', 'SKIPPED'],
    [undefined, false, null, null],
    ['', false, null, null],
    // A recovered signal was never announced on its own: no state, whatever is stored.
    ['SUBMITTED', true, null, null],
    ['FAILED timeout', true, null, null],
  ])('%j recovered=%j', (state, recovered, zh, en) => {
    const it = item({ recovered }, state);
    expect(notificationText(it, translatorFor('zh'))).toBe(zh);
    expect(notificationText(it, translatorFor('en'))).toBe(en);
  });
});

describe('signalLine', () => {
  it.each([
    ['an entry', item(), `${at(T0)} · Long entry · 731.5`],
    ['a leg with quantity and average', item({ kind: 'SCALE_IN', legId: 'ADD1', price: 695.25, qty: 2, avgEntryAfter: 707.3333333 }), `${at(T0)} · Scale-in (ADD1) · 695.25 ×2 → avg 707.33`],
    ['an exit at its threshold', item({ kind: 'STOP_LOSS', legId: null, price: 601.2, exitThreshold: 605 }), `${at(T0)} · Stop loss · 605`],
    ['a short entry', item({ side: 'SHORT', price: 0.5 }), `${at(T0)} · Short entry · 0.5`],
  ])('%s', (_name, it, want) => {
    expect(signalLine(it, translatorFor('en'))).toBe(want);
  });

  it('reads Chinese labels', () => {
    expect(signalLine(item({ kind: 'TAKE_PROFIT', legId: 'TP1', price: 800 }), translatorFor('zh'))).toBe(`${at(T0)} · 止盈 (TP1) · 800`);
  });
});

describe('runLogCount', () => {
  it('shows an ellipsis until loaded, then the trigger count', () => {
    expect(runLogCount(null, translatorFor('zh'))).toBe('…');
    expect(runLogCount({ signals: [item(), item()], coverage: [] }, translatorFor('zh'))).toBe('2 条触发');
    expect(runLogCount({ signals: [], coverage: [] }, translatorFor('en'))).toBe('0 triggers');
  });
});
