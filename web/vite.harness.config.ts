// Builds the chart engine's test harness page (chart-engine/harness) into
// ../build/chart-harness for the browser tests. Not part of the application's dist.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: `${here}chart-engine/harness`,
  base: '/',
  logLevel: 'warn',
  build: {
    outDir: `${here}../build/chart-harness`,
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
});
