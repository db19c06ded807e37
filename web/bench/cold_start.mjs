// Cold start of the whole program: from launching `orvex` in browser mode until Chromium
// has painted a chart of cached one-minute bars. The cache is filled once with 5,000 bars
// from a local bridge on 127.0.0.1; then the program is started five times on that data
// folder and the median is reported. Not a test and not a gate.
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
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = url.searchParams;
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
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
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
    const page = await context.newPage();
    const t0 = performance.now();
    const orvex = await startOrvex({ ORVEX_DATA_DIR: dataDir, ORVEX_TEST_HOOKS: '0' });
    const tAddress = performance.now();
    // A detached window shows exactly the pane its address names.
    await page.goto(`${orvex.address}&detached=1&symbol=${encodeURIComponent(SYMBOL)}&tf=${TIMEFRAME}`);
    await waitForPaintedChart(page);
    const tPainted = performance.now();
    runs.push({ toAddressMs: tAddress - t0, toPaintedMs: tPainted - t0 });
    process.stderr.write(`[Orvex] cold start ${i + 1}/${RUNS}: ${(tPainted - t0).toFixed(0)} ms\n`);
    await context.close();
    await orvex.stop();
  }
} finally {
  await browser.close();
  await bridge.close();
  await rm(dataDir, { recursive: true, force: true });
}

const lines = [
  '# Cold start',
  '',
  `Run ${new Date().toISOString()}: \`${process.env.ORVEX_BIN}\` in browser mode on a data folder holding ${CACHED_BARS.toLocaleString('en')} cached ${TIMEFRAME} bars of ${SYMBOL}; Chromium already running. Median of ${RUNS}.`,
  '',
  '| from launch to | median (ms) | runs (ms) |',
  '|---|---|---|',
  `| address printed | ${median(runs.map((r) => r.toAddressMs)).toFixed(0)} | ${runs.map((r) => r.toAddressMs.toFixed(0)).join(', ')} |`,
  `| chart painted | ${median(runs.map((r) => r.toPaintedMs)).toFixed(0)} | ${runs.map((r) => r.toPaintedMs.toFixed(0)).join(', ')} |`,
  '',
];
await mkdir(REPORT, { recursive: true });
await writeFile(join(REPORT, 'cold_start.md'), lines.join('\n'));
process.stdout.write(lines.join('\n'));
