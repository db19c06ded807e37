// The condition editors and the risk preview inside the real plan workbench, opened from
// the top bar of the real shell over the scripted bridge. Conditions are built with real
// pointer and keyboard input, reordered with real HTML5 drag and drop, saved through the
// core and read back with `list_trade_plans`; the preview is read as a person sees it.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, inPage, openShell, paneDoc, panesReady, screenshot, scriptedBars, startBridgeKit, tabsDoc } from './ui_kit.mjs';

const AAPL = BRIDGE_SYMBOLS[0].id;
const EMA20 = { instanceId: 'e20', kind: 'EMA', visible: true, params: { period: 20, source: 'close' } };

let kit;

before(async () => {
  kit = await startBridgeKit();
});

after(async () => {
  await kit?.close();
});

const T = {
  en: { advanced: 'Indicators & drawings', save: 'Save plan', addCondition: '+ Condition', addGroup: '+ Group', combine: 'Combine conditions' },
  zh: { advanced: '高级指标/画线条件', save: '保存交易计划', addCondition: '＋ 条件', addGroup: '＋ 条件组', combine: '条件组合' },
};

/** The main window on one AAPL daily pane, with the workbench opened from the top bar. */
async function openWorkbench({ locale = 'en', advanced = false, indicators = [], symbol = AAPL, waitPanes = true } = {}) {
  const opened = await openShell(kit, { tabs: tabsDoc([paneDoc('p1', symbol, '1d', { indicators })]), locale });
  const { page } = opened;
  if (waitPanes) await panesReady(page, 1);
  await page.locator('.qx-alert-pill').click();
  const dialog = page.locator('[data-panel="plan-workbench"]');
  await dialog.waitFor();
  if (advanced) await dialog.getByRole('button', { name: T[locale].advanced }).click();
  return { ...opened, dialog };
}

/** What the editor shows, read from the page: groups with their combination, tests with their target. */
function editorShape(page, selector) {
  return page.locator(selector).evaluate((root) => {
    const read = (node) => {
      if (node.classList.contains('plan-group')) {
        const op = node.querySelector(':scope > .plan-group-tools select').value;
        const members = [...node.querySelectorAll(':scope > .plan-group-row > .plan-group-member > *')].map(read);
        return { op, members };
      }
      const inputs = [...node.querySelectorAll(':scope > .plan-comparison input')];
      return inputs.map((i) => i.value).join('|');
    };
    return read(root);
  });
}

/**
 * Saves the working plan and answers the stored record once the core lists a revision of
 * it newer than `after` (the core answers the save before the list may show it).
 */
async function saveAndRead(page, dialog, locale, after = 0) {
  const save = dialog.getByRole('button', { name: T[locale].save });
  assert.equal(await save.isEnabled(), true, 'the save button is enabled');
  const name = await dialog.locator('.pw-name-input').inputValue();
  // Earlier cases saved plans under the same default name: only a plan this save wrote
  // counts, so the answer cannot be one of theirs read before this save landed.
  const known = new Map((await inPage(page, (p) => p.invoke('list_trade_plans'))).map((r) => [r.plan.id, r.revision]));
  await save.click();
  for (let attempt = 0; attempt < 200; attempt++) {
    const records = await inPage(page, (p) => p.invoke('list_trade_plans'));
    const hit = records.find((r) => r.plan.name === name && r.revision > Math.max(after, known.get(r.plan.id) ?? 0));
    if (hit) return hit;
    const shown = await dialog.locator('.plan-error').textContent({ timeout: 50 }).catch(() => null);
    if (shown) throw new Error(`save failed: ${shown}`);
  }
  throw new Error('the saved plan never appeared in list_trade_plans');
}

const rowsOf = (group) => group.locator(':scope > .plan-group-row');
const handleOf = (row) => row.locator(':scope > .plan-row-actions .plan-drag');
const testValues = (row, label) => row.locator(':scope > .plan-group-member > .plan-test > .plan-comparison').getByLabel(label, { exact: true });
// The core writes a touch's tolerances out, 0 when none were given.
const num = (value) => ({ type: 'TOUCH', left: { ref: 'price:last' }, right: { value }, toleranceAbs: 0, tolerancePct: 0 });

describe('condition editor', () => {
  it('builds a sequence with a nested group, reorders members by drag and by ↑, and stores that order', async () => {
    const { page, dialog, problems } = await openWorkbench({ locale: 'en', advanced: true });
    const root = dialog.locator('.pw-card-entry > .plan-group');
    const outer = () => rowsOf(root);

    // One test to start with: no row actions while a group has a single member.
    assert.equal(await outer().count(), 1);
    assert.equal(await root.locator('.plan-row-actions').count(), 0);
    await testValues(outer().nth(0), 'Target · Value').fill('101');
    await root.locator(':scope > .plan-group-tools').getByRole('button', { name: T.en.addCondition, exact: true }).click();
    await testValues(outer().nth(1), 'Target · Value').fill('102');
    await root.locator(':scope > .plan-group-tools').getByRole('button', { name: T.en.addGroup, exact: true }).click();
    const nested = outer().nth(2).locator(':scope > .plan-group-member > .plan-group');
    await nested.locator(':scope > .plan-group-tools').getByRole('button', { name: T.en.addCondition, exact: true }).click();
    await testValues(rowsOf(nested).nth(0), 'Target · Value').fill('103');
    await testValues(rowsOf(nested).nth(1), 'Target · Value').fill('104');
    await nested.locator(':scope > .plan-group-tools').getByLabel(T.en.combine).selectOption('OR');
    await root.locator(':scope > .plan-group-tools').getByLabel(T.en.combine).selectOption('SEQUENCE');

    const shape = () => editorShape(page, '.pw-card-entry > .plan-group');
    assert.deepEqual(await shape(), { op: 'SEQUENCE', members: ['101', '102', { op: 'OR', members: ['103', '104'] }] });
    assert.equal(await handleOf(outer().nth(0)).getAttribute('title'), 'Drag to reorder');
    assert.equal(await outer().nth(0).getByRole('button', { name: 'Move condition up', exact: true }).isDisabled(), true);

    // The nested group dragged by its handle onto the first row takes the first place.
    await handleOf(outer().nth(2)).dragTo(outer().nth(0));
    assert.deepEqual(await shape(), { op: 'SEQUENCE', members: [{ op: 'OR', members: ['103', '104'] }, '101', '102'] });

    // A member of the nested group is reordered inside it; the enclosing group stays.
    const inner = outer().nth(0).locator(':scope > .plan-group-member > .plan-group');
    await handleOf(rowsOf(inner).nth(1)).dragTo(rowsOf(inner).nth(0));
    assert.deepEqual(await shape(), { op: 'SEQUENCE', members: [{ op: 'OR', members: ['104', '103'] }, '101', '102'] });

    // A nested member cannot be dropped into the enclosing group.
    await handleOf(rowsOf(inner).nth(0)).dragTo(outer().nth(2));
    assert.deepEqual(await shape(), { op: 'SEQUENCE', members: [{ op: 'OR', members: ['104', '103'] }, '101', '102'] });

    // "↑" swaps a member with the one above.
    await outer().nth(2).locator(':scope > .plan-row-actions').getByRole('button', { name: 'Move condition up' }).click();
    assert.deepEqual(await shape(), { op: 'SEQUENCE', members: [{ op: 'OR', members: ['104', '103'] }, '102', '101'] });
    // The wick note stands under each last-price touch of a fixed level.
    assert.equal(await root.getByText('At bar close, last-price touches include wicks. Select Bar close to compare just the closing price.').count(), 4);
    await screenshot(page, 'plan-conditions-sequence-en');

    const { plan: stored } = await saveAndRead(page, dialog, 'en');
    assert.deepEqual(stored.logic, { op: 'SEQUENCE', conditions: [{ op: 'OR', conditions: [num(104), num(103)] }, num(102), num(101)] });

    // "×" removes a member; with one left the row actions go away.
    await outer().nth(1).locator(':scope > .plan-row-actions').getByRole('button', { name: 'Remove condition' }).click();
    await outer().nth(1).locator(':scope > .plan-row-actions').getByRole('button', { name: 'Remove condition' }).click();
    assert.deepEqual(await shape(), { op: 'SEQUENCE', members: [{ op: 'OR', members: ['104', '103'] }] });
    assert.equal(await root.locator(':scope > .plan-group-row > .plan-row-actions').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('gives BETWEEN an empty range end and stores tolerances as fractions', async () => {
    const { page, dialog, problems } = await openWorkbench({ locale: 'zh', advanced: true });
    const root = dialog.locator('.pw-card-entry > .plan-group');
    const first = rowsOf(root).nth(0).locator(':scope > .plan-group-member > .plan-test');
    await first.getByLabel('目标 · 数值', { exact: true }).fill('100');

    await first.getByLabel('比较方式').selectOption('BETWEEN');
    const upper = first.getByLabel('区间终点 · 数值', { exact: true });
    assert.equal(await upper.inputValue(), '');
    assert.equal(await upper.evaluate((i) => i.required && !i.validity.valid), true, 'an empty range end is required');
    assert.equal(await first.locator('.plan-tolerance').count(), 0);
    await upper.fill('110');
    // Another comparison drops the range end; BETWEEN again starts from an empty one.
    await first.getByLabel('比较方式').selectOption('TOUCH');
    assert.equal(await first.getByLabel('区间终点', { exact: true }).count(), 0);
    await first.getByLabel('比较方式').selectOption('BETWEEN');
    assert.equal(await first.getByLabel('区间终点 · 数值', { exact: true }).inputValue(), '');
    await first.getByLabel('区间终点 · 数值', { exact: true }).fill('110');

    // A second test, touched with tolerances typed key by key: "0" must survive until ".2".
    await root.locator(':scope > .plan-group-tools').getByRole('button', { name: T.zh.addCondition, exact: true }).click();
    const second = rowsOf(root).nth(1).locator(':scope > .plan-group-member > .plan-test');
    await second.getByLabel('目标 · 数值', { exact: true }).fill('105');
    const pct = second.locator('.plan-tolerance label', { hasText: '百分比容差 (%)' }).locator('input');
    const abs = second.locator('.plan-tolerance label', { hasText: '绝对容差' }).locator('input');
    assert.equal(await abs.getAttribute('placeholder'), '0');
    await pct.pressSequentially('0.2');
    await abs.pressSequentially('0.5');
    assert.equal(await pct.inputValue(), '0.2');
    assert.equal(await abs.inputValue(), '0.5');
    await root.locator(':scope > .plan-group-tools').getByRole('button', { name: T.zh.addGroup, exact: true }).click();
    await rowsOf(root).nth(2).getByLabel('目标 · 数值', { exact: true }).fill('99');
    await screenshot(page, 'plan-conditions-between-zh');

    const { plan: stored, revision } = await saveAndRead(page, dialog, 'zh');
    const between = stored.logic.conditions[0];
    assert.deepEqual([between.type, between.left, between.right, between.upper], ['BETWEEN', { ref: 'price:last' }, { value: 100 }, { value: 110 }]);
    const touched = stored.logic.conditions[1];
    assert.equal(touched.type, 'TOUCH');
    assert.equal(touched.tolerancePct, 0.002);
    assert.equal(touched.toleranceAbs, 0.5);

    // Emptying the percentage stores 0 again, and 0 shows as an empty field.
    await pct.fill('');
    await abs.fill('0');
    assert.equal(await pct.inputValue(), '');
    const { plan: again } = await saveAndRead(page, dialog, 'zh', revision);
    assert.equal(again.logic.conditions[1].tolerancePct, 0);
    assert.equal(again.logic.conditions[1].toleranceAbs, 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('leaves out the choices that would compare a value with itself', async () => {
    const { page, dialog, problems } = await openWorkbench({ locale: 'en', advanced: true, indicators: [EMA20] });
    const test = dialog.locator('.pw-card-entry .plan-test').first();
    const picker = (label) => test.locator(':scope > .plan-comparison').getByLabel(label, { exact: true });
    const options = (label) =>
      picker(label).evaluate((s) => ({
        plain: [...s.querySelectorAll(':scope > option')].map((o) => o.value),
        chart: [...s.querySelectorAll(':scope > optgroup > option')].map((o) => o.value),
        group: s.querySelector('optgroup')?.label ?? null,
      }));

    // Last price on the left: neither it nor the bar close (the same value) is a target.
    const right = await options('Target');
    assert.deepEqual(right.plain, ['number', 'bar:open', 'bar:high', 'bar:low', 'bar:volume']);
    assert.equal(right.group, 'Chart references');
    assert.equal(right.chart.length, 1);
    const ema = right.chart[0];
    assert.match(ema, /^indicator:ema_20/);

    // The EMA as target is gone from the left side, chart group and all.
    await picker('Target').selectOption(ema);
    assert.equal(await test.getByLabel('Target · Value', { exact: true }).count(), 0);
    const left = await options('Compare');
    assert.deepEqual(left, { plain: ['number', 'price:last', 'bar:close', 'bar:open', 'bar:high', 'bar:low', 'bar:volume'], chart: [], group: null });

    // Bar high on the left of a BETWEEN: neither the target nor the range end offers it.
    await picker('Target').selectOption('number');
    await picker('Compare').selectOption('bar:high');
    await picker('Comparison').selectOption('BETWEEN');
    for (const label of ['Target', 'Range end']) {
      const o = await options(label);
      assert.deepEqual(o.plain, ['number', 'price:last', 'bar:close', 'bar:open', 'bar:low', 'bar:volume'], label);
      assert.deepEqual(o.chart, [ema], label);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('risk preview', () => {
  /** A LONG plan in quick mode: 10 at 100, stop 95, one pullback add at 97, a target at 110. */
  async function buildPlan(dialog, locale, addShares) {
    const L = (zh, en) => (locale === 'zh' ? zh : en);
    const entry = dialog.locator('.pw-card-entry');
    await entry.getByLabel(L('入场价', 'Entry price'), { exact: true }).fill('100');
    await entry.getByLabel(L('股数', 'Shares'), { exact: true }).fill('10');
    const exits = dialog.locator('.pw-card-exits');
    await exits.locator('.pw-stop-toggle input[type="checkbox"]').check();
    await exits.getByLabel(L('止损价', 'Stop price'), { exact: true }).fill('95');
    await exits.getByRole('button', { name: `+ ${L('添加止盈档位', 'Add TP tier')}` }).click();
    await exits.getByLabel(L('目标价', 'Target price'), { exact: true }).fill('110');
    if (addShares === null) return;
    const adds = dialog.locator('.pw-card-scalein');
    await adds.getByRole('button', { name: `+ ${L('添加加仓档位', 'Add scale-in')}` }).click();
    await adds.getByLabel(L('加仓价', 'Add price'), { exact: true }).fill('97');
    await adds.getByLabel(L('加仓股数', 'Add shares'), { exact: true }).fill(String(addShares));
  }

  const kpi = (dialog, kind) => dialog.locator(`.pw-kpi-box[data-kpi="${kind}"]`);
  const texts = (loc) => loc.evaluateAll((els) => els.map((e) => e.textContent));

  it('compares the scenarios of a pullback add, turns the conservative row to warn and words the warnings', async () => {
    const { page, dialog, problems } = await openWorkbench({ locale: 'en' });
    const preview = dialog.locator('.pw-right-col');
    assert.equal(await preview.getAttribute('aria-label'), 'Pre-trade risk preview');
    await buildPlan(dialog, 'en', null);

    // Without scale-ins: no scenario card, the single-position titles.
    assert.equal(await preview.locator('.pw-scenarios-card').count(), 0);
    assert.deepEqual(await texts(preview.locator('.pw-kpi-title')), ['Max planned loss', 'Target profit', 'Risk / Reward', 'Max capital']);
    assert.equal(await kpi(dialog, 'loss').locator('.pw-kpi-value').textContent(), '-50.00 USD');
    assert.equal(await kpi(dialog, 'ratio').locator('.pw-kpi-value').textContent(), '2.00 : 1');

    // A small pullback add: rows A and B and a conservative row that is not a warning.
    const adds = dialog.locator('.pw-card-scalein');
    await adds.getByRole('button', { name: '+ Add scale-in' }).click();
    await adds.getByLabel('Add price', { exact: true }).fill('97');
    await adds.getByLabel('Add shares', { exact: true }).fill('5');
    const rows = preview.locator('.pw-scenarios-card .pw-scenario-row');
    assert.equal(await preview.locator('.pw-scenarios-card h4').textContent(), 'Execution scenarios');
    assert.deepEqual(await texts(rows.locator('.pw-scenario-name').first()), ['Scenario A · Initial only']);
    const row = (tag) => preview.locator(`[data-scenario="${tag}"]`);
    assert.deepEqual(await texts(row('a').locator('span')), ['Scenario A · Initial only', '10sh @ 100', '+100.00 USD', '2.00R']);
    assert.deepEqual(await texts(row('b').locator('span')), ['Scenario B · Full scale-in', '15sh @ 99', '+165.00 USD', '2.75R']);
    assert.equal(await row('conservative').locator('.pw-scenario-ratio').textContent(), '1.67 : 1');
    assert.equal(await row('conservative').getAttribute('class'), 'pw-scenario-row conservative');
    assert.equal(await preview.locator('.pw-warnings-box').count(), 0);

    // A heavy add: the worst loss outgrows the initial target, so the row warns, and the
    // account chip's equity is lowered until the loss passes the risk line as well.
    await adds.getByLabel('Add shares', { exact: true }).fill('30');
    assert.deepEqual(await texts(row('b').locator('span')), ['Scenario B · Full scale-in', '40sh @ 97.75', '+490.00 USD', '4.45R']);
    assert.equal(await row('conservative').locator('.pw-scenario-ratio').textContent(), '0.91 : 1');
    assert.equal(await row('conservative').getAttribute('class'), 'pw-scenario-row conservative warn');
    assert.deepEqual(await texts(preview.locator('.pw-kpi-title')), ['Max planned loss', 'Full-size profit', 'Full R:R', 'Max capital']);
    await dialog.locator('.pw-account-chip').click();
    await dialog.locator('.pw-account-drawer').getByLabel('Account equity', { exact: true }).fill('5000');
    assert.equal(await kpi(dialog, 'loss').getAttribute('class'), 'pw-kpi-box loss warn');
    assert.equal(await kpi(dialog, 'loss').locator('.pw-kpi-line').textContent(), '-2.2% acct');
    assert.deepEqual(await texts(preview.locator('.pw-warning-item')), [
      '⚠ Max planned risk (2.2%) exceeds your 2% threshold.',
      '⚠ Conservative R:R (initial TP / full SL) is 0.91:1 — averaging-down asymmetry.',
    ]);
    await dialog.locator('.pw-account-chip').click();
    await preview.scrollIntoViewIfNeeded();
    await screenshot(page, 'plan-risk-preview-warnings-en');

    // Removing the add takes the scenario card away again.
    await adds.getByRole('button', { name: 'Remove scale-in' }).click();
    assert.equal(await preview.locator('.pw-scenarios-card').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('words the warnings in Chinese and lists a LAST rung from the chart last close', async () => {
    const { page, dialog, problems } = await openWorkbench({ locale: 'zh' });
    const preview = dialog.locator('.pw-right-col');
    await buildPlan(dialog, 'zh', 30);
    await dialog.locator('.pw-account-chip').click();
    await dialog.locator('.pw-account-drawer').getByLabel('账户参考金额', { exact: true }).fill('5000');
    await dialog.locator('.pw-account-chip').click();
    assert.deepEqual(await texts(preview.locator('.pw-kpi-title')), ['最大计划亏损', '满仓预期盈利', '满仓盈亏比', '最高资金占用']);
    assert.deepEqual(await texts(preview.locator('[data-scenario="a"] span')), ['情景 A · 仅首仓直达止盈', '10股 @ 100', '+100.00 USD', '2.00R']);
    assert.equal(await preview.locator('[data-scenario="conservative"] .pw-scenario-name').textContent(), '保守盈亏比（首仓盈 / 满仓亏）衡量涨轻仓、跌重仓结构风险');
    assert.deepEqual(await texts(preview.locator('.pw-warning-item')), [
      '⚠ 最大计划亏损占账户 2.2% ，高于风控警戒线 2%。',
      '⚠ 保守盈亏比（首仓直达止盈 / 满仓最大亏损）仅 0.91:1，存在“涨轻仓、跌重仓”风险。',
    ]);
    assert.equal(await kpi(dialog, 'loss').locator('.pw-kpi-line').textContent(), '占账户 -2.2%');

    // The ladder, highest first, with the chart's last close above the target.
    const last = scriptedBars(AAPL, '1d', 1).at(-1).close;
    const rungs = await preview.locator('.pw-ladder-item').evaluateAll((els) => els.map((e) => e.getAttribute('data-rung')));
    assert.deepEqual(rungs, ['market:last', 'tp:TP1', 'entry:initial', 'avg:full', 'add:ADD1', 'sl:main']);
    assert.equal(await preview.locator('[data-rung="market:last"] .pw-ladder-price').textContent(), String(last));
    assert.equal(await preview.locator('[data-rung="avg:full"] .pw-ladder-dist').textContent(), '均价');
    assert.equal(await preview.locator('[data-rung="tp:TP1"] .pw-ladder-size').textContent(), '100%');
    assert.equal(await preview.locator('[data-rung="sl:main"] .pw-ladder-dist').getAttribute('class'), 'pw-ladder-dist down');
    await screenshot(page, 'plan-risk-preview-warnings-zh');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('lists no LAST rung when the chart had no bars to take a last close from', async () => {
    const { page, dialog } = await openWorkbench({ locale: 'en', symbol: 'US:NASDAQ:NOBARS', waitPanes: false });
    await buildPlan(dialog, 'en', null);
    const rungs = await dialog.locator('.pw-ladder-item').evaluateAll((els) => els.map((e) => e.getAttribute('data-rung')));
    assert.deepEqual(rungs, ['tp:TP1', 'entry:initial', 'sl:main']);
    await page.close();
  });
});
