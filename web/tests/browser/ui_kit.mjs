// The UI test kit: one orvex in browser mode on a temporary data folder, a scripted
// local bridge on 127.0.0.1 standing in for every market source, and Debian's Chromium.
// Pages are counted by the commands they send over their bridge socket, their timers run
// on the page clock, and screenshots are kept as artefacts. Nothing leaves loopback.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { acceptLegalDocuments, launchChromium, PLATFORM_MODULE, startOrvex } from './harness.mjs';

/** The symbols the scripted bridge lists, in order. */
export const BRIDGE_SYMBOLS = [
  { id: 'US:NASDAQ:AAPL', displayName: 'Apple Inc.', market: 'US', timezone: 'America/New_York', precision: 2 },
  { id: 'US:NYSE:IBM', displayName: 'International Business Machines', market: 'US', timezone: 'America/New_York', precision: 2 },
  { id: 'CN:SSE:600000', displayName: '浦发银行', market: 'CN', timezone: 'Asia/Shanghai', precision: 2 },
];

/** The core's local bridge sources, one per market. */
export const BRIDGE_PROVIDERS = ['bridge-crypto', 'bridge-us', 'bridge-cn'];

const TIMEFRAME_MS = { s: 1_000, m: 60_000, h: 3_600_000, d: 86_400_000, w: 604_800_000, M: 2_592_000_000 };

/** Fixed "now" of the scripted bars, so every run draws the same chart. */
export const BRIDGE_NOW_MS = Date.UTC(2026, 0, 15, 20, 0, 0);

function timeframeMs(code) {
  const m = /^(\d+)([smhdwM])$/.exec(code ?? '');
  return m ? Number(m[1]) * TIMEFRAME_MS[m[2]] : 60_000;
}

function seedOf(text) {
  let h = 2166136261;
  for (const c of text) h = Math.imul(h ^ c.codePointAt(0), 16777619) >>> 0;
  return h;
}

/**
 * Deterministic bars of a symbol: the same symbol, timeframe and window give the same
 * candles on every run. Times are aligned to the timeframe and end at `end` (inclusive).
 */
export function scriptedBars(symbol, timeframe, limit, end = BRIDGE_NOW_MS) {
  const step = timeframeMs(timeframe);
  const last = Math.floor(end / step) * step;
  const count = Math.max(0, Math.min(limit, 2000));
  const base = 50 + (seedOf(symbol) % 200);
  const bars = [];
  for (let i = count - 1; i >= 0; i--) {
    const time = last - i * step;
    const k = time / step;
    const close = +(base + 10 * Math.sin(k / 17) + 3 * Math.sin(k / 5)).toFixed(2);
    const open = +(close - 1.5 * Math.sin(k / 3)).toFixed(2);
    const high = +(Math.max(open, close) + 0.75).toFixed(2);
    const low = +(Math.min(open, close) - 0.75).toFixed(2);
    bars.push({ time, open, high, low, close, volume: 1000 + (seedOf(`${symbol}${k}`) % 9000) });
  }
  return bars;
}

function symbolRecord(s) {
  return {
    id: s.id,
    displayName: s.displayName,
    meta: { market: s.market, timezone: s.timezone, pricePrecision: s.precision, tickSize: 0.01, sessions: [], supportsAdjustment: false },
  };
}

/**
 * A local bridge on 127.0.0.1 speaking the routes the core's bridge adapter asks for:
 * GET /bars?symbol&timeframe&limit[&start_time&end_time], GET /symbols?q[&market],
 * GET /actions?symbol, GET /studies?symbol&timeframe. Every request is recorded.
 */
export async function startScriptedBridge() {
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push({ path: url.pathname, query: Object.fromEntries(url.searchParams) });
    const reply = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (req.method !== 'GET') return reply(405, { error: 'GET only' });
    const q = url.searchParams;
    switch (url.pathname) {
      case '/symbols': {
        const text = (q.get('q') ?? '').trim().toUpperCase();
        const market = q.get('market');
        const hits = BRIDGE_SYMBOLS.filter(
          (s) => (!market || s.market === market) && (!text || s.id.includes(text) || s.displayName.toUpperCase().includes(text)),
        );
        return reply(200, hits.map(symbolRecord));
      }
      case '/bars': {
        const symbol = q.get('symbol') ?? '';
        if (!BRIDGE_SYMBOLS.some((s) => s.id === symbol)) return reply(200, []);
        const end = q.has('end_time') ? Math.min(Number(q.get('end_time')), BRIDGE_NOW_MS) : BRIDGE_NOW_MS;
        const bars = scriptedBars(symbol, q.get('timeframe'), Number(q.get('limit') ?? 500), end);
        const start = q.has('start_time') ? Number(q.get('start_time')) : -Infinity;
        return reply(200, bars.filter((b) => b.time >= start));
      }
      case '/actions':
        return reply(200, []);
      case '/studies': {
        // One line study over the last bars and one trade marker, for any listed symbol.
        const symbol = q.get('symbol') ?? '';
        if (!BRIDGE_SYMBOLS.some((s) => s.id === symbol)) return reply(200, { studies: [], markers: [] });
        const bars = scriptedBars(symbol, q.get('timeframe'), 60);
        const last = bars[bars.length - 1];
        return reply(200, {
          studies: [
            {
              id: 'kit-mid',
              name: 'Kit midline',
              placement: 'MAIN',
              series: [{ key: 'mid', label: 'Mid', color: '#22d3ee', points: bars.map((b) => [b.time, (b.high + b.low) / 2]) }],
            },
          ],
          markers: last ? [{ time: last.time, price: last.close, label: 'KIT', side: 'LONG' }] : [],
        });
      }
      default:
        return reply(404, { error: 'no such route' });
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/**
 * A release service on 127.0.0.1 standing in for the code-hosting service's API: GET
 * /repos/OWNER/REPO/releases/latest answers `reply` ({ status, body, delayMs }; 404, which the
 * core reads as "no releases", until a test sets one). Every request is recorded.
 */
export async function startReleaseServer() {
  const requests = [];
  const state = { reply: { status: 404, body: { message: 'Not Found' } } };
  const server = createServer((req, res) => {
    requests.push({ method: req.method, path: new URL(req.url, 'http://127.0.0.1').pathname });
    const { status, body, delayMs = 0 } = state.reply;
    setTimeout(() => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(typeof body === 'string' ? body : JSON.stringify(body));
    }, delayMs);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    set reply(r) {
      state.reply = r;
    },
    get reply() {
      return state.reply;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

async function readLines(path) {
  try {
    return (await readFile(path, 'utf8')).split('\n').filter((l) => l !== '');
  } catch {
    return [];
  }
}

/**
 * Asks `probe` every `every` ms until it answers truthily or `timeout` ms have passed, and
 * gives its last answer, for the caller's own assertion. Real time: the core, stand-in
 * processes and loopback servers answer on their own, later on a busy machine, and a
 * page whose clock a test holds runs no timers to wait with.
 */
export async function settle(probe, timeout = 15_000, every = 50) {
  const end = Date.now() + timeout;
  for (;;) {
    const answer = await probe();
    if (answer || Date.now() > end) return answer;
    await new Promise((r) => setTimeout(r, every));
  }
}

/** Waits until `predicate` holds; after `timeout` ms fails, naming `what` it waited for. */
export async function until(predicate, what, timeout = 15_000) {
  if (!(await settle(predicate, timeout))) throw new Error(`timed out waiting for ${what}`);
}

/** Waits for the `count`th call of `cmd` a recorder has seen, and fails saying how many came. */
export async function callsReaching(commands, cmd, count, timeout = 20_000) {
  await settle(() => commands.count(cmd) >= count, timeout, 25);
  assert.ok(commands.count(cmd) >= count, `${cmd} sent ${commands.count(cmd)} times, wanted ${count}: ${commands.names().join(',')}`);
}

/**
 * The lines of a file a stand-in process writes, once there are at least `count`: the
 * process runs apart from the page, so a click's line comes a moment later. Gives what
 * there is after `timeout` ms, for the caller's assertion.
 */
async function linesReaching(path, count, timeout = 20_000) {
  await settle(async () => (await readLines(path)).length >= count, timeout);
  return readLines(path);
}

/**
 * Records the commands a page sends over its bridge socket, in order; a call is marked
 * `answered` once the core's text reply to it (ok or error) reaches the page.
 */
export function recordCommands(page) {
  const calls = [];
  page.on('websocket', (ws) => {
    if (!new URL(ws.url()).pathname.endsWith('/ipc')) return;
    // Ids are the socket's own: a page opened again starts them anew.
    const waiting = new Map();
    ws.on('framesent', ({ payload }) => {
      const f = frameOf(payload);
      if (f?.t !== 'call') return;
      const call = { cmd: f.cmd, args: f.args ?? null, socket: ws.url(), answered: false };
      calls.push(call);
      waiting.set(f.id, call);
    });
    ws.on('framereceived', ({ payload }) => {
      const f = frameOf(payload);
      if ((f?.t !== 'ok' && f?.t !== 'err') || !waiting.has(f.id)) return;
      waiting.get(f.id).answered = true;
      waiting.delete(f.id);
    });
  });
  return {
    calls,
    names: () => calls.map((c) => c.cmd),
    count: (cmd) => calls.filter((c) => c.cmd === cmd).length,
    /** Whether the core has answered every call of `cmd` whose arguments `match`, and there was one. */
    answered: (cmd, match = () => true) => {
      const mine = calls.filter((c) => c.cmd === cmd && match(c.args ?? {}));
      return mine.length > 0 && mine.every((c) => c.answered);
    },
  };
}

/** A text frame of the bridge socket read as JSON, or null (a raw call's binary body, or text that does not read). */
export function frameOf(message) {
  if (typeof message !== 'string') return null;
  try {
    return JSON.parse(message);
  } catch {
    return null;
  }
}

/**
 * Routes the page's bridge socket through the test: `refuse(call)` sees every call frame
 * the page sends; an error it returns is the page's answer in the core's place, and
 * undefined lets the call through to the core.
 */
export function refuseCalls(page, refuse) {
  return page.routeWebSocket((url) => url.pathname.endsWith('/ipc'), (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      const frame = frameOf(message);
      const error = frame?.t === 'call' ? refuse(frame) : undefined;
      if (error) ws.send(JSON.stringify({ t: 'err', id: frame.id, error }));
      else server.send(message);
    });
  });
}

/**
 * Routes the page's bridge socket through the test so that every non-empty answer of
 * "fetch_bridge_studies" passes `change(value)` on its way to the page: the studies and
 * markers a bridge sends, reshaped where a test needs more than the kit's bridge serves.
 */
export function reshapeBridgeStudies(page, change) {
  return page.routeWebSocket(/\/ipc/, (ws) => {
    const server = ws.connectToServer();
    const asked = new Set();
    ws.onMessage((msg) => {
      if (typeof msg === 'string' && msg.includes('"fetch_bridge_studies"')) asked.add(JSON.parse(msg).id);
      server.send(msg);
    });
    server.onMessage((msg) => {
      if (typeof msg === 'string' && msg.startsWith('{"t":"ok"')) {
        const f = JSON.parse(msg);
        if (asked.delete(f.id) && f.value?.studies?.length) {
          change(f.value);
          return ws.send(JSON.stringify(f));
        }
      }
      ws.send(msg);
    });
  });
}

/** Runs `fn(platform, arg)` inside the page with the page's own platform module. */
export function inPage(page, fn, arg) {
  // One expression evaluated by the driver: the page's policy forbids eval.
  const expr = `(async () => (${fn.toString()})(await import(${JSON.stringify(PLATFORM_MODULE)}), ${JSON.stringify(arg ?? null)}))()`;
  return page.evaluate(expr);
}

/** Saves a screenshot under ORVEX_SCREENSHOTS (when set) and returns its path. */
export async function screenshot(page, name) {
  const dir = process.env.ORVEX_SCREENSHOTS;
  if (!dir) return null;
  await mkdir(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

/** A point of the page's (first) chart canvas by fractions of its box, in whole pixels. */
export async function canvasPoint(page, fx, fy) {
  const box = await page.locator('.qx-chart-pane-canvas').boundingBox();
  return { x: Math.round(box.x + box.width * fx), y: Math.round(box.y + box.height * fy) };
}

/** A real click at `p`: the pointer moves there in steps first, as a hand does. */
export async function clickAt(page, p) {
  await page.mouse.move(p.x, p.y, { steps: 3 });
  await page.mouse.down();
  await page.mouse.up();
}

/** Opens the drawings object tree of the page's first pane unless it is open. */
export async function openTree(page) {
  if ((await page.locator('.qx-draw-tree').count()) === 0) await page.getByRole('button', { name: /^(Drawings Object Tree|画线对象树)$/ }).first().click();
  await page.locator('.qx-draw-tree').waitFor();
}

/** A screenshot of one chart pane under ORVEX_SCREENSHOTS (when set). */
export async function paneShot(page, paneId, name) {
  const dir = process.env.ORVEX_SCREENSHOTS;
  if (!dir) return;
  await mkdir(dir, { recursive: true });
  await page.locator(`.qx-chart-pane[data-pane-id="${paneId}"]`).screenshot({ path: join(dir, `${name}.png`) });
}

/** Two frames and 400 ms after them: a resized chart and its legend have settled. */
const settledFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 400)))));

/**
 * Waits until the chart of the pane `paneId` (of every pane, without one) holds the boxes
 * its legend shows: the legend's rows, pills and buttons as laid out now, each cut to
 * the block it stands in, in the chart's whole pixels. The legend hands them over once
 * layout has settled after a resize, later on a busy machine; the chart's labels keep
 * off what it was last handed. Right after a resize the legend may not have been laid out
 * anew yet, and what it shows still equals what the chart holds: so the boxes must also
 * stay the same over three animation frames in a row.
 */
export async function legendsHeld(page, paneId = null) {
  await page.evaluate(() => {
    window.__qxLegendsSeen = { key: null, frames: 0 };
  });
  await page.waitForFunction(
    (pid) => {
      // The boxes of every legend, as one text, when each chart holds its own; else null.
      const heldNow = () => {
        const layers = [...document.querySelectorAll('.qx-chart-pane')]
          .filter((p) => pid === null || p.getAttribute('data-pane-id') === pid)
          .map((p) => p.querySelector('.qx-legend-layer'))
          .filter(Boolean);
        if (layers.length === 0) return null;
        const all = [];
        for (const root of layers) {
          const origin = root.getBoundingClientRect();
          const shown = [...root.querySelectorAll('.qx-legend-row, .qx-legend-compare, .qx-legend-pill, .qx-legend-toolbar')].filter((el) => el.offsetParent !== null);
          const key = (b) => `${b.x},${b.y},${b.width},${b.height}`;
          const boxes = shown.flatMap((el) => {
            const r = el.getBoundingClientRect();
            const block = el.closest('.qx-legend-main, .qx-legend-sub')?.getBoundingClientRect();
            const left = Math.max(r.left, block?.left ?? -Infinity);
            const top = Math.max(r.top, block?.top ?? -Infinity);
            const right = Math.min(r.right, block?.right ?? Infinity);
            const bottom = Math.min(r.bottom, block?.bottom ?? Infinity);
            if (right <= left || bottom <= top) return [];
            const x = Math.floor(left - origin.left);
            const y = Math.floor(top - origin.top);
            return [key({ x, y, width: Math.ceil(right - origin.left) - x, height: Math.ceil(bottom - origin.top) - y })];
          });
          const held = JSON.parse(root.dataset.chartBoxes ?? '[]').map(key);
          const text = JSON.stringify(boxes.sort());
          if (text !== JSON.stringify(held.sort())) return null;
          all.push(text);
        }
        return all.join('|');
      };
      const seen = window.__qxLegendsSeen;
      const held = heldNow();
      seen.frames = held !== null && held === seen.key ? seen.frames + 1 : held === null ? 0 : 1;
      seen.key = held;
      return seen.frames >= 3;
    },
    paneId,
    { timeout: 30_000 },
  );
}

/**
 * Every text the panes' canvases write in one full repaint (the window made taller and
 * back to cause it), in page coordinates, with the pane it belongs to. A canvas may be
 * painted more than once while the legend settles around the new size: they are read
 * once every chart holds its legend's boxes, and as what a canvas shows is its last
 * paint, only the texts of the last frame it wrote in are kept.
 */
export async function writtenTexts(page) {
  const size = page.viewportSize();
  await page.setViewportSize({ width: size.width, height: size.height + 40 });
  await settledFrames(page);
  await page.evaluate(() => {
    const proto = CanvasRenderingContext2D.prototype;
    const original = proto.fillText;
    const written = [];
    let frame = 0;
    let counting = true;
    const tick = () => {
      frame += 1;
      if (counting) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const ids = new WeakMap();
    const lastFrame = new Map();
    window.addEventListener(
      'qx-test-texts',
      (e) => {
        counting = false;
        e.detail.push(...written.splice(0).filter((t) => t.frame === lastFrame.get(t.canvas)));
      },
      { once: true },
    );
    proto.fillText = function (text, x, y) {
      const paneEl = this.canvas.closest('[data-pane-id]');
      if (paneEl) {
        const m = this.measureText(text);
        const t = this.getTransform();
        const box = this.canvas.getBoundingClientRect();
        const sx = box.width / this.canvas.width;
        const sy = box.height / this.canvas.height;
        const at = (px, py) => ({ x: box.left + (t.a * px + t.c * py + t.e) * sx, y: box.top + (t.b * px + t.d * py + t.f) * sy });
        const a = at(x - m.actualBoundingBoxLeft, y - m.actualBoundingBoxAscent);
        const b = at(x + m.actualBoundingBoxRight, y + m.actualBoundingBoxDescent);
        if (!ids.has(this.canvas)) ids.set(this.canvas, lastFrame.size + 1);
        const canvas = ids.get(this.canvas);
        lastFrame.set(canvas, frame);
        written.push({ pane: paneEl.getAttribute('data-pane-id'), canvas, frame, text, left: a.x, top: a.y, right: b.x, bottom: b.y, canvasRight: box.right, canvasBottom: box.bottom });
      }
      return original.call(this, text, x, y);
    };
    window.__restoreFillText = () => (proto.fillText = original);
  });
  await page.setViewportSize(size);
  await legendsHeld(page);
  await settledFrames(page);
  return page.evaluate(() => {
    const out = [];
    window.dispatchEvent(new CustomEvent('qx-test-texts', { detail: out }));
    window.__restoreFillText();
    // A live bar may repaint a strip again: one entry per text and place.
    const seen = new Set();
    return out.filter((t) => {
      const k = `${t.pane}|${t.text}|${Math.round(t.left)}|${Math.round(t.top)}`;
      return seen.has(k) ? false : (seen.add(k), true);
    });
  });
}

/**
 * Starts the kit: orvex (on its own temporary data folder unless `env.ORVEX_DATA_DIR`
 * names one), the scripted bridge (unless `bridge` is false) and Chromium. One kit per
 * test file; `close()` ends all three.
 */
export async function startUiKit({ env = {}, bridge = true, acceptLegal = true } = {}) {
  const scripted = bridge ? await startScriptedBridge() : null;
  const release = await startReleaseServer();
  // Revealing a saved file runs this recorder in place of the desktop's file manager.
  const tools = await mkdtemp(join(tmpdir(), 'orvex-kit-'));
  const revealLog = join(tools, 'revealed.txt');
  const revealer = join(tools, 'reveal.sh');
  await writeFile(revealer, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${revealLog}'; done\n`);
  await chmod(revealer, 0o755);
  let orvex = null;
  let browser = null;
  try {
    orvex = await startOrvex({ ORVEX_TEST_RELEASE_API: release.url, ORVEX_TEST_REVEAL_PROGRAM: revealer, ...env });
    browser = await launchChromium();
  } catch (e) {
    await browser?.close();
    await orvex?.stop();
    await scripted?.close();
    await release.close();
    throw e;
  }
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (acceptLegal) await acceptLegalDocuments(context);
  // The printed code opens the door once; the cookie it leaves lets in the kit's other
  // pages, also those of contexts with another browser language.
  let cookies = null;

  const kit = {
    orvex,
    browser,
    context,
    bridge: scripted,
    release,
    /** Addresses the pages asked the system to open, in order. */
    openedUrls: () => readLines(join(orvex.dataDir, 'opened-urls.txt')),
    /** The opened addresses once there are at least `count` (see `linesReaching`). */
    openedUrlsReaching: (count) => linesReaching(join(orvex.dataDir, 'opened-urls.txt'), count),
    /** The arguments the file-manager stand-in was started with, one a line. */
    revealed: () => readLines(revealLog),
    /**
     * Opens a page of the application. `query` is added to the address; `clock` installs
     * the page clock before any script runs; `locale` opens the page in a context of its
     * own with that browser language; `acceptLegal: false` opens it in a fresh context
     * whose pages have not accepted the legal documents; `context` reuses the context of
     * an earlier page (answered as `context`).
     */
    async openPage({ query = '', clock = false, locale, acceptLegal: accept = true, context: given } = {}) {
      let ctx = given ?? context;
      if (!given && (locale || !accept)) {
        ctx = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...(locale ? { locale } : {}) });
        if (accept) await acceptLegalDocuments(ctx);
      }
      if (cookies && ctx !== context && !given) await ctx.addCookies(cookies);
      const page = await ctx.newPage();
      const problems = [];
      page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
      const commands = recordCommands(page);
      if (clock) await page.clock.install({ time: BRIDGE_NOW_MS });
      const base = cookies ? `${orvex.origin}/` : orvex.address;
      const sep = base.includes('?') ? '&' : '?';
      await page.goto(query ? `${base}${sep}${query}` : base);
      if (!cookies) {
        cookies = await ctx.cookies();
        if (ctx !== context) await context.addCookies(cookies);
      }
      return { page, commands, problems, context: ctx };
    },
    /**
     * Points the core's local bridges (one per market: the registered sources are
     * 'bridge-crypto', 'bridge-us' and 'bridge-cn') at the scripted server and switches
     * them on; answers their statuses in that order.
     */
    async enableBridge(page) {
      if (!scripted) throw new Error('the kit was started without a bridge');
      const statuses = [];
      for (const providerId of BRIDGE_PROVIDERS) {
        statuses.push(
          await inPage(
            page,
            (p, [id, url]) => p.invoke('update_provider_config', { providerId: id, enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }),
            [providerId, scripted.url],
          ),
        );
      }
      return statuses;
    },
    async close() {
      await browser.close();
      const code = await orvex.stop();
      await scripted?.close();
      await release.close();
      await rm(tools, { recursive: true, force: true });
      return code;
    },
  };
  return kit;
}

/**
 * Starts the kit (see `startUiKit`) with the core's bridges already pointed at the
 * scripted server, as most test files want it before their first page.
 */
export async function startBridgeKit(options) {
  const kit = await startUiKit(options);
  try {
    const probe = await kit.openPage();
    await kit.enableBridge(probe.page);
    await probe.page.close();
  } catch (e) {
    await kit.close();
    throw e;
  }
  return kit;
}

/** The stored tabs document of the window. */
export const TABS_KEY = 'orvex.workspace.tabs.v1';

/** A pane of a seeded tab. */
export const paneDoc = (paneId, symbolId, timeframe, extra = {}) => ({ paneId, symbolId, timeframe, linkGroup: 'NONE', indicators: [], ...extra });
export const leaf = (paneId) => ({ type: 'LEAF', paneId });
export const split = (id, direction, ratio, first, second) => ({ type: 'SPLIT', id, direction, ratio, first, second });
/** A visible indicator of a seeded pane. */
export const instance = (instanceId, kind, params = {}, extra = {}) => ({ instanceId, kind, visible: true, params, ...extra });

/**
 * One stored tab. `tabsDoc(panes)` lays the panes out side by side (each split gives its
 * first child an equal share); `tabsDoc(root, panes, activePaneId)` takes a layout tree.
 * The first pane is active unless another is named.
 */
export function tabsDoc(rootOrPanes, panes, activePaneId) {
  let root = rootOrPanes;
  if (Array.isArray(rootOrPanes)) {
    panes = rootOrPanes;
    const row = (list, depth) =>
      list.length === 1 ? leaf(list[0].paneId) : split(`s${depth}`, 'HORIZONTAL', 1 / list.length, leaf(list[0].paneId), row(list.slice(1), depth + 1));
    root = row(panes, 0);
  }
  const active = activePaneId ?? panes[0].paneId;
  const payloadJson = JSON.stringify({ version: 1, root, panes: Object.fromEntries(panes.map((p) => [p.paneId, p])), activePaneId: active });
  return { version: 1, activeTabId: 't1', tabs: [{ id: 't1', activeLayoutId: null, payloadJson }] };
}

/**
 * Opens the main window on a fresh local profile: local storage is cleared (the legal
 * acceptance kept), the `storage` entries, the language and the `tabs` document are
 * written, `beforeLoad(page)` runs, then the page is reloaded and the shell awaited.
 * Other options are those of `kit.openPage`.
 */
export async function openShell(kit, { tabs = null, storage = {}, locale = 'en', beforeLoad = null, ...pageOptions } = {}) {
  const opened = await kit.openPage({ locale: locale === 'en' ? 'en-US' : 'zh-CN', ...pageOptions });
  const { page } = opened;
  await page.context().addInitScript(
    ([doc, entries, key]) => {
      if (sessionStorage.getItem('qx-test-seeded')) return;
      sessionStorage.setItem('qx-test-seeded', '1');
      const legal = localStorage.getItem('orvex.legal.acknowledgement');
      localStorage.clear();
      if (legal) localStorage.setItem('orvex.legal.acknowledgement', legal);
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      if (doc) localStorage.setItem(key, JSON.stringify(doc));
    },
    [tabs, { 'orvex.locale.v1': locale, ...storage }, TABS_KEY],
  );
  if (beforeLoad) await beforeLoad(page);
  await page.reload();
  await page.locator('.qx-shell').waitFor({ timeout: 30_000 });
  return opened;
}

/** Waits until the page shows `count` chart panes and none is loading or failed. */
export async function panesReady(page, count) {
  try {
    await page.waitForFunction(
      (n) => {
        const panes = [...document.querySelectorAll('.qx-chart-pane')];
        return panes.length === n && panes.every((p) => !['LOADING', 'ERROR'].includes(p.getAttribute('data-feed-status') ?? 'LOADING'));
      },
      count,
      { timeout: 120_000 },
    );
  } catch (error) {
    // A pane that never got ready is rare and hard to reproduce: keep what it showed.
    const seen = await page
      .evaluate(() =>
        [...document.querySelectorAll('.qx-chart-pane')].map(
          (p) => `${p.getAttribute('data-pane-id')}: ${p.getAttribute('data-feed-status')} "${p.innerText.replace(/\s+/g, ' ').slice(0, 300)}"`,
        ),
      )
      .catch(() => []);
    await screenshot(page, `panes-not-ready-${Date.now()}`).catch(() => {});
    error.message += `\npanes: ${seen.length ? seen.join('\n  ') : 'none'}`;
    throw error;
  }
}
