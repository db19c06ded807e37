// The chart pane against the real orvex in Chromium: what it asks the core for (counted
// from the bridge frames), on the page clock, with the local bridge standing in for the
// market source. A window whose address names a symbol shows that pane.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, callsReaching, frameOf, inPage, leaf, openShell, paneDoc, screenshot, scriptedBars, settle, startUiKit, tabsDoc } from './ui_kit.mjs';

const AAPL = BRIDGE_SYMBOLS[0].id;
const IBM = BRIDGE_SYMBOLS[1].id;

let kit;
let skipReason = null;
let anchor = null;

/** The core lacks what these tests drive (provider settings or chart sessions). */
function unavailable(e) {
  return /is not available yet/.test(String(e?.message ?? e));
}

before(async () => {
  kit = await startUiKit();
  const probe = await kit.openPage();
  try {
    await kit.enableBridge(probe.page);
    await inPage(probe.page, (p) => p.invoke('close_chart_session', { sessionKey: 'probe' }));
  } catch (e) {
    if (!unavailable(e)) throw e;
    skipReason = `the core has no ${/update_provider_config/.test(String(e?.message ?? e)) ? 'provider' : 'chart session'} commands yet`;
  }
  // The probe stays open as the file's main page: three seconds after the last main page
  // goes, the core closes every detached window, and the cases' panes are detached ones.
  anchor = probe;
});

after(async () => {
  await anchor?.page.close();
  await kit?.close();
});

async function openPane(t, query) {
  if (skipReason) {
    t.skip(skipReason);
    return null;
  }
  // A window whose address names a pane is a detached chart window: it shows that one
  // pane, whatever tabs the main window keeps.
  const opened = await kit.openPage({ query: `detached=1&${query}`, clock: true });
  await opened.page.locator('.qx-chart-pane').waitFor({ timeout: 30_000 });
  return opened;
}

async function waitForStatus(page, status, timeout = 30_000) {
  await page.locator(`.qx-chart-pane[data-feed-status="${status}"]`).waitFor({ timeout });
}

async function paneError(page) {
  const error = page.locator('.qx-chart-pane-error');
  return (await error.count()) > 0 ? error.innerText() : null;
}

describe('loading', () => {
  it('sends nothing before the provider statuses are read and loads once they are', async (t) => {
    const opened = await openPane(t, `symbol=${AAPL}&tf=1d`);
    if (!opened) return;
    const { page, commands } = opened;
    await waitForStatus(page, 'LIVE').catch(() => waitForStatus(page, 'POLL'));
    const names = commands.names();
    const firstFetch = names.indexOf('fetch_bars_binary');
    assert.ok(firstFetch > names.indexOf('list_provider_statuses'), names.join(','));
    assert.equal(commands.count('fetch_bars_binary'), 1);
    // The bars come alone; the pane asks for the metadata their load stored beside them.
    const load = commands.calls.find((c) => c.cmd === 'fetch_bars_binary');
    const metas = commands.calls.filter((c) => c.cmd === 'fetch_last_bar_meta');
    assert.equal(metas.length, 1, names.join(','));
    assert.ok(names.indexOf('fetch_last_bar_meta') > firstFetch, names.join(','));
    assert.deepEqual(metas[0].args, { sessionKey: load.args.sessionKey, symbolId: load.args.symbolId, timeframe: load.args.timeframe });
    assert.ok(commands.count('compute_chart_indicators') >= 1);
    await screenshot(page, 'chart-pane-loaded');
    await page.close();
  });

  it('display settings never refetch bars', async (t) => {
    const opened = await openPane(t, `symbol=${AAPL}&tf=1d`);
    if (!opened) return;
    const { page, commands } = opened;
    await page.waitForFunction(() => document.querySelector('.qx-chart-pane')?.getAttribute('data-feed-status') !== 'LOADING');
    // Theme and price colours are display settings of the whole window.
    await page.getByRole('button', { name: /^(settings|设置)$/i }).first().click();
    await page.getByRole('button', { name: /^(light|白天模式)$/i }).first().click();
    await page.clock.runFor(5_000);
    assert.equal(commands.count('fetch_bars_binary'), 1);
    await page.close();
  });

  it('a language change rewrites the readout at once, without a reload', async (t) => {
    const opened = await openPane(t, `symbol=${AAPL}&tf=5m`);
    if (!opened) return;
    const { page, problems } = opened;
    await page.waitForFunction(() => !['LOADING', 'ERROR'].includes(document.querySelector('.qx-chart-pane')?.getAttribute('data-feed-status') ?? 'LOADING'));
    const readout = () =>
      page.evaluate(() => {
        const cell = (k) => document.querySelector(`.qx-ohlc-bar [data-cell="${k}"]`);
        return { session: cell('session')?.textContent ?? '', volumeTitle: cell('v')?.getAttribute('title') ?? '' };
      });
    await page.waitForFunction(() => /ET$/.test(document.querySelector('.qx-ohlc-bar [data-cell="session"]')?.textContent ?? ''));
    const zh = await readout();
    assert.match(zh.session, /^(常规|盘前|盘后|夜盘) \d\d:\d\d ET$/);
    assert.match(zh.volumeTitle, /^行情源成交量 /);
    await page.locator('.qx-topbar .qx-settings-btn').click();
    await page.locator('.qx-settings-popover .qx-sp-quick').getByRole('button', { name: 'EN', exact: true }).click();
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    const en = await readout();
    assert.match(en.session, /^(Regular|Pre|Post|Overnight) \d\d:\d\d ET$/);
    assert.match(en.volumeTitle, /^Reported volume /);
    await page.keyboard.press('Escape');
    await screenshot(page, 'chart-pane-readout-english');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('earlier pages while dragging left stop at the start of the history', async (t) => {
    const opened = await openPane(t, `symbol=${IBM}&tf=1m`);
    if (!opened) return;
    const { page, commands } = opened;
    await page.waitForFunction(() => document.querySelector('.qx-chart-pane')?.getAttribute('data-feed-status') !== 'LOADING');
    const canvas = page.locator('.qx-chart-pane-canvas');
    const box = await canvas.boundingBox();
    for (let i = 0; i < 6; i++) {
      await page.mouse.move(box.x + 200, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width - 100, box.y + box.height / 2, { steps: 8 });
      await page.mouse.up();
      await page.clock.runFor(1_000);
    }
    const pages = commands.count('fetch_earlier_chart_page');
    assert.ok(pages >= 1, 'dragging left asks for earlier history');
    // The scripted bridge holds 2,000 bars at most: once the core answers that the
    // history ends, no further page is asked for however far the user drags.
    await page.clock.runFor(120_000);
    const settled = commands.count('fetch_earlier_chart_page');
    await page.mouse.move(box.x + 200, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 100, box.y + box.height / 2, { steps: 8 });
    await page.mouse.up();
    await page.clock.runFor(60_000);
    assert.ok(commands.count('fetch_earlier_chart_page') <= settled + 1);
    await page.close();
  });

  it('a change of data sources reloads the pane under a new session key', async (t) => {
    const opened = await openPane(t, `symbol=${AAPL}&tf=1h`);
    if (!opened) return;
    const { page, commands } = opened;
    await page.waitForFunction(() => document.querySelector('.qx-chart-pane')?.getAttribute('data-feed-status') !== 'LOADING');
    // One change of settings: the US bridge pointed at the same server again.
    await inPage(page, (p, url) => p.invoke('update_provider_config', { providerId: 'bridge-us', enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }), kit.bridge.url);
    // The change reaches the page as an event over the bridge; the pane reloads once the
    // window has read the statuses again, which takes real round trips, not timers.
    await page.clock.runFor(2_000);
    await callsReaching(commands, 'fetch_bars_binary', 2);
    await page.clock.runFor(2_000);
    const fetches = commands.calls.filter((c) => c.cmd === 'fetch_bars_binary');
    assert.equal(fetches.length, 2);
    assert.notEqual(fetches[0].args.sessionKey, fetches[1].args.sessionKey);
    assert.ok(commands.calls.some((c) => c.cmd === 'close_chart_session' && c.args.sessionKey === fetches[0].args.sessionKey));
    await page.close();
  });
});

/**
 * Routes the page's bridge socket so that its indicator catalog arrives after the bars:
 * the answers of `list_indicators` are held until the pane has asked for its indicator
 * values, and that first computation is held until the catalog's arrival asks again;
 * then both go to the core together, so the first is still running there when the
 * second starts. Answers the computations in the order the page sent them, each with the
 * core's reply once it came: "ok", or the error text.
 */
async function catalogAfterBars(page) {
  const computations = [];
  const answer = (id, text) => {
    const c = computations.find((x) => x.id === id);
    if (c) c.reply = text;
  };
  await page.routeWebSocket((url) => url.pathname.endsWith('/ipc'), (ws) => {
    const server = ws.connectToServer();
    const catalogCalls = new Set();
    const computeCalls = new Set();
    let heldCatalog = [];
    let heldCompute = null;
    let computeSeen = false;
    const releaseCatalog = () => {
      computeSeen = true;
      for (const answer of heldCatalog) ws.send(answer);
      heldCatalog = [];
    };
    // Should the pane never ask, the page still gets its catalog (and the case fails on
    // its own terms, not on a time-out).
    setTimeout(releaseCatalog, 30_000);
    ws.onMessage((message) => {
      const f = frameOf(message);
      if (f?.t === 'call' && f.cmd === 'list_indicators') catalogCalls.add(f.id);
      if (f?.t === 'call' && f.cmd === 'compute_chart_indicators') {
        computeCalls.add(f.id);
        computations.push({ id: f.id, reply: null });
        if (!computeSeen) {
          heldCompute = message;
          releaseCatalog();
          setTimeout(() => {
            if (heldCompute) server.send(heldCompute);
            heldCompute = null;
          }, 10_000);
          return;
        }
        if (heldCompute) server.send(heldCompute);
        heldCompute = null;
      }
      server.send(message);
    });
    server.onMessage((message) => {
      const f = frameOf(message);
      if (f && (f.t === 'ok' || f.t === 'err')) {
        if (catalogCalls.has(f.id) && !computeSeen) {
          heldCatalog.push(message);
          return;
        }
        if (computeCalls.has(f.id)) answer(f.id, f.t === 'ok' ? 'ok' : String(f.error));
      } else if (typeof message !== 'string') {
        answer(Number(Buffer.from(message).readBigUInt64LE(0)), 'ok');
      }
      ws.send(message);
    });
  });
  return computations;
}

describe('indicator values', () => {
  it('a catalog that arrives after the bars leaves the pane live with the newest values', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const indicators = [
      { instanceId: 'e20', kind: 'EMA', visible: true, params: { period: 20, source: 'close' } },
      { instanceId: 'm1', kind: 'MACD', visible: true, params: { fast: 12, slow: 26, signal: 9, source: 'close' } },
      { instanceId: 'r1', kind: 'RSI', visible: true, params: { period: 14, source: 'close' } },
    ];
    let computations = null;
    const { page } = await openShell(kit, {
      tabs: tabsDoc(leaf('p1'), [paneDoc('p1', AAPL, '1d', { indicators })]),
      beforeLoad: async (p) => {
        computations = await catalogAfterBars(p);
      },
    });
    const status = () => page.locator('.qx-chart-pane').first().getAttribute('data-feed-status');
    await page.waitForFunction(() => !['LOADING', null].includes(document.querySelector('.qx-chart-pane')?.getAttribute('data-feed-status') ?? null), undefined, { timeout: 60_000 });
    await settle(() => computations.length >= 2 && computations.every((c) => c.reply !== null), 20_000);
    const replies = computations.map((c) => c.reply).join(', ');
    // Whether the core superseded one depends on how soon it finished the first; the
    // Vitest cases force the overlap, this one checks the real page and core end right.
    if (!computations.some((c) => c.reply === 'indicator computation superseded')) t.diagnostic(`the computations did not overlap: ${replies}`);
    assert.ok(computations.length >= 2, replies);
    // The last the pane asked for is the one it shows.
    assert.equal(computations.at(-1).reply, 'ok', replies);
    // A moment for anything that would still turn the pane to ERROR.
    await page.waitForTimeout(1_000);
    assert.notEqual(await status(), 'ERROR', (await paneError(page)) ?? '');
    assert.equal(await paneError(page), null);
    await screenshot(page, 'chart-pane-catalog-after-bars');
    await page.close();
  });
});

/**
 * A bridge of its own for one case: `reply(route, query, n)` answers the nth request of a
 * route with [status, body, headers]. Loopback only.
 */
async function startCaseBridge(reply) {
  const counts = new Map();
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const n = (counts.get(url.pathname) ?? 0) + 1;
    counts.set(url.pathname, n);
    const [status, body, headers = {}] = reply(url.pathname, Object.fromEntries(url.searchParams), n);
    res.writeHead(status, { 'content-type': 'application/json', ...headers });
    res.end(JSON.stringify(body));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    count: (path) => counts.get(path) ?? 0,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

const symbolsReply = () => [200, BRIDGE_SYMBOLS.map((s) => ({ id: s.id, displayName: s.displayName, meta: { market: s.market, timezone: s.timezone, pricePrecision: s.precision } }))];

/**
 * Runs `fn` on a pane of AAPL at `timeframe` whose US source is a bridge of the case's
 * own. Each case takes a timeframe no other case loads: bars the core already cached
 * would be served without asking the source, and the scripted failure would never show.
 */
async function withCaseBridge(t, timeframe, reply, fn) {
  if (skipReason) return t.skip(skipReason);
  const bridge = await startCaseBridge((path, q, n) => (path === '/symbols' ? symbolsReply() : path === '/actions' ? [200, []] : reply(q, n)));
  try {
    const opened = await kit.openPage({ clock: true });
    await inPage(opened.page, (p, url) => p.invoke('update_provider_config', { providerId: 'bridge-us', enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }), bridge.url);
    await opened.page.close();
    const pane = await openPane(t, `symbol=${AAPL}&tf=${timeframe}`);
    await fn(pane, bridge);
    await pane.page.close();
  } finally {
    await bridge.close();
  }
}

describe('feed status and retries', () => {
  const bars = (q) => [200, scriptedBars(q.symbol, q.timeframe, Number(q.limit ?? 500))];
  // The bridge's daily bars also price the watchlist: only the pane's own timeframe fails.
  const failFirst = (timeframe, failure) => {
    let seen = 0;
    return (q) => (q.timeframe === timeframe && ++seen === 1 ? failure : bars(q));
  };

  it('a rate-limited source is retried after the core hint', async (t) => {
    await withCaseBridge(t, '4h', failFirst('4h', [429, { error: 'slow down' }, { 'retry-after': '2' }]), async ({ page, commands }) => {
      await waitForStatus(page, 'ERROR');
      assert.equal(commands.count('fetch_bars_binary'), 1);
      // The source asked for 2 s: not retried at once, and not on the 30 s network delay.
      await page.clock.runFor(1_000);
      assert.equal(commands.count('fetch_bars_binary'), 1);
      await page.clock.runFor(1_100);
      await page.waitForFunction(() => document.querySelector('.qx-chart-pane')?.getAttribute('data-feed-status') !== 'ERROR');
      assert.equal(commands.count('fetch_bars_binary'), 2);
    });
  });

  it('a network failure is retried after 30 s and other market-data errors are not', async (t) => {
    await withCaseBridge(t, '2h', failFirst('2h', [503, { error: 'unavailable' }]), async ({ page, commands }) => {
      await waitForStatus(page, 'ERROR');
      // The installed clock also moves with real time, so a slow step on a busy machine
      // would use up the margin before the retry is due: hold the clock at a time counted
      // from when the error was seen, not from whenever the next step gets to run.
      const erroredAt = await page.evaluate(() => Date.now());
      await page.clock.pauseAt(erroredAt + 27_000);
      assert.equal(commands.count('fetch_bars_binary'), 1);
      await page.clock.runFor(3_500);
      await page.waitForFunction(() => document.querySelector('.qx-chart-pane')?.getAttribute('data-feed-status') !== 'ERROR');
      assert.equal(commands.count('fetch_bars_binary'), 2);
    });
    // A reply the source cannot read is a market-data error: shown, never retried. (Any
    // status outside 2xx is a network failure of the source, retried like the 503.)
    await withCaseBridge(t, '30m', () => [200, { error: 'unknown symbol' }], async ({ page, commands }) => {
      await waitForStatus(page, 'ERROR');
      assert.ok(await paneError(page));
      await page.clock.runFor(120_000);
      assert.equal(commands.count('fetch_bars_binary'), 1);
    });
  });

  it('a source without bars shows so once the stream first fails, and the chart recovers with its first bar', async (t) => {
    const source = { bars: false };
    await withCaseBridge(t, '15m', (q) => (source.bars ? bars(q) : [200, []]), async ({ page }) => {
      // Every poll of the stream finds no bar: the pane says so instead of loading for ever.
      await waitForStatus(page, 'ERROR');
      assert.match(await paneError(page), /^(No bars from the data source yet\. Retrying…|数据源暂未返回K线，正在重试…)$/);
      source.bars = true;
      await page.waitForFunction(() => !['ERROR', 'LOADING'].includes(document.querySelector('.qx-chart-pane')?.getAttribute('data-feed-status') ?? ''));
      assert.equal(await paneError(page), null);
    });
  });

  it('a disabled source shows its text and the connect button', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const opened = await kit.openPage({ clock: true, locale: 'en-US' });
    await inPage(opened.page, (p) => p.invoke('update_provider_config', { providerId: 'bridge-us', enabled: false, apiKey: null, clearApiKey: false }));
    await opened.page.close();
    const pane = await openPane(t, `symbol=${AAPL}&tf=1d`);
    await waitForStatus(pane.page, 'ERROR');
    assert.match(await paneError(pane.page), /数据源|Data Sources/);
    assert.equal(await pane.page.getByRole('button', { name: /立即连接数据源|Connect data source/ }).count(), 1);
    await pane.page.close();
    const back = await kit.openPage();
    await kit.enableBridge(back.page);
    await back.page.close();
  });
});
