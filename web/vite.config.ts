/// <reference types="vitest/config" />
// Build of the web interface into dist/ (embedded into the desktop program) and its unit tests.
import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { pictures } from './pictures/plugin.ts';
import { notices } from './notices/plugin.ts';

const webVersion = (JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as { version: string }).version;

export default defineConfig(({ mode }) => ({
  plugins: [svelte(), pictures(), notices()],
  define: { __QUILLET_WEB_VERSION__: JSON.stringify(webVersion) },
  base: '/',
  // Svelte's client runtime in tests too (components are mounted in happy-dom).
  resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2022',
    // Chromium has module preloading; no polyfill script.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: { index: 'index.html', invoke: 'src/framework/index.ts' },
      preserveEntrySignatures: 'allow-extension',
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  test: {
    environment: 'happy-dom',
    environmentOptions: { happyDOM: { url: 'http://127.0.0.1:4100/index.html' } },
    include: ['src/**/*.test.ts'],
    restoreMocks: true,
    unstubGlobals: true,
  },
}));
