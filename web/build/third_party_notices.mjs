// Build step: the licence notices of the packages that really end up in the bundle.
// After bundling, every module of every chunk is traced back to its npm package; each
// package's name, version, licence expression, source address and licence files go
// into one script of their own (assets/third-party-notices.js), which the legal
// dialog loads only when its third-party page is shown. A licence text shared by many
// packages is stored once. Nothing is fetched: everything is read from node_modules.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

export const NOTICES_FILE = 'assets/third-party-notices.js';

const LICENSE_FILE = /^(licen[cs]e|copying|notice|authors)([-._].*)?$/i;

/** The package directory and name of a bundled module id, or null outside node_modules. */
export function packageOfModule(id) {
  const clean = id.replace(/^\0/, '').split('?')[0].replace(/\\/g, '/');
  const at = clean.lastIndexOf('/node_modules/');
  if (at < 0) return null;
  const rest = clean.slice(at + '/node_modules/'.length).split('/');
  const name = rest[0]?.startsWith('@') ? `${rest[0]}/${rest[1] ?? ''}` : rest[0];
  if (!name || name.endsWith('/')) return null;
  return { name, dir: clean.slice(0, at + '/node_modules/'.length) + name };
}

function sourceAddress(pkg) {
  const repo = typeof pkg.repository === 'string' ? pkg.repository : pkg.repository?.url;
  const raw = repo ?? pkg.homepage ?? '';
  if (typeof raw !== 'string') return '';
  const github = /^github:(.+)$/.exec(raw) ?? (/^[\w.-]+\/[\w.-]+$/.test(raw) ? [raw, raw] : null);
  if (github) return `https://github.com/${github[1]}`;
  return raw.replace(/^git\+/, '').replace(/^git:\/\//, 'https://').replace(/\.git$/, '');
}

function licenseExpression(pkg) {
  if (typeof pkg.license === 'string') return pkg.license;
  if (pkg.license && typeof pkg.license.type === 'string') return pkg.license.type;
  if (Array.isArray(pkg.licenses)) return pkg.licenses.map((l) => l?.type ?? l).join(' OR ');
  return 'UNKNOWN';
}

/** The inventory of the given package directories, licence texts shared through a table. */
export function buildInventory(packages) {
  const texts = [];
  const textIndex = new Map();
  const components = [];
  for (const { name, dir } of [...packages.values()].sort((a, b) => a.name.localeCompare(b.name))) {
    let pkg;
    try {
      pkg = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'));
    } catch {
      continue;
    }
    const files = [];
    for (const file of readdirSync(dir).sort()) {
      if (!LICENSE_FILE.test(file) || !statSync(join(dir, file)).isFile()) continue;
      const text = readFileSync(join(dir, file), 'utf8').replace(/\r\n/g, '\n').trim();
      if (!textIndex.has(text)) {
        textIndex.set(text, texts.length);
        texts.push(text);
      }
      files.push({ name: file, text: textIndex.get(text) });
    }
    components.push({ ecosystem: 'npm', name: pkg.name ?? name, version: pkg.version ?? '', license: licenseExpression(pkg), source: sourceAddress(pkg), files });
  }
  return { components, texts };
}

export function thirdPartyNotices() {
  return {
    name: 'orvex-third-party-notices',
    apply: 'build',
    generateBundle(_options, bundle) {
      const packages = new Map();
      for (const output of Object.values(bundle)) {
        if (output.type !== 'chunk') continue;
        const ids = output.moduleIds ?? Object.keys(output.modules ?? {});
        for (const id of ids) {
          const p = packageOfModule(id);
          if (p && !packages.has(p.name)) packages.set(p.name, p);
        }
      }
      const inventory = buildInventory(packages);
      this.emitFile({ type: 'asset', fileName: NOTICES_FILE, source: `export default ${JSON.stringify(inventory)};\n` });
    },
  };
}
