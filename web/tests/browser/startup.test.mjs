// The order in which a window starts, through the real core: the bridge socket opens
// and the storage check and the first screen's lists go out before the application has
// rendered anything; the chart asks for its bars without waiting for the lists; and the
// screens no window shows at start (legal texts, plans and the journal, the indicator
// catalog, the drawing tools' panels, the other dialogs) are fetched only when opened.
// A returning user, whose bars are cached, sees the candles and the live state while the
// source is still slow to answer the refresh behind them.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { acceptLegalDocuments, launchChromium, startOrvex } from './harness.mjs';
import { BRIDGE_NOW_MS, BRIDGE_PROVIDERS, BRIDGE_SYMBOLS, inPage, openShell, paneDoc, panesReady, screenshot, scriptedBars, startUiKit, tabsDoc } from './ui_kit.mjs';

const AAPL = 'US:NASDAQ:AAPL';
const STORAGE = { 'orvex.onboarding.dismissed.v1': '1' };
const FIRST_SCREEN = [
  'list_provider_statuses',
  'list_symbols',
  'list_workspace_layouts',
  'list_watchlist_groups',
  'list_open_windows',
  'list_indicators',
  'list_custom_indicators',
];
// The chunks of screens that open on demand, by the module that starts each.
const ON_DEMAND = /\/assets\/(LegalDialog|MarkdownText|third-party-notices|PlanDesk|PlanWorkbench|JournalPanel|IndicatorsModal|IndicatorSettingsDialog|FormulaEditorDialog|DrawingSettingsDialog|DrawingObjectTree|DataSourceManager|PushChannelManager|BackupDialog|UpdatesDialog|ShortcutsDialog|SymbolSearchModal|OnboardingDialog)[-.]/;

// Before any script of the page: each call notes whether the application had rendered
// anything when it went out.
function noteCalls() {
  const calls = [];
  window.__startupCalls = calls;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (frame) {
    if (typeof frame === 'string') {
      try {
        const f = JSON.parse(frame);
        // A search of one source (a bridge pane asking for its symbol's listing) names it.
        if (f.t === 'call') calls.push({ cmd: f.cmd, source: f.args?.providerId ?? null, rendered: (document.getElementById('root')?.childElementCount ?? 0) > 0 });
      } catch {
        // a raw body
      }
    }
    return send.call(this, frame);
  };
}

let kit;

before(async () => {
  kit = await startUiKit();
  const { page } = await kit.openPage();
  await kit.enableBridge(page);
  await page.close();
});

after(async () => {
  await kit?.close();
});

async function openDesk() {
  const scripts = [];
  const opened = await openShell(kit, {
    tabs: tabsDoc([paneDoc('p1', AAPL, '1h')]),
    storage: STORAGE,
    locale: 'en',
    beforeLoad: async (p) => {
      await p.context().addInitScript(noteCalls);
      p.on('request', (r) => {
        if (r.resourceType() === 'script') scripts.push(r.url());
      });
      scripts.length = 0;
    },
  });
  await panesReady(opened.page, 1);
  return { ...opened, scripts };
}

describe('a window starting', () => {
  it('sends the storage check and the first screen lists before it renders, and the bars without waiting for them', async () => {
    const { page } = await openDesk();
    const calls = await page.evaluate(() => window.__startupCalls);
    const names = calls.map((c) => c.cmd);
    assert.equal(names[0], 'startup_storage_error');
    for (const cmd of ['startup_storage_error', ...FIRST_SCREEN]) {
      const call = calls.find((c) => c.cmd === cmd);
      assert.ok(call, `${cmd} was never sent: ${names.join(', ')}`);
      assert.equal(call.rendered, false, `${cmd} went out after the application had rendered`);
    }
    // Each list went out once: the shell took the early answers instead of asking again.
    for (const cmd of FIRST_SCREEN) assert.equal(calls.filter((c) => c.cmd === cmd && c.source === null).length, 1, `${cmd} in ${names.join(', ')}`);
    assert.ok(names.includes('fetch_bars_binary'), names.join(', '));
    await screenshot(page, 'web-startup-desk');
  });

  it('fetches the other screens only when they open', async () => {
    const { page, scripts } = await openDesk();
    assert.deepEqual(scripts.filter((u) => ON_DEMAND.test(u)), [], 'screens loaded at start');

    // The legal documents, from the settings.
    await page.locator('.qx-settings-btn').click();
    await page.getByRole('dialog', { name: 'Terminal Settings' }).locator('[data-entry="legal"]').click();
    await page.locator('.qx-legal-dialog').waitFor();
    assert.ok(scripts.some((u) => /\/assets\/LegalDialog-/.test(u)), scripts.join('\n'));
    assert.ok(!scripts.some((u) => /\/assets\/PlanDesk-/.test(u)));
    await page.keyboard.press('Escape');
    await page.locator('.qx-legal-dialog').waitFor({ state: 'detached' });

    // The trade desk with the journal, from the side rail.
    await page.locator('.qx-side-rail button[aria-label="Trade Desk"]').click();
    await page.locator('.qx-plan-sidebar').waitFor();
    assert.ok(scripts.some((u) => /\/assets\/PlanDesk-/.test(u)), scripts.join('\n'));
    // The indicator catalog is still not needed.
    assert.ok(!scripts.some((u) => /\/assets\/IndicatorsModal-/.test(u)));
    await screenshot(page, 'web-startup-desk-on-demand');
  });
});

/**
 * A local bridge whose history requests (more than a few bars) can be held unanswered,
 * as a slow source would; the live polls, which ask for the last few bars, always answer.
 */
async function startHoldingBridge() {
  const held = [];
  const seen = [];
  let holding = false;
  const answer = (res, url) => {
    const q = url.searchParams;
    const body = (() => {
      if (url.pathname === '/symbols') {
        return BRIDGE_SYMBOLS.map((s) => ({
          id: s.id,
          displayName: s.displayName,
          meta: { market: s.market, timezone: s.timezone, pricePrecision: s.precision, tickSize: 0.01, sessions: [], supportsAdjustment: false },
        }));
      }
      if (url.pathname === '/bars') {
        const end = q.has('end_time') ? Math.min(Number(q.get('end_time')), BRIDGE_NOW_MS) : BRIDGE_NOW_MS;
        const start = q.has('start_time') ? Number(q.get('start_time')) : -Infinity;
        return scriptedBars(q.get('symbol') ?? '', q.get('timeframe'), Number(q.get('limit') ?? 500), end).filter((b) => b.time >= start);
      }
      if (url.pathname === '/studies') return { studies: [], markers: [] };
      return [];
    })();
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const limit = Number(url.searchParams.get('limit') ?? 0);
    seen.push({ path: url.pathname, limit });
    if (holding && url.pathname === '/bars' && limit > 10) held.push(() => answer(res, url));
    else answer(res, url);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    seen,
    held: () => held.length,
    hold(on) {
      holding = on;
      if (!on) while (held.length) held.shift()();
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

describe('a returning start', () => {
  const SYMBOL = 'US:NASDAQ:AAPL';
  let dataDir;
  let bridge;
  let browser;

  before(async () => {
    dataDir = await mkdtemp(join(tmpdir(), 'orvex-returning-'));
    bridge = await startHoldingBridge();
    browser = await launchChromium();
    // The first session: the sources point at the bridge and the minute bars are cached.
    const orvex = await startOrvex({ ORVEX_DATA_DIR: dataDir });
    try {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(orvex.address);
      for (const id of BRIDGE_PROVIDERS) {
        await inPage(page, (p, [providerId, url]) => p.invoke('update_provider_config', { providerId, enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }), [id, bridge.url]);
      }
      await inPage(page, async (p, symbolId) => {
        await p.invoke('fetch_bars_binary', { symbolId, timeframe: '1m', limit: 2000 });
        return true;
      }, SYMBOL);
      await context.close();
    } finally {
      await orvex.stop();
    }
  });

  after(async () => {
    bridge?.hold(false);
    await browser?.close();
    await bridge?.close();
    if (dataDir) await rm(dataDir, { recursive: true, force: true });
  });

  it('draws the cached candles and shows the live state while the refresh is still unanswered', async () => {
    bridge.hold(true);
    const orvex = await startOrvex({ ORVEX_DATA_DIR: dataDir });
    try {
      const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
      await acceptLegalDocuments(context);
      const page = await context.newPage();
      await page.goto(`${orvex.address}&detached=1&symbol=${encodeURIComponent(SYMBOL)}&tf=1m`);
      const pane = page.locator('.qx-chart-pane');
      await page.waitForFunction(() => {
        const status = document.querySelector('.qx-chart-pane')?.getAttribute('data-feed-status');
        return !!status && status !== 'LOADING';
      }, undefined, { timeout: 60_000 });
      assert.equal(await pane.getAttribute('data-feed-status'), 'POLL');
      const drewCandles = await page.evaluate(() => performance.getEntriesByName('orvex:first-candles').length > 0);
      assert.ok(drewCandles, 'no frame with candles was drawn');
      // The cached bars were enough: the history the source was asked for is still held.
      assert.ok(bridge.held() > 0, `no refresh was asked for: ${JSON.stringify(bridge.seen.slice(-8))}`);
      await screenshot(page, 'web-startup-returning');
      bridge.hold(false);
      await context.close();
    } finally {
      bridge.hold(false);
      await orvex.stop();
    }
  });
});
