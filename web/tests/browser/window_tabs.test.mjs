// Two browser tabs of the main window against the real orvex in Chromium. Both are the
// window "main" and show the same workspace, and each hears what the other does without
// a reload: a drawing saved or deleted in one appears or goes in the other, and a
// crosshair moved over a linked pane of one moves the other's.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, canvasPoint, clickAt, openShell, openTree, paneDoc, panesReady, screenshot, startBridgeKit, tabsDoc, until } from './ui_kit.mjs';

const IBM = BRIDGE_SYMBOLS[1].id;

let kit;

before(async () => {
  kit = await startBridgeKit();
});

after(async () => {
  await kit?.close();
});

/** The drawings the object tree of the page lists, by id. */
const treeIds = (page) => page.locator('.qx-draw-tree-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-drawing-id')));

/** The open price the pane's readout shows: the bar under the crosshair, its own or a linked one's. */
const readout = (page) => page.locator('[data-pane-id="pa"] [data-cell="o"]').innerText();

describe('two tabs of the main window', () => {
  it('hear each other\'s drawings and crosshair without a reload', async () => {
    const first = await openShell(kit, { tabs: tabsDoc([paneDoc('pa', IBM, '1d', { linkGroup: 'RED' })]) });
    const a = first.page;
    await panesReady(a, 1);
    await a.locator('.qx-draw-rail').waitFor();
    // The second tab of the same profile: the same window, the same workspace.
    const second = await kit.openPage({ context: first.context });
    const b = second.page;
    await b.locator('.qx-shell').waitFor({ timeout: 30_000 });
    await panesReady(b, 1);
    await openTree(b);
    assert.deepEqual(await treeIds(b), []);
    for (const { commands } of [first, second]) {
      const windows = commands.calls.filter((c) => c.cmd === 'subscribe_sync_bus').map((c) => c.args.windowId);
      assert.ok(windows.length > 0 && windows.every((w) => w === 'main'), JSON.stringify(windows));
    }

    // A trend line drawn in the first tab appears in the second.
    await a.bringToFront();
    await a.locator('.qx-draw-rail button[data-group-menu="trend"]').click();
    await a.locator('.qx-draw-flyout-row[data-kind="TrendLine"] .qx-draw-flyout-pick').click();
    await clickAt(a, await canvasPoint(a, 0.3, 0.35));
    await clickAt(a, await canvasPoint(a, 0.55, 0.5));
    await until(() => first.commands.calls.some((c) => c.cmd === 'upsert_drawing'), 'the stored trend line');
    const id = first.commands.calls.find((c) => c.cmd === 'upsert_drawing').args.drawing.id;
    await until(async () => JSON.stringify(await treeIds(b)) === JSON.stringify([id]), 'the trend line in the second tab', 20_000);
    await screenshot(b, 'window-tabs-second-shows-the-first-tabs-line');

    // Deleted in the first tab, it goes from the second.
    await a.locator('.qx-draw-toolbar').getByLabel('Delete Drawing').click();
    await until(() => first.commands.calls.some((c) => c.cmd === 'delete_drawing'), 'the deleted trend line');
    await until(async () => (await treeIds(b)).length === 0, 'the trend line gone from the second tab', 20_000);

    // The crosshair over the first tab's linked pane moves the second tab's.
    const shownBefore = await readout(b);
    for (const fx of [0.3, 0.7]) {
      const p = await canvasPoint(a, fx, 0.4);
      await a.mouse.move(p.x, p.y, { steps: 4 });
      await until(async () => (await readout(a)) !== '--', 'the first tab\'s readout');
      const own = await readout(a);
      await until(async () => (await readout(b)) === own, `the second tab's readout at ${fx} (${own})`, 20_000);
    }
    assert.notEqual(await readout(b), shownBefore);
    await screenshot(b, 'window-tabs-second-follows-the-first-tabs-crosshair');

    assert.deepEqual(first.problems, []);
    assert.deepEqual(second.problems, []);
    await b.close();
    await a.close();
  });
});
