import { readFileSync, writeFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { JournalEntryRecord } from '../model/plans';
import { translate } from '../workspace/i18n/translate';
import {
  aiReviewJson,
  aiReviewPrompt,
  buildAiReviewExport,
  estimateTokens,
  exportFileName,
  exportSymbols,
  isoTime,
  selectForExport,
  singleReviewFileName,
  sizeKb,
} from './ai_review_export';
import { entry } from './journal_fixture';

const T0 = Date.UTC(2024, 2, 8, 14, 30, 0, 250);
const HOUR = 3_600_000;

/** The fixed journal of the golden document: one planned trade, one open hand entry, one closed hand entry. */
/**
 * The fixed journal of the golden document: a planned trade with an adjusted entry, a
 * skipped scale-in and a picture; an open hand entry with a picture; a closed hand entry
 * whose close time lies before its opening. The journal's browser test seeds the same file
 * through the core and expects the same trades back from the export dialog.
 */
const goldenEntries = (): JournalEntryRecord[] => JSON.parse(readFileSync(new URL('./testdata/ai_review_entries.json', import.meta.url), 'utf8'));

const GOLDEN = new URL('./testdata/ai_review_golden.json', import.meta.url);
const BENCHMARK = { equity: 25000, currency: 'USD', maxRiskPct: 1.5 };

describe('buildAiReviewExport', () => {
  const doc = buildAiReviewExport(goldenEntries(), { range: '30d', status: 'ALL', symbol: 'ALL', benchmark: BENCHMARK, nowMs: T0 + 30 * HOUR });

  it('matches the golden document, key order included', () => {
    const text = aiReviewJson(doc);
    // UPDATE_GOLDEN=1 rewrites the file after a deliberate change of the document; read the diff.
    if (process.env['UPDATE_GOLDEN'] === '1') writeFileSync(GOLDEN, `${text}\n`);
    expect(text).toBe(readFileSync(GOLDEN, 'utf8').trimEnd());
  });

  it('never carries a picture, and keeps the plan shape of each kind of entry', () => {
    const text = aiReviewJson(doc);
    expect(text).not.toContain('data:image');
    const [planned, hand] = doc.trades as { plan: Record<string, unknown>; executions: Record<string, unknown>[] }[];
    expect(Object.keys(planned!.plan)).toEqual(['name', 'thesis', 'accountSize', 'currency', 'entries', 'stopLoss', 'takeProfits', 'preTradeMetrics']);
    expect(Object.keys(hand!.plan)).toEqual(['name', 'thesis', 'accountSize', 'currency', 'plannedSl', 'plannedTp']);
    expect(planned!.executions.map((e) => 'note' in e)).toEqual([true, false, false]);
  });

  it('writes every time in UTC with milliseconds and Z, and holding hours to one decimal', () => {
    const trades = doc.trades as { openedAt: string; closedAt: string | null; holdingHours: number | null }[];
    expect(doc['exportedAt']).toBe('2024-03-09T20:30:00.250Z');
    expect(trades[0]).toMatchObject({ openedAt: '2024-03-08T14:30:00.250Z', holdingHours: 26.3 });
    expect(trades[1]).toMatchObject({ closedAt: null, holdingHours: null });
    // Closed before it opened (a back-dated exit): no holding time rather than a negative one.
    expect(trades[2]!.holdingHours).toBeNull();
    expect(isoTime(Number.NaN)).toBeNull();
    expect(isoTime(8.64e15 + 1)).toBeNull();
  });

  it('sums the portfolio over the recomputed entries', () => {
    expect(doc['portfolioSummary']).toMatchObject({ closedTrades: 2, winRatePct: 50, netPnl: 85, profitFactor: 9.5, planAdherenceRatePct: 0 });
  });

  it('sums the portfolio with profitFactor null when nothing lost, and a return only on a positive benchmark', () => {
    const winOnly = buildAiReviewExport([goldenEntries()[0]!], { range: 'ALL', status: 'ALL', symbol: 'ALL', benchmark: { equity: 0, currency: 'USD', maxRiskPct: 0 }, nowMs: T0 });
    expect(winOnly['portfolioSummary']).toMatchObject({ profitFactor: null, netReturnOnBenchmarkPct: null, closedTrades: 1, winRatePct: 100 });
    expect(winOnly['accountBenchmark']).toEqual({ currency: 'USD', referenceEquity: 0, maxRiskPctThreshold: 2 });
    expect(buildAiReviewExport([], { range: '7d', status: 'OPEN', symbol: 'ALL', benchmark: BENCHMARK, nowMs: T0 })['portfolioSummary']).toMatchObject({
      totalTrades: 0,
      winRatePct: 0,
      planAdherenceRatePct: 100,
      netReturnOnBenchmarkPct: 0,
    });
  });
});

describe('aiReviewPrompt', () => {
  const doc = buildAiReviewExport([goldenEntries()[1]!], { range: 'SINGLE_TRADE', status: 'OPEN', symbol: 'CRYPTO:BINANCE:BTCUSDT', benchmark: BENCHMARK, nowMs: T0 });

  it.each([
    [true, '你是一位资深', ['**整体表现诊断**', '**知行合一分析**', '**止损与止盈位置评估**', '**三条具体可执行改进建议**'], '请帮我做深度复盘，输出：'],
    [false, 'You are a senior equity trading performance and execution coach.', ['**Portfolio Diagnostics**', '**Plan vs. Execution Audit**', '**Stop-Loss & Take-Profit Calibration**', '**3 Concrete Actionable Rules**'], 'Please review my trading and provide:'],
  ])('zh=%s: role, request, four asks in order, the document and the closing fence', (zh, opening, asks, request) => {
    const text = aiReviewPrompt(doc, (key, vars) => translate(zh ? 'zh' : 'en', key, vars));
    expect(text.startsWith(opening)).toBe(true);
    const lines = text.split('\n');
    expect(lines[0]).toContain('orvex.ai-review.v1');
    expect(lines[1]).toBe(request);
    asks.forEach((ask, i) => expect(lines[2 + i]!.startsWith(`${i + 1}. ${ask}`)).toBe(true));
    expect(lines[6]).toBe('');
    expect(lines[7]).toBe('```json');
    expect(text.endsWith(`\n${aiReviewJson(doc)}\n\`\`\``)).toBe(true);
  });
});

describe('export dialog figures', () => {
  const now = Date.UTC(2024, 5, 1);
  const day = 86_400_000;
  const list = [
    entry({ id: 'a', symbol: 'US:NASDAQ:AAPL', openedAtMs: now - 3 * day, outcome: 'OPEN' }),
    entry({ id: 'b', symbol: 'US:NASDAQ:AAPL', openedAtMs: now - 20 * day, outcome: 'WIN' }),
    entry({ id: 'c', symbol: 'CRYPTO:BINANCE:BTCUSDT', openedAtMs: now - 60 * day, outcome: 'LOSS' }),
    entry({ id: 'd', symbol: 'CN:SSE:600000', openedAtMs: now - 400 * day, outcome: 'BREAKEVEN' }),
  ];
  it.each([
    ['7d', 'ALL', 'ALL', ['a']],
    ['30d', 'ALL', 'ALL', ['a', 'b']],
    ['90d', 'CLOSED', 'ALL', ['b', 'c']],
    ['ALL', 'OPEN', 'ALL', ['a']],
    ['ALL', 'CLOSED', 'ALL', ['b', 'c', 'd']],
    ['ALL', 'ALL', 'US:NASDAQ:AAPL', ['a', 'b']],
    ['7d', 'CLOSED', 'ALL', []],
  ] as const)('range %s, status %s, symbol %s selects %j', (range, status, symbol, want) => {
    expect(selectForExport(list, { range, status, symbol }, now).map((e) => e.id)).toEqual(want);
  });

  it('lists each symbol once, sorted', () => {
    expect(exportSymbols(list)).toEqual(['CN:SSE:600000', 'CRYPTO:BINANCE:BTCUSDT', 'US:NASDAQ:AAPL']);
  });

  it('estimates tokens as length / 3.5 rounded up and sizes in UTF-8 kilobytes', () => {
    expect(estimateTokens('')).toBe(0);
    expect(estimateTokens('1234567')).toBe(2);
    expect(estimateTokens('12345678')).toBe(3);
    expect(sizeKb('a'.repeat(1024))).toBe('1.0');
    // Chinese characters are three bytes each.
    expect(sizeKb('复'.repeat(1024))).toBe('3.0');
  });

  it('names files by symbol code and UTC dates', () => {
    expect(singleReviewFileName({ symbol: 'US:NASDAQ:AAPL', openedAtMs: Date.UTC(2024, 2, 8, 23, 59) })).toBe('orvex-review-AAPL-2024-03-08.json');
    expect(singleReviewFileName({ symbol: 'CN:SSE:600000', openedAtMs: 0 })).toBe('orvex-review-600000-1970-01-01.json');
    expect(singleReviewFileName({ symbol: 'US:BRIDGE:BRK.B/../x', openedAtMs: 0 })).toBe('orvex-review-BRKBx-1970-01-01.json');
    expect(singleReviewFileName({ symbol: 'X:Y:', openedAtMs: 0 })).toBe('orvex-review-trade-1970-01-01.json');
    expect(singleReviewFileName({ symbol: '', openedAtMs: 0 })).toBe('orvex-review-trade-1970-01-01.json');
    expect(exportFileName(Date.UTC(2024, 2, 8, 9, 5, 59, 999))).toBe('orvex-ai-review-2024-03-08-09-05.json');
  });
});
