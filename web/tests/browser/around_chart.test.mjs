// Around the chart, against the real orvex in Chromium: the header of a multi-pane tab
// and its link picker, the readout and legend following the crosshair, compared symbols
// and their chart sessions, the price-axis menu, the bridge-study chip, the live quote,
// drawing writes in order with their recovery after a conflict, drawing pictures and
// templates moved over from an older front end, and the minute-profile session.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, inPage, instance, leaf, openShell as openSeeded, paneDoc as pane, panesReady, reshapeBridgeStudies, screenshot, scriptedBars, settle, startUiKit, tabsDoc, until } from './ui_kit.mjs';

const AAPL = BRIDGE_SYMBOLS[0].id;
const IBM = BRIDGE_SYMBOLS[1].id;
const PUFA = BRIDGE_SYMBOLS[2].id;
const CRYPTO = 'CRYPTO:BRIDGE:BTCUSDT';
const CN_OTHER = 'CN:BRIDGE:000001';

let kit;
let skipReason = null;

before(async () => {
  kit = await startUiKit();
  const probe = await kit.openPage();
  try {
    await kit.enableBridge(probe.page);
    await inPage(probe.page, (p) => p.invoke('list_drawing_templates', {}));
  } catch (e) {
    if (!/is not available yet/.test(String(e?.message ?? e))) throw e;
    skipReason = 'the core lacks the commands these cases drive';
  }
  await probe.page.close();
});

after(async () => {
  await kit?.close();
});


/** The main window in a profile of its own, with tabs and local-storage entries seeded first. */
async function openShell(t, options) {
  if (skipReason) {
    t.skip(skipReason);
    return null;
  }
  return openSeeded(kit, options);
}

/** Waits for something the test itself records (commands seen on the socket), or for an
 * answer of the core or the page when the predicate is async. */
const paneLocator = (page, paneId) => page.locator(`.qx-chart-pane[data-pane-id="${paneId}"]`);

/** The kit's bridge study has no colour of its own: the engine draws it in this cyan. */
const STUDY_CYAN = [0x22, 0xd3, 0xee];

/** In the page: whether a pane's canvases hold at least `atLeast` pixels of about `rgb`. */
function paneInk({ paneId, rgb, atLeast }) {
  const host = document.querySelector(`[data-pane-id="${paneId}"] .qx-chart-pane-canvas`);
  let n = 0;
  for (const c of host?.querySelectorAll('canvas') ?? []) {
    const ctx = c.getContext('2d');
    if (!ctx || c.width === 0 || c.height === 0) continue;
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] > 200 && Math.abs(d[i] - rgb[0]) <= 12 && Math.abs(d[i + 1] - rgb[1]) <= 12 && Math.abs(d[i + 2] - rgb[2]) <= 12) n++;
    }
  }
  return n >= atLeast;
}

/**
 * In the page: the median luminance (0 to 1) of a pane's chart in a band 40 to 70 px above
 * its bottom at its left, where a bridge's strip lies, and of its top left corner, where
 * the background shows; all canvases of the pane laid over one another.
 */
function stripAndBackground(paneId) {
  const host = document.querySelector(`[data-pane-id="${paneId}"] .qx-chart-pane-canvas`);
  const layers = [...host.querySelectorAll('canvas')].filter((c) => c.width > 0 && c.height > 0);
  const w = layers[0].width;
  const h = layers[0].height;
  const scale = w / host.getBoundingClientRect().width;
  const all = document.createElement('canvas');
  all.width = w;
  all.height = h;
  const ctx = all.getContext('2d');
  for (const c of layers) ctx.drawImage(c, 0, 0);
  const median = (x, y, bw, bh) => {
    const d = ctx.getImageData(Math.round(x * scale), Math.round(y * scale), Math.round(bw * scale), Math.round(bh * scale)).data;
    const l = [];
    for (let i = 0; i < d.length; i += 4) l.push((0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2]) / 255);
    l.sort((a, b) => a - b);
    return l[Math.floor(l.length / 2)];
  };
  const cssH = h / scale;
  return [median(12, cssH - 70, 160, 30), median(2, 2, 6, 6)];
}

describe('a multi-pane tab', () => {
  it('shows headers, one link popover at a time, readout and legend values, compare series and the axis menu', async (t) => {
    const compareSettings = [IBM, PUFA, AAPL, CN_OTHER, CRYPTO];
    const tabs = tabsDoc({ type: 'SPLIT', id: 's1', direction: 'HORIZONTAL', ratio: 0.6, first: leaf('pa'), second: leaf('pb') }, [
      pane('pa', AAPL, '1d', {
        adjustment: 'QFQ',
        compareSymbols: compareSettings,
        scaleMode: 'PERCENTAGE',
        indicators: [instance('sma', 'SMA', { period: 20 }), instance('rsi', 'RSI', { period: 14 }), instance('macd', 'MACD')],
      }),
      pane('pb', IBM, '1h', { linkGroup: 'RED', syncSymbol: true, syncCrosshair: true, syncTimeframe: false, syncViewport: false }),
    ]);
    const opened = await openShell(t, { tabs });
    if (!opened) return;
    const { page, commands } = opened;
    await panesReady(page, 2);

    // Headers: symbol, interval, status dot.
    assert.equal(await page.locator('.qx-pane-header').count(), 2);
    const a = paneLocator(page, 'pa');
    const b = paneLocator(page, 'pb');
    assert.equal(await a.locator('.qx-pane-symbol-code').innerText(), 'AAPL');
    assert.equal(await a.locator('.qx-pane-interval').inputValue(), '1d');
    assert.equal(await b.locator('.qx-link-badge').getAttribute('title'), 'Chain Link: Red (Symbol · Crosshair)');

    // One link popover at a time; Escape closes it.
    await a.locator('.qx-link-badge').click();
    assert.equal(await page.locator('.qx-link-popover').count(), 1);
    await b.locator('.qx-link-badge').click();
    assert.equal(await page.locator('.qx-link-popover').count(), 1);
    assert.equal(await b.locator('.qx-link-popover').count(), 1);
    assert.equal(await b.locator('.qx-link-flag').count(), 4);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.qx-link-popover').count(), 0);

    // Compared symbols: four of the five settings, each under a session of its own, the
    // crypto one without adjustment.
    await a.locator('.qx-legend-compare:not(.loading)').nth(3).waitFor({ timeout: 60_000 });
    assert.deepEqual(
      await a.locator('.qx-legend-compare').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-symbol'))),
      [IBM, PUFA, CN_OTHER, CRYPTO],
    );
    const compareCalls = commands.calls.filter((c) => c.cmd === 'fetch_bars_binary' && String(c.args?.sessionKey).includes(':cmp:'));
    const bySymbol = Object.fromEntries(compareCalls.map((c) => [c.args.symbolId, c.args]));
    assert.deepEqual(Object.keys(bySymbol).sort(), [CN_OTHER, CRYPTO, IBM, PUFA].sort());
    assert.equal(bySymbol[CRYPTO].adjustment, 'NONE');
    assert.equal(bySymbol[IBM].limit, 1500);
    assert.equal(bySymbol[IBM].background, true);
    assert.match(bySymbol[IBM].sessionKey, /:pa:cmp:US:NYSE:IBM$/);
    assert.equal(await a.locator(`.qx-legend-compare[data-symbol="${IBM}"].ready`).count(), 1);
    assert.equal(await a.locator(`.qx-legend-compare[data-symbol="${CRYPTO}"].error`).count(), 1);

    // Legend: one main row with its collapse pill (multi-pane), two sub-pane rows with toolbars.
    assert.equal(await a.locator('.qx-legend-main .qx-legend-row').count(), 1);
    assert.equal(await a.locator('.qx-legend-collapse').count(), 1);
    assert.equal(await a.locator('[data-sub-row]').count(), 2);
    assert.equal(await a.locator('[data-sub-toolbar="rsi"] button[aria-label="Move pane up"]').isDisabled(), true);
    assert.equal(await a.locator('[data-sub-toolbar="macd"] button[aria-label="Move pane down"]').isDisabled(), true);

    // Readout and legend values follow the crosshair.
    const canvas = a.locator('.qx-chart-pane-canvas');
    const box = await canvas.boundingBox();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.3);
    await page.waitForFunction((id) => document.querySelector(`[data-pane-id="${id}"] [data-cell="o"]`)?.textContent !== '--', 'pa');
    const first = await a.locator('[data-cell="o"]').innerText();
    const firstSma = await a.locator('[data-value-of^="sma"]').innerText();
    await page.mouse.move(box.x + box.width * 0.55, box.y + box.height * 0.3);
    await page.waitForFunction(([id, before]) => document.querySelector(`[data-pane-id="${id}"] [data-cell="o"]`)?.textContent !== before, ['pa', first]);
    assert.notEqual(await a.locator('[data-value-of^="sma"]').innerText(), firstSma);
    assert.match(await a.locator('[data-cell="v"]').getAttribute('title'), /^Reported volume /);

    // The bridge's studies give the chip its count (one study and the markers), and its
    // line is drawn over the prices in its own colour: in the pane without compared
    // symbols, whose colours could be mistaken for it.
    await a.locator('.qx-bridge-chip').waitFor({ timeout: 30_000 });
    assert.equal(await a.locator('.qx-bridge-chip').innerText(), '🐍 Py (2) ↻');
    await b.locator('.qx-bridge-chip').waitFor({ timeout: 30_000 });
    await page.waitForFunction(paneInk, { paneId: 'pb', rgb: STUDY_CYAN, atLeast: 150 }, { timeout: 10_000 });

    await screenshot(page, 'around-multi-pane');

    // The sub-pane toolbar moves a pane: the stored order follows.
    await a.locator('[data-sub-toolbar="rsi"] button[aria-label="Move pane down"]').click();
    await page.waitForFunction(() => {
      const rows = [...document.querySelectorAll('[data-pane-id="pa"] [data-sub-row]')].map((r) => r.getAttribute('data-sub-row'));
      return rows.join(',') === 'macd,rsi';
    });

    // The price-axis menu opened at the bottom-right stays inside the window.
    await page.mouse.click(box.x + box.width - 25, box.y + box.height - 45, { button: 'right' });
    const menu = page.locator('.qx-axis-ctx-menu');
    await menu.waitFor({ timeout: 5_000 });
    const m = await menu.boundingBox();
    const vp = page.viewportSize();
    assert.ok(m.x + m.width <= vp.width && m.y + m.height <= vp.height, JSON.stringify(m));
    await page.keyboard.press('Escape');
    assert.equal(await menu.count(), 0);

    // Removing a compared symbol closes its chart session; the others keep theirs.
    const closesBefore = commands.calls.filter((c) => c.cmd === 'close_chart_session').length;
    await a.locator(`.qx-legend-compare[data-symbol="${PUFA}"] button`).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-pane-id="pa"] .qx-legend-compare').length === 3);
    const closed = () => commands.calls.filter((c) => c.cmd === 'close_chart_session').slice(closesBefore).map((c) => c.args.sessionKey);
    await until(() => closed().some((k) => k.endsWith(`:cmp:${PUFA}`)), 'the compare session to close');
    assert.ok(closed().some((k) => k.endsWith(`:pa:cmp:${PUFA}`)), JSON.stringify(closed()));
    assert.ok(!closed().some((k) => k.includes(`:cmp:${IBM}`)), JSON.stringify(closed()));
    await page.close();
  });
});

describe('small panes of a 2×2 grid', () => {
  it('keep every readout item and legend value in sight, the values clear of the pane buttons', async (t) => {
    const indicators = [instance('boll', 'BOLL', { period: 20, stdDev: 2 }), instance('rsi', 'RSI', { period: 14 }), instance('macd', 'MACD')];
    const grid = { type: 'SPLIT', id: 'v', direction: 'VERTICAL', ratio: 0.5, first: { type: 'SPLIT', id: 't', direction: 'HORIZONTAL', ratio: 0.5, first: leaf('g1'), second: leaf('g2') }, second: { type: 'SPLIT', id: 'b', direction: 'HORIZONTAL', ratio: 0.5, first: leaf('g3'), second: leaf('g4') } };
    const panes = ['g1', 'g2', 'g3', 'g4'].map((id, i) => pane(id, [AAPL, IBM, PUFA, AAPL][i], ['1d', '1h', '1d', '1h'][i], { indicators }));
    const opened = await openShell(t, { tabs: tabsDoc(grid, panes) });
    if (!opened) return;
    const { page } = opened;
    await panesReady(page, 4);
    // Values written: move over each pane so every legend shows numbers, not "--".
    for (const id of ['g1', 'g2', 'g3', 'g4']) {
      const box = await paneLocator(page, id).locator('.qx-chart-pane-canvas').boundingBox();
      await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.3);
      await page.waitForFunction((pid) => [...document.querySelectorAll(`[data-pane-id="${pid}"] .qx-legend-value`)].every((v) => v.textContent !== '--'), id);
    }
    const faults = await page.evaluate(() => {
      const out = [];
      const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
      const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      for (const paneEl of document.querySelectorAll('.qx-chart-pane')) {
        const id = paneEl.getAttribute('data-pane-id');
        const stage = paneEl.querySelector('.qx-pane-stage').getBoundingClientRect();
        // The readout above the chart: each of its items whole within it.
        const readout = paneEl.querySelector('.qx-ohlc-bar').getBoundingClientRect();
        for (const item of paneEl.querySelector('.qx-ohlc-bar').children) {
          const r = item.getBoundingClientRect();
          if (r.width > 0 && !inside(r, readout)) out.push(`${id}: readout "${item.textContent.trim().slice(0, 20)}" cut off`);
        }
        const buttons = [...paneEl.querySelectorAll('.qx-legend-toolbar')].filter((b) => b.offsetParent !== null).map((b) => b.getBoundingClientRect());
        for (const v of paneEl.querySelectorAll('.qx-legend-value')) {
          const r = v.getBoundingClientRect();
          const clip = v.closest('.qx-legend-main, .qx-legend-sub').getBoundingClientRect();
          if (!inside(r, clip) || !inside(r, stage)) out.push(`${id}: "${v.textContent}" cut off`);
          if (buttons.some((b) => overlaps(r, b))) out.push(`${id}: "${v.textContent}" under the pane buttons`);
        }
      }
      return out;
    });
    await screenshot(page, 'around-grid-legends');
    assert.deepEqual(faults, []);
    await page.close();
  });
});

describe('the quote header', () => {
  it('shows the live quote, and "Source disabled" while the source is off', async (t) => {
    const opened = await openShell(t, { tabs: tabsDoc(leaf('q1'), [pane('q1', PUFA, '1d')]) });
    if (!opened) return;
    const { page } = opened;
    await panesReady(page, 1);
    // Single-pane tab: the link picker sits in the readout bar.
    assert.equal(await page.locator('.qx-pane-header').count(), 0);
    assert.equal(await page.locator('.qx-ohlc-bar .qx-link-picker.compact').count(), 1);
    const quote = page.locator('.qx-chart-quote');
    await quote.waitFor({ timeout: 60_000 });
    if ((await quote.getAttribute('data-last')) !== null) {
      assert.match(await quote.innerText(), /^Last\s+\d/);
    }
    await screenshot(page, 'around-quote-header');
    await inPage(page, (p) => p.invoke('update_provider_config', { providerId: 'bridge-cn', enabled: false, apiKey: null, clearApiKey: false, endpointUrl: null }));
    await page.close();
    try {
      const off = await openShell(t, { tabs: tabsDoc(leaf('q2'), [pane('q2', PUFA, '1d')]) });
      const box = off.page.locator('.qx-chart-quote[data-issue="DISABLED"]');
      await box.waitFor({ timeout: 60_000 });
      assert.equal(await box.innerText(), 'Last — · Source disabled');
      assert.equal(await box.getAttribute('title'), null);
      await screenshot(off.page, 'around-quote-disabled');
      await off.page.close();
    } finally {
      const back = await kit.openPage();
      await kit.enableBridge(back.page);
      await back.page.close();
    }
  });
});

/** A horizontal line drawn in pure magenta, easy to find on the canvas. */
function hline(id, price, revision = 0) {
  return {
    id,
    symbolId: AAPL,
    kind: 'HLine',
    anchors: [{ utcMs: scriptedBars(AAPL, '1d', 1)[0].time, price }],
    scaleMode: 'LINEAR',
    visibleTimeframes: [],
    style: { color: '#ff00ff', lineWidth: 3 },
    locked: false,
    revision,
  };
}

/** Where the pane's canvases show the magenta line (page coordinates), once drawn. */
async function magentaLine(page, paneId) {
  const handle = await page.waitForFunction(
    (id) => {
      const host = document.querySelector(`[data-pane-id="${id}"] .qx-chart-pane-canvas`);
      if (!host) return null;
      for (const c of host.querySelectorAll('canvas')) {
        const ctx = c.getContext('2d');
        if (!ctx || c.width === 0 || c.height === 0) continue;
        const x = Math.floor(c.width * 0.4);
        const col = ctx.getImageData(x, 0, 1, c.height).data;
        for (let y = 0; y < c.height; y++) {
          if (col[y * 4] > 230 && col[y * 4 + 1] < 40 && col[y * 4 + 2] > 230) {
            const box = c.getBoundingClientRect();
            return { x: box.left + (x / c.width) * box.width, y: box.top + ((y + 1) / c.height) * box.height };
          }
        }
      }
      return null;
    },
    paneId,
    { timeout: 20_000 },
  );
  return handle.jsonValue();
}

describe('drawing writes', () => {
  it('sends quick edits in order; after a conflict the rest is skipped, the stored drawings return and the toast names the failure', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const price = scriptedBars(AAPL, '1d', 1)[0].close;
    const seed = await kit.openPage();
    const stored = await inPage(seed.page, (p, d) => p.invoke('upsert_drawing', { drawing: d, sourceWindowId: 'seed', restore: false }), hline('h-1', price));
    await seed.page.close();
    assert.ok(stored);

    if (skipReason) return t.skip(skipReason);
    const opened = await kit.openPage({ locale: 'en-US' });
    const { page } = opened;
    // The second upsert goes out with a revision the core cannot hold: a real conflict.
    const upserts = [];
    const events = [];
    let coreError = null;
    let releaseFirst = () => undefined;
    const firstHeld = new Promise((resolve) => (releaseFirst = resolve));
    await page.routeWebSocket(/\/ipc/, (ws) => {
      const server = ws.connectToServer();
      const pending = new Map();
      ws.onMessage((msg) => {
        if (typeof msg === 'string') {
          try {
            const f = JSON.parse(msg);
            if (f.t === 'call' && f.cmd === 'upsert_drawing') {
              upserts.push(f.args);
              events.push(`send ${upserts.length}`);
              pending.set(f.id, upserts.length);
              if (upserts.length === 2) {
                f.args.expectedRevision = 999_999;
                server.send(JSON.stringify(f));
                return;
              }
            }
            if (f.t === 'call' && f.cmd === 'list_drawings') events.push('list');
          } catch {
            // Not a frame of ours to look at.
          }
        }
        server.send(msg);
      });
      server.onMessage((msg) => {
        if (typeof msg === 'string') {
          try {
            const f = JSON.parse(msg);
            const n = pending.get(f.id);
            if (n !== undefined) {
              pending.delete(f.id);
              if (f.t === 'err') coreError = typeof f.error === 'string' ? f.error : (f.error?.message ?? JSON.stringify(f.error));
              // The first answer is held until all three edits are made, so the later
              // ones are queued while it is outstanding.
              void (n === 1 ? firstHeld : Promise.resolve()).then(() => {
                events.push(`${f.t} ${n}`);
                ws.send(msg);
              });
              return;
            }
          } catch {
            // Binary or unrelated frames pass untouched.
          }
        }
        ws.send(msg);
      });
    });
    await page.context().addInitScript(
      ([doc]) => {
        if (sessionStorage.getItem('qx-test-seeded')) return;
        sessionStorage.setItem('qx-test-seeded', '1');
        // The legal documents stay accepted: this test is about something else.
        const legal = localStorage.getItem('orvex.legal.acknowledgement');
        localStorage.clear();
        if (legal) localStorage.setItem('orvex.legal.acknowledgement', legal);
        localStorage.setItem('orvex.locale.v1', 'en');
        localStorage.setItem('orvex.workspace.tabs.v1', JSON.stringify(doc));
      },
      [tabsDoc(leaf('d1'), [pane('d1', AAPL, '1d')])],
    );
    await page.reload();
    await panesReady(page, 1);
    const at = await magentaLine(page, 'd1');
    // Three quick drags of the line, each one an upsert.
    await page.mouse.click(at.x, at.y);
    for (let i = 0; i < 3; i++) {
      const y = at.y + i * 12;
      await page.mouse.move(at.x, y);
      await page.mouse.down();
      await page.mouse.move(at.x, y + 6, { steps: 2 });
      await page.mouse.move(at.x, y + 12, { steps: 2 });
      await page.mouse.up();
    }
    await until(() => upserts.length >= 1, 'the first write');
    assert.equal(upserts.length, 1, 'later edits wait for the first write');
    releaseFirst();
    const toast = page.locator('.qx-toast');
    await toast.waitFor({ timeout: 20_000 });
    assert.ok(coreError, 'the core refused the second write');
    assert.equal(await toast.innerText(), `Drawing save failed: ${coreError}`);
    // Never two at once; the third never left; the stored list was read back after the failure.
    // (The pane's own load read the list before the edits.)
    const writes = events.slice(events.indexOf('send 1'));
    assert.deepEqual(writes.slice(0, 4), ['send 1', 'ok 1', 'send 2', 'err 2']);
    assert.equal(upserts.length, 2, JSON.stringify(events));
    assert.ok(writes.slice(4).includes('list'), JSON.stringify(events));
    // The pane shows the stored line again, where the first drag left it.
    const listed = await inPage(page, (p) => p.invoke('list_drawings', { symbolId: 'US:NASDAQ:AAPL' }));
    assert.equal(listed.length, 1);
    await page.close();
  });
});

describe('drawing commits in one window', () => {
  it('reach the other pane of the same symbol without a second write', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const price = scriptedBars(AAPL, '1d', 1)[0].close;
    const seed = await kit.openPage();
    // The symbol's stored drawings: just this line (earlier cases leave theirs on AAPL).
    const old = await inPage(seed.page, (p, s) => p.invoke('list_drawings', { symbolId: s }), AAPL);
    for (const d of old) await inPage(seed.page, (p, x) => p.invoke('delete_drawing', { symbolId: x.symbolId, drawingId: x.id, sourceWindowId: 'seed' }), d);
    await inPage(seed.page, (p, d) => p.invoke('upsert_drawing', { drawing: d, sourceWindowId: 'seed', restore: false }), hline('h-2', price));
    await seed.page.close();
    const tabs = tabsDoc({ type: 'SPLIT', id: 's2', direction: 'HORIZONTAL', ratio: 0.5, first: leaf('ca'), second: leaf('cb') }, [
      pane('ca', AAPL, '1d'),
      pane('cb', AAPL, '1d'),
    ]);
    const opened = await openShell(t, { tabs });
    const { page, commands } = opened;
    await panesReady(page, 2);
    const a0 = await magentaLine(page, 'ca');
    const b0 = await magentaLine(page, 'cb');
    await page.mouse.click(a0.x, a0.y);
    await page.mouse.move(a0.x, a0.y);
    await page.mouse.down();
    await page.mouse.move(a0.x, a0.y + 20, { steps: 3 });
    await page.mouse.move(a0.x, a0.y + 40, { steps: 3 });
    await page.mouse.up();
    await until(() => commands.count('upsert_drawing') === 1, 'the write of the drag');
    await page.waitForFunction(
      ([y]) => {
        const host = document.querySelector('[data-pane-id="cb"] .qx-chart-pane-canvas');
        for (const c of host?.querySelectorAll('canvas') ?? []) {
          const ctx = c.getContext('2d');
          if (!ctx || c.width === 0) continue;
          const col = ctx.getImageData(Math.floor(c.width * 0.4), 0, 1, c.height).data;
          const box = c.getBoundingClientRect();
          for (let py = 0; py < c.height; py++) {
            if (col[py * 4] > 230 && col[py * 4 + 1] < 40 && col[py * 4 + 2] > 230) return box.top + ((py + 1) / c.height) * box.height > y + 10;
          }
        }
        return false;
      },
      [b0.y],
      { timeout: 10_000 },
    );
    assert.equal(commands.count('upsert_drawing'), 1);
    await screenshot(page, 'around-drawing-commit');
    await page.close();
  });
});

describe('pictures and templates from an older front end', () => {
  it('moves a legacy picture into the core under its SHA-256 key and legacy templates into the core for every window', async (t) => {
    if (skipReason) return t.skip(skipReason);
    // A 1x1 PNG.
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
    const key = createHash('sha256').update(png).digest('hex');
    const seed = await kit.openPage();
    const picture = {
      ...hline('img-1', scriptedBars(AAPL, '1d', 1)[0].close),
      kind: 'Image',
      style: { color: '#ffffff', lineWidth: 1, annotation: { assetKey: key, aspect: 1 } },
    };
    await inPage(seed.page, (p, d) => p.invoke('upsert_drawing', { drawing: d, sourceWindowId: 'seed', restore: false }), picture);
    await seed.page.close();

    const legacyTemplate = JSON.stringify({ style: { color: '#d4af37', lineWidth: 2 }, visibleTimeframes: [] });
    const opened = await kit.openPage({ locale: 'en-US' });
    const { page } = opened;
    await page.context().addInitScript(
      ([doc, b64, k, tpl]) => {
        if (sessionStorage.getItem('qx-test-seeded')) return;
        sessionStorage.setItem('qx-test-seeded', '1');
        // The legal documents stay accepted: this test is about something else.
        const legal = localStorage.getItem('orvex.legal.acknowledgement');
        localStorage.clear();
        if (legal) localStorage.setItem('orvex.legal.acknowledgement', legal);
        localStorage.setItem('orvex.locale.v1', 'en');
        localStorage.setItem('orvex.workspace.tabs.v1', JSON.stringify(doc));
        localStorage.setItem('orvex.drawingTemplate.v1.Fib.named.Gold', tpl);
        localStorage.setItem('orvex.drawingTemplate.v1.Fib.default', tpl);
        localStorage.setItem('orvex.drawingTemplate.v1.Ray.default', 'not a payload');
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const req = indexedDB.open('orvex-drawing-images', 1);
        req.onupgradeneeded = () => req.result.createObjectStore('images');
        req.onsuccess = () => {
          const tx = req.result.transaction('images', 'readwrite');
          tx.objectStore('images').put(new Blob([bytes], { type: 'image/png' }), k);
          tx.oncomplete = () => {
            req.result.close();
            sessionStorage.setItem('qx-idb-seeded', '1');
          };
        };
      },
      [tabsDoc(leaf('i1'), [pane('i1', AAPL, '1d')]), png.toString('base64'), key, legacyTemplate],
    );
    await page.reload();
    await page.waitForFunction(() => sessionStorage.getItem('qx-idb-seeded') === '1');
    // The seeding raced the first load: load once more so the pane finds the legacy picture.
    await page.reload();
    await panesReady(page, 1);
    await page.waitForFunction(() => localStorage.getItem('orvex.drawingTemplate.v1.Fib.default') === null, null, { timeout: 30_000 });
    assert.equal(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('orvex.drawingTemplate.')).length), 0);
    // What was moved is read back from the core, not from the recorded socket frames: either
    // load may have moved it, and a socket the first load opened just before the reload can
    // go unrecorded on a busy machine. A local key goes only after the core took its template.
    const fibTemplates = async () =>
      (await inPage(page, (p) => p.invoke('list_drawing_templates', {}))).filter((r) => r.kind === 'Fib').map((r) => r.name).sort();
    await until(async () => (await fibTemplates()).length >= 2, 'both legacy templates in the core', 60_000);
    assert.deepEqual(await fibTemplates(), ['', 'Gold']);

    // The picture: asked of the core, found only in the legacy database, moved over.
    const storedImage = () =>
      inPage(page, async (p, k) => {
        try {
          const bytes = new Uint8Array(await p.invoke('load_drawing_image', { assetKey: k }));
          return { first: bytes[0], length: bytes.length };
        } catch {
          return null;
        }
      }, key);
    // The core answers an empty body for a key it does not hold.
    await until(async () => ((await storedImage())?.length ?? 0) > 0, 'the legacy picture in the core', 60_000);
    assert.deepEqual(await storedImage(), { first: 0, length: png.length + 1 });
    await page.waitForFunction(
      (k) =>
        new Promise((resolve) => {
          const req = indexedDB.open('orvex-drawing-images', 1);
          req.onsuccess = () => {
            const get = req.result.transaction('images').objectStore('images').getKey(k);
            get.onsuccess = () => resolve(get.result === undefined);
            get.onerror = () => resolve(false);
          };
          req.onerror = () => resolve(false);
        }),
      key,
      { timeout: 10_000 },
    );

    // Another window lists what this one moved.
    const other = await kit.openPage();
    const listed = await inPage(other.page, (p) => p.invoke('list_drawing_templates', {}));
    assert.deepEqual(listed.filter((r) => r.kind === 'Fib').map((r) => r.name).sort(), ['', 'Gold']);
    await other.page.close();
    await page.close();
  });
});

describe('minute profile', () => {
  it('opens a one-minute session for a minute-based volume profile and closes it on the one-minute timeframe', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const bars = scriptedBars(IBM, '1h', 40);
    const seed = await kit.openPage();
    await inPage(
      seed.page,
      (p, d) => p.invoke('upsert_drawing', { drawing: d, sourceWindowId: 'seed', restore: false }),
      {
        id: 'vp-1',
        symbolId: IBM,
        kind: 'AnchoredVP',
        anchors: [{ utcMs: bars[5].time, price: bars[5].close }],
        scaleMode: 'LINEAR',
        visibleTimeframes: [],
        style: { color: '#ff8c00', lineWidth: 1.5, profile: { source: 'minute' } },
        locked: false,
        revision: 0,
      },
    );
    await seed.page.close();
    const opened = await openShell(t, { tabs: tabsDoc(leaf('v1'), [pane('v1', IBM, '1h')]) });
    const { page, commands } = opened;
    await panesReady(page, 1);
    const vpKey = () => commands.calls.find((c) => c.cmd === 'fetch_bars_binary' && /-vp-/.test(String(c.args?.sessionKey)))?.args;
    await until(vpKey, 'the minute feed');
    const args = vpKey();
    assert.ok(args, 'the minute feed started');
    assert.equal(args.timeframe, '1m');
    assert.equal(args.limit, 5000);
    // Switching the pane to one minute ends the feed and closes its session.
    await page.locator('.qx-tf-btn', { hasText: /^1m$/ }).click();
    const closed = () => commands.calls.some((c) => c.cmd === 'close_chart_session' && c.args?.sessionKey === args.sessionKey);
    await until(closed, 'the minute session to close');
    assert.ok(closed(), 'the minute session was closed');
    await page.close();
  });
});

/** A QXB1 payload (the core's columnar bars) of `bars`. */
function qxb1(bars) {
  const n = bars.length;
  const out = Buffer.alloc(16 + 48 * n);
  out.write('QXB1', 0, 'latin1');
  out.writeUInt32LE(1, 4);
  out.writeUInt32LE(n, 8);
  out.writeUInt32LE(0, 12);
  ['time', 'open', 'high', 'low', 'close', 'volume'].forEach((k, c) => bars.forEach((b, i) => out.writeDoubleLE(b[k], 16 + (c * n + i) * 8)));
  return out;
}

/** Reads a QXB1 payload back into bars. */
function readQxb1(bytes) {
  const b = Buffer.from(bytes);
  const n = b.readUInt32LE(8);
  const col = (c, i) => b.readDoubleLE(16 + (c * n + i) * 8);
  return Array.from({ length: n }, (_, i) => ({ time: col(0, i), open: col(1, i), high: col(2, i), low: col(3, i), close: col(4, i), volume: col(5, i) }));
}

/**
 * One-minute bars that reproduce each hourly bar exactly (open, high, low, close and
 * volume) but trade all of an hour's volume at its low: a profile folded from them puts
 * the bottom of its value area lower than one folded from the hourly bars.
 */
function minutesAtTheLows(hours) {
  const out = [];
  for (const h of hours) {
    for (let k = 0; k < 60; k++) {
      const p = k === 0 ? h.open : k === 1 ? h.high : k === 2 ? h.low : h.close;
      out.push({ time: h.time + k * 60_000, open: p, high: p, low: p, close: p, volume: k === 2 ? h.volume : 0 });
    }
  }
  return out;
}

/** In the page: the row of a pane's canvases holding the most pixels of about `rgb`. */
function inkRow({ paneId, rgb }) {
  const host = document.querySelector(`[data-pane-id="${paneId}"] .qx-chart-pane-canvas`);
  const rows = new Map();
  for (const c of host?.querySelectorAll('canvas') ?? []) {
    const ctx = c.getContext('2d');
    if (!ctx || c.width === 0 || c.height === 0) continue;
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] > 200 && Math.abs(d[i] - rgb[0]) <= 12 && Math.abs(d[i + 1] - rgb[1]) <= 12 && Math.abs(d[i + 2] - rgb[2]) <= 12) {
        const y = Math.floor(i / 4 / c.width) / (c.height / c.getBoundingClientRect().height);
        rows.set(Math.round(y), (rows.get(Math.round(y)) ?? 0) + 1);
      }
    }
  }
  let best = null;
  for (const [y, n] of rows) if (n >= 20 && (best === null || n > rows.get(best))) best = y;
  return best;
}

describe('minute profile from reproducing minutes', () => {
  it('folds one-minute bars that reproduce the hourly bars, so its value area follows where the minutes traded', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const seed = await kit.openPage();
    // The hourly bars the pane will show, as the core serves them.
    const hourly = readQxb1(
      await inPage(seed.page, async (p, s) => {
        const buf = await p.invoke('fetch_bars_binary', { symbolId: s, timeframe: '1h', limit: 200, adjustment: 'NONE', sessionKey: 'kit-hours' });
        return Array.from(new Uint8Array(buf));
      }, PUFA),
    );
    await inPage(seed.page, (p) => p.invoke('close_chart_session', { sessionKey: 'kit-hours' }));
    const n = hourly.length;
    assert.ok(n > 80, `only ${n} hourly bars`);
    const minutes = qxb1(minutesAtTheLows(hourly.slice(n - 80)));
    // Two fixed-range profiles over the same hours, each showing only the bottom of its
    // value area: magenta folds minutes, green the hourly bars.
    const profile = (id, color, extra) => ({
      id, symbolId: PUFA, kind: 'FixedRangeVP',
      anchors: [{ utcMs: hourly[n - 40].time, price: hourly[n - 40].close }, { utcMs: hourly[n - 10].time, price: hourly[n - 10].close }],
      scaleMode: 'LINEAR', visibleTimeframes: [], locked: false, revision: 0,
      style: { color: '#334155', lineWidth: 1, profile: { histogram: false, val: true, valColor: color, valWidth: 2, valDash: 'solid', ...extra } },
    });
    for (const d of [profile('vp-min', '#ff00ff', { source: 'minute' }), profile('vp-hour', '#00ff00', {})]) {
      await inPage(seed.page, (p, x) => p.invoke('upsert_drawing', { drawing: x, sourceWindowId: 'seed', restore: false }), d);
    }
    await seed.page.close();

    // The page's one-minute feed gets the minutes above in place of the bridge's own.
    const feedMinutes = async (page) => {
      await page.routeWebSocket(/\/ipc/, (ws) => {
        const server = ws.connectToServer();
        const minuteCalls = new Set();
        ws.onMessage((msg) => {
          if (typeof msg === 'string' && msg.includes('"fetch_bars_binary"')) {
            const f = JSON.parse(msg);
            if (f.args?.timeframe === '1m' && /-vp-/.test(String(f.args?.sessionKey))) minuteCalls.add(f.id);
          }
          server.send(msg);
        });
        server.onMessage((msg) => {
          if (typeof msg !== 'string') {
            const id = Number(Buffer.from(msg).readBigUInt64LE(0));
            if (minuteCalls.delete(id)) {
              const head = Buffer.alloc(8);
              head.writeBigUInt64LE(BigInt(id));
              return ws.send(Buffer.concat([head, minutes]));
            }
          }
          ws.send(msg);
        });
      });
    };
    const opened = await openShell(t, { tabs: tabsDoc(leaf('m1'), [pane('m1', PUFA, '1h')]), beforeLoad: feedMinutes });
    const { page, commands } = opened;
    await panesReady(page, 1);
    await until(() => commands.calls.some((c) => c.cmd === 'fetch_bars_binary' && /-vp-/.test(String(c.args?.sessionKey))), 'the minute feed');
    const rows = async () => [await page.evaluate(inkRow, { paneId: 'm1', rgb: [0xff, 0x00, 0xff] }), await page.evaluate(inkRow, { paneId: 'm1', rgb: [0x00, 0xff, 0x00] })];
    let got;
    await settle(async () => {
      got = await rows();
      return got[0] !== null && got[1] !== null && got[0] > got[1] + 3;
    }, 15_000, 200);
    // Screen y grows downwards: the minutes' value area reaches lower than the hours'.
    assert.ok(got[0] !== null && got[1] !== null && got[0] > got[1] + 3, `value-area bottoms at y ${JSON.stringify(got)}`);
    await screenshot(page, 'around-minute-profile');
    await page.close();
  });
});

describe('drawing templates across windows', () => {
  it('a default saved in another window styles the next drawing of that kind here', async (t) => {
    const opened = await openShell(t, { tabs: tabsDoc(leaf('t1'), [pane('t1', PUFA, '1d')]) });
    if (!opened) return;
    const { page, commands } = opened;
    await panesReady(page, 1);
    // (The page's first load, before the reload that seeded it, read them as well.)
    const reads = commands.count('list_drawing_templates');
    assert.ok(reads >= 1);

    // Another window (a detached chart) makes gold the default of horizontal lines.
    const other = await kit.openPage({ query: `windowId=qx-win-901&detached=1&symbol=${encodeURIComponent(AAPL)}&tf=1d` });
    const gold = { style: { color: '#ffd400', lineWidth: 3 }, visibleTimeframes: [] };
    await inPage(other.page, (p, json) => p.invoke('save_drawing_template', { kind: 'HLine', name: '', payloadJson: json }), JSON.stringify(gold));
    // This window hears of the change and reads the templates again.
    await until(() => commands.count('list_drawing_templates') > reads, 'the templates to reload');

    // Alt+H and a click: the new line takes the other window's default.
    const canvas = paneLocator(page, 't1').locator('.qx-chart-pane-canvas');
    const box = await canvas.boundingBox();
    await page.mouse.move(box.x + box.width * 0.4, box.y + box.height * 0.4);
    await page.keyboard.press('Alt+KeyH');
    await page.mouse.click(box.x + box.width * 0.4, box.y + box.height * 0.4);
    await until(() => commands.count('upsert_drawing') >= 1, 'the new line to be stored');
    const drawing = commands.calls.find((c) => c.cmd === 'upsert_drawing').args.drawing;
    assert.equal(drawing.kind, 'HLine');
    assert.deepEqual([drawing.style.color, drawing.style.lineWidth], ['#ffd400', 3]);
    await page.waitForFunction(paneInk, { paneId: 't1', rgb: [0xff, 0xd4, 0x00], atLeast: 200 }, { timeout: 10_000 });
    await screenshot(page, 'around-template-other-window');
    await other.page.close();
    await page.close();
  });
});

describe('bridge studies', () => {
  it('draws a study the bridge places in a sub pane in the strip under the prices', async (t) => {
    // The kit's bridge sends one study over the prices; its answer gains a second one of
    // the same points for the strip, on its way to the page.
    const addStrip = (page) =>
      reshapeBridgeStudies(page, (value) => {
        const main = value.studies[0];
        value.studies.push({ ...main, id: 'kit-strip', name: 'Kit strip', placement: 'SUB_PANE', series: main.series.map((s) => ({ ...s, color: '' })) });
      });
    for (const theme of ['dark', 'light']) {
      const opened = await openShell(t, { tabs: tabsDoc(leaf('b1'), [pane('b1', IBM, '1h')]), beforeLoad: addStrip, storage: { 'orvex.theme.v1': theme } });
      if (!opened) return;
      const { page } = opened;
      await panesReady(page, 1);
      const chip = paneLocator(page, 'b1').locator('.qx-bridge-chip');
      await chip.waitFor({ timeout: 30_000 });
      assert.equal(await chip.innerText(), '🐍 Py (3) ↻');
      await page.waitForFunction(paneInk, { paneId: 'b1', rgb: STUDY_CYAN, atLeast: 150 }, { timeout: 10_000 });
      // A strip series without a colour of its own is drawn in violet.
      await page.waitForFunction(paneInk, { paneId: 'b1', rgb: [0xa7, 0x8b, 0xfa], atLeast: 150 }, { timeout: 10_000 });
      // The strip's band (above the time axis, left of the candles' end) reads as the
      // chart's own background, not as a dark bar across a light chart.
      const [strip, background] = await page.evaluate(stripAndBackground, 'b1');
      assert.ok(Math.abs(strip - background) < 0.15, `${theme}: strip ${strip.toFixed(2)} on a background of ${background.toFixed(2)}`);
      await screenshot(page, `around-bridge-strip-${theme}`);
      await page.close();
    }
  });
});
