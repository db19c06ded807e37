// The chart engine in Debian's Chromium: a harness page built from chart-engine/harness
// draws the golden payloads the core wrote, and real pointer and wheel input drives it.
// Chart sessions cannot serve bars yet, so the page is served by a loopback static
// server instead of orvex.

import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { build } from 'vite';
import { launchChromium } from './harness.mjs';
import { FIXTURES_DIR, startStaticServer, WEB_DIR } from './chart_static.mjs';

const HARNESS_OUT = join(WEB_DIR, '..', 'build', 'chart-harness');
const SHOTS = process.env.ORVEX_SCREENSHOTS ?? join(WEB_DIR, '..', 'build', 'screenshots');

let server;
let browser;

before(async () => {
  await build({ configFile: join(WEB_DIR, 'vite.harness.config.ts') });
  server = await startStaticServer({ '/': HARNESS_OUT, '/fixtures/': FIXTURES_DIR });
  browser = await launchChromium();
  await mkdir(SHOTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openChart({ hud = false, dpr = 1 } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: dpr });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${server.origin}/?hud=${hud ? 1 : 0}`);
  await page.waitForFunction(() => window.chartHarness?.ready || window.chartHarness?.error);
  const failure = await page.evaluate(() => window.chartHarness.error ?? null);
  assert.equal(failure, null);
  // two frames: the load and the auto ranges it settles
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return { page, context, errors };
}

const state = (page) =>
  page.evaluate(() => {
    const e = window.chartHarness.engine;
    const l = e.getLayout();
    return {
      panes: l.panes.map((p) => ({ id: p.id, top: p.plotRect.y, height: p.plotRect.height })),
      plot: l.plotRect,
      axis: l.priceAxisRect,
      timeAxis: l.timeAxisRect,
      mainAuto: e.isPaneAutoScale('main'),
      spacing: e.timeScale.barSpacing,
      offset: e.timeScale.rightOffset,
      crosshair: { ...e.crosshair },
      readout: e.getCurrentReadout(),
      perf: e.getPerformanceSnapshot(),
    };
  });

/** How many pixels of the data layer carry exactly this colour. */
const nextFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** Keeps the chart as shown (scene and sprites) in the page under `name`, as device pixels. */
const keepShown = (page, name) =>
  page.evaluate(async (name) => {
    const img = new Image();
    img.src = window.chartHarness.engine.captureSnapshot();
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    (window.kept ??= {})[name] = ctx.getImageData(0, 0, c.width, c.height);
  }, name);

/** The device columns where two kept pictures differ by more than `tolerance` in some
 *  channel inside a box of device pixels, skipping the rows in `skipRows` ([from, to)). */
const changedColumns = (page, a, b, box, skipRows, tolerance = 0) =>
  page.evaluate(([a, b, box, skipRows, tolerance]) => {
    const p = window.kept[a];
    const q = window.kept[b];
    const out = new Set();
    for (let y = box.top; y < box.bottom; y++) {
      if (skipRows.some(([from, to]) => y >= from && y < to)) continue;
      for (let x = box.left; x < box.right; x++) {
        const i = (y * p.width + x) * 4;
        const d = Math.max(Math.abs(p.data[i] - q.data[i]), Math.abs(p.data[i + 1] - q.data[i + 1]), Math.abs(p.data[i + 2] - q.data[i + 2]));
        if (d > tolerance) out.add(x);
      }
    }
    return [...out].sort((m, n) => m - n);
  }, [a, b, box, skipRows, tolerance]);

/** Visible canvases and how many of them cover the whole chart. */
const canvasCensus = (page) =>
  page.evaluate(() => {
    const shown = [...document.querySelectorAll('#chart canvas')].filter((c) => getComputedStyle(c).display !== 'none');
    const scene = document.querySelector('#chart canvas[data-surface=scene]');
    return { shown: shown.length, fullSize: shown.filter((c) => c.width * c.height >= scene.width * scene.height / 2).length };
  });

const colourCount = (page, rgb) =>
  page.evaluate(([r, g, b]) => {
    const c = document.querySelector('#chart canvas[data-surface=scene]');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] === r && d[i + 1] === g && d[i + 2] === b && d[i + 3] === 255) n++;
    return n;
  }, rgb);

test('draws candles, volume and two indicators in two panes', async () => {
  const { page, context, errors } = await openChart({ hud: true });
  const s = await state(page);
  assert.deepEqual(s.panes.map((p) => p.id), ['main', 'rsi-1']);
  assert.equal(s.readout.barIndex, 299);
  assert.ok((await colourCount(page, [0x26, 0xa6, 0x9a])) > 500, 'up candles drawn');
  assert.ok((await colourCount(page, [0xef, 0x53, 0x50])) > 500, 'down candles drawn');
  assert.ok((await colourCount(page, [0xf5, 0x9e, 0x0b])) > 50, 'SMA line drawn');
  assert.ok((await colourCount(page, [0xa8, 0x55, 0xf7])) > 50, 'RSI line drawn');
  await page.mouse.move(s.plot.width * 0.6, s.panes[0].height * 0.4);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.screenshot({ path: join(SHOTS, 'chart_candles_volume_indicators.png') });
  const after = await state(page);
  assert.equal(after.crosshair.visible, true);
  assert.ok(after.readout.barIndex < 299, 'the readout follows the crosshair');
  assert.ok(after.perf.fps > 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('dragging the price axis switches to manual; a double click returns to auto', async () => {
  const { page, context } = await openChart();
  const s = await state(page);
  const x = s.axis.x + s.axis.width / 2;
  const y = s.panes[0].height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y + 40, { steps: 4 });
  await page.mouse.up();
  assert.equal((await state(page)).mainAuto, false);
  await page.screenshot({ path: join(SHOTS, 'chart_price_axis_manual.png') });
  await page.mouse.dblclick(x, y);
  await page.waitForFunction(() => window.chartHarness.engine.isPaneAutoScale('main'));
  await page.waitForFunction(() => !window.chartHarness.engine.priceScale.isAnimating);
  assert.equal((await state(page)).mainAuto, true);
  await context.close();
});

test('the wheel zooms about the pointer, dragging pans, and a time-axis double click resets', async () => {
  const { page, context } = await openChart();
  const s = await state(page);
  await page.mouse.move(s.plot.width / 2, s.panes[0].height / 2);
  await page.mouse.wheel(0, -200);
  await page.waitForFunction((old) => window.chartHarness.engine.timeScale.barSpacing > old, s.spacing);
  const zoomed = await state(page);
  assert.ok(zoomed.spacing > 9.5);
  await page.mouse.down();
  await page.mouse.move(s.plot.width / 2 + 200, s.panes[0].height / 2, { steps: 5 });
  await page.mouse.up();
  const panned = await state(page);
  assert.ok(panned.offset < zoomed.offset - 5, `dragging right reveals older bars (${zoomed.offset} → ${panned.offset})`);
  await page.mouse.dblclick(s.plot.width / 2, s.timeAxis.y + s.timeAxis.height / 2);
  await page.waitForFunction(() => window.chartHarness.engine.timeScale.barSpacing === 9.5);
  const reset = await state(page);
  assert.equal(reset.spacing, 9.5);
  assert.equal(reset.offset, 8);
  await context.close();
});

test('draws crisply at pixel ratio 2 and resizes the separator between panes', async () => {
  const { page, context } = await openChart({ dpr: 2 });
  const s = await state(page);
  const size = await page.evaluate(() => {
    const c = document.querySelector('#chart canvas[data-surface=scene]');
    return [c.width, c.height];
  });
  assert.deepEqual(size, [2560, 1440]);
  const sepY = s.panes[1].top;
  await page.mouse.move(200, sepY);
  await page.mouse.down();
  await page.mouse.move(200, sepY - 60, { steps: 4 });
  await page.mouse.up();
  const moved = await state(page);
  assert.ok(Math.abs(moved.panes[1].top - (sepY - 60)) <= 1, `separator follows the pointer (${sepY} → ${moved.panes[1].top})`);
  await page.screenshot({ path: join(SHOTS, 'chart_dpr2_resized_panes.png') });
  await context.close();
});

test('the crosshair lands on the device pixel under it and adds no full-size canvas, at ratio 1 and 2', async () => {
  for (const dpr of [1, 2]) {
    const { page, context, errors } = await openChart({ dpr });
    const s = await state(page);
    await keepShown(page, 'bare');
    const columns = new Set();
    // Positions between bars, so the magnet snaps the crosshair to bar centres that fall
    // on both halves of a CSS pixel at ratio 2.
    for (const k of [0, 1, 2, 3, 4, 5]) {
      await page.mouse.move(300 + k * 37, s.panes[0].height * 0.3);
      await nextFrames(page);
      const c = (await state(page)).crosshair;
      assert.equal(c.visible, true);
      await keepShown(page, 'cross');
      const want = Math.round(c.x * dpr);
      columns.add(want % 2);
      // Rows of the main plot far from the horizontal line, the magnet marker and labels:
      // there the only change the crosshair may make is its vertical line.
      const box = {
        top: Math.ceil((s.panes[0].top + 4) * dpr), bottom: Math.floor((s.panes[0].top + s.panes[0].height - 4) * dpr),
        left: Math.ceil(s.plot.x * dpr), right: Math.floor((s.plot.x + s.plot.width) * dpr),
      };
      const changed = await changedColumns(page, 'bare', 'cross', box, [[Math.floor((c.y - 30) * dpr), Math.ceil((c.y + 30) * dpr)]]);
      assert.deepEqual(changed, [want], `ratio ${dpr}, crosshair at ${c.x}: its line on device column ${want}`);
      assert.deepEqual(await canvasCensus(page).then((n) => n.fullSize), 1, 'one full-size canvas with the crosshair shown');
    }
    if (dpr === 2) assert.equal(columns.size, 2, 'the crosshair fell on both halves of a CSS pixel');
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('live changes to the newest bar leave the picture a full repaint would draw, up to antialiasing', async () => {
  for (const dpr of [1, 2]) {
    const { page, context, errors } = await openChart({ dpr });
    const s = await state(page);
    await page.mouse.move(s.plot.width * 0.5, s.panes[0].height * 0.5);
    // Closes that move the last-price line and label up and down inside the bar's range,
    // one past its high, then an older bar and the newest one rewritten before one frame;
    // each step gets its own frames. A step is a list of [bars from the end, fraction of
    // the bar's range].
    for (const step of [[[1, 0.2]], [[1, 0.8]], [[1, 0.5]], [[1, 1.0005]], [[1, 0.1]], [[4, 0.3], [1, 0.6]]]) {
      await page.evaluate((step) => {
        const e = window.chartHarness.engine;
        const b = e.buffer;
        for (const [back, f] of step) {
          const i = b.length - back;
          const lo = b.lows[i];
          const hi = b.highs[i];
          const close = lo + (hi - lo) * f;
          e.upsertBar({ time: b.timestamps[i], open: b.opens[i], high: Math.max(hi, close), low: lo, close, volume: b.volumes[i] });
        }
      }, step);
      await nextFrames(page);
    }
    await keepShown(page, 'live');
    await page.evaluate(() => window.chartHarness.engine.invalidate(15));
    await nextFrames(page);
    await keepShown(page, 'full');
    const whole = { top: 0, bottom: 720 * dpr, left: 0, right: 1280 * dpr };
    // Chromium antialiases a stroke under a clip a little differently from one without, so
    // edges may differ by a few levels; anything left over from an earlier frame (a stale
    // last-price line or label, an old candle body or wick) differs by far more.
    assert.deepEqual(
      await changedColumns(page, 'live', 'full', whole, [], 40), [],
      `ratio ${dpr}: device columns where the partly repainted chart differs from a full repaint`,
    );
    if (dpr === 2) await page.screenshot({ path: join(SHOTS, 'chart_live_bar_dpr2.png') });
    assert.deepEqual(errors, []);
    await context.close();
  }
});
