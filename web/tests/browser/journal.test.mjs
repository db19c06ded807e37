// The trade journal against the real orvex in Chromium, in the plan side panel's journal
// tab: key figures and cards, a list that follows "journal-changed", the review dialog leg
// by leg (adjusted fills, skipped scale-ins, manual legs, outcome from the legs, delete),
// "Log trade" with the chart's picture and the lightbox, and the AI review export with its
// files in a temporary Downloads folder and its text on the clipboard.

import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, inPage, openShell, paneDoc, panesReady, screenshot, startBridgeKit, tabsDoc, until } from './ui_kit.mjs';

const AAPL = BRIDGE_SYMBOLS[0].id;
const PROFILE_KEY = 'orvex.planAccountProfile.v1';
/** The fixed entries of the export's golden document, shared with its unit test. */
const GOLDEN_ENTRIES = new URL('../../src/journal/testdata/ai_review_entries.json', import.meta.url);
const GOLDEN_DOC = new URL('../../src/journal/testdata/ai_review_golden.json', import.meta.url);

let kit;
let home;
const downloads = () => join(home, 'Downloads');

before(async () => {
  // A home of its own, so saved files land in a Downloads folder the test can read.
  home = await mkdtemp(join(tmpdir(), 'orvex-journal-home-'));
  await mkdir(join(home, '.config'), { recursive: true });
  await writeFile(join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  kit = await startBridgeKit({ env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config') } });
});

after(async () => {
  await kit?.close();
  if (home) await rm(home, { recursive: true, force: true });
});

const call = (page, cmd, args) => inPage(page, (p, [c, a]) => p.invoke(c, a), [cmd, args]);
const listEntries = (page) => call(page, 'list_journal_entries', { limit: 500 });

function entry(over = {}) {
  return {
    id: 'j1', planId: 'manual', symbol: AAPL, timeframe: '1d', side: 'LONG', planName: 'AAPL', accountSize: 10000,
    currency: 'USD', thesis: '', planSnapshot: null, executions: [], entryPrice: null, exitPrice: null, plannedSl: null,
    plannedTp: null, realizedPnl: null, accountReturnPct: null, outcome: 'OPEN', rMultiple: null, holdingHigh: null,
    holdingLow: null, deviations: [], tags: [], notes: '', snapshotDataUrl: null, openedAtMs: Date.UTC(2026, 0, 10), closedAtMs: null,
    updatedAtMs: 0, ...over,
  };
}

const leg = (id, role, plannedPrice, plannedQty, atMs) => ({
  id, legId: id, role, status: 'AUTO_FILLED', plannedPrice, plannedQty, actualPrice: plannedPrice, actualQty: plannedQty, atMs, note: '',
});

/** Writes entries through a page of its own, so the journal's page learns of them only by the core's event. */
async function seedEntries(entries) {
  const { page } = await kit.openPage();
  try {
    for (const e of await listEntries(page)) await call(page, 'delete_journal_entry', { id: e.id });
    for (const e of entries) await call(page, 'upsert_journal_entry', { entry: e });
  } finally {
    await page.close();
  }
}

/** The main window with one AAPL pane and the side panel's journal tab open. */
async function openJournal({ locale = 'en', storage = {}, clock = false } = {}) {
  const opened = await openShell(kit, { tabs: tabsDoc([paneDoc('p1', AAPL, '1d')]), locale, storage, clock });
  const { page } = opened;
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: kit.orvex.origin });
  await panesReady(page, 1);
  await page.locator('nav.qx-side-rail').getByRole('button', { name: locale === 'zh' ? '交易台' : 'Trade Desk', exact: true }).click();
  await page.getByRole('tab', { name: locale === 'zh' ? /^日志/ : /^Journal/ }).click();
  await page.locator('.qx-journal-wrap').waitFor();
  return opened;
}

/** Polls a condition the test cannot await as an event (the command log, the file manager's log). */
const kpis = (page) =>
  page.locator('.qx-jrn-kpi').evaluateAll((els) => els.map((el) => [el.querySelector('.qx-jrn-kpi-value').textContent, el.querySelector('.qx-jrn-kpi-sub').textContent]));
const cards = (page) => page.locator('.qx-jrn-card');
const badgeOf = (page, id) => page.locator(`.qx-jrn-card[data-entry="${id}"] .qx-journal-outcome`).innerText();

describe('journal panel', () => {
  it('shows key figures and cards, and follows journal changes from the core', async () => {
    await seedEntries([]);
    const { page, commands, problems } = await openJournal({ locale: 'zh' });
    await page.locator('.qx-jrn-empty').waitFor();
    assert.equal(await page.locator('.qx-jrn-empty').innerText(), '暂无复盘记录。交易计划触发后会自动按计划价记账，也可手动「快照记一笔」。');
    // Nothing closed yet: adherence is whole and the win rate nil.
    assert.deepEqual(await kpis(page), [['0%', '0W / 0L'], ['0', '0 笔已平'], ['+0.00R', '均 0.00R'], ['100%', '0 总计']]);

    // Written by another page: only the core's "journal-changed" tells this one.
    await seedEntries([
      entry({ id: 'win', outcome: 'WIN', rMultiple: 2, realizedPnl: 200, entryPrice: 100, exitPrice: 120, closedAtMs: Date.UTC(2026, 0, 11), tags: ['突破回踩', '顺势趋势', '分批低吸', '假突破'] }),
      entry({ id: 'open', planName: 'AAPL 回踩计划', entryPrice: 101.5, openedAtMs: Date.UTC(2026, 0, 12) }),
      entry({ id: 'loss', side: 'SHORT', outcome: 'LOSS', rMultiple: -1, realizedPnl: -100, deviations: ['SL_VIOLATED', 'EXIT_SLIPPAGE'], closedAtMs: Date.UTC(2026, 0, 9), openedAtMs: Date.UTC(2026, 0, 8) }),
    ]);
    await page.waitForFunction(() => document.querySelectorAll('.qx-jrn-card').length === 3);
    assert.deepEqual(await cards(page).evaluateAll((els) => els.map((el) => el.getAttribute('data-entry'))), ['open', 'win', 'loss']);
    assert.deepEqual(await kpis(page), [['50%', '1W / 1L'], ['+100', '2 笔已平'], ['+1.00R', '均 0.50R'], ['50%', '1 持仓中']]);
    assert.equal(await badgeOf(page, 'win'), '+2.0R');
    assert.equal(await badgeOf(page, 'open'), '持仓中');
    assert.equal(await badgeOf(page, 'loss'), '-1.0R');
    assert.equal(await page.locator('[data-entry="win"] .qx-jrn-adherence').innerText(), '✓ 守纪');
    assert.equal(await page.locator('[data-entry="loss"] .qx-jrn-adherence').innerText(), '2 偏差');
    assert.equal(await page.locator('[data-entry="open"] .qx-jrn-adherence').count(), 0);
    assert.equal(await page.locator('[data-entry="win"] .qx-jrn-pnl').innerText(), '+200.0');
    assert.deepEqual(await page.locator('[data-entry="win"] .qx-jrn-tag').allInnerTexts(), ['#突破回踩', '#顺势趋势', '#分批低吸']);
    assert.equal(await page.locator('[data-entry="loss"] .qx-jrn-side').innerText(), '空');
    assert.match(await page.locator('[data-entry="win"] .qx-jrn-meta').innerText(), /@100 → 120/);
    // The opening day reads as on the alert cards beside it: the local date as YYYY-MM-DD.
    const day = await page.evaluate((ms) => {
      const d = new Date(ms);
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    }, Date.UTC(2026, 0, 12));
    assert.equal(await page.locator('[data-entry="open"] .qx-jrn-date').innerText(), day);
    await screenshot(page, 'journal-panel');

    await page.locator('.qx-ps-filter-pill', { hasText: '盈利' }).click();
    assert.deepEqual(await cards(page).evaluateAll((els) => els.map((el) => el.getAttribute('data-entry'))), ['win']);
    await page.locator('.qx-ps-filter-pill', { hasText: '全部' }).click();

    // A bare event (as a plan signal's journal update raises it) reads the list again.
    const before = commands.count('list_journal_entries');
    await call(page, 'qx_test_emit', { name: 'journal-changed', payload: null });
    await until(() => commands.count('list_journal_entries') > before, 'the panel to read the journal again on "journal-changed"');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('review dialog', () => {
  const DAY = Date.UTC(2026, 0, 5, 15, 0);
  // A long plan filled at plan prices: 100 × 10, a 95 × 5 scale-in, the target 110 for all 15.
  const planned = entry({
    id: 'planned',
    planId: 'plan-1',
    planName: 'AAPL 分批计划',
    plannedSl: 90,
    plannedTp: 110,
    executions: [leg('e1', 'ENTRY', 100, 10, DAY), leg('s1', 'SCALE_IN', 95, 5, DAY + 60_000), leg('t1', 'TAKE_PROFIT', 110, 15, DAY + 120_000)],
    openedAtMs: DAY,
  });

  it('corrects fills leg by leg, recomputes the figures, keeps the outcome of the legs and deletes on confirmation', async () => {
    await seedEntries([planned]);
    const { page, problems } = await openJournal({ locale: 'zh' });
    await cards(page).first().click();
    const dialog = page.getByRole('dialog', { name: '交易复盘详情' });
    await dialog.waitFor();
    const rows = dialog.locator('.jdm-leg');
    const row = (i) => rows.nth(i);
    const figure = (name) => dialog.locator(`[data-figure="${name}"] strong`).innerText();
    const pills = () => dialog.locator('.jdm-dev-pill').allInnerTexts();
    assert.equal(await rows.count(), 3);
    assert.equal(await figure('avg'), '98.3333 → 110');
    assert.equal(await figure('pnl'), '+175.00 USD');
    assert.equal(await dialog.locator('.jdm-dev-ok').innerText(), '✓ 严格按计划执行');
    assert.equal(await row(0).locator('.jdm-planned').innerText(), '100 ×10');

    // A fill away from its planned price: the automatic leg becomes "adjusted".
    await row(0).locator('.jdm-actual-price').fill('101');
    assert.equal(await row(0).getAttribute('data-status'), 'ADJUSTED');
    assert.equal(await row(0).locator('.jdm-status-select').inputValue(), 'ADJUSTED');
    assert.equal(await figure('avg'), '99 → 110');
    assert.equal(await figure('pnl'), '+165.00 USD');
    assert.deepEqual(await pills(), ['! 入场滑点']);

    // Skipping the scale-in zeroes it; taking the skip back restores the planned five.
    await row(1).locator('.jdm-status-select').selectOption('SKIPPED');
    assert.equal(await row(1).locator('.jdm-actual-qty').inputValue(), '0');
    assert.equal(await row(1).locator('.jdm-actual-price').isDisabled(), true);
    assert.match((await row(1).getAttribute('class')) ?? '', /is-skipped/);
    assert.deepEqual(await pills(), ['! 入场滑点', '! 未执行加仓']);
    await screenshot(page, 'journal-review-dialog');
    await row(1).locator('.jdm-status-select').selectOption('CONFIRMED');
    assert.equal(await row(1).locator('.jdm-actual-qty').inputValue(), '5');
    assert.deepEqual(await pills(), ['! 入场滑点']);

    // Manual legs start at the current average entry; removing them restores the ledger.
    await dialog.getByRole('button', { name: '+ 补记加仓' }).click();
    await dialog.getByRole('button', { name: '+ 补记平仓' }).click();
    assert.equal(await rows.count(), 5);
    assert.deepEqual(await rows.locator('.jdm-role').allInnerTexts(), ['首仓', '加仓', '止盈', '手动加仓', '手动平仓']);
    assert.equal(await row(3).locator('.jdm-actual-price').inputValue(), '99');
    assert.equal(await row(3).locator('.jdm-actual-qty').inputValue(), '1');
    assert.deepEqual(await pills(), ['! 入场滑点', '! 计划外加仓']);
    await row(4).getByRole('button', { name: '移除该笔' }).click();
    await row(3).getByRole('button', { name: '移除该笔' }).click();
    assert.equal(await rows.count(), 3);

    // Half the target left open: whatever outcome is chosen, the legs say OPEN.
    await row(2).locator('.jdm-actual-qty').fill('5');
    assert.equal(await dialog.locator('[data-figure="r"] .qx-journal-outcome').innerText(), '持仓中');
    await dialog.locator('.jdm-outcome-select').selectOption('WIN');
    await dialog.locator('.jdm-notes').fill('加仓犹豫');
    await dialog.getByRole('button', { name: '保存复盘' }).click();
    await dialog.waitFor({ state: 'detached' });
    const [stored] = await listEntries(page);
    assert.equal(stored.outcome, 'OPEN');
    assert.equal(stored.notes, '加仓犹豫');
    assert.deepEqual(stored.executions.map((l) => [l.status, l.actualPrice, l.actualQty]), [['ADJUSTED', 101, 10], ['CONFIRMED', 95, 5], ['ADJUSTED', 110, 5]]);
    assert.equal(await badgeOf(page, 'planned'), '持仓中');

    // Delete asks once more before it acts.
    await cards(page).first().click();
    await dialog.waitFor();
    await dialog.getByRole('button', { name: '删除记录' }).click();
    assert.equal(await dialog.locator('.jdm-delete').innerText(), '确认删除此记录');
    assert.deepEqual(await listEntries(page).then((l) => l.length), 1);
    await dialog.getByRole('button', { name: '确认删除此记录' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.qx-jrn-empty').waitFor();
    assert.deepEqual(await listEntries(page), []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps a leg the core records while the review is open', async () => {
    const open = { ...planned, executions: planned.executions.slice(0, 2) };
    await seedEntries([open]);
    const { page, problems } = await openJournal({ locale: 'en' });
    await cards(page).first().click();
    const dialog = page.locator('.jdm-modal');
    await dialog.waitFor();
    await dialog.locator('.jdm-notes').fill('reviewed while the target filled');
    // The plan's target fills meanwhile: the core stores the leg on the same entry.
    const { page: other } = await kit.openPage();
    await call(other, 'upsert_journal_entry', { entry: planned });
    await other.close();
    await dialog.locator('.jdm-save').click();
    await dialog.waitFor({ state: 'detached' });
    const [stored] = await listEntries(page);
    assert.deepEqual(stored.executions.map((l) => l.id), ['e1', 's1', 't1']);
    assert.equal(stored.notes, 'reviewed while the target filled');
    assert.equal(stored.outcome, 'WIN');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('logs a trade with the chart picture, shows it large and closes the picture first on Escape', async () => {
    await seedEntries([entry({ id: 'bare', openedAtMs: Date.UTC(2025, 0, 1) })]);
    const { page, problems } = await openJournal();
    await cards(page).first().waitFor();
    assert.doesNotMatch(await cards(page).first().innerText(), /Snapshot/);

    await page.getByRole('button', { name: '+ Log trade' }).click();
    const dialog = page.getByRole('dialog', { name: 'Trade review details' });
    await dialog.waitFor();
    const image = dialog.locator('.jdm-snapshot-img img');
    assert.match((await image.getAttribute('src')) ?? '', /^data:image\/png;base64,/);
    const stored = (await listEntries(page)).find((e) => e.id !== 'bare');
    assert.match(stored.id, /^jrn-manual-[0-9a-z]+$/);
    assert.equal(stored.planName, 'AAPL · Manual review');
    assert.equal(stored.symbol, AAPL);
    assert.equal(stored.timeframe, '1d');
    assert.equal(stored.outcome, 'OPEN');
    assert.equal(stored.accountSize, 10000);
    assert.match(stored.snapshotDataUrl, /^data:image\/png;base64,/);
    assert.equal(await dialog.locator('.jdm-name-input').inputValue(), 'AAPL · Manual review');
    assert.equal(await dialog.locator('.jdm-ledger-empty').innerText(), 'No execution legs yet. Add fills above to compute actual average prices and PnL.');

    await image.click();
    const lightbox = page.locator('.qx-snapshot-lightbox');
    await lightbox.waitFor();
    await page.keyboard.press('Escape');
    await lightbox.waitFor({ state: 'detached' });
    assert.equal(await dialog.count(), 1, 'Escape closes the picture before the dialog');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await cards(page).count(), 2);
    assert.match(await cards(page).first().innerText(), /Snapshot · Review ↗/);

    await page.locator('[data-entry="bare"]').click();
    await dialog.waitFor();
    assert.equal(await dialog.locator('.jdm-snapshot-empty').innerText(), 'No chart snapshot attached');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('AI review export', () => {
  it('exports the selected trades as the golden document, copies them with the prompt and saves both files to Downloads', async () => {
    const golden = JSON.parse(await readFile(GOLDEN_DOC, 'utf8'));
    await seedEntries(JSON.parse(await readFile(GOLDEN_ENTRIES, 'utf8')));
    // The benchmark is the account profile, held by the core (the side panel reads it from
    // there on opening) and by the page's cache.
    const profile = { equity: 25000, currency: 'USD', maxRiskPct: 1.5 };
    const probe = await kit.openPage();
    await call(probe.page, 'save_plan_account_profile', { profile });
    await probe.page.close();
    const { page, problems } = await openJournal({ storage: { [PROFILE_KEY]: JSON.stringify(profile) }, clock: true });
    await page.waitForFunction(() => document.querySelectorAll('.qx-jrn-card').length === 3);

    await page.getByRole('button', { name: '✦ AI JSON' }).click();
    const dialog = page.getByRole('dialog', { name: 'Export AI Review JSON' });
    await dialog.waitFor();
    const save = dialog.getByRole('button', { name: 'Save .json file' });
    const copy = dialog.getByRole('button', { name: 'Copy for AI' });
    // The last 30 days of the page's clock hold none of these 2024 trades.
    assert.equal(await dialog.locator('[data-stat="trades"] strong').innerText(), '0');
    assert.equal(await save.isDisabled(), true);
    assert.equal(await copy.isDisabled(), true);
    assert.deepEqual(await dialog.locator('.airev-symbol option').allInnerTexts(), ['All symbols', 'BTCUSDT', 'AAPL', 'IBM']);

    await dialog.locator('.airev-range').selectOption('ALL');
    assert.equal(await dialog.locator('[data-stat="trades"] strong').innerText(), '3');
    const previewText = await dialog.locator('.airev-preview').innerText();
    const doc = JSON.parse(previewText);
    assert.deepEqual(Object.keys(doc), ['schema', 'exportedAt', 'filter', 'accountBenchmark', 'portfolioSummary', 'trades']);
    assert.match(doc.exportedAt, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    assert.deepEqual(doc.filter, { range: 'ALL', status: 'ALL', symbol: 'ALL' });
    assert.deepEqual(doc.accountBenchmark, golden.accountBenchmark);
    assert.deepEqual(doc.portfolioSummary, golden.portfolioSummary);
    // The journal lists newest first; the golden document holds them in seeding order.
    assert.equal(JSON.stringify(doc.trades), JSON.stringify([...golden.trades].reverse()));
    assert.doesNotMatch(previewText, /data:image/);
    assert.equal(await dialog.locator('[data-stat="win"] strong').innerText(), '50%');
    assert.equal(await dialog.locator('[data-stat="pnl"] strong').innerText(), '+85.00');
    assert.equal(await dialog.locator('[data-stat="adherence"] strong').innerText(), '0%');
    await screenshot(page, 'journal-ai-export');

    const sizeLine = async () => dialog.locator('.airev-size').innerText();
    const tokens = (text) => new Intl.NumberFormat('en-US').format(Math.ceil(text.length / 3.5));
    const kb = (Buffer.byteLength(previewText, 'utf8') / 1024).toFixed(1);

    await copy.click();
    await dialog.locator('.airev-status-text').waitFor();
    assert.equal(await dialog.locator('.airev-status-text').innerText(), 'Copied 3 trades to clipboard.');
    // The button shows its copied state for 1.8 s.
    assert.match((await copy.getAttribute('class')) ?? '', /\bcopied\b/);
    await page.clock.runFor(1_900);
    assert.doesNotMatch((await copy.getAttribute('class')) ?? '', /\bcopied\b/);
    const withPrompt = await page.evaluate(() => navigator.clipboard.readText());
    assert.ok(withPrompt.startsWith('You are a senior equity trading performance and execution coach.'));
    assert.ok(withPrompt.endsWith(`\n${previewText}\n\`\`\``));
    assert.equal(await sizeLine(), `~${kb} KB · ~${tokens(withPrompt)} tokens`);

    await dialog.locator('.airev-prompt-check input').uncheck();
    assert.equal(await sizeLine(), `~${kb} KB · ~${tokens(previewText)} tokens`);
    await copy.click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), previewText);

    await save.click();
    await dialog.locator('.airev-reveal').waitFor();
    const saved = (await dialog.locator('.airev-status-text').innerText()).replace(/^Saved structured JSON to /, '');
    assert.match(saved, /\/Downloads\/orvex-ai-review-2026-01-15-20-\d{2}\.json$/);
    assert.ok(saved.startsWith(downloads()));
    assert.equal(await readFile(saved, 'utf8'), previewText);
    await dialog.getByRole('button', { name: 'Show in Folder' }).click();
    await until(async () => (await kit.revealed()).join('\n').includes(downloads()), 'the file manager to be asked for the Downloads folder');

    // Nothing selected: both buttons are disabled again.
    await dialog.locator('.airev-status').selectOption('OPEN');
    await dialog.locator('.airev-symbol').selectOption(AAPL);
    assert.equal(await dialog.locator('[data-stat="trades"] strong').innerText(), '0');
    assert.equal(await save.isDisabled(), true);
    assert.equal(await copy.isDisabled(), true);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    // One trade from its review: its own benchmark, its own file name.
    await page.locator('[data-entry="jrn-aapl"]').click();
    const review = page.getByRole('dialog', { name: 'Trade review details' });
    await review.waitFor();
    assert.deepEqual(await review.locator('.jdm-dev-pill').allInnerTexts(), ['! Entry slippage', '! Skipped scale-in']);
    await review.getByRole('button', { name: 'Copy for AI' }).click();
    assert.equal(await review.locator('.jdm-status-text').innerText(), 'Copied AI prompt + JSON');
    const single = await page.evaluate(() => navigator.clipboard.readText());
    assert.ok(single.startsWith('You are a senior') && single.endsWith('\n```'));
    await review.getByRole('button', { name: 'Export JSON' }).click();
    await review.locator('.jdm-reveal').waitFor();
    const singlePath = (await review.locator('.jdm-status-text').innerText()).replace(/^Saved to /, '');
    assert.equal(singlePath, join(downloads(), 'orvex-review-AAPL-2024-03-08.json'));
    const one = JSON.parse(await readFile(singlePath, 'utf8'));
    assert.deepEqual(one.filter, { range: 'SINGLE_TRADE', status: 'WIN', symbol: AAPL });
    assert.deepEqual(one.accountBenchmark, { currency: 'USD', referenceEquity: 20000, maxRiskPctThreshold: 2 });
    assert.equal(JSON.stringify(one.trades), JSON.stringify([golden.trades[0]]));
    assert.deepEqual(problems, []);
    await page.close();
  });
});
