// The quote in a pane's readout strip beside the chart under it, against the real orvex
// in Chromium and a loopback bridge that serves the regular sessions of its markets up to
// the wall clock, every timeframe cut from one price path (the last intraday bar of a
// session closes where the session's daily bar does), and that takes 2 s to answer each
// request (a round of a watchlist of twenty takes 40 s): after a flick through the
// watchlist, the strip's last price and day change are the chart's as soon as the chart
// has its bars, on daily and intraday panes alike, and stay so when the quote round's
// answer comes; and with the market shut its session words stay as they are from one
// poll to the next.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { inPage, openShell, paneDoc, panesReady, screenshot, settle, startUiKit, tabsDoc, until } from './ui_kit.mjs';

const SLOW_MS = 2_000;
const MINUTE = 60_000;
const DAY = 86_400_000;

/** Twenty symbols of a market that no other case has asked for, so no quote of theirs is stored yet. */
const watchlistOf = (market, tag) =>
  Array.from({ length: 20 }, (_, i) => `${market === 'CN' ? 'CN:SSE' : market === 'CRYPTO' ? 'CRYPTO:BRIDGE' : 'US:NASDAQ'}:${tag}${String.fromCharCode(65 + i)}`);

const ZONES = { US: 'America/New_York', CN: 'Asia/Shanghai', CRYPTO: 'UTC' };
/** The regular sessions of a trading day, in minutes of the local day. */
const SESSIONS = { US: [[570, 960]], CN: [[570, 690], [780, 900]], CRYPTO: [[0, 1440]] };
const TIMEFRAME_MS = { m: MINUTE, h: 60 * MINUTE, d: DAY };

const zoneParts = new Map();
/** How far the zone's clock is ahead of UTC at `t`. */
function zoneOffset(zone, t) {
  let f = zoneParts.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', { timeZone: zone, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' });
    zoneParts.set(zone, f);
  }
  const p = Object.fromEntries(f.formatToParts(t).map((x) => [x.type, Number(x.value)]));
  return Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second) - Math.floor(t / 1000) * 1000;
}

function seedOf(text) {
  let h = 2166136261;
  for (const c of text) h = Math.imul(h ^ c.codePointAt(0), 16777619) >>> 0;
  return h;
}

/**
 * A bridge of the regular sessions up to the wall clock, answering every bars request
 * after SLOW_MS. Prices follow one path of time per symbol, held still from the bridge's
 * start on: the chart's polls, the quote round's daily bars and the readout then agree on
 * the last price whenever each was asked. `previousClose(symbol)` is the close of the
 * session before the newest one, which the day's change is measured against.
 */
async function startSlowBridge(symbols) {
  const frozenAt = Date.now();
  const priceAt = (symbol, t) => {
    const h = Math.min(t, frozenAt) / (60 * MINUTE);
    return +(50 + (seedOf(symbol) % 200) + 10 * Math.sin(h / 17) + 3 * Math.sin(h / 5)).toFixed(2);
  };
  /** A bar stamped `time` of the trades from `from` to `to`, or to `until` while it runs. */
  const bar = (symbol, time, from, to, until) => {
    const open = priceAt(symbol, from);
    const close = priceAt(symbol, Math.min(to, until));
    return { time, open, high: +(Math.max(open, close) + 0.25).toFixed(2), low: +(Math.min(open, close) - 0.25).toFixed(2), close, volume: 1000 + (seedOf(`${symbol}${time}`) % 9000) };
  };
  /** The bars of local day number `day` that opened by `until`, oldest first. */
  const barsOfDay = (symbol, market, day, step, until) => {
    const weekday = new Date(day * DAY).getUTCDay();
    if (market !== 'CRYPTO' && (weekday === 0 || weekday === 6)) return [];
    const offset = zoneOffset(ZONES[market], day * DAY + DAY / 2);
    const at = (minute) => day * DAY + minute * MINUTE - offset;
    const sessions = SESSIONS[market];
    // A day's bar is dated at the UTC midnight of its local date, as the kit's bridge dates them.
    if (step >= DAY) return at(sessions[0][0]) <= until ? [bar(symbol, day * DAY, at(sessions[0][0]), at(sessions.at(-1)[1]), until)] : [];
    // Buckets of session time from the open, the last one cut at the close, as the
    // exchange's own bars are; the lunch break of the A-share day holds none.
    const wall = (elapsed, end) => {
      for (const [open, close] of sessions) {
        if (elapsed < close - open || (end && elapsed === close - open)) return at(open + elapsed);
        elapsed -= close - open;
      }
      return at(sessions.at(-1)[1]);
    };
    const length = sessions.reduce((sum, [open, close]) => sum + close - open, 0);
    const out = [];
    for (let e = 0; e < length && wall(e, false) <= until; e += step / MINUTE) {
      out.push(bar(symbol, wall(e, false), wall(e, false), wall(Math.min(e + step / MINUTE, length), true), until));
    }
    return out;
  };
  const barsOf = (symbol, timeframe, limit, end) => {
    const m = /^(\d+)([mhd])$/.exec(timeframe ?? '');
    if (!m) return [];
    const step = Number(m[1]) * TIMEFRAME_MS[m[2]];
    const market = symbol.split(':')[0];
    const until = Math.min(end, Date.now());
    const out = [];
    const today = Math.floor((until + zoneOffset(ZONES[market], until)) / DAY);
    for (let day = today; out.length < limit && day > today - 4_000; day--) out.unshift(...barsOfDay(symbol, market, day, step, until));
    return out.slice(-limit);
  };
  const record = (id) => {
    const market = id.split(':')[0];
    return { id, displayName: id.split(':')[2], meta: { market, timezone: ZONES[market], pricePrecision: 2, tickSize: 0.01, sessions: [], supportsAdjustment: false } };
  };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = url.searchParams;
    const reply = (body) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (url.pathname === '/symbols') return reply(symbols.filter((id) => !q.get('market') || id.startsWith(`${q.get('market')}:`)).map(record));
    if (url.pathname === '/studies') return reply({ studies: [], markers: [] });
    if (url.pathname !== '/bars') return reply([]);
    const end = q.has('end_time') ? Number(q.get('end_time')) : Date.now();
    const start = q.has('start_time') ? Number(q.get('start_time')) : -Infinity;
    const bars = barsOf(q.get('symbol') ?? '', q.get('timeframe'), Number(q.get('limit') ?? 500), end).filter((b) => b.time >= start);
    setTimeout(() => reply(bars), SLOW_MS);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    previousClose: (symbol) => barsOf(symbol, '1d', 2, Date.now())[0].close,
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/**
 * The flicks: a pane's timeframe and the market of its watchlist, and how long the strip
 * is read after it first agreed; the hourly pane of the issue is read on until the
 * round's quote of the day has come and is the one shown.
 */
const FLICKS = [
  { timeframe: '1d', market: 'US', tag: 'FKD', keepMs: 10_000 },
  { timeframe: '1h', market: 'US', tag: 'FKH', keepMs: 10_000, untilRound: true },
  { timeframe: '4h', market: 'US', tag: 'FKF' },
  { timeframe: '15m', market: 'US', tag: 'FKQ' },
  { timeframe: '5m', market: 'US', tag: 'FKM' },
  { timeframe: '1h', market: 'CN', tag: 'FKC' },
  { timeframe: '1h', market: 'CRYPTO', tag: 'FKX' },
].map((c) => ({ ...c, symbols: watchlistOf(c.market, c.tag) }));
/** The first pane after start: the last of a watchlist nobody has asked for, on an hourly chart. */
const FIRST = { timeframe: '1h', symbols: watchlistOf('US', 'STH') };
/** Daily and hourly panes of the two markets, for the session words with the market shut. */
const SHUT = [
  { timeframe: '1d', CN: 'CN:SSE:600000', US: 'US:NYSE:IBM' },
  { timeframe: '1h', CN: 'CN:SSE:600036', US: 'US:NYSE:KO' },
];
const ALL = [...FLICKS.flatMap((c) => c.symbols), ...FIRST.symbols, ...SHUT.flatMap((c) => [c.CN, c.US])];

let kit;
let bridge;

before(async () => {
  bridge = await startSlowBridge(ALL);
  kit = await startUiKit({ bridge: false });
  const probe = await kit.openPage();
  for (const id of ['bridge-us', 'bridge-cn', 'bridge-crypto']) {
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

const shell = (symbolId, timeframe) => openShell(kit, { tabs: tabsDoc([paneDoc('p1', symbolId, timeframe)]), storage: { 'orvex.onboarding.dismissed.v1': '1' } });

/**
 * The readout strip of the first pane, read from outside: the pane's symbol and feed, the
 * chart's last close (the strip's C cell: with no crosshair on the chart it shows the
 * newest bar) and the quote's last price, day change, session words and details.
 */
const strip = (page) =>
  page.evaluate(() => {
    const pane = document.querySelector('.qx-chart-pane');
    const text = (sel) => pane?.querySelector(sel)?.textContent?.trim() ?? null;
    return {
      symbol: pane?.getAttribute('data-symbol'),
      feed: pane?.getAttribute('data-feed-status'),
      close: text('[data-cell="c"]'),
      last: text('.qx-chart-quote-price'),
      day: text('.qx-chart-quote-change'),
      facts: text('.qx-chart-quote-facts'),
      details: (() => {
        // The details are written as the pointer comes to the quote.
        const q = pane?.querySelector('.qx-chart-quote');
        q?.dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
        return q?.getAttribute('title') ?? null;
      })(),
    };
  });

const percent = (x) => `${x < 0 ? '\u2212' : x > 0 ? '+' : ''}${Math.abs(x).toFixed(2)}%`;

/**
 * Whether the quote says what the chart shows: its last close, and that close's change
 * from the close of the session before (the bridge's own, not read from the page).
 */
const agrees = (s, previous) =>
  s.close !== '--' && s.last === s.close && s.day?.split(' · ')[0] === `Day ${percent((Number(s.close) / previous - 1) * 100)}`;

/** Waits for the pane's chart of `symbol` to hold its bars; the moment it did. */
async function chartOf(page, symbol) {
  await until(async () => {
    const s = await strip(page);
    return s.symbol === symbol && !['LOADING', null].includes(s.feed) && s.close !== '--';
  }, `the chart of ${symbol}`, 90_000);
  return Date.now();
}

/**
 * The strip agrees with the chart a moment after the chart has its bars, not a quote round
 * later, and keeps agreeing for `keepMs` while the live polls come in, and then, with
 * `untilRound`, until the quote round's answer for the symbol is the quote shown.
 */
async function readoutKeepsToChart(t, page, symbol, { name, keepMs = 5_000, untilRound = false }) {
  const loaded = await chartOf(page, symbol);
  const previous = bridge.previousClose(symbol);
  // The strip takes the chart's bars at the next readout: a moment, not a quote round.
  const seen = await settle(async () => {
    const s = await strip(page);
    return agrees(s, previous) ? s : null;
  }, 3_000);
  assert.ok(seen, `${name}: the quote beside the loaded chart, the session before closing at ${previous}: ${JSON.stringify(await strip(page))}`);
  t.diagnostic(`${name}: the day's change agreed with the chart ${Date.now() - loaded} ms after the chart had its bars`);
  const read = [];
  const end = Date.now() + keepMs;
  for (;;) {
    await page.waitForTimeout(500);
    const s = await strip(page);
    read.push(s);
    const answered = s.details?.includes('Request duration');
    if (Date.now() > end && (!untilRound || answered)) break;
    if (Date.now() > end + 60_000) assert.fail(`${name}: the quote round never answered for ${symbol}: ${JSON.stringify(s)}`);
  }
  const apart = read.filter((s) => !agrees(s, previous));
  assert.deepEqual(apart, [], `${name}: the quote and the chart apart: ${JSON.stringify(apart.slice(0, 3))}`);
}

describe('the readout after a flick through a watchlist on a slow source', () => {
  for (const { timeframe, market, symbols, keepMs, untilRound } of FLICKS) {
    const name = `${market} ${timeframe}`;
    it(`shows the chart's last close and day change once the chart has its bars, and keeps them: ${name}`, async (t) => {
      await watchOnly(symbols);
      const { page, problems } = await shell(symbols[0], timeframe);
      await panesReady(page, 1);
      await page.mouse.move(2, 2);
      // Space 19 times, faster than the source answers: every load but the last is superseded.
      for (let i = 0; i < 19; i++) {
        await page.keyboard.press('Space');
        await page.waitForTimeout(60);
      }
      await readoutKeepsToChart(t, page, symbols[19], { name, keepMs, untilRound });
      await screenshot(page, `readout-after-slow-flick-${market.toLowerCase()}-${timeframe}`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  it("the first pane after start shows its hourly chart's day change before the round reaches it", async (t) => {
    const { timeframe, symbols } = FIRST;
    await watchOnly(symbols);
    // The last of the watchlist: the round asks for it last, 40 s after it began.
    const { page, problems } = await shell(symbols[19], timeframe);
    await page.mouse.move(2, 2);
    await readoutKeepsToChart(t, page, symbols[19], { name: `first pane ${timeframe}` });
    await screenshot(page, 'readout-first-pane-hourly');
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
 * The market of a case that is shut now, with some minutes to spare: the A-share market
 * outside 09:15-15:00 Shanghai, else (while it trades) the US one, which is shut from
 * 20:00 to 04:00 New York. The core reads the machine's clock.
 */
function shutMarket() {
  const cn = localClock('Asia/Shanghai');
  return !cn.weekday || cn.minute < 9 * 60 || cn.minute > 15 * 60 + 15 ? 'CN' : 'US';
}

describe("the readout's session words with the market shut", () => {
  for (const c of SHUT) {
    it(`stay the same from one live poll and quote round to the next, beside the chart's day: ${c.timeframe}`, async () => {
      const symbol = c[shutMarket()];
      const previous = bridge.previousClose(symbol);
      await watchOnly([symbol]);
      const { page, problems } = await shell(symbol, c.timeframe);
      await panesReady(page, 1);
      await page.mouse.move(2, 2);
      await until(async () => (await strip(page)).facts !== null, 'the quote of the chart', 30_000);
      // The chart's live poll and the watchlist's quote rounds both write the quote, each
      // every few seconds. Read every quarter of a second for 12 s.
      const said = [];
      for (let t = 0; t < 48; t++) {
        said.push(await strip(page));
        await page.waitForTimeout(250);
      }
      const words = said.map((s) => s.facts);
      const changes = words.filter((s, i) => i > 0 && s !== words[i - 1]).length;
      assert.equal(changes, 0, `the session words changed ${changes} times: ${[...new Set(words)].join(' | ')}`);
      assert.equal(words[0], 'Regular · Closed', `${symbol}'s session words`);
      const apart = said.filter((s) => !agrees(s, previous));
      assert.deepEqual(apart, [], `the quote and the chart apart, the session before closing at ${previous}: ${JSON.stringify(apart.slice(0, 3))}`);
      await screenshot(page, `readout-session-market-shut-${c.timeframe}`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});
