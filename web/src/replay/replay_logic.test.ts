import { describe, expect, it } from 'vitest';
import {
  EMPTY_PAPER_ACCOUNT,
  applyPaperAction,
  buildReplaySlice,
  paperChipText,
  paperChipTitle,
  paperStats,
  pickIndex,
  playbackPeriodMs,
  replayClockText,
  type PaperAccount,
  type PaperAction,
  type ReplayBars,
} from './replay_logic';
import { translate } from '../workspace/i18n/translate';

const H = 3_600_000;
const M5 = 300_000;
const T0 = Date.UTC(2026, 0, 5, 0, 0, 0);

/** Bars every `step` ms from `start`; bar i has open 100+i, high +2, low -1, close +1, volume 10+i. */
function bars(start: number, step: number, n: number): ReplayBars {
  const b: ReplayBars = {
    count: n,
    timestamps: new Float64Array(n),
    opens: new Float64Array(n),
    highs: new Float64Array(n),
    lows: new Float64Array(n),
    closes: new Float64Array(n),
    volumes: new Float64Array(n),
  };
  for (let i = 0; i < n; i++) {
    b.timestamps[i] = start + i * step;
    b.opens[i] = 100 + i;
    b.highs[i] = 102 + i;
    b.lows[i] = 99 + i;
    b.closes[i] = 101 + i;
    b.volumes[i] = 10 + i;
  }
  return b;
}

describe('buildReplaySlice', () => {
  const hourly = bars(T0, H, 24); // 00:00 … 23:00
  const fourHourly = bars(T0, 4 * H, 6); // 00:00, 04:00, 08:00, 12:00, 16:00, 20:00
  const fiveMinute = bars(T0, M5, 24 * 12);
  const at13 = T0 + 13 * H;
  const driverVisible = buildReplaySlice(hourly, '1h', at13).bars;

  it('cuts the driver and finer panes at the cutoff, as views on the captured arrays', () => {
    const driver = buildReplaySlice(hourly, '1h', at13);
    expect(driver.visibleCount).toBe(14);
    expect(driver.partialBar).toBeNull();
    expect(driver.bars.timestamps.buffer).toBe(hourly.timestamps.buffer);
    const fine = buildReplaySlice(fiveMinute, '5m', at13, { symbolId: 'A', paneSymbolId: 'A', timeframe: '1h', bars: driverVisible });
    expect(fine.visibleCount).toBe(13 * 12 + 1);
    expect(fine.bars.timestamps[fine.visibleCount - 1]).toBe(at13);
    expect(fine.partialBar).toBeNull();
  });

  it('builds a coarser pane’s forming bar from the driver’s bars of the same symbol only', () => {
    const same = buildReplaySlice(fourHourly, '4h', at13, { symbolId: 'A', paneSymbolId: 'A', timeframe: '1h', bars: driverVisible });
    expect(same.visibleCount).toBe(4);
    // The 12:00 four-hour bar so far: the 12:00 and 13:00 hourly bars.
    expect(same.partialBar).toEqual({ time: T0 + 12 * H, open: 112, high: 115, low: 111, close: 114, volume: 22 + 23 });
    expect(same.bars.closes[3]).toBe(114);
    expect(same.bars.timestamps.buffer).not.toBe(fourHourly.timestamps.buffer);
    expect(fourHourly.closes[3]).toBe(104); // the capture itself is untouched

    const other = buildReplaySlice(fourHourly, '4h', at13, { symbolId: 'A', paneSymbolId: 'B', timeframe: '1h', bars: driverVisible });
    expect(other.visibleCount).toBe(3);
    expect(other.partialBar).toBeNull();
    expect([...other.bars.timestamps]).toEqual([T0, T0 + 4 * H, T0 + 8 * H]);
  });

  it('shows a coarser bar whole once it has ended by the end of the driver’s bar', () => {
    const at15 = T0 + 15 * H;
    const slice = buildReplaySlice(fourHourly, '4h', at15, {
      symbolId: 'A',
      paneSymbolId: 'A',
      timeframe: '1h',
      bars: buildReplaySlice(hourly, '1h', at15).bars,
    });
    expect(slice.visibleCount).toBe(4);
    expect(slice.partialBar).toBeNull();
    expect(slice.bars.closes[3]).toBe(104);
  });

  it('answers nothing before the first bar, the input itself when empty, and no partial without driver bars', () => {
    expect(buildReplaySlice(hourly, '1h', T0 - 1).visibleCount).toBe(0);
    expect(buildReplaySlice(hourly, '1h', T0 - 1).bars.count).toBe(0);
    const empty = bars(T0, H, 0);
    expect(buildReplaySlice(empty, '1h', T0).bars).toBe(empty);
    const none = buildReplaySlice(fourHourly, '4h', at13, { symbolId: 'A', paneSymbolId: 'A', timeframe: '1h', bars: bars(T0, H, 0) });
    expect(none.visibleCount).toBe(3);
    expect(none.partialBar).toBeNull();
  });

  it('picks the first bar at or after the reported time, else the last', () => {
    expect(pickIndex(hourly, T0 + 3 * H)).toBe(3);
    expect(pickIndex(hourly, T0 + 3 * H + 1)).toBe(4);
    expect(pickIndex(hourly, T0 + 99 * H)).toBe(23);
  });
});

describe('playbackPeriodMs', () => {
  it.each([
    [0.5, 1400],
    [1, 700],
    [2, 350],
    [5, 140],
    [10, 80],
  ])('at %sx ticks every %i ms', (speed, ms) => expect(playbackPeriodMs(speed)).toBe(ms));
});

describe('replayClockText', () => {
  // The clock reads the replay moment as the chart's time axis does: 24-hour, in the
  // chart's zone, whatever the browser's locale would print.
  it.each([
    [Date.UTC(2026, 0, 15, 20, 0), 'UTC', 4, 300, '2026-Jan-15 20:00 UTC · 5/300'],
    [Date.UTC(2026, 0, 15, 0, 5), 'UTC', 0, 10, '2026-Jan-15 00:05 UTC · 1/10'],
    [Date.UTC(2026, 0, 15, 20, 0), 'America/New_York', 9, 10, '2026-Jan-15 15:00 ET · 10/10'],
    [Date.UTC(2026, 6, 1, 6, 30), 'Asia/Shanghai', 0, 1, '2026-Jul-01 14:30 CST · 1/1'],
  ])('%d in %s reads %s', (ms, zone, index, total, want) => {
    expect(replayClockText(ms, zone, index, total)).toBe(want);
  });
});

describe('paper account', () => {
  const run = (steps: [PaperAction, number][]): PaperAccount =>
    steps.reduce((acc, [action, price], i) => applyPaperAction(acc, action, price, 1000 + i), EMPTY_PAPER_ACCOUNT);

  it('closes the other side first and never adds to a position', () => {
    const acc = run([
      ['LONG', 100],
      ['SHORT', 110],
      ['SHORT', 120],
    ]);
    expect(acc.trades).toEqual([{ side: 'LONG', entryPrice: 100, exitPrice: 110, pnlPct: 10, entryTime: 1000, exitTime: 1001 }]);
    expect(acc.position).toEqual({ side: 'SHORT', entryPrice: 110, entryTime: 1001 });
  });

  it('ignores bad prices and a close without position, and never changes its input', () => {
    const open = run([['LONG', 100]]);
    const frozen = JSON.stringify(open);
    for (const price of [0, -1, NaN, Infinity]) expect(applyPaperAction(open, 'CLOSE', price, 5)).toBe(open);
    expect(applyPaperAction(EMPTY_PAPER_ACCOUNT, 'CLOSE', 100, 5)).toBe(EMPTY_PAPER_ACCOUNT);
    applyPaperAction(open, 'SHORT', 90, 5);
    expect(JSON.stringify(open)).toBe(frozen);
  });

  const cases: { name: string; steps: [PaperAction, number][]; last: number | null; chip: string; stats: Partial<ReturnType<typeof paperStats>> }[] = [
    { name: 'no trades', steps: [], last: 100, chip: '+0.00%', stats: { closedCount: 0, winRatePct: 0, totalPct: 0 } },
    { name: 'a flat trade is no win', steps: [['LONG', 100], ['CLOSE', 100]], last: 100, chip: '+0.00% (0%/1)', stats: { closedCount: 1, winRatePct: 0 } },
    {
      name: 'plain sum of +10 % and −5 %',
      steps: [['LONG', 100], ['CLOSE', 110], ['SHORT', 100], ['CLOSE', 105]],
      last: 105,
      chip: '+5.00% (50%/2)',
      stats: { closedCount: 2, winRatePct: 50, realizedPct: 5, unrealizedPct: 0, totalPct: 5 },
    },
    { name: 'an open short losing', steps: [['SHORT', 100]], last: 102, chip: '-2.00%', stats: { unrealizedPct: -2, totalPct: -2 } },
    { name: 'an open position without price', steps: [['LONG', 100]], last: null, chip: '+0.00%', stats: { unrealizedPct: 0 } },
  ];
  it.each(cases)('$name', ({ steps, last, chip, stats }) => {
    const s = paperStats(run(steps), last);
    expect(s).toMatchObject(stats);
    expect(paperChipText(s)).toBe(chip);
  });

  it('titles the chip in both languages', () => {
    const s = paperStats(run([['LONG', 100], ['CLOSE', 110], ['LONG', 100]]), 95);
    expect(paperChipTitle(s, (key, vars) => translate('en', key, vars))).toBe('Realized 10.00% · Unrealized -5.00% · Win 100% (1)');
    expect(paperChipTitle(s, (key, vars) => translate('zh', key, vars))).toBe('已实现 10.00% · 浮动 -5.00% · 胜率 100% (1笔)');
  });
});
