import { createElement, type ReactElement } from 'react';
import { describe, expect, it } from 'vitest';
import { CHINESE, ENGLISH_RUN, renderIn, textOf } from '../workspace/i18n/language_check';
import type { Locale } from '../model/locale';
import { AiReviewExportDialog } from '../journal/AiReviewExportDialog';
import { entry, leg } from '../journal/journal_fixture';
import { JournalPanel } from '../journal/JournalPanel';
import { JournalReviewDialog } from '../journal/JournalReviewDialog';
import type { WatchlistGroup } from '../state/watchlist_ops';
import { SymbolSearchModal } from '../watchlist/SymbolSearchModal';
import { WatchlistImportDialog } from '../watchlist/WatchlistImportDialog';
import { WatchlistPanel } from '../watchlist/WatchlistPanel';
import { num, plan, tp } from './plan_fixture';
import { PlanRiskPreview } from './PlanRiskPreview';
import { PlanSidePanel } from './PlanSidePanel';
import { PlanWorkbench } from './PlanWorkbench';
import type { PlanRecord, PlanState, TradePlan } from '../model/plans';

const noop = () => undefined;

/**
 * What a reader takes as language: the text and the labels, placeholders and titles. Not
 * the export document's preview: it is data, the user's own tags and names as stored.
 */
function prose(html: string): string {
  return textOf(
    html
      .replace(/<pre class="airev-preview">[\s\S]*?<\/pre>/g, ' | ')
      .replace(/<[^>]*?(?:aria-label|placeholder|title|alt|label)="([^"]*)"[^>]*>/g, ' | $1 | '),
  );
}

// A key shown instead of its text.
const KEY =
  /\b(?:watchlist|watchlistImport|journal|journalExport|journalReview|reviewTag|planDescribe|planLines|planSignal|planUnits|planDesk|planRunLog|planCondition|planPreview|planWorkbench|planTemplate|planCards|planSettings)\.[A-Za-z0-9]+/g;

const waiting: PlanState = { stage: 'WAITING', openQty: 0, avgEntryPrice: null, realizedPnl: 0, triggeredScaleIns: [], resolvedTakeProfits: [] };
const managing: PlanState = { ...waiting, stage: 'MANAGING', openQty: 15, avgEntryPrice: 96, realizedPnl: 12.5 };

// A plan with every part the screens describe: two scale-ins, a stop, two targets, a thesis and a shipped tag.
const fullPlan: TradePlan = plan({
  name: 'BTC swing',
  scaleIns: [{ id: 'ADD1', label: 'ADD1', condition: { type: 'TOUCH', left: { ref: 'price:last' }, right: num(95) }, qty: 5 }],
  takeProfits: [tp('TP1', 120, 'PERCENT', 50), tp('TP2', 140)],
  stopLoss: num(90),
  tags: ['突破回踩'],
  initialQty: 500,
});
const records: PlanRecord[] = [
  { plan: fullPlan, state: waiting, revision: 1, evaluatedMs: 0, feedStatus: 'LIVE', missingDrawings: [] },
  { plan: { ...fullPlan, id: 'p2', side: 'SHORT' }, state: managing, revision: 2, evaluatedMs: 0, feedStatus: 'STALE', missingDrawings: ['d1'] },
];

const journalEntry = entry({
  outcome: 'LOSS',
  realizedPnl: -120,
  rMultiple: -1.2,
  accountReturnPct: -1.2,
  executions: [leg('ENTRY', { actualPrice: 100, plannedPrice: 100 }), leg('STOP_LOSS', { actualPrice: 88, status: 'ADJUSTED' })],
  deviations: ['SL_VIOLATED', 'EARLY_EXIT'],
  tags: ['突破回踩', '止损纪律'],
  // Within the export's default range, so the export counts it.
  openedAtMs: Date.now() - 60_000,
});

// The groups a new store starts with, under the names the core seeds them with.
const groups: WatchlistGroup[] = [
  { id: 'wl-crypto-core', name: 'Crypto 主流', sortOrder: 0, symbols: ['CRYPTO:BINANCE:BTCUSDT'], updatedAtMs: 0 },
  { id: 'wl-us-tech', name: '美股科技', sortOrder: 1, symbols: ['US:NASDAQ:NVDA'], updatedAtMs: 0 },
  { id: 'wl-cn-core', name: 'A股核心', sortOrder: 2, symbols: ['CN:SSE:600519'], updatedAtMs: 0 },
];

const pages: { name: string; page: ReactElement }[] = [
  {
    name: 'plan side panel',
    page: createElement(PlanSidePanel, {
      records, error: null, refresh: noop, historyRevision: 0,
      onNew: noop, onEdit: noop, onSignal: noop,
    }),
  },
  {
    name: 'plan workbench',
    page: createElement(PlanWorkbench, {
      seed: { scope: fullPlan.scope, record: records[1] }, records, historyRevision: 0, loadError: null, refresh: noop, onClose: noop, onChart: noop,
      symbols: ['CRYPTO:BINANCE:BTCUSDT'],
    }),
  },
  { name: 'risk preview', page: createElement(PlanRiskPreview, { plan: fullPlan, locale: 'zh' }) },
  { name: 'journal panel', page: createElement(JournalPanel, { activeSymbol: 'US:NASDAQ:AAPL', activeTimeframe: '1d', onCaptureSnapshot: () => null, onJumpToChart: noop }) },
  {
    name: 'journal review',
    page: createElement(JournalReviewDialog, { entry: journalEntry, busy: false, onSave: noop, onDelete: noop, onClose: noop, onCaptureSnapshot: () => null, onJumpToChart: noop }),
  },
  { name: 'AI review export', page: createElement(AiReviewExportDialog, { entries: [journalEntry], onClose: noop }) },
  {
    name: 'watchlist panel',
    page: createElement(WatchlistPanel, {
      providerRevision: 0, watcherId: 'w', groups, activeGroupId: 'wl-crypto-core', activeSymbolId: '', symbolsCatalog: [],
      planCountsBySymbol: { 'CRYPTO:BINANCE:BTCUSDT': 2 }, onSelectGroup: noop, onSelectSymbol: noop, onOpenAddSymbol: noop, onCreateGroup: noop,
      onRenameGroup: noop, onDeleteGroup: noop, onReorderSymbols: noop, onRemoveSymbol: noop, onImportSymbols: () => null,
    }),
  },
  { name: 'watchlist import', page: createElement(WatchlistImportDialog, { open: true, currentGroupName: 'Core', onClose: noop, onImport: noop }) },
  {
    name: 'symbol search',
    page: createElement(SymbolSearchModal, {
      open: true, forChart: true, compareMode: true, providerRevision: 0, initialQuery: '', mainSymbolId: 'US:NASDAQ:AAPL',
      watchlistSymbols: new Set<string>(), watchlistGroupName: 'Core', activeCompareSymbols: ['US:NASDAQ:MSFT'], placeholder: 'AAPL',
      onClose: noop, onSelect: noop,
    }),
  },
];

/** A page with the risk preview following the language asked for, as the workbench passes it. */
const inLocale = (locale: Locale, page: ReactElement): ReactElement =>
  page.type === PlanRiskPreview ? createElement(PlanRiskPreview, { plan: fullPlan, locale }) : page;

describe('the plan, journal and watchlist screens speak one language', () => {
  it.each(pages)('$name in English has no Chinese', ({ page }) => {
    const text = prose(renderIn('en', inLocale('en', page)));
    expect(text.match(CHINESE)).toBeNull();
    expect(text.match(KEY)).toBeNull();
  });

  it.each(pages)('$name in Chinese has no English sentence', ({ page }) => {
    const text = prose(renderIn('zh', inLocale('zh', page)));
    expect(text.match(ENGLISH_RUN)).toBeNull();
    expect(text.match(KEY)).toBeNull();
  });

  it('the screens are really rendered in the language asked for', () => {
    const panel = pages.find((p) => p.name === 'watchlist panel')!.page;
    expect(prose(renderIn('en', panel))).toContain('Crypto Majors');
    expect(prose(renderIn('zh', panel))).toContain('Crypto 主流');
    const review = pages.find((p) => p.name === 'journal review')!.page;
    expect(prose(renderIn('en', review))).toContain('#Breakout retest');
    expect(prose(renderIn('zh', review))).toContain('#突破回踩');
  });
});

describe('the risk preview', () => {
  it.each<[string, string, string, string]>([
    ['CRYPTO:BINANCE:BTCUSDT', 'Crypto spot · No fees', '加密货币现货 · 无手续费', '股票现货'],
    ['US:NASDAQ:AAPL', 'Spot · No commission', '股票现货 · 无佣金', '加密货币'],
  ])('names the market kind of a %s plan', (symbol, english, chinese, other) => {
    const p = plan({ ...fullPlan, scope: { ...fullPlan.scope, symbol } });
    const chip = (locale: Locale) => /<span class="pw-preview-chip">([^<]*)<\/span>/.exec(renderIn(locale, createElement(PlanRiskPreview, { plan: p, locale })))?.[1];
    expect(chip('en')).toBe(english);
    expect(chip('zh')).toBe(chinese);
    expect(chip('zh')).not.toContain(other);
  });
});
