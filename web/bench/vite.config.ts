// Builds the benchmark pages. Never part of the application.
//
// Without BENCH_LABEL_ENGINES: the main page (index.html) into ../build/chart-bench.
// With it: the label page (labels.html) into ../build/chart-bench-labels. The variable maps
// an engine's name to the folder of an earlier commit's web/chart-engine, extracted by
// run.mjs; each is served as `engine-<name>` and listed, with this tree's engine as
// 'now', by the module virtual:label-engines (with each engine's drawing hit test). That build also times label placement in
// every engine: the functions that place a pane's labels are wrapped to add their time
// to globalThis.__qxPlacement (the outermost call only, as one calls another).
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));
const labelEngines: Record<string, string> | null = process.env.BENCH_LABEL_ENGINES ? JSON.parse(process.env.BENCH_LABEL_ENGINES) : null;

// The placing functions, by file: the same names in every engine compared.
const PLACING: Record<string, string[]> = {
  'chart-engine/drawings/render.ts': ['placeLevelLabels'],
  'chart-engine/render_marks.ts': ['placePlanLines'],
  'chart-engine/render_bridge.ts': ['placeBridgeMarkers'],
};

/** `code` with the function `name` timed (the code is plain JavaScript by now). */
function timed(code: string, name: string): string {
  const head = new RegExp(`(export )?function ${name}\\(`);
  const m = head.exec(code);
  if (!m) throw new Error(`bench: no function ${name} to time`);
  const exported = m[1] ?? '';
  return `${code.replace(head, `function ${name}__placing(`)}
${exported}function ${name}(...args) {
  const p = (globalThis.__qxPlacement ??= { ms: 0, calls: 0, depth: 0, t0: 0 });
  if (p.depth++ === 0) p.t0 = performance.now();
  try {
    return ${name}__placing(...args);
  } finally {
    if (--p.depth === 0) {
      p.ms += performance.now() - p.t0;
      p.calls++;
    }
  }
}
`;
}

function labelBench(engines: Record<string, string>): Plugin {
  const id = 'virtual:label-engines';
  return {
    name: 'orvex-label-bench',
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load(source) {
      if (source !== `\0${id}`) return null;
      // Each engine with its own drawing hit test, which the page asks where a press
      // would take no drawing.
      const list = (file: string) => {
        const rows = Object.keys(engines).map((name) => `  ${JSON.stringify(name)}: () => import('engine-${name}/${file}'),`);
        return `{\n${rows.join('\n')}\n  now: () => import(${JSON.stringify(`${here}../chart-engine/${file}`)}),\n}`;
      };
      return `export const engines = ${list('engine.ts')};\nexport const drawingHitTests = ${list('drawings/hit_test.ts')};\n`;
    },
    transform(code, file) {
      const path = file.replace(/\\/g, '/');
      for (const [suffix, names] of Object.entries(PLACING)) {
        if (path.endsWith(suffix)) return names.reduce(timed, code);
      }
      return null;
    },
  };
}

export default defineConfig(
  labelEngines
    ? {
        root: here,
        base: '/',
        logLevel: 'warn',
        plugins: [labelBench(labelEngines)],
        resolve: { alias: Object.entries(labelEngines).map(([name, dir]) => ({ find: `engine-${name}`, replacement: dir })) },
        build: { outDir: `${here}../../build/chart-bench-labels`, emptyOutDir: true, assetsInlineLimit: 0, minify: process.env.BENCH_MINIFY !== '0', rollupOptions: { input: `${here}labels.html` } },
      }
    : {
        root: here,
        base: '/',
        logLevel: 'warn',
        build: { outDir: `${here}../../build/chart-bench`, emptyOutDir: true, assetsInlineLimit: 0 },
      },
);
