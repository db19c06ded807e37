// Runs the chart benchmark page in headless Debian Chromium at 1280 x 720 for our engine
// and the two peer libraries, at pixel ratio 1 and 2, and writes build/bench-web/report.md
// and report.json. Not a test and not a gate: numbers vary with the machine's load.
//
// Chromium runs without the 60 Hz cap (no vsync, no frame-rate limit), so the interval
// between two animation frames is what the previous frame cost the browser as a whole.
// Each pixel ratio gets its own browser, started with that device scale factor, so every
// library sees the same devicePixelRatio and the same device-pixel content boxes; the
// report shows each library's canvases and the ratio their backing stores were made at.
//
// Usage: scripts/bench-web   (or: cd web && node bench/run.mjs)
// BENCH_LIBS=orvex,klinecharts and BENCH_RATIOS=2 narrow a run while tuning.

import { mkdir, writeFile } from 'node:fs/promises';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { launchChromium } from '../tests/browser/harness.mjs';
import { startStaticServer } from '../tests/browser/chart_static.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const OUT = join(here, '..', '..', 'build', 'chart-bench');
const REPORT = join(here, '..', '..', 'build', 'bench-web');
const LIBS = (process.env.BENCH_LIBS ?? 'orvex,lightweight-charts,klinecharts').split(',');
const RATIOS = (process.env.BENCH_RATIOS ?? '1,2').split(',').map(Number);
const SCENARIOS = [
  ['idle', 'idle (nothing changes)'],
  ['pan', 'pan'],
  ['zoom', 'wheel zoom'],
  ['live10', 'live 10/s'],
  ['live100', 'live 100/s'],
  ['live1000', 'live 1000/s'],
  ['prepend', 'prepend 5,000 bars'],
  ['crosshair', 'crosshair move'],
];
const UNCAPPED = ['--disable-gpu-vsync', '--disable-frame-rate-limit'];

/** JS heap in use plus array buffers' backing stores, after two full collections. */
async function heapBytes(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const h = await cdp.send('Runtime.getHeapUsage');
  return h.usedSize + (h.backingStorageSize ?? 0);
}

async function runLibrary(browser, origin, lib, dpr) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: dpr });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => process.stderr.write(`[Orvex] bench-web: ${m.text()}\n`));
  const cdp = await context.newCDPSession(page);
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => window.benchReady === true);
  const r = { errors };
  const step = async (name, fn) => {
    try {
      r[name] = await fn();
    } catch (e) {
      // A page that crashes (out of memory on a busy machine) costs its cell, not the run.
      r[name] = { failed: String(e).split('\n')[0] };
    }
  };
  try {
    await page.evaluate((l) => window.bench.prepare(l), lib);
    const before = await heapBytes(cdp);
    await step('load', () => page.evaluate(() => window.bench.load()));
    r.heapMB = ((await heapBytes(cdp)) - before) / 2 ** 20;
    for (const [name] of SCENARIOS) {
      const rate = /^live(\d+)$/.exec(name);
      await step(name, () => (rate ? page.evaluate((n) => window.bench.live(n), Number(rate[1])) : page.evaluate((n) => window.bench[n](), name)));
      process.stderr.write(`[Orvex] bench-web: ${lib} at ${dpr}: ${name} ${r[name].failed ?? `p50 ${r[name].frame.p50.toFixed(1)} p99 ${r[name].frame.p99.toFixed(1)} ms`}\n`);
    }
    await page.evaluate(() => window.bench.destroy()).catch(() => undefined);
  } finally {
    await context.close();
  }
  return r;
}

await build({ configFile: join(here, 'vite.config.ts') });
const server = await startStaticServer({ '/': OUT });
const results = {};
try {
  for (const dpr of RATIOS) {
    const browser = await launchChromium([...UNCAPPED, `--force-device-scale-factor=${dpr}`]);
    try {
      for (const lib of LIBS) results[`${lib}@${dpr}`] = await runLibrary(browser, server.origin, lib, dpr);
    } finally {
      await browser.close();
    }
  }
} finally {
  await server.close();
}

const f1 = (x) => (typeof x === 'number' && Number.isFinite(x) ? x.toFixed(1) : '—');
const cellOf = (v) => {
  if (!v) return '—';
  if (v.failed) return `failed: ${v.failed}`;
  const few = v.frame.count < 10 && v !== undefined ? ` [${v.frame.count}]` : '';
  return `${f1(v.frame.p50)} / ${f1(v.frame.p99)}${few}`;
};
const lines = [
  '# Chart engine benchmark',
  '',
  `Run ${new Date().toISOString()} in headless Chromium without the 60 Hz cap (${cpus().length} cores, load-dependent), 1280 × 720 CSS pixels, 100,000 one-minute bars.`,
  'Frame = interval between consecutive animation frames (everything the browser did for the frame), p50 / p99 in ms.',
  'Script = input handling plus the library\'s animation-frame callbacks in a frame, p50 / p99 in ms.',
  'Prepend: ten pages of 5,000 older bars with the oldest bars in view; a page costs the longest of the three frames from its arrival.',
  '',
];
for (const dpr of RATIOS) {
  const R = (l) => results[`${l}@${dpr}`] ?? {};
  lines.push(`## Pixel ratio ${dpr}`, '', `| | ${LIBS.join(' | ')} |`, `|---|${LIBS.map(() => '---').join('|')}|`);
  for (const [key, label] of SCENARIOS) lines.push(`| ${label}: frame | ${LIBS.map((l) => cellOf(R(l)[key])).join(' | ')} |`);
  for (const [key, label] of SCENARIOS) {
    lines.push(`| ${label}: script | ${LIBS.map((l) => { const v = R(l)[key]; return v && v.script ? `${f1(v.script.p50)} / ${f1(v.script.p99)}` : '—'; }).join(' | ')} |`);
  }
  lines.push(`| load 100k bars to first frame (ms) | ${LIBS.map((l) => (R(l).load?.failed ? 'failed' : f1(R(l).load?.loadMs))).join(' | ')} |`);
  lines.push(`| of which creating the chart (ms) | ${LIBS.map((l) => f1(R(l).load?.createMs)).join(' | ')} |`);
  lines.push(`| heap added by the loaded chart (MB) | ${LIBS.map((l) => f1(R(l).heapMB)).join(' | ')} |`);
  lines.push(`| canvases shown (full-size) | ${LIBS.map((l) => { const c = R(l).load?.canvases; return c ? `${c.shown} (${c.fullSize})` : '—'; }).join(' | ')} |`);
  lines.push(`| backing-store ratio of the largest canvas | ${LIBS.map((l) => { const c = R(l).load?.canvases; return c ? `${c.ratio.toFixed(2)}${Math.abs(c.ratio - dpr) > 0.01 ? ' (not the page ratio!)' : ''}` : '—'; }).join(' | ')} |`);
  lines.push(`| live updates sent at 10 / 100 / 1000 per second | ${LIBS.map((l) => ['live10', 'live100', 'live1000'].map((k) => R(l)[k]?.updates ?? '—').join(' / ')).join(' | ')} |`);
  const errs = LIBS.flatMap((l) => (R(l).errors ?? []).map((e) => `${l}: ${e}`));
  lines.push('');
  if (errs.length > 0) lines.push('Page errors:', '', ...errs.map((e) => `- ${e}`), '');
}
await mkdir(REPORT, { recursive: true });
await writeFile(join(REPORT, 'report.json'), JSON.stringify(results, null, 2));
await writeFile(join(REPORT, 'report.md'), lines.join('\n') + '\n');
process.stdout.write(lines.join('\n') + '\n');
