// A data source that goes down and comes back, and a program restarted while its prices
// move, as the user meets them: the real orvex in Chromium against a loopback bridge that
// drops every connection unanswered for a while. The top bar's pill, the pane legend's
// line, the plan card, the workbench's note and the watchlist row are read together:
// while the source fails they all say the feed failed, within one look of the page of
// each other, and once it answers again they all say it is back, together. Before the
// core counts the source as failing (its failures have lasted 15 s) the feed has had
// bars: no view says it waits for them. After a restart the row follows the bridge's day,
// never a minute bar a chart stored before.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inPage, openShell, paneDoc, panesReady, screenshot, scriptedBars, startUiKit, tabsDoc, until } from './ui_kit.mjs';

const BTC = 'CRYPTO:BRIDGE:BTCUSDT';
const ETH = 'CRYPTO:BRIDGE:ETHUSDT';
/** How often the page looks again at what only a poll tells (the plans' feeds, the rows' issues). */
const FEED_POLL_MS = 3_000;

/** What a bridge that answers but serves no data sends: an error status, a page, a body that does not read. */
const ANSWERS = {
  http500: { status: 500, type: 'application/json', body: JSON.stringify({ error: 'internal error' }) },
  html503: { status: 503, type: 'text/html', body: '<html><body><h1>503 Service Unavailable</h1></body></html>' },
  notJson: { status: 200, type: 'application/json', body: 'not json at all' },
};

/** A bar moved by `shift` in every price, as a market that moved does. */
const shifted = (bar, shift) =>
  shift === 0
    ? bar
    : { ...bar, open: +(bar.open + shift).toFixed(2), high: +(bar.high + shift).toFixed(2), low: +(bar.low + shift).toFixed(2), close: +(bar.close + shift).toFixed(2) };

/**
 * A bridge of bars up to the wall clock, every price moved by `shift`, that while `down`
 * drops every connection. `dailyClose(symbol)` is the close of its day so far.
 */
async function startFlakyBridge() {
  // `answer`: while set, every request is answered so instead of with data (see ANSWERS).
  const state = { down: false, dropped: 0, shift: 0, answer: null, answered: 0 };
  const server = createServer((req, res) => {
    if (state.down) {
      state.dropped += 1;
      req.socket.destroy();
      return;
    }
    if (state.answer) {
      state.answered += 1;
      const { status, type, body } = ANSWERS[state.answer];
      res.writeHead(status, { 'content-type': type });
      res.end(body);
      return;
    }
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = url.searchParams;
    const reply = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (url.pathname === '/bars') {
      const end = q.has('end_time') ? Math.min(Number(q.get('end_time')), Date.now()) : Date.now();
      const start = q.has('start_time') ? Number(q.get('start_time')) : -Infinity;
      const bars = scriptedBars(q.get('symbol') ?? '', q.get('timeframe'), Number(q.get('limit') ?? 500), end).filter((b) => b.time >= start);
      return reply(200, bars.map((b) => shifted(b, state.shift)));
    }
    if (url.pathname === '/studies') return reply(200, { studies: [], markers: [] });
    return reply(200, []);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const dailyClose = (symbol) => shifted(scriptedBars(symbol, '1d', 1, Date.now())[0], state.shift).close;
  return { state, dailyClose, url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

/** Replaces every watchlist group with one holding `symbols`, through the core. */
async function seedWatchlist(page, symbols) {
  const existing = await inPage(page, (p) => p.invoke('list_watchlist_groups'));
  const group = { id: 'wl-bridge', name: 'Bridge', sortOrder: 0, symbols, updatedAtMs: 1 };
  await inPage(page, (p, g) => p.invoke('save_watchlist_group', { group: g, sourceWindowId: 'test' }), group);
  for (const g of existing) {
    if (g.id !== group.id) await inPage(page, (p, id) => p.invoke('delete_watchlist_group', { groupId: id, sourceWindowId: 'test' }), g.id);
  }
}

/** What a watchlist row shows: its price, its mark, and whether it is dimmed as failed or stale. */
const rowOf = (page, symbol) =>
  page.evaluate((sym) => {
    const row = document.querySelector(`.qx-wl-row[data-symbol="${sym}"]`);
    if (!row) return null;
    return {
      price: row.querySelector('.qx-wl-price').textContent.trim(),
      mark: row.querySelector('.qx-wl-price-sub').textContent.trim(),
      failed: row.classList.contains('qx-wl-feed-failed'),
      stale: row.classList.contains('qx-wl-feed-stale'),
    };
  }, symbol);

const plan = {
  id: 'outage-plan',
  name: 'Outage',
  enabled: true,
  scope: { symbol: BTC, timeframe: '1m', adjustment: 'NONE' },
  side: 'LONG',
  evaluationMode: 'ON_BAR_CLOSE',
  exitMode: 'TOUCH',
  triggerPolicy: { repeat: 'ONCE' },
  logic: { type: 'TOUCH', left: { ref: 'price:last' }, right: { value: 100000 } },
  initialQty: 1,
  account: { equity: 100000, currency: 'USD', maxRiskPct: 2 },
  scaleIns: [],
  stopLoss: { value: 1 },
  takeProfits: [],
  thesis: '',
  tags: [],
  sound: 'default',
};

let kit;
let bridge;

const enableBridge = (page, url, providerId = 'bridge-crypto') =>
  inPage(page, (p, [id, u]) => p.invoke('update_provider_config', { providerId: id, enabled: true, apiKey: null, clearApiKey: false, endpointUrl: u }), [providerId, url]);

before(async () => {
  bridge = await startFlakyBridge();
  kit = await startUiKit({ bridge: false });
  const probe = await kit.openPage();
  await enableBridge(probe.page, bridge.url);
  await enableBridge(probe.page, bridge.url, 'bridge-us');
  await inPage(probe.page, (p, pl) => p.invoke('save_trade_plan', { plan: pl, expectedRevision: null, restart: false }), plan);
  await seedWatchlist(probe.page, [BTC, ETH]);
  await probe.page.close();
});

after(async () => {
  await kit?.close();
  await bridge?.close();
});

/** What the four views of the trade desk's page say about the feed, read in one go. */
const deskViews = (page) =>
  page.evaluate(() => {
    const text = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent.trim()).join(' | ');
    return {
      pill: text('.qx-latency-val'),
      legend: text('.qx-chart-quote-facts'),
      card: text('.qx-plan-card[data-plan-id="outage-plan"] .qx-pc-status'),
      note: text('dialog.pw-dialog .pw-status-note'),
    };
  });

/** The five views, the watchlist row's from a second page of the same program. */
const views = async (desk, list) => {
  const [v, row] = await Promise.all([deskViews(desk), rowOf(list, BTC)]);
  return { ...v, row: row ? row.mark : null };
};

/**
 * The moment each view first showed its part of `want`, read every `every` ms from now
 * until all of them show it (then its `views` reading) or `timeout` passes.
 */
async function timesUntil(read, want, what, timeout, every = 200) {
  const first = {};
  let seen = null;
  const done = () => Object.keys(want).every((k) => k in first && seen?.[k] === want[k]);
  const end = Date.now() + timeout;
  while (!done()) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}: ${JSON.stringify(seen)}`);
    seen = await read();
    const at = Date.now();
    for (const k of Object.keys(want)) {
      if (seen[k] === want[k]) first[k] ??= at;
      else delete first[k];
    }
    await new Promise((r) => setTimeout(r, every));
  }
  return first;
}

/** The spread of the moments, in ms: how far apart the first and the last view changed. */
const spread = (times) => Math.max(...Object.values(times)) - Math.min(...Object.values(times));

/**
 * The trade desk's page (a minute chart of BTC, the plan card in the side panel) and the
 * watchlist with the same chart in a second page; `shot(name)` takes the desk without the
 * workbench, the watchlist, and the desk with the workbench open again.
 */
async function openDesk() {
  const tabs = tabsDoc([paneDoc('p1', BTC, '1m')]);
  const storage = { 'orvex.onboarding.dismissed.v1': '1' };
  const { page } = await openShell(kit, { tabs, storage });
  await panesReady(page, 1);
  // The watchlist, with the same chart, in a second page: the desk's side panel holds the plans.
  const { page: list } = await openShell(kit, { tabs, storage });
  await panesReady(list, 1);
  await list.locator('.qx-wl-row[data-symbol="CRYPTO:BRIDGE:BTCUSDT"]').waitFor({ timeout: 60_000 });
  await page.locator('.qx-side-rail button[aria-label="Trade Desk"]').click();
  const card = page.locator('.qx-plan-card[data-plan-id="outage-plan"]');
  await card.waitFor({ timeout: 60_000 });
  const dialog = page.locator('dialog.pw-dialog');
  const openBench = async () => {
    await card.click();
    await dialog.waitFor({ timeout: 30_000 });
  };
  // The workbench covers the top bar and the card: the picture is taken without it.
  const shot = async (name) => {
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached', timeout: 30_000 });
    await screenshot(page, name);
    await screenshot(list, `${name}-watchlist`);
    await openBench();
    await screenshot(page, `${name}-workbench`);
  };
  return { page, list, dialog, openBench, shot };
}

const HEALTHY = { pill: 'Connected', legend: '24/7', card: 'Armed', note: '', row: '' };
const FAILED = { pill: 'ERR', legend: '24/7 · Connection error', card: 'No data', note: 'Market data unavailable.', row: 'ERR' };

describe('a source that goes down and comes back', () => {
  it('every view says the feed failed while it is down, and that it is back once it answers', async (t) => {
    const { page, list, dialog, openBench, shot } = await openDesk();
    await openBench();
    const healthy = HEALTHY;
    let seen = null;
    const showing = (want) => async () => {
      seen = await views(page, list);
      return JSON.stringify(seen) === JSON.stringify(want);
    };
    await until(showing(healthy), 'a live feed in every view', 60_000).catch(() => assert.deepEqual(seen, healthy));
    await shot('feed-outage-live');

    const downAt = Date.now();
    bridge.state.down = true;
    // The core calls a source failed once its failures have lasted 15 s; the page lists
    // its plans and asks its rows' issues every 3 s. The bound only decides how long a
    // missing state takes to fail.
    const failed = FAILED;
    // Every state the views held (read the same twice running: one view may follow
    // another a frame later) from the first dropped request until they all said the feed
    // failed, and when each of them first said so.
    const meanwhile = new Map();
    let previous = null;
    const read = async () => {
      const v = await views(page, list);
      const key = JSON.stringify(v);
      if (bridge.state.dropped > 0 && key === previous && key !== JSON.stringify(failed)) meanwhile.set(key, v);
      previous = key;
      return v;
    };
    const wentDown = await timesUntil(read, failed, 'a failed feed in every view', 90_000);
    const states = [...meanwhile.values()];
    assert.ok(states.length > 0, 'the views were read during the first failures');
    for (const v of states) {
      // Waiting (SYNC, "Waiting") is for a feed whose first bars are on their way.
      assert.notEqual(v.pill, 'SYNC', `pill during the first failures: ${JSON.stringify(states)}`);
      assert.notEqual(v.card, 'Waiting', `plan card during the first failures: ${JSON.stringify(states)}`);
      assert.notEqual(v.note, 'Waiting for market data.', `workbench during the first failures: ${JSON.stringify(states)}`);
      // The legend names an error only while the pill says the feed failed.
      if (v.legend.includes('Connection error')) assert.equal(v.pill, 'ERR', `legend and pill apart: ${JSON.stringify(states)}`);
      // Nothing calls the feed stale on the way: it failed.
      assert.ok(!Object.values(v).some((x) => /Stale/.test(x ?? '')), `a stale word during the outage: ${JSON.stringify(states)}`);
    }
    assert.ok(
      states.some((v) => JSON.stringify(v) === JSON.stringify(healthy)),
      `the feed said what it had before it counted as failing: ${JSON.stringify(states)}`,
    );
    // The legend's word comes with the pane's quote, itself a round of the source's
    // quotes behind; the other four follow the source's record on their looks.
    const { legend: _legend, ...looks } = wentDown;
    assert.ok(spread(looks) <= FEED_POLL_MS + 1_500, `the views failed apart: ${JSON.stringify(wentDown)}`);
    const rowDown = await rowOf(list, BTC);
    assert.equal(rowDown.failed, true, 'the row is dimmed as failed');
    assert.match(rowDown.price, /^\d/, 'the row keeps its last price, dimmed');
    await shot('feed-outage-down');
    assert.deepEqual(await views(page, list), failed, 'the failed feed as the workbench opens again');

    // At 1280 px with the watchlist open, the legend says the whole of it: "Connection
    // error" is never cut short, on this pane that also writes its rolling change.
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached', timeout: 30_000 });
    await page.locator('.qx-side-rail button[aria-label="Watchlist"]').click();
    await page.locator('.qx-wl-columns').waitFor();
    const legendCut = () =>
      page.evaluate(() => {
        const slot = document.querySelector('.qx-chart-quote');
        const words = slot?.querySelector('.qx-chart-quote-facts');
        if (!slot || !words) return 'no legend';
        const end = slot.getBoundingClientRect().right - parseFloat(getComputedStyle(slot).paddingRight);
        const right = words.getBoundingClientRect().right;
        return right <= end + 0.5 && slot.scrollWidth <= slot.clientWidth ? null : `"${words.textContent}" ends at ${right}, its place at ${end}`;
      });
    assert.equal(page.viewportSize().width, 1280);
    assert.equal(await legendCut(), null);
    assert.match(await page.locator('.qx-chart-quote-facts').textContent(), /Connection error$/);
    await screenshot(page, 'feed-outage-legend-1280-watchlist');
    await page.locator('.qx-side-rail button[aria-label="Trade Desk"]').click();
    await openBench();

    const upAt = Date.now();
    bridge.state.down = false;
    const cameBack = await timesUntil(() => views(page, list), healthy, 'every view back on the live feed', 60_000);
    const after = (times, from) => JSON.stringify(Object.fromEntries(Object.entries(times).map(([k, v]) => [k, v - from])));
    t.diagnostic(`ms from the first refusal to each view failed: ${after(wentDown, downAt)}; from the first answer to each view back: ${after(cameBack, upAt)}`);
    assert.ok(spread(cameBack) <= FEED_POLL_MS + 1_500, `the views came back apart: ${JSON.stringify(cameBack)}`);
    assert.equal((await rowOf(list, BTC)).failed, false);
    await shot('feed-outage-back');
    await list.close();
    await page.close();
  });
});

// A source that answers every request, but never with data: an error status with a JSON
// body, an error page, a body that does not read. It fails as one that refuses does: the
// five views say so within one look of each other, and so does a row that never had a
// price (added while the source fails, with nothing stored), through a minute of it.
describe('a source that answers only with errors', () => {
  const SOL = 'CRYPTO:BRIDGE:SOLUSDT';
  it('every view and a row with no seed say the feed failed through 60 s of HTTP 500, and come back', async (t) => {
    const { page, list, openBench, shot } = await openDesk();
    await openBench();
    let seen = null;
    await until(async () => JSON.stringify((seen = await views(page, list))) === JSON.stringify(HEALTHY), 'a live feed in every view', 60_000).catch(() =>
      assert.deepEqual(seen, HEALTHY),
    );
    await shot('feed-500-live');
    const downAt = Date.now();
    bridge.state.answer = 'http500';
    try {
      await seedWatchlist(page, [BTC, ETH, SOL]);
      const wentDown = await timesUntil(() => views(page, list), FAILED, 'a failed feed in every view', 60_000);
      const { legend: _legend, ...looks } = wentDown;
      assert.ok(spread(looks) <= FEED_POLL_MS + 1_500, `the views failed apart: ${JSON.stringify(wentDown)}`);
      const noSeed = { price: '—', mark: 'ERR', failed: true, stale: false };
      let row = null;
      await until(async () => JSON.stringify((row = await rowOf(list, SOL))) === JSON.stringify(noSeed), 'the row with no seed marked failed', 15_000).catch(() =>
        assert.deepEqual(row, noSeed),
      );
      t.diagnostic(`ms from the first HTTP 500 to each view failed: ${JSON.stringify(Object.fromEntries(Object.entries(wentDown).map(([k, v]) => [k, v - downAt])))}`);
      // Through the minute every view keeps saying it, pictured as it goes.
      for (const at of [20_000, 40_000, 60_000]) {
        await until(() => Date.now() - downAt >= at, `${at / 1000} s of HTTP 500`, at + 5_000);
        assert.deepEqual(await views(page, list), FAILED, `the views at ${at / 1000} s`);
        assert.deepEqual(await rowOf(list, SOL), noSeed, `the row with no seed at ${at / 1000} s`);
        await shot(`feed-500-${at / 1000}s`);
      }
      assert.ok(bridge.state.answered > 0, 'the bridge answered the requests');
    } finally {
      bridge.state.answer = null;
    }
    const upAt = Date.now();
    const cameBack = await timesUntil(() => views(page, list), HEALTHY, 'every view back on the live feed', 60_000);
    t.diagnostic(`ms from the first answer with data to each view back: ${JSON.stringify(Object.fromEntries(Object.entries(cameBack).map(([k, v]) => [k, v - upAt])))}`);
    await until(async () => /^\d/.test((await rowOf(list, SOL))?.price ?? ''), 'the row with no seed priced once the source answers', 60_000);
    await shot('feed-500-back');

    // The other answers that are not data fail the source the same way.
    for (const answer of ['html503', 'notJson']) {
      bridge.state.answer = answer;
      try {
        await timesUntil(() => views(page, list), FAILED, `a failed feed in every view on ${answer}`, 60_000);
      } finally {
        bridge.state.answer = null;
      }
      await timesUntil(() => views(page, list), HEALTHY, `every view back after ${answer}`, 60_000);
    }
    await list.close();
    await page.close();
  });
});

/**
 * Where each pane's words of a failed source are not whole: cut at the end of the quote's
 * place, or below the readout strip that holds it. Empty when every pane says them whole.
 */
const cutFailureWords = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.qx-chart-pane')].flatMap((pane) => {
      const slot = pane.querySelector('.qx-chart-quote');
      const words = slot?.querySelector('.qx-chart-quote-facts');
      if (!slot || !words) return [`${pane.getAttribute('data-pane-id')}: no words`];
      const place = slot.getBoundingClientRect();
      const end = place.right - parseFloat(getComputedStyle(slot).paddingRight);
      const box = words.getBoundingClientRect();
      const strip = slot.closest('.qx-ohlc-bar').getBoundingClientRect();
      const whole = box.right <= end + 0.5 && box.bottom <= strip.bottom + 0.5 && box.bottom <= place.bottom + 0.5 && slot.scrollWidth <= slot.clientWidth;
      return whole ? [] : [`${pane.getAttribute('data-pane-id')}: "${words.textContent}" in ${Math.round(box.width)} px, its place ${Math.round(end - box.left)} px`];
    }),
  );

// Three panes side by side with the watchlist open leave each quote a third of what is
// left: there the words of a failed source take a line of their own rather than be cut.
describe('the words of a failed source in narrow panes', () => {
  it('a three-pane row with the watchlist open says "Connection error" whole at 1440 and 1280 px', async () => {
    const US = 'US:BRIDGE:AAPL';
    const tabs = tabsDoc([paneDoc('p1', BTC, '1m'), paneDoc('p2', US, '1d'), paneDoc('p3', ETH, '1h')]);
    const { page } = await openShell(kit, { tabs, storage: { 'orvex.onboarding.dismissed.v1': '1' } });
    try {
      await page.setViewportSize({ width: 1440, height: 900 });
      await panesReady(page, 3);
      // The side panel opens on the watchlist unless another panel was chosen.
      if ((await page.locator('.qx-wl-columns').count()) === 0) await page.locator('.qx-side-rail button[aria-label="Watchlist"]').click();
      await page.locator('.qx-wl-columns').waitFor();
      bridge.state.down = true;
      const saying = () =>
        page.evaluate(() => [...document.querySelectorAll('.qx-chart-quote-facts')].filter((e) => /Connection error$/.test(e.textContent)).length);
      await until(async () => (await saying()) === 3, 'every pane saying its source failed', 90_000);
      for (const [width, height] of [
        [1440, 900],
        [1280, 800],
      ]) {
        await page.setViewportSize({ width, height });
        await page.waitForTimeout(300);
        assert.deepEqual(await cutFailureWords(page), [], `at ${width} px`);
        await screenshot(page, `feed-outage-three-panes-${width}`);
      }
    } finally {
      bridge.state.down = false;
      await page.close();
    }
  });
});

// The walk: rows of bridge symbols, a minute chart of one of them open long
// enough to store closed minute bars, then closed; the bridge's prices move and the
// program restarts on the same data folder. The row must follow the bridge's day, as a
// daily chart of the same symbol does, and never stand on the minute bar as live.
describe('a restart while the prices move', () => {
  it("a row shows the bridge's day, not a minute bar a chart stored", async (t) => {
    const dataDir = await mkdtemp(join(tmpdir(), 'orvex-quotes-restart-'));
    const storage = { 'orvex.onboarding.dismissed.v1': '1' };
    let first = null;
    let second = null;
    try {
      first = await startUiKit({ bridge: false, env: { ORVEX_DATA_DIR: dataDir } });
      const probe = await first.openPage();
      await enableBridge(probe.page, bridge.url);
      await seedWatchlist(probe.page, [BTC, ETH]);
      await probe.page.close();
      const { page } = await openShell(first, { tabs: tabsDoc([paneDoc('p1', BTC, '1m')]), storage });
      await panesReady(page, 1);
      // The chart's stream stores a minute bar once the minute has closed.
      const minute = 60_000;
      const closedAt = Math.floor(Date.now() / minute) * minute + minute;
      await until(() => Date.now() > closedAt + 8_000, 'a closed minute of the chart', 2 * minute);
      const minuteClose = scriptedBars(BTC, '1m', 2, closedAt)[0].close;
      await page.close();
      assert.equal(await first.close(), 0);
      first = null;

      bridge.state.shift = 7.5;
      const dayClose = bridge.dailyClose(BTC);
      assert.notEqual(dayClose, minuteClose);
      second = await startUiKit({ bridge: false, env: { ORVEX_DATA_DIR: dataDir } });
      const { page: again } = await openShell(second, { tabs: tabsDoc([paneDoc('p1', BTC, '1d')]), storage });
      const openedAt = Date.now();
      await panesReady(again, 1);
      const live = (r, close) => r && r.price === close.toFixed(2) && !r.stale && !r.failed;
      let row = null;
      await until(async () => live((row = await rowOf(again, BTC)), bridge.dailyClose(BTC)), "the bridge's day in the row", 60_000).catch(() =>
        assert.fail(`row ${JSON.stringify(row)}, the day ${bridge.dailyClose(BTC)}, the stored minute ${minuteClose}`),
      );
      t.diagnostic(`the row showed the bridge's day ${Date.now() - openedAt} ms after the page opened`);
      // The same price as the daily chart of the same page, and it follows the bridge.
      const legendPrice = await again.locator('.qx-chart-quote-price').first().textContent();
      assert.equal(Number(legendPrice.replace(/,/g, '')), bridge.dailyClose(BTC));
      await screenshot(again, 'watchlist-after-restart');
      bridge.state.shift = 9;
      await until(async () => live((row = await rowOf(again, BTC)), bridge.dailyClose(BTC)), 'the row moving with the bridge', 60_000).catch(() =>
        assert.fail(`row ${JSON.stringify(row)}, the day ${bridge.dailyClose(BTC)}`),
      );
      await until(async () => live((row = await rowOf(again, ETH)), bridge.dailyClose(ETH)), 'the row never charted', 60_000).catch(() =>
        assert.fail(`row ${JSON.stringify(row)}, the day ${bridge.dailyClose(ETH)}`),
      );
      await again.close();
    } finally {
      bridge.state.shift = 0;
      await first?.close();
      await second?.close();
      await rm(dataDir, { recursive: true, force: true });
    }
  });
});
