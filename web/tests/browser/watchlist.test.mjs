// The watchlist, the symbol search and the compare popover against the real orvex in
// Chromium: rows painted from the loopback sources (moving quotes from a loopback spot
// venue), the viewport calls behind scrolling, sorting, group editing and a refused
// rename, the import dialog, the search modal with a failing source, two windows sharing
// groups and flags, the compared symbols of a pane, and the quotes of one tab while a
// second tab of the same window comes and goes.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { LEGAL_VERSION } from './harness.mjs';
import { BRIDGE_SYMBOLS, frameOf, inPage, refuseCalls, screenshot, startUiKit, until } from './ui_kit.mjs';

const AAPL = BRIDGE_SYMBOLS[0].id;
const IBM = BRIDGE_SYMBOLS[1].id;
const PUFA = BRIDGE_SYMBOLS[2].id;
const TABS_KEY = 'orvex.workspace.tabs.v1';
const FLAGS_KEY = 'orvex.watchlist.flags.v1';

let kit;
let skipReason = null;

before(async () => {
  kit = await startUiKit();
  const probe = await kit.openPage();
  try {
    await kit.enableBridge(probe.page);
    await inPage(probe.page, (p) => p.invoke('list_watchlist_groups'));
  } catch (e) {
    if (!/is not available yet/.test(String(e?.message ?? e))) throw e;
    skipReason = 'the core lacks the commands these cases drive';
  }
  await probe.page.close();
});

after(async () => {
  await kit?.close();
});

function tabsDoc(symbolId, extra = {}) {
  const pane = { paneId: 'p1', symbolId, timeframe: '1d', linkGroup: 'NONE', indicators: [], ...extra };
  const payloadJson = JSON.stringify({ version: 1, root: { type: 'LEAF', paneId: 'p1' }, panes: { p1: pane }, activePaneId: 'p1' });
  return { version: 1, activeTabId: 't1', tabs: [{ id: 't1', activeLayoutId: null, payloadJson }] };
}

/** Replaces every stored group with `groups` (ids and symbol lists), through the core. */
async function seedGroups(page, groups) {
  const existing = await inPage(page, (p) => p.invoke('list_watchlist_groups'));
  for (const g of groups) {
    await inPage(
      page,
      (p, group) => p.invoke('save_watchlist_group', { group: { ...group, updatedAtMs: 1 }, sourceWindowId: 'test' }),
      g,
    );
  }
  for (const g of existing) {
    if (!groups.some((x) => x.id === g.id)) await inPage(page, (p, id) => p.invoke('delete_watchlist_group', { groupId: id, sourceWindowId: 'test' }), g.id);
  }
}

/** The main window, in its own browser profile, with the watchlist panel open. */
async function openShell(t, { locale = 'en', storage = {}, clock = false, groups = null, context = null, tabs = tabsDoc(AAPL), init = null, prepare = null } = {}) {
  if (skipReason) {
    t.skip(skipReason);
    return null;
  }
  const opened = context ? await openInContext(context) : await kit.openPage({ locale: locale === 'en' ? 'en-US' : 'zh-CN', clock });
  const { page } = opened;
  if (groups) await seedGroups(page, groups);
  if (prepare) await prepare(page);
  if (!context) {
    await page.context().addInitScript(
      ([doc, entries, key]) => {
        // Seeded once per profile: a second window of the profile shares the storage.
        if (localStorage.getItem('qx-test-seeded')) return;
        localStorage.clear();
        localStorage.setItem('qx-test-seeded', '1');
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        localStorage.setItem(key, JSON.stringify(doc));
      },
      [
        tabs,
        {
          'orvex.locale.v1': locale,
          // The storage is cleared above; the legal documents stay accepted.
          'orvex.legal.acknowledgement': JSON.stringify({ version: LEGAL_VERSION, acknowledgedAt: '2026-01-01T00:00:00.000Z' }),
          ...storage,
        },
        TABS_KEY,
      ],
    );
    if (init) await page.context().addInitScript(init);
  }
  await page.reload();
  await page.locator('.qx-wl').waitFor({ timeout: 60_000 });
  return opened;
}

async function openInContext(context) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(`${kit.orvex.origin}/`);
  return { page, problems, commands: null };
}

const row = (page, symbol) => page.locator(`.qx-wl-row[data-symbol="${symbol}"]`);
const rowSymbols = (page) => page.locator('.qx-wl-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-symbol')));


/**
 * A Binance spot venue on 127.0.0.1 whose prices move: every 24-hour ticker request
 * answers the next step of a scripted series for each asked symbol (up, down, up, down),
 * with the day's open from the daily candle, so rows get price, day change and volume.
 */
const VENUE = {
  BTCUSDT: { base: 100, open: 100.6, volume: '12345.6', volumeText: '24h 12.3K base' },
  ETHUSDT: { base: 50, open: 50.3, volume: '987654', volumeText: '24h 987.7K base' },
  SOLUSDT: { base: 20, open: 20.2, volume: '4321', volumeText: '24h 4.3K base' },
};
const VENUE_STEPS = [0, 1, 0.5, 1.5];

async function startMovingVenue() {
  let round = 0;
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = url.searchParams;
    const reply = (body) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    const now = Date.now();
    switch (url.pathname) {
      case '/api/v3/ticker/24hr': {
        const step = VENUE_STEPS[round % VENUE_STEPS.length];
        round += 1;
        const asked = JSON.parse(q.get('symbols') ?? '[]').filter((s) => VENUE[s]);
        return reply(
          asked.map((s) => ({
            symbol: s,
            lastPrice: String(VENUE[s].base + step),
            priceChangePercent: '1.5',
            openPrice: String(VENUE[s].base),
            openTime: now - 86_400_000,
            volume: VENUE[s].volume,
            quoteVolume: '1000000',
            closeTime: now,
          })),
        );
      }
      case '/api/v3/klines': {
        // Only the day's candle matters: its open is the base of the day's change.
        const code = q.get('symbol');
        if (q.get('interval') !== '1d' || !VENUE[code] || !q.has('startTime')) return reply([]);
        const day = Number(q.get('startTime'));
        const o = String(VENUE[code].open);
        return reply([[day, o, o, o, o, '1', day + 86_399_999, '1', 1, '0', '0', '0']]);
      }
      case '/api/v3/exchangeInfo':
        return reply({ symbols: [] });
      default:
        return reply([]);
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

const PRICE = (symbol) => `.qx-wl-row[data-symbol="${symbol}"] .qx-wl-price`;

describe('watchlist rows', () => {
  it('paints the source\'s price into the rows without a flash on the first paint', async (t) => {
    const opened = await openShell(t, { groups: [{ id: 'wl-rows', name: 'Rows', sortOrder: 0, symbols: [AAPL, IBM, PUFA] }] });
    if (!opened) return;
    const { page, problems } = opened;
    await page.waitForFunction((sel) => /\d/.test(document.querySelector(sel)?.textContent ?? ''), PRICE(AAPL), { timeout: 60_000 });
    assert.match(await row(page, AAPL).locator('.qx-wl-price').innerText(), /^\d+\.\d{2}$/);
    assert.equal(await row(page, AAPL).evaluate((r) => [...r.classList].some((c) => c.startsWith('qx-wl-flash'))), false);
    assert.match(await row(page, AAPL).locator('.qx-wl-change').innerText(), /^(—|[+\u2212]?\d+\.\d{2}%)$/);
    assert.equal(await row(page, AAPL).getAttribute('aria-selected'), 'true');
    // Market badge, code and name line.
    assert.equal(await row(page, PUFA).locator('.qx-wl-badge').innerText(), 'CN');
    assert.equal(await row(page, PUFA).locator('.qx-wl-code').innerText(), '600000');
    await screenshot(page, 'watchlist-panel-en');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('reads the same in Chinese with red-up colours', async (t) => {
    const opened = await openShell(t, {
      locale: 'zh',
      storage: { 'orvex.priceColors.v1': 'redUp', [FLAGS_KEY]: JSON.stringify({ [AAPL]: 'RED', [IBM]: 'PINK' }) },
      groups: [{ id: 'wl-rows', name: '核心', sortOrder: 0, symbols: [AAPL, IBM, PUFA] }],
    });
    if (!opened) return;
    const { page } = opened;
    await page.waitForFunction((sel) => /\d/.test(document.querySelector(sel)?.textContent ?? ''), PRICE(AAPL), { timeout: 60_000 });
    assert.equal(await page.locator('.qx-wl-title').innerText(), '自选列表');
    // The stored PINK is no flag: only AAPL counts in the flag bar.
    assert.equal(await row(page, AAPL).locator('.qx-wl-flag').getAttribute('data-flag'), 'RED');
    assert.equal(await row(page, IBM).locator('.qx-wl-flag').getAttribute('data-flag'), '');
    assert.equal(await page.locator('.qx-wl-flagbar').getByRole('button').first().innerText(), '全部 (3)');
    await screenshot(page, 'watchlist-panel-zh-redup');
    await page.close();
  });

  it('shows "Source disabled" on rows of a switched-off source', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const probe = await kit.openPage();
    await inPage(probe.page, (p) => p.invoke('update_provider_config', { providerId: 'bridge-cn', enabled: false, apiKey: null, clearApiKey: false, endpointUrl: null }));
    await probe.page.close();
    try {
      const opened = await openShell(t, { groups: [{ id: 'wl-rows', name: 'Rows', sortOrder: 0, symbols: [AAPL, IBM, PUFA] }] });
      const { page } = opened;
      await page.waitForFunction((s) => document.querySelector(`.qx-wl-row[data-symbol="${s}"]`)?.title === 'Source disabled', PUFA, { timeout: 30_000 });
      assert.equal(await row(page, PUFA).locator('.qx-wl-price').innerText(), '—');
      await page.close();
    } finally {
      const back = await kit.openPage();
      await kit.enableBridge(back.page);
      await back.page.close();
    }
  });
});

describe('viewport calls', () => {
  it('sends one call per burst of scrolling and one at once on a group change', async (t) => {
    const many = Array.from({ length: 200 }, (_, i) => `CN:SSE:${600000 + i}`);
    const opened = await openShell(t, {
      clock: true,
      groups: [
        { id: 'wl-long', name: 'Long', sortOrder: 0, symbols: many },
        { id: 'wl-short', name: 'Short', sortOrder: 1, symbols: [AAPL, IBM] },
      ],
    });
    if (!opened) return;
    const { page, commands } = opened;
    // The panel watches under its window's id; the panes' quote displays are watchers of their own.
    const calls = () => commands.calls.filter((c) => c.cmd === 'set_watchlist_viewport' && c.args.watcherId.startsWith('main:watchlist:'));
    await page.clock.runFor(1_000);
    await row(page, many[0]).waitFor();
    await until(() => calls().length > 0, 'the first viewport call');
    // From here the page's time moves only when the test moves it: an installed clock
    // otherwise also runs with the wall clock, and a slow step would let the 120 ms pass.
    // The pause lies well ahead of the page's time: on a loaded machine more than half a
    // second can pass before it is set, and a pause in the past leaves the clock running.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 5_000);
    const before = calls().length;
    assert.deepEqual(calls().at(-1).args.symbolIds.length <= 18, true);

    const list = page.locator('.qx-wl-list');
    const lastRow = () => list.evaluate((el) => [...el.querySelectorAll('.qx-wl-row')].at(-1)?.getAttribute('data-symbol') ?? null);
    // Four scroll steps 17 ms apart: each renders new rows, all within one 120 ms window.
    for (let step = 1; step <= 4; step += 1) {
      const shown = await lastRow();
      // The browser delivers the scroll on its next frame, in real time: the page's clock
      // moves on only once the list has heard of it, or its frame would wait for the
      // burst's window to pass.
      await list.evaluate(
        (el, top) =>
          new Promise((resolve) => {
            el.addEventListener('scroll', () => resolve(undefined), { once: true });
            el.scrollTop = top;
          }),
        step * 42 * 5,
      );
      await page.clock.runFor(17);
      // This step's rows: the overscan of the step before already holds the row below.
      await page.waitForFunction(
        ([prev]) => [...document.querySelectorAll('.qx-wl-list .qx-wl-row')].at(-1)?.getAttribute('data-symbol') !== prev,
        [shown],
        { polling: 20 },
      );
      await page.waitForFunction((s) => document.querySelector(`.qx-wl-row[data-symbol="${s}"]`) !== null, many[step * 5 + 12], { polling: 20 });
    }
    assert.equal(calls().length, before);
    await page.clock.runFor(130);
    await until(() => calls().length === before + 1, 'the burst\'s viewport call');
    await page.clock.runFor(1_000);
    assert.equal(calls().length, before + 1);
    assert.equal(calls().at(-1).args.symbolIds[0], many[18]);

    await page.getByRole('tab', { name: 'Short' }).click();
    await page.clock.runFor(1);
    await until(() => calls().length === before + 2, 'the group change\'s viewport call');
    assert.deepEqual(calls().at(-1).args.symbolIds, [AAPL, IBM]);
    await page.close();
  });
});

describe('sorting', () => {
  it('cycles descending, ascending and group order with the "Ranked" footer', async (t) => {
    const opened = await openShell(t, { groups: [{ id: 'wl-sort', name: 'Sort', sortOrder: 0, symbols: [IBM, PUFA, AAPL] }] });
    if (!opened) return;
    const { page, commands } = opened;
    await page.waitForFunction((sel) => /\d/.test(document.querySelector(sel)?.textContent ?? ''), PRICE(AAPL), { timeout: 60_000 });
    const last = page.locator('.qx-wl-sort[data-sort-key="last"]');
    await last.click();
    assert.equal(await last.getAttribute('aria-label'), 'Last · descending');
    assert.equal(await last.getAttribute('aria-pressed'), 'true');
    const footer = page.locator('.qx-wl-footer');
    await page.waitForFunction(() => /^Ranked [1-3]\/3$/.test(document.querySelector('.qx-wl-footer')?.textContent ?? ''));
    await until(() => commands.count('fetch_quote_round') >= 1, 'a sorted round');
    const ranked = Number(/Ranked (\d)/.exec(await footer.innerText())[1]);
    const order = await rowSymbols(page);
    // Priced symbols first, highest price first; unpriced ones keep group order at the end.
    const prices = await Promise.all(order.map((s) => row(page, s).locator('.qx-wl-price').innerText()));
    const priced = prices.slice(0, ranked).map(Number);
    assert.deepEqual(priced, [...priced].sort((a, b) => b - a));
    await screenshot(page, 'watchlist-sorted');
    await last.click();
    assert.equal(await last.getAttribute('aria-label'), 'Last · ascending');
    await last.click();
    assert.equal(await last.getAttribute('aria-pressed'), 'false');
    assert.equal(await footer.count(), 0);
    assert.deepEqual(await rowSymbols(page), [IBM, PUFA, AAPL]);
    await page.close();
  });
});

describe('groups', () => {
  it('creates, renames, reorders and deletes groups, never the last one', async (t) => {
    const opened = await openShell(t, { groups: [{ id: 'wl-a', name: 'Alpha', sortOrder: 0, symbols: [AAPL, IBM, PUFA] }] });
    if (!opened) return;
    const { page, commands } = opened;
    const panel = page.locator('.qx-wl');
    await row(page, AAPL).waitFor();
    // Seeding the groups went through the same socket: count from here.
    const base = { save: commands.count('save_watchlist_group'), reorder: commands.count('set_watchlist_group_symbols'), del: commands.count('delete_watchlist_group') };

    // The only group cannot be deleted.
    await panel.getByRole('button', { name: 'Edit' }).click();
    const del = panel.locator('.qx-wl-delete-group');
    assert.equal(await del.isDisabled(), true);
    assert.equal(await del.getAttribute('title'), 'Keep at least one group');
    assert.equal(await panel.locator('.qx-wl-tab-delete').count(), 0);

    // A blank name creates nothing; a real one creates and selects the group.
    await panel.getByRole('button', { name: 'New Watchlist group' }).click();
    await panel.locator('.qx-wl-form input').fill('   ');
    await panel.locator('.qx-wl-form input').press('Enter');
    assert.equal(await panel.getByRole('tab').count(), 1);
    await panel.getByRole('button', { name: 'New Watchlist group' }).click();
    await panel.locator('.qx-wl-form input').fill('Swing');
    await panel.locator('.qx-wl-form input').press('Enter');
    await panel.getByRole('tab', { name: 'Swing' }).waitFor();
    assert.equal(await panel.getByRole('tab', { name: 'Swing' }).getAttribute('aria-selected'), 'true');
    await until(() => commands.count('save_watchlist_group') === base.save + 1, 'the saved group');

    // Rename by double-click.
    await panel.getByRole('tab', { name: 'Swing' }).dblclick();
    await panel.locator('.qx-wl-form input').fill('Swing 2');
    await panel.locator('.qx-wl-form input').press('Enter');
    await panel.getByRole('tab', { name: 'Swing 2' }).waitFor();
    await until(() => commands.count('rename_watchlist_group') === 1, 'the rename');

    // Drag the first row onto the third: second, third, first.
    await panel.getByRole('tab', { name: 'Alpha' }).click();
    await row(page, AAPL).dragTo(row(page, PUFA));
    await until(() => commands.count('set_watchlist_group_symbols') === base.reorder + 1, 'the reorder');
    const reorder = commands.calls.filter((c) => c.cmd === 'set_watchlist_group_symbols').at(-1);
    assert.deepEqual(reorder.args.symbols, [IBM, PUFA, AAPL]);
    assert.deepEqual(await rowSymbols(page), [IBM, PUFA, AAPL]);

    // Delete the new group from its tab chip.
    await panel.locator('.qx-wl-tab', { hasText: 'Swing 2' }).locator('.qx-wl-tab-delete').click();
    await until(() => commands.count('delete_watchlist_group') === base.del + 1, 'the delete');
    assert.equal(await panel.getByRole('tab').count(), 1);
    assert.deepEqual(await inPage(page, (p) => p.invoke('list_watchlist_groups').then((g) => g.map((x) => x.name))), ['Alpha']);
    await page.close();
  });
});

describe('a failed rename', () => {
  it('puts the stored name back from the core', async (t) => {
    const sent = [];
    // The page's bridge socket passes through here; the core's answer to a rename is
    // replaced by a failure, so the group keeps its stored name.
    const failRenames = (page) =>
      refuseCalls(page, (call) => {
        sent.push(call.cmd);
        return call.cmd === 'rename_watchlist_group' ? { code: 'STORAGE', message: 'database is locked' } : undefined;
      });
    const opened = await openShell(t, { groups: [{ id: 'wl-a', name: 'Alpha', sortOrder: 0, symbols: [AAPL] }], prepare: failRenames });
    if (!opened) return;
    const { page, problems } = opened;
    const panel = page.locator('.qx-wl');
    await row(page, AAPL).waitFor();
    await panel.getByRole('tab', { name: 'Alpha' }).dblclick();
    await panel.locator('.qx-wl-form input').fill('Beta');
    await panel.locator('.qx-wl-form input').press('Enter');
    await until(() => sent.includes('rename_watchlist_group'), 'the rename');
    const renameAt = sent.indexOf('rename_watchlist_group');
    // The groups are read again after the failure, and the stored name comes back.
    await until(() => sent.indexOf('list_watchlist_groups', renameAt) > renameAt, 'the reload after the failure');
    await panel.getByRole('tab', { name: 'Alpha' }).waitFor();
    assert.equal(await panel.getByRole('tab', { name: 'Beta' }).count(), 0);
    assert.deepEqual(await inPage(page, (p) => p.invoke('list_watchlist_groups').then((g) => g.map((x) => x.name))), ['Alpha']);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('import dialog', () => {
  it('previews a pasted list and imports it as a new group, then appends to the current one', async (t) => {
    const opened = await openShell(t, { groups: [{ id: 'wl-a', name: 'Alpha', sortOrder: 0, symbols: [AAPL] }] });
    if (!opened) return;
    const { page, commands } = opened;
    const panel = page.locator('.qx-wl');
    await row(page, AAPL).waitFor();
    const base = { save: commands.count('save_watchlist_group'), setSymbols: commands.count('set_watchlist_group_symbols') };
    await panel.getByRole('button', { name: 'Import TradingView Watchlist' }).click();
    const dialog = page.getByRole('dialog', { name: 'Import TradingView Watchlist' });
    await dialog.locator('textarea').fill('Symbol\n###Tech\nNASDAQ:AAPL, NYSE:IBM\nLSE:VOD\n###China\nSH:600000\naapl');
    assert.equal(await dialog.locator('.qx-wl-import-stats').innerText(), 'Parsed 3 symbol(s) · 2 section(s) · 1 skipped');
    assert.deepEqual(await dialog.locator('.qx-wl-import-tag').allInnerTexts(), ['[Tech] AAPL', 'IBM', '[China] 600000']);
    assert.equal(commands.count('save_watchlist_group'), base.save);
    await screenshot(page, 'watchlist-import-dialog');
    await dialog.locator('input.qx-input').fill('From TV');
    await dialog.getByRole('button', { name: 'Import 3 symbol(s)' }).click();
    await panel.getByRole('tab', { name: 'From TV' }).waitFor();
    assert.deepEqual(await rowSymbols(page), [AAPL, IBM, PUFA]);
    assert.deepEqual(await panel.locator('.qx-wl-section-chip').allInnerTexts(), ['Tech', 'China']);
    await until(() => commands.count('save_watchlist_group') === base.save + 1, 'the new group');

    // Append: only symbols the group lacks.
    await panel.getByRole('tab', { name: 'Alpha' }).click();
    await panel.getByRole('button', { name: 'Import TradingView Watchlist' }).click();
    await dialog.locator('textarea').fill('AAPL\nNYSE:IBM');
    await dialog.getByRole('radio', { name: 'Append to "Alpha"' }).check();
    await dialog.getByRole('button', { name: 'Import 2 symbol(s)' }).click();
    await until(() => commands.count('set_watchlist_group_symbols') === base.setSymbols + 1, 'the append');
    assert.deepEqual(await rowSymbols(page), [AAPL, IBM]);
    assert.equal(await dialog.count(), 0);
    await page.close();
  });
});

describe('symbol search', () => {
  it('lists results as sources answer, toggles the watchlist star without closing, and offers retry only on failure', async (t) => {
    const opened = await openShell(t, { groups: [{ id: 'wl-a', name: 'Alpha', sortOrder: 0, symbols: [AAPL] }] });
    if (!opened) return;
    const { page, commands } = opened;
    const panel = page.locator('.qx-wl');
    await row(page, AAPL).waitFor();
    await panel.getByRole('button', { name: 'Add symbol to active group' }).click();
    const modal = page.locator('.qx-search');
    await modal.waitFor();
    const input = modal.locator('.qx-search-input');
    assert.equal(await input.evaluate((el) => el === document.activeElement), true);
    await input.fill('IBM');
    const ibm = modal.locator(`.qx-search-row[data-symbol="${IBM}"]`);
    await ibm.waitFor({ timeout: 30_000 });
    assert.equal(await modal.locator(`.qx-search-row[data-symbol="${IBM}"]`).count(), 1);
    await screenshot(page, 'symbol-search-modal');

    const star = ibm.locator('.qx-search-star');
    assert.equal(await star.getAttribute('aria-label'), 'Add to "Alpha"');
    await star.click();
    await row(page, IBM).waitFor();
    assert.equal(await star.getAttribute('aria-pressed'), 'true');
    assert.equal(await modal.count(), 1);
    assert.equal(await input.evaluate((el) => el === document.activeElement), true);

    // Market tabs narrow the built-in search and the providers asked.
    await modal.getByRole('tab', { name: 'US' }).click();
    await until(() => commands.calls.some((c) => c.cmd === 'search_local_symbols' && c.args.market === 'US'), 'a US search');
    await until(() => commands.calls.some((c) => c.cmd === 'list_symbols' && c.args.market === 'US'), 'a US provider search');
    assert.equal(commands.calls.filter((c) => c.cmd === 'list_symbols' && c.args.market === 'US').every((c) => c.args.providerId !== 'bridge-cn'), true);

    // Nothing found: a message, and no retry button since nothing failed.
    await input.fill('ZZZQQQ');
    await modal.locator('.qx-search-note', { hasText: 'ZZZQQQ' }).waitFor({ timeout: 30_000 });
    assert.equal(await modal.getByRole('button', { name: 'Retry' }).count(), 0);
    await page.keyboard.press('Escape');
    assert.equal(await modal.count(), 0);
    await page.close();
  });

  it('opens in compare mode from the compare button, marks the main symbol and compares a chosen one', async (t) => {
    const opened = await openShell(t, { groups: [{ id: 'wl-a', name: 'Alpha', sortOrder: 0, symbols: [AAPL] }] });
    if (!opened) return;
    const { page } = opened;
    await row(page, AAPL).waitFor();
    await page.getByRole('button', { name: /Compare/ }).first().click();
    const modal = page.locator('.qx-search[data-mode="compare"]');
    await modal.waitFor();
    await modal.locator('.qx-search-input').fill('A');
    const main = modal.locator(`.qx-search-row[data-symbol="${AAPL}"]`);
    await main.waitFor({ timeout: 30_000 });
    assert.equal(await main.getAttribute('aria-disabled'), 'true');
    assert.match(await main.innerText(), /Main/);
    // Choosing the main symbol does nothing.
    await main.click({ force: true });
    assert.equal(await modal.count(), 1);
    await modal.locator('.qx-search-input').fill('IBM');
    await modal.locator(`.qx-search-row[data-symbol="${IBM}"]`).click();
    assert.equal(await modal.count(), 0);
    await page.waitForFunction((s) => JSON.parse(localStorage.getItem('orvex.workspace.tabs.v1') ?? '{}').tabs?.[0]?.payloadJson?.includes(s), IBM, { timeout: 30_000 });
    await page.close();
  });
});

describe('symbol search with a failing source', () => {
  it('offers retry only when nothing was found, and retries only the failed source', async (t) => {
    if (skipReason) return t.skip(skipReason);
    // The US bridge answers its symbol search with a server error until told otherwise.
    const state = { fail: true, asked: 0 };
    const server = createServer((req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (url.pathname === '/symbols') state.asked += 1;
      if (url.pathname !== '/symbols' || state.fail) {
        res.writeHead(500, { 'content-type': 'application/json' });
        return res.end('{"error":"down"}');
      }
      const text = (url.searchParams.get('q') ?? '').toUpperCase();
      const hits = BRIDGE_SYMBOLS.filter((x) => x.market === 'US' && x.id.includes(text));
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(
        JSON.stringify(
          hits.map((x) => ({ id: x.id, displayName: x.displayName, meta: { market: x.market, timezone: x.timezone, pricePrecision: 2, tickSize: 0.01, sessions: [], supportsAdjustment: false } })),
        ),
      );
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const failing = `http://127.0.0.1:${server.address().port}`;
    const probe = await kit.openPage();
    await inPage(probe.page, (p, url) => p.invoke('update_provider_config', { providerId: 'bridge-us', enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }), failing);
    await probe.page.close();
    try {
      const opened = await openShell(t, { groups: [{ id: 'wl-a', name: 'Alpha', sortOrder: 0, symbols: [AAPL] }] });
      const { page, commands } = opened;
      await row(page, AAPL).waitFor();
      await page.locator('.qx-wl').getByRole('button', { name: 'Add symbol to active group' }).click();
      const modal = page.locator('.qx-search');
      const input = modal.locator('.qx-search-input');
      const retry = modal.getByRole('button', { name: 'Retry' });

      // Found elsewhere: the failure stays quiet.
      await input.fill('600000');
      await modal.locator(`.qx-search-row[data-symbol="${PUFA}"]`).waitFor({ timeout: 30_000 });
      await until(() => state.asked >= 1, 'the failing search');
      assert.equal(await retry.count(), 0);

      // Nothing found and a source failed: the message with its retry button.
      await input.fill('ZZZQQQ');
      await retry.waitFor({ timeout: 30_000 });
      const searches = (id) => commands.calls.filter((c) => c.cmd === 'list_symbols' && c.args.providerId === id).length;
      const before = { us: searches('bridge-us'), cn: searches('bridge-cn'), local: commands.count('search_local_symbols') };
      state.fail = false;
      await retry.click();
      await until(() => searches('bridge-us') === before.us + 1, 'the retried source');
      await modal.locator('.qx-search-note', { hasText: 'ZZZQQQ' }).waitFor({ timeout: 30_000 });
      assert.equal(searches('bridge-cn'), before.cn);
      assert.equal(commands.count('search_local_symbols'), before.local);
      assert.equal(await retry.count(), 0);
      await page.close();
    } finally {
      const back = await kit.openPage();
      await kit.enableBridge(back.page);
      await back.page.close();
      await new Promise((resolve) => server.close(resolve));
    }
  });
});

describe('two windows', () => {
  it('share group changes and keep each other\'s flags', async (t) => {
    const opened = await openShell(t, { groups: [{ id: 'wl-a', name: 'Alpha', sortOrder: 0, symbols: [AAPL, IBM] }] });
    if (!opened) return;
    const { page } = opened;
    await row(page, AAPL).waitFor();
    const other = await page.context().newPage();
    await other.goto(`${kit.orvex.origin}/?detached=1&symbol=${encodeURIComponent(AAPL)}&tf=1d`);
    await other.getByRole('button', { name: 'Watchlist' }).click();
    await row(other, AAPL).waitFor({ timeout: 60_000 });

    // Both panels are mounted; each flags one symbol.
    await row(page, AAPL).locator('.qx-wl-flag').click();
    await row(other, IBM).locator('.qx-wl-flag').click();
    const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), FLAGS_KEY));
    assert.deepEqual(stored, { [AAPL]: 'RED', [IBM]: 'RED' });
    await page.waitForFunction((s) => document.querySelector(`.qx-wl-row[data-symbol="${s}"] .qx-wl-flag`)?.getAttribute('data-flag') === 'RED', IBM);

    // A group made in one window appears in the other.
    await page.locator('.qx-wl').getByRole('button', { name: 'New Watchlist group' }).click();
    await page.locator('.qx-wl-form input').fill('Shared');
    await page.locator('.qx-wl-form input').press('Enter');
    await other.locator('.qx-wl').getByRole('tab', { name: 'Shared' }).waitFor({ timeout: 30_000 });
    await other.close();
    await page.close();
  });
});

describe('compare popover', () => {
  const BTC = 'CRYPTO:BINANCE:BTCUSDT';
  const PYSPY = 'US:BRIDGE:PYSPY';
  const storedPane = async (page) => {
    const doc = JSON.parse((await page.evaluate((k) => localStorage.getItem(k), TABS_KEY)) ?? '{}');
    return JSON.parse(doc.tabs?.[0]?.payloadJson ?? '{}').panes?.p1 ?? null;
  };

  it('lists the compared symbols, refuses a fifth, removes one or all, and leads to the search', async (t) => {
    const opened = await openShell(t, {
      groups: [{ id: 'wl-a', name: 'Alpha', sortOrder: 0, symbols: [AAPL] }],
      tabs: tabsDoc(AAPL, { compareSymbols: [IBM, PUFA, BTC, PYSPY], scaleMode: 'PERCENTAGE' }),
    });
    if (!opened) return;
    const { page, problems } = opened;
    const pill = page.getByRole('button', { name: 'Compare symbol' });
    await pill.waitFor();
    assert.equal(await pill.locator('.qx-pill-count').innerText(), '4');
    await pill.click();
    const popover = page.getByRole('dialog', { name: 'Manage compared symbols' });
    await popover.waitFor();
    assert.equal(await popover.locator('.qx-compare-title').innerText(), 'Compared symbols (4/4)');
    assert.deepEqual(await popover.locator('.qx-compare-code').allInnerTexts(), ['IBM', '600000', 'BTCUSDT', 'PYSPY']);
    assert.deepEqual(await popover.locator('.qx-compare-venue').allInnerTexts(), ['NYSE', 'SSE', 'Binance · Spot', 'US']);
    // 6 px under the pill, on its left edge.
    const pillBox = await page.locator('.qx-compare-trigger-wrap').boundingBox();
    const box = await popover.boundingBox();
    assert.equal(Math.round(box.y - (pillBox.y + pillBox.height)), 6);
    assert.equal(Math.round(box.x - pillBox.x), 0);
    // As the bar refits around the open popover (here a narrower window: words give way,
    // the pill moves), the popover stays under its pill, or under "more" once it holds it.
    const hung = () =>
      page.evaluate(
        () =>
          new Promise((resolve) =>
            requestAnimationFrame(() =>
              requestAnimationFrame(() => {
                const rect = (sel) => {
                  const el = document.querySelector(sel);
                  return el && el.getClientRects().length > 0 ? el.getBoundingClientRect() : null;
                };
                const pill = rect('.qx-compare-trigger-wrap');
                const more = rect('.qx-topbar-more');
                const box = rect('.qx-compare-popover');
                resolve(pill ? { gap: Math.round(box.top - pill.bottom), off: Math.round(box.left - pill.left) } : { gap: Math.round(box.top - more.bottom), off: Math.round(box.right - more.right) });
              }),
            ),
          ),
      );
    for (const width of [1100, 1024, 1280]) {
      await page.setViewportSize({ width, height: 800 });
      assert.deepEqual(await hung(), { gap: 6, off: 0 }, `at ${width} px`);
    }

    // At four the add button is disabled: a fifth symbol cannot even be asked for.
    const add = popover.locator('.qx-compare-add');
    assert.equal(await add.innerText(), 'Limit reached (4)');
    assert.equal(await add.isDisabled(), true);
    await add.click({ force: true });
    assert.equal(await page.locator('.qx-search').count(), 0);
    assert.equal(await popover.count(), 1);
    await screenshot(page, 'compare-popover');

    // Escape and a press elsewhere close it; the pill toggles it.
    await page.keyboard.press('Escape');
    assert.equal(await popover.count(), 0);
    await pill.click();
    await popover.waitFor();
    await pill.click();
    assert.equal(await popover.count(), 0);
    await pill.click();
    await popover.waitFor();
    await page.mouse.click(640, 500);
    assert.equal(await popover.count(), 0);

    // Removing one keeps it open and frees a place; the add button leads to the search.
    await pill.click();
    await popover.getByRole('button', { name: 'Remove BTCUSDT' }).click();
    assert.equal(await popover.locator('.qx-compare-title').innerText(), 'Compared symbols (3/4)');
    assert.equal(await pill.locator('.qx-pill-count').innerText(), '3');
    assert.equal(await add.innerText(), '+ Add symbol to compare');
    await add.click();
    assert.equal(await popover.count(), 0);
    const modal = page.locator('.qx-search[data-mode="compare"]');
    await modal.waitFor();
    assert.match(await modal.locator('.qx-search-compare').innerText(), /Compared \(3\/4\)/);
    await page.keyboard.press('Escape');
    await page.waitForFunction((k) => {
      const doc = JSON.parse(localStorage.getItem(k) ?? '{}');
      return (JSON.parse(doc.tabs?.[0]?.payloadJson ?? '{}').panes?.p1?.compareSymbols ?? []).length === 3;
    }, TABS_KEY);
    assert.deepEqual((await storedPane(page)).compareSymbols, [IBM, PUFA, PYSPY]);

    // Clear all empties the list, closes the popover and leaves the percentage scale.
    await pill.click();
    await popover.getByRole('button', { name: 'Clear all' }).click();
    assert.equal(await popover.count(), 0);
    assert.equal(await pill.locator('.qx-pill-count').count(), 0);
    await page.waitForFunction((k) => {
      const doc = JSON.parse(localStorage.getItem(k) ?? '{}');
      return JSON.parse(doc.tabs?.[0]?.payloadJson ?? '{}').panes?.p1?.compareSymbols?.length === 0;
    }, TABS_KEY);
    assert.equal((await storedPane(page)).scaleMode, 'LINEAR');
    // With nothing compared the pill opens the search instead.
    await pill.click();
    await page.locator('.qx-search[data-mode="compare"]').waitFor();
    assert.equal(await popover.count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('closes itself when its only symbol is removed, in Chinese', async (t) => {
    const opened = await openShell(t, {
      locale: 'zh',
      groups: [{ id: 'wl-a', name: 'Alpha', sortOrder: 0, symbols: [AAPL] }],
      tabs: tabsDoc(AAPL, { compareSymbols: [PYSPY], scaleMode: 'PERCENTAGE' }),
    });
    if (!opened) return;
    const { page } = opened;
    await page.getByRole('button', { name: '对比标的' }).click();
    const popover = page.getByRole('dialog', { name: '同图对比管理' });
    await popover.waitFor();
    assert.equal(await popover.locator('.qx-compare-title').innerText(), '同图对比标的 (1/4)');
    assert.equal(await popover.locator('.qx-compare-venue').innerText(), '美股');
    assert.equal(await popover.locator('.qx-compare-add').innerText(), '+ 添加对比标的');
    await popover.getByRole('button', { name: '移除对比 PYSPY' }).click();
    assert.equal(await popover.count(), 0);
    await page.close();
  });

  it('names each venue and refuses a fifth symbol in Chinese; Escape and a press outside close it', async (t) => {
    const opened = await openShell(t, {
      locale: 'zh',
      groups: [{ id: 'wl-a', name: 'Alpha', sortOrder: 0, symbols: [IBM] }],
      tabs: tabsDoc(IBM, { compareSymbols: [AAPL, PUFA, BTC, PYSPY], scaleMode: 'PERCENTAGE' }),
    });
    if (!opened) return;
    const { page, problems } = opened;
    const pill = page.getByRole('button', { name: '对比标的' });
    await pill.click();
    const popover = page.getByRole('dialog', { name: '同图对比管理' });
    await popover.waitFor();
    assert.equal(await popover.locator('.qx-compare-title').innerText(), '同图对比标的 (4/4)');
    assert.deepEqual(await popover.locator('.qx-compare-code').allInnerTexts(), ['AAPL', '600000', 'BTCUSDT', 'PYSPY']);
    assert.deepEqual(await popover.locator('.qx-compare-venue').allInnerTexts(), ['NASDAQ', 'SSE', 'Binance · 现货', '美股']);
    // The dots take the compare colours by position.
    assert.deepEqual(
      await popover.locator('.qx-compare-dot').evaluateAll((els) => els.map((el) => getComputedStyle(el).backgroundColor)),
      ['rgb(245, 158, 11)', 'rgb(168, 85, 247)', 'rgb(236, 72, 153)', 'rgb(56, 189, 248)'],
    );
    const add = popover.locator('.qx-compare-add');
    assert.equal(await add.innerText(), '已达上限 (4)');
    assert.equal(await add.isDisabled(), true);
    await screenshot(page, 'compare-popover-zh');

    await page.keyboard.press('Escape');
    assert.equal(await popover.count(), 0);
    await pill.click();
    await popover.waitFor();
    // A press inside keeps it open; one on the chart closes it.
    await popover.locator('.qx-compare-title').click();
    assert.equal(await popover.count(), 1);
    await page.mouse.click(400, 450);
    assert.equal(await popover.count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

/** Runs before the page's scripts: records every change of a row's price or flash class. */
function recordRowPaints() {
  window.__qxPaints = [];
  new MutationObserver((records) => {
    for (const r of records) {
      const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
      const rowEl = el?.closest?.('.qx-wl-row');
      if (!rowEl) continue;
      const entry = {
        symbol: rowEl.getAttribute('data-symbol'),
        price: rowEl.querySelector('.qx-wl-price')?.textContent ?? '',
        flash: [...rowEl.classList].find((c) => c.startsWith('qx-wl-flash-')) ?? '',
      };
      const last = window.__qxPaints.findLast((e) => e.symbol === entry.symbol);
      if (!last || last.price !== entry.price || last.flash !== entry.flash) window.__qxPaints.push(entry);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['class'] });
}

const paintsSoFar = (page) => page.evaluate(() => window.__qxPaints.length);

/** Waits until every row of the live cases painted two prices since paint `from`. */
async function everyRowMoves(page, from, what) {
  const symbols = Object.keys(VENUE).map((code) => `CRYPTO:BINANCE:${code}`);
  await until(async () => {
    const seen = await page.evaluate((n) => window.__qxPaints.slice(n).filter((e) => e.price !== '—' && e.price !== ''), from);
    return symbols.every((s) => seen.filter((e) => e.symbol === s).length >= 2);
  }, what, 40_000);
}

/**
 * Routes the page's bridge socket through the test, holding back the calls of the
 * watchlist panel (not the panes' quote displays) that `hold`'s test picks, until
 * `release` lets one through and waits for its answer.
 */
function panelCallsHeldBack() {
  let picks = null;
  const held = [];
  const waiting = new Map();
  const viewportCalls = new Set();
  const state = {
    held,
    answeredViewports: 0,
    hold(test) {
      picks = test;
    },
    release(h) {
      const answered = new Promise((resolve) => waiting.set(h.frame.id, resolve));
      h.send();
      return answered;
    },
    route: (page) =>
      page.routeWebSocket((url) => url.pathname.endsWith('/ipc'), (ws) => {
        const server = ws.connectToServer();
        ws.onMessage((message) => {
          const f = frameOf(message);
          const panel = f?.t === 'call' && typeof f.args?.watcherId === 'string' && !f.args.watcherId.includes(':quote:');
          if (panel && f.cmd === 'set_watchlist_viewport') viewportCalls.add(f.id);
          if (panel && picks?.(f)) held.push({ frame: f, send: () => server.send(message) });
          else server.send(message);
        });
        server.onMessage((message) => {
          if (typeof message === 'string' && /^\{"t":"(ok|err)"/.test(message)) {
            const { id } = JSON.parse(message);
            if (viewportCalls.delete(id)) state.answeredViewports += 1;
            waiting.get(id)?.();
          }
          ws.send(message);
        });
      }),
  };
  return state;
}

// Runs `body` with Binance pointed at a moving venue, and puts Binance back as it was
// (off, its own address) however the body ends.
async function withMovingBinance(body) {
  const venue = await startMovingVenue();
  const probe = await kit.openPage();
  await inPage(probe.page, (p, url) => p.invoke('update_provider_config', { providerId: 'binance', enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }), venue.url);
  await probe.page.close();
  try {
    await body(venue.url);
  } finally {
    const back = await kit.openPage();
    await inPage(back.page, (p) => p.invoke('update_provider_config', { providerId: 'binance', enabled: false, apiKey: null, clearApiKey: false, endpointUrl: null }));
    await back.page.close();
    await venue.close();
  }
}

// Last in the file: it switches a venue on and off, and no later test should meet that
// change still settling (its symbol directory loads in the background).
describe('live quotes', () => {
  const SYMBOLS = Object.keys(VENUE).map((code) => `CRYPTO:BINANCE:${code}`);

  it('paints price, day change and volume of moving quotes and flashes up and down with alternating classes', async (t) => {
    if (skipReason) return t.skip(skipReason);
    await withMovingBinance(async () => {
      const opened = await openShell(t, { groups: [{ id: 'wl-live', name: 'Live', sortOrder: 0, symbols: SYMBOLS }], init: recordRowPaints });
      const { page, problems } = opened;
      const paints = () => page.evaluate(() => window.__qxPaints.filter((e) => e.price !== '—' && e.price !== ''));
      // A first price and then at least two moves for every symbol.
      await until(async () => {
        const seen = await paints();
        return SYMBOLS.every((s) => seen.filter((e) => e.symbol === s).length >= 3);
      }, 'two price moves on every row', 40_000);

      const directions = new Set();
      for (const s of SYMBOLS) {
        const mine = (await paints()).filter((e) => e.symbol === s);
        assert.equal(mine[0].flash, '', `${s}: the first price is news, not a move`);
        for (let i = 1; i < mine.length; i += 1) {
          const dir = Number(mine[i].price) > Number(mine[i - 1].price) ? 'up' : 'down';
          directions.add(dir);
          // Each move switches between the two classes, so the animation restarts.
          assert.equal(mine[i].flash, `qx-wl-flash-${dir}-${i % 2 === 1 ? 'a' : 'b'}`, `${s}: move ${i}`);
        }
      }
      assert.deepEqual([...directions].sort(), ['down', 'up']);

      for (const s of SYMBOLS) {
        const code = s.split(':')[2];
        const cells = await row(page, s).evaluate((r) => ({
          price: r.querySelector('.qx-wl-price').textContent,
          change: r.querySelector('.qx-wl-change').textContent,
          up: r.querySelector('.qx-wl-change').classList.contains('qx-up'),
          down: r.querySelector('.qx-wl-change').classList.contains('qx-down'),
          volume: r.querySelector('.qx-wl-volume').textContent,
        }));
        // The day's change is measured from the daily candle's open.
        const pct = (Number(cells.price) / VENUE[code].open - 1) * 100;
        assert.equal(cells.change, `${pct < 0 ? '\u2212' : '+'}${Math.abs(pct).toFixed(2)}%`, s);
        assert.deepEqual([cells.up, cells.down], [pct >= 0, pct < 0], s);
        assert.equal(cells.volume, VENUE[code].volumeText, s);
        // The source's name reads whole beside the volume: "Binance · Spot", not "Bin…".
        // Measured unrounded: an ellipsis shows as soon as the box is a fraction of a pixel short.
        const name = await row(page, s).locator('.qx-wl-name').evaluate((el) => {
          const text = document.createRange();
          text.selectNodeContents(el);
          return { text: el.textContent, cut: text.getBoundingClientRect().width > el.getBoundingClientRect().width + 0.01 };
        });
        assert.deepEqual(name, { text: 'Binance · Spot', cut: false }, s);
      }
      await screenshot(page, 'watchlist-live-quotes');
      assert.deepEqual(problems, []);
      await page.close();
    });
  });

  // The core does not run a page's calls in the order they were sent: a subscription's
  // clean-up may run after the calls of the one that replaced it. Both cases hold the
  // panel's calls back and let them through in the order that once lost every price.
  it('keeps moving after the panel came back while the core still held the subscription of the panel it replaced', async (t) => {
    if (skipReason) return t.skip(skipReason);
    await withMovingBinance(async () => {
      const calls = panelCallsHeldBack();
      const opened = await openShell(t, { groups: [{ id: 'wl-again', name: 'Again', sortOrder: 0, symbols: SYMBOLS }], init: recordRowPaints, prepare: calls.route });
      const { page, problems } = opened;
      await everyRowMoves(page, 0, 'prices before the panel comes back');

      const toggle = page.locator('.qx-side-rail button[aria-label="Watchlist"]');
      calls.hold((f) => f.cmd === 'subscribe_watchlist_quotes');
      await toggle.click();
      await toggle.click();
      await until(() => calls.held.length === 1, 'the subscription of the panel that goes');
      await toggle.click();
      await toggle.click();
      await until(() => calls.held.length === 2, 'the subscription of the panel that stays');
      calls.hold(null);
      await page.locator('.qx-wl').waitFor();
      // The panel that stays is registered first and the one that went after it; its
      // answer then reaches a clean-up that unsubscribes it at once.
      const [gone, stays] = calls.held;
      await calls.release(stays);
      await calls.release(gone);
      await everyRowMoves(page, await paintsSoFar(page), 'prices in the panel that came back');
      await screenshot(page, 'watchlist-after-remount');
      assert.deepEqual(problems, []);
      await page.close();
    });
  });

  it('keeps moving after a source change when the old subscription is let go after the new viewport', async (t) => {
    if (skipReason) return t.skip(skipReason);
    await withMovingBinance(async (venueUrl) => {
      const calls = panelCallsHeldBack();
      const opened = await openShell(t, { groups: [{ id: 'wl-change', name: 'Change', sortOrder: 0, symbols: SYMBOLS }], init: recordRowPaints, prepare: calls.route });
      const { page, problems } = opened;
      await everyRowMoves(page, 0, 'prices before the source changes');

      // A change of any source makes the panel subscribe again: the old subscription goes,
      // a new one comes and the viewport is set once more.
      calls.hold((f) => f.cmd === 'subscribe_watchlist_quotes' || f.cmd === 'unsubscribe_watchlist_quotes');
      const viewports = calls.answeredViewports;
      await inPage(page, (p, url) => p.invoke('update_provider_config', { providerId: 'binance', enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }), venueUrl);
      await until(() => calls.held.length === 2 && calls.answeredViewports > viewports, 'the new viewport, with the panel\'s subscriptions held');
      calls.hold(null);
      const leave = calls.held.find((h) => h.frame.cmd === 'unsubscribe_watchlist_quotes');
      const come = calls.held.find((h) => h.frame.cmd === 'subscribe_watchlist_quotes');
      assert.ok(leave && come, JSON.stringify(calls.held.map((h) => h.frame.cmd)));
      await calls.release(leave);
      await calls.release(come);
      await everyRowMoves(page, await paintsSoFar(page), 'prices after the source change');
      assert.deepEqual(problems, []);
      await page.close();
    });
  });

  // Tabs of one browser share the window label "main" and the ids the page derives from
  // it; the core must still keep each tab's quotes apart.
  it('keeps a tab\'s prices moving while a second tab of the same window opens and closes', async (t) => {
    if (skipReason) return t.skip(skipReason);
    await withMovingBinance(async () => {
      const opened = await openShell(t, { groups: [{ id: 'wl-tabs', name: 'Tabs', sortOrder: 0, symbols: SYMBOLS }], init: recordRowPaints });
      const { page, problems } = opened;
      const moves = (from) =>
        page.evaluate((n) => window.__qxPaints.slice(n).filter((e) => e.price !== '—' && e.price !== ''), from);
      const paintsSoFar = () => page.evaluate(() => window.__qxPaints.length);
      const everyRowMoves = async (from, what) =>
        until(async () => {
          const seen = await moves(from);
          return SYMBOLS.every((s) => seen.filter((e) => e.symbol === s).length >= 2);
        }, what, 40_000);
      await everyRowMoves(0, 'prices on every row of the first tab');

      // The second tab shows the same workspace: its watchlist paints the same rows.
      const second = await page.context().newPage();
      await second.goto(`${kit.orvex.origin}/`);
      await second.locator('.qx-wl').waitFor({ timeout: 60_000 });
      await second.waitForFunction((sel) => /\d/.test(document.querySelector(sel)?.textContent ?? ''), PRICE(SYMBOLS[0]), { timeout: 60_000 });
      await everyRowMoves(await paintsSoFar(), 'the first tab\'s prices while the second is open');

      await second.close();
      await everyRowMoves(await paintsSoFar(), 'the first tab\'s prices after the second closed');
      assert.equal(await page.locator('.qx-wl-row .qx-wl-price').first().isVisible(), true);
      await screenshot(page, 'watchlist-after-second-tab-closed');
      assert.deepEqual(problems, []);
      await page.close();
    });
  });
});
