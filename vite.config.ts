import { fileURLToPath } from 'node:url'
import vue from '@vitejs/plugin-vue'
import { defineConfig } from 'vitest/config'

const repoRoot = fileURLToPath(new URL('.', import.meta.url))
const webRoot = fileURLToPath(new URL('./web', import.meta.url))

// The page is served by the desktop shell from `orvane://localhost/`, so the build is a
// plain static site: absolute asset paths under /assets/ and index.html as the entry.
export default defineConfig({
  root: webRoot,
  base: '/',
  plugins: [vue()],
  resolve: {
    alias: { '@': webRoot },
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    sourcemap: false,
  },
  test: {
    // Vite's root is web/, so point the test runner back at the repo root for its globs.
    root: repoRoot,
    include: ['web/**/*.test.ts'],
    environment: 'happy-dom',
    unstubGlobals: true,
    restoreMocks: true,
  },
})
