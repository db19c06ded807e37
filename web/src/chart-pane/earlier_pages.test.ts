// A chart pane's earlier pages, driven through its controller with a scripted core.

import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../model/api_error';
import { ChartPaneController } from './chart_pane_controller';
import type { PaneEngine } from './pane_context';
import {
  en,
  FakeCore,
  FakeEngine,
  host,
  inputs,
  MIN,
  type Page,
  range,
  settle,
  setup,
  useFakeClock,
} from './chart_pane_fixture';

useFakeClock();

describe('earlier pages', () => {
  async function loaded(pages: (Page | Error)[]) {
    const core = new FakeCore();
    core.pages = pages;
    const s = setup(inputs(), core);
    s.engine.wantsHistory = true;
    await settle();
    return s;
  }
  const pageCount = (core: FakeCore) => core.count('fetch_earlier_chart_page');

  it('prepends pages while more history is wanted, and stops for good on reasons 1-3', async () => {
    for (const reason of [1, 2, 3]) {
      const { core, engine, controller } = await loaded([{ times: range(700 * MIN, 300) }, { times: [], reason }]);
      await vi.advanceTimersByTimeAsync(100);
      expect(pageCount(core)).toBe(2);
      expect(engine.buffer.length).toBe(600);
      controller.runEarlierPages();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(pageCount(core)).toBe(2);
    }
  });

  it('backs off 1 s doubling to 30 s on reason 5', async () => {
    const { core } = await loaded(Array.from({ length: 8 }, () => ({ times: [], reason: 5 })));
    const at: number[] = [];
    let seen = pageCount(core);
    const start = Date.now();
    for (let ms = 0; ms < 95_000; ms += 250) {
      await vi.advanceTimersByTimeAsync(250);
      if (pageCount(core) !== seen) {
        seen = pageCount(core);
        at.push(Math.round((Date.now() - start) / 1000));
      }
    }
    // Gaps between attempts: 1, 2, 4, 8, 16, 30, 30 s.
    const gaps = at.map((t, i) => t - (i === 0 ? 0 : at[i - 1]!));
    expect(gaps.slice(0, 7)).toEqual([1, 2, 4, 8, 16, 30, 30]);
  });

  it('a page that adds nothing backs off instead of asking every frame', async () => {
    const stale = () => ({ times: range(1_000 * MIN, 50) }); // starts at the buffer's first bar
    const { core } = await loaded(Array.from({ length: 20 }, stale));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(pageCount(core)).toBeLessThanOrEqual(2);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(pageCount(core)).toBe(3);
  });

  it('stops at 50,000 bars', async () => {
    const pages = Array.from({ length: 10 }, (_, i) => ({ times: range((1_000 - (i + 1) * 10_000) * MIN, 10_000) }));
    const { core, engine } = await loaded(pages);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(engine.buffer.length).toBe(50_300);
    expect(pageCount(core)).toBe(5);
  });

  it('a failure with CHART_SOURCE_CHANGED starts a full load; a prefix page against another first bar resyncs', async () => {
    const { core } = await loaded([new ApiError('CHART_SOURCE_CHANGED', 'MARKET_DATA', null)]);
    await settle();
    expect(core.count('fetch_bars_binary')).toBe(2);

    const second = await loaded([{ times: range(600 * MIN, 100), prefix: true, before: 1 }]);
    await settle();
    expect(second.core.count('snapshot_session_bars')).toBe(1);
    expect(second.engine.named('prependColumnarBars')).toHaveLength(0);
    expect(second.engine.buffer.timestamps[0]).toBe(900 * MIN);
  });

  it('a refused page says why and when it is asked again; a page that arrives clears it', async () => {
    const refusal = 'incomplete candle history: Missing regular-session candles after 2026-12-11 15:30 America/New_York';
    const core = new FakeCore();
    core.pages = [new ApiError(refusal, 'MARKET_DATA', null), { times: [], reason: 5 }, { times: range(700 * MIN, 300) }];
    const engine = new FakeEngine();
    const notices: ({ text: string; hint: string } | null)[] = [];
    const controller = new ChartPaneController(inputs(), {
      commands: core.commands(), host, t: en,
      callbacks: { onHistoryNoticeChange: (_p, n) => notices.push(n) },
    });
    controller.attach(engine as unknown as PaneEngine);
    engine.wantsHistory = true;
    await settle();
    expect(pageCount(core)).toBe(1);
    expect(notices.at(-1)?.text).toBe(`Earlier history refused: ${refusal}`);
    expect(notices.at(-1)?.hint).toContain('Trying again in 1 s');
    expect(controller.historyNotice).toEqual(notices.at(-1));

    // The back-off goes on: the next attempt finds no earlier bars, and says so.
    await vi.advanceTimersByTimeAsync(1_100);
    expect(pageCount(core)).toBe(2);
    // The crypto pane's clock is UTC: 1,000 minutes after the epoch.
    expect(notices.at(-1)?.text).toBe('The source sent no bars before 1970-01-01 16:40 UTC.');
    expect(notices.at(-1)?.hint).toContain('Trying again in 2 s');

    // Retry now asks at once, whatever the back-off; the bars it brings clear the notice.
    controller.retryEarlierPages();
    await settle();
    expect(pageCount(core)).toBe(3);
    expect(engine.buffer.length).toBe(600);
    expect(notices.at(-1)).toBeNull();
    expect(controller.historyNotice).toBeNull();
  });

  it('the end of the source\'s history is no refusal', async () => {
    const core = new FakeCore();
    core.pages = [{ times: [], reason: 1 }];
    const engine = new FakeEngine();
    const notices: unknown[] = [];
    const controller = new ChartPaneController(inputs(), {
      commands: core.commands(), host, t: en,
      callbacks: { onHistoryNoticeChange: (_p, n) => notices.push(n) },
    });
    controller.attach(engine as unknown as PaneEngine);
    engine.wantsHistory = true;
    await settle();
    expect(pageCount(core)).toBe(1);
    expect(notices).toEqual([]);
  });

  it('other failures honour the retry hint', async () => {
    const { core } = await loaded([new ApiError('slow down', 'RATE_LIMITED', 7_000), { times: [], reason: 1 }]);
    await vi.advanceTimersByTimeAsync(6_900);
    expect(pageCount(core)).toBe(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(pageCount(core)).toBe(2);
  });
});
