// The plan workbench against the real orvex in Chromium: opened the ways a user opens it
// (a price on the chart's axis, an indicator's add-to-plan, a position drawing, the top
// bar), edited in quick and advanced mode, and saved, re-armed and deleted through the
// core, whose refusals land in the dialog's error line. A loopback bridge of this file
// stands in for the markets, with one US share trading around 731 so that a price on the
// axis can be that of a real plan, a crypto pair and an A-share.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_NOW_MS, BRIDGE_PROVIDERS, inPage, openShell, paneDoc, panesReady, screenshot, scriptedBars, startUiKit, tabsDoc, until } from './ui_kit.mjs';

const NVDA = 'US:NASDAQ:NVDA';
const BTC = 'CRYPTO:BRIDGE:BTCUSDT';
const PUFA = 'CN:SSE:600000';

/** The bridge's symbols; NVDA quotes one decimal, so each pixel of its axis offers a round price. */
const SYMBOLS = [
  { id: NVDA, displayName: 'NVIDIA', market: 'US', timezone: 'America/New_York', precision: 1, level: 731 },
  { id: BTC, displayName: 'Bitcoin', market: 'CRYPTO', timezone: 'UTC', precision: 2, level: 95800 },
  { id: PUFA, displayName: '浦发银行', market: 'CN', timezone: 'Asia/Shanghai', precision: 2, level: 0 },
];

/**
 * The bridge routes the core asks for; NVDA's scripted bars are lifted to trade around its
 * level. `refusals` maps "<symbol> <timeframe>" to the bar requests refused: 'all', or
 * 'live' for the live stream's polls (which ask for the three newest bars).
 */
async function startBridge() {
  let polls = 0;
  const refusals = new Map();
  // When set, the crypto pair's current bar (of the chart's timeframe, and of the day its
  // quote is read from) closes exactly here, so a test can move it.
  const pinned = { close: null };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = url.searchParams;
    const reply = (body) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    const symbol = SYMBOLS.find((s) => s.id === q.get('symbol'));
    switch (url.pathname) {
      case '/symbols': {
        const text = (q.get('q') ?? '').trim().toUpperCase();
        const hits = SYMBOLS.filter((s) => (!q.get('market') || s.market === q.get('market')) && (!text || s.id.includes(text)));
        return reply(
          hits.map((s) => ({
            id: s.id,
            displayName: s.displayName,
            meta: { market: s.market, timezone: s.timezone, pricePrecision: s.precision, tickSize: 10 ** -s.precision, sessions: [], supportsAdjustment: false },
          })),
        );
      }
      case '/bars': {
        if (!symbol) return reply([]);
        const refusal = refusals.get(`${symbol.id} ${q.get('timeframe')}`);
        if (refusal === 'all' || (refusal === 'live' && q.get('limit') === '3')) {
          res.writeHead(500, { 'content-type': 'application/json' });
          return res.end(JSON.stringify({ error: 'refused by the test' }));
        }
        // The crypto pair trades now: its last bar is the current one and moves with every
        // poll, so plans on it see ticks. The others rest at the kit's fixed time.
        const live = symbol.market === 'CRYPTO';
        const now = live ? Date.now() : BRIDGE_NOW_MS;
        const end = q.has('end_time') ? Math.min(Number(q.get('end_time')), now) : now;
        const bars = scriptedBars(symbol.id, q.get('timeframe'), Number(q.get('limit') ?? 500), end);
        if (live && end === now && bars.length > 0) {
          polls += 1;
          const last = bars[bars.length - 1];
          last.close = +(last.close + (polls % 7) * 0.01).toFixed(2);
          last.high = Math.max(last.high, last.close);
        }
        const start = q.has('start_time') ? Number(q.get('start_time')) : -Infinity;
        const lift = symbol.level === 0 ? 0 : symbol.level - bars[bars.length - 1].close;
        const up = (v) => +(v + lift).toFixed(2);
        const lifted = bars.map((b) => ({ ...b, open: up(b.open), high: up(b.high), low: up(b.low), close: up(b.close) }));
        const current = lifted.at(-1);
        if (live && now - end < 60_000 && current && pinned.close !== null) {
          current.close = pinned.close;
          current.high = Math.max(current.high, current.close);
          current.low = Math.min(current.low, current.close);
        }
        return reply(lifted.filter((b) => b.time >= start));
      }
      case '/actions':
        return reply([]);
      case '/studies':
        return reply({ studies: [], markers: [] });
      default:
        res.writeHead(404);
        return res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, refusals, live: pinned, close: () => new Promise((resolve) => server.close(resolve)) };
}

let kit;
let bridge;

before(async () => {
  bridge = await startBridge();
  kit = await startUiKit({ bridge: false });
  const probe = await kit.openPage();
  for (const providerId of BRIDGE_PROVIDERS) {
    await inPage(
      probe.page,
      (p, [id, url]) => p.invoke('update_provider_config', { providerId: id, enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }),
      [providerId, bridge.url],
    );
  }
  await probe.page.close();
});

after(async () => {
  await kit?.close();
  await bridge?.close();
});

/** The main window with one pane of `symbol`, ready to draw. */
async function openPane(symbol, { locale = 'en', timeframe = '1h', indicators = [] } = {}) {
  const opened = await openShell(kit, { tabs: tabsDoc([paneDoc('pa', symbol, timeframe, { indicators })]), locale });
  await panesReady(opened.page, 1);
  return opened;
}

const bench = (page) => page.locator('dialog.pw-dialog');
const field = (scope, name) => scope.getByRole('spinbutton', { name, exact: true });
const listPlans = (page) => inPage(page, (p) => p.invoke('list_trade_plans'));
const lastSave = (commands) => commands.calls.filter((c) => c.cmd === 'save_trade_plan').at(-1)?.args ?? null;

/** Hovers the price axis until the plan button offers `price`, then presses it. */
async function planAtPrice(page, price) {
  const axis = await page.evaluate(() => {
    const pane = document.querySelector('.qx-chart-pane-canvas').getBoundingClientRect();
    return { x: pane.right - 20, top: pane.top + 20, bottom: pane.bottom - 40 };
  });
  const button = page.locator('.qx-plan-price-btn');
  const offered = async (y) => {
    await page.mouse.move(axis.x, y);
    const label = (await button.getAttribute('aria-label')) ?? '';
    const m = / · ([\d.]+)$/.exec(label);
    return m ? Number(m[1]) : null;
  };
  // Prices fall as y grows: bisect on whole pixels.
  let lo = axis.top;
  let hi = axis.bottom;
  for (let i = 0; i < 40 && hi - lo > 1; i++) {
    const mid = Math.round((lo + hi) / 2);
    const p = await offered(mid);
    if (p === price) break;
    if (p === null || p > price) lo = mid;
    else hi = mid;
  }
  let y = lo;
  for (; y <= hi + 1; y++) if ((await offered(y)) === price) break;
  assert.equal(await offered(y), price, `the axis offers ${price}`);
  await button.click();
  await bench(page).waitFor();
}

describe('opening the workbench', () => {
  it('opens a price on the axis as a quick cross above it and saves it as stored', async () => {
    const { page, commands, problems } = await openPane(NVDA);
    await planAtPrice(page, 731.5);
    const dialog = bench(page);
    assert.equal(await dialog.getByRole('button', { name: 'Quick price' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await dialog.getByRole('combobox', { name: 'Entry trigger' }).inputValue(), 'CROSS_UP');
    assert.equal(await field(dialog, 'Entry price').inputValue(), '731.5');
    // 2 % of the 10,000 account lost at a stop 10 % under 731.5: two whole shares.
    assert.equal(await field(dialog, 'Shares').inputValue(), '2');
    assert.equal(await dialog.locator('.pw-symbol-pill').innerText(), 'NVDA · NASDAQ');
    await screenshot(page, 'plan-workbench-quick-en');

    // The account drawer sizes this plan and, on request, every new one.
    const chip = dialog.locator('.pw-account-chip');
    await chip.click();
    const drawer = dialog.locator('.pw-account-drawer');
    const saveDefault = drawer.getByRole('button', { name: 'Save as default' });
    await field(drawer, 'Account equity').fill('');
    assert.equal(await chip.innerText(), 'Acct 0 USD');
    assert.equal(await saveDefault.isEnabled(), false);
    await field(drawer, 'Account equity').fill('12500');
    await drawer.getByRole('combobox', { name: 'Currency' }).selectOption('HKD');
    assert.equal(await chip.innerText(), 'Acct 12,500 HKD');
    await saveDefault.click();
    await drawer.getByText('✓ Saved as default').waitFor();
    assert.deepEqual(await inPage(page, (p) => p.invoke('get_plan_account_profile')), { equity: 12500, currency: 'HKD', maxRiskPct: 2 });

    // A ticked stop starts 10 % under the entry; its loss reads against the account.
    await dialog.locator('.pw-stop-toggle input').check();
    assert.equal(await field(dialog, 'Stop price').inputValue(), '658.35');
    assert.equal(await dialog.locator('.pw-stop-loss-figure').innerText(), '-146.30 HKD (1.17%)');

    await dialog.getByRole('button', { name: 'Save plan' }).click();
    await until(() => lastSave(commands) !== null, 'the save');
    // The dialog stays open and says so; the next edit takes the note away.
    const note = dialog.locator('.pw-saved-note');
    await note.filter({ hasText: '✓ Plan saved' }).waitFor();
    assert.equal(await dialog.isVisible(), true);
    await screenshot(page, 'plan-workbench-saved-en');
    const saved = lastSave(commands);
    assert.equal(saved.expectedRevision, null);
    assert.equal(saved.restart, false);
    const cross = { type: 'CROSS_UP', left: { ref: 'price:last' }, right: { value: 731.5 } };
    assert.deepEqual(saved.plan.logic, cross);
    const [stored] = await listPlans(page);
    const { type, left, right } = stored.plan.logic;
    assert.deepEqual({ type, left, right }, cross);
    assert.equal(stored.plan.initialQty, 2);
    assert.equal(stored.plan.scope.symbol, NVDA);
    await dialog.getByRole('textbox', { name: 'Plan name' }).fill('NVDA breakout');
    await note.waitFor({ state: 'detached' });
    assert.deepEqual(stored.plan.stopLoss, { value: 658.35 });
    assert.deepEqual(stored.plan.account, { equity: 12500, currency: 'HKD', maxRiskPct: 2 });
    await inPage(page, (p, [id, revision]) => p.invoke('delete_trade_plan', { id, revision }), [stored.plan.id, stored.revision]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('a crypto plan', () => {
  it('counts in coins and starts at the size the account risk allows, not at one coin', async () => {
    // The pair streams live: its pane shows its bars while its feed still reads as loading.
    const { page, commands, problems } = await openShell(kit, { tabs: tabsDoc([paneDoc('pa', BTC, '1h')]), locale: 'en' });
    await page.waitForFunction(() => /\d/.test(document.querySelector('.qx-ohlc-bar [data-cell="c"]')?.textContent ?? ''), null, { timeout: 60_000 });
    await page.getByRole('button', { name: 'New Trade Plan' }).click();
    const dialog = bench(page);
    await dialog.waitFor();
    const qty = field(dialog.locator('.pw-card-entry'), 'Qty (BTC)');
    assert.equal(await field(dialog, 'Shares').count(), 0);
    // Whatever account the core keeps, a stop 10 % away would cost its risk threshold.
    await until(async () => Number(await qty.inputValue()) > 0 && Number(await qty.inputValue()) < 1, 'a fraction of a coin');
    // The first size may come from the default profile and change once the core's
    // profile answers: the capital figure is read when it shows the quantity in the field.
    let m = null;
    await until(async () => {
      m = /([\d.]+)% · ([\d.]+) BTC/.exec(await dialog.locator('.pw-kpi-box').nth(3).innerText());
      return m !== null && m[2] === (await qty.inputValue());
    }, 'the capital figure of the quantity in the field');
    assert.ok(Number(m[1]) > 15 && Number(m[1]) <= 20, `capital ${m[1]} % of the account`);
    assert.equal(await dialog.locator('.pw-warning-item').count(), 0);
    await dialog.locator('.pw-collapsible summary').click();
    assert.match(await dialog.locator('.pw-rule-digest').innerText(), / · Initial [\d.]+ BTC · /);
    await dialog.locator('.pw-stop-toggle input').check();
    await dialog.getByRole('button', { name: 'Add TP tier' }).click();
    await dialog.getByRole('combobox', { name: 'Exit sizing' }).selectOption('SHARES');
    assert.equal(await dialog.getByRole('combobox', { name: 'Exit sizing' }).locator('option:checked').innerText(), 'Fixed qty');
    assert.equal(await field(dialog, 'Qty (BTC)').count(), 2);
    await screenshot(page, 'plan-workbench-crypto-en');
    await field(dialog, 'Entry price').fill('95800');
    await dialog.getByRole('button', { name: 'Save plan' }).click();
    await dialog.locator('.pw-saved-note').filter({ hasText: '✓ Plan saved' }).waitFor();
    const saved = lastSave(commands);
    assert.equal(saved.plan.initialQty, Number(await qty.inputValue()));
    const [stored] = await listPlans(page);
    await inPage(page, (p, [id, revision]) => p.invoke('delete_trade_plan', { id, revision }), [stored.plan.id, stored.revision]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

/** Draws a long position in the middle of the chart and opens a plan from it. */
async function planFromLongPosition(page) {
  const magnet = page.locator('.qx-draw-magnet');
  while ((await magnet.getAttribute('data-mode')) !== 'OFF') await magnet.click();
  await page.locator('.qx-draw-rail button[data-group-menu="forecast"]').click();
  await page.locator('.qx-draw-flyout-row[data-kind="LongPosition"] .qx-draw-flyout-pick').click();
  const box = await page.locator('.qx-chart-pane-canvas').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 3 });
  await page.mouse.down();
  await page.mouse.up();
  await page.locator('.qx-draw-toolbar .qx-draw-plan').first().click();
  await bench(page).waitFor();
}

describe('the ladder\'s last price', () => {
  it('follows the price the chart shows while the workbench is open', async () => {
    const { page, problems } = await openShell(kit, { tabs: tabsDoc([paneDoc('pa', BTC, '1h')]), locale: 'en' });
    const chartClose = async () => Number(((await page.locator('.qx-ohlc-bar [data-cell="c"]').textContent()) ?? '').replace(/,/g, ''));
    const chartQuote = async () => {
      const q = page.locator('.qx-chart-quote[data-last]');
      return (await q.count()) > 0 ? Number(await q.getAttribute('data-last')) : null;
    };
    // What the last-price tag shows: the live quote, else the last close.
    const chartPrice = async () => (await chartQuote()) ?? (await chartClose());
    bridge.live.close = 95812.25;
    await until(async () => (await chartPrice()) === 95812.25, 'the chart at the first price', 60_000);
    await page.getByRole('button', { name: 'New Trade Plan' }).click();
    const dialog = bench(page);
    await dialog.waitFor();
    const last = dialog.locator('.pw-ladder-item.kind-last .pw-ladder-price');
    const ladderLast = async () => Number(((await last.textContent()) ?? '').replace(/,/g, ''));
    assert.equal(await ladderLast(), 95812.25);
    // The market moves while the dialog stays open: the ladder moves with the chart.
    bridge.live.close = 95903.5;
    await until(async () => (await chartPrice()) === 95903.5, 'the chart at the moved price', 60_000);
    await until(async () => (await ladderLast()) === 95903.5, 'the ladder at the moved price');
    // Written as the chart writes its prices, with its decimals: 95903.50 beside the chart's.
    const decimals = (text) => (text.trim().split('.')[1] ?? '').length;
    const chartText = await page.locator('.qx-ohlc-bar [data-cell="c"]').textContent();
    assert.equal(decimals(await last.textContent()), decimals(chartText), `the ladder's ${await last.textContent()} beside the chart's ${chartText}`);
    await screenshot(page, 'plan-workbench-live-last-en');
    bridge.live.close = null;
    await dialog.getByRole('button', { name: 'Close' }).click();
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('an A-share plan', () => {
  it('counts its account in yuan and shows example prices at the scale of its chart', async () => {
    const { page, problems } = await openPane(PUFA, { timeframe: '1d' });
    await page.getByRole('button', { name: 'New Trade Plan' }).click();
    const dialog = bench(page);
    await dialog.waitFor();
    // Whatever currency the kept profile names, the plan's money is in the share's yuan.
    await until(async () => /^Acct [\d,]+ CNY$/.test(await dialog.locator('.pw-account-chip').innerText()), 'the account in yuan');
    const last = Number((await dialog.locator('.pw-ladder-item.kind-last .pw-ladder-price').textContent()).replace(/,/g, ''));
    assert.ok(last > 0, `last price ${last}`);
    const roughly = (v) => String(Number(v.toPrecision(3)));
    assert.equal(await field(dialog, 'Entry price').getAttribute('placeholder'), roughly(last));
    await dialog.locator('.pw-stop-toggle input').check();
    await field(dialog, 'Stop price').fill('');
    assert.equal(await field(dialog, 'Stop price').getAttribute('placeholder'), roughly((last * 625) / 730));
    await dialog.getByRole('button', { name: 'Add TP tier' }).click();
    await field(dialog, 'Target price').fill('');
    assert.equal(await field(dialog, 'Target price').getAttribute('placeholder'), roughly((last * 900) / 730));
    await screenshot(page, 'plan-workbench-a-share-en');
    await dialog.getByRole('button', { name: 'Close' }).click();
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('levels copied from a position', () => {
  it('refuses a long stop above the entry until it is corrected, and halves a closing target for a second one', async () => {
    const { page, problems } = await openPane(NVDA, { locale: 'zh' });
    await planFromLongPosition(page);
    const dialog = bench(page);
    const save = dialog.getByRole('button', { name: '保存交易计划' });
    assert.equal(await dialog.locator('.pw-chip-muted').innerText(), '已从仓位图复制价位');
    const entry = Number(await field(dialog, '入场价').inputValue());
    const stop = Number(await field(dialog, '止损价').inputValue());
    const target = Number(await field(dialog, '目标价').inputValue());
    assert.ok(stop < entry && entry < target, `${stop} < ${entry} < ${target}`);
    assert.equal(await save.isEnabled(), true);
    assert.match(await dialog.locator('.pw-tp-fill').innerText(), /^平 \d+股 · /);
    await screenshot(page, 'plan-workbench-quick-zh');

    await field(dialog, '止损价').fill(String(entry + 1));
    const inline = dialog.locator('.pw-inline-error');
    await inline.waitFor();
    assert.equal(await inline.innerText(), '做多的止损价必须低于入场价。');
    assert.equal(await save.isEnabled(), false);
    await field(dialog, '止损价').fill(String(stop));
    await inline.waitFor({ state: 'detached' });
    assert.equal(await save.isEnabled(), true);

    // A second target: the first, which closed everything, now closes half.
    await dialog.getByRole('button', { name: '+ 添加止盈档位' }).click();
    const tiers = dialog.locator('.pw-subleg-card.tp');
    await until(async () => (await tiers.count()) === 2, 'the second tier');
    assert.equal(await tiers.nth(0).getByRole('combobox', { name: '平仓方式' }).inputValue(), 'PERCENT');
    assert.equal(await field(tiers.nth(0), '%').inputValue(), '50');
    assert.equal(Number(await field(tiers.nth(1), '目标价').inputValue()), Math.round(target * 1.1 * 100) / 100);
    assert.equal(await tiers.nth(1).getByRole('combobox', { name: '平仓方式' }).inputValue(), 'REMAINING');

    // Once stored, the levels are the user's own: the copied-levels check no longer applies.
    await save.click();
    await dialog.locator('.pw-chip-muted').waitFor({ state: 'detached' });
    await field(dialog, '止损价').fill(String(entry + 1));
    assert.equal(await inline.count(), 0);
    assert.equal(await save.isEnabled(), true);
    const [stored] = await listPlans(page);
    assert.equal(stored.plan.takeProfits.length, 2);

    // Another window saves it meanwhile: the core's refusal reads in the screen's language.
    await field(dialog, '止损价').fill(String(stop));
    await inPage(page, (p, s) => p.invoke('save_trade_plan', { plan: s.plan, expectedRevision: s.revision, restart: false }), stored);
    await save.click();
    const error = dialog.locator('.plan-error');
    await until(async () => (await error.innerText().catch(() => '')) === '无效的存储输入：该计划已在另一个窗口中更改，请重新打开后再编辑。', 'the refusal in Chinese');
    const [current] = await listPlans(page);
    await inPage(page, (p, [id, revision]) => p.invoke('delete_trade_plan', { id, revision }), [current.plan.id, current.revision]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('what a take-profit tier does', () => {
  it('sells for a long plan and buys back for a short one', async () => {
    const { page, problems } = await openPane(NVDA);
    await planFromLongPosition(page);
    const dialog = bench(page);
    const fill = dialog.locator('.pw-subleg-card.tp .pw-tp-fill');
    const entry = Number(await field(dialog, 'Entry price').inputValue());
    const stop = Number(await field(dialog, 'Stop price').inputValue());
    assert.match(await fill.innerText(), /^Sell \d+ ?sh · /);

    await dialog.getByRole('button', { name: 'Short', exact: true }).click();
    await field(dialog, 'Stop price').fill(String(+(entry + (entry - stop)).toFixed(2)));
    await field(dialog, 'Target price').fill(String(+(entry - 2 * (entry - stop)).toFixed(2)));
    await until(async () => /^Buy /.test((await fill.innerText().catch(() => '')) ?? ''), 'the short tier\'s fill');
    assert.match(await fill.innerText(), /^Buy \d+ ?sh · \+/);
    await screenshot(page, 'plan-workbench-short-tier-en');
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('templates and advanced mode', () => {
  for (const [locale, texts] of [
    ['en', { pill: 'New Trade Plan', templates: 'Templates ▾', name: 'Bollinger Lower + RSI Rebound', advanced: 'Indicators & drawings', summary: '1h · Bar close · Touch' }],
    ['zh', { pill: '新建交易计划', templates: '策略模板 ▾', name: '布林下轨 + RSI 超卖反弹', advanced: '高级指标/画线条件', summary: '1h · 收盘确认 · 触及触发' }],
  ]) {
    it(`applies a template as an advanced bar-close rule and closes on Escape (${locale})`, async () => {
      const { page, commands, problems } = await openPane(NVDA, { locale });
      // Outside the dialog a digit starts the workspace's timeframe entry; Escape drops it.
      await page.locator('.qx-chart-pane-canvas').click();
      await page.keyboard.press('5');
      await page.locator('.qx-quick-tf').waitFor();
      await page.keyboard.press('Escape');
      await page.locator('.qx-quick-tf').waitFor({ state: 'detached' });
      await page.getByRole('button', { name: texts.pill }).click();
      const dialog = bench(page);
      await dialog.waitFor();
      await dialog.getByRole('button', { name: texts.templates }).click();
      await dialog.locator('.pw-template-chip', { hasText: texts.name }).click();
      assert.equal(await dialog.locator('.pw-templates-drawer').count(), 0);
      assert.equal(await dialog.getByRole('button', { name: texts.advanced }).getAttribute('aria-pressed'), 'true');
      assert.equal(await dialog.locator('.pw-name-input').inputValue(), `NVDA · ${texts.name}`);
      assert.equal(await dialog.locator('.pw-card-entry .plan-group-row').count(), 2);
      assert.equal(await dialog.locator('.pw-collapsible-meta').innerText(), texts.summary);
      await dialog.locator('.pw-collapsible summary').click();
      await screenshot(page, `plan-workbench-advanced-${locale}`);

      // Keys inside the dialog are its own: a digit does not start the workspace's timeframe entry.
      await dialog.getByRole('button', { name: texts.advanced }).focus();
      await page.keyboard.press('5');
      assert.equal(await page.locator('.qx-quick-tf').count(), 0);

      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(commands.count('save_trade_plan'), 0);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe('keys while the workbench is open', () => {
  it('leaves every workspace shortcut alone, also after a press on a blank part of the dialog', async () => {
    const { page, commands, problems } = await openPane(NVDA);
    await page.getByRole('button', { name: 'New Trade Plan' }).click();
    const dialog = bench(page);
    await dialog.waitFor();
    // A press on text that takes no focus: the keys that follow are still the dialog's,
    // none of them may reach the workspace behind it.
    const watchlist = await page.locator('[data-panel="watchlist"]').count();
    await dialog.locator('.pw-card-entry .pw-card-title').click();
    for (const key of ['5', 'Control+t', 'Control+b', 'Alt+h', 'Alt+Enter']) await page.keyboard.press(key);
    assert.equal(await page.locator('.qx-quick-tf').count(), 0);
    assert.equal(await page.locator('.qx-tab').count(), 1);
    assert.equal(await page.locator('[data-panel="watchlist"]').count(), watchlist);
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    // Closed, the same keys reach the workspace again.
    await page.keyboard.press('5');
    await page.locator('.qx-quick-tf').waitFor();
    assert.equal(commands.count('save_trade_plan'), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('an indicator reference', () => {
  it('opens RSI from its legend as an advanced rule judged at bar close, once per bar, crossing above 30', async () => {
    const rsi = { instanceId: 'rsi', kind: 'RSI', visible: true, params: { period: 14, source: 'close' } };
    const { page, commands, problems } = await openPane(NVDA, { indicators: [rsi] });
    await page.locator('.qx-legend-row[data-instance="rsi"] .qx-legend-title').click({ button: 'right' });
    await page.locator('.qx-ctx-menu').getByText('Add to trade plan').click();
    const dialog = bench(page);
    await dialog.waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Indicators & drawings' }).getAttribute('aria-pressed'), 'true');
    const test = dialog.locator('.pw-card-entry .plan-test');
    assert.equal(await test.getByRole('combobox', { name: 'Compare' }).inputValue(), 'indicator:rsi_14_close:value');
    assert.equal(await test.getByRole('combobox', { name: 'Comparison' }).inputValue(), 'CROSS_UP');
    assert.equal(await test.getByRole('combobox', { name: 'Target' }).inputValue(), 'number');
    assert.equal(await test.getByRole('spinbutton', { name: 'Target · Value' }).inputValue(), '30');
    const setting = (name) => dialog.getByRole('combobox', { name, includeHidden: true }).inputValue();
    assert.equal(await setting('Evaluate'), 'ON_BAR_CLOSE');
    assert.equal(await setting('Frequency'), 'ONCE_PER_BAR');

    await dialog.getByRole('button', { name: 'Save plan' }).click();
    await until(() => lastSave(commands) !== null, 'the save');
    const { plan } = lastSave(commands);
    assert.deepEqual(plan.logic, { type: 'CROSS_UP', left: { ref: 'indicator:rsi_14_close:value' }, right: { value: 30 } });
    assert.equal(plan.evaluationMode, 'ON_BAR_CLOSE');
    assert.deepEqual(plan.triggerPolicy, { repeat: 'ONCE_PER_BAR' });
    // Stored, the plan offers its chart instead of templates; the chart replaces the dialog.
    await dialog.locator('.pw-view-chart').waitFor();
    assert.equal(await dialog.locator('.pw-templates-toggle').count(), 0);
    await dialog.getByRole('button', { name: 'View chart' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.qx-legend-row[data-instance="rsi"]').waitFor();
    const [stored] = await listPlans(page);
    await inPage(page, (p, [id, revision]) => p.invoke('delete_trade_plan', { id, revision }), [stored.plan.id, stored.revision]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('saving, rearming and deleting', () => {
  it('moves a plan to a crypto pair, and shows the core refusals of save, rearm and delete in the error line', async () => {
    const { page, commands, problems } = await openPane(NVDA);
    await page.getByRole('button', { name: 'New Trade Plan' }).click();
    const dialog = bench(page);
    await dialog.waitFor();
    // An entry above 1 fires at the pair's first tick; the stop far below keeps it open.
    await dialog.getByRole('combobox', { name: 'Entry trigger' }).selectOption('GT');
    await field(dialog, 'Entry price').fill('1');
    await field(dialog, 'Shares').fill('2');
    await dialog.locator('.pw-stop-toggle input').check();
    assert.equal(await field(dialog, 'Stop price').inputValue(), '0.9');
    await dialog.locator('.pw-collapsible summary').click();
    const adjustment = dialog.getByRole('combobox', { name: 'Adjustment' });
    await adjustment.waitFor();
    const lastRung = dialog.locator('.pw-ladder-item.kind-last');
    assert.equal(await lastRung.count(), 1);
    await dialog.getByRole('combobox', { name: 'Symbol' }).selectOption(BTC);
    await adjustment.waitFor({ state: 'detached' });
    // The chart's last close was NVDA's: it does not price the pair.
    assert.equal(await lastRung.count(), 0);
    assert.equal(await dialog.locator('.pw-symbol-pill').innerText(), 'BTCUSDT · BRIDGE');
    await dialog.getByRole('combobox', { name: 'Timeframe' }).selectOption('1m');
    // The source's sessions and the symbol's drawings follow the plan, not the chart; a new
    // plan asks the core for the account profile once.
    const sent = (cmd, match) => commands.calls.some((c) => c.cmd === cmd && match(c.args ?? {}));
    await until(() => sent('plan_sessions', (a) => a.symbol === NVDA && a.timeframe === '1h'), 'the sessions of the chart');
    await until(() => sent('plan_sessions', (a) => a.symbol === BTC && a.timeframe === '1h'), 'the sessions of the pair');
    await until(() => sent('plan_sessions', (a) => a.symbol === BTC && a.timeframe === '1m'), 'the sessions of the new timeframe');
    await until(() => sent('list_drawings', (a) => a.symbolId === BTC), 'the drawings of the pair');
    assert.equal(commands.count('get_plan_account_profile'), 1);

    // Edited in advanced mode the lone entry test becomes a group of one, which quick mode still shows.
    await dialog.getByRole('button', { name: 'Indicators & drawings' }).click();
    await dialog.locator('.pw-card-entry .plan-test').getByRole('spinbutton', { name: 'Target · Value' }).fill('2');
    await dialog.getByRole('button', { name: 'Quick price' }).click();
    assert.equal(await dialog.getByRole('combobox', { name: 'Entry trigger' }).inputValue(), 'GT');
    assert.equal(await field(dialog, 'Entry price').inputValue(), '2');

    await dialog.getByRole('button', { name: 'Save plan' }).click();
    await until(() => lastSave(commands) !== null, 'the save');
    assert.deepEqual(lastSave(commands).plan.logic, { op: 'AND', conditions: [{ type: 'GT', left: { ref: 'price:last' }, right: { value: 2 } }] });
    assert.equal(lastSave(commands).plan.scope.symbol, BTC);
    assert.equal(lastSave(commands).plan.scope.adjustment, 'NONE');

    // The plan fires on the pair's live bars; the dialog follows the stored state.
    // The fill waits for the monitor to arm and for the bridge's next poll, both slow on a busy machine.
    const banner = dialog.locator('.pw-managing-banner');
    await banner.waitFor({ timeout: 90_000 });
    assert.match(await banner.innerText(), /^Position active \(2 BTC @ [\d.]+\)\. Use Rearm to replace rules\.$/);
    const error = dialog.locator('.plan-error');
    const save = dialog.getByRole('button', { name: 'Save plan' });
    const rearm = dialog.getByRole('button', { name: 'Rearm' });

    // Another window saves the plan meanwhile: this dialog's revision is stale.
    const [stored] = await listPlans(page);
    await inPage(page, (p, s) => p.invoke('save_trade_plan', { plan: s.plan, expectedRevision: s.revision, restart: false }), stored);
    const CHANGED = 'invalid storage input: The plan changed in another window. Reopen it to edit.';
    await field(dialog, 'Qty (BTC)').fill('3');
    await save.click();
    await until(async () => (await error.innerText().catch(() => '')) === CHANGED, 'the save refusal');
    await field(dialog, 'Qty (BTC)').fill('2');
    await error.waitFor({ state: 'detached' });
    await rearm.click();
    await until(async () => (await error.innerText().catch(() => '')) === CHANGED, 'the rearm refusal');
    const del = dialog.locator('.pw-btn-danger');
    assert.equal(await del.innerText(), 'Delete');
    await del.click();
    assert.equal(await del.innerText(), 'Confirm delete');
    await del.click();
    await until(async () => (await error.innerText().catch(() => '')) === CHANGED, 'the delete refusal');
    assert.equal((await listPlans(page)).length, 1);
    await screenshot(page, 'plan-workbench-refusal-en');

    // Reopened from the side panel it holds the current revision.
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Trade Desk', exact: true }).click();
    await page.locator(`.qx-plan-card[data-plan-id="${stored.plan.id}"]`).click();
    await dialog.waitFor();
    await banner.waitFor();

    // New levels on a fired entry need a rearm; the rearm itself goes through.
    await field(dialog, 'Stop price').fill('0.5');
    await save.click();
    await until(async () => (await error.count()) > 0, 'the refusal');
    assert.equal(await error.innerText(), 'invalid storage input: An entry has fired. Rearm the plan explicitly to replace its active SL/TP groups.');
    const saves = commands.count('save_trade_plan');
    await rearm.click();
    await until(() => commands.count('save_trade_plan') === saves + 1, 'the rearm');
    assert.equal(lastSave(commands).restart, true);
    await error.waitFor({ state: 'detached' });
    await until(async () => (await listPlans(page))[0].plan.stopLoss?.value === 0.5, 'the rearmed plan');

    // Deleting takes two presses and closes the dialog.
    await del.click();
    await del.click();
    await dialog.waitFor({ state: 'detached' });
    await until(async () => (await listPlans(page)).length === 0, 'the deletion');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('a stored plan', () => {
  it('opens from the side panel in advanced mode and names the drawings it cannot find', async () => {
    const { page, commands, problems } = await openPane(NVDA);
    const plan = {
      id: 'wb-missing', name: 'Missing line', enabled: true, scope: { symbol: NVDA, timeframe: '1h', adjustment: 'NONE' }, side: 'LONG',
      evaluationMode: 'ON_TICK', exitMode: 'TOUCH', triggerPolicy: { repeat: 'ONCE' },
      logic: { type: 'TOUCH', left: { ref: 'price:last' }, right: { value: 720 } }, initialQty: 1, scaleIns: [],
      stopLoss: { ref: 'drawing:wb-gone:main' }, takeProfits: [], thesis: '', tags: [], sound: 'default',
    };
    await inPage(page, (p, plan) => p.invoke('save_trade_plan', { plan, expectedRevision: null, restart: false }), plan);
    await page.getByRole('button', { name: 'Trade Desk', exact: true }).click();
    const card = page.locator('.qx-plan-card[data-plan-id="wb-missing"]');
    await card.waitFor();
    // The side panel reads the profile again when its plan count changes: let that settle first.
    let profiles = -1;
    while (profiles !== commands.count('get_plan_account_profile')) {
      profiles = commands.count('get_plan_account_profile');
      await page.waitForTimeout(500);
    }
    const refreshes = commands.count('list_trade_plans');
    await card.click();
    const dialog = bench(page);
    await dialog.waitFor();
    // A stored plan keeps its own account; the plan list is read again at once.
    await until(() => commands.count('list_trade_plans') > refreshes, 'the refresh on open');
    assert.equal(await dialog.getByRole('button', { name: 'Indicators & drawings' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await dialog.getByRole('combobox', { name: 'Stop loss' }).inputValue(), 'drawing:wb-gone:main');
    await dialog.locator('.pw-status-note', { hasText: 'Missing drawing · 1' }).waitFor();
    assert.equal(commands.count('get_plan_account_profile'), profiles);
    assert.equal(await dialog.locator('.pw-templates-toggle').count(), 0);
    assert.equal(await dialog.getByRole('button', { name: 'Rearm' }).count(), 0);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    const [stored] = await listPlans(page);
    await inPage(page, (p, [id, revision]) => p.invoke('delete_trade_plan', { id, revision }), [stored.plan.id, stored.revision]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('says the market data is unavailable only when its feed failed, not while the feed waits for live bars', async () => {
    const named = ['LIVE', 'CONNECTING', 'IDLE', 'CLOSED', 'WAITING', 'STALE', 'REVIEW_PRICE_BASIS', 'UNSUPPORTED_REFERENCE'];
    const cases = [
      // History loads but every live poll fails: the feed is subscribed and waits.
      { id: 'wb-waiting', timeframe: '1w', refusal: 'live', feed: (s) => s === 'WAITING', card: 'Waiting', note: 'Waiting for market data.' },
      // Not even the history loads: the feed's market loop fails and retries.
      { id: 'wb-down', timeframe: '4h', refusal: 'all', feed: (s) => typeof s === 'string' && s !== '' && !named.includes(s), card: 'No data', note: 'Market data unavailable.' },
      // A feed running as it should has nothing to note, open market or closed.
      { id: 'wb-quiet', timeframe: '1d', refusal: null, feed: (s) => s === 'LIVE' || s === 'CLOSED', card: null, note: null },
    ];
    for (const c of cases) if (c.refusal) bridge.refusals.set(`${NVDA} ${c.timeframe}`, c.refusal);
    const { page, problems } = await openPane(NVDA);
    try {
      for (const c of cases) {
        const plan = {
          id: c.id, name: c.id, enabled: true, scope: { symbol: NVDA, timeframe: c.timeframe, adjustment: 'NONE' }, side: 'LONG',
          evaluationMode: 'ON_BAR_CLOSE', exitMode: 'TOUCH', triggerPolicy: { repeat: 'ONCE' },
          logic: { type: 'GT', left: { ref: 'bar:close' }, right: { value: 900 } }, initialQty: 1, scaleIns: [],
          stopLoss: { value: 600 }, takeProfits: [], thesis: '', tags: [], sound: 'default',
        };
        await inPage(page, (p, plan) => p.invoke('save_trade_plan', { plan, expectedRevision: null, restart: false }), plan);
      }
      const feeds = async () => Object.fromEntries((await listPlans(page)).map((r) => [r.plan.id, r.feedStatus]));
      await until(async () => {
        const now = await feeds();
        return cases.every((c) => c.feed(now[c.id]));
      }, 'each feed in its state', 60_000);

      await page.getByRole('button', { name: 'Trade Desk', exact: true }).click();
      for (const c of cases) {
        const card = page.locator(`.qx-plan-card[data-plan-id="${c.id}"]`);
        if (c.card) await card.locator('.qx-pc-status', { hasText: c.card }).waitFor();
        else await card.waitFor();
        await card.click();
        const dialog = bench(page);
        await dialog.waitFor();
        const notes = dialog.locator('.pw-status-note');
        if (c.note) await notes.filter({ hasText: c.note }).waitFor();
        if (c.id === 'wb-waiting') await screenshot(page, 'plan-workbench-waiting-feed');
        assert.deepEqual(await notes.allInnerTexts(), c.note ? [c.note] : [], c.id);
        await dialog.getByRole('button', { name: 'Close' }).click();
        await dialog.waitFor({ state: 'detached' });
      }
      assert.deepEqual(problems, []);
    } finally {
      for (const stored of await listPlans(page)) {
        await inPage(page, (p, [id, revision]) => p.invoke('delete_trade_plan', { id, revision }), [stored.plan.id, stored.revision]);
      }
      bridge.refusals.clear();
      await page.close();
    }
  });
});
