// The application window against the real orvex in Chromium: stored tabs seeded with the
// local bridge's symbols, the tab bar driven with real pointer input, the new-tab page
// over layouts saved in the core, divider drags, and the two persistence timers on the
// page clock. Every page gets a browser profile of its own, so stored tabs never leak
// from one case into the next; the core's saved layouts are shared and named per case.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, inPage, leaf, openShell as openSeeded, paneDoc as pane, screenshot, settle, split, startUiKit, TABS_KEY } from './ui_kit.mjs';

const AAPL = BRIDGE_SYMBOLS[0].id;
const IBM = BRIDGE_SYMBOLS[1].id;
const PUFA = BRIDGE_SYMBOLS[2].id;
const AUTOSAVE_ID = '__session_autosave__';

let kit;
let skipReason = null;

function unavailable(e) {
  return /is not available yet/.test(String(e?.message ?? e));
}

before(async () => {
  kit = await startUiKit();
  const probe = await kit.openPage();
  try {
    await kit.enableBridge(probe.page);
    await inPage(probe.page, (p) => p.invoke('list_workspace_layouts'));
  } catch (e) {
    if (!unavailable(e)) throw e;
    skipReason = 'the core lacks the provider or layout commands these cases drive';
  }
  await probe.page.close();
});

after(async () => {
  await kit?.close();
});

// ---- Stored workspaces, written the way the shell stores them --------------------------


function chain(nodes, direction, prefix) {
  if (nodes.length === 1) return nodes[0];
  return split(`${prefix}-${nodes.length}`, direction, 1 / nodes.length, nodes[0], chain(nodes.slice(1), direction, prefix));
}

/** A grid of `columns` x `rows` panes cycling through the bridge symbols and a few timeframes. */
function gridPanes(columns, rows, prefix) {
  const tfs = ['1d', '1h', '15m', '4h', '1w', '5m', '30m', '2h'];
  const panes = [];
  const rowNodes = [];
  for (let r = 0; r < rows; r++) {
    const cells = [];
    for (let c = 0; c < columns; c++) {
      const n = r * columns + c;
      const id = `${prefix}-p${n}`;
      panes.push(pane(id, BRIDGE_SYMBOLS[n % 3].id, tfs[n % tfs.length], { indicators: undefined }));
      cells.push(leaf(id));
    }
    rowNodes.push(chain(cells, 'HORIZONTAL', `${prefix}-r${r}`));
  }
  return { root: chain(rowNodes, 'VERTICAL', `${prefix}-rows`), panes };
}

function workspaceText(root, panes, activePaneId = panes[0].paneId) {
  return JSON.stringify({ version: 1, root, panes: Object.fromEntries(panes.map((p) => [p.paneId, p])), activePaneId });
}

function tabEntry(id, payloadJson, extra = {}) {
  return { id, activeLayoutId: null, payloadJson, ...extra };
}

const newTabEntry = (id) => tabEntry(id, workspaceText(leaf(`${id}-p`), [pane(`${id}-p`, AAPL, '1d')]), { isNewTab: true });

const splitWorkspace = (ratio = 0.5) =>
  workspaceText(split('s-main', 'HORIZONTAL', ratio, leaf('pane-a'), leaf('pane-b')), [pane('pane-a', AAPL, '1d'), pane('pane-b', IBM, '1h')]);

// ---- Pages -------------------------------------------------------------------------------

/**
 * Opens the main window in a profile of its own, with `tabs` (a tabs document) and the
 * display preferences stored before the application reads them.
 */
async function openShell(t, { tabs = null, locale = 'zh', theme = 'dark', clock = false, query = '' } = {}) {
  if (skipReason) {
    t.skip(skipReason);
    return null;
  }
  return openSeeded(kit, { tabs, locale, clock, query, storage: { 'orvex.theme.v1': theme } });
}

async function panesSettled(page, count, timeout = 120_000) {
  try {
    await page.waitForFunction(
      (n) => {
        const panes = [...document.querySelectorAll('.qx-chart-pane')];
        return panes.length === n && panes.every((p) => p.getAttribute('data-feed-status') !== 'LOADING');
      },
      count,
      { timeout },
    );
  } catch (e) {
    // Say which pane was still loading, and what it showed.
    const seen = await page.evaluate(() =>
      [...document.querySelectorAll('.qx-chart-pane')].map((p) => `${p.dataset.paneId}:${p.dataset.feedStatus}:${p.innerText.replace(/\s+/g, ' ')}`),
    );
    throw new Error(`${e.message}\n${seen.join('\n')}`);
  }
}

const tabLabels = (page) => page.locator('.qx-tab .qx-tab-label').allTextContents();
const activeTabLabel = (page) => page.locator('.qx-tab.active .qx-tab-label').textContent();
const storedTabs = (page) => page.evaluate((key) => localStorage.getItem(key), TABS_KEY);

async function slotRects(page) {
  return page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll('.qx-tile-slot')]
        .filter((el) => el.style.display !== 'none')
        // Percentages of the view, as the slot's style gives them.
        .map((el) => [el.dataset.paneSlot, Object.fromEntries(['left', 'top', 'width', 'height'].map((k) => [k, Math.round(parseFloat(el.style[k]) * 1e4) / 1e4]))]),
    ),
  );
}

// ---- Cases -------------------------------------------------------------------------------

describe('stored tabs', () => {
  it('panes of the stored tabs load and keep their places across tab switches', async (t) => {
    const doc = {
      activeTabId: 'tab-two',
      tabs: [
        tabEntry('tab-one', workspaceText(leaf('one-p'), [pane('one-p', AAPL, '1d')])),
        tabEntry('tab-two', splitWorkspace(0.6), { customTitle: 'Pair' }),
      ],
    };
    const opened = await openShell(t, { tabs: doc });
    if (!opened) return;
    const { page, problems } = opened;
    assert.deepEqual(await tabLabels(page), ['AAPL · 1d', 'Pair']);
    assert.equal(await activeTabLabel(page), 'Pair');
    await panesSettled(page, 2);
    const before = await slotRects(page);
    assert.deepEqual(Object.keys(before).sort(), ['pane-a', 'pane-b']);
    assert.equal(before['pane-a'].width, 60);

    await page.locator('.qx-tab', { hasText: 'AAPL · 1d' }).click();
    await panesSettled(page, 1);
    assert.equal(await page.locator('.qx-chart-pane').getAttribute('data-pane-id'), 'one-p');
    await page.locator('.qx-tab', { hasText: 'Pair' }).click();
    await panesSettled(page, 2);
    assert.deepEqual(await slotRects(page), before);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('a stored pane with a malformed indicator entry loads without that entry', async (t) => {
    const good = { instanceId: 'ema-1', kind: 'EMA', visible: true, params: { period: 20 } };
    const broken = [good, { instanceId: 7, kind: 'EMA', visible: true, params: {} }, { instanceId: 'x', kind: 'RSI', visible: 'yes', params: {} }, 'junk', null];
    const doc = { activeTabId: 'tab-bad', tabs: [tabEntry('tab-bad', workspaceText(leaf('bad-p'), [pane('bad-p', AAPL, '1d', { indicators: broken })]))] };
    const opened = await openShell(t, { tabs: doc });
    if (!opened) return;
    const { page, problems } = opened;
    await panesSettled(page, 1);
    assert.equal(await page.locator('.qx-error-boundary').count(), 0);
    // The indicators pill counts the one well-formed instance.
    assert.equal(await page.locator('.qx-topbar-pill[aria-label="技术指标"] .qx-pill-count').textContent(), '1');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('tab bar', () => {
  it('adds, renames, drags and closes tabs', async (t) => {
    const doc = { activeTabId: 'tab-a', tabs: [tabEntry('tab-a', workspaceText(leaf('a-p'), [pane('a-p', AAPL, '1d')]))] };
    const opened = await openShell(t, { tabs: doc, locale: 'en' });
    if (!opened) return;
    const { page, problems } = opened;

    // One tab: no close button, middle-click keeps it, it cannot be dragged.
    const only = page.locator('.qx-tab').first();
    assert.equal(await page.locator('.qx-tab-close').count(), 0);
    await only.click({ button: 'middle' });
    assert.equal(await page.locator('.qx-tab').count(), 1);

    // Add: a new tab that shows the new-tab page, seeded from the active tab's pane.
    await page.getByRole('button', { name: 'New Tab (⌘T)' }).click();
    assert.deepEqual(await tabLabels(page), ['AAPL · 1d', 'New Tab']);
    await page.locator('.qx-newtab-page').waitFor();
    assert.equal(await page.locator('.qx-tab-close').count(), 2);
    await page.locator('.qx-nt-preset-card[data-preset="1"]').click();
    assert.equal(await activeTabLabel(page), 'AAPL · 1d');
    await page.getByRole('button', { name: 'New Tab (⌘T)' }).click();
    await page.locator('.qx-nt-preset-card[data-preset="2H"]').click();
    assert.deepEqual(await tabLabels(page), ['AAPL · 1d', 'AAPL · 1d', 'AAPL · 2P']);

    // Rename: Enter commits, blanks clear the custom title, Escape abandons.
    const first = page.locator('.qx-tab').first();
    await first.dblclick();
    await page.locator('.qx-tab-rename-input').fill('  Alpha  ');
    await page.keyboard.press('Enter');
    assert.equal((await tabLabels(page))[0], 'Alpha');
    await first.dblclick();
    assert.equal(await page.locator('.qx-tab-rename-input').inputValue(), 'Alpha');
    await page.locator('.qx-tab-rename-input').fill('Beta');
    await page.keyboard.press('Escape');
    assert.equal((await tabLabels(page))[0], 'Alpha');
    await first.dblclick();
    await page.locator('.qx-tab-rename-input').fill('   ');
    await page.keyboard.press('Enter');
    assert.equal((await tabLabels(page))[0], 'AAPL · 1d');
    await first.dblclick();
    await page.locator('.qx-tab-rename-input').fill('Alpha');
    await page.keyboard.press('Enter');

    // A press that travels less than 5 px is a click: it selects.
    const box = async (i) => page.locator('.qx-tab').nth(i).boundingBox();
    let b0 = await box(0);
    await page.mouse.move(b0.x + 30, b0.y + 12);
    await page.mouse.down();
    await page.mouse.move(b0.x + 34, b0.y + 12);
    assert.equal(await page.locator('.qx-tab.dragging').count(), 0);
    await page.mouse.up();
    assert.equal(await activeTabLabel(page), 'Alpha');

    // Select the last tab, then drag the first one right: past 48 % of its neighbour
    // they swap at once, and the click that ends the drag selects nothing.
    await page.locator('.qx-tab').nth(2).click();
    b0 = await box(0);
    const b1 = await box(1);
    const startX = b0.x + b0.width / 2;
    await page.mouse.move(startX, b0.y + 12);
    await page.mouse.down();
    await page.mouse.move(startX + 6, b0.y + 12);
    assert.equal(await page.locator('.qx-tab.dragging').count(), 1);
    // The centre just short of 48 % of the neighbour: no swap yet.
    const shortOf = b1.x + b1.width * 0.48 - b0.width / 2 - b0.x - 3;
    await page.mouse.move(startX + shortOf, b0.y + 12);
    assert.equal((await tabLabels(page))[0], 'Alpha');
    await page.mouse.move(startX + shortOf + 8, b0.y + 12);
    assert.deepEqual(await tabLabels(page), ['AAPL · 1d', 'Alpha', 'AAPL · 2P']);
    await page.mouse.up();
    assert.equal(await page.locator('.qx-tab.dragging').count(), 0);
    assert.equal(await activeTabLabel(page), 'AAPL · 2P');

    // Close the active middle tab: its right neighbour becomes active; middle-click closes.
    await page.locator('.qx-tab').nth(1).click();
    await page.locator('.qx-tab').nth(1).locator('.qx-tab-close').click();
    assert.deepEqual(await tabLabels(page), ['AAPL · 1d', 'AAPL · 2P']);
    assert.equal(await activeTabLabel(page), 'AAPL · 2P');
    await page.locator('.qx-tab').nth(1).click({ button: 'middle' });
    assert.deepEqual(await tabLabels(page), ['AAPL · 1d']);
    assert.equal(await page.locator('.qx-tab-close').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('tiling view', () => {
  it('divider drags stop at 15 % and 85 % and a double-click resets 50/50', async (t) => {
    const doc = { activeTabId: 'tab-s', tabs: [tabEntry('tab-s', splitWorkspace(0.5))] };
    const opened = await openShell(t, { tabs: doc });
    if (!opened) return;
    const { page, problems } = opened;
    await panesSettled(page, 2);
    const divider = page.locator('.qx-tile-divider.horiz');
    assert.equal(await divider.getAttribute('title'), 'Drag to resize · Double-click to reset 50/50');
    const view = await page.locator('.qx-tiling-root').boundingBox();
    const drag = async (x) => {
      const d = await divider.boundingBox();
      await page.mouse.move(d.x + d.width / 2, d.y + d.height / 2);
      await page.mouse.down();
      await page.mouse.move(x, d.y + d.height / 2, { steps: 6 });
      await page.mouse.up();
    };
    await drag(view.x + view.width * 0.3);
    const dragged = (await slotRects(page))['pane-a'].width;
    assert.ok(Math.abs(dragged - 30) < 0.5, String(dragged));
    await drag(view.x + 3);
    assert.equal((await slotRects(page))['pane-a'].width, 15);
    await drag(view.x + view.width - 3);
    assert.equal((await slotRects(page))['pane-a'].width, 85);
    assert.equal((await slotRects(page))['pane-b'].left, 85);
    await divider.dblclick();
    assert.equal((await slotRects(page))['pane-a'].width, 50);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('persistence', () => {
  it('writes the tabs 350 ms and the autosave 900 ms after the last change, and a fresh profile restores the autosave', async (t) => {
    const doc = { activeTabId: 'tab-p', tabs: [tabEntry('tab-p', splitWorkspace(0.7))] };
    const opened = await openShell(t, { tabs: doc, clock: true });
    if (!opened) return;
    const { page, commands, problems } = opened;
    await page.locator('.qx-tile-divider').waitFor();
    // Let the start-up restore settle, then hold the page clock.
    await page.waitForFunction(() => true);
    await page.waitForTimeout(1_000);
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 2_000);
    const autosaves = () => commands.calls.filter((c) => c.cmd === 'save_workspace_layout' && c.args?.layout?.id === AUTOSAVE_ID);
    const before = autosaves().length;
    const stored = await storedTabs(page);

    await page.locator('.qx-tile-divider').dblclick();
    await page.waitForTimeout(200);
    await page.clock.runFor(340);
    assert.equal(await storedTabs(page), stored, 'nothing written before 350 ms');
    await page.clock.runFor(20);
    const written = JSON.parse(await storedTabs(page));
    assert.equal(written.activeTabId, 'tab-p');
    assert.equal(JSON.parse(written.tabs[0].payloadJson).root.ratio, 0.5);
    await page.clock.runFor(500);
    await page.waitForTimeout(200);
    assert.equal(autosaves().length, before, 'no autosave before 900 ms');
    await page.clock.runFor(60);
    await page.waitForFunction(() => true);
    await settle(() => autosaves().length !== before, 5_000, 100);
    const last = autosaves().at(-1);
    assert.ok(last, 'the autosave was written');
    assert.equal(last.args.layout.name, 'Session Autosave');
    assert.equal(last.args.layout.isActive, false);
    assert.equal(JSON.parse(last.args.layout.payloadJson).root.ratio, 0.5);
    await page.close();

    // A profile without stored tabs starts from the autosave.
    const fresh = await openShell(t, { locale: 'en' });
    await fresh.page.locator('.qx-tile-slot[data-pane-slot="pane-b"]').waitFor({ timeout: 30_000 });
    const rects = await slotRects(fresh.page);
    assert.deepEqual(Object.keys(rects).sort(), ['pane-a', 'pane-b']);
    assert.equal(rects['pane-a'].width, 50);
    assert.deepEqual([...problems, ...fresh.problems], []);
    await fresh.page.close();
  });

  it('a detached page writes neither the tabs nor the autosave', async (t) => {
    const opened = await openShell(t, { clock: true, query: `detached=1&symbol=${AAPL}&tf=1d` });
    if (!opened) return;
    const { page, commands, problems } = opened;
    await panesSettled(page, 1);
    assert.equal(await page.locator('.qx-tabbar').count(), 0);
    // A real change of the workspace: the pane switches to a symbol of the first
    // watchlist group, which the test puts there first.
    const groups = await inPage(page, (p) => p.invoke('list_watchlist_groups'));
    if (groups.length === 0) {
      await inPage(page, (p, sym) => p.invoke('save_watchlist_group', { group: { id: 'wl-shell-test', name: 'Shell', sortOrder: 0, symbols: [sym], updatedAtMs: 1 }, sourceWindowId: 'test' }), IBM);
    } else {
      await inPage(page, (p, [id, sym]) => p.invoke('set_watchlist_group_symbols', { groupId: id, symbols: [sym], sourceWindowId: 'test' }), [groups[0].id, IBM]);
    }
    await page.reload();
    await panesSettled(page, 1);
    await page.getByRole('button', { name: '自选列表' }).click();
    await page.locator(`.qx-wl-row[data-symbol="${IBM}"]`).click();
    await page.locator(`.qx-chart-pane[data-symbol="${IBM}"]`).first().waitFor();
    await page.clock.runFor(5_000);
    await page.waitForTimeout(300);
    assert.equal(await storedTabs(page), null);
    assert.equal(commands.count('save_workspace_layout'), 0);
    assert.equal(commands.count('list_workspace_layouts') >= 1, true);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('new-tab page', () => {
  const saved = [
    { id: 'nt-pair', name: 'Pair trade', payloadJson: splitWorkspace(0.5), updatedAtMs: 1_700_000_005_000 },
    { id: 'nt-solo', name: 'Solo Apple', payloadJson: workspaceText(leaf('s-p'), [pane('s-p', AAPL, '1d')]), updatedAtMs: 1_700_000_004_000 },
    { id: 'nt-grid', name: 'Quad board', payloadJson: workspaceText(gridPanes(2, 2, 'q').root, gridPanes(2, 2, 'q').panes), updatedAtMs: 1_700_000_003_000 },
    { id: 'nt-six', name: 'Six board', payloadJson: workspaceText(gridPanes(3, 2, 'x').root, gridPanes(3, 2, 'x').panes), updatedAtMs: 1_700_000_002_000 },
    { id: 'nt-bad', name: 'Broken one', payloadJson: '{"version":1,"root":{"type":"LEAF","paneId":"gone"},"panes":{}}', updatedAtMs: 1_700_000_001_000 },
  ];

  it('lists saved layouts as cards, filters them, refuses an invalid one and opens a valid one', async (t) => {
    const doc = { activeTabId: 'tab-new', tabs: [tabEntry('tab-main', splitWorkspace(0.5)), newTabEntry('tab-new')] };
    const opened = await openShell(t, { tabs: doc, clock: true });
    if (!opened) return;
    const { page, commands, problems } = opened;
    for (const layout of saved) {
      await inPage(page, (p, l) => p.invoke('save_workspace_layout', { layout: { ...l, isActive: false } }), layout);
    }
    // The page lists what it read at start-up: open another new tab to list again.
    await page.getByRole('button', { name: '新建标签页 (⌘T)' }).click();
    await page.locator('.qx-nt-card').nth(4).waitFor();
    const names = await page.locator('.qx-nt-card-name').allTextContents();
    const ours = names.filter((n) => saved.some((s) => s.name === n));
    assert.deepEqual(ours, ['Pair trade', 'Solo Apple', 'Quad board', 'Six board', 'Broken one']);
    assert.ok(!names.includes('Session Autosave'));
    const card = (name) => page.locator('.qx-nt-card', { has: page.locator('.qx-nt-card-name', { hasText: name }) });
    assert.equal(await card('Pair trade').locator('.qx-nt-card-meta').textContent(), 'AAPL 1d · IBM 1h');
    assert.equal(await card('Six board').locator('.qx-nt-card-meta').textContent(), 'AAPL 1d · IBM 1h · 600000 15m · +3');
    assert.equal(await card('Quad board').locator('.qx-nt-card-badge').textContent(), '当前 4 窗格');
    assert.equal(await card('Broken one').locator('.qx-nt-card-badge').textContent(), '当前 1 窗格');
    assert.equal(await card('Quad board').locator('.qx-nt-preview-code').count(), 4);
    assert.equal(await card('Six board').locator('.qx-nt-preview-code').count(), 0);
    assert.equal(await page.getByRole('button', { name: '复制上一标签页' }).count(), 1);
    await screenshot(page, 'app-newtab-layouts-zh');

    // The filter appears with more than four layouts and matches names and summaries.
    const filter = page.locator('.qx-newtab-filter');
    await filter.fill('ibm 1H');
    const matched = await page.locator('.qx-nt-card-name').allTextContents();
    assert.ok(matched.includes('Pair trade') && matched.includes('Six board') && !matched.includes('Solo Apple'), matched.join(','));
    await filter.fill('no such layout');
    await page.getByText('没有匹配的自定义模板').waitFor();
    await filter.fill('');

    // The notices last under two seconds: the page clock holds them while they are read,
    // so a busy machine cannot let them go first.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 2_000);
    // An invalid layout shows the notice and leaves the tab as it is.
    await card('Broken one').click();
    assert.equal(await page.locator('.qx-newtab-stage .qx-toast').textContent(), '工作区布局数据无效');
    assert.equal(await page.locator('.qx-newtab-page').count(), 1);
    assert.equal(commands.count('set_active_workspace_layout'), 0);

    // A valid one fills the tab and becomes the active layout.
    await card('Pair trade').click();
    assert.equal(await page.locator('.qx-chart-stage .qx-toast').textContent(), '已载入工作区「Pair trade」');
    await page.clock.resume();
    await panesSettled(page, 2);
    assert.ok(commands.calls.some((c) => c.cmd === 'set_active_workspace_layout' && c.args.layoutId === 'nt-pair'));
    assert.equal(await activeTabLabel(page), 'AAPL · 2P');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('presets fill the tab, duplicate copies the previous tab and a delete removes the card', async (t) => {
    const doc = { activeTabId: 'tab-new', tabs: [tabEntry('tab-main', splitWorkspace(0.3)), newTabEntry('tab-new')] };
    const opened = await openShell(t, { tabs: doc, locale: 'en' });
    if (!opened) return;
    const { page, commands, problems } = opened;
    await page.locator('.qx-newtab-page').waitFor();
    const presets = await page.locator('.qx-nt-preset-label').allTextContents();
    assert.deepEqual(presets, ['1×1 Single', '2 Columns', '2 Rows', '2×2 Quad', '3×2 Six', '4×2 Eight']);

    await page.locator('.qx-nt-preset-card[data-preset="4"]').click();
    await page.locator('.qx-tile-slot').nth(3).waitFor();
    assert.equal(Object.keys(await slotRects(page)).length, 4);
    assert.equal(await activeTabLabel(page), 'AAPL · 4P');

    await page.getByRole('button', { name: 'New Tab (⌘T)' }).click();
    await page.getByRole('button', { name: 'Duplicate previous tab' }).click();
    const copy = await slotRects(page);
    assert.equal(Object.keys(copy).length, 4);

    // A delete goes to the core and the card leaves the page.
    await page.getByRole('button', { name: 'New Tab (⌘T)' }).click();
    const solo = page.locator('.qx-nt-card', { has: page.locator('.qx-nt-card-name', { hasText: 'Solo Apple' }) });
    if ((await solo.count()) > 0) {
      await solo.hover();
      await solo.getByRole('button', { name: 'Delete workspace' }).click();
      await solo.waitFor({ state: 'detached' });
      assert.ok(commands.calls.some((c) => c.cmd === 'delete_workspace_layout' && c.args.layoutId === 'nt-solo'));
      assert.equal(await page.locator('.qx-newtab-page').count(), 1);
      // Four layouts or fewer need no filter.
      const cards = await page.locator('.qx-nt-card').count();
      assert.equal(await page.locator('.qx-newtab-filter').count(), cards > 4 ? 1 : 0);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('screenshots', () => {
  const grids = [
    { name: 'one', columns: 1, rows: 1 },
    { name: 'four', columns: 2, rows: 2 },
    { name: 'eight', columns: 4, rows: 2 },
  ];
  for (const locale of ['zh', 'en']) {
    for (const theme of ['dark', 'light']) {
      it(`one, four and eight panes and the new-tab page (${locale}, ${theme})`, async (t) => {
        const tabs = grids.map((g) => {
          const { root, panes } = gridPanes(g.columns, g.rows, g.name);
          return tabEntry(`tab-${g.name}`, workspaceText(root, panes));
        });
        tabs.push(newTabEntry('tab-new'));
        const opened = await openShell(t, { tabs: { activeTabId: 'tab-one', tabs }, locale, theme });
        if (!opened) return;
        const { page, problems } = opened;
        for (const g of grids) {
          await page.locator(`.qx-tab[data-tab-id="tab-${g.name}"]`).click();
          await panesSettled(page, g.columns * g.rows, 120_000);
          await page.waitForTimeout(400);
          await screenshot(page, `app-${g.name}-pane${g.columns * g.rows > 1 ? 's' : ''}-${theme}-${locale}`);
        }
        await page.locator('.qx-tab[data-tab-id="tab-new"]').click();
        await page.locator('.qx-newtab-page').waitFor();
        await screenshot(page, `app-newtab-${theme}-${locale}`);
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }
});
