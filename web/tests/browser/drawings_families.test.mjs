// Drawings on a real chart engine in Debian's Chromium: for each family of tools a person
// picks the tool, clicks the anchors with the mouse, grabs a handle and drags it, then
// undoes and redoes the edit. The host sees each step under a rising revision, and a
// screenshot of every family is kept for a person to look at. The engine's own marks are
// shown too: market-structure overlays, trade-plan lines dragged with the mouse and
// signal markers. Chart sessions cannot serve bars yet, so the harness page is served by
// a loopback static server.

import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { build } from 'vite';
import { launchChromium } from './harness.mjs';
import { startStaticServer, WEB_DIR } from './chart_static.mjs';

const HARNESS_OUT = join(WEB_DIR, '..', 'build', 'drawings-harness');
const SHOTS = process.env.ORVEX_SCREENSHOTS ?? join(WEB_DIR, '..', 'build', 'screenshots');

let server;
let browser;
let page;
const pageErrors = [];

before(async () => {
  await build({
    configFile: false,
    root: join(WEB_DIR, 'chart-engine', 'drawings', 'harness'),
    base: '/',
    logLevel: 'warn',
    build: { outDir: HARNESS_OUT, emptyOutDir: true, assetsInlineLimit: 0 },
  });
  server = await startStaticServer({ '/': HARNESS_OUT });
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1200, height: 720 } });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => window.__drawings !== undefined);
  // Two frames: one lays the chart out, the next has drawn it.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

/** The main plot's rectangle in page pixels. */
const plot = () => page.evaluate(() => window.__drawings.engine.getLayout().plotRect);

/** A point at fractions of the plot's width and height. */
async function at(fx, fy) {
  const r = await plot();
  return { x: Math.round(r.x + fx * r.width), y: Math.round(r.y + fy * r.height) };
}

const state = () =>
  page.evaluate(() => {
    const h = window.__drawings;
    return {
      drawings: h.controller.getDrawings().map((d) => ({ id: d.id, kind: d.kind, revision: d.revision, anchors: d.anchors })),
      persisted: h.persisted.map((a) => ({ type: a.type, id: a.drawing?.id ?? a.drawingId, revision: a.drawing?.revision, expected: a.expectedRevision, restore: a.restore })),
      selected: h.controller.getSelectedDrawing()?.id ?? null,
    };
  });

async function reset() {
  await page.evaluate(() => {
    const h = window.__drawings;
    h.controller.loadDrawings([]);
    h.persisted.length = 0;
    h.engine.invalidate(15);
  });
}

async function draw(kind, points) {
  await page.evaluate((k) => window.__drawings.engine.setActiveDrawingTool(k), kind);
  if (kind === 'Brush' || kind === 'Highlighter') {
    // A freehand stroke: one press, a path of moves, one release.
    const [first, ...rest] = points;
    const p0 = await at(...first);
    await page.mouse.move(p0.x, p0.y);
    await page.mouse.down();
    for (const q of rest) {
      const p = await at(...q);
      await page.mouse.move(p.x, p.y, { steps: 8 });
    }
    await page.mouse.up();
    points = [];
  }
  for (const [fx, fy] of points) {
    const p = await at(fx, fy);
    await page.mouse.move(p.x, p.y, { steps: 2 });
    await page.mouse.down();
    await page.mouse.up();
  }
  const s = await state();
  const d = s.drawings.at(-1);
  assert.equal(d?.kind, kind, `${kind} was added`);
  return d;
}

async function dragHandle(id, handleIndex, dx, dy) {
  const handles = await page.evaluate((i) => window.__drawings.handles(i), id);
  const h = handles.find((x) => x.handleIndex === handleIndex);
  assert.ok(h, `handle ${handleIndex} of ${id} is on screen`);
  await page.mouse.move(h.x, h.y);
  await page.mouse.down();
  await page.mouse.move(h.x + dx / 2, h.y + dy / 2, { steps: 3 });
  await page.mouse.move(h.x + dx, h.y + dy, { steps: 3 });
  await page.mouse.up();
}

async function shot(name) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await mkdir(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `drawings-${name}.png`) });
}

// Each family: the kinds drawn (anchors as plot fractions), the kind whose handle is
// dragged, which handle, and by how much.
const FAMILIES = [
  {
    name: 'lines',
    kinds: [
      ['TrendLine', [[0.1, 0.6], [0.3, 0.3]]],
      ['HLine', [[0.5, 0.2]]],
      ['Ray', [[0.35, 0.7], [0.5, 0.6]]],
      ['ArrowLine', [[0.55, 0.8], [0.7, 0.65]]],
      ['InfoLine', [[0.72, 0.4], [0.85, 0.3]]],
      ['VLine', [[0.9, 0.5]]],
    ],
    drag: ['TrendLine', 1, 40, 60],
  },
  {
    name: 'channels',
    kinds: [
      ['Channel', [[0.1, 0.6], [0.4, 0.4], [0.4, 0.6]]],
      ['Pitchfork', [[0.5, 0.65], [0.7, 0.3], [0.75, 0.6]]],
    ],
    drag: ['Channel', 2, 0, 40],
  },
  {
    name: 'fib-gann',
    kinds: [
      ['Fib', [[0.05, 0.75], [0.25, 0.25]]],
      ['FibExtension', [[0.3, 0.7], [0.4, 0.4], [0.45, 0.6]]],
      ['GannFan', [[0.6, 0.8], [0.75, 0.5]]],
      ['FibTimeZone', [[0.8, 0.3], [0.83, 0.3]]],
    ],
    drag: ['Fib', 0, 30, 30],
  },
  {
    name: 'shapes',
    kinds: [
      ['Rect', [[0.05, 0.3], [0.25, 0.5]]],
      ['Ellipse', [[0.3, 0.3], [0.45, 0.55]]],
      ['Triangle', [[0.5, 0.6], [0.6, 0.3], [0.7, 0.6]]],
      ['Circle', [[0.82, 0.45], [0.88, 0.4]]],
      ['Brush', [[0.1, 0.8], [0.2, 0.7], [0.3, 0.85], [0.4, 0.75]]],
      ['Highlighter', [[0.55, 0.85], [0.75, 0.8]]],
    ],
    drag: ['Rect', 5, 50, 0],
  },
  {
    name: 'patterns',
    kinds: [
      ['XABCD', [[0.05, 0.7], [0.12, 0.3], [0.2, 0.55], [0.28, 0.35], [0.36, 0.65]]],
      ['HeadShoulders', [[0.42, 0.7], [0.47, 0.45], [0.52, 0.65], [0.58, 0.3], [0.64, 0.65], [0.7, 0.45], [0.76, 0.7]]],
      ['ABCD', [[0.8, 0.7], [0.84, 0.4], [0.88, 0.55], [0.93, 0.25]]],
    ],
    drag: ['XABCD', 4, 20, -40],
  },
  {
    name: 'studies',
    kinds: [
      ['Regression', [[0.05, 0.5], [0.35, 0.5]]],
      ['Schiff', [[0.4, 0.6], [0.55, 0.3], [0.6, 0.55]]],
      ['SineLine', [[0.7, 0.5], [0.76, 0.35]]],
      ['TrendAngle', [[0.8, 0.7], [0.9, 0.5]]],
    ],
    drag: ['TrendAngle', 1, -40, 30],
  },
  {
    name: 'annotations',
    kinds: [
      ['Callout', [[0.1, 0.6], [0.2, 0.35]]],
      ['PriceLabel', [[0.4, 0.5]]],
      ['Text', [[0.6, 0.4]]],
      ['FlagMark', [[0.8, 0.6]]],
    ],
    drag: ['Callout', 1, 60, -30],
  },
  {
    name: 'positions-measures',
    kinds: [
      ['LongPosition', [[0.1, 0.5]]],
      ['ShortPosition', [[0.35, 0.4]]],
      ['Measure', [[0.6, 0.6], [0.7, 0.35]]],
      ['DateRange', [[0.75, 0.7], [0.9, 0.7]]],
    ],
    drag: ['LongPosition', 1, 0, -40],
  },
  {
    name: 'vwap-profile',
    kinds: [
      ['AnchoredVWAP', [[0.2, 0.5]]],
      ['FixedRangeVP', [[0.45, 0.5], [0.7, 0.5]]],
    ],
    drag: ['AnchoredVWAP', 0, -60, 0],
  },
];

describe('drawing families', () => {
  it('uses the drawing controller the engine created, with no attaching by the host', async () => {
    const owned = await page.evaluate(() => window.__drawings.engine.drawings === window.__drawings.controller);
    assert.equal(owned, true);
  });

  for (const family of FAMILIES) {
    it(`${family.name}: draws, selects, drags a handle, undoes and redoes`, async () => {
      await reset();
      const made = {};
      for (const [kind, points] of family.kinds) made[kind] = await draw(kind, points);
      for (const d of Object.values(made)) assert.equal(d.revision, 1, `${d.kind} starts at revision 1`);
      await shot(family.name);

      const [kind, handle, dx, dy] = family.drag;
      const target = made[kind];
      // Select it by clicking its handle without moving: nothing is stored for that.
      const before = await state();
      const h = (await page.evaluate((i) => window.__drawings.handles(i), target.id)).find((x) => x.handleIndex === handle);
      await page.mouse.move(h.x, h.y);
      await page.mouse.down();
      await page.mouse.up();
      const selected = await state();
      assert.equal(selected.selected, target.id);
      assert.equal(selected.persisted.length, before.persisted.length, 'a click without a move stores nothing');

      await dragHandle(target.id, handle, dx, dy);
      const dragged = await state();
      const moved = dragged.drawings.find((d) => d.id === target.id);
      assert.equal(moved.revision, 2);
      assert.notDeepEqual(moved.anchors, target.anchors, 'the drag changed the anchors');
      assert.deepEqual(dragged.persisted.at(-1), { type: 'UPSERT', id: target.id, revision: 2, expected: 1, restore: undefined });
      await shot(`${family.name}-dragged`);

      assert.equal(await page.evaluate(() => window.__drawings.engine.undoDrawing()), true);
      const undone = await state();
      const back = undone.drawings.find((d) => d.id === target.id);
      assert.equal(back.revision, 3);
      assert.deepEqual(back.anchors, target.anchors, 'undo restores the anchors');
      assert.deepEqual(undone.persisted.at(-1), { type: 'UPSERT', id: target.id, revision: 3, expected: 2, restore: undefined });

      assert.equal(await page.evaluate(() => window.__drawings.engine.redoDrawing()), true);
      const redone = await state();
      const again = redone.drawings.find((d) => d.id === target.id);
      assert.equal(again.revision, 4);
      assert.deepEqual(again.anchors, moved.anchors, 'redo replays the drag');
      assert.deepEqual(pageErrors, []);
    });
  }
});

/** Minute bars that trend in steps with a jump every 17 bars, so that gaps, swings and
 *  breaks of structure all occur. */
function steppedBars() {
  const t0 = Date.UTC(2026, 0, 5, 9, 0);
  const out = [];
  let mid = 100;
  for (let i = 0; i < 160; i++) {
    mid += Math.sin(i / 7) * 0.9 + (i % 17 === 0 ? (i % 34 === 0 ? 3.5 : -3.5) : 0);
    const open = mid - Math.cos(i / 2) * 0.6;
    const close = mid + Math.cos(i / 2) * 0.6;
    out.push({ time: t0 + i * 60_000, open, high: Math.max(open, close) + 0.4, low: Math.min(open, close) - 0.4, close, volume: 100 + (i % 5) * 20 });
  }
  return out;
}

describe("the engine's own marks", () => {
  it('computes and draws fair value gaps and market structure from the bars', async () => {
    await reset();
    const counts = await page.evaluate((bars) => {
      const e = window.__drawings.engine;
      e.setBars(bars, { resetView: true });
      const series = (key, color) => ({ valueRef: `indicator:x:${key}`, specHash: 'x', outputKey: key, label: key, plotType: 'STRUCTURE', color, lineWidth: 1.2, values: new Float64Array(0), length: 0 });
      e.setIndicators([
        { instanceId: 'fvg', kind: 'FVG', specHash: 'fvg', title: 'FVG', paneId: 'main', visible: true, params: { maxZones: 6 }, series: [series('bull', '#26a69a'), series('bear', '#ef5350')] },
        { instanceId: 'smc', kind: 'SMC', specHash: 'smc', title: 'SMC', paneId: 'main', visible: true, params: { swingLength: 3 }, series: [series('bull', '#38bdf8'), series('bear', '#f59e0b')] },
      ]);
      return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => {
        const [fvg, smc] = e.getIndicators();
        r({ gaps: fvg.structureOverlay?.zones.length ?? -1, breaks: smc.structureOverlay?.segments.length ?? -1, swings: smc.structureOverlay?.markers.length ?? -1 });
      })));
    }, steppedBars());
    assert.ok(counts.gaps > 0, `gaps: ${counts.gaps}`);
    assert.ok(counts.breaks > 0, `breaks: ${counts.breaks}`);
    assert.ok(counts.swings > 0, `swings: ${counts.swings}`);
    await shot('structure-overlays');

    // Hiding an indicator drops its overlay at the next data pass.
    const hidden = await page.evaluate(() => {
      const e = window.__drawings.engine;
      e.setIndicatorVisibility('fvg', false);
      e.setIndicators(e.getIndicators());
      return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(e.getIndicators()[0].structureOverlay === undefined))));
    });
    assert.equal(hidden, true);
    await page.evaluate(() => window.__drawings.engine.setIndicators([]));
    assert.deepEqual(pageErrors, []);
  });

  // A retracement drawn over the last bars meets the plan's label at the plot's right and
  // the bridge's trade marker: its level labels move to where they can be read.
  it('keeps fib level labels off plan labels and bridge markers', async () => {
    await reset();
    const fib = await draw('Fib', [[0.85, 0.75], [0.985, 0.25]]);
    await page.evaluate((id) => {
      const h = window.__drawings;
      const e = h.engine;
      const d = h.controller.getDrawings().find((x) => x.id === id);
      const [a0, a1] = d.anchors;
      // The stop loss on the 0.5 level, the take profit on 0.786; a long marker whose
      // label lands on the 0.236 label.
      const level = (r) => a1.price + (a0.price - a1.price) * r;
      e.setPlanLines([
        { planId: 'p1', leg: 'STOP_LOSS', price: level(0.5), label: 'SL · BTCUSDT · 5m', color: '#ef5350', dashed: true, draggable: true },
        { planId: 'p1', leg: 'TAKE_PROFIT', price: level(0.786), label: 'TP · BTCUSDT · 5m', color: '#26a69a', dashed: true, draggable: false },
      ]);
      const plot = e.getLayout().plotRect;
      const n = e.buffer.length;
      const barX = (i) => plot.x + e.timeScale.indexToCoordinate(i);
      // The bar under the labels' start: the retracement's left edge + 20 px.
      const left = Math.min(...h.handles(id).map((p) => p.x));
      let bar = n - 1;
      while (bar > 0 && barX(bar) > left + 20) bar--;
      const yLabel = plot.y + e.priceScale.priceToCoordinate(level(0.236)) - 8;
      const price = e.priceScale.coordinateToPrice(yLabel - 28 - plot.y);
      e.setBridgeStudies([], [{ time: e.buffer.timestamps[bar], price, label: 'KIT', side: 'LONG', color: '' }]);
    }, fib.id);

    // Every text written on the canvases from here on, with the box it takes.
    const texts = await page.evaluate(async () => {
      const written = [];
      const proto = CanvasRenderingContext2D.prototype;
      const original = proto.fillText;
      proto.fillText = function (text, x, y) {
        const m = this.measureText(text);
        const width = m.width;
        const left = this.textAlign === 'center' ? x - width / 2 : this.textAlign === 'right' || this.textAlign === 'end' ? x - width : x;
        written.push({ text, left, right: left + width, top: y - m.actualBoundingBoxAscent, bottom: y + m.actualBoundingBoxDescent });
        return original.call(this, text, x, y);
      };
      window.__drawings.engine.invalidate(15);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      proto.fillText = original;
      return written;
    });
    await shot('fib-beside-plan-labels');
    const levels = texts.filter((t) => /^\d(\.\d+)? \(/.test(t.text));
    const engineLabels = texts.filter((t) => /BTCUSDT|^KIT$/.test(t.text));
    assert.equal(levels.length, 7, 'all seven level labels are written');
    assert.equal(engineLabels.length, 3, 'both plan labels and the marker label are written');
    const overlapping = [];
    for (const a of levels) {
      for (const b of engineLabels) {
        if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) overlapping.push(`${a.text} under ${b.text}`);
      }
    }
    assert.deepEqual(overlapping, []);
    await page.evaluate(() => {
      const e = window.__drawings.engine;
      e.setPlanLines([]);
      e.setBridgeStudies([], []);
    });
    assert.deepEqual(pageErrors, []);
  });

  it('draws plan lines and signal markers, and drags a plan line to a new price', async () => {
    await reset();
    const setup = await page.evaluate(() => {
      const e = window.__drawings.engine;
      const n = e.buffer.length;
      const close = e.buffer.closes[n - 1];
      window.__planEvents = [];
      e.onPlanLineClick = (id) => window.__planEvents.push(['click', id]);
      e.onPlanLineDragCommit = (id, leg, price) => window.__planEvents.push(['commit', id, leg, price]);
      e.setPlanLines([
        { planId: 'p1', leg: 'ENTRY', price: close - 1, label: 'Breakout', color: '#f59e0b', dashed: true, draggable: true },
        { planId: 'p1', leg: 'STOP_LOSS', price: close - 4, label: 'Breakout', color: '#ef5350', dashed: true, draggable: true },
        { planId: 'p1', leg: 'TAKE_PROFIT', price: close + 5, label: 'Breakout', color: '#26a69a', dashed: true, draggable: false },
      ]);
      const t = (i) => e.buffer.timestamps[i];
      e.setAlertAnnotations([], [
        { time: t(n - 40), price: e.buffer.lows[n - 40] - 0.3, label: 'BUY', up: true },
        { time: t(n - 15), price: e.buffer.highs[n - 15] + 0.3, label: 'SELL', up: false },
      ]);
      return { entry: close - 1 };
    });
    await shot('plan-lines');

    const plotRect = await plot();
    const yOf = (price) => page.evaluate((p) => {
      const e = window.__drawings.engine;
      return e.getLayout().plotRect.y + e.priceScale.priceToCoordinate(p);
    }, price);
    const x = Math.round(plotRect.x + plotRect.width * 0.4);
    const y = await yOf(setup.entry);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 20, { steps: 4 });
    await page.mouse.move(x, y - 60, { steps: 4 });
    await shot('plan-line-dragging');
    await page.mouse.up();
    // A plain click on the fixed take-profit line is reported as a click.
    const tp = await yOf(setup.entry + 6);
    await page.mouse.move(x, tp);
    await page.mouse.down();
    await page.mouse.up();

    const events = await page.evaluate(() => window.__planEvents);
    assert.equal(events.length, 2);
    const [kind, id, leg, price] = events[0];
    assert.deepEqual([kind, id, leg], ['commit', 'p1', 'ENTRY']);
    assert.ok(price > setup.entry, `moved up to ${price}`);
    assert.deepEqual(events[1], ['click', 'p1']);
    // No drawing was made or selected by the plan-line drag.
    assert.deepEqual((await state()).drawings, []);
    await page.evaluate(() => {
      const e = window.__drawings.engine;
      e.setPlanLines([]);
      e.setAlertAnnotations([], []);
    });
    assert.deepEqual(pageErrors, []);
  });
});
