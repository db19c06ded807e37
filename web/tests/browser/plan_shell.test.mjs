// The shell's plan side against the real orvex in Chromium: plans saved through the
// page's bridge, plan events raised with the core's test hook in the shapes the core
// sends them, the plan banner, signals shown on a chart, plan lines dragged with the
// pointer, the workbench seeded from a pane, the position reader's refusals and the
// chart image a new signal attaches to its journal entry.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_NOW_MS, BRIDGE_SYMBOLS, inPage, leaf, openShell, paneDoc, panesReady, screenshot, split, startUiKit, tabsDoc, until as waitUntil } from './ui_kit.mjs';

const AAPL = BRIDGE_SYMBOLS[0].id;
const IBM = BRIDGE_SYMBOLS[1].id;
const PUFA = BRIDGE_SYMBOLS[2].id;
const DAY_MS = 86_400_000;

let kit;

before(async () => {
  kit = await startUiKit();
  const probe = await kit.openPage();
  await kit.enableBridge(probe.page);
  // A long position on Pufa whose stop lies above its entry, as another window left it.
  const lastDay = Math.floor(BRIDGE_NOW_MS / DAY_MS) * DAY_MS;
  await inPage(
    probe.page,
    (p, d) => p.invoke('upsert_drawing', { drawing: d, sourceWindowId: 'qx-win-77', restore: false }),
    {
      id: 'bad-long',
      symbolId: PUFA,
      kind: 'LongPosition',
      anchors: [
        { utcMs: lastDay - 20 * DAY_MS, price: 50 },
        { utcMs: lastDay - 5 * DAY_MS, price: 60 },
        { utcMs: lastDay - 5 * DAY_MS, price: 55 },
      ],
      scaleMode: 'LINEAR',
      visibleTimeframes: [],
      style: { color: '#26a69a', lineWidth: 1 },
      locked: false,
      revision: 0,
    },
  );
  await probe.page.close();
});

after(async () => {
  await kit?.close();
});

// ---- helpers ---------------------------------------------------------------------------

// The bound only decides how long a missing event takes to fail: a fresh page on a busy
// machine may need well over ten seconds before its first calls.
const until = (predicate, what, timeout = 60_000) => waitUntil(predicate, what, timeout);

const emit = (page, name, payload) => inPage(page, (p, [n, v]) => p.invoke('qx_test_emit', { name: n, payload: v }), [name, payload]);
const listPlans = (page) => inPage(page, (p) => p.invoke('list_trade_plans'));
const storedPlan = async (page, id) => (await listPlans(page)).find((r) => r.plan.id === id);
/** A round trip on the page's socket: every event emitted before it has reached the page. */
const roundTrip = (page) => inPage(page, (p) => p.invoke('qx_test_echo', { value: 1 }));
const toastText = (page) => page.locator('.qx-toast').innerText({ timeout: 200 }).catch(() => '');
const waitToast = (page, text) => until(async () => (await toastText(page)) === text, `the toast "${text}"`);

function tradePlan(over = {}) {
  return {
    id: 'plan-1',
    name: 'Breakout',
    enabled: true,
    scope: { symbol: IBM, timeframe: '1d', adjustment: 'NONE' },
    side: 'LONG',
    evaluationMode: 'ON_BAR_CLOSE',
    exitMode: 'TOUCH',
    triggerPolicy: { repeat: 'ONCE' },
    logic: { type: 'TOUCH', left: { ref: 'price:last' }, right: { value: 300 } },
    initialQty: 10,
    account: { equity: 10000, currency: 'USD', maxRiskPct: 2 },
    scaleIns: [],
    stopLoss: { value: 118 },
    takeProfits: [],
    thesis: '',
    tags: [],
    sound: 'default',
    ...over,
  };
}

const savePlan = (page, plan, expectedRevision = null) =>
  inPage(page, (p, [pl, rev]) => p.invoke('save_trade_plan', { plan: pl, expectedRevision: rev, restart: false }), [plan, expectedRevision]);

/** A "plan-signal" payload as the core writes it: the stored row id and the signal. */
function signalItem(id, over = {}) {
  return {
    id,
    signal: {
      planId: 'plan-x',
      name: 'Breakout',
      scope: { symbol: IBM, timeframe: '1h', adjustment: 'NONE' },
      side: 'LONG',
      kind: 'ENTRY',
      legId: null,
      price: 121.5,
      barTime: BRIDGE_NOW_MS - 3_600_000,
      values: {},
      atMs: BRIDGE_NOW_MS,
      references: [],
      sound: 'default',
      ...over,
    },
    notification: 'SUBMITTED',
  };
}

const paneSymbol = (page, paneId) => page.locator(`.qx-chart-pane[data-pane-id="${paneId}"]`).getAttribute('data-symbol');
const banner = (page) => page.locator('.plan-chart-banner');

// ---- cases -----------------------------------------------------------------------------

describe('the plans hook through the bridge', () => {
  it('a signal bumps the list and shows the banner; a focus reaches the main window only', async () => {
    const { page, commands } = await openShell(kit, { tabs: tabsDoc([paneDoc('pa', AAPL, '1d', { adjustment: 'NONE' })]) });
    await panesReady(page, 1);
    // A main window asks once for a pending focus, at start, before its first list (a page
    // loaded once: the shell above was loaded twice to seed its storage).
    const fresh = await kit.openPage({ context: page.context() });
    await until(() => fresh.commands.count('list_trade_plans') >= 1, 'the first plan list');
    assert.equal(fresh.commands.count('take_plan_focus'), 1);
    assert.ok(fresh.commands.names().indexOf('take_plan_focus') < fresh.commands.names().indexOf('list_trade_plans'));
    await fresh.page.close();

    const other = await kit.openPage({ query: `windowId=qx-win-901&detached=1&symbol=${encodeURIComponent(AAPL)}&tf=1d` });
    await other.page.locator('.qx-shell').waitFor({ timeout: 30_000 });
    await until(() => other.commands.count('list_trade_plans') >= 1, 'the detached window\'s list');
    assert.equal(other.commands.count('take_plan_focus'), 0);

    // "plan-signal": the list reloads and the banner names the newest signal.
    const lists = commands.count('list_trade_plans');
    await emit(page, 'plan-signal', signalItem(11));
    await banner(page).waitFor();
    assert.equal(await banner(page).getAttribute('role'), 'status');
    assert.equal(await banner(page).locator('button').first().innerText(), 'Long entry · Breakout · 121.5 ↗');
    await until(() => commands.count('list_trade_plans') > lists, 'the list after the signal');
    await banner(other.page).waitFor();
    await screenshot(page, 'plan-banner-signal-en');

    // "plan-focus" is for the main window; the detached one never takes the focus.
    const focusCalls = commands.count('take_plan_focus');
    await emit(page, 'plan-focus', null);
    await until(() => commands.count('take_plan_focus') === focusCalls + 1, 'the main window taking the focus');
    await roundTrip(other.page);
    assert.equal(other.commands.count('take_plan_focus'), 0);
    await other.page.close();

    // The banner's button shows the signal on the chart: the count of the view follows.
    await banner(page).getByRole('button', { name: 'Long entry · Breakout · 121.5 ↗' }).click();
    await until(async () => (await banner(page).innerText().catch(() => '')).startsWith('Chart signals · 1'), 'the chart-signals banner');
    assert.equal(await paneSymbol(page, 'pa'), IBM);
    await screenshot(page, 'plan-banner-view-en');
    await banner(page).getByRole('button', { name: 'Dismiss' }).click();
    await banner(page).waitFor({ state: 'detached' });
    await page.close();
  });
});

describe('signals on the chart', () => {
  it('shows a signal no pane shows on the active pane without touching its linked pane', async () => {
    const linked = { linkGroup: 'RED', syncSymbol: true, syncTimeframe: true, adjustment: 'NONE' };
    const { page } = await openShell(kit, { tabs: tabsDoc([paneDoc('pa', AAPL, '1d', linked), paneDoc('pb', AAPL, '1h', linked)]) });
    await panesReady(page, 2);
    await emit(page, 'plan-signal', signalItem(21, { scope: { symbol: IBM, timeframe: '5m', adjustment: 'NONE' } }));
    await banner(page).locator('button').first().click();
    await until(async () => (await paneSymbol(page, 'pa')) === IBM, 'the active pane on IBM');
    await panesReady(page, 2);
    assert.equal(await paneSymbol(page, 'pb'), AAPL);
    assert.match(await page.locator('.qx-chart-pane[data-pane-id="pa"] .qx-pane-header').innerText(), /5m/);
    assert.match(await page.locator('.qx-chart-pane[data-pane-id="pb"] .qx-pane-header').innerText(), /1h/);

    // A signal of what the second pane shows goes there and makes it active.
    await emit(page, 'plan-signal', signalItem(22, { scope: { symbol: AAPL, timeframe: '1h', adjustment: 'NONE' } }));
    await until(async () => (await banner(page).locator('button').first().innerText()).startsWith('Long entry'), 'the new signal');
    await banner(page).locator('button').first().click();
    await until(async () => (await page.locator('.qx-chart-pane[data-pane-id="pb"]').getAttribute('class')).includes('active'), 'the second pane active');
    assert.equal(await paneSymbol(page, 'pa'), IBM);
    await page.close();
  });

  it('seeds the workbench with the session of a plan chart view, else REGULAR on a regular-hours pane', async () => {
    const { page } = await openShell(kit, { tabs: tabsDoc([paneDoc('pa', AAPL, '5m', { adjustment: 'NONE', regularHours: true })]) });
    await panesReady(page, 1);
    const pill = page.getByRole('button', { name: 'New Trade Plan' });
    const bench = page.locator('[data-panel="plan-workbench"]');

    await emit(page, 'plan-signal', signalItem(31, { scope: { symbol: AAPL, timeframe: '5m', adjustment: 'NONE', session: 'PRE' } }));
    await banner(page).locator('button').first().click();
    await until(async () => (await banner(page).innerText().catch(() => '')).startsWith('Chart signals'), 'the plan chart view');
    await pill.click();
    await bench.waitFor();
    assert.equal(await bench.locator('select[aria-label="Sessions"]').inputValue(), 'PRE');
    await bench.getByRole('button', { name: 'Close' }).click();

    // Without the view the pane's regular hours decide.
    await banner(page).getByRole('button', { name: 'Dismiss' }).click();
    await pill.click();
    await bench.waitFor();
    assert.equal(await bench.locator('select[aria-label="Sessions"]').inputValue(), 'REGULAR');
    await page.close();
  });
});

describe('the plan banner in a 2×2 grid', () => {
  it("stands within its pane, off the other panes and the readouts, under the pane's link menu, whose Off takes a click", async () => {
    const grid = split('v', 'VERTICAL', 0.5, split('t', 'HORIZONTAL', 0.5, leaf('g1'), leaf('g2')), split('b', 'HORIZONTAL', 0.5, leaf('g3'), leaf('g4')));
    const linked = { linkGroup: 'RED', syncSymbol: true, adjustment: 'NONE' };
    const panes = [paneDoc('g1', AAPL, '1d', linked), paneDoc('g2', IBM, '1d', linked), paneDoc('g3', PUFA, '1d'), paneDoc('g4', AAPL, '1h')];
    const { page } = await openShell(kit, { tabs: tabsDoc(grid, panes) });
    await panesReady(page, 4);
    // A signal of what the top right pane shows.
    await emit(page, 'plan-signal', signalItem(51, { scope: { symbol: IBM, timeframe: '1d', adjustment: 'NONE' } }));
    await banner(page).waitFor();
    const pane = (id) => page.locator(`.qx-chart-pane[data-pane-id="${id}"]`);
    const box = await banner(page).boundingBox();
    const stage = await pane('g2').locator('.qx-pane-stage').boundingBox();
    const within = (a, b) => a.x >= b.x - 0.5 && a.y >= b.y - 0.5 && a.x + a.width <= b.x + b.width + 0.5 && a.y + a.height <= b.y + b.height + 0.5;
    const meets = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    assert.ok(within(box, stage), `the banner ${JSON.stringify(box)} within its pane's chart ${JSON.stringify(stage)}`);
    assert.ok(Math.abs(box.x + box.width / 2 - (stage.x + stage.width / 2)) <= 1, 'centred on its pane');
    for (const id of ['g1', 'g2', 'g3', 'g4']) {
      const strip = await pane(id).locator('.qx-ohlc-bar').boundingBox();
      assert.ok(!meets(box, strip), `the banner over ${id}'s readout`);
      if (id !== 'g2') assert.ok(!meets(box, await pane(id).boundingBox()), `the banner over the pane ${id}`);
    }
    await screenshot(page, 'plan-banner-grid-pane');

    // The pane's link menu opens over the banner, and its Off is the one a press reaches.
    await pane('g2').locator('.qx-link-badge').click();
    const off = pane('g2').locator('.qx-link-popover .qx-link-swatch', { hasText: 'Off' });
    await off.waitFor();
    const at = await off.boundingBox();
    const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('.qx-link-swatch')?.textContent ?? null, [at.x + at.width / 2, at.y + at.height / 2]);
    assert.equal(hit?.trim(), 'Off');
    await screenshot(page, 'plan-banner-grid-link-menu');
    await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
    await until(async () => (await pane('g2').locator('.qx-link-badge').getAttribute('title')).startsWith('Chain Link: Off'), "the pane's link group off");
    assert.equal(await banner(page).count(), 1, 'the banner stays until dismissed');
    await page.close();
  });
});

describe('the side panel and the workbench on the chart', () => {
  it('opens a plan from its card and shows its chart with the indicator it watches', async () => {
    const { page } = await openShell(kit, { tabs: tabsDoc([paneDoc('pa', AAPL, '1d', { adjustment: 'NONE' })]) });
    await savePlan(
      page,
      tradePlan({
        id: 'plan-ema',
        name: 'EMA cross',
        scope: { symbol: IBM, timeframe: '1h', adjustment: 'NONE' },
        logic: { type: 'CROSS_UP', left: { ref: 'price:last' }, right: { ref: 'indicator:ema_20_close:value' } },
        // No price lines of its own on the IBM charts of the other cases.
        stopLoss: null,
      }),
    );
    await panesReady(page, 1);
    await page.getByRole('button', { name: 'Trade Desk', exact: true }).click();
    const card = page.locator('.qx-plan-card[data-plan-id="plan-ema"]');
    await card.waitFor();
    await card.click();
    const bench = page.locator('[data-panel="plan-workbench"]');
    await bench.waitFor();
    assert.equal(await bench.locator('input[aria-label="Plan name"]').inputValue(), 'EMA cross');

    // "View chart": the workbench closes, the pane takes the plan's scope and shows its EMA.
    await bench.getByRole('button', { name: 'View chart' }).click();
    await bench.waitFor({ state: 'detached' });
    await until(async () => (await paneSymbol(page, 'pa')) === IBM, 'the pane on the plan\'s symbol');
    await panesReady(page, 1);
    await until(async () => (await page.locator('.qx-legend-title').allInnerTexts()).some((t) => /EMA/.test(t)), 'the EMA in the legend');
    assert.equal(await banner(page).locator('.plan-chart-banner-text').innerText(), 'Chart signals · 0');
    await page.close();
  });
});

describe('the journal\'s way back to a chart', () => {
  it('opens the entry\'s symbol and timeframe on the active pane only', async () => {
    const panes = [paneDoc('pa', AAPL, '1d', { adjustment: 'NONE' }), paneDoc('pb', AAPL, '1d', { adjustment: 'NONE' })];
    const { page } = await openShell(kit, { tabs: tabsDoc(panes) });
    await panesReady(page, 2);
    await inPage(page, (p, e) => p.invoke('upsert_journal_entry', { entry: e }), {
      id: 'j-jump', planId: 'plan-jump', symbol: IBM, timeframe: '1h', side: 'LONG', planName: 'Jump plan', accountSize: 10000,
      currency: 'USD', thesis: '', planSnapshot: null, executions: [], entryPrice: null, exitPrice: null, plannedSl: null,
      plannedTp: null, realizedPnl: null, accountReturnPct: null, outcome: 'OPEN', rMultiple: null, holdingHigh: null,
      holdingLow: null, deviations: [], tags: [], notes: '', snapshotDataUrl: null, openedAtMs: BRIDGE_NOW_MS, closedAtMs: null,
      updatedAtMs: BRIDGE_NOW_MS,
    });
    await page.locator('nav.qx-side-rail').getByRole('button', { name: 'Trade Desk', exact: true }).click();
    await page.getByRole('tab', { name: /^Journal/ }).click();
    await page.locator('.qx-jrn-card[data-entry="j-jump"]').click();
    await page.getByRole('button', { name: 'Open chart' }).click();
    await until(async () => (await paneSymbol(page, 'pa')) === IBM, 'the active pane on the entry\'s symbol');
    await panesReady(page, 2);
    assert.match(await page.locator('.qx-chart-pane[data-pane-id="pa"] .qx-pane-header').innerText(), /1h/);
    assert.equal(await paneSymbol(page, 'pb'), AAPL);
    assert.match(await page.locator('.qx-chart-pane[data-pane-id="pb"] .qx-pane-header').innerText(), /1d/);
    await inPage(page, (p) => p.invoke('delete_journal_entry', { id: 'j-jump' }));
    await page.close();
  });
});

describe('plan lines on a chart', () => {
  /** The price the pane offers at a height of its price axis (the create-plan button's text). */
  async function priceAt(page, y) {
    const box = await page.locator('.qx-chart-pane-canvas').boundingBox();
    await page.mouse.move(box.x + box.width - 25, y);
    const label = await page.locator('.qx-plan-price-btn').getAttribute('aria-label');
    const m = /·\s*([\d.]+)$/.exec(label ?? '');
    return m ? Number(m[1]) : Number.NaN;
  }

  /** The height of the axis where the pane reads `price`, found from two readings and refined. */
  async function heightOf(page, price) {
    const box = await page.locator('.qx-chart-pane-canvas').boundingBox();
    const y1 = box.y + box.height * 0.3;
    const y2 = box.y + box.height * 0.6;
    const [p1, p2] = [await priceAt(page, y1), await priceAt(page, y2)];
    let y = y1 + ((price - p1) * (y2 - y1)) / (p2 - p1);
    for (let i = 0; i < 20; i += 1) {
      const got = await priceAt(page, y);
      if (Math.abs(got - price) < 1e-9) return y;
      y += ((got - price) * (y2 - y1)) / (p1 - p2) / 2;
    }
    throw new Error(`no height reads ${price}`);
  }

  async function drag(page, fromY, toY) {
    const box = await page.locator('.qx-chart-pane-canvas').boundingBox();
    const x = box.x + box.width * 0.45;
    await page.mouse.move(x, fromY, { steps: 2 });
    await until(() => page.locator('.qx-chart-pane-canvas canvas').last().evaluate((c) => getComputedStyle(c).cursor === 'ns-resize').catch(() => false), 'the plan line under the pointer', 5_000).catch(() => undefined);
    await page.mouse.down();
    await page.mouse.move(x, toY, { steps: 8 });
    await page.mouse.up();
  }

  it('saves a stop dragged with the pointer, and refuses one dragged past a target', async () => {
    const { page, commands } = await openShell(kit, { locale: 'zh', tabs: tabsDoc([paneDoc('pa', IBM, '1d', { adjustment: 'NONE' })]) });
    await savePlan(page, tradePlan({ name: '突破计划', takeProfits: [{ id: 'TP1', label: 'TP1', level: { value: 135 }, sizeMode: 'PERCENT', sizeValue: 50 }, { id: 'TP2', label: 'TP2', level: { value: 140 }, sizeMode: 'REMAINING', sizeValue: 100 }] }));
    await panesReady(page, 1);
    await until(async () => (await storedPlan(page, 'plan-1')) !== undefined, 'the saved plan');

    // The axis is squeezed with the wheel until 95 is in view.
    const box = await page.locator('.qx-chart-pane-canvas').boundingBox();
    for (let i = 0; i < 30 && !((await priceAt(page, box.y + box.height * 0.85)) < 95); i += 1) {
      await page.mouse.wheel(0, 120);
    }
    const from = await heightOf(page, 118);
    const to = await heightOf(page, 95);
    await screenshot(page, 'plan-lines-before-drag-zh');
    const saves = commands.count('save_trade_plan');
    const { revision } = await storedPlan(page, 'plan-1');
    await drag(page, from, to);
    await waitToast(page, '突破计划 · 止损价 → 95');
    const saved = await storedPlan(page, 'plan-1');
    assert.deepEqual(saved.plan.stopLoss, { value: 95 });
    assert.ok(saved.revision > revision);
    // The save names the revision the line was drawn from.
    const call = commands.calls.filter((c) => c.cmd === 'save_trade_plan').at(-1);
    assert.deepEqual([call.args.expectedRevision, call.args.restart], [revision, false]);
    assert.equal(commands.count('save_trade_plan'), saves + 1);
    await screenshot(page, 'plan-lines-after-drag-zh');

    // Above the first target the order breaks: nothing is saved.
    await drag(page, await heightOf(page, 95), await heightOf(page, 137));
    await waitToast(page, '止损/止盈顺序不合法，未修改价格');
    assert.equal(commands.count('save_trade_plan'), saves + 1);
    assert.deepEqual((await storedPlan(page, 'plan-1')).plan.stopLoss, { value: 95 });

    // A press on a line without moving it opens the plan in the workbench.
    const y95 = await heightOf(page, 95);
    await page.mouse.move(box.x + box.width * 0.45, y95);
    await page.mouse.down();
    await page.mouse.up();
    const bench = page.locator('[data-panel="plan-workbench"]');
    await bench.waitFor();
    assert.equal(await bench.locator('input[aria-label="计划名称"]').inputValue(), '突破计划');
    await page.close();
  });
});

describe('the position reader', () => {
  it('refuses a position on a pane whose drawings are all hidden, and a long stop above entry', async () => {
    const { page } = await openShell(kit, { locale: 'zh', tabs: tabsDoc([paneDoc('pa', PUFA, '1d', { adjustment: 'NONE' })]) });
    await panesReady(page, 1);
    await page.locator('.qx-draw-rail').waitFor();
    const bench = page.locator('[data-panel="plan-workbench"]');
    const toolbar = page.locator('.qx-draw-toolbar');
    const fromPosition = toolbar.getByRole('button', { name: '⚡ 按此仓位创建计划' });

    // The stored position with its stop above the entry, picked in the object tree.
    await page.getByRole('button', { name: '画线对象树' }).first().click();
    await page.locator('.qx-draw-tree-row').first().waitFor();
    await page.locator('.qx-draw-tree-row').first().click();
    await toolbar.waitFor();
    await fromPosition.click();
    await waitToast(page, '做多的止损价必须低于入场价。');
    assert.equal(await bench.count(), 0);

    // With every drawing hidden the levels cannot be read from the pane.
    await page.getByRole('button', { name: '隐藏全部画线' }).click();
    await page.getByRole('button', { name: '显示全部画线' }).waitFor();
    if ((await toolbar.count()) === 0) await page.locator('.qx-draw-tree-row').first().click();
    await fromPosition.click();
    await waitToast(page, '当前窗格无法读取该仓位的价位，请检查图形和复权数据。');
    assert.equal(await bench.count(), 0);
    await page.close();
  });
});

describe('the journal image of a new signal', () => {
  it('attaches the chart to the plan\'s entry once, and nothing for a symbol no pane shows', async () => {
    const { page, commands } = await openShell(kit, { tabs: tabsDoc([paneDoc('pa', AAPL, '1d', { adjustment: 'NONE' })]) });
    await panesReady(page, 1);
    const entry = (id) => ({
      id,
      planId: 'plan-j',
      symbol: AAPL,
      timeframe: '1d',
      side: 'LONG',
      planName: 'Journal plan',
      accountSize: 10000,
      currency: 'USD',
      thesis: '',
      planSnapshot: null,
      executions: [],
      entryPrice: null,
      exitPrice: null,
      plannedSl: null,
      plannedTp: null,
      realizedPnl: null,
      accountReturnPct: null,
      outcome: 'OPEN',
      rMultiple: null,
      holdingHigh: null,
      holdingLow: null,
      deviations: [],
      tags: [],
      notes: '',
      snapshotDataUrl: null,
      openedAtMs: BRIDGE_NOW_MS,
      closedAtMs: null,
      updatedAtMs: BRIDGE_NOW_MS,
    });
    const upsert = (e) => inPage(page, (p, v) => p.invoke('upsert_journal_entry', { entry: v }), e);
    const entries = () => inPage(page, (p) => p.invoke('list_journal_entries', { limit: 50 }));
    await upsert(entry('j-1'));
    const written = () => commands.calls.filter((c) => c.cmd === 'upsert_journal_entry' && c.args.entry.snapshotDataUrl).length;

    // No pane shows IBM: no picture, no write.
    await emit(page, 'plan-signal', signalItem(41, { planId: 'plan-j', scope: { symbol: IBM, timeframe: '1d', adjustment: 'NONE' } }));
    await banner(page).waitFor();
    await roundTrip(page);
    await roundTrip(page);
    assert.equal(commands.count('list_journal_entries'), 0);

    // AAPL is on the pane: its chart lands on the plan's entry.
    await emit(page, 'plan-signal', signalItem(42, { planId: 'plan-j', scope: { symbol: AAPL, timeframe: '1d', adjustment: 'NONE' } }));
    await until(() => written() === 1, `the journal image (${commands.names().slice(-8).join(', ')})`);
    // The write was sent; the core may not have stored it yet when the list is read.
    let stored = null;
    await until(async () => {
      [stored] = (await entries()).filter((e) => e.id === 'j-1');
      return stored?.snapshotDataUrl != null;
    }, 'the stored journal image');
    assert.match(stored.snapshotDataUrl, /^data:image\/png;base64,/);

    // The same signal again writes nothing, even with an entry still waiting for a picture.
    await upsert(entry('j-2'));
    await emit(page, 'plan-signal', signalItem(42, { planId: 'plan-j', scope: { symbol: AAPL, timeframe: '1d', adjustment: 'NONE' } }));
    await roundTrip(page);
    await roundTrip(page);
    assert.equal(written(), 1);
    assert.equal((await entries()).find((e) => e.id === 'j-2').snapshotDataUrl, null);
    await page.close();
  });
});
