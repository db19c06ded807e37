import { describe, expect, it } from 'vitest';
import {
  alertCard, appendAlertPage, cardFoot, cardLevels, cardPosition, equityPillText, matchesAlertFilter, matchesPlanFilter, oldestAlertId, planStatus, shortPrice,
  testAlertText,
} from './plan_desk';
import { num, plan, ref, touch, tp } from './plan_fixture';
import { planRiskModel } from './plan_risk';
import { localDate, localHourMinute } from './plan_time';
import type { PlanRecord, PlanState, TradePlan, HistoryItem } from '../model/plans';
import { translatorFor } from '../workspace/i18n/translate';

const waiting: PlanState = { stage: 'WAITING', openQty: 0, avgEntryPrice: null, realizedPnl: 0, triggeredScaleIns: [], resolvedTakeProfits: [] };

function record(over: Partial<PlanRecord> = {}, planOver: Partial<TradePlan> = {}, state: Partial<PlanState> = {}): PlanRecord {
  return { plan: plan(planOver), state: { ...waiting, ...state }, revision: 3, evaluatedMs: null, feedStatus: 'LIVE', missingDrawings: [], ...over };
}

describe('planStatus', () => {
  it.each([
    // A disabled plan needing review says so rather than "Paused".
    ['review while paused', record({ feedStatus: 'REVIEW_PRICE_BASIS' }, { enabled: false }), '需核对价位', 'Review levels', 'warn'],
    ['unsupported reference', record({ feedStatus: 'UNSUPPORTED_REFERENCE' }, { enabled: false }), '需更换引用', 'Invalid ref', 'warn'],
    ['paused', record({ feedStatus: 'STALE' }, { enabled: false }), '已暂停', 'Paused', 'paused'],
    ['done', record({ feedStatus: 'STALE' }, {}, { stage: 'COMPLETED' }), '已完成', 'Done', 'done'],
    ['stale', record({ feedStatus: 'STALE', missingDrawings: ['d1'] }), '行情停滞', 'Stale', 'warn'],
    ['closed', record({ feedStatus: 'CLOSED', missingDrawings: ['d1'] }), '等待开盘', 'Closed', 'paused'],
    ['missing drawing', record({ feedStatus: 'WAITING', missingDrawings: ['d1'] }), '缺少画线', 'No drawing', 'warn'],
    ['waiting', record({ feedStatus: 'WAITING' }), '等待行情', 'Waiting', 'paused'],
    ['idle', record({ feedStatus: 'IDLE' }), '等待行情', 'Waiting', 'paused'],
    // The feed's market loop failed and retries: the plan watches nothing meanwhile.
    ['failed feed', record({ feedStatus: 'stream disconnected' }), '行情不可用', 'No data', 'warn'],
    ['failed feed, missing drawing', record({ feedStatus: 'stream disconnected', missingDrawings: ['d1'] }), '缺少画线', 'No drawing', 'warn'],
    ['failed feed while paused', record({ feedStatus: 'stream disconnected' }, { enabled: false }), '已暂停', 'Paused', 'paused'],
    ['connecting', record({ feedStatus: 'CONNECTING' }), '连接中', 'Connecting', 'paused'],
    ['no feed yet', record({ feedStatus: null }), '连接中', 'Connecting', 'paused'],
    ['open position', record({}, {}, { stage: 'MANAGING', openQty: 3 }), '持仓 3股', 'Open 3', 'managing'],
    ['managing flat', record({}, {}, { stage: 'MANAGING', openQty: 0 }), '持仓监控', 'Managing', 'managing'],
    ['armed', record(), '等待入场', 'Armed', 'live'],
  ])('%s', (_name, r, zh, en, tone) => {
    expect(planStatus(r, translatorFor('zh'))).toEqual({ label: zh, tone });
    expect(planStatus(r, translatorFor('en'))).toEqual({ label: en, tone });
  });
});

describe('equityPillText', () => {
  it.each([
    [12500, '12.5k USD'],
    [10000, '10k USD'],
    [800, '800 USD'],
    [1000, '1k USD'],
    [12345, '12.3k USD'],
    [999.5, '999.5 USD'],
    // Only 1000 or more reads in thousands.
    [-5000, '-5000 USD'],
    [12250, '12.3k USD'],
  ])('%d', (equity, want) => {
    expect(equityPillText(equity, 'USD')).toBe(want);
  });
});

describe('shortPrice', () => {
  it.each([
    [731.5, '731.5'],
    [100, '100'],
    [0.123456, '0.12'],
    // Half up, towards +∞, like the risk model: not away from zero.
    [-1.125, '-1.12'],
    [-0.001, '0'],
    [null, '—'],
    [Number.NaN, '—'],
  ])('%j', (p, want) => {
    expect(shortPrice(p)).toBe(want);
  });
});

describe('filters', () => {
  const recs = {
    armed: record(),
    paused: record({}, { enabled: false }),
    managing: record({}, {}, { stage: 'MANAGING', openQty: 1 }),
    done: record({}, {}, { stage: 'COMPLETED' }),
  };
  it.each([
    ['ALL', ['armed', 'paused', 'managing', 'done']],
    ['ACTIVE', ['armed', 'managing']],
    ['MANAGING', ['managing']],
    ['COMPLETED', ['done']],
  ] as const)('plans %s', (filter, want) => {
    expect(Object.entries(recs).filter(([, r]) => matchesPlanFilter(r, filter)).map(([k]) => k)).toEqual(want);
  });

  const kinds = ['ENTRY', 'SCALE_IN', 'TAKE_PROFIT', 'STOP_LOSS', 'EXIT_INDETERMINATE'];
  const items = kinds.map((kind, i) => signal({ kind }, i + 1));
  it.each([
    ['ALL', kinds],
    ['ENTRIES', ['ENTRY', 'SCALE_IN']],
    ['EXITS', ['TAKE_PROFIT', 'STOP_LOSS', 'EXIT_INDETERMINATE']],
  ] as const)('alerts %s', (filter, want) => {
    expect(items.filter((i) => matchesAlertFilter(i, filter)).map((i) => i.signal.kind)).toEqual(want);
  });
});

function signal(over: Partial<HistoryItem['signal']> = {}, id = 1): HistoryItem {
  return {
    id,
    signal: { planId: 'p1', name: 'AAPL swing', scope: { symbol: 'US:NASDAQ:AAPL', timeframe: '1h' }, side: 'LONG', kind: 'ENTRY', price: 731.5, atMs: Date.UTC(2026, 0, 15, 14, 5), ...over },
  };
}

describe('alert pages', () => {
  it('appends only signals not yet listed and pages before the oldest', () => {
    const first = [signal({}, 9), signal({}, 8), signal({}, 7)];
    const merged = appendAlertPage(first, [signal({}, 7), signal({}, 6)]);
    expect(merged.map((i) => i.id)).toEqual([9, 8, 7, 6]);
    expect(oldestAlertId(merged)).toBe(6);
    expect(oldestAlertId([])).toBeNull();
  });
});

describe('alertCard', () => {
  const at = Date.UTC(2026, 0, 15, 14, 5);
  it('shows a recovered take-profit with its threshold, quantity and position change', () => {
    const card = alertCard(
      signal({ kind: 'TAKE_PROFIT', legId: 'TP1', price: 801.37, exitThreshold: 800, qty: 2, positionQtyAfter: 1, avgEntryAfter: 731.5, realizedPnlDelta: 137, recovered: true }),
      translatorFor('en'),
    );
    expect(card).toEqual({
      tone: 'tp',
      badge: 'Take profit · TP1',
      time: localHourMinute(at),
      main: 'AAPL 1h @ 800 ×2',
      position: { text: 'Pos 1 · Avg 731.5', pnl: { text: '+137.00', up: true } },
      plan: 'AAPL swing',
      date: `${localDate(at)} · Recovered`,
    });
    expect(alertCard(signal({ recovered: true }), translatorFor('zh')).date).toBe(`${localDate(at)} · 补记`);
  });

  it('leaves out the position line for a plain entry and marks a loss down', () => {
    expect(alertCard(signal(), translatorFor('zh'))).toMatchObject({ tone: 'entry', badge: '做多首仓', main: 'AAPL 1h @ 731.5', position: null, date: localDate(at) });
    expect(alertCard(signal({ kind: 'STOP_LOSS', realizedPnlDelta: -12.345 }), translatorFor('en')).position).toEqual({ text: '', pnl: { text: '-12.34', up: false } });
    expect(alertCard(signal({ kind: 'STOP_LOSS', realizedPnlDelta: -0.125 }), translatorFor('en')).position?.pnl?.text).toBe('-0.12');
    expect(alertCard(signal({ kind: 'PING' }), translatorFor('en')).tone).toBe('muted');
  });
});

describe('plan card figures', () => {
  const longPlan = (over: Partial<TradePlan>) => plan({ logic: touch(100), initialQty: 10, stopLoss: num(95), ...over });
  const levels = (p: TradePlan, locale = 'en') => cardLevels(record({}, p), planRiskModel(p), translatorFor(locale)).map((l) => `${l.kind}:${l.text}`);

  it('shows the one target with a price when only one level is numeric', () => {
    const p = longPlan({ takeProfits: [tp('TP1', 120, 'PERCENT', 50), { id: 'TP2', label: 'TP2', level: ref('indicator:ema_20_close:value'), sizeMode: 'REMAINING', sizeValue: 100 }] });
    expect(levels(p)).toEqual(['entry:E 100 ×10', 'sl:SL 95', 'tp:TP 120']);
  });

  it('counts the targets when both close shares', () => {
    const p = longPlan({ takeProfits: [tp('TP1', 110, 'PERCENT', 50), tp('TP2', 120)] });
    expect(levels(p, 'zh')).toEqual(['entry:入 100 ×10', 'sl:SL 95', 'tp:TP 2档']);
    expect(levels(p)).toContain('tp:TP 2x');
  });

  it('shows one scale-in by price and several by count', () => {
    const one = longPlan({ scaleIns: [{ id: 'ADD1', label: 'a', condition: touch(97.5), qty: 5 }] });
    expect(levels(one)).toContain('add:+ 97.5');
    const two = longPlan({ scaleIns: [{ id: 'ADD1', label: 'a', condition: touch(97.5), qty: 5 }, { id: 'ADD2', label: 'b', condition: touch(96), qty: 5 }] });
    expect(levels(two, 'zh')).toContain('add:加 2档');
  });

  it('shows a managing position and the account risk against the plan line', () => {
    const p = longPlan({ takeProfits: [tp('TP1', 120)], account: { equity: 1000, currency: 'USD', maxRiskPct: 2 } });
    const r = record({ evaluatedMs: Date.UTC(2026, 0, 15, 9, 7) }, p, { stage: 'MANAGING', openQty: 4, avgEntryPrice: 100.125, realizedPnl: -3.04 });
    const model = planRiskModel(p);
    expect(cardPosition(r, model, translatorFor('en'))).toEqual({ text: 'Pos 4/10 · Avg 100.13', pnl: { text: '-3.0', up: false } });
    expect(cardPosition({ ...r, state: { ...r.state, realizedPnl: 0.004 } }, model, translatorFor('zh'))?.pnl).toBeNull();
    // A loss of 12.25 rounds half up to 12.2, as the risk model rounds.
    expect(cardPosition({ ...r, state: { ...r.state, realizedPnl: -12.25 } }, model, translatorFor('en'))?.pnl).toEqual({ text: '-12.2', up: false });
    expect(cardPosition({ ...r, state: { ...r.state, realizedPnl: 12.25 } }, model, translatorFor('en'))?.pnl).toEqual({ text: '+12.3', up: true });
    // 10 × 5 = 50 lost on 1000 is 5 %, above the plan's 2 %.
    expect(cardFoot(r, model)).toEqual({ rr: 'R:R 4.00', risk: { text: '-5%', warn: true }, time: localHourMinute(Date.UTC(2026, 0, 15, 9, 7)) });
    expect(cardFoot(record({}, longPlan({ stopLoss: null })), planRiskModel(longPlan({ stopLoss: null })))).toEqual({ rr: null, risk: null, time: '—' });
  });
});

describe('testAlertText', () => {
  it.each([
    [null, '已提交系统通知', 'Test notification sent'],
    ['BROWSER_NOTIFICATION', '本机没有系统通知服务，已改用浏览器通知发送', 'No desktop notifications here: sent as a browser notification'],
    [
      'PAGE_TOAST',
      '本机没有系统通知服务，已在页面内提示（浏览器通知未获允许）',
      'No desktop notifications here: shown in the page (browser notifications are not allowed)',
    ],
  ])('%j', (answer, zh, en) => {
    expect(testAlertText(answer, translatorFor('zh'))).toBe(zh);
    expect(testAlertText(answer, translatorFor('en'))).toBe(en);
  });
});
