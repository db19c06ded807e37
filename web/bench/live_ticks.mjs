// What a live tick costs the page's main thread: the real program in browser mode, a
// 2x2 grid of one-minute charts on a local bridge, and 20 ticks a second into each pane
// (each tick a moved bar on the pane's stream and a quote on its readout's watcher, as
// the core sends them, written into the page's own bridge socket). Chromium's counters of
// the main thread (every task: script, style, layout, paint) are read over a window of
// ticks and over a window as long with none; their difference over the ticks sent is the
// cost of one tick. The same page of an earlier commit is measured beside this tree's, in
// the same program and browser: each page's built files (this tree's web/dist, as
// scripts/build-web leaves it) are served in place of the embedded ones.
// Not a test and not a gate: numbers vary with the machine's load.
//
// Usage: ORVEX_BIN=build/release/app/orvex node bench/live_ticks.mjs
// TICKS_BEFORE names the earlier commits (by default 31077953, the last main before the
// readout followed the chart's bars, and bf680abf, the main that began this round; empty
// for none); TICKS_SECONDS the length of one window (10), TICKS_ROUNDS how many times each
// page is opened and measured (3), the pages taking turns so that a busy spell of the
// machine falls on all of them.

import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, readdir, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { cpus } from 'node:os';
import { extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { BRIDGE_NOW_MS, frameOf, openShell, paneDoc, panesReady, scriptedBars, split, leaf, startBridgeKit, tabsDoc } from '../tests/browser/ui_kit.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const ROOT = join(here, '..', '..');
const REPORT = join(ROOT, 'build', 'bench-web');
const BEFORE = (process.env.TICKS_BEFORE ?? '31077953,bf680abf').split(',').filter(Boolean);
const SECONDS = Number(process.env.TICKS_SECONDS ?? 10);
const ROUNDS = Number(process.env.TICKS_ROUNDS ?? 3);
const RATE = 20;
const PANES = [
  ['p1', 'US:NASDAQ:AAPL'],
  ['p2', 'US:NYSE:IBM'],
  ['p3', 'CN:SSE:600000'],
  ['p4', 'US:NASDAQ:AAPL'],
];
const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.woff2': 'font/woff2', '.json': 'application/json', '.txt': 'text/plain' };

/** An earlier commit's page, built from its own web/ with this tree's packages. */
async function pageOf(rev) {
  const dir = join(ROOT, 'build', 'bench-pages', rev);
  const out = join(dir, 'web', 'dist');
  if (existsSync(join(out, 'index.html'))) return out;
  await rm(dir, { recursive: true, force: true });
  await mkdir(dir, { recursive: true });
  const tar = execFileSync('git', ['-C', ROOT, 'archive', '--format=tar', rev, 'web'], { maxBuffer: 512 * 2 ** 20 });
  execFileSync('tar', ['-x', '-C', dir], { input: tar });
  await symlink(join(ROOT, 'web', 'node_modules'), join(dir, 'web', 'node_modules'));
  await build({ root: join(dir, 'web'), configFile: join(dir, 'web', 'vite.config.ts'), logLevel: 'warn' });
  return out;
}

/**
 * Serves the page's scripts and styles from `dist` in place of the program's embedded
 * ones. The document itself stays the program's (a document the browser did not get
 * from the loopback address may not open the bridge socket there); a file it names under
 * another hash is the one of `dist` with the same name and kind.
 */
async function servePage(page, origin, dist) {
  const assets = await readdir(join(dist, 'assets'));
  const stem = (file) => file.replace(/-[A-Za-z0-9_-]{8}(\.[a-z0-9]+)$/, '$1');
  const byStem = new Map();
  for (const f of assets) byStem.set(stem(f), byStem.has(stem(f)) ? null : f);
  await page.route(`${origin}/assets/**`, async (route) => {
    const name = new URL(route.request().url()).pathname.slice('/assets/'.length);
    const file = assets.includes(name) ? name : byStem.get(stem(name));
    if (!file || name.includes('/')) return route.continue();
    await route.fulfill({ status: 200, headers: { 'content-type': MIME[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' }, body: await readFile(join(dist, 'assets', file)) });
  });
}

/**
 * Routes the bridge socket through the benchmark: it learns each pane's stream channel
 * and each readout's quote channel from the calls that open them, and can write ticks
 * into them as the core would.
 */
async function tapSocket(page) {
  const streams = new Map(); // symbol|timeframe -> event channel
  const watchers = new Map(); // watcher id -> quote channel
  const watched = new Map(); // watcher id -> symbols
  let toPage = null;
  await page.routeWebSocket((url) => url.pathname.endsWith('/ipc'), (ws) => {
    const server = ws.connectToServer();
    toPage = ws;
    ws.onMessage((message) => {
      const f = frameOf(message);
      const a = f?.t === 'call' ? f.args ?? {} : {};
      if (f?.cmd === 'subscribe_live_chart_stream') streams.set(`${a.symbolId}|${a.timeframe}`, a.onEvent?.__channel);
      if (f?.cmd === 'subscribe_watchlist_quotes') watchers.set(a.watcherId, a.onQuote?.__channel);
      if (f?.cmd === 'set_watchlist_viewport') watched.set(a.watcherId, a.symbolIds ?? []);
      server.send(message);
    });
    server.onMessage((message) => ws.send(message));
  });
  const quoteChannels = (symbol) =>
    [...watched].filter(([id, symbols]) => id.includes(':quote:') && symbols.includes(symbol)).map(([id]) => watchers.get(id)).filter((ch) => ch !== undefined);
  return {
    send: (ch, msg) => toPage?.send(JSON.stringify({ t: 'chan', ch, msg })),
    streamOf: (symbol, timeframe) => streams.get(`${symbol}|${timeframe}`),
    quoteChannels,
  };
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  const m = Object.fromEntries(list.map((x) => [x.name, x.value]));
  return { task: m.TaskDuration * 1000, script: m.ScriptDuration * 1000, layout: (m.LayoutDuration + m.RecalcStyleDuration) * 1000 };
}

const minus = (a, b) => ({ task: a.task - b.task, script: a.script - b.script, layout: a.layout - b.layout });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** One window: `tick()` called RATE times a second for SECONDS (or nothing), the main thread's time over it. */
async function measureWindow(cdp, tick) {
  const start = await metrics(cdp);
  let sent = 0;
  const end = Date.now() + SECONDS * 1000;
  let next = Date.now();
  while (Date.now() < end) {
    if (tick) sent += tick();
    next += 1000 / RATE;
    await new Promise((r) => setTimeout(r, Math.max(0, next - Date.now())));
  }
  return { used: minus(await metrics(cdp), start), sent };
}

async function measure(kit, name, dist) {
  const tabs = tabsDoc(split('s0', 'VERTICAL', 0.5, split('s1', 'HORIZONTAL', 0.5, leaf('p1'), leaf('p2')), split('s2', 'HORIZONTAL', 0.5, leaf('p3'), leaf('p4'))), PANES.map(([id, sym], i) => paneDoc(id, sym, i === 3 ? '5m' : '1m')));
  const { page } = await openShell(kit, {
    tabs,
    storage: { 'orvex.onboarding.dismissed.v1': '1' },
    beforeLoad: async (p) => {
      p.on('pageerror', (e) => process.stderr.write(`[Orvex] bench-web: live ticks ${name}: page error ${e.message}\n`));
      if (dist) await servePage(p, kit.orvex.origin, dist);
      p.tap = await tapSocket(p);
    },
  });
  const tap = page.tap;
  await panesReady(page, PANES.length);
  await page.mouse.move(2, 2);
  await page.waitForTimeout(3_000);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  // Each pane's newest bar moves by a few cents a tick, and its readout hears the same price.
  const targets = PANES.map(([, symbol], i) => {
    const timeframe = i === 3 ? '5m' : '1m';
    const last = scriptedBars(symbol, timeframe, 1, BRIDGE_NOW_MS)[0];
    return { symbol, timeframe, last, stream: tap.streamOf(symbol, timeframe) };
  });
  const missing = targets.filter((t) => t.stream === undefined || tap.quoteChannels(t.symbol).length === 0);
  if (missing.length > 0) throw new Error(`${name}: no stream or readout watcher seen for ${missing.map((t) => t.symbol).join(', ')}`);
  let n = 0;
  const tick = () => {
    n += 1;
    for (const t of targets) {
      const close = +(t.last.close + 0.05 * Math.sin(n / 3) + 0.01 * (n % 7)).toFixed(2);
      const bar = { ...t.last, close, high: Math.max(t.last.high, close), low: Math.min(t.last.low, close), volume: t.last.volume + n };
      tap.send(t.stream, { event: { type: 'BarUpdated', bar }, indicatorPoints: [] });
      const now = Date.now();
      const quote = {
        symbol: t.symbol, last: close, ts: t.last.time + 30_000, receivedAt: now, source: 'candle', changePct: null,
        facts: { provider: t.symbol.startsWith('CN:') ? 'bridge-cn' : 'bridge-us', session: 'REGULAR', marketClosed: false, dayBase: null, regular: null, extendedBase: null, rollingBase: null, requestMs: 3, error: null },
      };
      for (const ch of tap.quoteChannels(t.symbol)) tap.send(ch, quote);
    }
    return targets.length;
  };
  // A first window of ticks warms the page's code up; it is not counted.
  await measureWindow(cdp, tick);
  const quiet = await measureWindow(cdp, null);
  const busy = await measureWindow(cdp, tick);
  await page.close();
  return { quiet, busy };
}


/** The medians over a page's rounds: per tick, the quiet time of each round taken off. */
function summary(name, rounds) {
  const perTick = (k) => median(rounds.map(({ quiet, busy }) => (busy.used[k] - quiet.used[k]) / busy.sent));
  const r = {
    ticks: median(rounds.map((x) => x.busy.sent)),
    task: perTick('task'), script: perTick('script'), layout: perTick('layout'),
    grossTask: median(rounds.map((x) => x.busy.used.task / x.busy.sent)),
    quietTaskPerSecond: median(rounds.map((x) => x.quiet.used.task / SECONDS)),
    rounds: rounds.map(({ quiet, busy }) => +((busy.used.task - quiet.used.task) / busy.sent).toFixed(3)),
  };
  process.stderr.write(`[Orvex] bench-web: live ticks ${name}: ${r.task.toFixed(3)} ms of the main thread a tick (script ${r.script.toFixed(3)}, style and layout ${r.layout.toFixed(3)}; rounds ${r.rounds.join(', ')})\n`);
  return r;
}

const pages = [];
for (const rev of BEFORE) pages.push([rev, await pageOf(rev)]);
// This tree's page as scripts/build-web left it, served the same way.
pages.push(['now', join(ROOT, 'web', 'dist')]);
const kit = await startBridgeKit();
const rounds = Object.fromEntries(pages.map(([name]) => [name, []]));
try {
  for (let r = 0; r < ROUNDS; r++) {
    for (const [name, dist] of pages) rounds[name].push(await measure(kit, name, dist));
  }
} finally {
  await kit.close();
}
const results = Object.fromEntries(pages.map(([name]) => [name, summary(name, rounds[name])]));

const f = (x) => (typeof x === 'number' && Number.isFinite(x) ? x.toFixed(3) : '—');
const names = Object.keys(results);
const lines = [
  '# Live ticks in a 2x2 grid',
  '',
  `Run ${new Date().toISOString()} (${cpus().length} cores, load-dependent): the real program in browser mode, four one-minute and five-minute charts of a local bridge at 1280 x 800, ${RATE} ticks a second into each pane for ${SECONDS} s, each page opened ${ROUNDS} times in turn, a window with ticks and one without each time after a first window of ticks.`,
  'A tick is a moved bar on the pane\'s stream and the same price on its readout\'s quote watcher. Main thread = every task of the page\'s main thread (script, style, layout, paint), from Chromium\'s counters;',
  'per tick = (main-thread time of a window with ticks − of one as long without) / ticks sent, the median of the rounds. The page of each earlier commit is served by the same program in place of its own.',
  '',
  `| | ${names.join(' | ')} |`,
  `|---|${names.map(() => '---').join('|')}|`,
  `| main thread a tick (ms) | ${names.map((k) => f(results[k].task)).join(' | ')} |`,
  `| of which script (ms) | ${names.map((k) => f(results[k].script)).join(' | ')} |`,
  `| of which style and layout (ms) | ${names.map((k) => f(results[k].layout)).join(' | ')} |`,
  `| main thread a tick, quiet time not taken off (ms) | ${names.map((k) => f(results[k].grossTask)).join(' | ')} |`,
  `| main thread a second without ticks (ms) | ${names.map((k) => f(results[k].quietTaskPerSecond)).join(' | ')} |`,
  `| ticks in a window | ${names.map((k) => results[k].ticks).join(' | ')} |`,
  `| main thread a tick in each round (ms) | ${names.map((k) => results[k].rounds.join(', ')).join(' | ')} |`,
  '',
];
await mkdir(REPORT, { recursive: true });
await writeFile(join(REPORT, 'live_ticks.json'), JSON.stringify(results, null, 2));
await writeFile(join(REPORT, 'live_ticks.md'), lines.join('\n'));
process.stdout.write(lines.join('\n'));
