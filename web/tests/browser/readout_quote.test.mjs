// The quote in a pane's readout strip beside the chart under it, against the real orvex
// in Chromium and a loopback bridge whose bars run up to the wall clock and that takes
// 2 s to answer each request (a round of a watchlist of twenty takes 40 s): after a flick
// through the watchlist, the strip's last price and day change are the chart's as soon as
// the chart has its bars, and stay so; and with the market shut its session words stay
// as they are from one poll to the next.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { inPage, openShell, paneDoc, panesReady, screenshot, scriptedBars, settle, startUiKit, tabsDoc, until } from './ui_kit.mjs';

/** The watchlist of the flick: more symbols than a slow source answers in a few seconds. */
const FLICK = Array.from({ length: 20 }, (_, i) => `US:NASDAQ:FLK${String.fromCharCode(65 + i)}`);
const PUFA = 'CN:SSE:600000';
const IBM = 'US:NYSE:IBM';
const SLOW_MS = 2_000;

const record = (id) => {
  const market = id.split(':')[0];
  return {
    id,
    displayName: id.split(':')[2],
    meta: { market, timezone: market === 'CN' ? 'Asia/Shanghai' : 'America/New_York', pricePrecision: 2, tickSize: 0.01, sessions: [], supportsAdjustment: false },
  };
};

/** A bridge of the kit's scripted bars up to now, answering every bars request after SLOW_MS. */
async function startSlowBridge() {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = url.searchParams;
    const reply = (body) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (url.pathname === '/symbols') return reply([...FLICK, PUFA, IBM].map(record));
    if (url.pathname === '/studies') return reply({ studies: [], markers: [] });
    if (url.pathname !== '/bars') return reply([]);
    const end = q.has('end_time') ? Math.min(Number(q.get('end_time')), Date.now()) : Date.now();
    const start = q.has('start_time') ? Number(q.get('start_time')) : -Infinity;
    const bars = scriptedBars(q.get('symbol') ?? '', q.get('timeframe'), Number(q.get('limit') ?? 500), end).filter((b) => b.time >= start);
    setTimeout(() => reply(bars), SLOW_MS);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

let kit;
let bridge;

before(async () => {
  bridge = await startSlowBridge();
  kit = await startUiKit({ bridge: false });
  const probe = await kit.openPage();
  for (const id of ['bridge-us', 'bridge-cn']) {
    await inPage(probe.page, (p, [providerId, url]) => p.invoke('update_provider_config', { providerId, enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }), [id, bridge.url]);
  }
  await probe.page.close();
});

after(async () => {
  await kit?.close();
  await bridge?.close();
});

/** Makes `symbols` the one watchlist group, the one Space walks. */
async function watchOnly(symbols) {
  const probe = await kit.openPage();
  await inPage(probe.page, async (p, list) => {
    const existing = await p.invoke('list_watchlist_groups');
    await p.invoke('save_watchlist_group', { group: { id: 'wl-readout', name: 'Readout', sortOrder: 0, symbols: list, updatedAtMs: 1 }, sourceWindowId: 'test' });
    for (const g of existing) if (g.id !== 'wl-readout') await p.invoke('delete_watchlist_group', { groupId: g.id, sourceWindowId: 'test' });
  }, symbols);
  await probe.page.close();
}

const shell = (symbolId) => openShell(kit, { tabs: tabsDoc([paneDoc('p1', symbolId, '1d')]), storage: { 'orvex.onboarding.dismissed.v1': '1' } });

/**
 * The readout strip of the first pane, read from outside: the pane's symbol and feed, the
 * chart's last close and change (the strip's C and change cells, with no crosshair on the
 * chart they show the newest bar) and the quote's last price, day change and session words.
 */
const strip = (page) =>
  page.evaluate(() => {
    const pane = document.querySelector('.qx-chart-pane');
    const text = (sel) => pane?.querySelector(sel)?.textContent?.trim() ?? null;
    return {
      symbol: pane?.getAttribute('data-symbol'),
      feed: pane?.getAttribute('data-feed-status'),
      close: text('[data-cell="c"]'),
      change: text('[data-cell="chg"]'),
      last: text('.qx-chart-quote-price'),
      day: text('.qx-chart-quote-change'),
      facts: text('.qx-chart-quote-facts'),
    };
  });

/** Whether the quote says what the chart shows: its last close, and the day's change of a daily chart. */
const agrees = (s) => s.close !== '--' && s.last === s.close && s.day === `Day ${s.change.replace('-', '\u2212')}`;

describe('the readout after a flick through a watchlist on a slow source', () => {
  it("shows the chart's last close and day change once the chart has its bars, and keeps them", async () => {
    await watchOnly(FLICK);
    const { page, problems } = await shell(FLICK[0]);
    await panesReady(page, 1);
    await page.mouse.move(2, 2);
    // Space 19 times, faster than the source answers: every load but the last is superseded.
    for (let i = 0; i < 19; i++) {
      await page.keyboard.press('Space');
      await page.waitForTimeout(60);
    }
    const target = FLICK[19 % FLICK.length];
    await until(async () => {
      const s = await strip(page);
      return s.symbol === target && !['LOADING', null].includes(s.feed) && s.close !== '--';
    }, `the chart of ${target}`, 90_000);
    // The strip takes the chart's bars at the next readout: a moment, not a quote round.
    let seen = await settle(async () => {
      const s = await strip(page);
      return agrees(s) ? s : null;
    }, 3_000);
    assert.ok(seen, `the quote beside the loaded chart: ${JSON.stringify(await strip(page))}`);
    // And it keeps saying so while the live polls and the watchlist's rounds come in.
    const read = [];
    for (let t = 0; t < 20; t++) {
      await page.waitForTimeout(500);
      seen = await strip(page);
      read.push(seen);
    }
    const apart = read.filter((s) => !agrees(s));
    assert.deepEqual(apart, [], `the quote and the chart apart: ${JSON.stringify(apart.slice(0, 3))}`);
    await screenshot(page, 'readout-after-slow-flick');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

/** Minutes since midnight in a zone, and whether it is a weekday there. */
function localClock(zone, t = Date.now()) {
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat('en-US', { timeZone: zone, hourCycle: 'h23', weekday: 'short', hour: '2-digit', minute: '2-digit' })
      .formatToParts(t)
      .map((p) => [p.type, p.value]),
  );
  return { minute: Number(parts.hour) * 60 + Number(parts.minute), weekday: !['Sat', 'Sun'].includes(parts.weekday) };
}

/**
 * A daily pane of a market that is shut now, with some minutes to spare: the A-share
 * market outside 09:15-15:00 Shanghai, else (while it trades) the US one, which is shut
 * from 20:00 to 04:00 New York. The core reads the machine's clock.
 */
function shutMarket() {
  const cn = localClock('Asia/Shanghai');
  if (!cn.weekday || cn.minute < 9 * 60 || cn.minute > 15 * 60 + 15) return { symbol: PUFA, zone: 'Asia/Shanghai' };
  return { symbol: IBM, zone: 'America/New_York' };
}

describe("the readout's session words with the market shut", () => {
  it('stay the same from one live poll and quote round to the next', async () => {
    const { symbol } = shutMarket();
    await watchOnly([symbol]);
    const { page, problems } = await shell(symbol);
    await panesReady(page, 1);
    await page.mouse.move(2, 2);
    await until(async () => (await strip(page)).facts !== null, 'the quote of the chart', 30_000);
    // The chart's live poll and the watchlist's quote rounds both write the quote, each
    // every few seconds. Read every quarter of a second for 12 s.
    const said = [];
    for (let t = 0; t < 48; t++) {
      said.push((await strip(page)).facts);
      await page.waitForTimeout(250);
    }
    const changes = said.filter((s, i) => i > 0 && s !== said[i - 1]).length;
    assert.equal(changes, 0, `the session words changed ${changes} times: ${[...new Set(said)].join(' | ')}`);
    assert.equal(said[0], 'Regular · Closed', `${symbol}'s session words`);
    await screenshot(page, 'readout-session-market-shut');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
