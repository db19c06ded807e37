import { describe, expect, it } from 'vitest';
import { journalStats } from '../plans/journal_analysis';
import { translate, type Translate } from '../workspace/i18n/translate';
import { deviationLabel, filterEntries, fixed, grouped, journalCard, journalKpis, outcomeChoiceLabel, roleLabel, statusLabel } from './journal_format';
import { entry, leg } from './journal_fixture';
import { isImageDataUrl, newestFirst, readJournalEntry, readJournalList } from './journal_store';

const tr = (zh: boolean): Translate => (key, vars) => translate(zh ? 'zh' : 'en', key, vars);

const kpiTexts = (entries: Parameters<typeof journalStats>[0], zh: boolean) =>
  journalKpis(journalStats(entries), tr(zh)).map((k) => [k.value, k.tone, k.sub]);

describe('key figures', () => {
  it('without closed entries: adherence 100 %, win rate 0 %, and the open count below', () => {
    expect(kpiTexts([entry({ id: 'a' }), entry({ id: 'b' })], true)).toEqual([
      ['0%', '', '0W / 0L'],
      ['0', '', '0 笔已平'],
      ['+0.00R', 'up', '均 0.00R'],
      ['100%', 'up', '2 持仓中'],
    ]);
    expect(kpiTexts([], false)).toEqual([
      ['0%', '', '0W / 0L'],
      ['0', '', '0 closed'],
      ['+0.00R', 'up', 'Avg 0.00R'],
      ['100%', 'up', '0 total'],
    ]);
    expect(journalStats([entry({ outcome: 'WIN', realizedPnl: 50 })]).profitFactor).toBeNull();
  });

  it('with closed trades: grouped net profit to one decimal, R totals and the total below adherence', () => {
    const list = [
      entry({ id: 'w', outcome: 'WIN', realizedPnl: 1234.56, rMultiple: 2 }),
      entry({ id: 'l', outcome: 'LOSS', realizedPnl: -300, rMultiple: -1.005, deviations: ['SL_VIOLATED'] }),
      entry({ id: 'b', outcome: 'BREAKEVEN', realizedPnl: 0, rMultiple: 0 }),
    ];
    expect(kpiTexts(list, false)).toEqual([
      ['50%', 'up', '1W / 1L'],
      ['+934.6', 'up', '3 closed'],
      ['+1.00R', 'up', 'Avg 0.33R'],
      ['67%', '', '3 total'],
    ]);
    expect(kpiTexts([entry({ outcome: 'LOSS', realizedPnl: -12345.04, rMultiple: -1.5 })], false).slice(1, 3)).toEqual([
      ['-12,345', 'down', '1 closed'],
      ['-1.50R', 'down', 'Avg -1.50R'],
    ]);
  });
});

describe('entry cards', () => {
  const twoLegs = [leg('ENTRY', { actualPrice: 100 }), leg('TAKE_PROFIT', { actualPrice: 120 })];
  it.each([
    ['a closed win with R', entry({ outcome: 'WIN', rMultiple: 2, realizedPnl: 200, entryPrice: 100, exitPrice: 120, executions: twoLegs }), false,
      { code: 'AAPL', side: 'L', pnl: { text: '+200.0', up: true }, badge: '+2.0R', meta: ['@100 → 120', '2 legs'], adherence: { text: '✓ Plan', ok: true } }],
    ['an open entry in Chinese', entry({ side: 'SHORT', entryPrice: 66000 }), true,
      { side: '空', pnl: null, badge: '持仓中', meta: ['@66000'], adherence: null }],
    ['an open entry in English', entry({}), false, { badge: 'OPEN', meta: ['@—'] }],
    ['a loss with two deviations and no R', entry({ outcome: 'LOSS', realizedPnl: -0.04, deviations: ['SL_VIOLATED', 'EXIT_SLIPPAGE'], executions: twoLegs }), true,
      { pnl: { text: '+0.0', up: true }, badge: 'LOSS', meta: ['@—', '2腿'], adherence: { text: '2 偏差', ok: false } }],
    ['a breakeven without deviations in Chinese', entry({ outcome: 'BREAKEVEN', rMultiple: -0.04 }), true, { badge: '+0.0R', adherence: { text: '✓ 守纪', ok: true } }],
  ])('%s', (_name, e, zh, want) => {
    expect(journalCard(e, tr(zh))).toMatchObject(want);
  });

  it('shows at most three tags', () => {
    expect(journalCard(entry({ tags: ['a', 'b', 'c', 'd'] }), tr(false)).tags).toEqual(['#a', '#b', '#c']);
  });

  it("shows the shipped tags in the reader's language and the user's own as stored", () => {
    const e = entry({ tags: ['突破回踩', '我的标签', '止损纪律'] });
    expect(journalCard(e, tr(false)).tags).toEqual(['#Breakout retest', '#我的标签', '#Stop-loss discipline']);
    expect(journalCard(e, tr(true)).tags).toEqual(['#突破回踩', '#我的标签', '#止损纪律']);
  });

  it('filters by outcome, keeping list order', () => {
    const list = [entry({ id: '1', outcome: 'WIN' }), entry({ id: '2' }), entry({ id: '3', outcome: 'WIN' }), entry({ id: '4', outcome: 'BREAKEVEN' })];
    expect(filterEntries(list, 'WIN').map((e) => e.id)).toEqual(['1', '3']);
    expect(filterEntries(list, 'ALL').map((e) => e.id)).toEqual(['1', '2', '3', '4']);
    expect(filterEntries(list, 'LOSS')).toEqual([]);
  });
});

describe('labels', () => {
  it('names roles with tones, statuses, deviations and outcomes; unknown codes show as themselves', () => {
    expect(roleLabel('MANUAL_EXIT', tr(true))).toEqual({ label: '手动平仓', tone: 'tp' });
    expect(roleLabel('MANUAL_ADD', tr(false))).toEqual({ label: 'Manual add', tone: 'scalein' });
    expect(roleLabel('HEDGE', tr(false))).toEqual({ label: 'HEDGE', tone: 'muted' });
    expect(statusLabel('ADJUSTED', tr(true))).toBe('已修正');
    expect(statusLabel('AUTO_FILLED', tr(false))).toBe('Auto');
    expect(deviationLabel('SKIPPED_SCALE_IN', tr(true))).toBe('未执行加仓');
    expect(deviationLabel('EXTRA_MANUAL_ADD', tr(false))).toBe('Unplanned add');
    expect(deviationLabel('NEW_CODE', tr(true))).toBe('NEW_CODE');
    expect(outcomeChoiceLabel('WIN', tr(true))).toBe('止盈 / 盈利');
  });

  it.each([
    [1.125, 2, false, '1.13'],
    [-0.004, 2, true, '+0.00'],
    [0.05, 1, true, '+0.1'],
    [-2.25, 1, false, '-2.2'],
  ])('fixed(%d, %d, plus %s) rounds half up to %s', (x, d, plus, want) => {
    expect(fixed(x, d, plus)).toBe(want);
  });

  it('groups thousands', () => {
    expect(grouped(1234567.891, 2)).toBe('1,234,567.89');
    expect(grouped(10000, 2)).toBe('10,000');
  });
});

describe('stored entries', () => {
  it('reads a damaged list without losing the sound entries', () => {
    const list = readJournalList([null, 'x', { id: '  ' }, { id: 'ok', executions: [{ role: 'ENTRY', actualQty: 'two' }, 5], outcome: 'MAYBE', tags: ['a', 3] }]);
    expect(list).toHaveLength(1);
    expect(list[0]).toMatchObject({ id: 'ok', outcome: 'OPEN', tags: ['a'], deviations: [], notes: '', snapshotDataUrl: null });
    expect(list[0]!.executions).toEqual([expect.objectContaining({ role: 'ENTRY', actualQty: 0, actualPrice: null })]);
    expect(readJournalEntry(entry({ id: 'j9' }))).toEqual(entry({ id: 'j9' }));
  });

  it('orders newest first, then by id descending', () => {
    const list = [entry({ id: 'a', openedAtMs: 5 }), entry({ id: 'b', openedAtMs: 5 }), entry({ id: 'c', openedAtMs: 9 })];
    expect(list.sort(newestFirst).map((e) => e.id)).toEqual(['c', 'b', 'a']);
  });

  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['data:image/jpeg;base64,/9j/4AAQ', true],
    ['data:image/svg+xml;base64,PHN2Zz4=', false],
    ['data:text/html;base64,PGI+', false],
    ['https://example.com/a.png', false],
    ['javascript:alert(1)', false],
    [null, false],
  ])('%j is a picture we may show: %s', (url, want) => {
    expect(isImageDataUrl(url)).toBe(want);
  });
});
