// The indicator catalog comes from the core alone: the page's own choices (the indicators
// of a new pane, the built-in templates) are held against the core's `list_indicators`
// answer, and a window whose first catalog answer fails says so, offers a retry in the
// indicators dialog and draws the pane's indicators once the catalog arrives. The
// scripted local bridge stands in for the market source; nothing leaves loopback.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { createServer as createViteServer } from 'vite';
import { WEB_DIR } from './chart_static.mjs';
import { BRIDGE_SYMBOLS, inPage, leaf, openShell, paneDoc, panesReady, refuseCalls, screenshot, startUiKit, tabsDoc } from './ui_kit.mjs';

const AAPL = BRIDGE_SYMBOLS[0].id;

let kit;
let core = null;

before(async () => {
  kit = await startUiKit();
  const probe = await kit.openPage();
  try {
    await kit.enableBridge(probe.page);
    core = await inPage(probe.page, (p) => p.invoke('list_indicators'));
  } finally {
    await probe.page.close();
  }
});

after(async () => {
  await kit?.close();
});

/** What is wrong with `value` as the parameter `param` of the core's catalog, or null. */
function valueFault(param, value) {
  switch (param.paramType) {
    case 'int':
    case 'float':
      if (typeof value !== 'number' || (param.paramType === 'int' && !Number.isInteger(value))) return `${JSON.stringify(value)} is no ${param.paramType}`;
      if ((param.min !== undefined && value < param.min) || (param.max !== undefined && value > param.max)) return `${value} outside ${param.min}..${param.max}`;
      return null;
    case 'bool':
      return typeof value === 'boolean' ? null : `${JSON.stringify(value)} is no bool`;
    case 'select':
      return (param.options ?? []).some((o) => o.value === value) ? null : `${JSON.stringify(value)} is no option`;
    default:
      return typeof value === 'string' ? null : `${JSON.stringify(value)} is no text`;
  }
}

describe('the front end against the core catalog', () => {
  it('new panes and built-in templates use only kinds, parameters and outputs the core lists', async () => {
    const vite = await createViteServer({ configFile: false, root: WEB_DIR, logLevel: 'warn', server: { middlewareMode: true }, appType: 'custom' });
    let lists;
    try {
      const { defaultPaneIndicators, builtInIndicatorTemplates } = await vite.ssrLoadModule('/src/model/indicator_catalog.ts');
      lists = [['new pane', defaultPaneIndicators()], ...builtInIndicatorTemplates.map((t) => [t.id, t.items])];
    } finally {
      await vite.close();
    }
    const byKind = new Map(core.map((e) => [e.kind, e]));
    const faults = [];
    let checked = 0;
    for (const [name, items] of lists) {
      for (const item of items) {
        checked += 1;
        const entry = byKind.get(item.kind);
        if (!entry) {
          faults.push(`${name}: no kind ${item.kind}`);
          continue;
        }
        const params = new Map(entry.params.map((p) => [p.key, p]));
        for (const [key, value] of Object.entries(item.params)) {
          const param = params.get(key);
          const fault = param ? valueFault(param, value) : 'unknown parameter';
          if (fault) faults.push(`${name}: ${item.kind}.${key}: ${fault}`);
        }
        const outputs = new Set(entry.outputs.map((o) => o.key));
        for (const key of [...Object.keys(item.colors ?? {}), ...Object.keys(item.lineWidths ?? {})]) {
          if (!outputs.has(key)) faults.push(`${name}: ${item.kind} has no output ${key}`);
        }
      }
    }
    assert.deepEqual(faults, []);
    assert.ok(checked >= 20, `only ${checked} instances checked`);
  });
});

describe('a failed catalog answer', () => {
  it('is announced, retried from the indicators dialog, and the pane draws its indicators once it arrives', async () => {
    const listed = [];
    // The page's bridge socket passes through here; the core's first catalog answer is
    // replaced by a failure, later ones pass.
    const failFirstCatalog = (page) =>
      refuseCalls(page, (call) => {
        if (call.cmd !== 'list_indicators') return undefined;
        listed.push(call.id);
        return listed.length === 1 ? { code: 'INTERNAL', message: 'catalog unavailable' } : undefined;
      });
    const ema = { instanceId: 'e20', kind: 'EMA', visible: true, params: { period: 20, source: 'close' } };
    const opened = await openShell(kit, { tabs: tabsDoc(leaf('pa'), [paneDoc('pa', AAPL, '1d', { indicators: [ema] })]), beforeLoad: failFirstCatalog, clock: true });
    const { page, problems } = opened;

    await page.locator('.qx-toast', { hasText: 'Could not load the indicator list' }).waitFor();
    await panesReady(page, 1);
    // Kept in the pane, but with no catalog entry there is nothing to draw it with.
    assert.equal(await page.locator('.qx-legend-row').count(), 0);

    await page.getByRole('button', { name: 'Technical Indicators', exact: true }).click();
    const modal = page.getByRole('dialog', { name: 'Indicators' });
    await modal.getByRole('tab', { name: 'BUILT-INS (0)' }).waitFor();
    const failed = modal.locator('.qx-ind-catalog-failed');
    assert.equal(await failed.locator('span').innerText(), 'Could not load the indicator list');
    assert.equal(await modal.locator('.qx-ind-active-row[data-instance="e20"]').count(), 1);
    await screenshot(page, 'indicator-catalog-failed');

    await failed.getByRole('button', { name: 'Retry' }).click();
    await modal.getByRole('tab', { name: `BUILT-INS (${core.length})` }).waitFor();
    assert.equal(await failed.count(), 0);
    assert.equal(await modal.locator('.qx-ind-row[data-kind="EMA"]').count(), 1);
    assert.equal(listed.length, 2);
    await page.keyboard.press('Escape');
    await modal.waitFor({ state: 'detached' });

    // The values are asked again for the kind the catalog now knows, and shown.
    await page.locator('.qx-legend-row[data-instance="e20"] .qx-legend-title', { hasText: 'EMA (20)' }).waitFor();
    await page.waitForFunction(() => /\d/.test(document.querySelector('[data-value-of="e20|value"]')?.textContent ?? ''));
    await screenshot(page, 'indicator-catalog-retried');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
