// What a chart pane writes stays readable, against the real orvex in Chromium: a study's
// colour that would vanish on the pane background is drawn in a shade that reads (line,
// legend swatch and value).

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, leaf, openShell as openSeeded, paneDoc as pane, panesReady, screenshot, startUiKit, tabsDoc } from './ui_kit.mjs';

const IBM = BRIDGE_SYMBOLS[1].id;

let kit;

before(async () => {
  kit = await startUiKit();
  const probe = await kit.openPage();
  await kit.enableBridge(probe.page);
  await probe.page.close();
});

after(async () => {
  await kit?.close();
});

const instance = (instanceId, kind, params = {}) => ({ instanceId, kind, visible: true, params });
const paneLocator = (page, paneId) => page.locator(`.qx-chart-pane[data-pane-id="${paneId}"]`);

/** WCAG contrast of two "rgb(…)" / "#rrggbb" colours, in Node. */
function contrast(a, b) {
  const rgb = (c) => {
    const hex = /^#([0-9a-f]{6})$/i.exec(c);
    if (hex) return [0, 2, 4].map((i) => parseInt(hex[1].slice(i, i + 2), 16));
    return c.match(/[\d.]+/g).slice(0, 3).map(Number);
  };
  const lum = (c) => {
    const [r, g, bl] = rgb(c).map((v) => {
      const s = v / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

/**
 * In the page: the pixels of a pane's chart (all canvases laid over one another) inside the
 * page rectangle `area` that are grey (no hue to speak of) and stand out from the
 * background by `atLeast`: a near-white line drawn on white gives none of them.
 */
function greyInk({ paneId, area, background, atLeast }) {
  const host = document.querySelector(`[data-pane-id="${paneId}"] .qx-chart-pane-canvas`);
  const layers = [...host.querySelectorAll('canvas')].filter((c) => c.width > 0 && c.height > 0 && c.style.display !== 'none');
  const base = layers[0];
  const box = base.getBoundingClientRect();
  const scale = base.width / box.width;
  const all = document.createElement('canvas');
  all.width = base.width;
  all.height = base.height;
  const ctx = all.getContext('2d');
  for (const c of layers) {
    const r = c.getBoundingClientRect();
    ctx.drawImage(c, (r.left - box.left) * scale, (r.top - box.top) * scale, r.width * scale, r.height * scale);
  }
  const x = Math.round((area.left - box.left) * scale);
  const y = Math.round((area.top - box.top) * scale);
  const d = ctx.getImageData(x, y, Math.round(area.width * scale), Math.round(area.height * scale)).data;
  const lin = (v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
  const lum = (r, g, b) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  const bg = lum(...background);
  let n = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 40) continue;
    const l = lum(d[i], d[i + 1], d[i + 2]);
    if ((Math.max(l, bg) + 0.05) / (Math.min(l, bg) + 0.05) >= atLeast) n++;
  }
  return n;
}

describe('study colours', () => {
  it("draw ADX's near-white line, swatch and value readably on the light theme", async () => {
    const tabs = tabsDoc(leaf('c1'), [pane('c1', IBM, '1d', { indicators: [instance('adx', 'ADX', { period: 14 })] })]);
    const { page, problems } = await openSeeded(kit, { tabs, storage: { 'orvex.theme.v1': 'light' } });
    await panesReady(page, 1);
    const canvas = paneLocator(page, 'c1').locator('.qx-chart-pane-canvas');
    const box = await canvas.boundingBox();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.3);
    const value = page.locator('[data-pane-id="c1"] [data-value-of="adx|adx"]');
    await page.waitForFunction(() => document.querySelector('[data-pane-id="c1"] [data-value-of="adx|adx"]')?.textContent !== '--');
    // The crosshair's grey lines must not count as the study's.
    await page.mouse.move(box.x + box.width + 40, box.y - 40);
    const colours = await value.evaluate((cell) => {
      const row = cell.closest('.qx-legend-row');
      return {
        value: getComputedStyle(cell.closest('.qx-legend-value')).color,
        swatch: getComputedStyle(row.querySelector('.qx-legend-swatch')).backgroundColor,
      };
    });
    // The ADX pane: from its legend row down to above the time axis, left of the price axis.
    const row = await page.locator('[data-pane-id="c1"] [data-sub-row="adx"]').boundingBox();
    const area = { left: box.x + 4, top: row.y + row.height + 4, width: box.width - 90, height: box.y + box.height - 34 - (row.y + row.height + 4) };
    const ink = await page.evaluate(greyInk, { paneId: 'c1', area, background: [255, 255, 255], atLeast: 1.5 });
    await screenshot(page, 'legibility-adx-light');
    assert.ok(contrast(colours.value, '#ffffff') >= 1.5, `legend value in ${colours.value}`);
    assert.ok(contrast(colours.swatch, '#ffffff') >= 1.5, `legend swatch in ${colours.swatch}`);
    assert.ok(ink >= 150, `the ADX line shows ${ink} readable pixels`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
