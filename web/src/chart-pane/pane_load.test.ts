// A chart pane's loads, driven through its controller with a scripted core.

import { describe, expect, it } from 'vitest';
import { ChartPaneController } from './chart_pane_controller';
import type { PaneEngine } from './pane_context';
import type { ColumnarBars } from '../../chart-engine/decoders';
import { defaultPaneIndicators } from '../model/indicator_catalog';
import { fixtureCatalog } from '../model/indicator_catalog_fixture';
import {
  columns,
  deferred,
  en,
  FakeCore,
  FakeEngine,
  host,
  inputs,
  MIN,
  range,
  settle,
  setup,
  useFakeClock,
} from './chart_pane_fixture';

useFakeClock();

describe('loading', () => {
  it('sends nothing while the provider revision is 0, then loads with a fresh session key', async () => {
    const core = new FakeCore();
    const { controller, engine, feeds } = setup(inputs({ providerRevision: 0 }), core);
    await settle();
    expect(core.sent.filter((s) => s.cmd !== 'indicator_warmup_bars')).toEqual([]);
    expect(controller.feedSnapshot.status).toBe('LOADING');
    controller.update(inputs({ providerRevision: 1 }));
    await settle();
    const fetch = core.sent.find((s) => s.cmd === 'fetch_bars_binary')!;
    expect(fetch.args.slice(0, 6)).toEqual(['CRYPTO:BINANCE:BTCUSDT', '1m', 800, 'NONE', false, 'main:tab-1:p1:u1']);
    expect(engine.named('setColumnarBars')).toHaveLength(1);
    expect(engine.named('setPricePrecision')[0]).toEqual(['setPricePrecision', 2]);
    expect(engine.named('setTimezone')[0]).toEqual(['setTimezone', 'UTC']);
    expect(core.count('compute_chart_indicators')).toBe(1);
    expect(core.count('subscribe_live_chart_stream')).toBe(1);
    expect(controller.isChartReady()).toBe(true);
    expect(feeds.at(-1)).toEqual({ status: 'LOADING', latencyMs: 12, errorMsg: null });
  });

  it("a symbol's facts are the serving bridge's listing, whatever the catalog holds for it", async () => {
    const MSFT = 'US:NASDAQ:MSFT';
    const builtIn = { id: MSFT, meta: { market: 'US', pricePrecision: 2, tickSize: 0.01, timezone: 'America/New_York' } };
    const bridged = { id: MSFT, meta: { market: 'US', pricePrecision: 3, tickSize: 0.001, timezone: 'America/New_York' } };
    const cases = [
      { what: 'the catalog has another listing', symbols: [builtIn], provider: 'bridge-us', precision: 3, tick: 0.001, asked: 1 },
      { what: 'the catalog lacks the symbol', symbols: [], provider: 'bridge-us', precision: 3, tick: 0.001, asked: 1 },
      { what: 'another source serves it', symbols: [builtIn], provider: 'us-equities', precision: 2, tick: 0.01, asked: 0 },
    ];
    for (const c of cases) {
      const core = new FakeCore();
      core.barsFor = async () => ({ bars: columns(range(1_000 * MIN, 50)), ipcMs: 1, byteLength: 0, meta: { providerId: c.provider } });
      core.listed = async (query, market, providerId) =>
        query === 'MSFT' && market === 'US' && providerId === 'bridge-us' ? [{ id: 'US:NASDAQ:MSFTX', meta: {} }, bridged] : [];
      const listings: unknown[] = [];
      const input = inputs({ symbols: c.symbols }, { symbolId: MSFT, timeframe: '1d' });
      const engine = new FakeEngine();
      const controller = new ChartPaneController(input, {
        commands: core.commands(), host, t: en, callbacks: { onSymbolListingChange: (_p, l) => listings.push(l) },
      });
      controller.attach(engine as unknown as PaneEngine);
      await settle();
      expect(core.sent.filter((x) => x.cmd === 'list_symbols').map((x) => x.args), c.what).toEqual(
        c.asked ? [['MSFT', 'US', 'bridge-us']] : [],
      );
      expect(engine.named('setPricePrecision').at(-1), c.what).toEqual(['setPricePrecision', c.precision]);
      expect(engine.named('setTickSize').at(-1), c.what).toEqual(['setTickSize', c.tick]);
      expect(controller.symbolListing, c.what).toEqual(c.asked ? bridged : null);
      if (c.asked) expect(listings, c.what).toEqual([bridged]);
      // A catalog that arrives later does not take the bridge's facts back.
      controller.update({ ...input, symbols: [{ ...builtIn }] });
      await settle();
      expect(engine.named('setPricePrecision').at(-1), c.what).toEqual(['setPricePrecision', c.precision]);
      controller.dispose();
    }
  });

  it('never refetches bars for display settings', async () => {
    const { controller, core, engine } = setup();
    await settle();
    const base = inputs();
    controller.update({ ...base, themeMode: 'light', showHud: true, config: { ...base.config, scaleMode: 'LOG', candleStyle: 'HOLLOW', magnetMode: 'STRONG', showVolume: false, scalePriceOnly: true } });
    await settle();
    expect(core.count('fetch_bars_binary')).toBe(1);
    for (const name of ['setPriceScaleMode', 'setCandleStyle', 'setMagnetMode', 'setShowVolume', 'setTheme', 'setShowHud', 'setScalePriceOnly']) {
      expect(engine.named(name)).toHaveLength(1);
    }
  });

  it('two quick symbol changes show only the second symbol and close the first key', async () => {
    const core = new FakeCore();
    const first = deferred<Awaited<ReturnType<FakeCore['barsFor']>>>();
    core.barsFor = async (symbol) => {
      if (symbol === 'CRYPTO:BINANCE:ETHUSDT') return first.promise;
      return { bars: columns(range(5_000 * MIN, 100)), ipcMs: 3, byteLength: 0, meta: null };
    };
    const { controller, engine } = setup(inputs({ providerRevision: 0 }), core);
    controller.update(inputs({}, { symbolId: 'CRYPTO:BINANCE:ETHUSDT' }));
    await settle();
    controller.update(inputs({}, { symbolId: 'CRYPTO:BINANCE:SOLUSDT' }));
    await settle();
    first.resolve({ bars: columns(range(1, 10)), ipcMs: 1, byteLength: 0, meta: null });
    await settle();
    const applied = engine.named('setColumnarBars');
    expect(applied).toHaveLength(1);
    expect((applied[0]![1] as ColumnarBars).count).toBe(100);
    const firstKey = core.sent.find((s) => s.cmd === 'fetch_bars_binary')!.args[5];
    expect(core.sent.filter((s) => s.cmd === 'close_chart_session').map((s) => s.args[0])).toContain(firstKey);
  });

  it('an adjustment-only reload asks for max(5000, bars held) and keeps the view', async () => {
    const core = new FakeCore();
    const symbols = [{ id: 'US:NASDAQ:AAPL', meta: { supportsAdjustment: true, pricePrecision: 2, timezone: 'America/New_York' } }];
    core.barsFor = async (_s, limit) => ({ bars: columns(range(0, limit === 800 ? 6_000 : 7_000, 86_400_000)), ipcMs: 1, byteLength: 0, meta: null });
    const { controller, engine } = setup(inputs({ symbols }, { symbolId: 'US:NASDAQ:AAPL', timeframe: '1d', adjustment: 'QFQ' }), core);
    await settle();
    controller.update(inputs({ symbols }, { symbolId: 'US:NASDAQ:AAPL', timeframe: '1d', adjustment: 'HFQ' }));
    await settle();
    const fetches = core.sent.filter((s) => s.cmd === 'fetch_bars_binary');
    expect(fetches.map((f) => [f.args[2], f.args[3]])).toEqual([[800, 'QFQ'], [6_000, 'HFQ']]);
    expect(engine.named('setColumnarBars').map((c) => (c[2] as { resetView: boolean }).resetView)).toEqual([true, false]);
    expect(engine.named('setBars')).toHaveLength(1);
    expect(engine.named('snapToAutoScale')).toHaveLength(1);
    // A US intraday pane reloads from scratch.
    controller.update(inputs({ symbols }, { symbolId: 'US:NASDAQ:AAPL', timeframe: '5m', adjustment: 'HFQ' }));
    await settle();
    controller.update(inputs({ symbols }, { symbolId: 'US:NASDAQ:AAPL', timeframe: '5m', adjustment: 'QFQ' }));
    await settle();
    expect(core.sent.filter((s) => s.cmd === 'fetch_bars_binary').at(-1)!.args[2]).toBe(800);
  });

  it('changes of colour or visibility never recompute indicators; a parameter does', async () => {
    const { controller, core } = setup();
    await settle();
    const base = inputs();
    const recoloured = base.config.indicators.map((i, n) => (n === 0 ? { ...i, colors: { value: '#fff' }, visible: false } : i));
    controller.update({ ...base, config: { ...base.config, indicators: recoloured } });
    await settle();
    expect(core.count('compute_chart_indicators')).toBe(1);
    const reparam = base.config.indicators.map((i, n) => (n === 0 ? { ...i, params: { period: 30, source: 'close' } } : i));
    controller.update({ ...base, config: { ...base.config, indicators: reparam } });
    await settle();
    expect(core.count('compute_chart_indicators')).toBe(2);
  });

  it('draws the indicators when the catalog arrives after the bars, asking their values again', async () => {
    const { controller, core, engine } = setup(inputs({ indicatorCatalog: [] }));
    await settle();
    expect(core.count('compute_chart_indicators')).toBe(1);
    const drawn = () => (engine.named('setIndicators').at(-1)![1] as { instanceId: string }[]).map((i) => i.instanceId);
    expect(drawn()).toEqual([]);
    controller.update(inputs());
    await settle();
    expect(drawn()).toEqual(defaultPaneIndicators().map((i) => i.instanceId));
    expect(core.count('compute_chart_indicators')).toBe(2);
    // The same catalog answered again changes nothing the core computes.
    controller.update(inputs({ indicatorCatalog: [...fixtureCatalog] }));
    await settle();
    expect(core.count('compute_chart_indicators')).toBe(2);
  });
});
