// Charts, quotes and detection of a local bridge as a user meets them: the real orvex in
// Chromium against a loopback bridge that serves what data tools export (weekday-only
// daily bars stamped 00:00 UTC, hourly bars of the regular session and no minute bars,
// symbols on the real exchanges), answers 404 for symbols it does not list, and has no
// quote route.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { inPage, openShell, paneDoc, screenshot, settle, startUiKit, tabsDoc, until } from './ui_kit.mjs';

const DAY = 86_400_000;
const HOUR = 3_600_000;
const AAPL = 'US:NASDAQ:AAPL';
const MSFT = 'US:NASDAQ:MSFT';
const PING_AN = 'CN:SSE:601318';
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
/** MSFT is listed with 3 decimals and a tick of 0.001; its prices use the third one. */
const MSFT_OFFSET = 0.004;
const priceOf = (symbol, k) => (symbol === MSFT ? +(price(k) + MSFT_OFFSET).toFixed(3) : price(k));
const bar = (time, k, offset = 0) => {
  const close = +(price(k) + offset).toFixed(3);
  const open = +(price(k - 1) + offset).toFixed(3);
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
function dailyBars(missing = new Set(), offset = 0) {
  const today = Math.floor(Date.now() / DAY);
  const out = [];
  for (let d = today - 400; d <= today; d++) if (weekday(d) && !missing.has(d)) out.push(bar(d * DAY, d, offset));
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

const symbolRecord = (id, displayName, meta = {}) => ({
  id,
  displayName,
  meta: { market: 'US', timezone: 'America/New_York', pricePrecision: 2, tickSize: 0.01, sessions: [], supportsAdjustment: false, ...meta },
});
const CN_META = { market: 'CN', timezone: 'Asia/Shanghai' };

/**
 * A loopback bridge: /symbols, /bars (honouring limit, start_time and end_time) and
 * /actions; no quote route. `symbols` are the ones it lists, `series(symbol, timeframe)`
 * the bars it holds; bars of a symbol it does not list are refused with 404, and bars
 * that `busy(query)` names with 503. While `listsOnEmptyQuery` is false it answers a
 * search with an empty `q` by an empty list, as a bridge may (it lists its symbols for a
 * query and for the detection). Every request is recorded.
 */
async function startBridge({ symbols, series, busy = () => false }) {
  const requests = [];
  // `refusedTimeframes` are answered 400, as a bridge refuses what its data tool does not
  // export; bars of `failingSymbols` fail with 500.
  const state = { listsOnEmptyQuery: true, refusedTimeframes: new Set(), failingSymbols: new Set() };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = Object.fromEntries(url.searchParams);
    requests.push({ path: url.pathname, query: q });
    const reply = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (url.pathname === '/symbols') {
      if (q.q === '' && !state.listsOnEmptyQuery) return reply(200, []);
      const text = (q.q ?? '').toUpperCase();
      return reply(200, symbols.filter((s) => (!q.market || s.meta.market === q.market) && s.id.includes(text)));
    }
    if (url.pathname === '/actions') return reply(200, []);
    if (url.pathname === '/bars' && symbols.some((s) => s.id === q.symbol) && busy(q)) return reply(503, { error: 'busy' });
    if (url.pathname !== '/bars') return reply(404, { error: 'unknown endpoint' });
    if (!symbols.some((s) => s.id === q.symbol)) return reply(404, { error: `unknown symbol ${q.symbol}` });
    if (state.refusedTimeframes.has(q.timeframe)) return reply(400, { error: `timeframe ${q.timeframe} not supported` });
    if (state.failingSymbols.has(q.symbol)) return reply(500, { error: 'internal error' });
    const start = q.start_time ? Number(q.start_time) : -Infinity;
    const end = q.end_time ? Number(q.end_time) : Infinity;
    const kept = series(q.symbol, q.timeframe).filter((b) => b.time >= start && b.time <= end);
    return reply(200, kept.slice(Math.max(0, kept.length - Number(q.limit ?? 300))));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    state,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

let kit;
let bridge;
// The third most recent weekday: its daily bar is missing for GAPPY, its session for AAPL 1h.
const gapDay = recentWeekdays(3)[2];

before(async () => {
  bridge = await startBridge({
    symbols: [
      symbolRecord(AAPL, 'Apple Inc.'),
      symbolRecord(MSFT, 'Microsoft', { pricePrecision: 3, tickSize: 0.001 }),
      symbolRecord(GAPPY, 'Gappy Demo'),
      symbolRecord(PING_AN, '中国平安', CN_META),
    ],
    series: (symbol, timeframe) => {
      if (timeframe === '1d') return dailyBars(symbol === GAPPY ? new Set([gapDay]) : new Set(), symbol === MSFT ? MSFT_OFFSET : 0);
      if (timeframe === '1h') return hourlyBars(symbol === AAPL ? new Set([gapDay]) : new Set());
      return [];
    },
  });
  kit = await startUiKit({ bridge: false });
  const probe = await kit.openPage();
  for (const providerId of ['bridge-us', 'bridge-cn']) {
    await inPage(
      probe.page,
      (p, [id, url]) => p.invoke('update_provider_config', { providerId: id, enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }),
      [providerId, bridge.url],
    );
  }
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
    await settle(() => commands.count('fetch_earlier_chart_page') > asked, 20_000);
    assert.ok(commands.count('fetch_earlier_chart_page') > asked, 'Retry now sent another earlier page');
    await notice.getByRole('button', { name: 'Data Sources' }).click();
    await page.locator('.qx-ds-header').waitFor({ timeout: 20_000 });
    await page.close();
  });

  it('an hourly chart of a bridge without minute bars says that its feed is live', async () => {
    const asked = bridge.requests.length;
    const { page } = await shell(AAPL, '1h');
    const pane = page.locator('.qx-chart-pane').first();
    // It polls every 2 s once the bars are shown; before, it waited for ever in LOADING.
    await page
      .waitForFunction(() => !['LOADING', null].includes(document.querySelector('.qx-chart-pane')?.getAttribute('data-feed-status') ?? null), null, {
        timeout: 60_000,
      })
      .catch(() => undefined);
    const polled = bridge.requests.slice(asked).filter((r) => r.path === '/bars' && r.query.symbol === AAPL);
    assert.equal(await pane.getAttribute('data-feed-status'), 'POLL', JSON.stringify(polled.map((r) => r.query)));
    assert.notEqual(await page.locator('.qx-topbar .qx-latency-pill').getAttribute('data-status'), 'LOADING', 'the top bar no longer says SYNC');
    // Live bars come from the bridge's own hourly bars, not from minutes it does not keep.
    assert.ok(polled.some((r) => r.query.timeframe === '1h' && r.query.limit === '3'), JSON.stringify(polled.map((r) => r.query)));
    assert.ok(!polled.some((r) => r.query.timeframe === '1m'), 'no minute bars asked');
    await screenshot(page, 'bridge-us-1h-live');
    await page.close();
  });
});

/**
 * In the page: how many pixels of the pane's price axis (the scene's right edge above the
 * time axis, inside its border) differ from the axis background, as price labels do.
 */
function axisInk() {
  const c = document.querySelector('.qx-chart-pane canvas[data-surface=scene]');
  const scale = c.width / c.getBoundingClientRect().width;
  const x0 = Math.round(c.width - 76 * scale);
  const y1 = Math.round(c.height - 40 * scale);
  const d = c.getContext('2d').getImageData(x0, 0, c.width - x0 - Math.round(4 * scale), y1).data;
  const [r, g, b] = [d[0], d[1], d[2]];
  let n = 0;
  for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - r) + Math.abs(d[i + 1] - g) + Math.abs(d[i + 2] - b) > 48) n++;
  return n;
}

describe('a pane whose new load fails', () => {
  it('shows no prices of what it showed before, and a timeframe the bridge refuses reads as one', async () => {
    bridge.state.refusedTimeframes = new Set(['15m', '5m', '4h']);
    try {
      const { page } = await shell(AAPL, '1d');
      await settled(page);
      await page.mouse.move(5, 5);
      await page.waitForTimeout(300);
      assert.ok((await page.evaluate(axisInk)) > 200, 'the loaded chart labels its price axis');

      // A timeframe the bridge does not serve: said so, no network fault, and an empty axis.
      await page.locator('.qx-tf-btn', { hasText: /^4h$/ }).click();
      await page.locator('.qx-chart-pane[data-feed-status="ERROR"]').waitFor({ timeout: 60_000 });
      // The source by the name the screens give it, not by its id.
      assert.equal(await page.locator('.qx-chart-pane-error').innerText(), "provider 'Local bridge' does not support timeframe 4h");
      // The refusal is the pane's: the top bar's pill tells the source, which answers.
      await page.locator('.qx-latency-pill[data-status="LIVE"] .qx-latency-val', { hasText: 'Connected' }).waitFor({ timeout: 15_000 });
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(axisInk), 0, 'no price labels of the daily chart');
      await screenshot(page, 'bridge-us-refused-timeframe');
      const statuses = await inPage(page, (p) => p.invoke('list_provider_statuses', {}));
      const us = statuses.find((s) => s.id === 'bridge-us');
      assert.equal(us.lastError ?? null, null, 'the bridge still counts as working');

      // Back on the daily chart, then a symbol whose bars fail: again nothing of AAPL.
      await page.locator('.qx-tf-btn', { hasText: /^1D$|^1d$/ }).click();
      await settled(page);
      await page.waitForFunction(() => document.querySelector('.qx-chart-pane')?.getAttribute('data-feed-status') !== 'ERROR', null, { timeout: 60_000 });
      bridge.state.failingSymbols = new Set([MSFT]);
      await page.keyboard.press('Control+k');
      await page.locator('.qx-search-row').first().waitFor({ timeout: 30_000 });
      await page.keyboard.type('MSFT');
      await page.locator(`.qx-search-row[data-symbol="${MSFT}"]`).click();
      await page.locator(`.qx-chart-pane[data-symbol="${MSFT}"][data-feed-status="ERROR"]`).waitFor({ timeout: 60_000 });
      assert.equal(await page.locator('.qx-chart-pane-error').innerText(), 'upstream network error: Bridge HTTP 500 Internal Server Error');
      await page.mouse.move(5, 5);
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(axisInk), 0, 'no price labels of AAPL over the error of MSFT');
      await screenshot(page, 'bridge-us-failed-symbol-switch');
      await page.close();
    } finally {
      bridge.state.refusedTimeframes = new Set();
      bridge.state.failingSymbols = new Set();
    }
  });
});

describe('the core\'s words on a Chinese screen', () => {
  it('reads a timeframe the bridge refuses in Chinese', async () => {
    bridge.state.refusedTimeframes = new Set(['15m']);
    try {
      const { page } = await openShell(kit, { tabs: tabsDoc([paneDoc('p1', PING_AN, '15m')]), storage: { 'orvex.onboarding.dismissed.v1': '1' }, locale: 'zh' });
      await page.locator('.qx-chart-pane[data-feed-status="ERROR"]').waitFor({ timeout: 60_000 });
      assert.equal(await page.locator('.qx-pane-error-banner').textContent(), "行情错误: 数据源 '本机桥接' 不支持 15m 周期");
      await page.locator('.qx-latency-pill .qx-latency-val', { hasText: '已连接' }).waitFor({ timeout: 15_000 });
      assert.equal(await page.locator('.qx-latency-pill.err').count(), 0, 'no ERR for a refused timeframe');
      await screenshot(page, 'bridge-cn-refused-timeframe-zh');
      await page.close();
    } finally {
      bridge.state.refusedTimeframes = new Set();
    }
  });
});

describe('watchlist prices of a bridge without quotes', () => {
  it('come from the newest daily bars, for symbols never charted and whatever the bridge answers for the others', async () => {
    // The catalog gives the rows their decimals.
    bridge.state.listsOnEmptyQuery = true;
    const { page } = await shell(AAPL, '1d');
    // The only group, in the order of the default lists: symbols the bridge does not
    // list (it refuses their bars) before MSFT and 601318, which no chart shows, so
    // nothing of them is cached.
    const listed = ['US:NASDAQ:NVDA', MSFT, 'CN:SSE:600519', PING_AN];
    await inPage(page, async (p, symbols) => {
      const existing = await p.invoke('list_watchlist_groups');
      await p.invoke('save_watchlist_group', { group: { id: 'wl-bridge', name: 'Bridge', sortOrder: 0, symbols, updatedAtMs: 1 }, sourceWindowId: 'test' });
      for (const g of existing) if (g.id !== 'wl-bridge') await p.invoke('delete_watchlist_group', { groupId: g.id, sourceWindowId: 'test' });
    }, listed);
    await page.reload();
    const today = Math.floor(Date.now() / DAY);
    let newest = today;
    while (!weekday(newest)) newest--;
    for (const [symbol, decimals] of [[MSFT, 3], [PING_AN, 2]]) {
      const cell = page.locator(`.qx-wl-row[data-symbol="${symbol}"] .qx-wl-price`);
      await cell.waitFor({ timeout: 60_000 });
      // The quote and the catalog come apart: on a busy machine the price may show with the
      // default two decimals until the bridge's listing brings the symbol's own.
      const want = priceOf(symbol, newest).toFixed(decimals);
      await settle(async () => (await cell.innerText()) === want, 60_000);
      const asked = bridge.requests.filter((r) => r.path === '/bars' && r.query.symbol === symbol).map((r) => r.query.timeframe);
      assert.equal(await cell.innerText(), want, `${symbol}; its bars asked: ${JSON.stringify(asked)}`);
      assert.match(await page.locator(`.qx-wl-row[data-symbol="${symbol}"] .qx-wl-change`).innerText(), /^[+\u2212]?\d+\.\d{2}%$/, symbol);
      assert.ok(!asked.includes('1h') && !asked.includes('1m'), `${symbol} was never charted`);
    }
    await screenshot(page, 'bridge-watchlist-prices');
    await page.close();
  });
});

// After the watchlist's case: MSFT is charted here, which would cache its quote.
describe('price precision of a bridge symbol', () => {
  it("a symbol's own precision drives its chart's price texts, opened at start or through the search", async () => {
    // The window's catalog then lacks MSFT: the chart must take the bridge's own listing,
    // not the built-in lists' (2 decimals) nor a guess.
    bridge.state.listsOnEmptyQuery = false;
    let newest = Math.floor(Date.now() / DAY);
    while (!weekday(newest)) newest--;
    const want = priceOf(MSFT, newest).toFixed(3);
    // The readout is written by the price scale that also labels the axis and the crosshair.
    const close = (page) => page.locator('.qx-chart-pane .qx-ohlc-val[data-cell="c"]').innerText();
    const live = (page) =>
      page.waitForFunction(() => !['LOADING', null].includes(document.querySelector('.qx-chart-pane')?.getAttribute('data-feed-status') ?? null), null, {
        timeout: 60_000,
      });

    const shows = (page) =>
      page.waitForFunction((w) => document.querySelector('.qx-chart-pane .qx-ohlc-val[data-cell="c"]')?.textContent === w, want, { timeout: 20_000 }).catch(() => undefined);

    const started = await shell(MSFT, '1d');
    await live(started.page);
    await started.page.mouse.move(5, 5);
    await shows(started.page);
    assert.equal(await close(started.page), want, 'a pane that opens on MSFT');
    await started.page.close();

    const { page } = await shell(AAPL, '1d');
    await live(page);
    await page.keyboard.press('Control+k');
    await page.locator('.qx-search-row').first().waitFor({ timeout: 30_000 });
    await page.keyboard.type('MSFT');
    await page.locator(`.qx-search-row[data-symbol="${MSFT}"]`).click();
    await page.locator(`.qx-chart-pane[data-symbol="${MSFT}"]`).waitFor({ timeout: 30_000 });
    await live(page);
    await page.mouse.move(5, 5);
    await shows(page);
    assert.equal(await close(page), want, 'a pane switched to MSFT through the symbol search');
    await screenshot(page, 'bridge-us-precision-3');
    await page.close();
    bridge.state.listsOnEmptyQuery = true;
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
        // Scrolled down a little, as to read the script below, the button still in sight.
        const content = manager.locator('.qx-ds-content');
        await content.evaluate((el) => {
          el.scrollTop = 200;
        });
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
        // The refusal shows in sight of the button just pressed, in the pane as scrolled.
        assert.ok((await content.evaluate((el) => el.scrollTop)) > 0, 'the pane scrolled down');
        const view = await content.boundingBox();
        const inView = (b) => b.y >= view.y - 0.5 && b.y + b.height <= view.y + view.height + 0.5;
        const refusal = await manager.locator('.qx-ds-action-error').boundingBox();
        assert.ok(inView(refusal), `the refusal ${JSON.stringify(refusal)} out of the pane's view ${JSON.stringify(view)}`);
        assert.ok(inView(await form.getByRole('button', { name: 'Connect & Enable' }).boundingBox()), 'the button out of view');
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

describe('a CN hourly chart whose history begins within reach', () => {
  const PINGAN = 'CN:SSE:601318';
  // Four bars a weekday (09:30, 10:30, 13:00 and 14:00 Shanghai) for the last 60
  // weekdays: more than one screen, but few enough that earlier history is asked for at once.
  const cnHourly = () => {
    const out = [];
    const today = Math.floor(Date.now() / DAY);
    for (let d = today - 84; d <= today; d++) {
      if (!weekday(d)) continue;
      for (const [k, at] of [1.5, 2.5, 5, 6].entries()) if (d * DAY + at * HOUR <= Date.now()) out.push(hourBar(d * DAY + at * HOUR, d, k));
    }
    return out;
  };
  const record = { id: PINGAN, displayName: '中国平安', meta: { market: 'CN', timezone: 'Asia/Shanghai', pricePrecision: 2, tickSize: 0.01, sessions: [], supportsAdjustment: false } };

  it('says the source has no earlier bars only once the view reaches them, in the price pane above its RSI', async () => {
    const cn = await startBridge({ symbols: [record], series: (_s, tf) => (tf === '1h' ? cnHourly() : tf === '1d' ? dailyBars() : []) });
    try {
      const probe = await kit.openPage();
      await inPage(probe.page, (p, url) => p.invoke('update_provider_config', { providerId: 'bridge-cn', enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }), cn.url);
      await probe.page.close();
      const rsi = { instanceId: 'rsi', kind: 'RSI', visible: true, params: { period: 14 } };
      const { page, commands } = await openShell(kit, { tabs: tabsDoc([paneDoc('p1', PINGAN, '1h', { indicators: [rsi] })]), storage: { 'orvex.onboarding.dismissed.v1': '1' } });
      await page.waitForFunction(() => /\d/.test(document.querySelector('.qx-ohlc-bar [data-cell="c"]')?.textContent ?? ''), null, { timeout: 60_000 });
      const notice = page.locator('.qx-pane-history-notice');
      // The earlier page is asked for at once and comes back empty: nothing is said yet.
      await settle(() => commands.count('fetch_earlier_chart_page') > 0, 30_000);
      assert.ok(commands.count('fetch_earlier_chart_page') > 0, 'earlier history was asked for');
      await page.waitForTimeout(2_000);
      assert.equal(await notice.count(), 0, 'no notice while the view shows the newest bars');
      await screenshot(page, 'bridge-cn-1h-newest');

      // Drag back in time to the first bar: now the notice says why nothing comes before it.
      const canvas = page.locator('.qx-chart-pane-canvas');
      const box = await canvas.boundingBox();
      for (let i = 0; i < 8 && (await notice.count()) === 0; i++) {
        await page.mouse.move(box.x + 40, box.y + box.height * 0.3);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width - 120, box.y + box.height * 0.3, { steps: 8 });
        await page.mouse.up();
        await page.waitForTimeout(300);
      }
      await notice.waitFor({ timeout: 10_000 });
      assert.match(await notice.locator('.qx-pane-history-text').innerText(), /^The source sent no bars before \d{4}-\d{2}-\d{2} \d{2}:\d{2} Asia\/Shanghai\.$/);
      // In the price pane: above the RSI pane and its row, clear of its buttons.
      const n = await notice.boundingBox();
      const row = await page.locator('[data-sub-row="rsi"]').boundingBox();
      const buttons = await page.locator('[data-sub-toolbar="rsi"]').boundingBox();
      const paneTop = row.y - 4;
      assert.ok(n.y + n.height <= paneTop, `notice ${JSON.stringify(n)} reaches into the RSI pane from ${paneTop}`);
      assert.ok(n.y + n.height <= buttons.y, `notice ${JSON.stringify(n)} over the RSI buttons ${JSON.stringify(buttons)}`);
      await screenshot(page, 'bridge-cn-1h-history-start');
      await page.close();
    } finally {
      await cn.close();
    }
  });
});

describe('the day change of a charted A-share', () => {
  const MOUTAI = 'CN:SSE:600519';
  const cnRecord = (id, displayName) => ({ id, displayName, meta: { market: 'CN', timezone: 'Asia/Shanghai', pricePrecision: 2, tickSize: 0.01, sessions: [], supportsAdjustment: false } });
  /**
   * Daily and hourly bars that agree, up to now: four hours a weekday (09:30, 10:30, 13:00
   * and 14:00 Shanghai) and daily bars at 00:00 UTC of their date closing where their last
   * hour so far closes.
   */
  const aShare = (first) => {
    const now = Date.now();
    const today = Math.floor(now / DAY);
    const hours = [];
    const days = [];
    let close = first;
    for (let d = today - 60, n = 0; d <= today; d++) {
      if (!weekday(d)) continue;
      for (const at of [1.5, 2.5, 5, 6]) {
        const open = close;
        close = +(first + 3 * Math.sin(++n / 5)).toFixed(2);
        const t = d * DAY + at * HOUR;
        if (t > now) continue;
        const hour = { time: t, open, high: Math.max(open, close) + 0.1, low: Math.min(open, close) - 0.1, close, volume: 1000 };
        hours.push(hour);
        const day = days.at(-1);
        if (day?.time === d * DAY) Object.assign(day, { high: Math.max(day.high, hour.high), low: Math.min(day.low, hour.low), close, volume: day.volume + 1000 });
        else days.push({ ...hour, time: d * DAY });
      }
    }
    return { hours, days };
  };
  const firstPrice = (symbol) => (symbol === MOUTAI ? 1500 : 50);
  /** The day's change as the watchlist writes it: the newest daily close against the one before. */
  const changeText = (close, previous) => {
    const pct = (close / previous - 1) * 100;
    return `${pct < 0 ? '\u2212' : pct > 0 ? '+' : ''}${Math.abs(pct).toFixed(2)}%`;
  };
  const dayChange = (symbol) => {
    const { days } = aShare(firstPrice(symbol));
    return changeText(days.at(-1).close, days.at(-2).close);
  };

  /** Makes `bridge` the CN bridge, and 601318 and 600519 the only watchlist. */
  const useAsTheCnBridge = async (bridge) => {
    const probe = await kit.openPage();
    await inPage(probe.page, (p, url) => p.invoke('update_provider_config', { providerId: 'bridge-cn', enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }), bridge.url);
    await inPage(probe.page, async (p, symbols) => {
      const existing = await p.invoke('list_watchlist_groups');
      await p.invoke('save_watchlist_group', { group: { id: 'wl-a-shares', name: 'A-shares', sortOrder: 0, symbols, updatedAtMs: 1 }, sourceWindowId: 'test' });
      for (const g of existing) if (g.id !== 'wl-a-shares') await p.invoke('delete_watchlist_group', { groupId: g.id, sourceWindowId: 'test' });
    }, [PING_AN, MOUTAI]);
    await probe.page.close();
  };

  it("shows from the chart's first candle on, in the watchlist and the chart header, also after the chart leaves", async () => {
    // The bridge answers the daily bars that quotes come from only once the chart has polled
    // its hour, as a slow daily route would: the chart's candle is then 601318's first quote.
    let polled = null;
    const cn = await startBridge({
      symbols: [cnRecord(PING_AN, '中国平安'), cnRecord(MOUTAI, '贵州茅台')],
      series: (symbol, tf) => {
        const { hours, days } = aShare(firstPrice(symbol));
        return tf === '1h' ? hours : tf === '1d' ? days : [];
      },
      busy: (q) => {
        // The live poll asks for the newest three hours.
        if (q.symbol === PING_AN && q.timeframe === '1h' && q.limit === '3') polled ??= Date.now();
        return q.timeframe === '1d' && q.limit === '2' && (polled === null || Date.now() - polled < 1_000);
      },
    });
    try {
      await useAsTheCnBridge(cn);

      const { page } = await shell(PING_AN, '1h');
      const change = (symbol) => page.locator(`.qx-wl-row[data-symbol="${symbol}"] .qx-wl-change`).innerText();
      const header = () => page.locator('.qx-chart-quote .qx-chart-quote-change').innerText();
      const shows = async (charted) => {
        await settle(async () => (await change(PING_AN)) === dayChange(PING_AN) && (await change(MOUTAI)) === dayChange(MOUTAI) && (await header()) === `Day ${dayChange(charted)}`, 30_000);
        assert.ok(polled !== null, 'the chart polled its hour');
        assert.equal(await change(PING_AN), dayChange(PING_AN), `${PING_AN} in the watchlist`);
        assert.equal(await change(MOUTAI), dayChange(MOUTAI), `${MOUTAI} in the watchlist`);
        assert.equal(await header(), `Day ${dayChange(charted)}`, `the header of the chart of ${charted}`);
      };
      await page.locator(`.qx-wl-row[data-symbol="${PING_AN}"]`).waitFor({ timeout: 60_000 });
      await shows(PING_AN);
      await screenshot(page, 'bridge-cn-day-change-charted');

      // The chart moves to 600519; the watchlist goes on showing 601318's day.
      await page.keyboard.press('Control+k');
      await page.keyboard.type('600519');
      await page.locator(`.qx-search-row[data-symbol="${MOUTAI}"]`).click();
      await page.locator(`.qx-chart-pane[data-symbol="${MOUTAI}"]`).waitFor({ timeout: 30_000 });
      await page.waitForTimeout(4_000);
      await shows(MOUTAI);
      await screenshot(page, 'bridge-cn-day-change-after-the-chart');
      await page.close();
    } finally {
      await cn.close();
    }
  });

  it('follows the daily bar in the watchlist once the chart has left', async () => {
    // The chart's candle made 601318's quote, timed at its hour; the daily bar's quotes
    // are timed at the day's open. Once the chart leaves, only the daily bar moves.
    let moved = 0;
    const cn = await startBridge({
      symbols: [cnRecord(PING_AN, '中国平安'), cnRecord(MOUTAI, '贵州茅台')],
      series: (symbol, tf) => {
        const { hours, days } = aShare(firstPrice(symbol));
        if (tf === '1h') return hours;
        if (tf !== '1d') return [];
        if (symbol === PING_AN && moved !== 0) {
          const last = days.at(-1);
          const close = +(last.close + moved).toFixed(2);
          days[days.length - 1] = { ...last, close, high: Math.max(last.high, close), low: Math.min(last.low, close) };
        }
        return days;
      },
    });
    try {
      await useAsTheCnBridge(cn);

      const { page, commands } = await shell(PING_AN, '1h');
      const row = (cell) => page.locator(`.qx-wl-row[data-symbol="${PING_AN}"] ${cell}`).innerText();
      const { days } = aShare(firstPrice(PING_AN));
      const [previous, today] = [days.at(-2).close, days.at(-1).close];
      const livePolls = () => cn.requests.filter((r) => r.path === '/bars' && r.query.symbol === PING_AN && r.query.timeframe === '1h' && r.query.limit === '3').length;
      await until(async () => livePolls() >= 2 && (await row('.qx-wl-price')) === today.toFixed(2), 'the charted price in the watchlist', 60_000);

      await page.keyboard.press('Control+k');
      await page.keyboard.type('600519');
      await page.locator(`.qx-search-row[data-symbol="${MOUTAI}"]`).click();
      await page.locator(`.qx-chart-pane[data-symbol="${MOUTAI}"]`).waitFor({ timeout: 30_000 });
      // The pane shows 600519 before the core has taken its leave of 601318's chart: a
      // poll the stream starts until the core applies the page's unsubscribe and close is
      // still the chart's. Once the core has answered them, nothing may poll for it.
      const keys = new Set(commands.calls.filter((c) => c.cmd === 'subscribe_live_chart_stream' && c.args.symbolId === PING_AN).map((c) => c.args.subKey));
      const left = (key) =>
        commands.answered('close_chart_session', (a) => a.sessionKey === key) &&
        commands.calls.filter((c) => c.cmd === 'unsubscribe_live_bars' && c.args.subKey === key).every((c) => c.answered);
      assert.ok(keys.size > 0, "601318's chart subscribed to its live bars");
      await until(() => [...keys].every(left), "the core's answers to the page leaving 601318's chart", 30_000);
      const polled = livePolls();
      await page.waitForTimeout(3_000);
      assert.equal(livePolls(), polled, 'the chart of 601318 has stopped polling');

      moved = 2.6;
      const close = +(today + moved).toFixed(2);
      const change = changeText(close, previous);
      await settle(async () => (await row('.qx-wl-price')) === close.toFixed(2) && (await row('.qx-wl-change')) === change, 30_000);
      await screenshot(page, 'bridge-cn-watchlist-follows-after-the-chart');
      assert.equal(await row('.qx-wl-price'), close.toFixed(2), "601318's price follows its daily bar");
      assert.equal(await row('.qx-wl-change'), change, "and its day's change with it");
      await page.close();
    } finally {
      await cn.close();
    }
  });
});
