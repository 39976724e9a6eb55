import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defaultSkin } from './tools/skin/vite-plugin.js';

// The program's web site, from the build's service hosts (src/app/CMakeLists.txt passes it).
const SITE_DOMAIN = process.env.VANTU_SITE_DOMAIN || 'vantu-radio.invalid';

export default defineConfig({
  plugins: [svelte(), defaultSkin()],
  define: { __VANTU_SITE_DOMAIN__: JSON.stringify(SITE_DOMAIN) },
  base: './',
  build: { outDir: 'dist', emptyOutDir: true, assetsInlineLimit: 0 },
  // Component tests mount into happy-dom, so they need Svelte's browser build.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  // Tests that load fresh copies of modules transform them again; on a machine busy with
  // other builds that alone can pass the default 5 s, so the limit is generous.
  test: { environment: 'happy-dom', include: ['src/**/*.test.js'], testTimeout: 30000, hookTimeout: 60000 },
});
