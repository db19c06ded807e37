// The price scale's switches (LOG, %, A for auto, ↺ for reset) against the real orvex in
// Chromium: they stand in the time axis's strip at its right end, beside the axis corner
// box, with no date written under them, in both themes, in the panes of a 2×2 grid and in
// a chart under 128 px high; they switch the scale there as their titles say; and the plot
// is the chart's to its edges: a drawing tool's press at each corner and edge, and where
// the switches stood over the plot, reaches the chart, unless a legend row stands there.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, instance, leaf, openShell, paneDoc, paneShot, panesReady, screenshot, split, startBridgeKit, tabsDoc, until, writtenTexts } from './ui_kit.mjs';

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

const STUDIES = [instance('macd', 'MACD', { fast: 12, slow: 26, signal: 9, source: 'close' }), instance('rsi', 'RSI', { period: 14, source: 'close' })];
const GRID = split('v', 'VERTICAL', 0.5, split('t', 'HORIZONTAL', 0.5, leaf('g1'), leaf('g2')), split('b', 'HORIZONTAL', 0.5, leaf('g3'), leaf('g4')));
const SYMBOLS = { g1: PUFA, g2: IBM, g3: PUFA, g4: AAPL };
const EMA = instance('ema', 'EMA', { period: 20, source: 'close' });
const GRID_PANES = [paneDoc('g1', PUFA, '1d'), paneDoc('g2', IBM, '1d'), paneDoc('g3', PUFA, '1d', { indicators: STUDIES }), paneDoc('g4', AAPL, '1h', { indicators: [EMA] })];
/** The time axis's height under the plot. */
const TIME_AXIS = 28;
/** Where the switches stood before, in from the plot's bottom right corner. */
const FORMER = { right: 6 + 40, bottom: 6 + 9 };

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 150)))));
const paneOf = (page, id) => page.locator(`.qx-chart-pane[data-pane-id="${id}"]`);
const edges = (b) => ({ left: b.x, top: b.y, right: b.x + b.width, bottom: b.y + b.height });

/**
 * A pane's chart, in page pixels, read from outside: the canvas, the plot (above the time
 * axis, left of the price axis, whose values are written 8 px into it), the switches, and
 * what the time axis writes (its dates and the corner box's mode).
 */
async function chartOf(page, id, texts) {
  const canvas = edges(await paneOf(page, id).locator('.qx-chart-pane-canvas').boundingBox());
  const mine = texts.filter((t) => t.pane === id);
  const prices = mine.filter((t) => /^[+\-−]?[\d,]+(\.\d+)?%?$/.test(t.text) && t.left > canvas.right - 90 && t.bottom < canvas.bottom - TIME_AXIS);
  const plot = { left: canvas.left, top: canvas.top, right: Math.min(...prices.map((t) => t.left)) - 8, bottom: canvas.bottom - TIME_AXIS };
  const switches = edges(await paneOf(page, id).locator('.qx-corner-btns').boundingBox());
  const axis = mine.filter((t) => t.top > plot.bottom && t.bottom <= canvas.bottom);
  return { canvas, plot, switches, dates: axis.filter((t) => t.right <= plot.right + 1), corner: axis.filter((t) => t.left >= plot.right - 1) };
}

/** The box of what a shown canvas holds painted, in page pixels, or null. */
function inked(canvas) {
  if (canvas.style.display === 'none') return null;
  const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  let [x0, y0, x1, y1] = [Infinity, Infinity, -1, -1];
  for (let y = 0; y < canvas.height; y++) {
    for (let x = 0; x < canvas.width; x++) {
      if (data[(y * canvas.width + x) * 4 + 3] === 0) continue;
      [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
    }
  }
  if (x1 < 0) return null;
  const box = canvas.getBoundingClientRect();
  const sx = box.width / canvas.width;
  const sy = box.height / canvas.height;
  return { left: box.left + x0 * sx, top: box.top + y0 * sy, right: box.left + (x1 + 1) * sx, bottom: box.top + (y1 + 1) * sy };
}

/** What is wrong with where a pane's switches stand and what the axis writes around them. */
function switchFaults(id, { canvas, plot, switches, dates, corner }) {
  const faults = [];
  if (switches.top < plot.bottom || switches.bottom > canvas.bottom) faults.push(`${id}: the switches ${JSON.stringify(switches)} outside the time axis ${plot.bottom}..${canvas.bottom}`);
  if (switches.right > plot.right + 1 || switches.right < plot.right - 8) faults.push(`${id}: the switches end at ${switches.right}, not beside the corner box at ${plot.right}`);
  if (dates.length < 1) faults.push(`${id}: the axis writes ${dates.length} dates`);
  for (const d of dates) if (d.right > switches.left - 2) faults.push(`${id}: the date "${d.text}" under the switches`);
  if (corner.length !== 1) faults.push(`${id}: the corner box writes ${JSON.stringify(corner.map((t) => t.text))}`);
  return faults;
}

describe('the price scale switches', () => {
  it('stand in the time axis at its right end, with no date under them, in a 2×2 grid at 1280×800 in both themes and in a chart under 128 px', async () => {
    const { page, problems } = await openShell(kit, { tabs: tabsDoc(GRID, GRID_PANES) });
    await page.setViewportSize({ width: 1280, height: 800 });
    const faults = [];
    for (const theme of ['dark', 'light']) {
      await page.evaluate((mode) => localStorage.setItem('orvex.theme.v1', mode), theme);
      await page.reload();
      await panesReady(page, 4);
      await paneOf(page, 'g3').locator('[data-sub-row="rsi"]').waitFor();
      await page.mouse.move(2, 2);
      const texts = await writtenTexts(page);
      for (const id of ['g1', 'g2', 'g3', 'g4']) faults.push(...switchFaults(`${theme} ${id}`, await chartOf(page, id, texts)));
      await screenshot(page, `scale-switches-grid-1280x800-${theme}`);
      await paneShot(page, 'g3', `scale-switches-grid-pane-1280x800-${theme}`);
    }
    // The crosshair over the newest bar (found from the right, past the empty space the
    // chart leaves after it, where no date is written) writes its date left of the switches.
    for (const id of ['g1', 'g4']) {
      const { plot, switches } = await chartOf(page, id, await writtenTexts(page));
      const sprite = paneOf(page, id).locator('canvas[data-surface="crosshair-time"]');
      let label = null;
      for (let x = plot.right - 4; x > plot.left && !label; x -= 6) {
        await page.mouse.move(x, (plot.top + plot.bottom) / 2);
        await frames(page);
        label = await sprite.evaluate(inked);
      }
      if (!label) faults.push(`${id}: no crosshair date written`);
      else if (label.right > switches.left - 2 || label.top < plot.bottom) faults.push(`${id}: the crosshair's date ${JSON.stringify(label)} under the switches ${JSON.stringify(switches)}`);
      await screenshot(page, `scale-switches-crosshair-${id}`);
    }
    await page.mouse.move(2, 2);
    assert.deepEqual(faults, []);

    // A chart under 128 px high, a sub-pane under its prices: the switches stay in the
    // time axis, off the sub-pane.
    const low = await openShell(kit, { tabs: tabsDoc([paneDoc('c1', PUFA, '1d', { indicators: [STUDIES[1]] })]) });
    await panesReady(low.page, 1);
    const chrome = 800 - (await low.page.locator('.qx-chart-pane-canvas').boundingBox()).height;
    await low.page.setViewportSize({ width: 1280, height: Math.round(chrome + 115) });
    await low.page.locator('[data-sub-row="rsi"]').waitFor();
    await low.page.mouse.move(2, 2);
    await frames(low.page);
    const chart = await chartOf(low.page, 'c1', await writtenTexts(low.page));
    assert.ok(chart.canvas.bottom - chart.canvas.top < 128, `the chart is ${chart.canvas.bottom - chart.canvas.top} px high`);
    assert.deepEqual(switchFaults('c1', chart), []);
    const rsi = edges(await low.page.locator('[data-sub-row="rsi"]').boundingBox());
    assert.ok(chart.switches.top >= rsi.bottom, `the switches ${JSON.stringify(chart.switches)} below RSI's row ${JSON.stringify(rsi)}`);
    await screenshot(low.page, 'scale-switches-low-chart');
    assert.deepEqual([...problems, ...low.problems], []);
    await low.page.close();
    await page.close();
  });

  it('switch the scale as their titles say, where they stand now', async () => {
    const { page, problems } = await openShell(kit, { tabs: tabsDoc([paneDoc('c1', PUFA, '1d')]) });
    await panesReady(page, 1);
    const group = page.getByRole('group', { name: 'Scale controls' });
    const log = group.locator('[title="Log scale"]');
    const pct = group.locator('[title="Percent scale"]');
    const auto = group.getByRole('button', { name: 'A', exact: true });
    const reset = group.getByRole('button', { name: 'Auto scale' });
    const active = async (b) => (await b.getAttribute('class')).split(' ').includes('active');
    const cornerBox = async () => {
      await page.mouse.move(2, 2);
      const { corner } = await chartOf(page, 'c1', await writtenTexts(page));
      return corner.map((t) => t.text).join();
    };
    assert.deepEqual([await log.innerText(), await pct.innerText(), await auto.innerText(), await reset.innerText()], ['LOG', '%', 'A', '↺']);
    assert.equal(await cornerBox(), 'AUTO');

    // Each switch turns its mode on and, pressed again, off; the corner box says which.
    for (const [button, mode] of [[log, 'LOG'], [pct, '%']]) {
      await button.click();
      await until(() => active(button), `${mode} on`);
      assert.equal(await cornerBox(), mode);
      await button.click();
      await until(async () => !(await active(button)), `${mode} off`);
      assert.equal(await cornerBox(), 'AUTO');
    }
    // A turns the price scale's auto-fit off and on; ↺ brings it back with the view.
    assert.equal(await auto.getAttribute('aria-pressed'), 'true');
    assert.match(await auto.getAttribute('title'), /^Auto-Scale: ON/);
    await auto.click();
    await until(async () => (await auto.getAttribute('aria-pressed')) === 'false', 'auto-fit off');
    assert.match(await auto.getAttribute('title'), /^Manual Scale/);
    assert.equal(await cornerBox(), 'MAN');
    await reset.click();
    await until(async () => (await auto.getAttribute('aria-pressed')) === 'true', 'auto-fit back after the reset');
    assert.equal(await cornerBox(), 'AUTO');
    assert.deepEqual(problems, []);
    await page.close();
  });

  for (const locale of ['en', 'zh']) it(`keep the chart where it is whatever the readout strip above it says, and each pane's last price and day change whole (${locale})`, async () => {
    // US intraday panes, whose strips also write the bar's session and time.
    const panes = [paneDoc('g1', AAPL, '1d'), paneDoc('g2', IBM, '1h'), paneDoc('g3', PUFA, '15m'), paneDoc('g4', AAPL, '4h')];
    const { page, problems } = await openShell(kit, { tabs: tabsDoc(GRID, panes), locale });
    await page.setViewportSize({ width: 1280, height: 800 });
    await panesReady(page, 4);
    await page.waitForFunction(() => document.querySelectorAll('.qx-chart-quote[data-last]').length === 4, null, { timeout: 30_000 });
    await frames(page);
    // Its session words may be cut short in a narrow pane, never what it is for.
    const cut = await page.evaluate(() =>
      [...document.querySelectorAll('.qx-chart-quote[data-last]')].flatMap((q) => {
        const room = q.getBoundingClientRect().right - Number.parseFloat(getComputedStyle(q).paddingRight);
        return ['.qx-chart-quote-price', '.qx-chart-quote-change']
          .filter((k) => q.querySelector(k).getBoundingClientRect().right > room + 0.5)
          .map((k) => `${q.closest('.qx-chart-pane').dataset.paneId}: ${k} "${q.querySelector(k).textContent}" cut short`);
      }),
    );
    assert.deepEqual(cut, []);
    const moved = await page.evaluate(() => {
      const panes = [...document.querySelectorAll('.qx-chart-pane')];
      const tops = () => panes.map((el) => el.querySelector('.qx-pane-stage').getBoundingClientRect().top);
      const at = tops();
      const out = [];
      const write = (how, fill) => {
        for (const el of panes) {
          const bar = el.querySelector('.qx-ohlc-bar');
          const width = (k) => Number.parseInt(getComputedStyle(bar).getPropertyValue(`--qx-readout-${k}`), 10) || 0;
          for (const k of ['o', 'h', 'l', 'c']) bar.querySelector(`[data-cell="${k}"]`).textContent = fill(width('price'), '8');
          bar.querySelector('[data-cell="v"]').textContent = fill(width('volume'), '8');
          bar.querySelector('[data-cell="session"]').textContent = fill(width('session'), 'W');
          bar.querySelector('[data-cell="chg"]').textContent = fill(7, '8');
          // The quote has its place before it comes: found by what holds it, or its own class.
          const slot = bar.querySelector('.qx-quote-slot') ?? bar.querySelector('.qx-chart-quote');
          if (!slot) {
            out.push(`${el.dataset.paneId}: no place kept for the quote`);
            continue;
          }
          kept.set(slot, kept.get(slot) ?? [...slot.childNodes]);
          slot.textContent = how === 'widest' ? `Last 88888.88 Day +88.88% · ${'Regular · Closed · '.repeat(20)}` : '';
        }
        tops().forEach((top, i) => {
          if (Math.abs(top - at[i]) > 0.5) out.push(`${panes[i].dataset.paneId} with the ${how} strip: the chart moved ${top - at[i]} px`);
        });
      };
      // What the page drew in the quote goes back after, for the page to go on with.
      const kept = new Map();
      write('widest', (n, c) => c.repeat(n));
      write('narrowest', () => '');
      for (const [slot, nodes] of kept) slot.replaceChildren(...nodes);
      return out;
    });
    assert.deepEqual(moved, []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('leave the plot to the chart: a drawing tool places its point at each corner and edge of a 2×2 pane, and where the switches stood', async (t) => {
    const { page, problems, commands } = await openShell(kit, { tabs: tabsDoc(GRID, GRID_PANES) });
    await page.setViewportSize({ width: 1280, height: 800 });
    await panesReady(page, 4);
    await paneOf(page, 'g3').locator('[data-sub-row="rsi"]').waitFor();
    await frames(page);
    const texts = await writtenTexts(page);
    const forecast = page.locator('.qx-draw-rail button[data-group="forecast"]');
    const INSET = 5;
    const rows = [];
    const faults = [];
    for (const id of ['g1', 'g4']) {
      const { plot } = await chartOf(page, id, texts);
      const xs = { left: plot.left + INSET, middle: Math.round((plot.left + plot.right) / 2), right: plot.right - INSET };
      const ys = { top: plot.top + INSET, middle: Math.round((plot.top + plot.bottom) / 2), bottom: plot.bottom - INSET };
      const points = [];
      for (const [row, y] of Object.entries(ys)) for (const [col, x] of Object.entries(xs)) if (!(row === 'middle' && col === 'middle')) points.push({ name: `${row} ${col}`, row, col, x, y });
      points.push({ name: 'where the switches stood', x: plot.right - FORMER.right, y: plot.bottom - FORMER.bottom });
      // The pane made the active one, from its readout strip, for the rail to arm its tool.
      await paneOf(page, id).locator('.qx-ohlc-symbol').click();
      for (const p of points) {
        const under = await page.evaluate(([x, y]) => {
          const el = document.elementFromPoint(x, y);
          const legend = el?.closest('.qx-legend-row, .qx-legend-toolbar, .qx-legend-pill, .qx-legend-compare');
          return legend ? `legend ${legend.className}` : (el?.className ?? 'nothing');
        }, [p.x, p.y]);
        if (under.startsWith('legend')) {
          rows.push({ pane: id, point: p.name, x: p.x, y: p.y, under, placed: '-' });
          continue;
        }
        if (under !== 'qx-chart-pane-canvas') faults.push(`${id} ${p.name}: ${under} over the plot`);
        if ((await forecast.getAttribute('aria-pressed')) !== 'true') await forecast.click();
        await until(async () => (await forecast.getAttribute('aria-pressed')) === 'true', 'the long position armed');
        const stored = commands.count('upsert_drawing');
        await page.mouse.move(p.x, p.y, { steps: 2 });
        await page.mouse.down();
        await page.mouse.up();
        const placed = await until(() => commands.count('upsert_drawing') > stored, `${id} ${p.name}: a position placed`, 5_000).then(() => true, () => false);
        const drawing = placed ? commands.calls.filter((c) => c.cmd === 'upsert_drawing').at(-1).args.drawing : null;
        if (!placed) faults.push(`${id} ${p.name}: no drawing placed`);
        else if (drawing.symbolId !== SYMBOLS[id]) faults.push(`${id} ${p.name}: placed on ${drawing.symbolId}`);
        p.anchor = drawing?.anchors[0];
        rows.push({ pane: id, point: p.name, x: p.x, y: p.y, under, placed: placed ? `${new Date(p.anchor.utcMs).toISOString().slice(0, 16)} @ ${p.anchor.price.toFixed(2)}` : 'no' });
        await page.keyboard.press('Escape');
      }
      // Each point where it was pressed: later to the right, lower down the plot.
      const at = (row, col) => points.find((p) => p.row === row && p.col === col)?.anchor;
      for (const row of Object.keys(ys)) {
        const line = ['left', 'middle', 'right'].map((col) => at(row, col)).filter(Boolean);
        for (let k = 1; k < line.length; k++) if (!(line[k].utcMs > line[k - 1].utcMs)) faults.push(`${id} ${row}: the points' times are not in order`);
      }
      for (const col of Object.keys(xs)) {
        const line = ['top', 'middle', 'bottom'].map((row) => at(row, col)).filter(Boolean);
        for (let k = 1; k < line.length; k++) if (!(line[k].price < line[k - 1].price)) faults.push(`${id} ${col}: the points' prices are not in order`);
      }
    }
    for (const r of rows) t.diagnostic(`${r.pane} ${r.point.padEnd(24)} (${r.x}, ${r.y}) ${r.under.padEnd(22)} ${r.placed}`);
    assert.ok(rows.filter((r) => r.placed !== '-').length >= 14, `points the chart took: ${rows.filter((r) => r.placed !== '-').length}`);

    // Over an indicator pane, where the switches stood in the pane with studies, the press
    // is the chart's too: it says drawing points go on the price chart.
    const { plot } = await chartOf(page, 'g3', texts);
    const spot = { x: plot.right - FORMER.right, y: plot.bottom - FORMER.bottom };
    assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.className, [spot.x, spot.y]), 'qx-chart-pane-canvas');
    await paneOf(page, 'g3').locator('.qx-ohlc-symbol').click();
    await forecast.click();
    await page.mouse.move(spot.x, spot.y, { steps: 2 });
    await page.mouse.down();
    await page.mouse.up();
    await page.locator('.qx-toast', { hasText: 'Drawing points go on the price chart only' }).waitFor({ timeout: 5_000 });
    assert.deepEqual(faults, []);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
