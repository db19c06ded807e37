// A chart's stack of panes, against the real orvex in Chromium: in the small pane of a 2×2
// grid the indicator panes are squeezed to give the prices room, and a real pointer drag
// still moves the separator the user holds, and only it, never below a strip that shows
// its legend row, however low the chart; the price pane's maximise switch stands above the
// chart, off the plot, and says how many panes it hides.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, instance, leaf, openShell, paneDoc, panesReady, screenshot, split, startBridgeKit, tabsDoc, until } from './ui_kit.mjs';

const AAPL = BRIDGE_SYMBOLS[0].id;
const IBM = BRIDGE_SYMBOLS[1].id;
const PUFA = BRIDGE_SYMBOLS[2].id;

let kit;

before(async () => {
  kit = await startBridgeKit();
});

after(async () => {
  await kit?.close();
});

const SUBS = ['macd', 'rsi', 'adx'];
const INDICATORS = [
  instance('macd', 'MACD', { fast: 12, slow: 26, signal: 9, source: 'close' }),
  instance('rsi', 'RSI', { period: 14, source: 'close' }),
  instance('adx', 'ADX', { period: 14 }),
];

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 100)))));

/**
 * The top of each pane of g1's chart in page pixels: the price pane's is the canvas's, a
 * sub-pane's is 4 px above its legend row (the row stands at the pane's top).
 */
async function paneTops(page) {
  const g1 = page.locator('.qx-chart-pane[data-pane-id="g1"]');
  const canvas = await g1.locator('.qx-chart-pane-canvas').boundingBox();
  const tops = [canvas.y];
  for (const id of SUBS) tops.push((await g1.locator(`[data-sub-row="${id}"]`).boundingBox()).y - 4);
  return tops.map((y) => Math.round(y));
}

/** Presses on the separator at page height `y`, away from the legend, and drags it by `dy`. */
async function dragSeparator(page, y, dy) {
  const canvas = await page.locator('.qx-chart-pane[data-pane-id="g1"] .qx-chart-pane-canvas').boundingBox();
  const x = Math.round(canvas.x + canvas.width * 0.55);
  await page.mouse.move(x, y, { steps: 2 });
  assert.equal(await page.evaluate(([px, py]) => getComputedStyle(document.elementFromPoint(px, py)).cursor, [x, y]), 'row-resize');
  await page.mouse.down();
  await page.mouse.move(x, y + dy, { steps: 6 });
  await page.mouse.up();
  await frames(page);
}

describe('separators of squeezed indicator panes', () => {
  it('move under a real pointer drag, only the one held, down to a strip showing the legend row', async () => {
    const grid = split('v', 'VERTICAL', 0.5, split('t', 'HORIZONTAL', 0.5, leaf('g1'), leaf('g2')), split('b', 'HORIZONTAL', 0.5, leaf('g3'), leaf('g4')));
    const panes = [paneDoc('g1', PUFA, '1d', { indicators: INDICATORS }), paneDoc('g2', AAPL, '1d'), paneDoc('g3', IBM, '1d'), paneDoc('g4', AAPL, '1h')];
    const { page, problems } = await openShell(kit, { tabs: tabsDoc(grid, panes) });
    await panesReady(page, 4);
    await page.locator('[data-pane-id="g1"] [data-sub-row="adx"]').waitFor();
    await frames(page);

    // A quarter of the window: the price pane keeps 160 px, the three indicator panes
    // share the rest, each below its usual minimum.
    const [main, macd, rsi, adx] = await paneTops(page);
    assert.equal(macd - main, 160);
    assert.deepEqual([rsi - macd, adx - rsi], [37, 36]);

    // Between MACD and RSI, down: MACD grows by what RSI gives, nothing else moves.
    await dragSeparator(page, rsi, 8);
    assert.deepEqual(await paneTops(page), [main, macd, rsi + 8, adx]);
    await screenshot(page, 'pane-separators-squeezed-dragged');

    // Up past MACD's strip: it stops where MACD still shows its legend row.
    await dragSeparator(page, rsi + 8, -40);
    const [main2, macd2, rsi2, adx2] = await paneTops(page);
    assert.deepEqual([main2, macd2, adx2], [main, macd, adx]);
    assert.equal(rsi2 - macd2, 26);
    const row = await page.locator('[data-pane-id="g1"] [data-sub-row="macd"]').boundingBox();
    assert.ok(row.y + row.height <= rsi2, `MACD's legend row ${JSON.stringify(row)} within its pane, above ${rsi2}`);

    // The price pane's separator moves the price pane and MACD only.
    await dragSeparator(page, macd2, -12);
    assert.deepEqual(await paneTops(page), [main, macd2 - 12, rsi2, adx]);
    await screenshot(page, 'pane-separators-price-pane-dragged');

    // A double click on a separator gives the chart its own heights back.
    await page.mouse.dblclick(Math.round((await page.locator('[data-pane-id="g1"] .qx-chart-pane-canvas').boundingBox()).x + 200), rsi2);
    await frames(page);
    assert.deepEqual(await paneTops(page), [main, macd, rsi, adx]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('leave a sub-pane dragged to its floor its legend row in a chart under 128 px high', async () => {
    const panes = [paneDoc('c1', PUFA, '1d', { indicators: [INDICATORS[1]] })];
    const { page, problems } = await openShell(kit, { tabs: tabsDoc(leaf('c1'), panes) });
    await panesReady(page, 1);
    const canvas = () => page.locator('.qx-chart-pane-canvas').boundingBox();
    // The window made as low as leaves the chart 115 px.
    const chrome = 800 - (await canvas()).height;
    await page.setViewportSize({ width: 1280, height: Math.round(chrome + 115) });
    await frames(page);
    const box = await canvas();
    assert.ok(box.height < 128 && box.height > 108, `the chart is ${box.height} px high`);
    const row = page.locator('[data-sub-row="rsi"]');
    await row.waitFor();
    const top = (await row.boundingBox()).y - 4;
    const x = Math.round(box.x + box.width * 0.55);
    await page.mouse.move(x, top, { steps: 2 });
    await page.mouse.down();
    await page.mouse.move(x, top + 200, { steps: 6 });
    await page.mouse.up();
    await frames(page);
    await screenshot(page, 'pane-separators-low-chart-floor');
    // RSI is a strip under the prices, its row shown whole inside it, above the dates.
    const strip = (await row.boundingBox()) ?? { y: 0, height: 0 };
    const pane = { top: strip.y - 4, bottom: box.y + box.height - 28 };
    assert.ok(await row.isVisible(), 'the RSI row is shown');
    assert.ok(pane.bottom - pane.top >= 20 && pane.bottom - pane.top <= 22, `RSI is ${pane.bottom - pane.top} px high`);
    assert.ok(strip.y + strip.height <= pane.bottom + 0.5, `the row ${JSON.stringify(strip)} inside its pane, above ${pane.bottom}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("the price pane's maximise switch", () => {
  it('stands above the chart, leaves the plot to the chart, and says how many panes it hides', async () => {
    const panes = [paneDoc('c1', PUFA, '1d', { indicators: INDICATORS })];
    const { page, problems, commands } = await openShell(kit, { tabs: tabsDoc(leaf('c1'), panes) });
    await page.setViewportSize({ width: 1280, height: 800 });
    await panesReady(page, 1);
    const rows = SUBS.map((id) => page.locator(`[data-sub-row="${id}"]`));
    await rows[2].waitFor();
    await frames(page);
    const canvas = await page.locator('.qx-chart-pane-canvas').boundingBox();
    const toggle = page.getByRole('button', { name: 'Maximize / Restore main chart' });
    const at = await toggle.boundingBox();
    assert.ok(at.y + at.height <= canvas.y, `the switch ${JSON.stringify(at)} above the chart at ${canvas.y}`);

    // The plot's top right corner, left of the price axis, is the chart's: a long position
    // armed from the rail is placed there with a click, and every sub-pane stays.
    const axisLeft = (await page.locator('[data-sub-toolbar="macd"]').boundingBox()).x + (await page.locator('[data-sub-toolbar="macd"]').boundingBox()).width + 6;
    const corner = { x: Math.round(axisLeft - 14), y: Math.round(canvas.y + 12) };
    assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.className, [corner.x, corner.y]), 'qx-chart-pane-canvas');
    const stored = commands.count('upsert_drawing');
    await page.locator('.qx-draw-rail button[data-group="forecast"]').click();
    await page.mouse.move(corner.x, corner.y, { steps: 3 });
    await page.mouse.down();
    await page.mouse.up();
    await until(() => commands.count('upsert_drawing') > stored, 'the position placed in the corner');
    for (const r of rows) assert.ok(await r.isVisible(), 'every sub-pane stays');

    // The switch hides the sub-panes and says so, until it brings them back.
    assert.equal(await toggle.getAttribute('title'), 'Maximize main chart');
    await toggle.click();
    await until(async () => (await toggle.getAttribute('aria-pressed')) === 'true', 'the price pane maximised');
    for (const r of rows) assert.ok(!(await r.isVisible()), 'the sub-panes are hidden');
    assert.equal((await toggle.innerText()).trim(), '3 panes hidden');
    assert.equal(await toggle.getAttribute('title'), 'Restore main & sub-panes');
    await screenshot(page, 'pane-main-maximised');
    await toggle.click();
    await until(async () => (await toggle.getAttribute('aria-pressed')) === 'false', 'the panes restored');
    for (const r of rows) await r.waitFor();
    assert.equal((await toggle.innerText()).trim(), '');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
