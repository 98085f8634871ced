import { fileURLToPath } from 'node:url'
import vue from '@vitejs/plugin-vue'
import { loadEnv } from 'vite'
import { defineConfig } from 'vitest/config'
import { contentSecurityPolicyPlugin } from './vite-plugins/contentSecurityPolicy'
import { resolveServiceAddress } from './web/services/serviceAddress'

const repoRoot = fileURLToPath(new URL('.', import.meta.url))
const webRoot = fileURLToPath(new URL('./web', import.meta.url))

// The page is served by the desktop shell from `orvane://localhost/`, so the build is a
// plain static site: absolute asset paths under /assets/ and index.html as the entry.
// The online service's address is a build setting (VITE_API_BASE, from the environment or
// web/.env*); the page's content-security policy is derived from the same value.
export default defineConfig(({ mode }) => ({
  root: webRoot,
  base: '/',
  plugins: [vue(), contentSecurityPolicyPlugin(resolveServiceAddress(loadEnv(mode, webRoot, 'VITE_')))],
  resolve: {
    alias: { '@': webRoot },
  },
  build: {
    // The page runs only in the shell's WebKitGTK, which speaks ES2022. Lowering newer syntax for
    // older engines is not only needless but wrong here: esbuild's lowering of `x ||= {}` inside a
    // function drops the variable's declaration when it minifies (a const enum in the terminal's
    // mode-report handler then throws, and the terminal stops drawing for good).
    target: 'es2022',
    outDir: '../dist',
    emptyOutDir: true,
    sourcemap: false,
    // The polyfill would be an inline script, which the content-security policy forbids.
    modulePreload: { polyfill: false },
  },
  test: {
    // Vite's root is web/, so point the test runner back at the repo root for its globs.
    root: repoRoot,
    include: ['web/**/*.test.ts', 'vite-plugins/**/*.test.ts', 'tests/fake-service/**/*.test.js'],
    environment: 'happy-dom',
    unstubGlobals: true,
    restoreMocks: true,
    // Time limits only catch a test that hangs. On a loaded two-core machine the first test of a
    // file can spend seconds importing views, so the limits sit well above any honest run.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
}))
