// Runs the chart benchmark page in headless Debian Chromium at 1280 x 720, pixel ratio 1
// and 2, for our engine and the two peer libraries, and writes build/bench-web/report.md
// and report.json. Not a test and not a gate: numbers vary with the machine's load.
//
// Usage: scripts/bench-web   (or: cd web && node bench/run.mjs)

import { mkdir, writeFile } from 'node:fs/promises';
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
const FRAME_SCENARIOS = ['steadyRedraw', 'pan', 'wheelZoom', 'live10', 'live100', 'live1000', 'prepend5000'];

await build({ configFile: join(here, 'vite.config.ts') });
const server = await startStaticServer({ '/': OUT });
const browser = await launchChromium();
const results = {};
try {
  for (const dpr of RATIOS) {
    for (const lib of LIBS) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: dpr });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      page.on('console', (m) => process.stderr.write(`[Orvex] bench-web: ${m.text()}\n`));
      await page.goto(`${server.origin}/`);
      await page.waitForFunction(() => window.benchReady === true);
      const r = await page.evaluate((name) => window.runBench(name), lib);
      results[`${lib}@${dpr}`] = { ...r, errors };
      process.stderr.write(`[Orvex] bench-web: ${lib} at pixel ratio ${dpr} done\n`);
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}

const f = (x) => (typeof x === 'number' ? x.toFixed(2) : '—');
const lines = [
  '# Chart engine benchmark',
  '',
  `Run ${new Date().toISOString()} in headless Chromium (${(await import('node:os')).cpus().length} cores, load-dependent), 1280 × 720, 100,000 one-minute bars.`,
  'Frame cost = synchronous handling of the frame\'s input + all animation-frame work of the library in that frame (ms).',
  'Inputs are DOM events dispatched on the element under the point, one per frame, identical for every library.',
  '',
];
for (const dpr of RATIOS) {
  lines.push(`## Pixel ratio ${dpr}`, '', `| scenario | ${LIBS.join(' | ')} |`, `|---|${LIBS.map(() => '---').join('|')}|`);
  lines.push(`| load to first frame (ms) | ${LIBS.map((l) => f(results[`${l}@${dpr}`].loadToFirstFrameMs)).join(' | ')} |`);
  for (const s of FRAME_SCENARIOS) {
    lines.push(`| ${s} p99 (mean) | ${LIBS.map((l) => { const v = results[`${l}@${dpr}`][s]; return `${f(v.p99)} (${f(v.mean)})${v.frames < (s === 'prepend5000' ? 5 : s === 'steadyRedraw' || s.startsWith('live') ? 120 : 300) ? ` [${v.frames} frames]` : ''}`; }).join(' | ')} |`);
  }
  for (const [key, label] of [['panMonitorP99Ms', 'after pan'], ['wheelMonitorP99Ms', 'after wheel zoom'], ['ownMonitorP99Ms', 'at the end']]) {
    lines.push(`| engine's own monitor p99, ${label} (ms) | ${LIBS.map((l) => f(results[`${l}@${dpr}`][key])).join(' | ')} |`);
  }
  lines.push('');
}
await mkdir(REPORT, { recursive: true });
await writeFile(join(REPORT, 'report.json'), JSON.stringify(results, null, 2));
await writeFile(join(REPORT, 'report.md'), lines.join('\n') + '\n');
process.stdout.write(lines.join('\n') + '\n');
