import { describe, expect, it } from 'vitest';
import type { DrawingObject } from '../../chart-engine/drawing_model';
import { formatEquity, formatMoney, formatPercent, formatPlanPrice } from './plan_format';
import { num, plan, ref, touch, tp } from './plan_fixture';
import { currencyForSymbol, planRuleDigest } from './plan_helpers';
import { withFetchedAccount, workbenchReducer, workbenchState } from './workbench_state';
import { planRiskModel } from './plan_risk';
import type { AccountProfile, PlanRecord, TradePlan } from '../model/plans';
import {
  addScaleIn, addTakeProfit, changeSymbol, changeTimeframe, chartReferenceChoices, entryAsGroup, initialWorkbench, levelChoices, managingBannerText,
  planAccount, planFitsQuickMode, pricePlaceholders, sessionChoiceLabel, sessionChoices, symbolChoices, timeframeChoices, toggleStop, withSizeMode, workbenchIssue,
  type WorkbenchSeed,
} from './workbench_logic';
import { translate, translatorFor } from '../workspace/i18n/translate';

const PROFILE: AccountProfile = { equity: 25000, currency: 'USD', maxRiskPct: 1.5 };
const SCOPE = { symbol: 'US:NASDAQ:AAPL', timeframe: '1h', adjustment: 'QFQ' };

const record = (p: TradePlan, revision = 7): PlanRecord => ({
  plan: p,
  state: { stage: 'WAITING', openQty: 0, avgEntryPrice: null, realizedPnl: 0, triggeredScaleIns: [], resolvedTakeProfits: [] },
  revision,
  evaluatedMs: null,
  feedStatus: null,
  missingDrawings: [],
});

describe('initialWorkbench', () => {
  it('opens a price from the chart as a quick cross above it, sized by the profile', () => {
    const { plan: p, revision, mode } = initialWorkbench({ scope: SCOPE, price: 731.5 }, PROFILE);
    expect(mode).toBe('quick');
    expect(revision).toBeNull();
    expect(p.logic).toEqual({ type: 'CROSS_UP', left: { ref: 'price:last' }, right: { value: 731.5 } });
    // 1.5 % of 25,000 lost 10 % below 731.5: five whole shares.
    expect(p.initialQty).toBe(5);
    expect(p.account).toEqual({ equity: 25000, currency: 'USD', maxRiskPct: 1.5 });
  });

  it.each<[string, WorkbenchSeed, number]>([
    ['a BTC price, in fractions of a coin', { scope: { symbol: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '1h', adjustment: 'NONE' }, price: 95800 }, 0.0391],
    ['the last close when no price is given', { scope: { symbol: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '1h', adjustment: 'NONE' }, lastPrice: 95800 }, 0.0391],
    ['a position, by its stop', { scope: SCOPE, position: { side: 'SHORT', entry: 100, stopLoss: 105, takeProfit: 90 } }, 75],
    ['nothing to price it by', { scope: SCOPE, reference: 'indicator:rsi_14_close:value' }, 1],
  ])('starts %s sized to the account risk', (_n, seed, qty) => {
    expect(initialWorkbench(seed, PROFILE).plan.initialQty).toBe(qty);
  });

  it('keeps the stored quantity of a stored plan', () => {
    expect(initialWorkbench({ scope: SCOPE, price: 731.5, record: record(plan({ initialQty: 0.5 })) }, PROFILE).plan.initialQty).toBe(0.5);
  });

  it('opens an RSI reference in advanced mode, judged at bar close once per bar, crossing 30', () => {
    const { plan: p, mode } = initialWorkbench({ scope: SCOPE, reference: 'indicator:rsi_14_close:value' }, PROFILE);
    expect(mode).toBe('advanced');
    expect(p.evaluationMode).toBe('ON_BAR_CLOSE');
    expect(p.triggerPolicy).toEqual({ repeat: 'ONCE_PER_BAR' });
    expect(p.logic).toEqual({ type: 'CROSS_UP', left: { ref: 'indicator:rsi_14_close:value' }, right: { value: 30 } });
  });

  it.each<[string, WorkbenchSeed, 'quick' | 'advanced']>([
    ['no reference', { scope: SCOPE }, 'quick'],
    ['the last price', { scope: SCOPE, reference: 'price:last' }, 'quick'],
    ['the bar close', { scope: SCOPE, reference: 'bar:close' }, 'quick'],
    ['a drawing line', { scope: SCOPE, reference: 'drawing:d1:main' }, 'advanced'],
  ])('a new plan from %s opens in %s mode', (_n, seed, mode) => {
    expect(initialWorkbench(seed, PROFILE).mode).toBe(mode);
  });

  it('copies levels from a position drawing', () => {
    const { plan: p, mode } = initialWorkbench({ scope: SCOPE, position: { side: 'SHORT', entry: 100, stopLoss: 105, takeProfit: 90 } }, PROFILE);
    expect(mode).toBe('quick');
    expect(p.side).toBe('SHORT');
    expect(p.stopLoss).toEqual({ value: 105 });
    expect(p.takeProfits).toEqual([{ id: 'TP1', label: 'TP1', level: { value: 90 }, sizeMode: 'REMAINING', sizeValue: 100 }]);
  });

  it('edits a deep copy of a stored plan at its revision, in the mode its levels allow', () => {
    const stored = plan({ takeProfits: [tp('TP1', 120)] });
    const opened = initialWorkbench({ scope: SCOPE, record: record(stored, 7) }, PROFILE);
    expect(opened).toMatchObject({ revision: 7, mode: 'quick' });
    opened.plan.takeProfits[0]!.level = num(1);
    expect(stored.takeProfits[0]!.level).toEqual(num(120));
    const withRefStop = initialWorkbench({ scope: SCOPE, record: record(plan({ stopLoss: ref('drawing:d1:main') })) }, PROFILE);
    expect(withRefStop.mode).toBe('advanced');
  });
});

describe('the account\'s currency', () => {
  // Nothing converts between currencies: a plan counts its money in its symbol's prices,
  // whatever currency the kept profile names, and only a pair quoted in another coin keeps it.
  it.each<[string, string, string]>([
    ['an A-share', 'CN:SSE:600519', 'CNY'],
    ['a Hong Kong share', 'HK:HKEX:00700', 'HKD'],
    ['a US share', 'US:NASDAQ:AAPL', 'USD'],
    ['a pair quoted in a dollar coin', 'CRYPTO:BINANCE:BTCUSDT', 'USD'],
    ['a swap quoted in a dollar coin', 'CRYPTO:OKX:BTC-USDT-SWAP', 'USD'],
    ['a pair quoted in bitcoin', 'CRYPTO:BINANCE:ETHBTC', 'HKD'],
  ])('%s reads in %s', (_n, symbol, currency) => {
    const profile: AccountProfile = { equity: 10000, currency: 'HKD', maxRiskPct: 2 };
    expect(currencyForSymbol(symbol, 'HKD')).toBe(currency);
    const scope = { symbol, timeframe: '1h', adjustment: 'NONE' };
    const opened = initialWorkbench({ scope, price: 100 }, profile).plan;
    expect(opened.account).toEqual({ equity: 10000, currency, maxRiskPct: 2 });
    // The core's profile, answered later, is read the same way.
    const fetched = withFetchedAccount({ ...opened, account: undefined } as TradePlan, profile, opened.initialQty, symbol, 100);
    expect(fetched.account?.currency).toBe(currency);
    const edited = workbenchReducer({ ...workbenchState({ plan: opened, revision: null, mode: 'quick' }), edited: true }, {
      type: 'accountFetched', profile, openingQty: 1, seedSymbol: symbol, seedLastPrice: 100,
    });
    expect(edited.plan.account?.currency).toBe(currency);
    expect(planAccount({ ...opened, account: undefined } as TradePlan).currency).toBe(currencyForSymbol(symbol));
  });

  it('follows the symbol the plan moves to', () => {
    const us = initialWorkbench({ scope: SCOPE, price: 100 }, PROFILE).plan;
    const cn = changeSymbol(us, 'CN:SSE:600519', () => true);
    expect(cn.account).toEqual({ equity: 25000, currency: 'CNY', maxRiskPct: 1.5 });
    expect(changeSymbol(cn, 'CRYPTO:BINANCE:BTCUSDT', () => true).account?.currency).toBe('USD');
  });
});

describe('pricePlaceholders', () => {
  it.each<[string, 'LONG' | 'SHORT', number | undefined, [string, string, string, string]]>([
    ['without a price, the example plan about 730', 'LONG', undefined, ['730', '670', '625', '900']],
    ['an A-share at 1830: the example at its scale', 'LONG', 1830.12, ['1830', '1680', '1570', '2260']],
    ['a short mirrors it: adds and stop above, target below', 'SHORT', 1830.12, ['1830', '1990', '2140', '1480']],
    ['a pair near 56,525', 'LONG', 56524.82, ['56500', '51900', '48400', '69700']],
    ['a coin of cents', 'LONG', 0.012345, ['0.0123', '0.0113', '0.0106', '0.0152']],
    ['a price that is no price', 'LONG', Number.NaN, ['730', '670', '625', '900']],
  ])('%s', (_n, side, last, [entry, add, stop, target]) => {
    expect(pricePlaceholders(side, last)).toEqual({ entry, add, stop, target });
  });
});

describe('planFitsQuickMode', () => {
  it.each<[string, Partial<TradePlan>, boolean]>([
    ['plain levels', { scaleIns: [{ id: 'ADD1', label: 'a', condition: touch(95), qty: 1 }], takeProfits: [tp('TP1', 120)] }, true],
    ['no stop', { stopLoss: null }, true],
    ['a single test in a group', { logic: { op: 'AND', conditions: [touch(100)] } }, true],
    ['an indicator entry', { logic: { type: 'CROSS_UP', left: ref('price:last'), right: ref('indicator:ema_20_close:value') } }, false],
    ['a scale-in on an indicator', { scaleIns: [{ id: 'ADD1', label: 'a', condition: { type: 'TOUCH', left: ref('price:last'), right: ref('indicator:ema_20_close:value') }, qty: 1 }] }, false],
    ['a target on a drawing', { takeProfits: [{ ...tp('TP1', 0), level: ref('drawing:d1:main') }] }, false],
  ])('%s', (_n, over, want) => {
    expect(planFitsQuickMode(plan(over))).toBe(want);
  });

  it('shows a lone entry test to the editor as a group of one', () => {
    expect(entryAsGroup(touch(100))).toEqual({ op: 'AND', conditions: [touch(100)] });
    const group = { op: 'OR' as const, conditions: [touch(1), touch(2)] };
    expect(entryAsGroup(group)).toBe(group);
  });
});

describe('workbenchIssue', () => {
  const self = { type: 'GT' as const, left: ref('price:last'), right: ref('bar:close') };
  it.each<[string, Partial<TradePlan>, boolean, unknown]>([
    ['a sound plan', {}, true, null],
    ['a self comparison first of all', { logic: self, initialQty: 0 }, false, { zh: '请选择两个不同的比较对象。', en: 'Choose two different references to compare.' }],
    ['an empty initial quantity of a pair', { initialQty: Number.NaN }, false, { zh: '首仓数量必须大于 0。', en: 'Initial quantity must be greater than 0.' }],
    ['an empty initial quantity of a share', { initialQty: Number.NaN, scope: SCOPE }, false, { zh: '首仓股数必须大于 0。', en: 'Initial share quantity must be greater than 0.' }],
    ['a zero scale-in quantity', { scaleIns: [{ id: 'ADD1', label: 'a', condition: touch(95), qty: 0 }], scope: SCOPE }, false, { zh: '每档加仓股数必须大于 0。', en: 'Every scale-in quantity must be greater than 0.' }],
    ['a zero scale-in quantity of a pair', { scaleIns: [{ id: 'ADD1', label: 'a', condition: touch(95), qty: 0 }] }, false, { zh: '每档加仓数量必须大于 0。', en: 'Every scale-in quantity must be greater than 0.' }],
    ['a long stop above the copied entry', { stopLoss: num(101) }, true, { key: 'plan.longStop' }],
    ['the same stop once the plan is stored', { stopLoss: num(101) }, false, null],
    ['a long target below the copied entry', { takeProfits: [tp('TP1', 99)] }, true, { key: 'plan.longTarget' }],
  ])('%s', (_n, over, copied, want) => {
    const issue = workbenchIssue(plan(over), copied);
    if (want !== null && typeof want === 'object' && 'zh' in want) {
      const { zh, en } = want as { zh: string; en: string };
      expect([translate('zh', issue!.key), translate('en', issue!.key)]).toEqual([zh, en]);
    } else {
      expect(issue).toEqual(want);
    }
  });
});

describe('new legs', () => {
  const model = (p: TradePlan) => planRiskModel(p);

  it('turns a closing-everything last target into a half and adds the next 10 % beyond it', () => {
    const p = plan({ takeProfits: [tp('TP1', 110)] });
    const next = addTakeProfit(p, model(p));
    expect(next.takeProfits).toEqual([
      { id: 'TP1', label: 'TP1', level: num(110), sizeMode: 'PERCENT', sizeValue: 50 },
      { id: 'TP2', label: 'TP2', level: num(121), sizeMode: 'REMAINING', sizeValue: 100 },
    ]);
  });

  it.each<[string, Partial<TradePlan>, number]>([
    ['a first long target from the entry', {}, 110],
    ['a first short target from the entry', { side: 'SHORT' }, 90],
    ['beyond a short target', { side: 'SHORT', takeProfits: [tp('TP1', 80, 'PERCENT', 30)] }, 72],
    ['from the entry when the last target is a reference', { takeProfits: [{ ...tp('TP1', 0), level: ref('drawing:d1:main') }] }, 110],
  ])('places %s', (_n, over, price) => {
    const p = plan(over);
    const next = addTakeProfit(p, model(p));
    expect(next.takeProfits.at(-1)!.level).toEqual(num(price));
    // Only a REMAINING last tier is halved; any other sizing stays as the user set it.
    if (p.takeProfits[0]?.sizeMode === 'PERCENT') expect(next.takeProfits[0]).toEqual(p.takeProfits[0]);
  });

  it('leaves the price empty without an entry to measure from', () => {
    const p = plan({ logic: { type: 'CROSS_UP', left: ref('price:last'), right: ref('indicator:ema_20_close:value') } });
    expect(Number.isNaN((addTakeProfit(p, model(p)).takeProfits[0]!.level as { value: number }).value)).toBe(true);
    expect(Number.isNaN((addScaleIn(p, model(p)).scaleIns[0]!.condition as { right: { value: number } }).right.value)).toBe(true);
  });

  it.each<[string, Partial<TradePlan>, number, number]>([
    ['long, 5 % below, sized like the first fill', { initialQty: 10 }, 95, 10],
    ['short, 5 % above', { side: 'SHORT', initialQty: 3 }, 105, 3],
    ['one share while the first fill is empty', { initialQty: Number.NaN }, 95, 1],
  ])('adds a scale-in: %s', (_n, over, price, qty) => {
    const p = plan(over);
    const leg = addScaleIn(p, model(p)).scaleIns[0]!;
    expect(leg).toMatchObject({ id: 'ADD1', qty, condition: { type: 'TOUCH', left: ref('price:last'), right: num(price) } });
  });

  it('starts a ticked stop 10 % against the side from the full average, and clears it when unticked', () => {
    const withAdd = plan({ stopLoss: null, initialQty: 1, scaleIns: [{ id: 'ADD1', label: 'a', condition: touch(80), qty: 1 }] });
    expect(toggleStop(withAdd, model(withAdd), true).stopLoss).toEqual(num(81));
    const short = plan({ side: 'SHORT', stopLoss: null });
    expect(toggleStop(short, model(short), true).stopLoss).toEqual(num(110));
    expect(toggleStop(plan(), model(plan()), false).stopLoss).toBeNull();
  });

  it.each([
    ['REMAINING', 100],
    ['PERCENT', 50],
    ['SHARES', 1],
  ] as const)('sizing %s starts at %d', (mode, value) => {
    expect(withSizeMode(tp('TP1', 120, 'PERCENT', 30), mode)).toMatchObject({ sizeMode: mode, sizeValue: value });
  });
});

describe('scope changes', () => {
  const offers = (symbol: string, timeframe: string) => !(symbol.startsWith('CN:') && timeframe === '1h');
  const us = plan({ scope: { symbol: 'US:NASDAQ:AAPL', timeframe: '1h', adjustment: 'QFQ', session: 'REGULAR' } });

  it.each<[string, string, object]>([
    ['crypto reads unadjusted and keeps an offered timeframe', 'CRYPTO:BINANCE:BTCUSDT', { symbol: 'CRYPTO:BINANCE:BTCUSDT', timeframe: '1h', adjustment: 'NONE' }],
    ['a symbol without the timeframe falls back to 1m', 'CN:SSE:600000', { symbol: 'CN:SSE:600000', timeframe: '1m', adjustment: 'QFQ' }],
  ])('%s, and the session goes', (_n, symbol, scope) => {
    expect(changeSymbol(us, symbol, offers).scope).toEqual(scope);
  });

  it('keeps only the regular session across a timeframe change', () => {
    expect(changeTimeframe(us, '5m').scope).toEqual({ ...us.scope, timeframe: '5m' });
    const pre = plan({ scope: { ...us.scope, session: 'PRE' } });
    expect(changeTimeframe(pre, '5m').scope).toEqual({ symbol: 'US:NASDAQ:AAPL', timeframe: '5m', adjustment: 'QFQ' });
  });

  it('offers the timeframes the source serves, keeping the plan own one', () => {
    expect(timeframeChoices('CN:SSE:600000', '1h', offers)).toEqual(['1s', '1m', '3m', '5m', '15m', '30m', '1h', '2h', '4h', '1d', '1w', '1M']);
    expect(timeframeChoices('US:NASDAQ:AAPL', '7m', () => false)).toEqual(['7m']);
    expect(symbolChoices('US:NYSE:IBM', 'US:NASDAQ:AAPL', ['US:NASDAQ:AAPL', 'CN:SSE:600000'])).toEqual(['US:NYSE:IBM', 'US:NASDAQ:AAPL', 'CN:SSE:600000']);
  });

  it.each<[string | null, string, string]>([
    [null, '来源全部时段', 'All source sessions'],
    ['REGULAR', '仅常规时段', 'Regular hours only'],
    ['OVERNIGHT', '仅夜盘', 'Overnight only'],
    ['LUNCH_BREAK', 'LUNCH_BREAK', 'LUNCH_BREAK'],
  ])('names the session %s', (kind, zh, en) => {
    expect(sessionChoiceLabel(kind, translatorFor('zh'))).toBe(zh);
    expect(sessionChoiceLabel(kind, translatorFor('en'))).toBe(en);
    // The digest under the settings names the session the field shows, not "all sessions".
    const scoped = plan({ scope: { symbol: 'US:NASDAQ:AAPL', timeframe: '1h', adjustment: 'NONE', ...(kind ? { session: kind } : {}) } });
    expect(planRuleDigest(scoped, translatorFor('zh')).split(' · ')[2]).toBe(zh);
    expect(planRuleDigest(scoped, translatorFor('en')).split(' · ')[2]).toBe(en);
  });

  it('lists the source sessions and keeps a stored one the source no longer reports', () => {
    expect(sessionChoices(['PRE', 'REGULAR'], 'OVERNIGHT')).toEqual(['PRE', 'REGULAR', 'OVERNIGHT']);
    expect(sessionChoices(['PRE', 'REGULAR'], 'PRE')).toEqual(['PRE', 'REGULAR']);
  });
});

describe('chartReferenceChoices', () => {
  const t = (key: string) => ({ 'ind.srcClose': 'Close', 'ind.srcHigh': 'High' })[key] ?? key;
  const seed: WorkbenchSeed = {
    scope: SCOPE,
    indicators: [
      { instanceId: 'a', kind: 'EMA', visible: true, params: { period: 20, source: 'close' } },
      { instanceId: 'b', kind: 'BOLL', visible: true, params: { period: 20, stdDev: 2, source: 'hl2' } },
      { instanceId: 'c', kind: 'RSI', visible: true, params: { period: 14, source: 'close' } },
      { instanceId: 'd', kind: 'SMA', visible: false, params: { period: 50 } },
    ],
  };
  const d = (over: Partial<DrawingObject>): DrawingObject => ({ id: 'x', kind: 'HLine', symbolId: SCOPE.symbol, anchors: [], style: {}, ...over }) as unknown as DrawingObject;
  const drawings = [
    d({ id: 'h1', kind: 'HLine' }),
    d({ id: 'h2', kind: 'HLine' }),
    d({ id: 'r1', kind: 'Rect', name: 'Box' }),
    d({ id: 'gone', kind: 'HLine', hidden: true }),
    d({ id: 'tf', kind: 'HLine', visibleTimeframes: ['1d'] }),
    d({ id: 'txt', kind: 'Text' }),
  ];
  const on = plan({ scope: SCOPE });

  it('lists the pane visible plan indicators per output, then the drawing lines of the plan symbol', () => {
    const choices = chartReferenceChoices(on, seed, drawings, 'en', t);
    expect(choices.map((c) => [c.ref, c.label])).toEqual([
      ['indicator:ema_20_close:value', 'EMA (20) · Close'],
      ['indicator:boll_20_2_hl2:upper', 'BOLL (20, 2) · UPPER · (H+L)/2'],
      ['indicator:boll_20_2_hl2:middle', 'BOLL (20, 2) · MIDDLE · (H+L)/2'],
      ['indicator:boll_20_2_hl2:lower', 'BOLL (20, 2) · LOWER · (H+L)/2'],
      ['indicator:rsi_14_close:value', 'RSI (14) · Close'],
      ['drawing:h1:main', 'Horizontal Line'],
      ['drawing:h2:main', 'Horizontal Line (2)'],
      ['drawing:r1:upper', 'Box · Upper edge'],
      ['drawing:r1:lower', 'Box · Lower edge'],
    ]);
    expect(levelChoices(choices).map((c) => c.ref)).not.toContain('indicator:rsi_14_close:value');
  });

  it('offers no chart indicators once the plan looks at another timeframe, but keeps the drawings', () => {
    const other = plan({ scope: { ...SCOPE, timeframe: '1d' } });
    const refs = chartReferenceChoices(other, seed, drawings, 'zh', t).map((c) => c.ref);
    expect(refs.some((r) => r.startsWith('indicator:'))).toBe(false);
    expect(refs).toContain('drawing:tf:main');
  });

  it('leaves oscillators and volume out of the stop and target pickers', () => {
    const refs = ['indicator:macd_12_26_9:dif', 'indicator:vol_20:ma', 'indicator:obv:value', 'indicator:kdj_9_3_3:k', 'indicator:ema_20_close:value', 'drawing:a:main'];
    expect(levelChoices(refs.map((r) => ({ ref: r, label: r }))).map((c) => c.ref)).toEqual(['indicator:ema_20_close:value', 'drawing:a:main']);
  });
});

describe('plan formats', () => {
  it.each<[number | null, string, boolean, string]>([
    [1234.5, 'USD', false, '1,234.50 USD'],
    [1234.5, 'USD', true, '+1,234.50 USD'],
    [-50, 'CNY', true, '-50.00 CNY'],
    [-50, 'CNY', false, '-50.00 CNY'],
    [0, 'USD', true, '0.00 USD'],
    [Number.NaN, 'USD', true, '—'],
    [null, 'USD', false, '—'],
  ])('money %s %s signed=%s', (v, c, signed, want) => {
    expect(formatMoney(v, c, signed)).toBe(want);
  });

  it.each<[number | null, boolean, string]>([
    [2.54, true, '+2.5%'],
    [-1, true, '-1.0%'],
    [12, false, '12.0%'],
    [Number.POSITIVE_INFINITY, true, '—'],
  ])('percent %s', (v, signed, want) => {
    expect(formatPercent(v, signed)).toBe(want);
  });

  it.each<[number | null, string]>([
    [731.5, '731.5'],
    [120, '120'],
    [0.00012, '0.0001'],
    [95.123456, '95.1235'],
    [Number.NaN, '—'],
  ])('price %s', (v, want) => {
    expect(formatPlanPrice(v)).toBe(want);
  });

  it('groups the account equity', () => {
    expect(formatEquity(12500)).toBe('12,500');
    expect(formatEquity(Number.NaN)).toBe('—');
  });
});

describe('managingBannerText', () => {
  it('prints the stored open quantity and average as plan prices in both languages', () => {
    const cases: [number, number | null, string, string][] = [
      // One share at 731.5 and two added at 660; a partial close leaves float dust.
      [3, (731.5 + 2 * 660) / 3, '当前计划持仓中（3 股 · 均价 683.8333），修改规则需点击底部「重新布防」。', 'Position active (3 sh @ 683.8333). Use Rearm to replace rules.'],
      [1 - 0.7, 731.5, '当前计划持仓中（0.3 股 · 均价 731.5），修改规则需点击底部「重新布防」。', 'Position active (0.3 sh @ 731.5). Use Rearm to replace rules.'],
      [2, null, '当前计划持仓中（2 股 · 均价 —），修改规则需点击底部「重新布防」。', 'Position active (2 sh @ —). Use Rearm to replace rules.'],
    ];
    for (const [openQty, avgEntryPrice, zh, en] of cases) {
      expect(managingBannerText({ openQty, avgEntryPrice }, translatorFor('zh'), 'US:NASDAQ:AAPL')).toBe(zh);
      expect(managingBannerText({ openQty, avgEntryPrice }, translatorFor('en'), 'US:NASDAQ:AAPL')).toBe(en);
    }
  });

  it('counts a crypto position in its coin', () => {
    const state = { openQty: 0.05, avgEntryPrice: 95800 };
    expect(managingBannerText(state, translatorFor('zh'), 'CRYPTO:BINANCE:BTCUSDT')).toBe('当前计划持仓中（0.05 BTC · 均价 95800），修改规则需点击底部「重新布防」。');
    expect(managingBannerText(state, translatorFor('en'), 'CRYPTO:BINANCE:BTCUSDT')).toBe('Position active (0.05 BTC @ 95800). Use Rearm to replace rules.');
  });
});
