import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";

/**
 * The code editor's worker is a built asset of ours, handed to the editor at start. The editor also names
 * its worker's unbundled entry for bundlers to copy; that file would be dead weight, so the name goes.
 */
function dropEditorWorkerEntry(): Plugin {
  return {
    name: "tavelorn:drop-editor-worker-entry",
    enforce: "pre",
    transform(code, id) {
      if (!/monaco-editor[/\\].*[/\\]editorWorkerService\.js$/.test(id)) return null;
      const reference = /new URL\((["'])[^"']*editorWebWorkerMain\.js\1, import\.meta\.url\)/;
      if (!reference.test(code)) throw new Error("the editor no longer names its worker entry as expected");
      return { code: code.replace(reference, "undefined"), map: null };
    },
  };
}

// The build is embedded into the native executable, which serves it under a page policy that
// allows no inline script: keep every script in its own file.
export default defineConfig({
  plugins: [react(), dropEditorWorkerEntry()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    // The code editor is on the first screen and comes in one piece of about 4 MB (well under 1 MB
    // compressed, and read from the executable, not a network).
    chunkSizeWarningLimit: 4500,
  },
  worker: {
    format: "es",
  },
  server: {
    port: 5183,
    strictPort: true,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // A worker a core: Vitest's own choice keeps one core back, which on two cores runs one file at a time
    // (a quarter slower there).
    maxWorkers: "100%",
    // A file's first render loads its modules: on a busy two-core machine that alone took over five seconds.
    testTimeout: 30_000,
  },
});
