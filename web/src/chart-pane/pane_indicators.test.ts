// A chart pane's indicator values, driven through its controller with the core's jobs held open.

import { describe, expect, it, vi } from 'vitest';
import {
  inputs,
  settle,
  useFakeClock,
  withIndicatorJobs,
} from './chart_pane_fixture';

useFakeClock();

describe('indicator values', () => {
  it.each([
    { order: 'older first', finish: [0, 1] },
    { order: 'newer first', finish: [1, 0] },
  ])('a computation superseded during the load ends with the newest values, not an error ($order)', async ({ finish }) => {
    // The catalog answers only after the bars: the load's computation is still running
    // in the core when the catalog asks for the values again.
    const { core, jobs, controller, applied } = withIndicatorJobs(inputs({ indicatorCatalog: [] }));
    await settle();
    expect(core.count('compute_chart_indicators')).toBe(1);
    controller.update(inputs());
    await settle();
    expect(core.count('compute_chart_indicators')).toBe(2);
    for (const i of finish) {
      jobs.finish(i);
      await settle();
    }
    expect(controller.feedSnapshot).toEqual({ status: 'LOADING', latencyMs: 12, errorMsg: null });
    expect(controller.isChartReady()).toBe(true);
    expect(core.count('subscribe_live_chart_stream')).toBe(1);
    expect(applied()).toEqual([1]);
    core.streams[0]!.onStatus('receiving');
    expect(controller.feedSnapshot.status).toBe('LIVE');
  });

  it('a computation the core gave up on is asked again, later each time it gives up again', async () => {
    const { core, jobs, controller, applied } = withIndicatorJobs(inputs());
    await settle();
    jobs.giveUp(0);
    await settle();
    // At once the first time: the load waits for it.
    expect(core.count('compute_chart_indicators')).toBe(2);
    expect(controller.isChartReady()).toBe(false);
    jobs.giveUp(1);
    await vi.advanceTimersByTimeAsync(900);
    expect(core.count('compute_chart_indicators')).toBe(2);
    await vi.advanceTimersByTimeAsync(200);
    expect(core.count('compute_chart_indicators')).toBe(3);
    jobs.finish(2);
    await settle();
    expect(applied()).toEqual([2]);
    expect(controller.isChartReady()).toBe(true);
    expect(controller.feedSnapshot).toEqual({ status: 'LOADING', latencyMs: 12, errorMsg: null });

    // Outside a load too: a parameter change whose computation the core gives up on.
    const base = inputs();
    const reparam = base.config.indicators.map((i, n) => (n === 0 ? { ...i, params: { period: 30, source: 'close' } } : i));
    controller.update({ ...base, config: { ...base.config, indicators: reparam } });
    await settle();
    jobs.giveUp(3);
    await settle();
    expect(core.count('compute_chart_indicators')).toBe(5);
    jobs.finish(4);
    await settle();
    expect(applied()).toEqual([2, 4]);
    expect(controller.feedSnapshot.errorMsg).toBeNull();
  });

  it('other failures of the load\'s computation still fail the load', async () => {
    const { jobs, controller } = withIndicatorJobs(inputs());
    await settle();
    jobs.jobs[0]!.answer.reject('Unknown indicator kind: NOPE');
    await settle();
    expect(controller.feedSnapshot).toMatchObject({ status: 'ERROR', errorMsg: 'Unknown indicator kind: NOPE' });
  });
});
