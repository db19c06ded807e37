// A restart of the real orvex on the same data folder, as a user meets it in Chromium:
// what the page keeps in its local storage (the legal acceptance, the language) is
// there again, because the folder's pages are served from the same origin every time.
// A tab left open across a stop or a restart says that it lost the program, once and in
// every status it shows, and comes back by itself once the program lets it in again.

import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchChromium, startOrvex } from './harness.mjs';
import { BRIDGE_SYMBOLS, openShell, panesReady, paneDoc, screenshot, settle, startUiKit, tabsDoc, until } from './ui_kit.mjs';

let dataDir;
let browser;

before(async () => {
  dataDir = await mkdtemp(join(tmpdir(), 'orvex-restart-'));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  if (dataDir) await rm(dataDir, { recursive: true, force: true });
});

describe('a restart on the same data folder', () => {
  it('keeps the legal acceptance and the language, on the same port', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'zh-CN' });
    const first = await startOrvex({ ORVEX_DATA_DIR: dataDir });
    let firstPort;
    try {
      firstPort = first.port;
      const page = await context.newPage();
      await page.goto(first.address);
      const gate = page.locator('.qx-legal-dialog');
      await gate.waitFor();
      // The user reads in English and accepts, with the pointer.
      await gate.getByRole('button', { name: 'EN', exact: true }).click();
      await gate.getByRole('button', { name: 'Accept & Continue' }).click();
      await page.locator('.qx-shell').waitFor({ timeout: 30_000 });
      assert.equal(await gate.count(), 0);
      assert.equal((await readFile(join(dataDir, 'bridge-port'), 'utf8')).trim(), String(firstPort));
      await page.close();
    } finally {
      assert.equal(await first.stop(), 0, 'SIGTERM ends the program cleanly');
    }

    const second = await startOrvex({ ORVEX_DATA_DIR: dataDir });
    try {
      assert.equal(second.port, firstPort, 'the data folder asks for its own port again');
      const page = await context.newPage();
      await page.goto(second.address);
      await page.locator('.qx-shell').waitFor({ timeout: 30_000 });
      assert.equal(await page.locator('.qx-legal-dialog').count(), 0, 'the gate stays accepted');
      assert.equal(await page.locator('.qx-snapshot-pill').getAttribute('aria-label'), 'Chart snapshot', 'the language stays English');
      await screenshot(page, 'web-restart-same-origin-no-gate');
      await page.close();
    } finally {
      assert.equal(await second.stop(), 0);
      await context.close();
    }
  });
});

describe('a tab that lost the program', () => {
  const AAPL = BRIDGE_SYMBOLS[0].id;
  let kit;
  let lostDir;
  let second = null;
  let opened;
  const tries = { probes: 0, sockets: 0 };

  before(async () => {
    lostDir = await mkdtemp(join(tmpdir(), 'orvex-lost-'));
    kit = await startUiKit({ env: { ORVEX_DATA_DIR: lostDir } });
    const first = await kit.openPage();
    await kit.enableBridge(first.page);
    await first.page.close();
  });

  after(async () => {
    await kit?.close();
    await second?.stop();
    if (lostDir) await rm(lostDir, { recursive: true, force: true });
  });

  const pill = () => opened.page.locator('.qx-topbar .qx-latency-pill');
  const notice = () => opened.page.locator('.qx-core-lost');
  /** What every pane of the page shows as its status, with its error line. */
  const paneStatuses = () =>
    opened.page.locator('.qx-chart-pane').evaluateAll((panes) =>
      panes.map((p) => `${p.getAttribute('data-feed-status')}: ${p.querySelector('.qx-chart-pane-error')?.textContent ?? ''}`),
    );

  /** Everything the page shows says that the program is out of reach. */
  async function showsTheProgramLost(what) {
    await until(async () => (await pill().innerText()) === 'Disconnected', `the top bar to say Disconnected (${what})`, 30_000);
    assert.equal(await pill().getAttribute('data-connection'), 'lost');
    assert.equal(await notice().count(), 1, 'one notice');
    const text = await notice().innerText();
    assert.match(text, /stopped or restarted/);
    assert.match(text, /address/);
    for (const status of await paneStatuses()) assert.match(status, /^ERROR: No connection to Orvex/, what);
    assert.equal(await opened.page.locator('.qx-wl').getAttribute('data-quotes'), 'stale', 'the watchlist prices are marked stale');
    const quote = opened.page.locator('.qx-chart-quote');
    if ((await quote.count()) > 0) assert.equal(await quote.getAttribute('data-stale'), 'true', 'the pane quote is marked stale');
  }

  it('shows a plain stop in the top bar, in every pane and in one notice', async (t) => {
    opened = await openShell(kit, { tabs: tabsDoc([paneDoc('p1', AAPL, '1d')]), clock: true });
    const { page } = opened;
    page.on('request', (r) => {
      if (r.resourceType() === 'fetch' && new URL(r.url()).pathname === '/shell.js') tries.probes++;
    });
    page.on('websocket', (ws) => {
      if (new URL(ws.url()).pathname === '/ipc') tries.sockets++;
    });
    await panesReady(page, 1);
    assert.equal(await pill().innerText(), 'Connected');
    assert.equal(await notice().count(), 0);

    assert.equal(await kit.orvex.stop(), 0);
    await showsTheProgramLost('stopped');
    await screenshot(page, 'web-core-lost-stopped');
    t.diagnostic(`after the stop: ${tries.probes} probes, ${tries.sockets} sockets`);
  });

  it('after a restart on the same port, keeps one notice and asks again only now and then', async () => {
    const { page } = opened;
    second = await startOrvex({ ORVEX_DATA_DIR: lostDir, ORVEX_TEST_RELEASE_API: kit.release.url });
    assert.equal(second.port, kit.orvex.port, 'the data folder asks for its own port again');
    // The restarted program refuses the page's old cookie: the next try hears so.
    const probesBefore = tries.probes;
    await page.clock.runFor(31_000);
    await until(() => tries.probes > probesBefore, 'a try against the restarted program');
    await showsTheProgramLost('restarted');
    // Five minutes on the page clock: the tries stay few and the notice stays one.
    const start = { ...tries };
    for (let i = 0; i < 10; i++) {
      await page.clock.runFor(30_000);
      await page.waitForTimeout(100);
    }
    assert.ok(tries.probes - start.probes <= 11, `${tries.probes - start.probes} probes in five minutes`);
    assert.equal(tries.sockets, start.sockets, 'no socket goes out while the program refuses the page');
    assert.equal(await notice().count(), 1);
    await screenshot(page, 'web-core-lost-restarted');
  });

  it('opens the new address with the stored workspace, and the old tab comes back by itself', async () => {
    // The user opens the newly printed address, in the same browser.
    const fresh = await opened.context.newPage();
    await fresh.goto(second.address);
    await fresh.locator('.qx-shell').waitFor({ timeout: 30_000 });
    await panesReady(fresh, 1);
    assert.equal(await fresh.locator('.qx-chart-pane').getAttribute('data-symbol'), AAPL, 'the stored workspace is there');
    assert.equal(await fresh.locator('.qx-core-lost').count(), 0);
    await screenshot(fresh, 'web-core-lost-new-address');
    await fresh.close();

    // The old tab now carries the new cookie too: its next try gets in and it starts over.
    const { page } = opened;
    await page.clock.runFor(31_000);
    await settle(async () => (await pill().innerText().catch(() => '')) === 'Connected', 60_000, 200);
    await panesReady(page, 1);
    assert.equal(await pill().innerText(), 'Connected');
    assert.equal(await notice().count(), 0);
    assert.equal(await opened.page.locator('.qx-wl').getAttribute('data-quotes'), 'live');
    await screenshot(page, 'web-core-lost-recovered');
  });
});
