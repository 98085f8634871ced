// Compiles page-modules.js, with the front end's own sources, into one classic script that a
// WebDriver call runs inside the program's window. Running the script defines the variable
// `orvanePage` holding that module's exports.
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const repoRoot = fileURLToPath(new URL('../../../', import.meta.url));

/** The script, built for the service at `apiBase` (the REST base, e.g. http://127.0.0.1:4100/api). */
export async function pageModulesScript({ apiBase }) {
  const [result] = await build({
    configFile: false,
    logLevel: 'silent',
    root: repoRoot,
    resolve: { alias: { '@': `${repoRoot}web` } },
    // Library builds keep `process.env.NODE_ENV` of Vue and Pinia, which the window lacks.
    define: { 'import.meta.env.VITE_API_BASE': JSON.stringify(apiBase), 'process.env.NODE_ENV': '"production"' },
    build: {
      write: false,
      minify: false,
      lib: { entry: fileURLToPath(new URL('./page-modules.js', import.meta.url)), formats: ['iife'], name: 'orvanePage' },
      // One script: modules loaded on demand are part of it.
      rollupOptions: { output: { inlineDynamicImports: true } },
    },
  });
  return result.output[0].code;
}
