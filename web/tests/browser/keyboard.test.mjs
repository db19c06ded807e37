// The window's keys, the shortcuts dialog and the layout popover in Chromium against the
// real orvex, and linked panes across two windows: a detached page opened through the
// real bridge follows the crosshair and symbol of its link group in the main window.
// Each case opens its own browser profile; the watchlist groups live in the shared core.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, inPage, leaf, openShell as openSeeded, paneDoc as pane, screenshot, settle, split, startUiKit, tabsDoc } from './ui_kit.mjs';

const AAPL = BRIDGE_SYMBOLS[0].id;
const IBM = BRIDGE_SYMBOLS[1].id;
const PUFA = BRIDGE_SYMBOLS[2].id;

let kit;
let skipReason = null;

before(async () => {
  kit = await startUiKit();
  const probe = await kit.openPage();
  try {
    await kit.enableBridge(probe.page);
    // Space walks the first watchlist group: give it the three bridge symbols.
    const groups = await inPage(probe.page, (p) => p.invoke('list_watchlist_groups'));
    const symbols = [AAPL, IBM, PUFA];
    if (groups.length === 0) {
      await inPage(probe.page, (p, s) => p.invoke('save_watchlist_group', { group: { id: 'wl-kbd', name: 'Keys', sortOrder: 0, symbols: s, updatedAtMs: 1 }, sourceWindowId: 'test' }), symbols);
    } else {
      await inPage(probe.page, (p, [id, s]) => p.invoke('set_watchlist_group_symbols', { groupId: id, symbols: s, sourceWindowId: 'test' }), [groups[0].id, symbols]);
    }
  } catch (e) {
    if (!/is not available yet/.test(String(e?.message ?? e))) throw e;
    skipReason = 'the core lacks the provider or watchlist commands these cases drive';
  }
  await probe.page.close();
});

after(async () => {
  await kit?.close();
});

// ---- Stored workspaces and pages ---------------------------------------------------------

const onePane = (symbolId = AAPL, timeframe = '1d') => tabsDoc(leaf('p1'), [pane('p1', symbolId, timeframe)]);
const threePanes = () =>
  tabsDoc(split('s1', 'HORIZONTAL', 1 / 3, leaf('p1'), split('s2', 'HORIZONTAL', 0.5, leaf('p2'), leaf('p3'))), [
    pane('p1', AAPL, '1d'),
    pane('p2', IBM, '1d'),
    pane('p3', PUFA, '1d'),
  ]);

/** The main window in a profile of its own, with `tabs` and the language stored first. */
async function openShell(t, { tabs, locale = 'zh' }) {
  if (skipReason) {
    t.skip(skipReason);
    return null;
  }
  return openSeeded(kit, { tabs, locale, storage: { 'orvex.theme.v1': 'dark' } });
}

async function panesSettled(page, count, timeout = 120_000) {
  await page.waitForFunction(
    (n) => {
      const panes = [...document.querySelectorAll('.qx-chart-pane')].filter((p) => p.offsetParent !== null);
      return panes.length === n && panes.every((p) => p.getAttribute('data-feed-status') !== 'LOADING');
    },
    count,
    { timeout },
  );
}

const activePaneId = (page) => page.locator('.qx-tile-pane[data-active="true"] .qx-chart-pane').getAttribute('data-pane-id');
const visibleSlots = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.qx-tile-slot')].filter((el) => el.style.display !== 'none').map((el) => el.dataset.paneSlot));
const paneSymbol = (page, paneId) => page.locator(`.qx-chart-pane[data-pane-id="${paneId}"]`).first().getAttribute('data-symbol');
const toast = (page) => page.locator('.qx-toast');
const searchDialog = (page) => page.locator('[data-placeholder="symbol-search"], .qx-search-modal').first();

/**
 * Painted pixels of what a pane shows over its scene (crosshair, labels): a shown
 * crosshair adds a line across the whole plot. `paneId` names the pane; the page's only
 * pane otherwise.
 */
function overlayInk(page, paneId = null) {
  return page.evaluate((id) => {
    const host = id ? document.querySelector(`.qx-chart-pane[data-pane-id="${id}"] .qx-chart-pane-canvas`) : document.querySelector('.qx-chart-pane-canvas');
    if (!host) return -1;
    let n = 0;
    for (const c of host.querySelectorAll('canvas:not([data-surface=scene])')) {
      if (c.style.display === 'none' || c.width === 0) continue;
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n++;
    }
    return n;
  }, paneId);
}

async function waitInk(page, paneId, predicate, what) {
  let last;
  if (!(await settle(async () => predicate((last = await overlayInk(page, paneId))), 15_000, 100))) throw new Error(`${what}: overlay ink stayed at ${last}`);
  return last;
}

/** Both windows in one picture, as a person with two screens would see them. */
async function screenshotSideBySide(context, pages, name) {
  if (!process.env.ORVEX_SCREENSHOTS) return;
  const shots = await Promise.all(pages.map((p) => p.screenshot()));
  const board = await context.newPage();
  await board.setViewportSize({ width: 1280 * pages.length + 8 * (pages.length - 1), height: 800 });
  const imgs = shots.map((b) => `<img src="data:image/png;base64,${b.toString('base64')}">`).join('');
  await board.setContent(`<body style="margin:0;display:flex;gap:8px;background:#333">${imgs}</body>`);
  await board.locator('img').last().evaluate((img) => img.decode());
  await screenshot(board, name);
  await board.close();
}

async function hoverPane(page, paneId, fx = 0.5) {
  const box = await page.locator(`.qx-chart-pane[data-pane-id="${paneId}"] .qx-chart-pane-canvas`).boundingBox();
  await page.mouse.move(box.x + box.width * fx - 20, box.y + box.height / 2);
  await page.mouse.move(box.x + box.width * fx, box.y + box.height / 2, { steps: 4 });
}

// ---- Keys --------------------------------------------------------------------------------

describe('quick timeframe and blind typing', () => {
  it('typed timeframes switch the pane with a toast and a new title; the rest is refused or swallowed', async (t) => {
    const opened = await openShell(t, { tabs: onePane() });
    if (!opened) return;
    const { page, problems } = opened;
    await panesSettled(page, 1);
    assert.equal(await page.title(), 'Orvex · AAPL 1d');

    await page.keyboard.press('1');
    await page.keyboard.press('5');
    const hud = page.locator('.qx-quick-tf');
    assert.equal(await hud.locator('.qx-quick-tf-buffer').textContent(), '15');
    assert.equal(await hud.locator('.qx-quick-tf-preview').textContent(), '→ 15m  ↵');
    await screenshot(page, 'keyboard-quick-timeframe');
    await page.keyboard.press('Enter');
    await toast(page).filter({ hasText: '周期已切换 → 15m' }).waitFor();
    assert.equal(await hud.count(), 0);
    await page.waitForFunction(() => document.title === 'Orvex · AAPL 15m');

    // A buffer that parses to nothing: the unsupported toast, and the pane stays.
    await page.keyboard.press('0');
    assert.equal(await hud.locator('.qx-quick-tf-preview').textContent(), '输入周期');
    await page.keyboard.press('Enter');
    await toast(page).filter({ hasText: '不支持的时间周期' }).waitFor();
    assert.equal(await page.title(), 'Orvex · AAPL 15m');

    // The sixth character is swallowed without starting anything else.
    for (const k of '123456') await page.keyboard.press(k);
    assert.equal(await hud.locator('.qx-quick-tf-buffer').textContent(), '12345');
    assert.equal(await searchDialog(page).count(), 0);
    await page.keyboard.press('Escape');
    assert.equal(await hud.count(), 0);

    // A letter that is no unit ends the buffer and opens the search with that letter.
    await page.keyboard.press('1');
    await page.keyboard.press('k');
    assert.equal(await hud.count(), 0);
    await searchDialog(page).waitFor();
    const query = await page.evaluate(() => {
      const input = document.querySelector('[role="dialog"] input');
      return input ? input.value : document.querySelector('[data-placeholder="symbol-search"]')?.closest('[data-initial-query]')?.getAttribute('data-initial-query') ?? null;
    });
    assert.ok(query === null || query === 'K', `search opened with ${query}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('panes and Escape', () => {
  it('Tab cycles the active pane, wrapping, and a maximised pane moves along', async (t) => {
    const opened = await openShell(t, { tabs: threePanes() });
    if (!opened) return;
    const { page, problems } = opened;
    await panesSettled(page, 3);
    assert.equal(await activePaneId(page), 'p1');
    await page.keyboard.press('Tab');
    assert.equal(await activePaneId(page), 'p2');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await activePaneId(page), 'p1');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await activePaneId(page), 'p3');

    await page.keyboard.press('Alt+Enter');
    assert.deepEqual(await visibleSlots(page), ['p3']);
    await page.keyboard.press('Tab');
    assert.deepEqual(await visibleSlots(page), ['p1']);
    assert.equal(await activePaneId(page), 'p1');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('Escape closes the popover first, then cancels the drawing tool, then restores the maximised pane', async (t) => {
    const opened = await openShell(t, { tabs: threePanes() });
    if (!opened) return;
    const { page, problems } = opened;
    await panesSettled(page, 3);
    await page.keyboard.press('Alt+Enter');
    assert.deepEqual(await visibleSlots(page), ['p1']);

    await page.locator('.qx-layout-pill').click();
    await page.locator('.qx-layout-popover').waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.qx-layout-popover').count(), 0);
    assert.deepEqual(await visibleSlots(page), ['p1']);

    // Alt+T picks the trend line by key position; Escape drops it before anything else.
    const host = page.locator('.qx-chart-pane[data-pane-id="p1"] .qx-chart-pane-canvas');
    await page.keyboard.press('Alt+KeyT');
    assert.equal(await host.evaluate((el) => el.style.cursor), 'crosshair');
    // The engine reports the tool dropped, so the maximised pane stays.
    await page.keyboard.press('Escape');
    assert.deepEqual(await visibleSlots(page), ['p1']);

    await page.keyboard.press('Escape');
    assert.deepEqual((await visibleSlots(page)).sort(), ['p1', 'p2', 'p3']);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('Space walks the watchlist group forwards and back, wrapping', async (t) => {
    const opened = await openShell(t, { tabs: onePane(IBM) });
    if (!opened) return;
    const { page, problems } = opened;
    await panesSettled(page, 1);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.title === 'Orvex · 600000 1d');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.title === 'Orvex · AAPL 1d');
    await page.keyboard.press('Shift+Space');
    await page.waitForFunction(() => document.title === 'Orvex · 600000 1d');
    assert.equal(await paneSymbol(page, 'p1'), PUFA);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('a text field keeps its keys, except Mod+T, Mod+K and Mod+B', async (t) => {
    const opened = await openShell(t, { tabs: onePane() });
    if (!opened) return;
    const { page, problems } = opened;
    await panesSettled(page, 1);
    await page.locator('.qx-layout-pill').click();
    const input = page.locator('.qx-layout-save input');
    await input.click();
    await page.keyboard.type('a1 ?');
    assert.equal(await input.inputValue(), 'a1 ?');
    assert.equal(await searchDialog(page).count(), 0);
    assert.equal(await page.locator('.qx-quick-tf').count(), 0);
    assert.equal(await page.locator('.qx-shortcuts').count(), 0);

    const panelOpen = () => page.locator('.qx-side-rail button[aria-pressed="true"]').count();
    const before = await panelOpen();
    await page.keyboard.press('Control+b');
    assert.notEqual(await panelOpen(), before);

    await input.click();
    await page.keyboard.press('Control+k');
    await searchDialog(page).waitFor();
    await page.keyboard.press('Control+k');
    await searchDialog(page).waitFor({ state: 'detached' });

    await page.locator('.qx-layout-pill').click();
    await page.locator('.qx-layout-save input').click();
    await page.keyboard.press('Control+t');
    await page.locator('.qx-tab').nth(1).waitFor();
    assert.equal(await page.locator('.qx-tab').count(), 2);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('the shortcuts dialog opens on ? and closes on Escape or ?', async (t) => {
    const opened = await openShell(t, { tabs: onePane(), locale: 'en' });
    if (!opened) return;
    const { page, problems } = opened;
    await panesSettled(page, 1);
    await page.keyboard.press('?');
    const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
    await dialog.waitFor();
    assert.deepEqual(await dialog.locator('h3').allTextContents(), ['Navigation', 'Drawings', 'Layout']);
    assert.equal(await dialog.locator('.qx-shortcut-row').count(), 16);
    assert.equal(await dialog.locator('.qx-shortcut-row').first().textContent(), 'A–ZBlind-type symbol search');
    await screenshot(page, 'keyboard-shortcuts-dialog');
    // Keys do nothing else while it is open.
    await page.keyboard.press('a');
    assert.equal(await searchDialog(page).count(), 0);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.keyboard.press('?');
    await dialog.waitFor();
    await page.keyboard.press('?');
    await dialog.waitFor({ state: 'detached' });
    await page.keyboard.press('?');
    await dialog.getByRole('button', { name: 'ESC' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('heads its columns in Chinese as the interface does', async (t) => {
    const opened = await openShell(t, { tabs: onePane(), locale: 'zh' });
    if (!opened) return;
    const { page, problems } = opened;
    await panesSettled(page, 1);
    await page.keyboard.press('?');
    const dialog = page.getByRole('dialog', { name: '快捷键' });
    await dialog.waitFor();
    assert.deepEqual(await dialog.locator('h3').allTextContents(), ['导航与标的', '画线工具', '多窗格布局']);
    await screenshot(page, 'keyboard-shortcuts-dialog-zh');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('layout popover', () => {
  for (const [locale, want] of [
    [
      'zh',
      {
        heads: ['多图网格预设当前 1 窗格', '焦点窗格联动色组', '多屏独立窗口', '已保存工作区'],
        detach: '+ 分离副屏',
        placeholder: '输入预设名称保存当前布局...',
        save: '保存',
        flags: ['同步标的', '同步十字光标', '同步时间周期', '同步时间视口'],
        main: '主窗',
      },
    ],
    [
      'en',
      {
        heads: ['Grid Presets1 Pane', 'Active Pane Link Group', 'Multi-Screen Windows', 'Saved Workspaces'],
        detach: '+ Detach Window',
        placeholder: 'Save current layout as...',
        save: 'Save',
        flags: ['Sync Symbol', 'Sync Crosshair', 'Sync Timeframe', 'Sync Viewport'],
        main: 'MAIN',
      },
    ],
  ]) {
    it(`reads its ${locale} texts`, async (t) => {
      const opened = await openShell(t, { tabs: onePane(), locale });
      if (!opened) return;
      const { page, problems } = opened;
      await panesSettled(page, 1);
      await page.locator('.qx-layout-pill').click();
      const popover = page.locator('.qx-layout-popover');
      await popover.locator('[data-link-group="RED"]').click();
      assert.deepEqual(await popover.locator('.qx-layout-head').allTextContents(), want.heads);
      assert.equal(await popover.locator('.qx-layout-detach').textContent(), want.detach);
      assert.equal(await popover.locator('.qx-layout-save input').getAttribute('placeholder'), want.placeholder);
      assert.equal(await popover.locator('.qx-layout-save-button').textContent(), want.save);
      assert.deepEqual(await popover.locator('.qx-layout-flags label').allTextContents(), want.flags);
      await popover.locator('.qx-layout-row[data-window="main"] .qx-tag').waitFor();
      assert.equal(await popover.locator('.qx-layout-row[data-window="main"] .qx-tag').textContent(), want.main);
      await screenshot(page, `keyboard-layout-popover-${locale}`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  it('applies presets, sets link groups and sync flags, and a pane joining a group takes its flags', async (t) => {
    const opened = await openShell(t, { tabs: onePane(), locale: 'en' });
    if (!opened) return;
    const { page, problems } = opened;
    await panesSettled(page, 1);
    const popover = page.locator('.qx-layout-popover');
    await page.locator('.qx-layout-pill').click();
    assert.equal(await popover.locator('[data-section="presets"] .qx-layout-hint').textContent(), '1 Pane');
    await popover.locator('[data-preset="2H"]').click();
    assert.equal(await popover.count(), 0);
    await panesSettled(page, 2);

    // Mod+Shift+2 by key position, with its toast.
    await page.keyboard.press('Control+Shift+Digit2');
    await toast(page).filter({ hasText: 'Layout preset: 2V' }).waitFor();

    await page.locator('.qx-layout-pill').click();
    assert.equal(await popover.locator('[data-section="presets"] .qx-layout-hint').textContent(), '2 Panes');
    const flags = () => popover.locator('input[type="checkbox"]').evaluateAll((els) => Object.fromEntries(els.map((e) => [e.dataset.flag, e.checked])));
    assert.equal(await popover.locator('input[type="checkbox"]').count(), 0);
    await popover.locator('[data-link-group="RED"]').click();
    assert.equal(await popover.locator('[data-link-group="RED"]').getAttribute('aria-pressed'), 'true');
    await screenshot(page, 'keyboard-layout-popover');
    const first = await flags();
    assert.equal(first.syncTimeframe, false);
    await popover.locator('[data-flag="syncTimeframe"]').click();
    await popover.locator('[data-flag="syncViewport"]').click();
    const chosen = await flags();
    assert.equal(chosen.syncTimeframe, true);
    assert.equal(chosen.syncViewport, true);
    // Changing the group or a flag leaves the popover open.
    assert.equal(await popover.count(), 1);

    // The other pane joins RED and takes the group's flags. A press outside closes the
    // popover (Escape would stay with the focused check box).
    await page.locator('.qx-chart-pane[data-pane-id]').nth(1).locator('.qx-pane-header').click({ position: { x: 2, y: 13 } });
    assert.equal(await popover.count(), 0);
    await page.locator('.qx-layout-pill').click();
    await popover.locator('[data-link-group="RED"]').click();
    assert.deepEqual(await flags(), chosen);

    // A blank name saves nothing.
    await popover.locator('.qx-layout-save input').fill('   ');
    await popover.locator('.qx-layout-save-button').click();
    assert.equal(await popover.locator('.qx-layout-save input').inputValue(), '   ');
    assert.deepEqual(problems, []);
    await page.close();
  });

  // A name the core refuses (longer than a name may be) stays typed, to be shortened,
  // and the refusal stays under it in the screen's language, speaking of the layout and
  // its name, never of the command or its arguments, until the name changes.
  it('a refused layout name stays typed with its refusal under it', async (t) => {
    const opened = await openShell(t, { tabs: onePane() });
    if (!opened) return;
    const { page, problems } = opened;
    await panesSettled(page, 1);
    await page.locator('.qx-layout-pill').click();
    const popover = page.locator('.qx-layout-popover');
    const input = popover.locator('.qx-layout-save input');
    const long = '布'.repeat(1_400);
    await input.fill(long);
    await popover.locator('.qx-layout-save-button').click();
    const refusal = popover.locator('.qx-layout-refused');
    await refusal.waitFor();
    const text = await refusal.textContent();
    assert.match(text, /^布局未能保存：名称超过 4096 字节/);
    assert.doesNotMatch(text, /save_workspace_layout|`layout`|`name`|命令|参数/);
    await page.waitForTimeout(2_500);
    assert.equal(await refusal.textContent(), text, 'the refusal stays');
    assert.equal(await input.inputValue(), long, 'the typed name stays');
    await screenshot(page, 'layout-name-refused');
    await input.fill('短名');
    assert.equal(await refusal.count(), 0, 'a changed name clears the refusal');
    await popover.locator('.qx-layout-save-button').click();
    await page.waitForFunction(() => document.querySelector('.qx-layout-save input')?.value === '', null, { timeout: 15_000 });
    assert.ok(await popover.locator('.qx-layout-row').count() > 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('a pane link popover and the layout popover close one another', async (t) => {
    const opened = await openShell(t, { tabs: onePane(), locale: 'en' });
    if (!opened) return;
    const { page, problems } = opened;
    await panesSettled(page, 1);
    // A pane's link popover announces itself with its pane id; the shell's closes.
    await page.locator('.qx-layout-pill').click();
    await page.locator('.qx-layout-popover').waitFor();
    const heard = await page.evaluate(() => {
      const seen = [];
      window.addEventListener('qx-close-link-popovers', (e) => seen.push(e.detail));
      window.dispatchEvent(new CustomEvent('qx-close-link-popovers', { detail: 'p1' }));
      return seen;
    });
    assert.deepEqual(heard, ['p1']);
    await page.locator('.qx-layout-popover').waitFor({ state: 'detached' });
    // Opening the layout popover tells every pane's link popover to close.
    await page.evaluate(() => {
      window.__kbdNotices = [];
      window.addEventListener('qx-close-link-popovers', (e) => window.__kbdNotices.push(e.detail));
    });
    await page.locator('.qx-layout-pill').click();
    await page.locator('.qx-layout-popover').waitFor();
    assert.deepEqual(await page.evaluate(() => window.__kbdNotices), ['__none__']);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// ---- Two windows ---------------------------------------------------------------------------

describe('detached windows', () => {
  it('a detached copy shows the studies of its pane, not the default ones', async (t) => {
    const ema = { instanceId: 'e20', kind: 'EMA', visible: true, params: { period: 20, source: 'close' } };
    const opened = await openShell(t, { tabs: tabsDoc(leaf('p1'), [pane('p1', AAPL, '1d', { indicators: [ema], candleStyle: 'HOLLOW' })]), locale: 'en' });
    if (!opened) return;
    const { page: main, problems } = opened;
    await panesSettled(main, 1);
    const titles = (page) => page.locator('.qx-chart-pane .qx-legend-title').allInnerTexts();
    const mainTitles = await titles(main);
    assert.equal(mainTitles.length, 1);
    await main.locator('.qx-layout-pill').click();
    const [popup] = await Promise.all([main.context().waitForEvent('page'), main.locator('.qx-layout-detach').click()]);
    const popupProblems = [];
    popup.on('pageerror', (e) => popupProblems.push(e.message));
    await popup.locator('.qx-shell').waitFor({ timeout: 30_000 });
    await panesSettled(popup, 1);
    await popup.locator('.qx-chart-pane .qx-legend-title').first().waitFor();
    assert.deepEqual(await titles(popup), mainTitles);
    await screenshot(popup, 'keyboard-detached-keeps-studies');
    await popup.close();
    assert.deepEqual([...problems, ...popupProblems], []);
    await main.close();
  });

  it('a detached pane follows its link group across windows, and closes from the popover', async (t) => {
    const doc = tabsDoc(split('s1', 'HORIZONTAL', 0.5, leaf('red'), leaf('solo')), [
      pane('red', AAPL, '1d', { linkGroup: 'RED', syncSymbol: true, syncCrosshair: true, syncTimeframe: false, syncViewport: false }),
      pane('solo', AAPL, '1d'),
    ]);
    const opened = await openShell(t, { tabs: doc, locale: 'en' });
    if (!opened) return;
    const { page: main, commands, problems } = opened;
    await panesSettled(main, 2);
    const context = main.context();

    async function detach(paneId) {
      await main.locator(`.qx-chart-pane[data-pane-id="${paneId}"] .qx-pane-header`).click({ position: { x: 2, y: 13 } });
      assert.equal(await activePaneId(main), paneId);
      await main.locator('.qx-layout-pill').click();
      // The socket listener goes on as the page is announced, in the same turn: attached
      // after an await, it can miss a socket the new page has already opened.
      const received = [];
      context.once('page', (popup) =>
        popup.on('websocket', (ws) => ws.on('framereceived', ({ payload }) => typeof payload === 'string' && /"t":"(close|err)"/.test(payload) && received.push(payload))),
      );
      // Watched from the click on: on a busy machine the new page may be announced after
      // the toast has come and gone.
      const opened = toast(main).filter({ hasText: 'Opened detached window: Orvex — AAPL (1d)' }).waitFor();
      const [popup] = await Promise.all([context.waitForEvent('page'), main.locator('.qx-layout-detach').click()]);
      // The toast lasts less than the new page takes to load its chart.
      await opened;
      const popupProblems = [];
      popup.on('pageerror', (e) => popupProblems.push(e.message));
      await popup.locator('.qx-shell').waitFor({ timeout: 30_000 });
      await panesSettled(popup, 1);
      return { popup, popupProblems, received };
    }

    const { popup: red, popupProblems: redProblems } = await detach('red');
    const { popup: solo, popupProblems: soloProblems, received: soloFrames } = await detach('solo');

    // The detached page: no tab bar, the badge, its title and the pane from its address.
    assert.equal(await red.locator('.qx-tabbar').count(), 0);
    assert.equal(await red.locator('.qx-brand-badge').textContent(), 'EXT');
    assert.equal(await red.title(), 'Orvex — AAPL (1d)');
    assert.match(red.url(), /windowId=qx-win-\d+&detached=1&symbol=US(%3A|:)NASDAQ(%3A|:)AAPL&tf=1d&linkGroup=RED/);
    assert.match(solo.url(), /linkGroup=NONE/);
    assert.equal(await paneSymbol(red, 'pane-1'), AAPL);

    // The main window's RED crosshair shows in the RED detached pane only.
    const redQuiet = await overlayInk(red);
    const soloQuiet = await overlayInk(solo);
    await main.bringToFront();
    await hoverPane(main, 'red', 0.6);
    await waitInk(red, null, (n) => n > redQuiet + 100, 'the RED detached pane shows the crosshair');
    await main.waitForTimeout(300);
    assert.equal(await overlayInk(solo), soloQuiet);
    assert.ok(commands.calls.some((c) => c.cmd === 'publish_crosshair_sync' && c.args.linkGroup === 'RED' && c.args.visible === true));
    await screenshotSideBySide(context, [main, red], 'keyboard-two-windows');
    await main.mouse.move(2, 2);

    // A symbol chosen in the main RED pane travels to the detached RED pane.
    await main.locator('.qx-chart-pane[data-pane-id="red"] .qx-pane-header').click({ position: { x: 2, y: 13 } });
    await main.keyboard.press('Space');
    await main.waitForFunction(() => document.title === 'Orvex · IBM 1d');
    await red.waitForFunction(() => document.title === 'Orvex — IBM (1d)');
    assert.equal(await paneSymbol(solo, 'pane-1'), AAPL);

    // The detached pane's crosshair shows in the main window until its page goes.
    const mainQuiet = await overlayInk(main, 'red');
    // Near the latest bars: the wider detached chart reaches further back than the main pane.
    await hoverPane(red, 'pane-1', 0.85);
    await main.bringToFront();
    await waitInk(main, 'red', (n) => n > mainQuiet + 100, 'the main RED pane shows the detached crosshair');
    await red.close();
    await waitInk(main, 'red', (n) => n <= mainQuiet + 20, 'the crosshair of the closed window is hidden');

    // The unlinked window closes from the layout popover.
    await main.bringToFront();
    await main.locator('.qx-layout-pill').click();
    // By its label: the closed RED window may still be listed, under an older title.
    const soloLabel = new URL(solo.url()).searchParams.get('windowId');
    const row = main.locator(`.qx-layout-row[data-window="${soloLabel}"]`);
    assert.equal(await row.locator('.qx-layout-row-title').innerText(), 'Orvex — AAPL (1d)');
    await row.locator('.qx-layout-close-window').click();
    // The core tells that page to close itself, and the page, opened by our own script,
    // closes its window.
    if (!solo.isClosed()) await solo.waitForEvent('close', { timeout: 15_000 });
    assert.ok(soloFrames.some((f) => f.includes('"t":"close"')), `no close message reached ${soloLabel}`);
    assert.ok(commands.calls.some((c) => c.cmd === 'close_detached_window' && c.args.label === soloLabel));
    assert.deepEqual([...problems, ...redProblems, ...soloProblems], []);
    await main.close();
  });
});
