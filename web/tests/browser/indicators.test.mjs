// The indicator screens and bar replay against the real orvex in Chromium: the indicators
// modal with its tabs, search, instances and templates; the settings dialog by parameter
// kind; the formula editor validating through the core's compiler; and replay stepping
// through the panes' bars with a paper account. The scripted local bridge stands in for
// the market source; nothing leaves loopback.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_NOW_MS, BRIDGE_SYMBOLS, inPage, instance, leaf, openShell as openSeeded, paneDoc, panesReady, screenshot, scriptedBars, settle, startUiKit, tabsDoc } from './ui_kit.mjs';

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
    await inPage(probe.page, (p) => p.invoke('list_indicator_templates'));
    await inPage(probe.page, (p) => p.invoke('validate_custom_indicator', { source: 'A : C;' }));
  } catch (e) {
    if (!/is not available yet/.test(String(e?.message ?? e))) throw e;
    skipReason = 'the core lacks the commands these screens drive';
  }
  await probe.page.close();
});

after(async () => {
  await kit?.close();
});

const pane = (paneId, symbolId, timeframe, indicators = [], extra = {}) => paneDoc(paneId, symbolId, timeframe, { indicators, ...extra });

/** The main window in a profile of its own, seeded with one tab, on the page clock. */
async function openShell(t, { tabs, locale = 'en' }) {
  if (skipReason) {
    t.skip(skipReason);
    return null;
  }
  return openSeeded(kit, { tabs, locale, clock: true });
}

const oneTab = (indicators, symbolId = AAPL, timeframe = '1d') => tabsDoc(leaf('pa'), [pane('pa', symbolId, timeframe, indicators)]);
const legendTitles = (page) => page.locator('.qx-chart-pane .qx-legend-row .qx-legend-title').allInnerTexts();

describe('indicators modal', () => {
  it('lists built-ins, finds by keyword, adds instances, manages active rows and templates', async (t) => {
    const opened = await openShell(t, { tabs: oneTab([instance('e20', 'EMA', { period: 20, source: 'close' }), instance('bogus', 'BOGUS')]) });
    if (!opened) return;
    const { page, commands } = opened;
    // A kind the core does not know may leave the pane without indicator values; the
    // modal does not wait for them.
    await page.locator('.qx-chart-pane').waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Technical Indicators', exact: true }).click();
    const modal = page.getByRole('dialog', { name: 'Indicators' });
    await modal.waitFor();
    // The catalog is the core's answer, which may come after the dialog opens.
    await modal.getByRole('tab', { name: 'BUILT-INS (19)' }).waitFor();
    assert.equal(await modal.getByRole('tab', { name: 'Custom Formulas (0)' }).count(), 1);
    assert.equal(await modal.getByRole('tab', { name: 'TEMPLATES (6)' }).count(), 1);
    // The search field has the focus, and the two sections split the catalog.
    await page.waitForFunction(() => document.activeElement?.classList.contains('qx-ind-search'));
    assert.deepEqual(await modal.locator('[data-section] h4').allInnerTexts(), ['MAIN CHART OVERLAYS (11)', 'SUB-PANE INDICATORS (8)']);
    assert.equal(await modal.locator('.qx-ind-active h4').innerText(), 'Active on chart (2) — click to customize');
    // An instance without catalog entry: grey swatch, "Sub", its kind as title.
    const bogus = modal.locator('.qx-ind-active-row[data-instance="bogus"]');
    assert.equal(await bogus.locator('.qx-ind-title').innerText(), 'BOGUS');
    assert.equal(await bogus.locator('.qx-ind-swatch').evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(148, 163, 184)');
    assert.equal(await bogus.locator('.qx-tag').first().innerText(), 'Sub');
    await screenshot(page, 'indicators-modal-builtins');

    await modal.getByPlaceholder('Search indicators').fill('ict');
    assert.deepEqual(await modal.locator('.qx-ind-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-kind'))), ['SESSION_HL', 'FVG', 'SMC']);
    assert.equal(await modal.locator('.qx-ind-active').count(), 0);
    await modal.getByPlaceholder('Search indicators').fill('zzz');
    assert.equal(await modal.locator('.qx-ind-empty').innerText(), 'No matching indicators');
    await modal.getByPlaceholder('Search indicators').fill('');

    // Adding keeps the modal open and counts the pane's instances of the kind.
    const ema = modal.getByRole('button', { name: '+ Add Exponential Moving Average' });
    assert.equal(await ema.locator('.qx-ind-count').innerText(), '1 active');
    await ema.click();
    await ema.locator('.qx-ind-count', { hasText: '2 active' }).waitFor();
    await modal.getByRole('button', { name: '+ Add Relative Strength Index' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.qx-legend-row').length >= 3);
    assert.deepEqual((await legendTitles(page)).slice(0, 2), ['EMA (20)', 'EMA (50)']);
    assert.ok((await legendTitles(page)).includes('RSI (14)'));

    // Hide dims the row; × removes the instance.
    const first = modal.locator('.qx-ind-active-row[data-instance="e20"]');
    await first.getByRole('button', { name: 'Hide' }).click();
    await modal.locator('.qx-ind-active-row.dimmed[data-instance="e20"]').waitFor();
    assert.equal(await first.getByRole('button', { name: 'Show' }).getAttribute('title'), 'Show indicator');
    await first.getByRole('button', { name: 'Show' }).click();
    await bogus.getByRole('button', { name: 'Remove indicator' }).click();
    await bogus.waitFor({ state: 'detached' });

    // Templates: a save that the core refuses keeps the name and shows why.
    await modal.getByRole('tab', { name: /^TEMPLATES/ }).click();
    const name = modal.getByPlaceholder('Template name');
    const save = modal.getByRole('button', { name: 'SAVE TEMPLATE' });
    assert.equal(await save.isDisabled(), true);
    await name.fill('  My trend set ');
    await name.press('Enter');
    const saved = modal.locator('.qx-ind-tpl-row', { hasText: 'My trend set' });
    await saved.waitFor();
    assert.equal(await saved.locator('.qx-ind-count').innerText(), '3 indicators');
    assert.equal(await name.inputValue(), '');
    const call = commands.calls.find((c) => c.cmd === 'save_indicator_template');
    assert.match(call.args.id, /^tpl-[0-9a-z]+-\d+$/);
    assert.equal(call.args.name, 'My trend set');
    const items = JSON.parse(call.args.payloadJson);
    assert.deepEqual(items.map((i) => i.kind), ['EMA', 'EMA', 'RSI']);
    assert.ok(items.every((i, k) => new RegExp(`^${i.kind.toLowerCase()}-${k}-[0-9a-z]+-\\d+$`).test(i.instanceId)));
    assert.equal(await modal.getByRole('tab', { name: 'TEMPLATES (7)' }).count(), 1);
    await screenshot(page, 'indicators-modal-templates');

    // Apply a built-in template: it replaces the pane's instances and closes the modal.
    await modal.locator('.qx-ind-tpl-row', { hasText: 'Clean Price Action' }).click();
    await modal.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.querySelectorAll('.qx-legend-row').length === 0);

    // The stored template comes back at the next opening (the tab is remembered), applies
    // with new ids, and its delete removes the row.
    await page.getByRole('button', { name: 'Technical Indicators', exact: true }).click();
    await modal.locator('.qx-ind-tpl-row', { hasText: 'My trend set' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.qx-legend-row').length === 3);
    const ids = await page.locator('.qx-legend-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-instance')));
    assert.ok(ids.every((id) => !items.some((i) => i.instanceId === id)), `template ids reached the pane: ${ids}`);
    await page.getByRole('button', { name: 'Technical Indicators', exact: true }).click();
    await modal.locator('.qx-ind-tpl-row', { hasText: 'My trend set' }).getByRole('button', { name: 'Delete saved template' }).click();
    await modal.locator('.qx-ind-tpl-row', { hasText: 'My trend set' }).waitFor({ state: 'detached' });
    assert.equal((await inPage(page, (p) => p.invoke('list_indicator_templates'))).length, 0);
    assert.equal(await modal.locator('.qx-ind-tpl-row .qx-btn-danger').count(), 0, 'built-in templates have no delete button');
    await page.keyboard.press('Escape');
    await modal.waitFor({ state: 'detached' });
    await page.close();
  });

  it('shows the core’s refusal of a template in its error line and keeps the name', async (t) => {
    const opened = await openShell(t, { tabs: oneTab([instance('bad', 'NOT A KIND')]) });
    if (!opened) return;
    const { page } = opened;
    // A kind the core does not know may leave the pane without indicator values; the
    // modal does not wait for them.
    await page.locator('.qx-chart-pane').waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Technical Indicators', exact: true }).click();
    const modal = page.getByRole('dialog', { name: 'Indicators' });
    await modal.getByRole('tab', { name: /^TEMPLATES/ }).click();
    await modal.getByPlaceholder('Template name').fill('Broken');
    await modal.getByRole('button', { name: 'SAVE TEMPLATE' }).click();
    const error = modal.getByRole('alert');
    await error.waitFor();
    assert.match(await error.innerText(), /template item #0 invalid kind/);
    assert.equal(await modal.getByPlaceholder('Template name').inputValue(), 'Broken');
    assert.equal(await modal.getByRole('button', { name: 'SAVE TEMPLATE' }).isDisabled(), false);
    await page.close();
  });
});

describe('indicator settings', () => {
  it('edits parameters by kind with Chinese labels, scale binding, colours, widths and resets', async (t) => {
    const tabs = oneTab([
      instance('sma', 'SMA', { period: 20, source: 'close' }),
      instance('smc', 'SMC', { swingLength: 5, showStructure: true, showOrderBlocks: true, obMitigation: 'wick', maxOrderBlocks: 6, showSwings: true }),
      instance('shl', 'SESSION_HL', {}),
      instance('rs', 'RS', { benchmark: 'CN:SSE:000001', maPeriod: 5, source: 'open' }, { colors: { value: '#ff0000' } }),
    ]);
    const opened = await openShell(t, { tabs, locale: 'zh' });
    if (!opened) return;
    const { page } = opened;
    await panesReady(page, 1);
    const row = (id) => page.locator(`.qx-legend-row[data-instance="${id}"] .qx-legend-title`);

    // SMC: Chinese labels, a select with Chinese options, checkboxes and the label switch.
    await row('smc').click();
    let dialog = page.getByRole('dialog', { name: /^SMC · / });
    await dialog.waitFor();
    const labels = await dialog.locator('[data-section="params"] .qx-ind-field').allInnerTexts();
    assert.ok(labels[0].startsWith('摆动周期 (Swing)'));
    assert.ok(labels.some((l) => l.includes('结构突破 (BOS / CHoCH)')));
    assert.deepEqual(await dialog.locator('[data-param="obMitigation"] option').allInnerTexts(), ['影线破位', '收盘回补 / 收盘破位']);
    await dialog.getByText('显示图上标签名称').click();
    await dialog.getByRole('button', { name: '完成' }).click();
    await dialog.waitFor({ state: 'detached' });

    // SMA: numbers by the rules of the field, source choices, binding and style.
    await row('sma').click();
    dialog = page.getByRole('dialog', { name: /^SMA · / });
    const period = dialog.locator('[data-param="period"] input');
    await period.fill('1.5');
    await page.waitForFunction(() => [...document.querySelectorAll('.qx-legend-title')].some((e) => e.textContent === 'SMA (2)'));
    assert.equal(await period.inputValue(), '1.5');
    await period.blur();
    assert.equal(await period.inputValue(), '2');
    await period.fill('2500');
    await period.press('Enter');
    assert.equal(await period.inputValue(), '2000');
    await period.fill('');
    await period.blur();
    assert.equal(await period.inputValue(), '2000'); // the current value, not the default
    assert.deepEqual(await dialog.locator('[data-param="source"] option').allInnerTexts(), [
      '收盘价 (Close)', '开盘价 (Open)', '最高价 (High)', '最低价 (Low)', '(H+L)/2', '(H+L+C)/3', '(O+H+L+C)/4',
    ]);
    await dialog.locator('[data-section="scale"] select').selectOption('OWN_SCALE');
    await page.locator('.qx-legend-row[data-instance="sma"] .qx-legend-tag', { hasText: '独立轴' }).waitFor();
    await dialog.locator('[data-output="value"] select').selectOption('2.5');
    await dialog.locator('[data-output="value"] input[type="color"]').fill('#123456');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.qx-legend-row[data-instance="sma"] .qx-legend-swatch')).backgroundColor === 'rgb(18, 52, 86)');
    assert.deepEqual(await dialog.locator('[data-output="value"] option').allInnerTexts(), ['1px', '1.2px', '1.3px', '1.4px', '1.5px', '1.6px', '2px', '2.5px']);
    await screenshot(page, 'indicator-settings');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    // SESSION_HL: reset binds it to no scale.
    await row('shl').click();
    dialog = page.getByRole('dialog', { name: /^PDH\/PDL · / });
    await dialog.locator('[data-section="scale"] select').selectOption('FOLLOW_PRICE');
    await dialog.getByRole('button', { name: '恢复默认' }).click();
    assert.equal(await dialog.locator('[data-section="scale"] select').inputValue(), 'NO_SCALE');
    await page.keyboard.press('Escape');

    // RS on an A-share chart: the benchmark picker, its chips (CN first), keys and reset.
    await row('rs').click();
    dialog = page.getByRole('dialog', { name: /^RS · / });
    assert.equal(await dialog.locator('[data-param="maPeriod"]').innerText().then((s) => s.includes(' · 0 = 隐藏均线')), true);
    assert.deepEqual(await dialog.locator('.qx-bench-chip').allInnerTexts(), ['SPY', 'QQQ', 'BTC', 'ETH', '上证指数', '沪深300']);
    assert.equal(await dialog.locator('.qx-bench-chip.active').getAttribute('data-id'), 'CN:SSE:000001');
    await dialog.locator('.qx-bench-chip[data-id="US:NASDAQ:QQQ"]').click();
    await page.locator('.qx-legend-title', { hasText: 'RS (QQQ, 5)' }).waitFor();
    const search = dialog.getByPlaceholder('搜索基准标的（如 SPY、QQQ、BTC、上证指数）');
    await search.fill('IBM');
    const option = dialog.locator('.qx-bench-option[data-id="US:NYSE:IBM"]');
    await option.waitFor({ timeout: 30_000 });
    await search.press('ArrowDown');
    await search.press('ArrowUp');
    await search.press('Escape'); // closes only the drop-down
    await option.waitFor({ state: 'detached' });
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await search.inputValue(), '');
    await search.fill('IBM');
    await option.waitFor({ timeout: 30_000 });
    await search.press('Enter');
    await page.locator('.qx-legend-title', { hasText: 'RS (IBM, 5)' }).waitFor();
    await dialog.getByRole('button', { name: '恢复默认' }).click();
    await page.locator('.qx-legend-title', { hasText: 'RS (SPY, 20)' }).waitFor();
    assert.equal(await dialog.locator('[data-param="maPeriod"] input').inputValue(), '20');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.close();
  });

  it('orders benchmark chips by an A-share chart and resets to the index', async (t) => {
    const opened = await openShell(t, { tabs: oneTab([instance('rs', 'RS', { benchmark: 'US:ARCA:SPY', maPeriod: 20, source: 'close' })], PUFA), locale: 'zh' });
    if (!opened) return;
    const { page } = opened;
    await panesReady(page, 1);
    await page.locator('.qx-legend-row[data-instance="rs"] .qx-legend-title').click();
    const dialog = page.getByRole('dialog', { name: /^RS · / });
    // The settings dialog's code comes on its first opening.
    await dialog.locator('.qx-bench-chip').first().waitFor();
    assert.deepEqual(await dialog.locator('.qx-bench-chip').allInnerTexts(), ['上证指数', '沪深300', 'SPY', 'QQQ', 'BTC', 'ETH']);
    await dialog.getByRole('button', { name: '恢复默认' }).click();
    assert.equal(await dialog.locator('.qx-bench-chip.active').getAttribute('data-id'), 'CN:SSE:000001');
    await dialog.getByRole('button', { name: '移除指标' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.qx-legend-row').count(), 0);
    await page.close();
  });
});

describe('indicator context menu', () => {
  it('opens from a legend row with settings, visibility, labels and removal', async (t) => {
    const tabs = oneTab([instance('fvg', 'FVG', { minGapPct: 0, mitigation: 'fill', showMitigated: false, showMidline: true, maxZones: 12 }), instance('ema', 'EMA', { period: 20, source: 'close' })]);
    const opened = await openShell(t, { tabs });
    if (!opened) return;
    const { page } = opened;
    await panesReady(page, 1);
    const menu = page.locator('.qx-ctx-menu');
    const openMenu = async (id) => {
      await page.locator(`.qx-legend-row[data-instance="${id}"] .qx-legend-title`).click({ button: 'right' });
      await menu.waitFor();
    };
    await openMenu('fvg');
    assert.deepEqual(await menu.locator('.qx-ctx-item').allInnerTexts(), ['Indicator settings…', 'Hide indicator', 'Hide chart labels', 'Add to trade plan', 'Remove indicator']);
    await menu.getByText('Hide chart labels').click();
    await menu.waitFor({ state: 'detached' });
    await openMenu('fvg');
    assert.equal(await menu.getByText('Show chart labels').count(), 1);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });

    await openMenu('ema');
    assert.deepEqual(await menu.locator('.qx-ctx-item').allInnerTexts(), ['Indicator settings…', 'Hide indicator', 'Add to trade plan', 'Remove indicator']);
    await menu.getByText('Hide indicator').click();
    await page.locator('.qx-legend-row.dimmed[data-instance="ema"]').waitFor();
    await openMenu('ema');
    await menu.getByText('Indicator settings…').click();
    const dialog = page.getByRole('dialog', { name: /^EMA · / });
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await openMenu('ema');
    await page.mouse.click(5, 400);
    await menu.waitFor({ state: 'detached' });
    await openMenu('ema');
    await menu.getByText('Remove indicator').click();
    await page.locator('.qx-legend-row[data-instance="ema"]').waitFor({ state: 'detached' });
    await page.close();
  });
});

describe('formula editor', () => {
  it('validates each preset through the core, marks errors, inserts references and saves to the chart', async (t) => {
    const opened = await openShell(t, { tabs: oneTab([]) });
    if (!opened) return;
    const { page, commands } = opened;
    await panesReady(page, 1);
    await page.getByRole('button', { name: 'Technical Indicators', exact: true }).click();
    await page.getByRole('tab', { name: /^Custom Formulas/ }).click();
    assert.match(await page.locator('.qx-ind-empty').innerText(), /^No custom formulas yet/);
    await page.getByRole('button', { name: '+ New Formula' }).click();
    const editor = page.getByRole('dialog', { name: 'Custom Formula Indicator Editor' });
    await editor.waitFor();
    assert.equal(await page.getByRole('dialog', { name: 'Indicators' }).count(), 0);
    assert.equal(await editor.getByPlaceholder('e.g. Dual MA Cross').inputValue(), 'Dual MA Cross Signals');
    assert.equal(await editor.getByPlaceholder('MA_CROSS').inputValue(), 'MA_CROSS');
    const diag = editor.locator('.qx-fe-diag');
    await editor.locator('.qx-fe-diag.ok').waitFor();
    assert.match(await diag.innerText(), /^✓ Compiled in .* · 2 params · 4 outputs · \d+ warmup bars/);

    // Every preset compiles in the core.
    for (const preset of ['MYBOLL', 'CLASSIC_KDJ', 'VOL_BRK', 'MY_CCI', 'MA_CROSS']) {
      const before = commands.count('validate_custom_indicator');
      await editor.locator(`.qx-fe-preset[data-preset="${preset}"]`).click();
      await settle(() => commands.count('validate_custom_indicator') > before, 15_000, 20);
      await page.waitForFunction(() => !document.querySelector('.qx-fe-diag')?.textContent?.includes('Validating'));
      await editor.locator('.qx-fe-diag.ok').waitFor();
      assert.match(await diag.innerText(), /^✓/, `${preset}: ${await diag.innerText()}`);
    }
    assert.equal(await editor.getByPlaceholder('e.g. Dual MA Cross').inputValue(), 'Dual MA Cross Signals');
    await screenshot(page, 'formula-editor-valid');

    // Validation waits for 120 ms of quiet typing.
    const source = editor.getByLabel('Formula source');
    await page.clock.pauseAt(Date.now() + 3_600_000);
    const sent = commands.count('validate_custom_indicator');
    await source.fill('X : C +;\nY : C;');
    await page.clock.runFor(100);
    await source.press('End');
    await source.type(' ');
    await page.clock.runFor(100);
    assert.equal(commands.count('validate_custom_indicator'), sent);
    await page.clock.runFor(25);
    await settle(() => commands.count('validate_custom_indicator') !== sent, 15_000, 20);
    assert.equal(commands.count('validate_custom_indicator'), sent + 1);
    await page.clock.resume();
    await editor.locator('.qx-fe-diag.error').waitFor();
    assert.match(await diag.innerText(), /^✗ Line 1:\d+ — /);
    assert.equal(await editor.locator('.qx-fe-lineno.error').innerText(), '1');
    assert.equal(await editor.locator('.qx-fe-lineno').count(), 12);
    assert.equal(await editor.getByRole('button', { name: 'Save & Add to Chart' }).isDisabled(), true);
    await screenshot(page, 'formula-editor-error');

    // A quick-reference item lands at the caret.
    await source.fill('A : C;\nB : ;');
    await source.evaluate((el) => el.setSelectionRange(11, 11));
    await editor.locator('.qx-fe-ref-item', { hasText: 'MA(X, N)' }).first().click();
    assert.equal(await source.inputValue(), 'A : C;\nB : MA(C, 20);');
    // The caret is put after the inserted text on the next frame, once the new text is in.
    const caret = () => source.evaluate((el) => el.selectionStart);
    await settle(async () => (await caret()) === 20, 5_000, 20);
    assert.equal(await caret(), 20);
    await editor.locator('.qx-fe-diag.ok').waitFor();

    // Save & Add: a computed instance on the chart; the editor closes.
    await editor.getByPlaceholder('e.g. Dual MA Cross').fill('Two Lines');
    await editor.getByPlaceholder('MA_CROSS').fill('');
    await editor.getByRole('button', { name: 'Save & Add to Chart' }).click();
    await editor.waitFor({ state: 'detached' });
    const saveCall = commands.calls.find((c) => c.cmd === 'save_custom_indicator');
    assert.equal(saveCall.args.record.shortName, 'Two Lines');
    const legendRow = page.locator('.qx-legend-row', { hasText: 'Two Lines' });
    await legendRow.waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('.qx-legend-row [data-value-of]')].some((e) => /\d/.test(e.textContent ?? '')));

    // Edit it again: a second save updates the pane's instance; Ctrl+S saves and applies.
    await page.getByRole('button', { name: 'Technical Indicators', exact: true }).click();
    await page.locator('.qx-ind-custom-row .qx-ind-count', { hasText: '1 active' }).waitFor();
    await screenshot(page, 'indicators-modal-custom');
    await page.locator('.qx-ind-custom-row').getByRole('button', { name: 'Edit' }).click();
    await editor.waitFor();
    assert.equal(await editor.locator('strong').first().innerText(), 'Edit Custom Formula');
    assert.equal(await editor.getByRole('button', { name: 'Save & Update Chart' }).count(), 1);
    await source.fill('N := INPUT(7, 1, 50);\nA : MA(C, N);');
    await editor.locator('.qx-fe-diag.ok', { hasText: '1 params' }).waitFor();
    await page.keyboard.press('Control+s');
    await editor.waitFor({ state: 'detached' });
    await page.locator('.qx-legend-title', { hasText: 'Two Lines (7)' }).waitFor();
    assert.equal(await page.locator('.qx-legend-row').count(), 1);

    // Deleting the formula takes it from the list and from the pane.
    await page.getByRole('button', { name: 'Technical Indicators', exact: true }).click();
    await page.getByRole('button', { name: 'Delete custom formula', exact: true }).click();
    await page.locator('.qx-ind-custom-row').waitFor({ state: 'detached' });
    await page.locator('.qx-toast', { hasText: 'Deleted custom formula' }).waitFor();
    assert.equal(await page.locator('.qx-legend-row').count(), 0);
    assert.deepEqual(await inPage(page, (p) => p.invoke('list_custom_indicators')), []);
    await page.close();
  });

  it("words the compiler's refusals in the screen's language, at their line and column", async (t) => {
    const opened = await openShell(t, { tabs: oneTab([]), locale: 'zh' });
    if (!opened) return;
    const { page, commands } = opened;
    await panesReady(page, 1);
    await page.getByRole('button', { name: '技术指标', exact: true }).click();
    await page.getByRole('tab', { name: /^自编公式/ }).click();
    await page.getByRole('button', { name: '+ 新建自编公式' }).click();
    const editor = page.getByRole('dialog', { name: '自编指标公式编辑器' });
    await editor.waitFor();
    const source = editor.getByLabel('公式源码');
    const diag = editor.locator('.qx-fe-diag');
    // Each text is the core's refusal, sent with its code and values and worded here.
    for (const [formula, text] of [
      ['X : C +;', '✗ 第 1 行第 8 列：表达式中出现意外的符号'],
      ['X : FOO(C);', "✗ 第 1 行第 5 列：未知的函数 'FOO'"],
      ['X : MA(C, 0);', '✗ 第 1 行第 5 列：MA 的周期须在 1 到 2000 之间（当前为 0）'],
    ]) {
      const sent = commands.count('validate_custom_indicator');
      await source.fill(formula);
      await settle(() => commands.count('validate_custom_indicator') > sent, 15_000, 20);
      await editor.locator('.qx-fe-diag.error', { hasText: text }).waitFor();
      assert.equal(await diag.innerText(), text);
    }
    await screenshot(page, 'formula-editor-error-zh');
    await page.close();
  });

  it('keeps typed fields when the language changes and refills an untouched editor', async (t) => {
    const opened = await openShell(t, { tabs: oneTab([]) });
    if (!opened) return;
    const { page } = opened;
    await panesReady(page, 1);
    await page.getByRole('button', { name: 'Technical Indicators', exact: true }).click();
    await page.getByRole('tab', { name: /^Custom Formulas/ }).click();
    await page.getByRole('button', { name: '+ New Formula' }).click();
    // A language change in another window reaches this one through the shared storage.
    await page.evaluate(() => {
      localStorage.setItem('orvex.locale.v1', 'zh');
      window.dispatchEvent(new StorageEvent('storage', { key: 'orvex.locale.v1', newValue: 'zh' }));
    });
    const zhEditor = page.getByRole('dialog', { name: '自编指标公式编辑器' });
    await zhEditor.waitFor();
    assert.equal(await zhEditor.getByPlaceholder('如：双均线买卖点').inputValue(), '双均线买卖点');
    await zhEditor.getByPlaceholder('如：双均线买卖点').fill('我的指标');
    await page.evaluate(() => {
      localStorage.setItem('orvex.locale.v1', 'en');
      window.dispatchEvent(new StorageEvent('storage', { key: 'orvex.locale.v1', newValue: 'en' }));
    });
    const enEditor = page.getByRole('dialog', { name: 'Custom Formula Indicator Editor' });
    await enEditor.waitFor();
    assert.equal(await enEditor.getByPlaceholder('e.g. Dual MA Cross').inputValue(), '我的指标');
    await page.close();
  });
});

/**
 * The US source for the replay case: the scripted bars, but only up to `end`, which the
 * case moves on while replay runs so that bars close meanwhile (the core polls the bridge).
 */
async function startMovingBridge() {
  const state = { end: BRIDGE_NOW_MS - 3 * 3_600_000, barRequests: 0 };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = url.searchParams;
    let body = [];
    if (url.pathname === '/symbols') {
      const text = (q.get('q') ?? '').trim().toUpperCase();
      body = BRIDGE_SYMBOLS.filter((s) => s.market === 'US' && (!text || s.id.includes(text))).map((s) => ({
        id: s.id,
        displayName: s.displayName,
        meta: { market: s.market, timezone: s.timezone, pricePrecision: s.precision, tickSize: 0.01, sessions: [], supportsAdjustment: false },
      }));
    } else if (url.pathname === '/bars' && BRIDGE_SYMBOLS.some((s) => s.id === q.get('symbol'))) {
      state.barRequests += 1;
      const end = q.has('end_time') ? Math.min(Number(q.get('end_time')), state.end) : state.end;
      const start = q.has('start_time') ? Number(q.get('start_time')) : -Infinity;
      body = scriptedBars(q.get('symbol'), q.get('timeframe'), Number(q.get('limit') ?? 500), end).filter((b) => b.time >= start);
    } else if (url.pathname === '/studies') {
      body = { studies: [], markers: [] };
    }
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, state, close: () => new Promise((resolve) => server.close(resolve)) };
}

describe('bar replay', () => {
  let moving = null;
  const useBridge = (page, url) =>
    inPage(page, (p, u) => p.invoke('update_provider_config', { providerId: 'bridge-us', enabled: true, apiKey: null, clearApiKey: false, endpointUrl: u }), url);
  after(async () => {
    await moving?.close();
  });
  const readout = (page, paneId) =>
    page.locator(`.qx-chart-pane[data-pane-id="${paneId}"] .qx-ohlc-val[data-cell="c"]`).first().innerText();
  const clockText = (page) => page.locator('.qx-replay-clock').innerText();
  const indexOf = async (page) => Number(/ · (\d+)\/\d+$/.exec(await clockText(page))[1]);

  it('hides the live quote, draws its transport as icons and reads its clock like the time axis', async (t) => {
    const opened = await openShell(t, { tabs: oneTab([], AAPL, '1h') });
    if (!opened) return;
    const { page, problems } = opened;
    await panesReady(page, 1);
    const quote = page.locator('.qx-chart-pane .qx-chart-quote');
    const quoted = await quote.waitFor({ timeout: 20_000 }).then(() => true, () => false);
    const box = await page.locator('.qx-chart-pane-canvas').boundingBox();
    await page.getByRole('button', { name: 'Bar Replay' }).click();
    const bar = page.getByRole('region', { name: 'Bar Replay controls' });
    await bar.waitFor();
    await page.mouse.click(box.x + box.width * 0.3, box.y + box.height * 0.5);
    await bar.locator('.qx-replay-clock').waitFor();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height + 200);

    // The replayed moment is the newest thing on the chart: no live quote beside it.
    assert.equal(await quote.count(), 0);
    // 24-hour, in the chart's zone, as the crosshair label writes it.
    assert.match(await bar.locator('.qx-replay-clock').innerText(), /^\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2} ET · \d+\/\d+$/);
    // Every transport button is a drawn icon, never a character the fonts may lack.
    const transport = bar.locator('.qx-replay-transport button');
    assert.equal(await transport.count(), 3);
    for (let i = 0; i < 3; i++) {
      assert.equal(await transport.nth(i).locator('svg path').count(), 1);
      assert.equal((await transport.nth(i).innerText()).trim(), '');
    }
    await bar.getByRole('button', { name: 'Play / Pause' }).click();
    assert.equal(await transport.nth(1).locator('svg path').getAttribute('d'), 'M6.5 4v10M11.5 4v10');
    await bar.getByRole('button', { name: 'Play / Pause' }).click();
    await screenshot(page, 'replay-transport-and-clock');

    await bar.getByRole('button', { name: 'Exit', exact: true }).click();
    await bar.waitFor({ state: 'detached' });
    if (quoted) await quote.waitFor({ timeout: 20_000 });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('is refused under five bars, then picks, steps, plays, syncs a coarser pane, trades on paper and exits', async (t) => {
    const tabs = tabsDoc(
      { type: 'SPLIT', id: 's1', direction: 'HORIZONTAL', ratio: 0.5, first: leaf('pa'), second: { type: 'SPLIT', id: 's2', direction: 'VERTICAL', ratio: 0.5, first: leaf('pb'), second: leaf('pz') } },
      [pane('pa', AAPL, '1h'), pane('pb', AAPL, '4h'), pane('pz', 'US:NYSE:NOPE', '1d')],
      'pz',
    );
    if (skipReason) return t.skip(skipReason);
    moving = await startMovingBridge();
    const setup = await kit.openPage();
    await useBridge(setup.page, moving.url);
    await setup.page.close();
    const opened = await openShell(t, { tabs });
    if (!opened) return;
    const { page, commands } = opened;
    await page.waitForFunction(() => document.querySelectorAll('.qx-chart-pane').length === 3);
    await page.waitForFunction(
      () => ['pa', 'pb'].every((id) => /\d/.test(document.querySelector(`.qx-chart-pane[data-pane-id="${id}"] .qx-ohlc-val[data-cell="c"]`)?.textContent ?? '')),
      null,
      { timeout: 120_000 },
    );
    const pill = page.getByRole('button', { name: 'Bar Replay' });

    // The active pane has no bars: a toast, no replay.
    await pill.click();
    await page.locator('.qx-toast', { hasText: 'Load at least 5 bars to start Bar Replay' }).waitFor();
    assert.equal(await page.locator('.qx-replay-bar').count(), 0);

    // The hourly pane drives; entering waits for a pick and cuts nothing back yet.
    const lastClose = await readout(page, 'pa');
    const pa = page.locator('.qx-chart-pane[data-pane-id="pa"]');
    const box = await pa.boundingBox();
    await page.mouse.click(box.x + box.width * 0.5, box.y + 8);
    await pill.click();
    const bar = page.getByRole('region', { name: 'Bar Replay controls' });
    await bar.waitFor();
    await page.locator('.qx-toast', { hasText: 'Click any candle on the chart to pick replay start' }).waitFor();
    // The hint stands above the bar, off every row the bar wraps to.
    const hint = await page.locator('.qx-toast').boundingBox();
    const rows = await bar.boundingBox();
    assert.ok(hint.y + hint.height <= rows.y, `the hint ${JSON.stringify(hint)} over the replay bar ${JSON.stringify(rows)}`);
    await screenshot(page, 'replay-hint-above-bar');
    assert.equal(await bar.getByRole('button', { name: '✂ Click chart bar…' }).count(), 1);
    assert.equal(await bar.getByRole('button', { name: 'Play / Pause' }).isDisabled(), true);
    assert.equal(await pill.getAttribute('class').then((c) => c.includes('active')), true);

    await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.45);
    await bar.locator('.qx-replay-clock').waitFor();
    const start = await indexOf(page);
    assert.ok(start > 1, `picked index ${start}`);
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height + 200);

    // Steps by button and arrow keys; a synced 4h pane shows its forming bar, built from
    // the hourly bars, so its close is the hourly close of the replay moment.
    await bar.getByRole('button', { name: 'Step forward 1 bar (→)' }).click();
    assert.equal(await indexOf(page), start + 1);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await indexOf(page), start - 1);
    let forming = 0;
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('ArrowRight');
      if ((await readout(page, 'pb')) === (await readout(page, 'pa'))) forming += 1;
    }
    assert.ok(forming >= 2, `the 4h pane followed the hourly close ${forming} times of 4`);
    assert.notEqual(await readout(page, 'pa'), lastClose);

    // Playback on the page clock: 700 ms a bar at 1x, 80 ms at 10x; pause stops it.
    await page.clock.pauseAt(Date.now() + 3_600_000);
    const before = await indexOf(page);
    await bar.getByRole('button', { name: 'Play / Pause' }).click();
    await page.clock.runFor(690);
    assert.equal(await indexOf(page), before);
    await page.clock.runFor(20);
    await page.waitForFunction((n) => document.querySelector('.qx-replay-clock')?.textContent?.includes(` · ${n}/`), before + 1);
    await bar.getByLabel('Replay speed').selectOption('10');
    await page.clock.runFor(240);
    await page.waitForFunction((n) => document.querySelector('.qx-replay-clock')?.textContent?.includes(` · ${n}/`), before + 4);
    await bar.getByRole('button', { name: 'Play / Pause' }).click();
    await page.clock.runFor(1000);
    assert.equal(await indexOf(page), before + 4);
    await page.clock.resume();

    // Paper trades at the driver's close.
    const price = () => readout(page, 'pa').then((s) => Number(s.replace(/,/g, '')));
    const entry = await price();
    await bar.getByRole('button', { name: 'Buy', exact: true }).click();
    assert.equal(await bar.locator('.qx-replay-buy.active').count(), 1);
    assert.equal(await bar.getByRole('button', { name: 'Flat' }).count(), 1);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    const exit = await price();
    await bar.getByRole('button', { name: 'Sell', exact: true }).click();
    const pnl = ((exit - entry) / entry) * 100;
    const chip = bar.locator('.qx-replay-pnl');
    assert.equal(await chip.innerText(), `${pnl >= 0 ? '+' : ''}${pnl.toFixed(2)}% (${pnl > 0 ? 100 : 0}%/1)`);
    assert.equal(await chip.getAttribute('class'), `qx-replay-pnl ${pnl >= 0 ? 'up' : 'down'}`);
    assert.equal(await bar.locator('.qx-replay-sell.active').count(), 1);
    await screenshot(page, 'replay-paper-trade');

    // A pane that loads another symbol meanwhile is left alone by later seeks: its
    // captured bars belong to a chart it no longer shows.
    const pb = page.locator('.qx-chart-pane[data-pane-id="pb"]');
    const pbBox = await pb.boundingBox();
    await page.mouse.click(pbBox.x + pbBox.width * 0.5, pbBox.y + 8);
    await page.keyboard.press('Control+k');
    await page.locator('.qx-search-row').first().waitFor();
    await page.keyboard.type('IBM');
    await page.locator(`.qx-search-row[data-symbol="${IBM}"]`).click();
    await page.locator(`.qx-chart-pane[data-pane-id="pb"][data-symbol="${IBM}"]`).waitFor();
    await page.waitForFunction(
      () => document.querySelector('.qx-chart-pane[data-pane-id="pb"]')?.getAttribute('data-feed-status') !== 'LOADING',
      null,
      { timeout: 60_000 },
    );
    await page.mouse.move(5, 5);
    const ibmClose = await readout(page, 'pb');
    const driverBefore = await readout(page, 'pa');
    await bar.getByRole('button', { name: 'Step back 1 bar (←)' }).click();
    await page.waitForFunction((c) => document.querySelector('.qx-chart-pane[data-pane-id="pa"] .qx-ohlc-val[data-cell="c"]')?.textContent !== c, driverBefore);
    assert.equal(await readout(page, 'pb'), ibmClose);

    // Bars close while replay runs: the panes keep showing the replay moment.
    moving.state.end = BRIDGE_NOW_MS;
    const newest = scriptedBars(AAPL, '1h', 1, BRIDGE_NOW_MS)[0].close.toFixed(2);
    // The core polls the bridge every 2 s per stream: wait until each pane's stream has
    // asked again twice, so the closed bars have reached (and been kept from) the page.
    const polled = moving.state.barRequests;
    await settle(() => moving.state.barRequests >= polled + 6, 30_000, 100);
    assert.notEqual(await readout(page, 'pa'), newest);

    // Exit: every pane shows its whole history again and asks the core for its bars, so
    // the bars that closed during the replay are there.
    const resyncs = commands.count('snapshot_session_bars');
    await bar.getByRole('button', { name: 'Exit', exact: true }).click();
    await bar.waitFor({ state: 'detached' });
    await settle(() => commands.count('snapshot_session_bars') >= resyncs + 2, 15_000);
    assert.ok(commands.count('snapshot_session_bars') >= resyncs + 2, 'both captured panes resynchronised');
    await page.waitForFunction(
      (c) => document.querySelector('.qx-chart-pane[data-pane-id="pa"] .qx-ohlc-val[data-cell="c"]')?.textContent === c,
      newest,
      { timeout: 30_000 },
    );
    await screenshot(page, 'replay-after-exit');
    await useBridge(page, kit.bridge.url);
    await page.close();
  });
});
