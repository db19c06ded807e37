// The drawing rail's group buttons against the real orvex in Chromium: each arms the tool
// its title names, and the narrow strip beside it opens the group's fly-out.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, openShell as openSeeded, paneDoc, panesReady, screenshot, startBridgeKit, tabsDoc, until } from './ui_kit.mjs';

const IBM = BRIDGE_SYMBOLS[1].id;

let kit;

before(async () => {
  kit = await startBridgeKit();
});

after(async () => {
  await kit?.close();
});

/** A click on the chart at fractions of its box. */
async function clickChart(page, fx, fy) {
  const chart = page.locator('.qx-chart-pane-canvas');
  const box = await chart.boundingBox();
  await chart.click({ position: { x: Math.round(box.width * fx), y: Math.round(box.height * fy) } });
}

const treeRows = (page) => page.locator('.qx-draw-tree-row');

describe('the drawing rail\'s group buttons', () => {
  it('arms the tool each group button names, and opens the group\'s tools from the strip beside it', async () => {
    const { page, problems } = await openSeeded(kit, { tabs: tabsDoc([paneDoc('pa', IBM, '1h')]) });
    await panesReady(page, 1);
    await page.getByRole('button', { name: /^Drawings Object Tree/ }).first().click();
    await page.locator('.qx-draw-tree').waitFor();
    const before = await treeRows(page).count();
    const waitRows = (n) => page.waitForFunction((count) => document.querySelectorAll('.qx-draw-tree-row').length === count, n, { timeout: 10_000 });
    const names = async () => page.locator('.qx-draw-tree-detail').evaluateAll((els) => els.map((e) => e.textContent.split(' · ')[0]));
    // Every group's button arms the tool its title names, as the engine reports it back,
    // and opens no fly-out; a second click puts the tool down.
    const titles = [];
    for (const group of ['trend', 'fib', 'forecast', 'shapes', 'patterns', 'annotations']) {
      const button = page.locator(`.qx-draw-rail button[data-group="${group}"]`);
      const title = await button.getAttribute('title');
      titles.push(title);
      await button.click();
      await until(async () => (await button.getAttribute('aria-pressed')) === 'true', `${title} armed`);
      assert.equal(await page.locator('.qx-draw-flyout').count(), 0, `${title} opened a fly-out`);
      await button.click();
      await until(async () => (await button.getAttribute('aria-pressed')) === 'false', `${title} put down`);
    }
    assert.deepEqual(titles.map((x) => x.split(' — ')[1]), ['Trend Line', 'Fib Retracement', 'Long Position', 'Rectangle', 'XABCD Pattern', 'Text Annotation']);

    // The button titled "… — Long Position" places one with a click.
    const forecast = page.locator('.qx-draw-rail button[data-group="forecast"]');
    await forecast.click();
    await clickChart(page, 0.5, 0.55);
    await waitRows(before + 1);
    assert.equal((await names()).at(-1), 'Long Position');

    // The strip beside it opens the group's tools; a pick there arms it and becomes what
    // the button names, puts down and arms again.
    const menu = page.locator('.qx-draw-rail button[data-group-menu="forecast"]');
    assert.equal(await menu.getAttribute('title'), 'Forecast, Volume & Measure: all tools');
    await menu.click();
    await page.locator('.qx-draw-flyout[data-group="forecast"]').waitFor();
    assert.equal(await menu.getAttribute('aria-expanded'), 'true');
    await screenshot(page, 'drawing-rail-group-menu-en');
    await page.locator('.qx-draw-flyout-row[data-kind="ShortPosition"] .qx-draw-flyout-pick').click();
    await page.locator('.qx-draw-flyout').waitFor({ state: 'detached' });
    assert.equal(await forecast.getAttribute('title'), 'Forecast, Volume & Measure — Short Position');
    assert.equal(await forecast.getAttribute('aria-pressed'), 'true');
    await forecast.click();
    await until(async () => (await forecast.getAttribute('aria-pressed')) === 'false', 'Short Position put down');
    await forecast.click();
    await until(async () => (await forecast.getAttribute('aria-pressed')) === 'true', 'Short Position armed from its button');
    await clickChart(page, 0.3, 0.4);
    await waitRows(before + 2);
    assert.equal((await names()).at(-1), 'Short Position');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
