import { describe, expect, it } from 'vitest';
import { addCompareSymbol, clearCompareSymbols, normaliseCompareSymbols, rebaseCompareSymbols, removeCompareSymbol } from '../state/compare_symbols';
import { translate } from '../workspace/i18n/translate';
import {
  changeText,
  compareColor,
  compareLabel,
  formatCompactVolume,
  formatIndicatorValue,
  linkTooltip,
  menuPosition,
  offeredPlanPrice,
  planButtonPlacement,
  readoutSessionLabel,
  readoutVolume,
  symbolVenueLabel,
  textColumns,
} from './pane_format';

const en = (key: string, vars?: Record<string, unknown>) => translate('en', key, vars);
const AAPL = 'US:NASDAQ:AAPL';
const IBM = 'US:NYSE:IBM';
const BTC = 'CRYPTO:BINANCE:BTCUSDT';
const PF = 'CN:SSE:600000';
const ETH = 'CRYPTO:OKX:ETHUSDT';

describe('compare-symbol rules', () => {
  const pane = (compareSymbols: string[], scaleMode: 'LINEAR' | 'LOG' | 'PERCENTAGE' = 'LINEAR') => ({ symbolId: AAPL, compareSymbols, scaleMode });
  it.each([
    { name: 'full list', pane: pane([IBM, BTC, PF, ETH], 'PERCENTAGE'), add: 'US:NYSE:GE', want: null },
    { name: 'main symbol', pane: pane([IBM]), add: AAPL, want: null },
    { name: 'already compared', pane: pane([IBM]), add: IBM, want: null },
    { name: 'empty symbol', pane: pane([]), add: '', want: null },
    { name: 'first compared', pane: pane([]), add: IBM, want: { compareSymbols: [IBM], scaleMode: 'PERCENTAGE' } },
    { name: 'log pane too', pane: pane([IBM], 'LOG'), add: BTC, want: { compareSymbols: [IBM, BTC], scaleMode: 'PERCENTAGE' } },
  ])('add: $name', ({ pane: p, add, want }) => {
    expect(addCompareSymbol(p, add)).toEqual(want);
  });

  it.each([
    { name: 'last of a % pane', pane: pane([IBM], 'PERCENTAGE'), remove: IBM, want: { compareSymbols: [], scaleMode: 'LINEAR' } },
    { name: 'last of a log pane', pane: pane([IBM], 'LOG'), remove: IBM, want: { compareSymbols: [], scaleMode: 'LOG' } },
    { name: 'one of two', pane: pane([IBM, BTC], 'PERCENTAGE'), remove: IBM, want: { compareSymbols: [BTC], scaleMode: 'PERCENTAGE' } },
  ])('remove: $name', ({ pane: p, remove, want }) => {
    expect(removeCompareSymbol(p, remove)).toEqual(want);
  });

  it('normalises, clears and rebases', () => {
    expect(normaliseCompareSymbols(AAPL, ['', IBM, AAPL, IBM, BTC, PF, ETH, 'X:Y:Z'])).toEqual([IBM, BTC, PF, ETH]);
    expect(clearCompareSymbols(pane([IBM], 'PERCENTAGE'))).toEqual({ compareSymbols: [], scaleMode: 'LINEAR' });
    expect(clearCompareSymbols(pane([IBM], 'LOG'))).toEqual({ compareSymbols: [], scaleMode: 'LOG' });
    // Switching to the compared symbol drops it; the emptied list leaves percentages.
    expect(rebaseCompareSymbols(pane([IBM], 'PERCENTAGE'), IBM)).toEqual({ compareSymbols: [], scaleMode: 'LINEAR' });
    expect(rebaseCompareSymbols(pane([IBM, BTC], 'PERCENTAGE'), IBM)).toEqual({ compareSymbols: [BTC], scaleMode: 'PERCENTAGE' });
  });

  it('colours, labels and venues', () => {
    expect([0, 1, 2, 3, 4, -1].map(compareColor)).toEqual(['#f59e0b', '#a855f7', '#ec4899', '#38bdf8', '#f59e0b', '#a855f7']);
    expect(compareLabel(BTC)).toBe('BTCUSDT');
    expect(compareLabel('ODD')).toBe('ODD');
    expect(symbolVenueLabel(BTC, 'en')).toBe('Binance · Spot');
    expect(symbolVenueLabel(AAPL, 'en')).toBe('NASDAQ');
    expect(symbolVenueLabel('US:BRIDGE:AAPL', 'zh')).toBe('美股');
    expect(symbolVenueLabel('CN:BRIDGE:600000', 'zh')).toBe('A 股');
    expect(symbolVenueLabel('CN:BRIDGE:600000', 'en')).toBe('CN');
  });
});

describe('number formats', () => {
  const price = (p: number) => `P${p.toFixed(2)}`;
  it.each([
    { v: 0.000123, main: false, compact: false, precision: 2, want: '0.0001230' },
    { v: -1_234_567, main: false, compact: true, precision: 2, want: '-1.23M' },
    { v: 2.5e12, main: false, compact: true, precision: 2, want: '2.50T' },
    { v: 3.2e9, main: false, compact: true, precision: 2, want: '3.20B' },
    { v: 1500, main: false, compact: true, precision: 2, want: '1.50K' },
    { v: 12.345, main: false, compact: true, precision: 0, want: '12' },
    { v: 12.345, main: false, compact: false, precision: 3, want: '12.345' },
    { v: 0.000123, main: false, compact: false, precision: 6, want: '0.000123' },
    { v: 101.5, main: true, compact: false, precision: 2, want: 'P101.50' },
    { v: Number.NaN, main: true, compact: false, precision: 2, want: '--' },
    { v: Number.POSITIVE_INFINITY, main: false, compact: true, precision: 2, want: '--' },
  ])('indicator value $v (main $main, compact $compact, precision $precision)', ({ v, main, compact, precision, want }) => {
    expect(formatIndicatorValue(v, main, compact, precision, price)).toBe(want);
  });

  it.each([
    [999.5, '999.50'],
    [1000, '1.00K'],
    [2_500_000, '2.50M'],
    [Number.NaN, '--'],
  ])('compact volume %s', (v, want) => {
    expect(formatCompactVolume(v)).toBe(want);
  });

  it('change text, menu position and plan prices', () => {
    expect(changeText(1.234)).toBe('+1.23%');
    expect(changeText(-0.5)).toBe('-0.50%');
    expect(changeText(0)).toBe('0.00%');
    expect(menuPosition(1270, 790, 1280, 800)).toEqual({ left: 1044, top: 550 });
    expect(menuPosition(10, 20, 1280, 800)).toEqual({ left: 10, top: 20 });
    expect(offeredPlanPrice(0.0000123, 2)).toBe(0.0000123);
    expect(offeredPlanPrice(101.2345, 2)).toBe(101.23);
    expect(offeredPlanPrice(-1, 2)).toBeNull();
    expect(offeredPlanPrice(Number.NaN, 2)).toBeNull();
    const axis = { x: 600, y: 0, height: 400 };
    expect(planButtonPlacement(axis, 2)).toEqual({ left: 590, top: 11 });
    expect(planButtonPlacement(axis, 399)).toEqual({ left: 590, top: 389 });
    expect(planButtonPlacement({ x: 2, y: 0, height: 400 }, 100)).toEqual({ left: 4, top: 100 });
    expect(planButtonPlacement({ x: 600, y: 0, height: 0 }, 100)).toBeNull();
  });
});

describe('link tooltip', () => {
  it.each([
    { group: 'NONE', flags: { syncSymbol: true }, want: 'Chain Link: Off' },
    { group: 'RED', flags: { syncSymbol: true, syncCrosshair: true, syncTimeframe: true, syncViewport: true }, want: 'Chain Link: Red (Symbol · Crosshair · Timeframe · View)' },
    { group: 'BLUE', flags: { syncSymbol: true, syncTimeframe: true }, want: 'Chain Link: Blue (Symbol · Timeframe)' },
    { group: 'GREEN', flags: {}, want: 'Chain Link: Green ()' },
  ])('$group', ({ group, flags, want }) => {
    expect(linkTooltip(group, flags, en)).toBe(want);
  });
});

describe('readout cells', () => {
  const preBar = Date.UTC(2026, 0, 15, 9, 5); // 04:05 in New York (winter)
  it('labels US intraday sessions in New York time', () => {
    expect(readoutSessionLabel(true, 'PRE', preBar, en)).toBe('Pre 04:05 ET');
    expect(readoutSessionLabel(true, 'REGULAR', Date.UTC(2026, 0, 15, 14, 30), en)).toBe('Regular 09:30 ET');
    expect(readoutSessionLabel(false, 'PRE', preBar, en)).toBe('');
  });
  const base = { volume: 1500, reportedVolume: 1500, volumeCompressed: false, sessionKind: 'REGULAR' };
  it.each([
    { name: 'plain', r: base, incomplete: false, want: { text: '1.50K', title: 'Reported volume 1,500' } },
    { name: 'compressed', r: { ...base, volumeCompressed: true }, incomplete: false, want: { text: '1,500', title: 'Reported volume 1,500' } },
    { name: 'estimate', r: { ...base, volume: 1800 }, incomplete: false, want: { text: '≈1,800 (source reported 1,500)', title: 'Reported volume 1,500' } },
    { name: 'conflict', r: { ...base, volume: Number.NaN }, incomplete: false, want: { text: '— (conflict, reported 1,500)', title: 'Reported volume 1,500' } },
    { name: 'nothing', r: { ...base, volume: Number.NaN, reportedVolume: Number.NaN }, incomplete: false, want: { text: '—', title: 'Reported volume —' } },
    {
      name: 'missing extended volume',
      r: { ...base, volume: 0, reportedVolume: 0, sessionKind: 'PRE' },
      incomplete: true,
      want: { text: '—', title: en('pane.extendedVolumeMissing') },
    },
  ])('volume: $name', ({ r, incomplete, want }) => {
    expect(readoutVolume(r, incomplete, true, en)).toEqual(want);
  });
});

describe('textColumns', () => {
  it.each([
    ['Last 137.91 Day +11.43%', 23],
    ['最新价 137.91 日涨跌 +11.43%', 28],
    ['ＡＢ', 4],
    ['', 0],
  ])('%s takes %i columns of the strip', (text, columns) => {
    expect(textColumns(text)).toBe(columns);
  });
});
