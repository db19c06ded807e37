// Charts of a custom Binance-shaped source against the real orvex in Chromium. The venue
// on 127.0.0.1 answers like Binance's REST service: one-minute klines whose volumes are
// decimals, longer intervals as the exact decimal sums of their minutes, 24-hour
// tickers, and no WebSocket, so the core polls the newest minutes and folds them into
// every timeframe a pane shows. The running minute's close is the price the test sets.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { inPage, leaf, openShell, paneDoc, screenshot, split, startUiKit } from './ui_kit.mjs';

const PAIR = 'CRYPTO:BINANCE:BTCUSDT';
const MINUTE = 60_000;
const STEPS = { '1m': 1, '5m': 5, '15m': 15, '1h': 60, '4h': 240, '1d': 1440 };

/**
 * One minute of the venue: past closes follow a fixed pattern, the running one is `live`;
 * its range follows the live price both ways, as a synthetic feed's does.
 */
function minuteRow(t, nowMinute, live) {
  const k = t / MINUTE;
  const closeAt = (i) => (i === nowMinute / MINUTE ? live : 96000 + (i % 13) * 7.5);
  const open = closeAt(k - 1);
  const close = closeAt(k);
  return { t, open, high: Math.max(open, close) + 2.5, low: Math.min(open, close) - 2.5, close, thousandths: (k % 7) * 9 + 1 };
}

async function startVenue() {
  const state = { live: 96500.5, klines: 0 };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = url.searchParams;
    const reply = (body, status = 200) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    const now = Date.now();
    const nowMinute = Math.floor(now / MINUTE) * MINUTE;
    switch (url.pathname) {
      case '/api/v3/exchangeInfo':
        return reply({
          symbols: [{ symbol: 'BTCUSDT', status: 'TRADING', baseAsset: 'BTC', quoteAsset: 'USDT', filters: [{ filterType: 'PRICE_FILTER', tickSize: '0.01' }] }],
        });
      case '/api/v3/ticker/24hr': {
        const symbols = JSON.parse(q.get('symbols') ?? '["BTCUSDT"]');
        return reply(
          symbols.map((symbol) => ({
            symbol,
            lastPrice: String(state.live),
            priceChangePercent: '0.5',
            openPrice: '96000',
            openTime: now - 86_400_000,
            volume: '1234.5',
            quoteVolume: '99999',
            closeTime: now,
          })),
        );
      }
      case '/api/v3/klines': {
        state.klines += 1;
        const minutes = STEPS[q.get('interval')];
        if (!minutes) return reply({ code: -1120, msg: 'Invalid interval.' }, 400);
        const step = minutes * MINUTE;
        const limit = Math.min(Number(q.get('limit') ?? 500), 1000);
        const end = Math.min(Number(q.get('endTime') ?? now), now);
        const last = Math.floor(end / step) * step;
        const times = [];
        if (q.has('startTime')) {
          for (let t = Math.ceil(Number(q.get('startTime')) / step) * step; t <= last && times.length < limit; t += step) times.push(t);
        } else {
          for (let t = last; times.length < limit; t -= step) times.unshift(t);
        }
        return reply(
          times.map((t) => {
            const first = minuteRow(t, nowMinute, state.live);
            let { high, low, close, thousandths } = first;
            for (let m = t + MINUTE; m < t + step && m <= nowMinute; m += MINUTE) {
              const r = minuteRow(m, nowMinute, state.live);
              high = Math.max(high, r.high);
              low = Math.min(low, r.low);
              close = r.close;
              thousandths += r.thousandths;
            }
            const volume = `${Math.floor(thousandths / 1000)}.${String(thousandths % 1000).padStart(3, '0')}`;
            return [t, first.open.toFixed(2), high.toFixed(2), low.toFixed(2), close.toFixed(2), volume, t + step - 1, '0', 10, '0', '0', '0'];
          }),
        );
      }
      default:
        return reply({ code: -1, msg: 'unknown' }, 404);
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, state, close: () => new Promise((resolve) => server.close(resolve)) };
}

let kit;
let venue;

before(async () => {
  venue = await startVenue();
  kit = await startUiKit({ bridge: false });
  const probe = await kit.openPage();
  const status = await inPage(probe.page, (p, url) => p.invoke('add_market_api', { market: 'CRYPTO', endpointUrl: url, apiKey: null, providerHint: null }), venue.url);
  assert.equal(status.id, 'binance');
  await probe.page.close();
});

after(async () => {
  await kit?.close();
  await venue?.close();
});

/** Two rows of three panes of the pair, one timeframe each. */
function grid() {
  const tfs = ['1m', '5m', '15m', '1h', '4h', '1d'];
  const panes = tfs.map((tf) => paneDoc(`p-${tf}`, PAIR, tf, { indicators: undefined }));
  const row = (a, b, c, id) => split(`${id}-a`, 'HORIZONTAL', 1 / 3, leaf(a), split(`${id}-b`, 'HORIZONTAL', 0.5, leaf(b), leaf(c)));
  const root = split('rows', 'VERTICAL', 0.5, row('p-1m', 'p-5m', 'p-15m', 'top'), row('p-1h', 'p-4h', 'p-1d', 'bottom'));
  const payloadJson = JSON.stringify({ version: 1, root, panes: Object.fromEntries(panes.map((p) => [p.paneId, p])), activePaneId: 'p-5m' });
  return { version: 1, activeTabId: 't1', tabs: [{ id: 't1', activeLayoutId: null, payloadJson }] };
}

/** Each pane's id, feed status and readout close. */
const paneStates = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.qx-chart-pane')].map((p) => ({
      id: p.dataset.paneId,
      status: p.dataset.feedStatus,
      close: p.querySelector('[data-cell="c"]')?.textContent ?? '',
    })),
  );

async function waitForPanes(page, test, what) {
  try {
    await page.waitForFunction(
      (wanted) => {
        const panes = [...document.querySelectorAll('.qx-chart-pane')];
        return panes.length === 6 && panes.every((p) => (wanted.status ? p.dataset.feedStatus === wanted.status : true) && (wanted.close ? p.querySelector('[data-cell="c"]')?.textContent === wanted.close : true));
      },
      test,
      { timeout: 90_000, polling: 250 },
    );
  } catch (e) {
    throw new Error(`${what}: ${e.message}\n${JSON.stringify(await paneStates(page))}`);
  }
}

describe('a custom Binance-shaped source', () => {
  it('leaves loading with the first live data and follows the live price on every timeframe', async () => {
    const { page, problems } = await openShell(kit, { tabs: grid() });
    // Every pane is polled live once its first data came in.
    await waitForPanes(page, { status: 'POLL' }, 'every pane polled live');
    assert.equal((await page.locator('.qx-topbar .qx-dot').getAttribute('class')).includes('live'), true);
    assert.notEqual(await page.locator('.qx-topbar').innerText().then((t) => /SYNC/.test(t)), true);

    // The price moves: every pane's last candle closes at it, whatever its timeframe.
    venue.state.live = 96321.75;
    await waitForPanes(page, { status: 'POLL', close: '96321.75' }, 'every pane at the live price');
    // The readout moves at once; the canvas on the engine's next frames.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await screenshot(page, 'custom-source-live-timeframes');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
