// What a chart pane writes stays readable, against the real orvex in Chromium: a study's
// colour that would vanish on the pane background is drawn in a shade that reads (line,
// legend swatch and value), and in the small panes of a 2×2 grid the labels on a pane
// (Fibonacci levels, plan lines, a bridge study's trade marker) keep clear of each other,
// of the legend and its buttons, and of the study strip.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BRIDGE_SYMBOLS, inPage, instance, leaf, legendsHeld, openShell as openSeeded, paneDoc as pane, paneShot, panesReady, reshapeBridgeStudies, screenshot, scriptedBars, startBridgeKit, tabsDoc, writtenTexts } from './ui_kit.mjs';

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

const paneLocator = (page, paneId) => page.locator(`.qx-chart-pane[data-pane-id="${paneId}"]`);

/** WCAG contrast of two "rgb(…)" / "#rrggbb" colours, in Node. */
function contrast(a, b) {
  const rgb = (c) => {
    const hex = /^#([0-9a-f]{6})$/i.exec(c);
    if (hex) return [0, 2, 4].map((i) => parseInt(hex[1].slice(i, i + 2), 16));
    return c.match(/[\d.]+/g).slice(0, 3).map(Number);
  };
  const lum = (c) => {
    const [r, g, bl] = rgb(c).map((v) => {
      const s = v / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

/**
 * In the page: the pixels of a pane's chart (all canvases laid over one another) inside the
 * page rectangle `area` that are grey (no hue to speak of) and stand out from the
 * background by `atLeast`: a near-white line drawn on white gives none of them.
 */
function greyInk({ paneId, area, background, atLeast }) {
  const host = document.querySelector(`[data-pane-id="${paneId}"] .qx-chart-pane-canvas`);
  const layers = [...host.querySelectorAll('canvas')].filter((c) => c.width > 0 && c.height > 0 && c.style.display !== 'none');
  const base = layers[0];
  const box = base.getBoundingClientRect();
  const scale = base.width / box.width;
  const all = document.createElement('canvas');
  all.width = base.width;
  all.height = base.height;
  const ctx = all.getContext('2d');
  for (const c of layers) {
    const r = c.getBoundingClientRect();
    ctx.drawImage(c, (r.left - box.left) * scale, (r.top - box.top) * scale, r.width * scale, r.height * scale);
  }
  const x = Math.round((area.left - box.left) * scale);
  const y = Math.round((area.top - box.top) * scale);
  const d = ctx.getImageData(x, y, Math.round(area.width * scale), Math.round(area.height * scale)).data;
  const lin = (v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
  const lum = (r, g, b) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  const bg = lum(...background);
  let n = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 40) continue;
    const l = lum(d[i], d[i + 1], d[i + 2]);
    if ((Math.max(l, bg) + 0.05) / (Math.min(l, bg) + 0.05) >= atLeast) n++;
  }
  return n;
}

describe('study colours', () => {
  it("draw ADX's near-white line, swatch and value readably on the light theme", async () => {
    const tabs = tabsDoc(leaf('c1'), [pane('c1', IBM, '1d', { indicators: [instance('adx', 'ADX', { period: 14 })] })]);
    const { page, problems } = await openSeeded(kit, { tabs, storage: { 'orvex.theme.v1': 'light' } });
    await panesReady(page, 1);
    const canvas = paneLocator(page, 'c1').locator('.qx-chart-pane-canvas');
    const box = await canvas.boundingBox();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.3);
    const value = page.locator('[data-pane-id="c1"] [data-value-of="adx|adx"]');
    await page.waitForFunction(() => document.querySelector('[data-pane-id="c1"] [data-value-of="adx|adx"]')?.textContent !== '--');
    // The crosshair's grey lines must not count as the study's.
    await page.mouse.move(box.x + box.width + 40, box.y - 40);
    const colours = await value.evaluate((cell) => {
      const row = cell.closest('.qx-legend-row');
      return {
        value: getComputedStyle(cell.closest('.qx-legend-value')).color,
        swatch: getComputedStyle(row.querySelector('.qx-legend-swatch')).backgroundColor,
      };
    });
    // The ADX pane: from its legend row down to above the time axis, left of the price axis.
    const row = await page.locator('[data-pane-id="c1"] [data-sub-row="adx"]').boundingBox();
    const area = { left: box.x + 4, top: row.y + row.height + 4, width: box.width - 90, height: box.y + box.height - 34 - (row.y + row.height + 4) };
    const ink = await page.evaluate(greyInk, { paneId: 'c1', area, background: [255, 255, 255], atLeast: 1.5 });
    await screenshot(page, 'legibility-adx-light');
    assert.ok(contrast(colours.value, '#ffffff') >= 1.5, `legend value in ${colours.value}`);
    assert.ok(contrast(colours.swatch, '#ffffff') >= 1.5, `legend swatch in ${colours.swatch}`);
    assert.ok(ink >= 150, `the ADX line shows ${ink} readable pixels`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// ---- labels in small panes -------------------------------------------------------------

const GRID = {
  type: 'SPLIT', id: 'v', direction: 'VERTICAL', ratio: 0.5,
  first: { type: 'SPLIT', id: 't', direction: 'HORIZONTAL', ratio: 0.5, first: leaf('g1'), second: leaf('g2') },
  second: { type: 'SPLIT', id: 'b', direction: 'HORIZONTAL', ratio: 0.5, first: leaf('g3'), second: leaf('g4') },
};
const GRID_SYMBOLS = { g1: AAPL, g2: IBM, g3: PUFA, g4: AAPL };

/**
 * The price shown at a page height of a pane's price chart, read off two of its price-axis
 * labels (the labels of the chart above the first sub pane).
 */
function priceAt(texts, paneId, belowY) {
  const axis = texts
    .filter((t) => t.pane === paneId && /^\d+\.\d{2}$/.test(t.text) && t.left > t.canvasRight - 80 && t.bottom < belowY)
    .map((t) => ({ y: (t.top + t.bottom) / 2, price: Number(t.text) }))
    .sort((a, b) => a.y - b.y);
  assert.ok(axis.length >= 2, `price labels of ${paneId}: ${JSON.stringify(axis)}`);
  const [a, b] = [axis[0], axis[axis.length - 1]];
  return (y) => +(a.price + ((y - a.y) * (b.price - a.price)) / (b.y - a.y)).toFixed(2);
}

/**
 * A retracement over the last bars just under the pane's buttons: its seven levels a few
 * pixels apart, its labels among the legend's rows and the plan's labels.
 */
function fibOf(symbol, top, bottom) {
  const bars = scriptedBars(symbol, '1d', 20);
  return {
    id: `fib-${symbol.replace(/:/g, '-')}`,
    symbolId: symbol,
    kind: 'Fib',
    anchors: [
      { utcMs: bars[bars.length - 16].time, price: top },
      { utcMs: bars[bars.length - 2].time, price: bottom },
    ],
    scaleMode: 'LINEAR',
    visibleTimeframes: [],
    style: { color: '#e8a63e', lineWidth: 1 },
    locked: false,
    revision: 0,
  };
}

/** A long plan with its take profit under the pane's buttons and its entry and stop on the retracement. */
function planOf(symbol, id, { entry, stop, target }) {
  return {
    id,
    name: 'Grid breakout',
    enabled: true,
    scope: { symbol, timeframe: '1d', adjustment: 'NONE' },
    side: 'LONG',
    evaluationMode: 'ON_BAR_CLOSE',
    exitMode: 'TOUCH',
    triggerPolicy: { repeat: 'ONCE' },
    logic: { type: 'TOUCH', left: { ref: 'price:last' }, right: { value: entry } },
    initialQty: 10,
    account: { equity: 10000, currency: 'USD', maxRiskPct: 2 },
    scaleIns: [],
    stopLoss: { value: stop },
    takeProfits: [{ id: 'TP1', label: 'TP1', level: { value: target }, sizeMode: 'REMAINING', sizeValue: 100 }],
    thesis: '',
    tags: [],
    sound: 'default',
  };
}

/**
 * The bridge's studies answer, on its way to the page, gains a strip study and trade
 * markers "Py Buy": at the lowest point of its line, where the strip and the pane's bottom
 * edge are, and at two neighbouring bars in view above it.
 */
function withMarkers(page) {
  return reshapeBridgeStudies(page, (value) => {
    const main = value.studies[0];
    const points = main.series[0].points;
    const low = [...points].sort((a, b) => a[1] - b[1])[0];
    const mid = points.length - 20;
    value.studies.push({ ...main, id: 'kit-strip', name: 'Kit strip', placement: 'SUB_PANE' });
    value.markers = [low, points[mid], points[mid + 1]].map(([time, price]) => ({ time, price: price - 1, label: 'Py Buy', side: 'LONG' }));
  });
}

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 400)))));

/** The legend's boxes over each pane: its rows and the pane buttons, as shown. */
function legendBoxes() {
  const out = [];
  for (const paneEl of document.querySelectorAll('.qx-chart-pane')) {
    const pane = paneEl.getAttribute('data-pane-id');
    for (const el of paneEl.querySelectorAll('.qx-legend-row, .qx-legend-toolbar, .qx-legend-pill')) {
      if (el.offsetParent === null) continue;
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) out.push({ pane, what: el.className, left: r.left, top: r.top, right: r.right, bottom: r.bottom });
    }
  }
  return out;
}

const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

/**
 * The labels among the written texts, each with its kind: a level's label in full
 * ("0.618 (249.87)") or short ("0.618") inside the plot (the axes write prices with two
 * decimals, and dates below it), a plan's, a bridge marker's, the study strip's caption.
 */
function labelsOf(texts) {
  const onPlot = (t) => t.right < t.canvasRight - 90 && t.bottom < t.canvasBottom - 30;
  const kindOf = (t) =>
    /^-?\d+(\.\d+)? \(/.test(t.text) || (/^(0|1|\d\.\d{1,3})$/.test(t.text) && onPlot(t))
      ? 'level'
      : /^(TP1|SL|Long ×10)\b/.test(t.text) ? 'plan' : t.text === 'Py Buy' ? 'marker' : /^Py: /.test(t.text) ? 'strip' : null;
  return texts.map((t) => ({ ...t, kind: kindOf(t) })).filter((t) => t.kind !== null);
}

/** A label's box: the plan labels' text sits in a pill 7 px wider on each side and 18 px high. */
const boxOf = (l) => (l.kind === 'plan' ? { ...l, left: l.left - 7, right: l.right + 7, top: (l.top + l.bottom) / 2 - 9, bottom: (l.top + l.bottom) / 2 + 9 } : l);

describe('labels in the small panes of a 2×2 grid on 1d', () => {
  it('keep clear of each other, of the legend and its buttons, and of the study strip', async () => {
    const indicators = [instance('ema', 'EMA', { period: 20, source: 'close' }), instance('boll', 'BOLL', { period: 20, stdDev: 2, source: 'close' }), instance('rsi', 'RSI', { period: 14, source: 'close' })];
    const panes = ['g1', 'g2', 'g3', 'g4'].map((id) => pane(id, GRID_SYMBOLS[id], '1d', { indicators, adjustment: 'NONE' }));
    const { page, problems } = await openSeeded(kit, { tabs: tabsDoc(GRID, panes), beforeLoad: withMarkers });
    await panesReady(page, 4);
    await page.waitForFunction(() => document.querySelectorAll('.qx-bridge-chip').length === 4, null, { timeout: 30_000 });

    // Where the retracement and the plan go, in each of the first two panes: read off the
    // chart as it stands, then stored as the user would have, and the window opened again.
    const before = await writtenTexts(page);
    for (const [id, symbol] of [['g1', AAPL], ['g2', IBM]]) {
      // The band at the top of the price chart, beside the legend's rows.
      const canvas = await paneLocator(page, id).locator('.qx-chart-pane-canvas').boundingBox();
      const bar = { y: canvas.y + 6, height: 16 };
      const sub = await paneLocator(page, id).locator('[data-sub-row="rsi"]').boundingBox();
      const price = priceAt(before, id, sub.y);
      const top = bar.y + bar.height + 14;
      const fib = fibOf(symbol, price(top), price(top + 42));
      await inPage(page, (p, d) => p.invoke('upsert_drawing', { drawing: d, sourceWindowId: 'seed', restore: false }), fib);
      const levels = { target: price(bar.y + bar.height / 2), entry: price(top + 21), stop: price(top + 56) };
      await inPage(page, (p, body) => p.invoke('save_trade_plan', body), { plan: planOf(symbol, `grid-${id}`, levels), expectedRevision: null, restart: false });
    }
    await page.reload();
    await panesReady(page, 4);
    await page.waitForFunction(() => document.querySelectorAll('.qx-bridge-chip').length === 4, null, { timeout: 30_000 });
    for (const id of ['g1', 'g2', 'g3', 'g4']) {
      const box = await paneLocator(page, id).locator('.qx-chart-pane-canvas').boundingBox();
      await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.6);
      await page.waitForFunction((pid) => [...document.querySelectorAll(`[data-pane-id="${pid}"] .qx-legend-value`)].every((v) => v.textContent !== '--'), id);
    }
    await page.mouse.move(2, 2);
    await screenshot(page, 'legibility-grid-labels');
    await paneShot(page, 'g1', 'legibility-grid-labels-pane');

    const texts = await writtenTexts(page);
    const legend = await page.evaluate(legendBoxes);
    const labels = labelsOf(texts);

    for (const id of ['g1', 'g2']) {
      const count = (kind) => labels.filter((l) => l.pane === id && l.kind === kind).length;
      assert.ok(count('plan') >= 2, `${id}: plan labels written: ${count('plan')}`);
      assert.ok(count('level') >= 2, `${id}: level labels written: ${count('level')}`);
    }
    assert.ok(labels.some((l) => l.kind === 'marker'), 'a marker label is written');

    const faults = [];
    for (let i = 0; i < labels.length; i++) {
      const a = labels[i];
      for (let j = i + 1; j < labels.length; j++) {
        const b = labels[j];
        if (a.pane === b.pane && overlaps(boxOf(a), boxOf(b))) faults.push(`${a.pane}: "${a.text}" on "${b.text}"`);
      }
      for (const g of legend) if (g.pane === a.pane && overlaps(boxOf(a), g)) faults.push(`${a.pane}: "${a.text}" under the legend's ${g.what}`);
      if (a.kind === 'marker') {
        const strip = labels.find((l) => l.pane === a.pane && l.kind === 'strip');
        // The strip's band starts 3 px above its caption; the label stays above it, whole.
        if (strip && a.bottom > strip.top - 3) faults.push(`${a.pane}: "${a.text}" cut by the study strip`);
      }
    }
    assert.deepEqual(faults, []);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// ---- a crowded pane ---------------------------------------------------------------------

/**
 * Everything the canvases of one pane paint in one full repaint (the window made taller
 * and back to cause it, or what `cause` does), in page coordinates: the texts they write,
 * the areas they fill and the straight segments they stroke, each with its style. As with
 * `writtenTexts`, it is read once the chart holds the legend's boxes, and only a canvas's
 * last frame counts.
 */
async function paintedScene(page, paneId, cause = null) {
  const size = page.viewportSize();
  if (!cause) {
    await page.setViewportSize({ width: size.width, height: size.height + 40 });
    await frames(page);
  }
  await page.evaluate((pid) => {
    const proto = CanvasRenderingContext2D.prototype;
    const originals = {};
    const log = [];
    let frame = 0;
    let counting = true;
    const tick = () => {
      frame += 1;
      if (counting) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const ids = new WeakMap();
    const lastFrame = new Map();
    const paths = new WeakMap();
    const mine = (ctx) => ctx.canvas.closest('[data-pane-id]')?.getAttribute('data-pane-id') === pid;
    const toPage = (ctx) => {
      const t = ctx.getTransform();
      const box = ctx.canvas.getBoundingClientRect();
      const sx = box.width / ctx.canvas.width;
      const sy = box.height / ctx.canvas.height;
      return (px, py) => ({ x: box.left + (t.a * px + t.c * py + t.e) * sx, y: box.top + (t.b * px + t.d * py + t.f) * sy });
    };
    // The boxes the chart holds change when the legend does (a value written wider, a row
    // laid out anew); the chart places its labels around them on its next paint. What a
    // scene is read from must be painted after their last change: counted in draw calls,
    // which come in the order they happen whatever the frame.
    const layer = document.querySelector(`.qx-chart-pane[data-pane-id="${pid}"] .qx-legend-layer`);
    const order = { draws: 0, textsAt: 0, boxesAt: 0, boxes: layer?.dataset.chartBoxes };
    window.__qxSceneOrder = order;
    const boxesSeen = new MutationObserver(() => {
      if (layer.dataset.chartBoxes === order.boxes) return;
      order.boxes = layer.dataset.chartBoxes;
      order.boxesAt = order.draws;
    });
    if (layer) boxesSeen.observe(layer, { attributes: true, attributeFilter: ['data-chart-boxes'] });
    const note = (ctx, entry) => {
      order.draws += 1;
      if (entry.type === 'text') order.textsAt = order.draws;
      if (!ids.has(ctx.canvas)) ids.set(ctx.canvas, lastFrame.size + 1);
      const canvas = ids.get(ctx.canvas);
      lastFrame.set(canvas, frame);
      const box = ctx.canvas.getBoundingClientRect();
      log.push({ ...entry, canvas, frame, canvasRight: box.right, canvasBottom: box.bottom });
    };
    const wrap = (name, fn) => {
      originals[name] = proto[name];
      proto[name] = function (...args) {
        if (mine(this)) fn(this, ...args);
        return originals[name].apply(this, args);
      };
    };
    wrap('beginPath', (ctx) => paths.set(ctx, []));
    wrap('moveTo', (ctx, x, y) => paths.get(ctx)?.push({ ...toPage(ctx)(x, y), move: true }));
    wrap('lineTo', (ctx, x, y) => paths.get(ctx)?.push(toPage(ctx)(x, y)));
    wrap('rect', (ctx, x, y, w, h) => {
      const at = toPage(ctx);
      paths.get(ctx)?.push({ ...at(x, y), move: true }, at(x + w, y), at(x + w, y + h), at(x, y + h));
    });
    wrap('fill', (ctx) => {
      const pts = paths.get(ctx) ?? [];
      if (pts.length < 3) return;
      const xs = pts.map((q) => q.x);
      const ys = pts.map((q) => q.y);
      note(ctx, { type: 'fill', style: String(ctx.fillStyle), left: Math.min(...xs), top: Math.min(...ys), right: Math.max(...xs), bottom: Math.max(...ys) });
    });
    wrap('stroke', (ctx) => {
      const pts = paths.get(ctx) ?? [];
      for (let k = 1; k < pts.length; k++) {
        if (pts[k].move) continue;
        note(ctx, { type: 'line', style: String(ctx.strokeStyle), dashed: ctx.getLineDash().length > 0, x0: pts[k - 1].x, y0: pts[k - 1].y, x1: pts[k].x, y1: pts[k].y });
      }
    });
    wrap('fillText', (ctx, text, x, y) => {
      const m = ctx.measureText(text);
      const at = toPage(ctx);
      const a = at(x - m.actualBoundingBoxLeft, y - m.actualBoundingBoxAscent);
      const b = at(x + m.actualBoundingBoxRight, y + m.actualBoundingBoxDescent);
      note(ctx, { type: 'text', text, style: String(ctx.fillStyle), left: a.x, top: a.y, right: b.x, bottom: b.y });
    });
    window.addEventListener(
      'qx-test-scene',
      (e) => {
        counting = false;
        boxesSeen.disconnect();
        for (const [name, fn] of Object.entries(originals)) proto[name] = fn;
        e.detail.push(...log.splice(0).filter((t) => t.frame === lastFrame.get(t.canvas)));
      },
      { once: true },
    );
  }, paneId);
  if (cause) await cause();
  else await page.setViewportSize(size);
  await legendsHeld(page, paneId);
  await frames(page);
  const { scene, held } = await page.evaluate(async () => {
    // Texts written since the boxes last changed, or, where none are (nothing on the
    // chart moved them), a while for the chart's next paint.
    const order = window.__qxSceneOrder;
    for (let k = 0; k < 30 && order.textsAt <= order.boxesAt; k++) await new Promise((r) => requestAnimationFrame(r));
    const out = [];
    window.dispatchEvent(new CustomEvent('qx-test-scene', { detail: out }));
    return { scene: out, held: order.boxes };
  });
  sceneHeld.set(page, held);
  return scene;
}

/** What the chart held when a page's last scene was read (see `paintedScene`). */
const sceneHeld = new WeakMap();
/** Whether the chart of `paneId` still holds the boxes it held when the scene was read. */
const stillHeld = async (page, paneId) =>
  sceneHeld.get(page) === (await page.evaluate((pid) => document.querySelector(`.qx-chart-pane[data-pane-id="${pid}"] .qx-legend-layer`)?.dataset.chartBoxes, paneId));

/** The colours of a retracement's bands, as the canvas reports them. */
const BAND_FILLS = ['rgba(120, 132, 158, 0.05)', 'rgba(56, 189, 248, 0.06)', 'rgba(38, 166, 154, 0.07)', 'rgba(245, 158, 11, 0.09)', 'rgba(168, 85, 247, 0.06)', 'rgba(239, 83, 80, 0.05)'];

/**
 * The labels of the crowded pane's price chart, each with the box it takes: a level's
 * label ("0.618 (57.30)", or "0.618" short), a plan's (text in a pill 7 px wider on each
 * side, 18 px high), a position's (text in a box 6 px wider, 17 px high).
 */
function crowdedLabels(texts, belowY) {
  const onPlot = (t) => t.right < t.canvasRight - 86 && t.bottom < belowY;
  const kindOf = (t) => {
    if (!onPlot(t)) return null;
    if (/^-?\d+(\.\d+)? \(/.test(t.text) || /^(0|1|0\.\d{1,3})$/.test(t.text)) return 'level';
    // A plan's label, whole or short ("SL 60.08 ↕", "SL 60.08"), is told by its leg, its
    // draggable mark, or a price with no percentage after its leg.
    if (/^(TP1|SL( ·| ↕)|(Long|Short) ×)/.test(t.text) || / ↕$/.test(t.text) || /^(SL|TP\d*)[^·(]* \d+(\.\d+)?$/.test(t.text)) return 'plan';
    if (/^(TP|SL) \d/.test(t.text) || /^(LONG|SHORT) |^R:R /.test(t.text)) return 'position';
    return null;
  };
  const boxOfLabel = (t, kind) => {
    const mid = (t.top + t.bottom) / 2;
    if (kind === 'plan') return { left: t.left - 7, right: t.right + 7, top: mid - 9, bottom: mid + 9 };
    if (kind === 'position') return { left: t.left - 6, right: t.right + 6, top: mid - 8.5, bottom: mid + 8.5 };
    return { left: t.left, right: t.right, top: t.top, bottom: t.bottom };
  };
  return texts.flatMap((t) => {
    const kind = kindOf(t);
    return kind ? [{ text: t.text, kind, ...boxOfLabel(t, kind) }] : [];
  });
}

/**
 * What is wrong with the plans' labels of a scene: a plan's label is its level's own, never
 * carrying a position's words (its ratio, a price with its percentage); whole or short it
 * names its price; and each stands with its axis tag (dark text on the line's colour), no tag
 * standing for a level whose label gave way.
 */
function planLabelFaults(texts, labels, belowY) {
  const faults = [];
  const plans = labels.filter((l) => l.kind === 'plan');
  for (const l of plans) {
    if (/R:R|%\)/.test(l.text)) faults.push(`the plan's label "${l.text}" carries a position's words`);
    if (!/ \d+(\.\d+)?( ↕)?$/.test(l.text)) faults.push(`the plan's label "${l.text}" names no price`);
  }
  const tags = texts.filter((t) => t.style === '#0b0e14' && t.left > t.canvasRight - 86 && t.bottom < belowY && /^\d+\.\d+$/.test(t.text));
  if (tags.length !== plans.length) faults.push(`plan tags ${JSON.stringify(tags.map((t) => t.text))} for plan labels ${JSON.stringify(plans.map((l) => l.text))}`);
  return faults;
}

/** The price at a page height of a pane's price chart, and the other way round, from two of its axis labels. */
function priceScaleOf(texts, belowY) {
  const axis = texts
    .filter((t) => /^\d+\.\d{2}$/.test(t.text) && t.left > t.canvasRight - 80 && t.bottom < belowY)
    .map((t) => ({ y: (t.top + t.bottom) / 2, price: Number(t.text) }))
    .sort((a, b) => a.y - b.y);
  assert.ok(axis.length >= 2, `price labels: ${JSON.stringify(axis)}`);
  const [a, b] = [axis[0], axis[axis.length - 1]];
  return { price: (y) => a.price + ((y - a.y) * (b.price - a.price)) / (b.y - a.y), y: (p) => a.y + ((p - a.price) * (b.y - a.y)) / (b.price - a.price) };
}

const SIZES = [
  [1280, 800],
  [1440, 900],
  [1600, 1000],
];

/**
 * The crowded pane: four studies on the price pane and three panes below it, a retracement
 * over the last swing and a long position from its level `entryAt`, risking `risk` of the
 * swing for twice that, with a plan made from the position as the user makes one (its
 * floating toolbar, the workbench): a small pane with everything in it. On a symbol of
 * its own, so that the panes above keep their retracements on theirs.
 */
async function openCrowded({ entryAt = 0.618, risk: riskShare = 0.12, side = 'LONG' } = {}) {
  const indicators = [
    instance('ema20', 'EMA', { period: 20, source: 'close' }),
    instance('ema50', 'EMA', { period: 50, source: 'close' }),
    instance('sma20', 'SMA', { period: 20, source: 'close' }),
    instance('boll', 'BOLL', { period: 20, stdDev: 2, source: 'close' }),
    instance('macd', 'MACD', { fast: 12, slow: 26, signal: 9, source: 'close' }),
    instance('rsi', 'RSI', { period: 14, source: 'close' }),
    instance('adx', 'ADX', { period: 14 }),
  ];
  const symbols = { ...GRID_SYMBOLS, g1: PUFA };
  const panes = ['g1', 'g2', 'g3', 'g4'].map((id) => pane(id, symbols[id], '1d', { adjustment: 'NONE', ...(id === 'g1' ? { indicators } : {}) }));
  const { page, problems } = await openSeeded(kit, { tabs: tabsDoc(GRID, panes) });
  await panesReady(page, 4);
  const tree = page.getByRole('button', { name: /^Drawings Object Tree/ }).first();
  const pick = async (id) => {
    await tree.click();
    await page.locator(`.qx-draw-tree-row[data-drawing-id="${id}"]`).click();
    await tree.click();
    await page.locator('.qx-draw-tree').waitFor({ state: 'detached' });
  };

  const bars = scriptedBars(PUFA, '1d', 40);
  const high = bars.reduce((a, b) => (b.high > a.high ? b : a));
  const low = bars.reduce((a, b) => (b.low < a.low ? b : a));
  const level = (r) => low.low + r * (high.high - low.low);
  const fib = { ...fibOf(PUFA, 0, 0), id: 'fib-crowded', anchors: [{ utcMs: high.time, price: high.high }, { utcMs: low.time, price: low.low }] };
  const entry = +level(entryAt).toFixed(2);
  const risk = +((high.high - low.low) * riskShare).toFixed(2);
  const dir = side === 'SHORT' ? -1 : 1;
  const target = +(entry + dir * 2 * risk).toFixed(2);
  const stop = +(entry - dir * risk).toFixed(2);
  const position = {
    id: 'pos-crowded', symbolId: PUFA, kind: side === 'SHORT' ? 'ShortPosition' : 'LongPosition', scaleMode: 'LINEAR', visibleTimeframes: [], style: { color: '#26a69a', lineWidth: 1.2 }, locked: false, revision: 0,
    anchors: [
      { utcMs: bars[bars.length - 14].time, price: entry },
      { utcMs: bars[bars.length - 2].time, price: target },
      { utcMs: bars[bars.length - 14].time, price: stop },
    ],
  };
  for (const d of [fib, position]) await inPage(page, (p, x) => p.invoke('upsert_drawing', { drawing: x, sourceWindowId: 'seed', restore: false }), d);
  await page.reload();
  await panesReady(page, 4);
  await pick('pos-crowded');
  await page.locator('.qx-draw-toolbar').getByRole('button', { name: '⚡ Create plan from position' }).click();
  const bench = page.locator('dialog.pw-dialog');
  await bench.getByRole('button', { name: 'Save plan' }).click();
  await bench.locator('.pw-saved-note').waitFor();
  await page.keyboard.press('Escape');
  await bench.waitFor({ state: 'detached' });
  return { page, problems, g1: paneLocator(page, 'g1'), pick, level, entry, target, stop, high: high.high, low: low.low };
}

/** The window at `width` × `height` in `theme`, opened again, its crowded pane's legend
 *  values written and the pointer off the chart. */
async function showCrowded(page, g1, width, height, theme) {
  await page.setViewportSize({ width, height });
  await page.evaluate((mode) => localStorage.setItem('orvex.theme.v1', mode), theme);
  await page.reload();
  await panesReady(page, 4);
  const canvas = await g1.locator('.qx-chart-pane-canvas').boundingBox();
  await page.mouse.move(canvas.x + canvas.width * 0.5, canvas.y + canvas.height * 0.6);
  await page.waitForFunction(() => [...document.querySelectorAll('[data-pane-id="g1"] .qx-legend-value')].every((v) => v.textContent !== '--'));
  return canvas;
}

describe('a crowded pane of a 2×2 grid on 1d', () => {
  it('keeps its price chart readable and its labels, legends and drawing toolbar clear of one another, at 1280, 1440 and 1600 px, in both themes', async () => {
    const { page, problems, g1, pick, level, entry, target, stop } = await openCrowded();
    const toolbar = page.locator('.qx-draw-toolbar');
    const edges = (b) => ({ left: b.x, top: b.y, right: b.x + b.width, bottom: b.y + b.height });
    for (const [width, height] of SIZES) {
      for (const theme of ['dark', 'light']) {
        const at = `${width}×${height} ${theme}`;
        const canvas = await showCrowded(page, g1, width, height, theme);
        // The retracement picked in the object tree: its floating toolbar comes up over the pane.
        await pick('fib-crowded');
        await toolbar.waitFor({ timeout: 5_000 });
        await page.mouse.move(2, 2);
        await frames(page);
        await screenshot(page, `legibility-crowded-${width}x${height}-${theme}`);
        await paneShot(page, 'g1', `legibility-crowded-pane-${width}x${height}-${theme}`);

        // The scene and the legend's boxes are read while the chart holds the same boxes.
        let scene;
        let legend;
        for (let tries = 0; tries < 4; tries++) {
          scene = await paintedScene(page, 'g1');
          legend = (await page.evaluate(legendBoxes)).filter((g) => g.pane === 'g1');
          if (await stillHeld(page, 'g1')) break;
        }
        const texts = scene.filter((e) => e.type === 'text');
        const macd = edges(await g1.locator('[data-sub-row="macd"]').boundingBox());
        const scale = priceScaleOf(texts, macd.top);
        const labels = crowdedLabels(texts, macd.top);
        const floating = edges(await toolbar.boundingBox());
        const switches = edges(await g1.locator('.qx-corner-btns').boundingBox());
        // The axis values: numbers written right of the plot (the prices, MACD's, RSI's,
        // ADX's) and the dates under it.
        const axisValues = texts.filter((t) => (/^-?[\d.,]+[KMB%]?$/.test(t.text) && t.right > t.canvasRight - 86) || t.top > t.canvasBottom - 28);
        // The retracement: its bands, and its level lines across them.
        const bands = scene.filter((e) => e.type === 'fill' && BAND_FILLS.includes(e.style));
        assert.ok(bands.length >= 3, `${at}: the retracement's bands: ${bands.length}`);
        const body = { left: Math.min(...bands.map((b) => b.left)), right: Math.max(...bands.map((b) => b.right)), top: Math.min(...bands.map((b) => b.top)), bottom: Math.max(...bands.map((b) => b.bottom)) };
        const levelYs = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1].map((r) => scale.y(level(r)));
        const planYs = [entry, target, stop].map((p) => scale.y(p));
        const fibLabels = labels.filter((l) => l.kind === 'level');
        const own = [...fibLabels, body];
        const backing = await g1.locator('.qx-legend-row').first().evaluate((el) => getComputedStyle(el).backgroundColor);

        const faults = [];
        // The price chart: the sub-panes gave way, not the prices under the legend.
        const plotHeight = macd.top - 4 - canvas.y;
        if (plotHeight < 150) faults.push(`the price chart is ${plotHeight.toFixed(0)} px high`);
        // Labels: each written clear of the others and of the legend; a level's label not
        // run through by its retracement's level lines or the plan's lines.
        labels.forEach((a, i) => {
          for (const b of labels.slice(i + 1)) if (overlaps(a, b)) faults.push(`"${a.text}" on "${b.text}"`);
          for (const g of legend) if (overlaps(a, g)) faults.push(`"${a.text}" under the legend's ${g.what}`);
        });
        const through = (l, y) => y > l.top + 1 && y < l.bottom - 1;
        for (const l of fibLabels) {
          for (const y of levelYs) if (through(l, y) && l.right > body.left && l.left < body.right) faults.push(`"${l.text}" run through by the level line at ${scale.price(y).toFixed(2)}`);
          for (const y of planYs) if (through(l, y)) faults.push(`"${l.text}" run through by the plan's line at ${scale.price(y).toFixed(2)}`);
        }
        // The plan's labels and the position's both stay readable: each pair is written.
        const count = (kind, re) => labels.filter((l) => l.kind === kind && re.test(l.text)).length;
        for (const [kind, re] of [['plan', /^TP1/], ['plan', /^Long ×/], ['plan', /^SL( ·| \d)/], ['position', /^TP \d/], ['position', /^(LONG|R:R)/], ['position', /^SL \d/]]) {
          if (count(kind, re) !== 1) faults.push(`${kind} label ${re} written ${count(kind, re)} times`);
        }
        if (fibLabels.length < 2) faults.push(`level labels written: ${JSON.stringify(fibLabels.map((l) => l.text))}`);
        // The toolbar: off the retracement and its labels, the legend, the axis values,
        // the scale switches and the other labels.
        for (const o of own) if (overlaps(floating, o)) faults.push(`the toolbar over the retracement${o.text ? `'s "${o.text}"` : ''}`);
        for (const g of legend) if (overlaps(floating, g)) faults.push(`the toolbar over the legend's ${g.what}`);
        for (const v of axisValues) if (overlaps(floating, v)) faults.push(`the toolbar over the axis value ${v.text}`);
        for (const l of labels) if (l.kind !== 'level' && overlaps(floating, l)) faults.push(`the toolbar over "${l.text}"`);
        if (overlaps(floating, switches)) faults.push('the toolbar over the scale switches');
        // The scale switches stand in the time axis's strip, off the plot, left of the price
        // axis's values, with no date written under them.
        const axisLeft = Math.min(...axisValues.filter((v) => v.right > v.canvasRight - 86 && v.top < v.canvasBottom - 28).map((v) => v.left));
        if (switches.right > axisLeft) faults.push(`the scale switches reach ${(switches.right - axisLeft).toFixed(1)} px into the axis values`);
        if (switches.top < canvas.y + canvas.height - 28 || switches.bottom > canvas.y + canvas.height) faults.push(`the scale switches ${JSON.stringify(switches)} outside the time axis`);
        for (const v of axisValues) if (v.top > v.canvasBottom - 28 && v.right > switches.left - 2 && v.left < switches.right) faults.push(`the date ${v.text} under the scale switches`);
        // Every legend row stays on one line over the plot.
        const rows = await g1.locator('.qx-legend-row').evaluateAll((els) =>
          els.filter((el) => el.offsetParent !== null).map((el) => {
            const mids = [...el.children].filter((c) => c.getBoundingClientRect().height > 0).map((c) => { const r = c.getBoundingClientRect(); return (r.top + r.bottom) / 2; });
            return { title: el.querySelector('.qx-legend-title')?.textContent, spread: Math.max(...mids) - Math.min(...mids) };
          }),
        );
        for (const r of rows) if (r.spread > 3) faults.push(`the legend row of ${r.title} takes more than one line`);
        // A legend row is backed by the chart's own background, nearly opaque.
        const [r, gr, b, alpha = 1] = backing.match(/[\d.]+/g).map(Number);
        const background = theme === 'dark' ? [11, 14, 20] : [255, 255, 255];
        if (alpha < 0.9 || [r, gr, b].some((c, k) => c !== background[k])) faults.push(`the legend's rows are backed by ${backing}`);
        assert.deepEqual(faults, [], at);
      }
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
  it("keeps a position's target and stop labels, clear of the plan's, once a plan made from it takes the pane's range to them, at 1440 px", async () => {
    // The plan's lines widen the price range: a target above the swing's high stands at the
    // top edge of the price chart, a stop below its low at the bottom edge. There, beyond
    // the line, is no room for the position's label; the plan's label stands on that line.
    for (const [what, shape] of [['a target above the high', { entryAt: 0.618, risk: 0.2 }], ['a stop below the low', { entryAt: 0.3, risk: 0.32 }]]) {
      await kit.close();
      kit = await startBridgeKit();
      const { page, problems, g1, target, stop, high, low } = await openCrowded(shape);
      assert.ok(target > high || stop < low, `${what}: the scene puts a line beyond the swing`);
      const canvas = await showCrowded(page, g1, 1440, 900, 'dark');
      await page.mouse.move(2, 2);
      await frames(page);
      await paneShot(page, 'g1', `legibility-crowded-edge-${shape.entryAt}-1440x900`);
      const texts = (await paintedScene(page, 'g1')).filter((e) => e.type === 'text');
      const macd = await g1.locator('[data-sub-row="macd"]').boundingBox();
      const scale = priceScaleOf(texts, macd.y);
      const labels = crowdedLabels(texts, macd.y);
      const faults = [];
      for (const [price, name] of [[target, 'target'], [stop, 'stop']]) {
        const y = scale.y(price);
        if (!(y > canvas.y && y < macd.y)) faults.push(`the ${name}'s line at ${y.toFixed(0)} is not on the price chart`);
      }
      // Of a leg's two labels, the position's (with its price and percentage) and the
      // plan's, both are written apart; where only one has room, the other gives way whole
      // (the plan's with its axis tag), and the one that stands says only its own level.
      for (const [leg, own, plans] of [['target', /^TP \d/, /^TP1/], ['stop', /^SL \d/, /^SL( ·| \d)/]]) {
        const mine = labels.filter((l) => l.kind === 'position' && own.test(l.text));
        const plan = labels.filter((l) => l.kind === 'plan' && plans.test(l.text));
        const shown = [...mine, ...plan];
        if (mine.length > 1 || plan.length > 1) faults.push(`${leg}: written more than once: ${JSON.stringify(shown.map((l) => l.text))}`);
        if (shown.length === 0) faults.push(`${leg}: no label written`);
        for (const m of mine) for (const q of plan) if (overlaps(m, q)) faults.push(`${leg}: "${m.text}" under the plan's "${q.text}"`);
      }
      faults.push(...planLabelFaults(texts, labels, macd.y));
      labels.forEach((a, i) => {
        for (const b of labels.slice(i + 1)) if (overlaps(a, b)) faults.push(`"${a.text}" on "${b.text}"`);
      });
      assert.deepEqual(faults, [], what);
      assert.deepEqual(problems, []);
      await page.close();
    }
  });
  it("keeps a position's stop label clear of the plan's stop while that line is pressed and dragged from the label, at 1440 px", async () => {
    // The plan's stop lies on the position's stop line, and the position's label just
    // under it: a press on the label's upper half takes the plan's line, which the pointer
    // then drags down and back onto the label. The label of the line being dragged follows
    // its line where it has room; where it has none it gives way to the position's label,
    // which writes the price with its percentage.
    await kit.close();
    kit = await startBridgeKit();
    const { page, problems, g1 } = await openCrowded();
    await showCrowded(page, g1, 1440, 900, 'dark');
    await page.mouse.move(2, 2);
    await frames(page);
    const macd = await g1.locator('[data-sub-row="macd"]').boundingBox();
    const sl = (await paintedScene(page, 'g1')).find((e) => e.type === 'text' && /^SL \d/.test(e.text));
    assert.ok(sl, "the position's stop label is written");
    const x = (sl.left + sl.right) / 2;
    const y = (sl.top + sl.bottom) / 2 - 6;
    await page.mouse.move(x, y);
    await page.mouse.down();
    const faults = [];
    const carries = (t) => /\d\.\d+ \([+-]?\d+(\.\d+)?%\)/.test(t);
    for (const [where, dy] of [['30 px below', 30], ['back on the label', 0], ['inside the label', 6]]) {
      await page.mouse.move(x, y + dy, { steps: 5 });
      const texts = (await paintedScene(page, 'g1', () => page.mouse.move(x + 1, y + dy))).filter((e) => e.type === 'text');
      await paneShot(page, 'g1', `legibility-crowded-stop-dragged-${dy}`);
      const labels = crowdedLabels(texts, macd.y);
      const mine = labels.filter((l) => l.kind === 'position' && /^SL \d/.test(l.text));
      const plan = labels.filter((l) => l.kind === 'plan' && /^SL /.test(l.text));
      if (dy === 30 && !plan.some((l) => /\d\.\d{2} ↕$/.test(l.text))) faults.push(`${where}: the dragged stop's label with its price not written (${JSON.stringify(plan.map((l) => l.text))})`);
      if (mine.length !== 1 || !carries(mine[0].text)) faults.push(`${where}: the position's stop label: ${JSON.stringify(mine.map((l) => l.text))}`);
      labels.forEach((a, i) => {
        for (const b of labels.slice(i + 1)) if (overlaps(a, b)) faults.push(`${where}: "${a.text}" on "${b.text}"`);
      });
    }
    // Let go without moving the plan.
    await page.keyboard.press('Escape');
    await page.mouse.up();
    assert.deepEqual(faults, []);
    assert.deepEqual(problems, []);
    await page.close();
  });
  it("keeps a short position's entry label with its side, and one label of its own for each level of its plan and a second plan, at 1280 px", async () => {
    // The stop of a short position made into a plan is the highest price shown, at the
    // top edge of a small price chart under the legend's rows: the stretch of the position
    // has no room for its stop's label, the plan's label on that line stands instead. A
    // second plan on the 1h chart of the symbol targets the position's target and shares
    // its stop: its labels say their own levels, never the position's words.
    await kit.close();
    kit = await startBridgeKit();
    const { page, problems, g1, entry, stop, target } = await openCrowded({ side: 'SHORT' });
    const [first] = await inPage(page, (p) => p.invoke('list_trade_plans'));
    const second = {
      ...first.plan, id: 'plan-second', name: `${PUFA.split(':')[2]} · 1h`, scope: { ...first.plan.scope, timeframe: '1h' },
      logic: { type: 'TOUCH', left: { ref: 'price:last' }, right: { value: +((entry + target) / 2).toFixed(2) } },
      stopLoss: { value: stop }, takeProfits: [{ id: 'TP1', label: 'TP1', level: { value: target }, sizeMode: 'REMAINING', sizeValue: 100 }],
    };
    await inPage(page, (p, body) => p.invoke('save_trade_plan', body), { plan: second, expectedRevision: null, restart: false });
    await showCrowded(page, g1, 1280, 800, 'dark');
    await page.mouse.move(2, 2);
    await frames(page);
    await paneShot(page, 'g1', 'legibility-crowded-short-1280x800');
    const texts = (await paintedScene(page, 'g1')).filter((e) => e.type === 'text');
    const macd = await g1.locator('[data-sub-row="macd"]').boundingBox();
    const labels = crowdedLabels(texts, macd.y);
    const scale = priceScaleOf(texts, macd.y);
    const faults = [];
    for (const [price, name] of [[entry, 'entry'], [stop, 'stop']]) {
      const y = scale.y(price);
      if (!(y > macd.y - 200 && y < macd.y)) faults.push(`the ${name}'s line at ${y.toFixed(0)} is not on the price chart`);
    }
    // A stop label stands: the position's with its price and percentage, or the plan's,
    // which says its own level only.
    const stops = labels.filter((l) => /^SL\b/.test(l.text));
    if (stops.length === 0) faults.push('no stop label written');
    faults.push(...planLabelFaults(texts, labels, macd.y));
    // The entry's label, whole or short, names the side before its ratio.
    const entries = labels.filter((l) => l.kind === 'position' && /R:R|\d\.\d{2}R$/.test(l.text));
    if (entries.length !== 1 || !/^SHORT /.test(entries[0].text)) faults.push(`the entry's label: ${JSON.stringify(entries.map((l) => l.text))}`);
    labels.forEach((a, i) => {
      for (const b of labels.slice(i + 1)) if (overlaps(a, b)) faults.push(`"${a.text}" on "${b.text}"`);
    });
    assert.deepEqual(faults, [], JSON.stringify(labels.map((l) => l.text)));
    assert.deepEqual(problems, []);
    await page.close();
  });
});
