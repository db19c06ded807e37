// Builds the benchmark page into ../build/chart-bench. Never part of the application.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: here,
  base: '/',
  logLevel: 'warn',
  build: { outDir: `${here}../../build/chart-bench`, emptyOutDir: true, assetsInlineLimit: 0 },
});
