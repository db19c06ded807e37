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
// Then the label page (labels.html): a chart crowded with labelled drawings, panned,
// zoomed and fed live bars, full height and in a 300 px pane, on this tree's engine and on
// the engine of an earlier commit (BENCH_LABELS_BEFORE, e17f561 by default: the last one
// before labels were kept apart from plan lines and positions), side by side at each
// pixel ratio. That commit's web/chart-engine is extracted from git into
// build/bench-engines/ at each run (git archive) and built into the page beside this one;
// without git history the label part is left out.
//
// Usage: scripts/bench-web   (or: cd web && node bench/run.mjs)
// BENCH_LIBS=orvex,klinecharts and BENCH_RATIOS=2 narrow a run while tuning;
// BENCH_PARTS=labels runs the label page alone, BENCH_PARTS=main the rest.

import { execFileSync } from 'node:child_process';
import { mkdir, rm, writeFile } from 'node:fs/promises';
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
const PARTS = (process.env.BENCH_PARTS ?? 'main,labels').split(',');
const ROOT = join(here, '..', '..');
const LABELS_OUT = join(ROOT, 'build', 'chart-bench-labels');
const BEFORE = (process.env.BENCH_LABELS_BEFORE ?? 'e17f561').split(',').filter(Boolean);
const LABEL_HEIGHTS = [
  [720, 'full chart (720 px)'],
  [300, '300 px pane'],
];
const LABEL_SCENES = [
  ['pan', 'pan'],
  ['zoom', 'wheel zoom'],
  ['live', 'live bar every frame'],
];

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

const results = {};
if (PARTS.includes('main')) {
await build({ configFile: join(here, 'vite.config.ts') });
const server = await startStaticServer({ '/': OUT });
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
}

/** Each earlier engine's web/chart-engine, extracted from git: name -> folder; empty
 *  without git or that commit. */
async function extractEngines() {
  const out = {};
  for (const rev of BEFORE) {
    const dir = join(ROOT, 'build', 'bench-engines', rev);
    try {
      await rm(dir, { recursive: true, force: true });
      await mkdir(dir, { recursive: true });
      const tar = execFileSync('git', ['-C', ROOT, 'archive', '--format=tar', rev, 'web/chart-engine'], { maxBuffer: 256 * 2 ** 20 });
      execFileSync('tar', ['-x', '-C', dir], { input: tar });
      out[rev] = join(dir, 'web', 'chart-engine');
    } catch (e) {
      process.stderr.write(`[Orvex] bench-web: no engine of ${rev} (${String(e).split('\n')[0]}); left out\n`);
    }
  }
  return out;
}

async function runLabelEngine(browser, origin, engine, height, dpr) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: dpr });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const r = { errors };
  try {
    await page.goto(`${origin}/labels.html`);
    await page.waitForFunction(() => window.labelsReady === true);
    r.load = await page.evaluate(([e, h]) => window.labels.load(e, h), [engine, height]);
    // A picture of the loaded chart, to see the drawings and their labels are there.
    if (dpr === RATIOS[0]) {
      await mkdir(REPORT, { recursive: true });
      await page.screenshot({ path: join(REPORT, `labels-${engine}-${height}.png`), clip: { x: 0, y: 0, width: 1280, height } });
    }
    for (const [name] of LABEL_SCENES) {
      try {
        r[name] = await page.evaluate((n) => window.labels[n](), name);
        const v = r[name];
        const press = v.press ? `, pressed at y ${v.press.y} (clear rows ${v.press.band.top}-${v.press.band.bottom}), range moved ${v.press.movedBars} bars` : '';
        process.stderr.write(`[Orvex] bench-web: labels ${engine} ${height} px at ${dpr}: ${name} frame p50 ${v.frame.p50.toFixed(1)} ms, dropped ${v.dropped}, placement p50 ${v.placement.p50.toFixed(2)} ms${press}\n`);
      } catch (e) {
        // A scene that did not do what it is named after (a pan that dragged a drawing)
        // measured something else: no figure is better than a wrong one.
        if (String(e).includes('bench check:')) throw new Error(`labels ${engine} ${height} px at ${dpr}, ${name}: ${String(e).split('\n')[0]}`);
        r[name] = { failed: String(e).split('\n')[0] };
      }
    }
    await page.evaluate(() => window.labels.destroy()).catch(() => undefined);
  } finally {
    await context.close();
  }
  return r;
}

const labelResults = {};
let labelEngines = [];
if (PARTS.includes('labels')) {
  const extracted = await extractEngines();
  labelEngines = [...Object.keys(extracted), 'now'];
  process.env.BENCH_LABEL_ENGINES = JSON.stringify(extracted);
  try {
    await build({ configFile: join(here, 'vite.config.ts') });
  } finally {
    delete process.env.BENCH_LABEL_ENGINES;
  }
  const server = await startStaticServer({ '/': LABELS_OUT });
  try {
    for (const dpr of RATIOS) {
      const browser = await launchChromium([...UNCAPPED, `--force-device-scale-factor=${dpr}`]);
      try {
        for (const [height] of LABEL_HEIGHTS) {
          for (const engine of labelEngines) labelResults[`${engine}@${height}@${dpr}`] = await runLabelEngine(browser, server.origin, engine, height, dpr);
        }
      } finally {
        await browser.close();
      }
    }
  } finally {
    await server.close();
  }
}

const f1 = (x) => (typeof x === 'number' && Number.isFinite(x) ? x.toFixed(1) : '—');
const cellOf = (v) => {
  if (!v) return '—';
  if (v.failed) return `failed: ${v.failed}`;
  const few = v.frame.count < 10 && v !== undefined ? ` [${v.frame.count}]` : '';
  return `${f1(v.frame.p50)} / ${f1(v.frame.p99)}${few}`;
};
const f2 = (x) => (typeof x === 'number' && Number.isFinite(x) ? x.toFixed(2) : '—');
const lines = [
  '# Chart engine benchmark',
  '',
  `Run ${new Date().toISOString()} in headless Chromium without the 60 Hz cap (${cpus().length} cores, load-dependent), 1280 × 720 CSS pixels, 100,000 one-minute bars.`,
  'Frame = interval between consecutive animation frames (everything the browser did for the frame), p50 / p99 in ms.',
  'Script = input handling plus the library\'s animation-frame callbacks in a frame, p50 / p99 in ms.',
  'Prepend: ten pages of 5,000 older bars with the oldest bars in view; a page costs the longest of the three frames from its arrival.',
  '',
];
for (const dpr of PARTS.includes('main') ? RATIOS : []) {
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
if (labelEngines.length > 0) {
  lines.push(
    '## Labels: 30 retracements, 4 positions, 3 named trend lines, 5 named levels',
    '',
    'The engine as it is now beside earlier commits\' engines, in one run, 1280 px wide, the drawings loaded through loadDrawings and a legend\'s boxes set as a chart pane does.',
    'Frame = interval between consecutive animation frames, p50 / p99 in ms; dropped = frames of the 300 longer than 16.7 ms (a 60 Hz refresh missed);',
    'placement = time spent placing labels in a frame that placed them (level labels, plan labels, markers; with measuring their texts), p50 / p99 in ms, and how many of the 300 frames placed them.',
    'Pan: pressed in the band under the drawings where the engine\'s hit test finds no drawing across the plot, dragged 447 px right and back; each run checks the visible range followed and no drawing moved.',
    '',
  );
  for (const dpr of RATIOS) {
    lines.push(`### Pixel ratio ${dpr}`, '', `| | ${labelEngines.join(' | ')} |`, `|---|${labelEngines.map(() => '---').join('|')}|`);
    for (const [height, where] of LABEL_HEIGHTS) {
      const R = (e) => labelResults[`${e}@${height}@${dpr}`] ?? {};
      for (const [key, label] of LABEL_SCENES) {
        const cell = (e, f) => {
          const v = R(e)[key];
          return !v ? '—' : v.failed ? `failed: ${v.failed}` : f(v);
        };
        lines.push(`| ${where}, ${label}: frame | ${labelEngines.map((e) => cell(e, (v) => `${f1(v.frame.p50)} / ${f1(v.frame.p99)}`)).join(' | ')} |`);
        lines.push(`| ${where}, ${label}: dropped of ${300} | ${labelEngines.map((e) => cell(e, (v) => String(v.dropped))).join(' | ')} |`);
        lines.push(`| ${where}, ${label}: placement | ${labelEngines.map((e) => cell(e, (v) => `${f2(v.placement.p50)} / ${f2(v.placement.p99)} [${v.placement.count}]`)).join(' | ')} |`);
        if (key === 'pan') {
          const at = (p) => `y ${p.y} in rows ${p.band.top}-${p.band.bottom}; moved ${p.movedBars} bars; middle of the pane ${p.middleTaken ? 'takes a drawing' : 'clear'}`;
          lines.push(`| ${where}, pan: pressed at | ${labelEngines.map((e) => cell(e, (v) => (v.press ? at(v.press) : '—'))).join(' | ')} |`);
        }
      }
    }
    const errs = labelEngines.flatMap((e) => LABEL_HEIGHTS.flatMap(([h]) => (labelResults[`${e}@${h}@${dpr}`]?.errors ?? []).map((x) => `${e} ${h} px: ${x}`)));
    lines.push('');
    if (errs.length > 0) lines.push('Page errors:', '', ...errs.map((e) => `- ${e}`), '');
  }
}
await mkdir(REPORT, { recursive: true });
await writeFile(join(REPORT, 'report.json'), JSON.stringify({ ...results, labels: labelResults }, null, 2));
await writeFile(join(REPORT, 'report.md'), lines.join('\n') + '\n');
process.stdout.write(lines.join('\n') + '\n');
