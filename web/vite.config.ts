/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { preloadFirstScreen } from './build/preload_first_screen.mjs';
import { thirdPartyNotices } from './build/third_party_notices.mjs';

export default defineConfig({
  plugins: [react(), thirdPartyNotices(), preloadFirstScreen()],
  base: '/',
  // The core's catalogue of refusals (libs/model/refusals.json) is the English of its
  // sentences; the development server may read it beside the page's own files.
  server: { fs: { allow: ['.', '../libs/model/refusals.json'] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The page's content security policy admits files from our origin only: no data:
    // addresses for small assets.
    assetsInlineLimit: 0,
    rolldownOptions: {
      // The platform layer is an entry of its own with its export names kept, under a
      // fixed address, so the browser tests can import the very module instance that
      // the page uses (same socket) and drive the shim as the front end does. The entry
      // only re-exports from the hashed chunk the page loads.
      input: { index: 'index.html', platform: 'src/platform/index.ts' },
      preserveEntrySignatures: 'exports-only',
      output: {
        entryFileNames: (chunk) =>
          chunk.name === 'platform' ? 'assets/orvex-platform.js' : 'assets/[name]-[hash].js',
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'chart-engine/**/*.test.ts'],
    environment: 'node',
  },
});
