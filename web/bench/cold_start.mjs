// Cold start of the whole program: from launching `orvex` in browser mode until Chromium
// has painted a chart of cached one-minute bars. The cache is filled once with 5,000 bars
// from a local bridge on 127.0.0.1; then the program is started five times on that data
// folder and the median is reported, step by step: the address, the page and its
// scripts, the bridge socket and the first call, the calls made before the chart's bars,
// the bars themselves, the first frame with candles and the pane leaving LOADING. Not a
// test and not a gate.
//
// Usage: ORVEX_BIN=build/release/app/orvex node bench/cold_start.mjs
// (scripts/bench-web builds the release binary and runs this after the chart page).

import { createServer } from 'node:http';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { acceptLegalDocuments, launchChromium, startOrvex } from '../tests/browser/harness.mjs';
import { BRIDGE_NOW_MS, BRIDGE_PROVIDERS, BRIDGE_SYMBOLS, inPage, scriptedBars } from '../tests/browser/ui_kit.mjs';

// The chart engine's user-timing mark of its first frame with candles.
const FIRST_CANDLES_MARK = 'orvex:first-candles';

const here = fileURLToPath(new URL('.', import.meta.url));
const REPORT = join(here, '..', '..', 'build', 'bench-web');
const RUNS = Number(process.env.COLD_RUNS ?? 5);
const CACHED_BARS = 5_000;
const SYMBOL = BRIDGE_SYMBOLS[0].id;
const TIMEFRAME = '1m';

// Bars in chunks of what the shared generator makes at once, newest chunk last.
function barsUpTo(symbol, timeframe, limit, end) {
  const out = [];
  let to = end;
  while (out.length < limit) {
    const chunk = scriptedBars(symbol, timeframe, Math.min(2000, limit - out.length), to);
    if (chunk.length === 0) break;
    out.unshift(...chunk);
    to = chunk[0].time - 1;
  }
  return out;
}

async function startBridge() {
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = url.searchParams;
    requests.push({ at: nowMs(), path: url.pathname, limit: q.get('limit') });
    const reply = (body) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (url.pathname === '/symbols') {
      return reply(BRIDGE_SYMBOLS.map((s) => ({
        id: s.id,
        displayName: s.displayName,
        meta: { market: s.market, timezone: s.timezone, pricePrecision: s.precision, tickSize: 0.01, sessions: [], supportsAdjustment: false },
      })));
    }
    if (url.pathname === '/bars') {
      const symbol = q.get('symbol') ?? '';
      if (!BRIDGE_SYMBOLS.some((s) => s.id === symbol)) return reply([]);
      const end = q.has('end_time') ? Math.min(Number(q.get('end_time')), BRIDGE_NOW_MS) : BRIDGE_NOW_MS;
      const start = q.has('start_time') ? Number(q.get('start_time')) : -Infinity;
      const limit = Math.min(Number(q.get('limit') ?? 500), CACHED_BARS);
      return reply(barsUpTo(symbol, q.get('timeframe'), limit, end).filter((b) => b.time >= start));
    }
    if (url.pathname === '/actions') return reply([]);
    res.writeHead(404);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((r) => server.close(r)) };
}

// Wall-clock milliseconds with sub-millisecond precision, comparable with the page's
// performance.timeOrigin + performance.now().
const nowMs = () => performance.timeOrigin + performance.now();

// Installed in every page before its own scripts: notes when the bridge socket is made
// and opens, when each call goes out and its answer comes back (a binary answer starts
// with the call id, u64 little-endian), and every change of a pane's feed status. All
// times are the page's wall clock in ms.
function recordStartup() {
  const log = { socket: null, open: null, calls: [], replies: {}, status: [] };
  window.__coldStart = log;
  const at = () => performance.timeOrigin + performance.now();
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      if (!String(args[0]).includes('/ipc')) return;
      log.socket = at();
      this.addEventListener('open', () => {
        log.open = at();
      });
      this.addEventListener('message', (e) => {
        const t = at();
        let id = null;
        if (typeof e.data === 'string') {
          try {
            const f = JSON.parse(e.data);
            if (f.t === 'ok' || f.t === 'err') id = f.id;
          } catch {
            // not a reply
          }
        } else if (e.data instanceof ArrayBuffer && e.data.byteLength >= 8) {
          id = Number(new DataView(e.data).getBigUint64(0, true));
        }
        if (id !== null && !(id in log.replies)) log.replies[id] = t;
      });
    }
    send(frame) {
      if (typeof frame === 'string') {
        try {
          const f = JSON.parse(frame);
          if (f.t === 'call') log.calls.push({ id: f.id, cmd: f.cmd, at: at() });
        } catch {
          // a raw body
        }
      }
      super.send(frame);
    }
  };
  new MutationObserver((records) => {
    for (const r of records) log.status.push({ at: at(), value: r.target.getAttribute('data-feed-status') });
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-feed-status'] });
}

// The page's own record of one run, as ms after `t0` (the launch).
async function startupSteps(page, t0) {
  const raw = await page.evaluate((mark) => {
    const nav = performance.getEntriesByType('navigation')[0];
    const scripts = performance
      .getEntriesByType('resource')
      .filter((r) => r.initiatorType === 'script' || r.name.endsWith('.js'))
      .map((r) => ({ name: r.name.split('/').pop(), start: r.startTime, end: r.responseEnd }));
    const candles = performance.getEntriesByName(mark)[0];
    return {
      origin: performance.timeOrigin,
      html: nav ? nav.responseEnd : null,
      domContentLoaded: nav ? nav.domContentLoadedEventEnd : null,
      scripts,
      candles: candles ? candles.startTime : null,
      log: window.__coldStart,
    };
  }, FIRST_CANDLES_MARK);
  const rel = (pageMs) => (pageMs === null || pageMs === undefined ? null : raw.origin + pageMs - t0);
  const abs = (wallMs) => (wallMs === null || wallMs === undefined ? null : wallMs - t0);
  const { log } = raw;
  const calls = log.calls.map((c) => ({ ...c, at: abs(c.at), answered: abs(log.replies[c.id] ?? null) }));
  const bars = calls.find((c) => c.cmd === 'fetch_bars_binary') ?? null;
  const before = bars ? calls.filter((c) => c.at <= bars.at && c !== bars) : [];
  const leftLoading = log.status.find((s) => s.value && s.value !== 'LOADING') ?? null;
  const firstScripts = raw.scripts.filter((s) => raw.domContentLoaded === null || s.start <= raw.domContentLoaded);
  return {
    html: rel(raw.html),
    scripts: firstScripts.length ? rel(Math.max(...firstScripts.map((s) => s.end))) : null,
    scriptKb: null,
    socket: abs(log.socket),
    socketOpen: abs(log.open),
    firstCall: calls.length ? calls[0].at : null,
    domContentLoaded: rel(raw.domContentLoaded),
    callsBefore: before.length,
    callsBeforeAnswered: before.length ? Math.max(...before.map((c) => c.answered ?? Infinity)) : null,
    barsSent: bars ? bars.at : null,
    barsAnswered: bars ? bars.answered : null,
    candles: rel(raw.candles),
    leftLoading: leftLoading ? abs(leftLoading.at) : null,
    leftLoadingTo: leftLoading ? leftLoading.value : null,
    calls,
  };
}

// Resolves once the pane has left LOADING with bars and two animation frames have run, so
// the chart is on screen rather than only decoded.
async function waitForPaintedChart(page) {
  await page.waitForFunction(() => {
    const pane = document.querySelector('.qx-chart-pane');
    const status = pane?.getAttribute('data-feed-status');
    return !!status && status !== 'LOADING' && status !== 'ERROR' && !!pane.querySelector('canvas');
  }, undefined, { timeout: 60_000, polling: 'raf' });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const dataDir = await mkdtemp(join(tmpdir(), 'orvex-cold-'));
const bridge = await startBridge();
const browser = await launchChromium();
const runs = [];
try {
  // Fill the cache: the local bridges point at the bench's server and one full request
  // stores 5,000 bars.
  {
    const orvex = await startOrvex({ ORVEX_DATA_DIR: dataDir, ORVEX_TEST_HOOKS: '0' });
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    const page = await context.newPage();
    await page.goto(orvex.address);
    for (const providerId of BRIDGE_PROVIDERS) {
      await inPage(page, (p, [id, url]) => p.invoke('update_provider_config', { providerId: id, enabled: true, apiKey: null, clearApiKey: false, endpointUrl: url }), [providerId, bridge.url]);
    }
    await inPage(page, async (p, [symbolId, timeframe, limit]) => {
      await p.invoke('fetch_bars_binary', { symbolId, timeframe, limit });
      return true;
    }, [SYMBOL, TIMEFRAME, CACHED_BARS]);
    await context.close();
    await orvex.stop();
  }
  for (let i = 0; i < RUNS; i++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    // A user who starts the program again has accepted the legal documents long ago.
    await acceptLegalDocuments(context);
    await context.addInitScript(recordStartup);
    const page = await context.newPage();
    const upstreamFrom = bridge.requests.length;
    const t0 = nowMs();
    const orvex = await startOrvex({ ORVEX_DATA_DIR: dataDir, ORVEX_TEST_HOOKS: '0' });
    const tAddress = nowMs();
    // A detached window shows exactly the pane its address names.
    await page.goto(`${orvex.address}&detached=1&symbol=${encodeURIComponent(SYMBOL)}&tf=${TIMEFRAME}`);
    await waitForPaintedChart(page);
    const tPainted = nowMs();
    const steps = await startupSteps(page, t0);
    const upstream = bridge.requests.slice(upstreamFrom).map((r) => ({ ...r, at: r.at - t0 }));
    runs.push({ toAddressMs: tAddress - t0, toPaintedMs: tPainted - t0, steps, upstream });
    process.stderr.write(`[Orvex] cold start ${i + 1}/${RUNS}: ${(tPainted - t0).toFixed(0)} ms\n`);
    await context.close();
    await orvex.stop();
  }
} finally {
  await browser.close();
  await bridge.close();
  await rm(dataDir, { recursive: true, force: true });
}

const ms = (v) => (v === null || v === undefined || !Number.isFinite(v) ? '—' : v.toFixed(0));
const row = (label, pick) => {
  const values = runs.map(pick);
  const known = values.filter((v) => v !== null && v !== undefined && Number.isFinite(v));
  return `| ${label} | ${known.length ? ms(median(known)) : '—'} | ${values.map(ms).join(', ')} |`;
};
const loadavg = (await import('node:os')).loadavg().map((v) => v.toFixed(1)).join(' / ');
const upstreamBeforeBars = (r) => r.upstream.filter((u) => r.steps.barsAnswered !== null && u.at <= r.steps.barsAnswered);
const lines = [
  '# Cold start',
  '',
  `Run ${new Date().toISOString()}: \`${process.env.ORVEX_BIN}\` in browser mode on a data folder holding ${CACHED_BARS.toLocaleString('en')} cached ${TIMEFRAME} bars of ${SYMBOL}; Chromium already running. Median of ${RUNS}; load average at the end (1 / 5 / 15 min): ${loadavg} on ${(await import('node:os')).cpus().length} cores.`,
  '',
  '| from launch to | median (ms) | runs (ms) |',
  '|---|---|---|',
  row('address printed', (r) => r.toAddressMs),
  row('page received', (r) => r.steps.html),
  row('first-screen scripts received', (r) => r.steps.scripts),
  row('bridge socket made', (r) => r.steps.socket),
  row('bridge socket open', (r) => r.steps.socketOpen),
  row('first call sent', (r) => r.steps.firstCall),
  row('DOMContentLoaded', (r) => r.steps.domContentLoaded),
  row('calls sent before the bars: all answered', (r) => r.steps.callsBeforeAnswered),
  row('fetch_bars_binary sent', (r) => r.steps.barsSent),
  row('fetch_bars_binary answered', (r) => r.steps.barsAnswered),
  row('candles first drawn', (r) => r.steps.candles),
  row('pane left LOADING', (r) => r.steps.leftLoading),
  row('chart painted (status shown, two frames)', (r) => r.toPaintedMs),
  '',
  `Calls sent before the bars: ${runs.map((r) => r.steps.callsBefore).join(', ')}; the pane left LOADING for ${[...new Set(runs.map((r) => r.steps.leftLoadingTo))].join(', ')}; upstream requests before the bars were answered: ${runs.map((r) => upstreamBeforeBars(r).length).join(', ')}.`,
  '',
  'Calls of the median run (ms after launch, sent → answered):',
  '',
  ...(() => {
    const order = [...runs].sort((a, b) => a.toPaintedMs - b.toPaintedMs);
    const mid = order[Math.floor((order.length - 1) / 2)];
    const out = mid.steps.calls.map((c) => `- ${ms(c.at)} → ${ms(c.answered)} \`${c.cmd}\``);
    for (const u of mid.upstream) out.push(`- upstream ${ms(u.at)} ${u.path}${u.limit ? ` limit=${u.limit}` : ''}`);
    return out;
  })(),
  '',
];
await mkdir(REPORT, { recursive: true });
await writeFile(join(REPORT, 'cold_start.md'), lines.join('\n'));
process.stdout.write(lines.join('\n'));
