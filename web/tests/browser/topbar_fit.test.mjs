// The top bar against the real orvex in Chromium, in windows from 1024 to 1920 px wide:
// in one pane, two, a 2×2 grid and the largest preset, in a detached window, in Chinese
// and in English, with compared symbols and indicators on the active pane and an update
// waiting, and once the core has gone and the feed pill says so in longer words. The bar
// never scrolls sideways, every item it shows lies whole inside it and clear of the
// others, it keeps the level it chose, and the settings button stands whole at the right
// end and opens the settings. In narrower windows the items that have no room are in the
// "more" menu, and each of them there does what its pill does.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, leaf, openShell, paneDoc, panesReady, screenshot, split, startBridgeKit, tabsDoc, until } from './ui_kit.mjs';

const [AAPL, IBM, PUFA] = BRIDGE_SYMBOLS.map((s) => s.id);
const WIDTHS = [1024, 1100, 1280, 1440, 1920];
const HEIGHT = 800;
const LOCALES = ['zh', 'en'];
const SETTINGS = { zh: '终端设置', en: 'Terminal Settings' };
const CANDLES = { zh: 'K 线设置', en: 'Candlestick settings' };
const DISCONNECTED = { zh: '已断开', en: 'Disconnected' };

/** A release newer than any build, so a main window marks its settings button. */
const NEWER_RELEASE = {
  status: 200,
  body: {
    tag_name: 'v99.0.0',
    name: 'Orvex 99',
    draft: false,
    prerelease: false,
    html_url: 'https://github.com/orvex-terminal/orvex/releases/tag/v99.0.0',
    published_at: '2026-01-10T08:00:00Z',
    body: 'Notes',
    assets: [],
  },
};

const EMA = { instanceId: 'ema', kind: 'EMA', visible: true, params: { period: 20, source: 'close' } };
const RSI = { instanceId: 'rsi', kind: 'RSI', visible: true, params: { period: 14, source: 'close' } };
/** The active pane: two compared symbols and two indicators, so both pills carry a count. */
const busy = (id) => paneDoc(id, AAPL, '1h', { compareSymbols: [IBM, PUFA], indicators: [EMA, RSI] });
const plain = (id, i) => paneDoc(id, BRIDGE_SYMBOLS[i % 3].id, ['1d', '15m', '4h'][i % 3]);

/** `columns` × `rows` panes, the first of them the busy one, laid out as the grid presets are. */
function gridDoc(columns, rows) {
  const chain = (nodes, direction, prefix) =>
    nodes.length === 1 ? nodes[0] : split(`${prefix}${nodes.length}`, direction, 1 / nodes.length, nodes[0], chain(nodes.slice(1), direction, prefix));
  const panes = [];
  const lines = [];
  for (let r = 0; r < rows; r++) {
    const cells = [];
    for (let c = 0; c < columns; c++) {
      const id = `g${r * columns + c}`;
      panes.push(panes.length === 0 ? busy(id) : plain(id, panes.length));
      cells.push(leaf(id));
    }
    lines.push(chain(cells, 'HORIZONTAL', `r${r}-`));
  }
  return tabsDoc(chain(lines, 'VERTICAL', 'rows-'), panes, 'g0');
}

const LAYOUTS = [
  { name: 'one pane', count: 1, tabs: tabsDoc([busy('a')]) },
  { name: 'two panes', count: 2, tabs: tabsDoc([busy('a'), plain('b', 1)]) },
  { name: 'a 2×2 grid', count: 4, tabs: gridDoc(2, 2) },
  { name: 'the 8-pane preset', count: 8, tabs: gridDoc(4, 2) },
];

let kit;

before(async () => {
  kit = await startBridgeKit();
  kit.release.reply = NEWER_RELEASE;
});

after(async () => {
  await kit?.close();
});

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/**
 * The bar as it stands, read in the page: its level, the items that moved into the "more"
 * menu, and what is wrong with it (a sideways scroll, an item sticking out of the bar or
 * cut inside its own box, two items overlapping).
 */
function readBar() {
  const bar = document.querySelector('.qx-topbar');
  const box = bar.getBoundingClientRect();
  const faults = [];
  if (bar.scrollWidth > bar.clientWidth) faults.push(`the bar scrolls: ${bar.scrollWidth} > ${bar.clientWidth}`);
  const items = [];
  const take = (el) => {
    const style = getComputedStyle(el);
    if (style.display === 'contents') return [...el.children].forEach(take);
    if (el.getClientRects().length > 0 && style.visibility !== 'hidden') items.push(el);
  };
  for (const group of bar.querySelectorAll(':scope > .qx-group')) [...group.children].forEach(take);
  const shown = items.map((el) => ({ el, r: el.getBoundingClientRect(), name: el.getAttribute('aria-label') || el.getAttribute('class') || el.tagName }));
  for (const { el, r, name } of shown) {
    if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5) {
      faults.push(`${name} [${Math.round(r.left)}, ${Math.round(r.right)}] sticks out of the bar [${box.left}, ${box.right}]`);
    }
    if (el.scrollWidth > el.clientWidth + 1) faults.push(`${name} is cut: its content is ${el.scrollWidth} px in ${el.clientWidth}`);
  }
  for (let i = 0; i < shown.length; i++) {
    for (let j = i + 1; j < shown.length; j++) {
      const [a, b] = [shown[i], shown[j]];
      const across = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const down = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (across > 0.5 && down > 0.5) faults.push(`${a.name} and ${b.name} overlap by ${across.toFixed(1)} px`);
    }
  }
  const moved = [...bar.querySelectorAll('[data-fit-item]')].filter((el) => getComputedStyle(el).display === 'none').map((el) => el.getAttribute('data-fit-item'));
  return { compact: bar.getAttribute('data-compact'), moved, faults, feed: bar.querySelector('.qx-latency-pill')?.textContent ?? '' };
}

/**
 * The bar once it has settled at `width`, checked to hold its level: sampled every frame
 * for 600 ms, it shows one level, and the level is written a few times at most (a bar
 * that tried levels every frame, or flipped between two, would show here).
 */
async function settledBar(page, width, what) {
  await page.setViewportSize({ width, height: HEIGHT });
  await frames(page);
  const { samples, writes } = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const bar = document.querySelector('.qx-topbar');
        let writes = 0;
        const watch = new MutationObserver((records) => (writes += records.length));
        watch.observe(bar, { attributes: true, attributeFilter: ['data-compact'] });
        const samples = new Set();
        const end = performance.now() + 600;
        const sample = () => {
          samples.add(bar.getAttribute('data-compact'));
          if (performance.now() < end) requestAnimationFrame(sample);
          else {
            watch.disconnect();
            resolve({ samples: [...samples], writes });
          }
        };
        requestAnimationFrame(sample);
      }),
  );
  assert.equal(samples.length, 1, `${what}: the bar changed its level while nothing changed: ${samples.join(' | ')}`);
  assert.ok(writes <= 8, `${what}: the level was written ${writes} times in 600 ms`);
  const bar = await page.evaluate(readBar);
  assert.deepEqual(bar.faults, [], `${what} (${bar.compact})`);
  return bar;
}

/** The settings button stands whole in the window and opens the settings, and closes them. */
async function settingsOpen(page, locale, what) {
  const gear = page.locator('.qx-topbar .qx-settings-btn');
  const box = await gear.boundingBox();
  const view = page.viewportSize();
  assert.ok(box && box.x >= 0 && box.x + box.width <= view.width && box.width >= 28, `${what}: the settings button at ${JSON.stringify(box)} in ${view.width} px`);
  const popover = page.getByRole('dialog', { name: SETTINGS[locale] });
  await gear.click();
  await popover.waitFor();
  const shown = await popover.boundingBox();
  assert.ok(shown.x >= 0 && shown.x + shown.width <= view.width, `${what}: the settings popover at ${JSON.stringify(shown)}`);
  await gear.click();
  await popover.waitFor({ state: 'detached' });
}

const moreButton = (page) => page.locator('.qx-topbar .qx-topbar-more');
const moreMenu = (page) => page.locator('.qx-topbar-more-menu');

/** Opens the "more" menu and answers the items it lists, in order. */
async function openMore(page) {
  await moreButton(page).click();
  await moreMenu(page).waitFor();
  return moreMenu(page).locator('[data-item]').evaluateAll((els) => els.map((e) => e.getAttribute('data-item')));
}

/** The "more" button shows exactly when items moved, and its menu lists those, inside the window. */
async function menuHoldsMoved(page, moved, what) {
  if (moved.length === 0) {
    assert.equal(await moreButton(page).isVisible(), false, `${what}: a "more" button with nothing in it`);
    return;
  }
  assert.deepEqual(await openMore(page), moved, what);
  const box = await moreMenu(page).boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= page.viewportSize().width, `${what}: the menu at ${JSON.stringify(box)}`);
  await page.keyboard.press('Escape');
  await moreMenu(page).waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('qx-topbar-more')), true, `${what}: Escape hands the focus back to the button`);
}

/** Opens a page of `layout` in `locale`, its panes loaded and (in a main window) the update mark on. */
async function openLayout(locale, layout, storage = {}) {
  const opened = await openShell(kit, { tabs: layout.tabs ?? null, locale, storage, query: layout.query });
  await panesReady(opened.page, layout.count);
  if (!layout.query) await opened.page.locator('.qx-topbar-update-dot').waitFor({ timeout: 30_000 });
  return opened;
}

describe('the top bar from 1024 px wide', () => {
  for (const locale of LOCALES) {
    for (const layout of LAYOUTS) {
      it(`fits in ${layout.name} (${locale}) at ${WIDTHS.join(', ')} px, the settings whole and working`, async () => {
        const { page, problems } = await openLayout(locale, layout);
        assert.equal(await page.locator('.qx-topbar .qx-pill-count').allTextContents().then((c) => c.join(' ')), layout.count > 1 ? `2 2 ${layout.count}P` : '2 2');
        for (const width of WIDTHS) {
          const what = `${layout.name}, ${locale}, ${width} px`;
          const bar = await settledBar(page, width, what);
          await settingsOpen(page, locale, what);
          await menuHoldsMoved(page, bar.moved, what);
          if (layout.count === 4 && (width === 1280 || width === 1024)) await screenshot(page, `topbar-fit-${width}-4p-${locale}`);
          // The roomiest windows show every word.
          if (width >= 1440) assert.equal(bar.compact, '', what);
        }
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
    it(`fits in a detached window with its badge (${locale})`, async () => {
      const detached = { count: 1, query: `windowId=qx-win-${locale === 'zh' ? 901 : 902}&detached=1&symbol=${encodeURIComponent(AAPL)}&tf=1h` };
      const { page, problems } = await openLayout(locale, detached);
      assert.equal(await page.locator('.qx-brand-badge').isVisible(), true);
      for (const width of WIDTHS) {
        const what = `detached, ${locale}, ${width} px`;
        const bar = await settledBar(page, width, what);
        await settingsOpen(page, locale, what);
        await menuHoldsMoved(page, bar.moved, what);
      }
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

/**
 * What each item does from the "more" menu, and how the test puts it back: each opens
 * what its pill opens (inside the window), or does what its pill does.
 */
const EFFECTS = {
  compare: async (page) => {
    const popover = page.locator('.qx-compare-popover');
    await popover.waitFor();
    const box = await popover.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= page.viewportSize().width, `the compare popover at ${JSON.stringify(box)}`);
    assert.equal(await popover.locator('.qx-compare-item').count(), 2);
    await page.keyboard.press('Escape');
    await popover.waitFor({ state: 'detached' });
  },
  indicators: async (page) => {
    await page.locator('.qx-ind-modal').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.qx-ind-modal').waitFor({ state: 'detached' });
  },
  candles: async (page, locale) => {
    const panel = page.getByRole('group', { name: CANDLES[locale] });
    await panel.waitFor();
    const box = await panel.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= page.viewportSize().width && box.y > 30, `the candle settings at ${JSON.stringify(box)}`);
    await panel.locator('[data-value="HOLLOW"]').click();
    await until(() => panel.locator('[data-value="HOLLOW"]').getAttribute('aria-pressed').then((p) => p === 'true'), 'the hollow candles chosen');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
  },
  replay: async (page) => {
    await page.locator('.qx-replay-bar').waitFor();
    // On again from the menu, which shows it running, it ends.
    await openMore(page);
    const entry = moreMenu(page).locator('[data-item="replay"]');
    assert.equal(await entry.getAttribute('aria-pressed'), 'true');
    await entry.click();
    await page.locator('.qx-replay-bar').waitFor({ state: 'detached' });
  },
  plan: async (page) => {
    const bench = page.locator('dialog.pw-dialog');
    await bench.waitFor();
    await page.keyboard.press('Escape');
    await bench.waitFor({ state: 'detached' });
  },
  snapshot: async (page) => {
    await page.locator('.qx-toast').waitFor();
  },
  layout: async (page) => {
    const popover = page.locator('.qx-layout-popover');
    await popover.waitFor();
    // A preset from there lays the panes out anew, and the menu's entry counts them.
    await popover.locator('[data-preset="2H"]').click();
    await popover.waitFor({ state: 'detached' });
    await panesReady(page, 2);
    await openMore(page);
    assert.equal(await moreMenu(page).locator('[data-item="layout"] .qx-pill-count').textContent(), '2P');
    await page.keyboard.press('Escape');
  },
};

describe('the "more" menu of a narrower window', () => {
  for (const [locale, theme] of [
    ['zh', 'dark'],
    ['en', 'light'],
  ]) {
    it(`holds the items without room, each doing what its pill does (${locale}, ${theme} theme)`, async () => {
      const { page, problems } = await openLayout(locale, LAYOUTS[2], { 'orvex.theme.v1': theme });
      const done = new Set();
      for (const width of [900, 760, 600]) {
        const what = `2×2 grid, ${locale}, ${width} px`;
        const bar = await settledBar(page, width, what);
        await settingsOpen(page, locale, what);
        await menuHoldsMoved(page, bar.moved, what);
        if (width === 760) {
          await openMore(page);
          await screenshot(page, `topbar-fit-more-menu-${locale}-${theme}`);
          await page.keyboard.press('Escape');
        }
        // The layout entry goes last: its preset changes the panes.
        const order = bar.moved.filter((item) => !done.has(item)).sort((a, b) => (a === 'layout') - (b === 'layout'));
        for (const item of order) {
          await openMore(page);
          const entry = moreMenu(page).locator(`[data-item="${item}"]`);
          assert.ok((await entry.getAttribute('aria-label')).length > 0, `${item} has a name`);
          await entry.click();
          await moreMenu(page).waitFor({ state: 'detached' });
          await EFFECTS[item](page, locale);
          done.add(item);
        }
      }
      assert.deepEqual([...done].sort(), Object.keys(EFFECTS).sort(), 'every item moved at some width and worked from the menu');
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe('the top bar once the core has gone', () => {
  it('fits the feed pill\'s longer words, in both languages and the largest preset', async () => {
    const pages = {};
    for (const locale of LOCALES) pages[locale] = await openLayout(locale, LAYOUTS[3]);
    assert.equal(await kit.orvex.stop(), 0);
    for (const locale of LOCALES) {
      const { page } = pages[locale];
      const pill = page.locator('.qx-topbar .qx-latency-pill');
      await until(async () => (await pill.innerText()) === DISCONNECTED[locale], `the top bar to say ${DISCONNECTED[locale]}`, 30_000);
      for (const width of WIDTHS) {
        const what = `core gone, 8 panes, ${locale}, ${width} px`;
        const bar = await settledBar(page, width, what);
        assert.equal(bar.feed, DISCONNECTED[locale], what);
        await settingsOpen(page, locale, what);
        await menuHoldsMoved(page, bar.moved, what);
        if (width === 1024) await screenshot(page, `topbar-fit-1024-core-gone-${locale}`);
      }
    }
  });
});
