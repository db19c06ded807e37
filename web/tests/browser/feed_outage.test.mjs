// A data source that goes down and comes back, as the user meets it: the real orvex in
// Chromium against a loopback bridge that drops every connection unanswered for a while.
// The top bar's pill, the pane legend's line, the plan card and the workbench's note are
// read together: while the source fails they all say the feed failed, and once it
// answers again they all say it is back. Before the core counts the source as failing
// (its failures have lasted 15 s) the feed has had bars: no view says it waits for them.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { inPage, openShell, paneDoc, panesReady, screenshot, scriptedBars, startUiKit, tabsDoc, until } from './ui_kit.mjs';

const BTC = 'CRYPTO:BRIDGE:BTCUSDT';

/** A bridge of bars up to the wall clock that, while `down`, drops every connection. */
async function startFlakyBridge() {
  const state = { down: false, dropped: 0 };
  const server = createServer((req, res) => {
    if (state.down) {
      state.dropped += 1;
      req.socket.destroy();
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
      return reply(200, scriptedBars(q.get('symbol') ?? '', q.get('timeframe'), Number(q.get('limit') ?? 500), end).filter((b) => b.time >= start));
    }
    if (url.pathname === '/studies') return reply(200, { studies: [], markers: [] });
    return reply(200, []);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { state, url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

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

before(async () => {
  bridge = await startFlakyBridge();
  kit = await startUiKit({ bridge: false });
  const probe = await kit.openPage();
  await inPage(
    probe.page,
    (p, u) => p.invoke('update_provider_config', { providerId: 'bridge-crypto', enabled: true, apiKey: null, clearApiKey: false, endpointUrl: u }),
    bridge.url,
  );
  await inPage(probe.page, (p, pl) => p.invoke('save_trade_plan', { plan: pl, expectedRevision: null, restart: false }), plan);
  await probe.page.close();
});

after(async () => {
  await kit?.close();
  await bridge?.close();
});

/** What the four views say about the feed, read in one go. */
const views = (page) =>
  page.evaluate(() => {
    const text = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent.trim()).join(' | ');
    return {
      pill: text('.qx-latency-val'),
      legend: text('.qx-chart-quote-facts'),
      card: text('.qx-plan-card[data-plan-id="outage-plan"] .qx-pc-status'),
      note: text('dialog.pw-dialog .pw-status-note'),
    };
  });

describe('a source that goes down and comes back', () => {
  it('every view says the feed failed while it is down, and that it is back once it answers', async () => {
    const { page } = await openShell(kit, { tabs: tabsDoc([paneDoc('p1', BTC, '1m')]), storage: { 'orvex.onboarding.dismissed.v1': '1' } });
    await panesReady(page, 1);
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
      await openBench();
    };
    await openBench();
    const healthy = { pill: 'Connected', legend: '24/7', card: 'Armed', note: '' };
    let seen = null;
    const showing = (want) => async () => {
      seen = await views(page);
      return JSON.stringify(seen) === JSON.stringify(want);
    };
    await until(showing(healthy), 'a live feed in every view', 60_000).catch(() => assert.deepEqual(seen, healthy));

    bridge.state.down = true;
    // The core calls a source failed once its failures have lasted 15 s; the page lists
    // its plans every 3 s. The bound only decides how long a missing state takes to fail.
    const failed = { pill: 'ERR', legend: '24/7 · Connection error', card: 'No data', note: 'Market data unavailable.' };
    // Every state the views held (read the same twice running: one view may follow
    // another a frame later) from the first dropped request until they all said the feed
    // failed. Those seconds are long enough for the plan list to be read again.
    const meanwhile = new Map();
    let previous = null;
    const failedOrNoted = async () => {
      const dropped = bridge.state.dropped > 0;
      const done = await showing(failed)();
      const key = JSON.stringify(seen);
      if (dropped && !done && key === previous) meanwhile.set(key, seen);
      previous = key;
      return done;
    };
    await until(failedOrNoted, 'a failed feed in every view', 90_000).catch(() => assert.deepEqual(seen, failed));
    const states = [...meanwhile.values()];
    assert.ok(states.length > 0, 'the views were read during the first failures');
    for (const v of states) {
      // Waiting (SYNC, "Waiting") is for a feed whose first bars are on their way.
      assert.notEqual(v.pill, 'SYNC', `pill during the first failures: ${JSON.stringify(states)}`);
      assert.notEqual(v.card, 'Waiting', `plan card during the first failures: ${JSON.stringify(states)}`);
      assert.notEqual(v.note, 'Waiting for market data.', `workbench during the first failures: ${JSON.stringify(states)}`);
      // The legend names an error only while the pill says the feed failed.
      if (v.legend.includes('Connection error')) assert.equal(v.pill, 'ERR', `legend and pill apart: ${JSON.stringify(states)}`);
    }
    assert.ok(
      states.some((v) => JSON.stringify(v) === JSON.stringify(healthy)),
      `the feed said what it had before it counted as failing: ${JSON.stringify(states)}`,
    );
    await shot('feed-outage-down');
    assert.deepEqual(await views(page), failed, 'the failed feed as the workbench opens again');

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

    bridge.state.down = false;
    await until(showing(healthy), 'every view back on the live feed', 60_000).catch(() => assert.deepEqual(seen, healthy));
    await shot('feed-outage-back');
  });
});
