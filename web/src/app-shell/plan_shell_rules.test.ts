import { describe, expect, it } from 'vitest';
import { CallError } from '../platform/call_error';
import { fixtureCatalog } from '../model/indicator_catalog_fixture';
import { plan, ref, touch, tp } from '../plans/plan_fixture';
import type { PlanRecord, PlanState, TradePlan } from '../model/plans';
import type { IndicatorInstance } from '../model/records';
import {
  alertDrawingsBySymbol,
  bannerPaneId,
  commitPlanLevelDrag,
  journalEntryWithoutImage,
  levelMovedText,
  planCountsBySymbol,
  seedSession,
  showSignalsOnWorkspace,
  signalBannerText,
  signalReferences,
  type PlanChartView,
  type PlanSignal,
} from './plan_shell_rules';
import { createPaneConfig, type Workspace } from '../state/workspace_model';
import { translatorFor } from '../workspace/i18n/translate';
import type { PaneConfig } from '../model/pane';

const state = (stage: PlanState['stage']): PlanState => ({ stage, openQty: 0, avgEntryPrice: null, realizedPnl: 0, triggeredScaleIns: [], resolvedTakeProfits: [] });
const record = (over: Partial<TradePlan>, stage: PlanState['stage'] = 'WAITING'): PlanRecord => ({
  plan: plan(over),
  state: state(stage),
  revision: 1,
  evaluatedMs: null,
  feedStatus: null,
  missingDrawings: [],
});
const AAPL = 'US:NASDAQ:AAPL';
const NVDA = 'US:NASDAQ:NVDA';

describe('plan counts and alert drawings per symbol', () => {
  const records = [
    record({ id: 'a', scope: { symbol: AAPL, timeframe: '1h', adjustment: 'NONE' }, logic: { type: 'CROSS_UP', left: ref('price:last'), right: ref('drawing:d1:main') }, stopLoss: ref('drawing:d2:lower') }),
    record({ id: 'b', scope: { symbol: AAPL, timeframe: '5m', adjustment: 'NONE' }, takeProfits: [{ ...tp('tp1', 0), level: ref('drawing:d3:fib_0.618') }] }, 'MANAGING'),
    // Switched off and completed plans neither count nor keep their drawings marked.
    record({ id: 'c', enabled: false, scope: { symbol: AAPL, timeframe: '1h', adjustment: 'NONE' }, stopLoss: ref('drawing:off:main') }),
    record({ id: 'd', scope: { symbol: NVDA, timeframe: '1h', adjustment: 'NONE' }, stopLoss: ref('drawing:done:main') }, 'COMPLETED'),
    record({ id: 'e', scope: { symbol: NVDA, timeframe: '1h', adjustment: 'NONE' }, scaleIns: [{ id: 'ADD1', label: 'ADD1', condition: touch(1), qty: 1 } as TradePlan['scaleIns'][number]] }),
  ];

  it('counts live plans only', () => {
    expect(planCountsBySymbol(records)).toEqual({ [AAPL]: 2, [NVDA]: 1 });
    expect(planCountsBySymbol([])).toEqual({});
  });

  it('collects the drawings named by entry, stop and target references of live plans', () => {
    const map = alertDrawingsBySymbol(records);
    expect([...(map.get(AAPL) ?? [])].sort()).toEqual(['d1', 'd2', 'd3']);
    expect(map.has(NVDA)).toBe(false);
  });
});

describe('showSignalsOnWorkspace', () => {
  const ema: IndicatorInstance = { instanceId: 'i1', kind: 'EMA', visible: false, params: { period: 20, source: 'close' } };
  const ws = (maximized: string | null = null): Workspace => ({
    root: { type: 'SPLIT', id: 's', direction: 'HORIZONTAL', ratio: 0.5, first: { type: 'LEAF', paneId: 'a' }, second: { type: 'LEAF', paneId: 'b' } },
    panes: {
      a: createPaneConfig('a', { symbolId: AAPL, timeframe: '1h', linkGroup: 'RED', syncSymbol: true, syncTimeframe: true, indicators: [ema] }),
      b: createPaneConfig('b', { symbolId: AAPL, timeframe: '1d', linkGroup: 'RED', syncSymbol: true, syncTimeframe: true, indicators: [] }),
    },
    activePaneId: 'a',
    maximizedPaneId: maximized,
  });
  const scope = (symbol: string, timeframe: string) => ({ symbol, timeframe, adjustment: 'NONE' });

  it.each([
    ['a pane already showing the scope', ws(), scope(AAPL, '1d'), 'b', null],
    ['the active pane when none shows it', ws(), scope(NVDA, '5m'), 'a', null],
    ['a maximised workspace maximises the target', ws('a'), scope(AAPL, '1d'), 'b', 'b'],
  ])('targets %s', (_name, before, sc, target, maximized) => {
    const { workspace, paneId } = showSignalsOnWorkspace(before, sc, [], fixtureCatalog);
    expect(paneId).toBe(target);
    expect(workspace.activePaneId).toBe(target);
    expect(workspace.maximizedPaneId).toBe(maximized);
    const pane = workspace.panes[target]!;
    expect([pane.symbolId, pane.timeframe, pane.adjustment]).toEqual([sc.symbol, sc.timeframe, 'NONE']);
  });

  it('leaves linked panes alone and completes the indicators the plan watches', () => {
    const before = ws();
    const { workspace } = showSignalsOnWorkspace(before, scope(NVDA, '5m'), ['indicator:ema_20_close:value', 'indicator:rsi_14_close:value'], fixtureCatalog);
    expect(workspace.panes.b).toBe(before.panes.b);
    expect(workspace.panes.a!.indicators.map((i) => [i.kind, i.visible])).toEqual([
      ['EMA', true],
      ['RSI', true],
    ]);
    expect(before.panes.a!.indicators[0]!.visible).toBe(false);
  });
});

describe('bannerPaneId', () => {
  const grid = (over: Partial<Workspace> = {}): Workspace => ({
    root: { type: 'SPLIT', id: 's', direction: 'HORIZONTAL', ratio: 0.5, first: { type: 'LEAF', paneId: 'a' }, second: { type: 'LEAF', paneId: 'b' } },
    panes: { a: createPaneConfig('a', { symbolId: AAPL }), b: createPaneConfig('b', { symbolId: NVDA }), gone: createPaneConfig('gone', { symbolId: NVDA }) },
    activePaneId: 'a',
    maximizedPaneId: null,
    ...over,
  });
  it.each([
    ['the plan chart view\'s pane', grid(), 'b', AAPL, 'b'],
    ['a pane showing the signal\'s symbol', grid(), null, NVDA, 'b'],
    ['not a pane out of the layout', grid(), 'gone', null, 'a'],
    ['the maximised pane for a symbol nobody shows', grid({ maximizedPaneId: 'b' }), null, 'CN:SSE:600000', 'b'],
    ['the active pane', grid({ activePaneId: 'b' }), null, null, 'b'],
  ])('stands on %s', (_name, ws, viewPane, symbol, want) => {
    expect(bannerPaneId(ws, viewPane, symbol)).toBe(want);
  });
});

describe('signalReferences', () => {
  const sig = (references: string[]) => ({ references }) as unknown as PlanSignal;
  it.each([
    ['given ones win', ['x'], [sig(['last'])], sig(['focus']), ['x']],
    ['then the focus', undefined, [sig(['last'])], sig(['focus']), ['focus']],
    ['then the last signal', undefined, [sig(['first']), sig(['last'])], null, ['last']],
    ['else none', undefined, [], null, []],
  ])('%s', (_n, given, signals, focus, want) => {
    expect(signalReferences(given, signals, focus)).toEqual(want);
  });
});

describe('seedSession', () => {
  const pane: PaneConfig = createPaneConfig('a', { symbolId: AAPL, timeframe: '5m', adjustment: 'NONE' });
  const view = (over: Partial<PlanChartView['scope']> = {}, paneId = 'a'): PlanChartView => ({
    paneId,
    scope: { symbol: AAPL, timeframe: '5m', adjustment: 'NONE', session: 'PRE', ...over },
    signals: [],
  });
  it.each([
    ['the view of this pane', view(), false, 'PRE'],
    ['the view wins over regular hours', view(), true, 'PRE'],
    // The pane shows every session while it shows a plan that names none.
    ['a view of a plan without a session wins too', view({ session: undefined }), true, undefined],
    ['a view of another pane', view({}, 'b'), true, 'REGULAR'],
    ['a view of another timeframe', view({ timeframe: '1h' }), true, 'REGULAR'],
    ['a view of another adjustment', view({ adjustment: 'QFQ' }), false, undefined],
    ['no view on a regular-hours pane', null, true, 'REGULAR'],
    ['no view on an all-hours pane', null, false, undefined],
  ])('%s', (_n, v, regular, want) => {
    expect(seedSession(v, pane, regular)).toBe(want);
  });
});

describe('texts', () => {
  const [zh, en] = [translatorFor('zh'), translatorFor('en')];
  const signal = (kind: string, side: string, price: number) =>
    ({ planId: 'p', name: 'Breakout', scope: { symbol: AAPL, timeframe: '5m' }, kind, side, price, atMs: 0 }) as PlanSignal;
  it.each([
    [signal('ENTRY', 'LONG', 101.5), zh, '做多首仓 · Breakout · 101.5 ↗'],
    [signal('ENTRY', 'SHORT', 101.5), en, 'Short entry · Breakout · 101.5 ↗'],
    [signal('STOP_LOSS', 'LONG', 95), en, 'Stop loss · Breakout · 95 ↗'],
    [signal('EXIT_INDETERMINATE', 'LONG', 100.25), zh, '退出顺序不明 · Breakout · 100.25 ↗'],
  ])('banner %#', (s, t, want) => {
    expect(signalBannerText(s, t)).toBe(want);
  });

  it.each([
    ['STOP_LOSS', zh, 'Swing · 止损价 → 95'],
    ['ENTRY', en, 'Swing · Entry → 95'],
    ['TAKE_PROFIT', en, 'Swing · Take profit → 95'],
  ])('moved %s', (leg, t, want) => {
    expect(levelMovedText('Swing', leg, 95, t)).toBe(want);
  });
});

describe('journalEntryWithoutImage', () => {
  const entry = (id: string, planId: string, snapshotDataUrl: string | null) => ({ id, planId, snapshotDataUrl });
  it.each([
    ['the first of the plan without an image', [entry('1', 'q', null), entry('2', 'p', 'data:x'), entry('3', 'p', null), entry('4', 'p', null)], '3'],
    ['none when every entry has one', [entry('1', 'p', 'data:x')], null],
    ['none for another plan', [entry('1', 'q', null)], null],
    ['none for a reply that is not a list', { entries: [] }, null],
  ])('%s', (_n, entries, want) => {
    expect(journalEntryWithoutImage(entries, 'p')?.id ?? null).toBe(want);
  });
});

describe('commitPlanLevelDrag', () => {
  const withTargets = (): PlanRecord => ({ ...record({ name: 'Swing', takeProfits: [tp('TP1', 110), tp('TP2', 120)] }), revision: 7 });
  it.each([
    ['a stop below every target is saved', 'STOP_LOSS', 95, null, ['save 100/95 @7 restart=false', 'refresh', 'toast Swing · 止损价 → 95']],
    ['a stop above the first target is refused before saving', 'STOP_LOSS', 115, null, ['toast 止损/止盈顺序不合法，未修改价格']],
    ['a price of zero is refused', 'STOP_LOSS', 0, null, ['toast 止损/止盈顺序不合法，未修改价格']],
    [
      'a core refusal shows its message and keeps the list', 'STOP_LOSS', 95,
      new CallError('drawing revision conflict: stale', { code: 'revisionConflict', args: { detail: 'stale' } }),
      ['save 100/95 @7 restart=false', 'toast 画线版本冲突：stale'],
    ],
    // Words of the core that name no sentence are never shown in English on this screen.
    ['a refusal given as bare text', 'ENTRY', 101, 'plan service is not available yet', ['save 101/90 @7 restart=false', 'toast 操作未能完成：plan service is not available yet']],
    [
      "the core's refusal of a plan changed elsewhere, in the screen's language", 'STOP_LOSS', 95,
      new Error('invalid storage input: The plan changed in another window. Reopen it to edit.'),
      ['save 100/95 @7 restart=false', 'toast 无效的存储输入：该计划已在另一个窗口中更改，请重新打开后再编辑。'],
    ],
  ])('%s', async (_n, leg, price, refusal, want) => {
    const log: string[] = [];
    await commitPlanLevelDrag(withTargets(), leg, price, translatorFor('zh'), {
      save: async (p, rev, restart) => {
        log.push(`save ${(p.logic as { right: { value: number } }).right.value}/${(p.stopLoss as { value: number }).value} @${rev} restart=${restart}`);
        if (refusal) throw refusal;
        return rev + 1;
      },
      refresh: () => log.push('refresh'),
      toast: (text) => log.push(`toast ${text}`),
    });
    expect(log).toEqual(want);
  });
});
