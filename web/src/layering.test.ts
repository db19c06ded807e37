// The page's folders are layers that only look down: the chart engine and the records at
// the bottom, the platform beside the records, the commands and the page-wide helpers on
// them, the store and the shared frames above, the screens on all of these, the shell on
// the screens and the entry files on top. An import that runs upwards, two folders of one
// layer that import each other, or a circle of files (of the page or of the engine) fails
// here rather than in review.
// Tests are left out: a test may reach into any layer it exercises.

import { readFileSync } from 'node:fs';
import { dirname, extname, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { sourceFiles } from './workspace/source_files';

const SRC = dirname(fileURLToPath(import.meta.url));
const WEB = dirname(SRC);

// Folders of one layer never import each other, except in the screens' layer, where a
// screen may use another's parts as long as no two screens need each other.
const LAYER: Readonly<Record<string, number>> = {
  // The core's own data the page reads (its catalogue of sentences), beneath everything.
  '(core)': 0,
  'chart-engine': 0,
  model: 1,
  platform: 1,
  commands: 2,
  workspace: 2,
  state: 3,
  components: 3,
  'chart-pane': 4,
  'data-sources': 4,
  'drawing-tools': 4,
  indicators: 4,
  journal: 4,
  legal: 4,
  plans: 4,
  push: 4,
  replay: 4,
  settings: 4,
  watchlist: 4,
  'app-shell': 5,
  '(entry)': 6,
};
const SCREENS = 4;

interface Import {
  file: string; // relative to web/
  target: string; // the imported file, relative to web/
  from: string; // the importing folder
  to: string; // the imported folder
}

const SPECIFIER = /\b(?:import|export)\s[^'";]*?\bfrom\s*['"]([^'"]+)['"]|\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)|\bimport\s+['"]([^'"]+)['"]/g;

/** The folder a path of web/ belongs to: its first folder under src/, the engine, or the core's. */
function folderOf(path: string): string {
  if (path.startsWith('../')) return '(core)';
  const parts = path.split('/');
  if (parts[0] !== 'src') return parts[0]!;
  return parts.length === 2 ? '(entry)' : parts[1]!;
}

function resolveSource(fromAbs: string, specifier: string): string {
  const base = resolve(dirname(fromAbs), specifier);
  if (extname(base) !== '' && !/\.(ts|tsx)$/.test(base)) return base; // styles, data
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    try {
      readFileSync(candidate);
      return candidate;
    } catch {
      // not this one
    }
  }
  return base;
}

function readImports(): Import[] {
  const out: Import[] = [];
  const files = [...sourceFiles(new URL('./', import.meta.url)), ...sourceFiles(new URL('../chart-engine/', import.meta.url))];
  for (const url of files) {
    const abs = fileURLToPath(url);
    const file = relative(WEB, abs);
    const text = readFileSync(abs, 'utf8');
    for (const m of text.matchAll(SPECIFIER)) {
      const specifier = m[1] ?? m[2] ?? m[3]!;
      if (!specifier.startsWith('.')) continue; // packages
      const target = relative(WEB, resolveSource(abs, specifier));
      out.push({ file, target, from: folderOf(file), to: folderOf(target) });
    }
  }
  return out;
}

/** Every circle of the graph, each once, as the path that closes it. */
function circles(graph: ReadonlyMap<string, ReadonlySet<string>>): string[] {
  const found: string[] = [];
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (node: string) => {
    const at = path.indexOf(node);
    if (at >= 0) {
      found.push([...path.slice(at), node].join(' -> '));
      return;
    }
    if (done.has(node)) return;
    path.push(node);
    for (const next of graph.get(node) ?? []) visit(next);
    path.pop();
    done.add(node);
  };
  for (const node of [...graph.keys()].sort()) visit(node);
  return found;
}

function graphOf(edges: Iterable<[string, string]>): Map<string, Set<string>> {
  const graph = new Map<string, Set<string>>();
  for (const [a, b] of edges) {
    if (a === b) continue;
    if (!graph.has(a)) graph.set(a, new Set());
    graph.get(a)!.add(b);
  }
  return graph;
}

describe('the layers of web/src', () => {
  const imports = readImports();

  it('are read from the sources', () => {
    expect(imports.length).toBeGreaterThan(1000);
    expect(imports.some((i) => i.from === 'commands' && i.to === 'platform')).toBe(true);
  });

  it('every folder is a layer and imports only from below, or beside among the screens', () => {
    const folders = new Set(imports.flatMap((i) => [i.from, i.to]));
    expect([...folders].filter((f) => !(f in LAYER))).toEqual([]);
    const wrong = imports
      .filter((i) => i.from !== i.to && i.to in LAYER && i.from in LAYER)
      .filter((i) => LAYER[i.to]! > LAYER[i.from]! || (LAYER[i.to] === LAYER[i.from] && LAYER[i.from] !== SCREENS))
      .map((i) => `${i.file} imports ${i.target}`);
    expect(wrong).toEqual([]);
  });

  it('the chart engine imports nothing of the page', () => {
    expect(imports.some((i) => i.from === 'chart-engine')).toBe(true);
    expect(imports.filter((i) => i.from === 'chart-engine' && i.to !== 'chart-engine').map((i) => `${i.file} imports ${i.target}`)).toEqual([]);
  });

  it('no two folders need each other, through any number of others', () => {
    expect(circles(graphOf(imports.map((i) => [i.from, i.to])))).toEqual([]);
  });

  it('no file imports itself back through others', () => {
    const page = imports.filter((i) => i.from !== 'chart-engine');
    expect(circles(graphOf(page.map((i) => [i.file, i.target])))).toEqual([]);
  });

  it('no file of the chart engine imports itself back through others', () => {
    const engine = imports.filter((i) => i.from === 'chart-engine');
    expect(engine.length).toBeGreaterThan(200);
    expect(circles(graphOf(engine.map((i) => [i.file, i.target])))).toEqual([]);
  });
});
