// Charts, quotes and detection of a local bridge as a user meets them: the real orvex in
// Chromium against a loopback bridge that serves what data tools export (weekday-only
// daily bars stamped 00:00 UTC, hourly bars of the regular session, symbols on the real
// exchanges) and has no quote route.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { inPage, openShell, paneDoc, screenshot, startUiKit, tabsDoc } from './ui_kit.mjs';

const DAY = 86_400_000;
const HOUR = 3_600_000;
const AAPL = 'US:NASDAQ:AAPL';
const MSFT = 'US:NASDAQ:MSFT';
/** A daily series with a missing trading day. */
const GAPPY = 'US:BRIDGE:GAPPY';

/** America/New_York's offset from UTC at a time, in ms (-5 h in winter, -4 h in summer). */
function newYorkOffset(t) {
  const name = new Intl.DateTimeFormat('en-US', { timeZone: 'America/New_York', timeZoneName: 'longOffset' })
    .formatToParts(new Date(t))
    .find((p) => p.type === 'timeZoneName').value;
  const m = /GMT([+-])(\d{2}):(\d{2})/.exec(name);
  return m ? (m[1] === '-' ? -1 : 1) * (Number(m[2]) * HOUR + Number(m[3]) * 60_000) : 0;
}
const weekday = (day) => ![0, 6].includes(new Date(day * DAY).getUTCDay());

/** The last `n` weekdays up to today (UTC dates), newest first. */
function recentWeekdays(n) {
  const out = [];
  for (let d = Math.floor(Date.now() / DAY); out.length < n; d--) if (weekday(d)) out.push(d);
  return out;
}

const price = (k) => +(150 + 10 * Math.sin(k / 9) + 2 * Math.sin(k / 2)).toFixed(2);
const bar = (time, k) => {
  const close = price(k);
  const open = price(k - 1);
  return { time, open, high: Math.max(open, close) + 0.5, low: Math.min(open, close) - 0.5, close, volume: 1000 + (k % 7) * 100 };
};

const hourBar = (time, d, k) => {
  const from = price(d - 1);
  const step = (price(d) - from) / 7;
  const open = +(from + k * step).toFixed(2);
  const close = +(from + (k + 1) * step).toFixed(2);
  return { time, open, high: Math.max(open, close) + 0.2, low: Math.min(open, close) - 0.2, close, volume: 500 + k * 50 };
};

/** Weekday daily bars at 00:00 UTC of their date for the last 400 days, without `missing`. */
function dailyBars(missing = new Set()) {
  const today = Math.floor(Date.now() / DAY);
  const out = [];
  for (let d = today - 400; d <= today; d++) if (weekday(d) && !missing.has(d)) out.push(bar(d * DAY, d));
  return out;
}

/** Hourly bars of the regular session (09:30 to 15:30 New York) up to now, without the days in `missing`. */
function hourlyBars(missing = new Set()) {
  const today = Math.floor(Date.now() / DAY);
  const out = [];
  for (let d = today - 60; d <= today; d++) {
    if (!weekday(d) || missing.has(d)) continue;
    const open = d * DAY + 9.5 * HOUR - newYorkOffset(d * DAY + 12 * HOUR);
    // From the day before's close to the day's own, so the last hour closes at the daily close.
    for (let k = 0; k < 7; k++) if (open + k * HOUR <= Date.now()) out.push(hourBar(open + k * HOUR, d, k));
  }
  return out;
}

const symbolRecord = (id, displayName) => ({
  id,
  displayName,
  meta: { market: 'US', timezone: 'America/New_York', pricePrecision: 2, tickSize: 0.01, sessions: [], supportsAdjustment: false },
});

/**
 * A loopback bridge: /symbols, /bars (honouring limit, start_time and end_time) and
 * /actions; no quote route. `symbols` are the ones it lists, `series(symbol, timeframe)`
 * the bars it holds. Every request is recorded.
 */
async function startBridge({ symbols, series }) {
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = Object.fromEntries(url.searchParams);
    requests.push({ path: url.pathname, query: q });
    const reply = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (url.pathname === '/symbols') return reply(200, symbols.filter((s) => !q.market || s.meta.market === q.market));
    if (url.pathname === '/actions') return reply(200, []);
    if (url.pathname !== '/bars') return reply(404, { error: 'unknown endpoint' });
    const start = q.start_time ? Number(q.start_time) : -Infinity;
    const end = q.end_time ? Number(q.end_time) : Infinity;
    const kept = series(q.symbol, q.timeframe).filter((b) => b.time >= start && b.time <= end);
    return reply(200, kept.slice(Math.max(0, kept.length - Number(q.limit ?? 300))));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

let kit;
let bridge;
// The third most recent weekday: its daily bar is missing for GAPPY, its session for AAPL 1h.
const gapDay = recentWeekdays(3)[2];

before(async () => {
  bridge = await startBridge({
    symbols: [symbolRecord(AAPL, 'Apple Inc.'), symbolRecord(MSFT, 'Microsoft'), symbolRecord(GAPPY, 'Gappy Demo')],
    series: (symbol, timeframe) => {
      if (timeframe === '1d') return dailyBars(symbol === GAPPY ? new Set([gapDay]) : new Set());
      if (timeframe === '1h') return hourlyBars(symbol === AAPL ? new Set([gapDay]) : new Set());
      return [];
    },
  });
  kit = await startUiKit({ bridge: false });
  const probe = await kit.openPage();
  await inPage(probe.page, (p, url) => p.invoke('update_provider_config', { providerId: 'bridge-us', enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }), bridge.url);
  await probe.page.close();
});

after(async () => {
  await kit?.close();
  await bridge?.close();
});

/** The main window on a fresh profile showing one pane; the first-start offer is dismissed. */
const shell = (symbolId, timeframe) =>
  openShell(kit, { tabs: tabsDoc([paneDoc('p1', symbolId, timeframe)]), storage: { 'orvex.onboarding.dismissed.v1': '1' } });
const paneStatus = (page) => page.locator('.qx-chart-pane').first().getAttribute('data-feed-status');
async function settled(page) {
  await page.waitForFunction(() => !['LOADING', null].includes(document.querySelector('.qx-chart-pane')?.getAttribute('data-feed-status') ?? null), null, {
    timeout: 60_000,
  });
}
async function bannerText(page) {
  const banner = page.locator('.qx-pane-error-banner');
  return (await banner.count()) > 0 ? banner.innerText() : null;
}

describe('charts from a local bridge', () => {
  it('a US daily chart of weekday bars stamped 00:00 UTC loads; a missing trading day is told by its date', async () => {
    const { page } = await shell(AAPL, '1d');
    await settled(page);
    assert.equal(await bannerText(page), null);
    assert.notEqual(await paneStatus(page), 'ERROR');
    await screenshot(page, 'bridge-us-daily');
    await page.close();

    const gappy = await shell(GAPPY, '1d');
    await gappy.page.locator('.qx-chart-pane[data-feed-status="ERROR"]').waitFor({ timeout: 60_000 });
    const text = await bannerText(gappy.page);
    const missing = new Date((gapDay - (new Date((gapDay - 1) * DAY).getUTCDay() === 0 ? 3 : 1)) * DAY).toISOString().slice(0, 10);
    assert.match(text, new RegExp(`incomplete candle history: Missing regular-session candles after ${missing}$`));
    assert.doesNotMatch(text, /\d{12}/, 'no epoch milliseconds in the message');
    await screenshot(gappy.page, 'bridge-us-daily-missing-day');
    await gappy.page.close();
  });

  it('AAPL 1h whose earlier history is refused says why and what to do, through zoom and pan', async () => {
    const { page, commands } = await shell(AAPL, '1h');
    // The bars after the missing session are shown; the page before them is refused.
    const notice = page.locator('.qx-pane-history-notice');
    await notice.waitFor({ timeout: 60_000 });
    const text = await notice.locator('.qx-pane-history-text').innerText();
    assert.match(text, /^Earlier history refused: incomplete candle history: Missing regular-session candles after \d{4}-\d{2}-\d{2} 15:30 America\/New_York$/);
    assert.match(await notice.locator('.qx-pane-history-hint').innerText(), /Fill them in at the source, or choose another source under Data Sources\. Trying again in \d+ s\./);
    await screenshot(page, 'bridge-us-1h-history-refused');

    // Zoom out with the wheel and drag right: the chart keeps its bars and the notice.
    const canvas = page.locator('.qx-chart-pane-canvas');
    const box = await canvas.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 6; i++) await page.mouse.wheel(0, 240);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 60, box.y + box.height / 2, { steps: 10 });
    await page.mouse.up();
    await page.waitForTimeout(1_500);
    assert.notEqual(await paneStatus(page), 'ERROR');
    assert.equal(await notice.count(), 1);
    await screenshot(page, 'bridge-us-1h-after-zoom-and-pan');

    // Retry now asks again at once; Data Sources opens the manager on the US tab.
    const asked = commands.count('fetch_earlier_chart_page');
    await notice.getByRole('button', { name: 'Retry now' }).click();
    const end = Date.now() + 20_000;
    while (commands.count('fetch_earlier_chart_page') === asked && Date.now() < end) await page.waitForTimeout(50);
    assert.ok(commands.count('fetch_earlier_chart_page') > asked, 'Retry now sent another earlier page');
    await notice.getByRole('button', { name: 'Data Sources' }).click();
    await page.locator('.qx-ds-header').waitFor({ timeout: 20_000 });
    await page.close();
  });
});

describe('watchlist prices of a bridge without quotes', () => {
  it('come from the newest daily bars', async () => {
    const { page } = await shell(AAPL, '1d');
    // The only group: MSFT, which no chart shows, so nothing of it is cached.
    await inPage(page, async (p, symbols) => {
      const existing = await p.invoke('list_watchlist_groups');
      await p.invoke('save_watchlist_group', { group: { id: 'wl-bridge', name: 'Bridge', sortOrder: 0, symbols, updatedAtMs: 1 }, sourceWindowId: 'test' });
      for (const g of existing) if (g.id !== 'wl-bridge') await p.invoke('delete_watchlist_group', { groupId: g.id, sourceWindowId: 'test' });
    }, [MSFT]);
    await page.reload();
    const cell = page.locator(`.qx-wl-row[data-symbol="${MSFT}"] .qx-wl-price`);
    await cell.waitFor({ timeout: 60_000 });
    await page.waitForFunction((sel) => /\d/.test(document.querySelector(sel)?.textContent ?? ''), `.qx-wl-row[data-symbol="${MSFT}"] .qx-wl-price`, { timeout: 60_000 });
    const today = Math.floor(Date.now() / DAY);
    let newest = today;
    while (!weekday(newest)) newest--;
    assert.equal(await cell.innerText(), price(newest).toFixed(2));
    assert.match(await page.locator(`.qx-wl-row[data-symbol="${MSFT}"] .qx-wl-change`).innerText(), /^[+\u2212]?\d+\.\d{2}%$/);
    await screenshot(page, 'bridge-watchlist-prices');
    await page.close();
  });
});

describe('connecting a bridge whose symbols are on the real exchanges', () => {
  it('is refused at once with what a bridge must answer, and the bridge tab documents the replies', async () => {
    const { page, commands } = await shell(AAPL, '1d');
    const manager = page.locator('.qx-ds-modal');
    await page.locator('.qx-topbar .qx-settings-btn').click();
    await page.locator('.qx-settings-popover [data-entry="data-sources"]').click();
    await manager.waitFor();
    await manager.locator('.qx-ds-tab[data-tab="BRIDGE"]').click();
    const replies = manager.locator('.qx-bridge-replies');
    for (const route of ['GET /symbols?q=', 'GET /bars?symbol=', 'GET /actions?symbol=', '"exDateUtcMs"', '"supportsAdjustment"', 'exchange BRIDGE'])
      assert.ok((await replies.textContent()).includes(route), route);

    // A bridge of its own: the same data, its symbols all on NASDAQ.
    const listed = await startBridge({ symbols: [symbolRecord(AAPL, 'Apple Inc.'), symbolRecord(MSFT, 'Microsoft')], series: () => [] });
    try {
      const form = manager.locator('.qx-ds-bridge-form');
      const banner = manager.locator('.qx-ds-action-error span');
      for (const [market, label] of [['US', 'US'], ['CN', 'A-SHARE']]) {
        await form.getByRole('button', { name: label, exact: true }).click();
        await form.locator('input[name=bridgeUrl]').fill(listed.url);
        const asked = commands.count('add_market_api');
        const started = Date.now();
        await form.getByRole('button', { name: 'Connect & Enable' }).click();
        await banner.filter({ hasText: `/symbols?market=${market},` }).waitFor({ timeout: 30_000 });
        const took = Date.now() - started;
        assert.equal(commands.count('add_market_api'), asked + 1);
        const text = await banner.textContent();
        assert.match(text, new RegExp(`answered /symbols\\?market=${market}, but lists no ${market} symbol on exchange BRIDGE`), text);
        assert.match(text, new RegExp(`${market}:BRIDGE:DEMO`));
        // Refused on the listing alone: a detection that went on to wait for a probe would
        // take its 6 s limit (the bound is that limit, not a speed: a busy machine is slow).
        assert.ok(took < 6_000, `${market} detection answered after ${took} ms`);
        await banner.scrollIntoViewIfNeeded();
        await screenshot(page, `bridge-refused-${market.toLowerCase()}`);
      }
      await replies.scrollIntoViewIfNeeded();
      await screenshot(page, 'bridge-tab-replies');
    } finally {
      await listed.close();
    }
    await page.close();
  });
});
