// Display preferences through the real core and bridge: a fresh profile's document, a
// theme, language or price-colour change made in one window reaching another without a
// reload, the settings popover's keyboard handling, and the scripted local bridge
// switched on through the core like a user's source.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, inPage, screenshot, startUiKit } from './ui_kit.mjs';

let kit;
let main;
let second;

before(async () => {
  kit = await startUiKit();
});

after(async () => {
  await kit?.close();
});

const rootState = (page) =>
  page.evaluate(() => {
    const root = document.documentElement;
    const css = getComputedStyle(root);
    return {
      lang: root.getAttribute('lang'),
      theme: root.getAttribute('data-theme'),
      priceColors: root.getAttribute('data-price-colors'),
      body: document.body.style.backgroundColor,
      bodyComputed: getComputedStyle(document.body).backgroundColor,
      priceUp: css.getPropertyValue('--price-up').trim(),
      priceDown: css.getPropertyValue('--price-down').trim(),
    };
  });

/**
 * With no market source switched on, a first start offers the onboarding in every main
 * window; these cases are about the display preferences, so it is dismissed the way any
 * dialog is.
 */
async function dismissOnboarding(page) {
  const dialog = page.getByRole('dialog');
  try {
    await dialog.waitFor({ timeout: 10_000 });
  } catch {
    return;
  }
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
}

/** Theme and language are in the settings popover's quick bar; price colours with the candle settings. */
async function choose(page, label) {
  const candles = /green down|green up/.test(label);
  const trigger = page.locator(candles ? '.qx-topbar .qx-candle-settings-btn' : '.qx-topbar .qx-settings-btn');
  if ((await trigger.getAttribute('aria-expanded')) !== 'true') await trigger.click();
  const panel = candles ? '.qx-toolbar-menu' : '.qx-settings-popover .qx-sp-quick';
  await page.locator(`${panel} button`, { hasText: label }).click();
}

describe('preferences across windows', () => {
  it('a fresh profile starts in Chinese, dark, green up', async () => {
    main = await kit.openPage({ clock: true });
    await main.page.locator('.qx-shell').waitFor({ timeout: 30_000 });
    assert.deepEqual(await rootState(main.page), {
      lang: 'zh-CN',
      theme: 'dark',
      priceColors: 'greenUp',
      body: 'rgb(11, 14, 20)',
      bodyComputed: 'rgb(11, 14, 20)',
      priceUp: '#26a69a',
      priceDown: '#ef5350',
    });
    assert.equal(await main.page.locator('.qx-topbar .qx-settings-btn').getAttribute('aria-label'), '设置');
    // The main window asks the core first whether its database opened, and never about
    // preferences: they never leave the page (the shell's own start-up lists follow).
    const aboutPreferences = (names) => names.filter((n) => /pref|locale|theme|colou?r/i.test(n));
    assert.equal(main.commands.names()[0], 'startup_storage_error');
    assert.deepEqual(aboutPreferences(main.commands.names()), []);
    await main.page.clock.runFor(60_000);
    assert.deepEqual(aboutPreferences(main.commands.names()), []);
    assert.equal(await main.page.locator('.qx-shell').getAttribute('data-window-id'), 'main');
    await screenshot(main.page, 'web-fresh-profile');
    await dismissOnboarding(main.page);
  });

  it('the settings popover opens below its trigger and Escape closes it onto the trigger', async () => {
    const { page } = main;
    const trigger = page.locator('.qx-topbar .qx-settings-btn');
    await trigger.click();
    const menu = page.getByRole('dialog', { name: '终端设置' });
    await menu.waitFor();
    const [t, m] = [await trigger.boundingBox(), await menu.boundingBox()];
    assert.ok(m.y >= t.y + t.height, 'below the trigger');
    assert.ok(m.x + m.width <= 1280 - 4 + 0.5, 'kept inside the window');
    await screenshot(page, 'web-settings-popover');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.equal(await trigger.evaluate((el) => document.activeElement === el), true);
  });

  it('a theme change in one window reaches the other without a reload', async () => {
    second = await kit.openPage();
    await second.page.locator('.qx-shell').waitFor({ timeout: 30_000 });
    await dismissOnboarding(second.page);
    const navigations = [];
    second.page.on('framenavigated', (f) => navigations.push(f.url()));
    await choose(main.page, '白天模式');
    await second.page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    for (const { page } of [main, second]) {
      const s = await rootState(page);
      assert.equal(s.theme, 'light');
      assert.equal(s.body, 'rgb(255, 255, 255)');
    }
    assert.equal(await main.page.evaluate(() => localStorage.getItem('orvex.theme.v1')), 'light');
    assert.deepEqual(navigations, []);
    await main.page.keyboard.press('Escape');
    await screenshot(second.page, 'web-theme-light-second-window');
  });

  it('a language change re-renders the other window', async () => {
    await choose(main.page, 'EN');
    await second.page.waitForFunction(() => document.documentElement.lang === 'en');
    assert.equal(await second.page.locator('.qx-topbar .qx-settings-btn').getAttribute('aria-label'), 'Settings');
    await second.page.locator('.qx-topbar .qx-settings-btn').click();
    const labels = await second.page.locator('.qx-sp-quick-seg[aria-label="Theme"] button').allTextContents();
    assert.deepEqual(labels, ['Dark', 'Light']);
    await screenshot(second.page, 'web-language-en-second-window');
    await second.page.keyboard.press('Escape');
    await main.page.keyboard.press('Escape');
  });

  it('red-up colours swap the price colours of every window, and removing the key restores green up', async () => {
    await choose(main.page, 'Red up / green down');
    await second.page.waitForFunction(() => document.documentElement.dataset.priceColors === 'redUp');
    const s = await rootState(second.page);
    // Light theme: up is the theme's red, down its green.
    assert.equal(s.priceUp, '#e11d48');
    assert.equal(s.priceDown, '#089981');
    await main.page.keyboard.press('Escape');
    await screenshot(main.page, 'web-red-up');
    await main.page.evaluate(() => localStorage.removeItem('orvex.priceColors.v1'));
    await second.page.waitForFunction(() => document.documentElement.dataset.priceColors === 'greenUp');
    // A removed language leaves the other window as it is.
    await main.page.evaluate(() => localStorage.removeItem('orvex.locale.v1'));
    await second.page.waitForTimeout(200);
    assert.equal(await second.page.evaluate(() => document.documentElement.lang), 'en');
  });

  it('the stored preferences survive a reload of the window', async () => {
    await second.page.reload();
    await second.page.locator('.qx-shell').waitFor({ timeout: 30_000 });
    const s = await rootState(second.page);
    assert.equal(s.theme, 'light');
    assert.equal(s.lang, 'zh-CN');
    assert.equal(s.priceColors, 'greenUp');
    assert.deepEqual([...main.problems, ...second.problems], []);
  });
});

describe('windows of their own', () => {
  it('a detached page without a window id neither takes nor connects as the main window', async () => {
    const detached = await kit.openPage({ query: 'detached=1' });
    const sockets = [];
    detached.page.on('websocket', (ws) => sockets.push(ws.url()));
    // The core accepts the page's own id, so it starts like any other window.
    await detached.page.locator('.qx-shell').waitFor({ timeout: 30_000 });
    const own = detached.commands.calls.map((c) => new URL(c.socket).searchParams.get('window'));
    const ids = new Set([...own, ...sockets.map((u) => new URL(u).searchParams.get('window'))]);
    for (const id of ids) {
      assert.notEqual(id, 'main');
      assert.ok(!id.startsWith('qx-win-'), id);
    }
    assert.equal(ids.size, 1);
    // The main window's connection is untouched: it still answers.
    const version = await inPage(main.page, (p) => p.invoke('startup_storage_error'));
    assert.equal(version, null);
    await screenshot(detached.page, 'web-detached-unnamed');
    await detached.page.close();
  });
});

describe('start-up pages', () => {
  it('a guide page opens at its section without asking the core anything', async () => {
    for (const [query, section] of [
      ['page=push-guide&section=telegram', 'TELEGRAM'],
      ['page=us-key-guide&section=nowhere', 'OVERVIEW'],
    ]) {
      const guide = await kit.openPage({ query });
      const article = guide.page.locator('.qx-pg-page');
      await article.waitFor({ timeout: 30_000 });
      assert.equal(await article.getAttribute('data-section'), section);
      assert.deepEqual(guide.commands.names(), []);
      assert.equal(await guide.page.locator('.qx-shell').count(), 0);
      await guide.page.close();
    }
  });
});

describe('the scripted local bridge', () => {
  it('is switched on through the core with its loopback address and serves symbols', async (t) => {
    try {
      await kit.enableBridge(main.page);
    } catch (e) {
      // Until the core registers its sources the command answers that it is not there;
      // the rest of this test then has nothing to drive.
      if (/is not available yet/.test(String(e?.message ?? e))) return t.skip('the core has no provider commands yet');
      throw e;
    }
    const sent = main.commands.calls.find((c) => c.cmd === 'update_provider_config');
    assert.equal(sent.args.endpointUrl, kit.bridge.url);
    assert.match(kit.bridge.url, /^http:\/\/127\.0\.0\.1:\d+$/);
    const statuses = await inPage(main.page, (p) => p.invoke('list_provider_statuses'));
    const bridge = statuses.find((s) => s.id === 'bridge-us');
    assert.equal(bridge?.enabled, true);
    const hits = await inPage(main.page, (p) => p.invoke('list_symbols', { query: 'AAPL', market: 'US', providerId: 'bridge-us' }));
    assert.ok(hits.some((h) => h.id === BRIDGE_SYMBOLS[0].id || h.symbol === BRIDGE_SYMBOLS[0].id), JSON.stringify(hits).slice(0, 300));
    assert.ok(kit.bridge.requests.some((r) => r.path === '/symbols'));
  });
});
