// The drawing tools against the real orvex in Chromium: the rail with its fly-outs,
// favourites and switches, drawings placed with real pointer input, the floating toolbar,
// the context menu, the object tree, the settings dialog per kind, the Delete key, chart
// snapshots and the plan workbench seeded from a position drawing.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, canvasPoint, clickAt, inPage, leaf, openShell as openSeeded, openTree, paneDoc, panesReady, screenshot, scriptedBars, split, startBridgeKit, tabsDoc, until } from './ui_kit.mjs';

const AAPL = BRIDGE_SYMBOLS[0].id;
const FAV_KEY = 'orvex.drawingFavorites.v1';

let kit;

before(async () => {
  kit = await startBridgeKit();
});

after(async () => {
  await kit?.close();
});

// Drawings are stored per symbol in the one core of this file, so each case draws on a
// symbol of its own.
const IBM = BRIDGE_SYMBOLS[1].id;
const PUFA = BRIDGE_SYMBOLS[2].id;

/** The main window on a fresh profile showing one pane, with local storage seeded. */
async function openShell({ storage = {}, locale = 'en', timeframe = '1d', symbol = AAPL } = {}) {
  const opened = await openSeeded(kit, { tabs: tabsDoc([paneDoc('pa', symbol, timeframe)]), storage, locale });
  const { page } = opened;
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await panesReady(page, 1);
  // Drawing tools wait for the pane's price basis; the clear-all button's state follows it.
  await page.locator('.qx-draw-rail').waitFor();
  return opened;
}

async function pickFromGroup(page, group, name) {
  await page.locator(`.qx-draw-rail button[data-group-menu="${group}"]`).click();
  const row = page.locator('.qx-draw-flyout-row', { hasText: name }).first();
  await row.locator('.qx-draw-flyout-pick').click();
}

const treeRows = (page) => page.locator('.qx-draw-tree-row');

async function waitRows(page, n) {
  await page.waitForFunction((count) => document.querySelectorAll('.qx-draw-tree-row').length === count, n, { timeout: 10_000 });
}

describe('the drawing rail', () => {
  it('picks tools from fly-outs and favourites and places drawings with the pointer', async () => {
    const { page, commands, problems } = await openShell({
      storage: { [FAV_KEY]: JSON.stringify(['XPost', 'TrendLine', 'Rect']), 'orvex.drawingFavoritesOpen.v1': '1' },
    });
    await openTree(page);
    await waitRows(page, 0);
    assert.equal(await page.locator('.qx-draw-tree-empty').innerText(), 'No drawings');

    // The trend group's fly-out: sections, key hints and stars.
    await page.locator('.qx-draw-rail button[data-group-menu="trend"]').click();
    const flyout = page.locator('.qx-draw-flyout[data-group="trend"]');
    await flyout.waitFor();
    assert.match(await flyout.locator('.qx-draw-flyout-head').innerText(), /Trend & Channels/);
    assert.equal(await flyout.locator('.qx-draw-flyout-row[data-kind="TrendLine"] .qx-draw-flyout-key').innerText(), '⌥T');
    assert.equal(await flyout.locator('.qx-draw-flyout-row[data-kind="TrendLine"] .qx-draw-star').getAttribute('aria-pressed'), 'true');
    await screenshot(page, 'drawing-rail-flyout-en');
    // Escape closes it (and, by the window's keys, the object tree too).
    await page.keyboard.press('Escape');
    await flyout.waitFor({ state: 'detached' });
    await openTree(page);

    // Ray from the fly-out: the group button follows the last tool.
    await pickFromGroup(page, 'trend', 'Ray');
    await flyout.waitFor({ state: 'detached' });
    await page.locator('.qx-draw-rail button[data-group="trend"] svg[data-kind="Ray"]').waitFor();
    assert.match(await page.locator('.qx-draw-rail button[data-group="trend"]').getAttribute('class'), /active/);
    await clickAt(page, await canvasPoint(page, 0.2, 0.3));
    await clickAt(page, await canvasPoint(page, 0.35, 0.4));
    await waitRows(page, 1);

    // The favourites bar drops the link kind and offers the rest in order.
    const fav = page.locator('.qx-draw-favbar button');
    assert.deepEqual(await fav.evaluateAll((els) => els.map((e) => e.getAttribute('data-kind'))), ['TrendLine', 'Rect']);
    await page.locator('.qx-draw-favbar button[data-kind="Rect"]').click();
    await clickAt(page, await canvasPoint(page, 0.45, 0.25));
    await clickAt(page, await canvasPoint(page, 0.6, 0.45));
    await waitRows(page, 2);

    // Fibonacci from its group.
    await pickFromGroup(page, 'fib', 'Fib Retracement');
    await clickAt(page, await canvasPoint(page, 0.1, 0.7));
    await clickAt(page, await canvasPoint(page, 0.3, 0.55));
    await waitRows(page, 3);

    // A long position takes one click.
    await pickFromGroup(page, 'forecast', 'Long Position');
    await clickAt(page, await canvasPoint(page, 0.55, 0.6));
    await waitRows(page, 4);

    // A polyline closed near its first point.
    await pickFromGroup(page, 'shapes', 'Polyline');
    const poly = [await canvasPoint(page, 0.65, 0.2), await canvasPoint(page, 0.75, 0.25), await canvasPoint(page, 0.78, 0.4), await canvasPoint(page, 0.68, 0.42)];
    for (const p of poly) await clickAt(page, p);
    await clickAt(page, { x: poly[0].x + 3, y: poly[0].y + 2 });
    await waitRows(page, 5);

    // A brush stroke drawn by dragging.
    await pickFromGroup(page, 'shapes', 'Brush');
    const b0 = await canvasPoint(page, 0.2, 0.8);
    await page.mouse.move(b0.x, b0.y);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) await page.mouse.move(b0.x + i * 12, b0.y - (i % 3) * 9, { steps: 2 });
    await page.mouse.up();
    await waitRows(page, 6);
    const names = await page.locator('.qx-draw-tree-detail').evaluateAll((els) => els.map((e) => e.textContent.split(' · ')[0]));
    assert.deepEqual(names, ['Ray', 'Rectangle', 'Fib Retracement', 'Long Position', 'Polyline', 'Brush']);
    assert.ok(commands.count('upsert_drawing') + commands.count('upsert_drawings_batch') >= 6, 'every drawing is stored');
    // Picking the active tool again deselects it.
    await page.locator('.qx-draw-favbar button[data-kind="TrendLine"]').click();
    assert.match(await page.locator('.qx-draw-favbar button[data-kind="TrendLine"]').getAttribute('class'), /active/);
    await page.locator('.qx-draw-favbar button[data-kind="TrendLine"]').click();
    assert.doesNotMatch(await page.locator('.qx-draw-favbar button[data-kind="TrendLine"]').getAttribute('class'), /active/);
    await screenshot(page, 'drawing-rail-drawn-en');

    // Repeat keeps the tool after a drawing.
    await page.getByRole('button', { name: 'Repeat' }).click();
    await page.locator('.qx-draw-favbar button[data-kind="TrendLine"]').click();
    await clickAt(page, await canvasPoint(page, 0.1, 0.1));
    await clickAt(page, await canvasPoint(page, 0.2, 0.15));
    await clickAt(page, await canvasPoint(page, 0.1, 0.2));
    await clickAt(page, await canvasPoint(page, 0.2, 0.25));
    await waitRows(page, 8);
    assert.match(await page.locator('.qx-draw-favbar button[data-kind="TrendLine"]').getAttribute('class'), /active/);
    await page.getByRole('button', { name: 'Repeat' }).click();

    // Erase drops the tool; a click on a drawing deletes it; Escape leaves erase mode.
    await page.getByRole('button', { name: 'Erase' }).click();
    assert.doesNotMatch(await page.locator('.qx-draw-favbar button[data-kind="TrendLine"]').getAttribute('class'), /active/);
    const mid = { x: Math.round(((await canvasPoint(page, 0.1, 0.1)).x + (await canvasPoint(page, 0.2, 0.15)).x) / 2), y: Math.round(((await canvasPoint(page, 0.1, 0.1)).y + (await canvasPoint(page, 0.2, 0.15)).y) / 2) };
    await clickAt(page, mid);
    await waitRows(page, 7);
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('button', { name: 'Erase' }).getAttribute('aria-pressed'), 'false');
    await openTree(page);

    // Lock: nothing can be cleared while it is on.
    await page.getByRole('button', { name: 'Lock drawings in this pane' }).click();
    await page.getByRole('button', { name: 'Clear All Drawings on Symbol (Undoable)' }).click();
    await waitRows(page, 7);
    await page.getByRole('button', { name: 'Lock drawings in this pane' }).click();

    // Clear all, then one undo brings every drawing back.
    await page.getByRole('button', { name: 'Clear All Drawings on Symbol (Undoable)' }).click();
    await waitRows(page, 0);
    assert.equal(await page.getByRole('button', { name: 'Clear All Drawings on Symbol (Undoable)' }).isDisabled(), true);
    await page.getByRole('button', { name: 'Undo (⌘Z)' }).click();
    await waitRows(page, 7);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('cycles the magnet, offers its menu on a right click and keeps starred tools across windows', async () => {
    const { page } = await openShell({ symbol: IBM, storage: { [FAV_KEY]: JSON.stringify(['Fib']) } });
    const magnet = page.locator('.qx-draw-magnet');
    assert.equal(await magnet.getAttribute('data-mode'), 'WEAK');
    assert.equal(await magnet.getAttribute('title'), 'Magnet: Weak (click for Strong)');
    await magnet.click();
    assert.equal(await magnet.getAttribute('data-mode'), 'STRONG');
    await magnet.click();
    assert.equal(await magnet.getAttribute('data-mode'), 'OFF');
    assert.equal(await magnet.getAttribute('title'), 'Magnet: Off (click for Weak)');
    await magnet.click({ button: 'right' });
    const menu = page.locator('.qx-draw-magnet-menu');
    await menu.waitFor();
    assert.deepEqual(await menu.getByRole('menuitemradio').allInnerTexts(), ['Off', 'Weak', 'Strong']);
    assert.equal(await menu.getByRole('menuitemradio', { name: 'Off' }).getAttribute('aria-checked'), 'true');
    await menu.getByRole('menuitemradio', { name: 'Strong' }).click();
    await menu.waitFor({ state: 'detached' });
    assert.equal(await magnet.getAttribute('data-mode'), 'STRONG');

    // Another window stars Ray meanwhile; this window's star of Rect keeps it.
    await page.evaluate((key) => localStorage.setItem(key, JSON.stringify(['Fib', 'Ray'])), FAV_KEY);
    await page.locator('.qx-draw-rail button[data-group-menu="shapes"]').click();
    await page.locator('.qx-draw-flyout-row[data-kind="Rect"] .qx-draw-star').click();
    assert.deepEqual(JSON.parse(await page.evaluate((key) => localStorage.getItem(key), FAV_KEY)), ['Fib', 'Ray', 'Rect']);
    await screenshot(page, 'drawing-rail-shapes-flyout-en');
    await page.close();
  });
});

/** The drawing of the last upsert the page sent for an id. */
function lastStored(commands, id) {
  const calls = commands.calls.filter((c) => c.cmd === 'upsert_drawing' && c.args?.drawing?.id === id);
  return calls.at(-1)?.args.drawing;
}

async function magnetOff(page) {
  const magnet = page.locator('.qx-draw-magnet');
  while ((await magnet.getAttribute('data-mode')) !== 'OFF') await magnet.click();
}

async function drawRect(page, a, b) {
  await pickFromGroup(page, 'shapes', 'Rectangle');
  await clickAt(page, await canvasPoint(page, a[0], a[1]));
  await clickAt(page, await canvasPoint(page, b[0], b[1]));
}

describe('acting on drawings', () => {
  it('recolours a rectangle with its fill as one undo step, and offers the menu, the tree and the locked delete', async () => {
    const { page, commands, problems } = await openShell({ symbol: PUFA });
    await magnetOff(page);
    await openTree(page);
    await drawRect(page, [0.3, 0.3], [0.5, 0.5]);
    await waitRows(page, 1);
    const id = await treeRows(page).first().getAttribute('data-drawing-id');

    // The new drawing is selected: the floating toolbar shows it.
    const bar = page.locator('.qx-draw-toolbar');
    await bar.waitFor();
    assert.equal(await bar.locator('.qx-draw-toolbar-tag').innerText(), 'Rectangle');
    const line = bar.getByLabel('Stroke / Text Color');
    const fill = bar.getByLabel('Fill Background');
    assert.equal(await line.inputValue(), '#26a69a');
    assert.equal(await fill.inputValue(), '#26a69a');
    assert.deepEqual(await bar.getByLabel('Line Width').locator('option').allInnerTexts(), ['1px', '1.5px', '2px', '3px']);
    await screenshot(page, 'drawing-toolbar-en');

    // A new line colour: the fill that followed the line keeps following, translucent.
    await line.fill('#ff0000');
    await until(() => lastStored(commands, id)?.style?.color === '#ff0000', 'the stored colour');
    assert.equal(lastStored(commands, id).style.fillColor, 'rgba(255, 0, 0, 0.14)');
    assert.equal(await fill.inputValue(), '#ff0000');
    // One undo takes both back.
    await page.getByRole('button', { name: 'Undo (⌘Z)' }).click();
    await until(async () => (await line.inputValue()) === '#26a69a', 'the undone colour');
    assert.equal(await fill.inputValue(), '#26a69a');
    await until(() => lastStored(commands, id)?.style?.fillColor === 'rgba(38, 166, 154, 0.14)', 'the stored fill after undo');

    // Width and dash.
    await bar.getByLabel('Line Width').selectOption('3');
    await until(() => lastStored(commands, id)?.style?.lineWidth === 3, 'the stored width');
    await bar.getByLabel('Line Style').selectOption('dot');
    await until(() => JSON.stringify(lastStored(commands, id)?.style?.lineDash) === '[2,3]', 'the stored dash');

    // The context menu on the rectangle's top edge.
    const edge = await canvasPoint(page, 0.4, 0.3);
    await page.mouse.click(edge.x, edge.y, { button: 'right' });
    const menu = page.locator('.qx-draw-menu');
    await menu.waitFor();
    assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), [
      'Rename / Properties...',
      'Add to trade plan',
      'Lock Drawing',
      'Hide Drawing',
      'Bring to Front',
      'Send to Back',
      'Delete Drawing',
    ]);
    const box = await menu.boundingBox();
    assert.deepEqual([Math.round(box.x), Math.round(box.y), Math.round(box.width)], [edge.x, edge.y, 214]);
    await screenshot(page, 'drawing-context-menu-en');
    await menu.getByRole('menuitem', { name: 'Lock Drawing' }).click();
    await menu.waitFor({ state: 'detached' });
    await until(async () => /LOCKED/.test(await treeRows(page).first().innerText()), 'the locked row');
    assert.equal(await bar.getByLabel('Delete Drawing').isDisabled(), true);
    assert.equal(await bar.getByLabel('Delete Drawing').getAttribute('title'), 'Unlock before deleting');

    // The Delete key refuses a locked drawing with a toast.
    await page.locator('.qx-chart-pane-canvas').hover();
    await page.keyboard.press('Delete');
    await until(async () => (await page.locator('.qx-toast').count()) > 0, 'the toast');
    assert.equal(await page.locator('.qx-toast').innerText(), 'Drawing is locked — unlock to delete');
    assert.equal(await treeRows(page).count(), 1);

    // Near the bottom-right corner the menu is pulled inside the window.
    await page.mouse.click(edge.x, edge.y, { button: 'right' });
    await menu.waitFor();
    assert.equal(await menu.getByRole('menuitem', { name: 'Delete (Locked)' }).isDisabled(), true);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });

    // The tree unlocks; the Delete key then deletes through the stored command.
    await openTree(page);
    await treeRows(page).first().getByRole('button', { name: 'Unlock Drawing' }).click();
    await treeRows(page).first().getByRole('button', { name: 'Rectangle' }).click().catch(() => undefined);
    await page.locator('.qx-chart-pane-canvas').hover();
    await page.keyboard.press('Delete');
    await waitRows(page, 0);
    await until(() => commands.count('delete_drawing') >= 1, 'the delete command');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows the timeframe suffix of a drawing hidden on this timeframe, and places the menu inside the window', async () => {
    const { page } = await openShell({ symbol: IBM });
    await magnetOff(page);
    await openTree(page);
    await drawRect(page, [0.6, 0.55], [0.8, 0.8]);
    await waitRows(page, 1);

    // A right click low in the window: the menu is pulled up to end 324 px above the bottom.
    const low = await canvasPoint(page, 0.7, 0.8);
    await page.mouse.click(low.x, low.y, { button: 'right' });
    const menu = page.locator('.qx-draw-menu');
    await menu.waitFor();
    const box = await menu.boundingBox();
    assert.deepEqual([Math.round(box.x), Math.round(box.y)], [low.x, 800 - 324]);
    await page.mouse.click(20, 790);
    await menu.waitFor({ state: 'detached' });
    await openTree(page);

    await treeRows(page).first().getByRole('button', { name: 'Rename / Properties...' }).click();
    const dialog = page.getByRole('dialog', { name: 'Rectangle' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Visibility' }).click();
    await dialog.getByRole('button', { name: '1h', exact: true }).click();
    await dialog.getByRole('button', { name: 'DONE' }).click();
    await dialog.waitFor({ state: 'detached' });
    await until(async () => /TF\(1h\)/.test(await treeRows(page).first().innerText()), 'the TF suffix');
    assert.match(await treeRows(page).first().locator('.qx-draw-tree-detail').innerText(), /^Rectangle · LINEAR · TF\(1h\)$/);
    await screenshot(page, 'drawing-object-tree-en');
    // The tree's delete leaves the symbol empty for the cases after this one.
    await treeRows(page).first().getByRole('button', { name: 'Del' }).click();
    await waitRows(page, 0);
    await page.close();
  });
});

const PNG_1X1 = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
const GIF_1X1 = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');

async function openSettingsOfRow(page, index) {
  await openTree(page);
  await treeRows(page).nth(index).getByRole('button', { name: /Rename \/ Properties|重命名与属性设置/ }).click();
  const dialog = page.locator('.ds-dialog');
  await dialog.waitFor();
  return dialog;
}

const tabNames = (dialog) => dialog.locator('.ds-tab').allInnerTexts();

describe('the drawing settings dialog', () => {
  it('shows the tabs and inputs of each kind with a live preview, refuses bad commits and goes stale when the drawing changes elsewhere', async () => {
    const { page, commands, problems } = await openShell({ symbol: IBM });
    await magnetOff(page);
    await openTree(page);

    // Fib: 24 level rows, 7 of them on.
    await pickFromGroup(page, 'fib', 'Fib Retracement');
    await clickAt(page, await canvasPoint(page, 0.15, 0.7));
    await clickAt(page, await canvasPoint(page, 0.35, 0.3));
    await waitRows(page, 1);
    let dialog = await openSettingsOfRow(page, 0);
    assert.equal(await dialog.getAttribute('aria-label'), 'Fib Retracement');
    assert.deepEqual(await tabNames(dialog), ['Style', 'Coordinates', 'Visibility']);
    assert.equal(await dialog.locator('.ds-level').count(), 24);
    assert.equal(await dialog.locator('.ds-level input[type=checkbox]:checked').count(), 7);
    await screenshot(page, 'drawing-settings-fib-en');
    // Another window changes the drawing: the dialog goes stale.
    const fibId = await treeRows(page).first().getAttribute('data-drawing-id');
    const stored = lastStored(commands, fibId);
    await inPage(page, (p, d) => p.invoke('upsert_drawing', { drawing: { ...d, name: 'Elsewhere', revision: d.revision + 1 }, sourceWindowId: 'other-window', restore: false }), stored);
    await dialog.getByRole('alert').waitFor();
    assert.equal(await dialog.getByRole('alert').innerText(), 'Drawing changed. Close and reopen settings.');
    assert.equal(await dialog.getByRole('button', { name: 'DONE' }).isDisabled(), true);
    assert.equal(await dialog.getByRole('button', { name: 'DELETE DRAWING' }).first().isDisabled(), true);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });

    // Rect: its tabs, and the chart previews an edit before it is committed.
    await drawRect(page, [0.45, 0.3], [0.65, 0.55]);
    await waitRows(page, 2);
    dialog = await openSettingsOfRow(page, 1);
    assert.deepEqual(await tabNames(dialog), ['Style', 'Text', 'Coordinates', 'Visibility']);
    const chart = await page.locator('.qx-chart-pane-canvas').boundingBox();
    const before = await page.screenshot({ clip: chart });
    await dialog.getByRole('button', { name: 'Border', exact: true }).click();
    await dialog.getByLabel('Color', { exact: true }).fill('#ff00ff');
    const during = await page.screenshot({ clip: chart });
    assert.notDeepEqual(during, before, 'the chart shows the edit while the dialog is open');
    const upsertsBefore = commands.count('upsert_drawing');
    await screenshot(page, 'drawing-settings-rect-en');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(commands.count('upsert_drawing'), upsertsBefore, 'a cancelled dialog stores nothing');

    // A long position starts on its inputs; a target moved below the entry is refused.
    await pickFromGroup(page, 'forecast', 'Long Position');
    await clickAt(page, await canvasPoint(page, 0.5, 0.6));
    await waitRows(page, 3);
    dialog = await openSettingsOfRow(page, 2);
    assert.deepEqual(await tabNames(dialog), ['Inputs', 'Style', 'Coordinates', 'Visibility']);
    assert.equal(await dialog.locator('.ds-tab.active').innerText(), 'Inputs');
    await dialog.getByLabel('Account size').waitFor();
    await screenshot(page, 'drawing-settings-position-en');
    await dialog.getByRole('button', { name: 'Coordinates' }).click();
    const entry = Number(await dialog.locator('[data-anchor="1"] input[type=number]').inputValue());
    await dialog.locator('[data-anchor="2"] input[type=number]').fill(String(entry - 5));
    await dialog.getByRole('button', { name: 'DONE' }).click();
    assert.equal(await dialog.getByRole('alert').innerText(), 'Check entry, target and stop prices');
    await dialog.getByRole('button', { name: 'CLOSE' }).click();
    await dialog.waitFor({ state: 'detached' });

    // A volume profile: its inputs, then its style.
    await pickFromGroup(page, 'forecast', 'Anchored Volume Profile');
    await clickAt(page, await canvasPoint(page, 0.3, 0.5));
    await waitRows(page, 4);
    dialog = await openSettingsOfRow(page, 3);
    assert.deepEqual(await tabNames(dialog), ['Inputs', 'Style', 'Coordinates', 'Visibility']);
    await dialog.getByLabel('Rows layout').waitFor();
    await screenshot(page, 'drawing-settings-volume-profile-en');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    // An Image opens its settings on placing; a PNG is taken, a GIF refused.
    await pickFromGroup(page, 'annotations', 'Image');
    await clickAt(page, await canvasPoint(page, 0.7, 0.3));
    dialog = page.locator('.ds-dialog');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.ds-tab.active').innerText(), 'Text');
    const file = dialog.locator('input[type=file]');
    assert.equal(await file.getAttribute('accept'), 'image/png,image/jpeg,image/webp');
    await file.setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: PNG_1X1 });
    await until(async () => !(await file.isDisabled()), 'the stored picture');
    assert.equal(await dialog.getByRole('alert').count(), 0);
    await file.setInputFiles({ name: 'dot.gif', mimeType: 'image/gif', buffer: GIF_1X1 });
    await dialog.getByRole('alert').waitFor();
    assert.equal(await dialog.getByRole('alert').innerText(), 'Image could not be read or saved');
    await dialog.getByRole('button', { name: 'DONE' }).click();
    await dialog.waitFor({ state: 'detached' });
    const imageId = await treeRows(page).nth(4).getAttribute('data-drawing-id');
    await until(() => typeof lastStored(commands, imageId)?.style?.annotation?.assetKey === 'string', 'the stored picture key');
    assert.deepEqual(problems, []);
    await page.close();

    // The same dialogs in Chinese, for the record.
    const zh = await openShell({ symbol: IBM, locale: 'zh' });
    const zpage = zh.page;
    await openTree(zpage);
    await waitRows(zpage, 5);
    for (const [row, name] of [[0, 'fib'], [1, 'rect'], [2, 'position'], [3, 'volume-profile']]) {
      const d = await openSettingsOfRow(zpage, row);
      await screenshot(zpage, `drawing-settings-${name}-zh`);
      await d.getByRole('button', { name: '取消' }).click();
      await d.waitFor({ state: 'detached' });
    }
    await zpage.locator('.qx-draw-rail button[data-group-menu="fib"]').click();
    await screenshot(zpage, 'drawing-rail-flyout-zh');
    await zpage.keyboard.press('Escape');
    await openTree(zpage);
    await treeRows(zpage).nth(1).locator('.qx-draw-tree-info').click();
    await zpage.locator('.qx-draw-toolbar').waitFor();
    await screenshot(zpage, 'drawing-toolbar-zh');
    await zpage.close();
  });
});

describe('snapshots and plans', () => {
  it('copies a snapshot, saves it when the clipboard refuses, and seeds the workbench from a position', async () => {
    const { page, commands } = await openShell({ symbol: AAPL });
    await magnetOff(page);
    const snap = page.getByRole('button', { name: 'Chart snapshot' });
    await snap.click();
    await until(async () => (await page.locator('.qx-toast').count()) > 0, 'the snapshot toast');
    const copied = await page.locator('.qx-toast').innerText();
    assert.ok(
      copied === 'Chart snapshot copied to clipboard' || /^Saved chart snapshot: Orvex_AAPL_1d_\d+\.png$/.test(copied),
      copied,
    );

    // A clipboard that refuses images: the picture is saved under its file name.
    await page.evaluate(() => {
      navigator.clipboard.write = () => Promise.reject(new Error('refused'));
    });
    await page.keyboard.press('Control+Shift+S');
    await until(() => commands.count('save_base64_download') >= 1, 'the saved snapshot');
    const args = commands.calls.filter((c) => c.cmd === 'save_base64_download').at(-1).args;
    assert.match(args.filename, /^Orvex_AAPL_1d_\d{13}\.png$/);
    assert.match(args.base64Data, /^data:image\/png;base64,/);
    await until(async () => /^Saved chart snapshot: /.test(await page.locator('.qx-toast').innerText().catch(() => '')), 'the saved toast');

    // A long position seeds the workbench with its levels.
    await pickFromGroup(page, 'forecast', 'Long Position');
    await clickAt(page, await canvasPoint(page, 0.5, 0.5));
    const bar = page.locator('.qx-draw-toolbar');
    await bar.waitFor();
    await bar.getByRole('button', { name: '⚡ Create plan from position' }).click();
    const bench = page.locator('[data-panel="plan-workbench"]');
    await bench.waitFor();
    const level = async (name) => Number(await bench.getByRole('spinbutton', { name, exact: true }).inputValue());
    assert.equal(await bench.getByRole('button', { name: 'Long', exact: true }).getAttribute('aria-pressed'), 'true');
    const [entry, stop, target] = [await level('Entry price'), await level('Stop price'), await level('Target price')];
    assert.ok(stop < entry && entry < target, `${entry} ${stop} ${target}`);
    await bench.getByRole('button', { name: 'Close' }).click();

    // A hidden position cannot seed it: the reader's toast.
    await bar.getByRole('button', { name: 'Hide Drawing' }).click();
    await bar.getByRole('button', { name: '⚡ Create plan from position' }).click();
    await until(
      async () => (await page.locator('.qx-toast').innerText().catch(() => '')) === 'Cannot read the position levels in this pane. Check the drawing and adjustment data.',
      'the unreadable toast',
    );
    assert.equal(await bench.count(), 0);
    await page.close();
  });
});

describe('drawings in a grid', () => {
  const grid = () =>
    tabsDoc(
      split('v', 'VERTICAL', 0.5, split('t', 'HORIZONTAL', 0.5, leaf('p1'), leaf('p2')), split('b', 'HORIZONTAL', 0.5, leaf('p3'), leaf('p4'))),
      [paneDoc('p1', AAPL, '1d'), paneDoc('p2', IBM, '1d'), paneDoc('p3', PUFA, '1d'), paneDoc('p4', IBM, '1h')],
      'p3',
    );

  async function openGrid() {
    const opened = await openSeeded(kit, { tabs: grid(), locale: 'en' });
    await panesReady(opened.page, 4);
    await opened.page.locator('.qx-draw-rail').waitFor();
    return opened;
  }

  async function inPane(page, paneId, fx, fy) {
    const box = await page.locator(`.qx-chart-pane[data-pane-id="${paneId}"] .qx-chart-pane-canvas`).boundingBox();
    return { x: Math.round(box.x + box.width * fx), y: Math.round(box.y + box.height * fy) };
  }

  const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

  it('keeps the floating toolbar inside the active pane, off every header and readout', async () => {
    const { page, problems } = await openGrid();
    await magnetOff(page);
    await pickFromGroup(page, 'shapes', 'Rectangle');
    await clickAt(page, await inPane(page, 'p3', 0.3, 0.35));
    await clickAt(page, await inPane(page, 'p3', 0.5, 0.6));
    const bar = page.locator('.qx-draw-toolbar');
    await bar.waitFor();
    const box = await bar.boundingBox();
    const stage = await page.locator('.qx-chart-pane[data-pane-id="p3"] .qx-pane-stage').boundingBox();
    assert.ok(box.x >= stage.x && box.y >= stage.y && box.x + box.width <= stage.x + stage.width && box.y + box.height <= stage.y + stage.height,
      `toolbar ${JSON.stringify(box)} inside the active pane's chart ${JSON.stringify(stage)}`);
    for (const selector of ['.qx-pane-header', '.qx-ohlc-bar']) {
      for (const other of await page.locator(selector).all()) {
        const b = await other.boundingBox();
        assert.ok(!overlaps(box, b), `toolbar ${JSON.stringify(box)} over ${selector} ${JSON.stringify(b)}`);
      }
    }
    // The header above it takes its own clicks.
    const header = await page.locator('.qx-chart-pane[data-pane-id="p1"] .qx-pane-header').boundingBox();
    const hit = await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest('.qx-chart-pane[data-pane-id="p1"] .qx-pane-header'), [header.x + header.width - 20, header.y + header.height / 2]);
    assert.equal(hit, true);
    await screenshot(page, 'drawing-toolbar-in-grid');
    await page.keyboard.press('Delete');
    await bar.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps the floating toolbar off its own pane\'s legend rows', async () => {
    const indicator = (instanceId, kind, params) => ({ instanceId, kind, visible: true, params });
    const indicators = [indicator('boll', 'BOLL', { period: 20, stdDev: 2 }), indicator('ema', 'EMA', { period: 30 })];
    const tabs = tabsDoc(
      split('v', 'VERTICAL', 0.5, split('t', 'HORIZONTAL', 0.5, leaf('p1'), leaf('p2')), split('b', 'HORIZONTAL', 0.5, leaf('p3'), leaf('p4'))),
      [paneDoc('p1', AAPL, '1d'), paneDoc('p2', IBM, '1d'), paneDoc('p3', PUFA, '1d', { indicators }), paneDoc('p4', IBM, '1h')],
      'p3',
    );
    const { page, problems } = await openSeeded(kit, { tabs, locale: 'en' });
    await panesReady(page, 4);
    await page.locator('.qx-draw-rail').waitFor();
    await magnetOff(page);
    const rows = page.locator('.qx-chart-pane[data-pane-id="p3"] .qx-legend-main .qx-legend-row');
    await rows.nth(1).waitFor();
    await pickFromGroup(page, 'shapes', 'Rectangle');
    await clickAt(page, await inPane(page, 'p3', 0.3, 0.45));
    await clickAt(page, await inPane(page, 'p3', 0.5, 0.7));
    const bar = page.locator('.qx-draw-toolbar');
    await bar.waitFor();
    const box = await bar.boundingBox();
    const stage = await page.locator('.qx-chart-pane[data-pane-id="p3"] .qx-pane-stage').boundingBox();
    assert.ok(box.x >= stage.x && box.y >= stage.y && box.x + box.width <= stage.x + stage.width && box.y + box.height <= stage.y + stage.height,
      `toolbar ${JSON.stringify(box)} inside the active pane's chart ${JSON.stringify(stage)}`);
    for (const row of await rows.all()) {
      const b = await row.boundingBox();
      assert.ok(!overlaps(box, b), `toolbar ${JSON.stringify(box)} over the legend row "${await row.innerText()}" ${JSON.stringify(b)}`);
    }
    await screenshot(page, 'drawing-toolbar-off-legend');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('draws from the first press in a pane that was not the active one, the tool going with the focus', async () => {
    const { page, commands, problems } = await openGrid();
    await magnetOff(page);
    const stored = (kind) => commands.calls.filter((c) => c.cmd === 'upsert_drawing' && c.args?.drawing?.kind === kind).map((c) => c.args.drawing);
    // Armed in p3, the trend line's two points go to p4: the press that makes p4 active is
    // the first of them.
    await page.keyboard.press('Alt+KeyT');
    await clickAt(page, await inPane(page, 'p4', 0.3, 0.6));
    await page.locator('.qx-chart-pane[data-pane-id="p4"].active').waitFor();
    await clickAt(page, await inPane(page, 'p4', 0.6, 0.4));
    await until(() => stored('TrendLine').length > 0, 'the trend line in p4');
    const line = stored('TrendLine')[0];
    assert.equal(line.symbolId, IBM);
    const [first, second] = line.anchors;
    assert.ok(first.price < second.price && first.utcMs < second.utcMs, `a rising line from the first press: ${JSON.stringify(line.anchors)}`);
    // A one-press tool armed in p4 lands with the one press in p1.
    await page.keyboard.press('Alt+KeyH');
    await clickAt(page, await inPane(page, 'p1', 0.5, 0.5));
    await until(() => stored('HLine').length > 0, 'the horizontal line in p1');
    assert.equal(stored('HLine')[0].symbolId, AAPL);
    await screenshot(page, 'drawing-first-press-in-another-pane');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('says so when the second point of a trend line lands in another pane, and leaves no half line behind', async () => {
    const { page, commands, problems } = await openGrid();
    await magnetOff(page);
    await page.keyboard.press('Alt+KeyT');
    await clickAt(page, await inPane(page, 'p3', 0.3, 0.4));
    await clickAt(page, await inPane(page, 'p4', 0.6, 0.4));
    await page.locator('.qx-toast', { hasText: 'Drawing cancelled: place all its points in one pane' }).waitFor();
    await screenshot(page, 'drawing-trend-line-across-panes');
    // Back in the first pane the line starts afresh: its first point is the new click, not
    // the one left behind (which lies higher, so that line would fall instead of rise).
    await page.locator('.qx-chart-pane[data-pane-id="p3"] .qx-pane-header').click({ position: { x: 2, y: 13 } });
    await page.keyboard.press('Alt+KeyT');
    await clickAt(page, await inPane(page, 'p3', 0.6, 0.6));
    await clickAt(page, await inPane(page, 'p3', 0.8, 0.5));
    const stored = () => commands.calls.filter((c) => c.cmd === 'upsert_drawing' && c.args?.drawing?.kind === 'TrendLine');
    await until(() => stored().length > 0, 'the trend line');
    const [first, second] = stored()[0].args.drawing.anchors;
    assert.ok(first.price < second.price, `a rising line from the new first point: ${first.price} → ${second.price}`);
    await page.keyboard.press('Delete');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('a dashed line made solid again', () => {
  it('through the floating toolbar and through the settings dialog, in the core and for the next trend line', async () => {
    const { page, commands, problems } = await openShell({ symbol: AAPL, timeframe: '1h' });
    await magnetOff(page);
    /** The core's own copy of a drawing, as it lists the symbol's drawings. */
    const held = async (id) => (await inPage(page, (p, s) => p.invoke('list_drawings', { symbolId: s }), AAPL)).find((d) => d.id === id);
    const dashOf = async (id) => JSON.stringify((await held(id))?.style?.lineDash ?? []);
    const trendLines = () => new Set(commands.calls.filter((c) => c.cmd === 'upsert_drawing' && c.args?.drawing?.kind === 'TrendLine').map((c) => c.args.drawing.id));

    const before = trendLines();
    await page.keyboard.press('Alt+KeyT');
    await clickAt(page, await canvasPoint(page, 0.3, 0.6));
    await clickAt(page, await canvasPoint(page, 0.6, 0.35));
    await until(() => trendLines().size > before.size, 'the trend line');
    const id = [...trendLines()].find((x) => !before.has(x));
    const bar = page.locator('.qx-draw-toolbar');
    await bar.waitFor();
    const style = bar.getByLabel('Line Style');

    // The toolbar: dashed, then solid again.
    await style.selectOption('dash');
    await until(async () => (await dashOf(id)) === '[6,4]', 'the dashed line in the core');
    await style.selectOption('solid');
    await until(async () => (await dashOf(id)) === '[]', 'the solid line in the core');
    assert.equal(await style.inputValue(), 'solid');
    assert.equal(lastStored(commands, id).style.lineDash, undefined);

    // The settings dialog: Style, Line, Line Style = Solid, DONE.
    await style.selectOption('dash');
    await until(async () => (await dashOf(id)) === '[6,4]', 'the dashed line in the core');
    await bar.getByRole('button', { name: 'Drawing Settings' }).click();
    const dialog = page.getByRole('dialog', { name: 'Trend Line' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Line', exact: true }).click();
    const dialogStyle = dialog.getByLabel('Line Style');
    assert.equal(await dialogStyle.inputValue(), 'dashed');
    await dialogStyle.selectOption('solid');
    await screenshot(page, 'drawing-settings-line-solid');
    await dialog.getByRole('button', { name: 'DONE' }).click();
    await dialog.waitFor({ state: 'detached' });
    await until(async () => (await dashOf(id)) === '[]', 'the solid line in the core after DONE');
    assert.equal(await style.inputValue(), 'solid');

    // The last edit is the kind's default: the next trend line is solid.
    const drawn = trendLines();
    await page.keyboard.press('Escape');
    await page.keyboard.press('Alt+KeyT');
    await clickAt(page, await canvasPoint(page, 0.35, 0.7));
    await clickAt(page, await canvasPoint(page, 0.7, 0.5));
    await until(() => trendLines().size > drawn.size, 'the next trend line');
    const next = [...trendLines()].find((x) => !drawn.has(x));
    await until(async () => (await held(next)) !== undefined, 'the next trend line in the core');
    assert.equal(await dashOf(next), '[]');
    await bar.waitFor();
    assert.equal(await style.inputValue(), 'solid');
    await screenshot(page, 'drawing-trend-lines-solid-again');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('the compact toolbar of a small pane', () => {
  // A 2×2 grid in a smaller window: the active pane (p3) has no room for the whole strip.
  const grid = (symbol) =>
    tabsDoc(
      split('v', 'VERTICAL', 0.5, split('t', 'HORIZONTAL', 0.5, leaf('p1'), leaf('p2')), split('b', 'HORIZONTAL', 0.5, leaf('p3'), leaf('p4'))),
      [paneDoc('p1', PUFA, '1d'), paneDoc('p2', IBM, '1h'), paneDoc('p3', symbol, '1d'), paneDoc('p4', PUFA, '1h')],
      'p3',
    );

  async function openGrid(symbol) {
    const opened = await openSeeded(kit, { tabs: grid(symbol), locale: 'en' });
    await opened.page.setViewportSize({ width: 1100, height: 700 });
    await panesReady(opened.page, 4);
    await opened.page.locator('.qx-draw-rail').waitFor();
    return opened;
  }

  async function inP3(page, fx, fy) {
    const box = await page.locator('.qx-chart-pane[data-pane-id="p3"] .qx-chart-pane-canvas').boundingBox();
    return { x: Math.round(box.x + box.width * fx), y: Math.round(box.y + box.height * fy) };
  }

  it('makes a dashed trend line solid and changes its width', async () => {
    const { page, commands, problems } = await openGrid(AAPL);
    await magnetOff(page);
    const held = async (id) => (await inPage(page, (p, s) => p.invoke('list_drawings', { symbolId: s }), AAPL)).find((d) => d.id === id);
    const trendLines = () => new Set(commands.calls.filter((c) => c.cmd === 'upsert_drawing' && c.args?.drawing?.kind === 'TrendLine').map((c) => c.args.drawing.id));
    const before = trendLines();
    await page.keyboard.press('Alt+KeyT');
    await clickAt(page, await inP3(page, 0.3, 0.6));
    await clickAt(page, await inP3(page, 0.6, 0.4));
    await until(() => trendLines().size > before.size, 'the trend line');
    const id = [...trendLines()].find((x) => !before.has(x));
    const bar = page.locator('.qx-draw-toolbar');
    await bar.waitFor();
    assert.equal(await bar.getAttribute('data-form'), 'compact');
    // The full strip's selects are not shown; the sample of the line stands for them.
    assert.equal(await bar.getByLabel('Line Style').isVisible(), false);
    const stroke = bar.getByRole('button', { name: 'Stroke width and style' });
    const menu = page.getByRole('group', { name: 'Stroke width and style' });
    const styles = menu.getByRole('group', { name: 'Line Style' });
    const widths = menu.getByRole('group', { name: 'Line Width' });
    const pressed = async (group) => (await group.locator('button[aria-pressed="true"]').allInnerTexts()).map((s) => s.trim());

    await stroke.click();
    await menu.waitFor();
    await styles.getByRole('button', { name: 'Dashed' }).click();
    await until(async () => JSON.stringify((await held(id))?.style?.lineDash) === '[6,4]', 'the dashed line in the core');
    assert.deepEqual(await pressed(styles), ['Dashed']);
    // The menu stays open for the next choice: solid again, and three pixels wide.
    await styles.getByRole('button', { name: 'Solid' }).click();
    await until(async () => JSON.stringify((await held(id))?.style?.lineDash ?? []) === '[]', 'the solid line in the core');
    await widths.getByRole('button', { name: '3px' }).click();
    await until(async () => (await held(id))?.style?.lineWidth === 3, 'the 3 px line in the core');
    assert.deepEqual(await pressed(styles), ['Solid']);
    assert.deepEqual(await pressed(widths), ['3px']);
    assert.deepEqual(await widths.getByRole('button').allInnerTexts(), ['1px', '1.5px', '2px', '3px']);
    await screenshot(page, 'drawing-compact-toolbar-stroke-menu');
    // The sample on the button shows the line as it now is.
    const sample = await stroke.locator('line').evaluate((l) => ({ width: l.getAttribute('stroke-width'), dash: l.getAttribute('stroke-dasharray') }));
    assert.deepEqual(sample, { width: '3', dash: null });
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.equal(await bar.getAttribute('data-form'), 'compact');
    await screenshot(page, 'drawing-compact-toolbar-solid');
    await page.keyboard.press('Delete');
    await bar.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("names the retracement level its plan uses and lets the user choose another", async () => {
    const bars = scriptedBars(IBM, '1d', 40);
    const high = bars.reduce((a, b) => (b.high > a.high ? b : a));
    const low = bars.reduce((a, b) => (b.low < a.low ? b : a));
    const fib = {
      id: 'fib-compact', symbolId: IBM, kind: 'Fib', scaleMode: 'LINEAR', visibleTimeframes: [], style: { color: '#e8a63e', lineWidth: 1 }, locked: false, revision: 0,
      anchors: [{ utcMs: high.time, price: high.high }, { utcMs: low.time, price: low.low }],
    };
    const { page, commands, problems } = await openGrid(IBM);
    await inPage(page, (p, x) => p.invoke('upsert_drawing', { drawing: x, sourceWindowId: 'seed', restore: false }), fib);
    await page.reload();
    await panesReady(page, 4);
    await openTree(page);
    await page.locator('.qx-draw-tree-row[data-drawing-id="fib-compact"]').click();
    await page.getByRole('button', { name: /^Drawings Object Tree/ }).first().click();
    await page.locator('.qx-draw-tree').waitFor({ state: 'detached' });
    const bar = page.locator('.qx-draw-toolbar');
    await bar.waitFor();
    assert.equal(await bar.getAttribute('data-form'), 'compact');

    // The "+" names the level it will use: the first, until another is chosen.
    const add = bar.locator('.qx-draw-plan');
    const named = bar.locator('.qx-draw-plan-level');
    assert.equal(await named.innerText(), 'Fib 0');
    assert.equal(await add.getAttribute('aria-label'), 'Add to trade plan at Fib 0');
    await bar.getByRole('button', { name: 'Select plan level' }).click();
    const levels = page.getByRole('group', { name: 'Select plan level' });
    await levels.waitFor();
    assert.deepEqual(await levels.getByRole('button').allInnerTexts(), ['Fib 0', 'Fib 0.236', 'Fib 0.382', 'Fib 0.5', 'Fib 0.618', 'Fib 0.786', 'Fib 1']);
    assert.deepEqual(await levels.locator('button[aria-pressed="true"]').allInnerTexts(), ['Fib 0']);
    await screenshot(page, 'drawing-compact-toolbar-levels');
    await levels.getByRole('button', { name: 'Fib 0.618' }).click();
    await levels.waitFor({ state: 'detached' });
    assert.equal(await named.innerText(), 'Fib 0.618');
    await screenshot(page, 'drawing-compact-toolbar-level-chosen');

    // The plan the "+" opens is made at that level.
    await add.click();
    const bench = page.locator('dialog.pw-dialog');
    await bench.waitFor();
    await bench.getByRole('button', { name: 'Save plan' }).click();
    await until(() => commands.calls.some((c) => c.cmd === 'save_trade_plan'), 'the saved plan');
    const saved = commands.calls.filter((c) => c.cmd === 'save_trade_plan').at(-1).args.plan;
    const refs = JSON.stringify(saved.logic).match(/drawing:[^"]+/g);
    assert.deepEqual(refs, ['drawing:fib-compact:fib_0.618']);
    await page.keyboard.press('Escape');
    await bench.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await page.close();
  });
});
