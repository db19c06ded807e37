// The page's own source files, for the tests that read the code itself (which module
// calls the core, which one touches the page's storage). Tests only: it reads the disk.

import { readdirSync } from 'node:fs';

/** Every .ts and .tsx file below `dir`, tests left out. */
export function sourceFiles(dir: URL): URL[] {
  const out: URL[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.isDirectory()) out.push(...sourceFiles(new URL(`${entry.name}/`, dir)));
    else if (/\.(ts|tsx)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) out.push(new URL(entry.name, dir));
  }
  return out;
}
