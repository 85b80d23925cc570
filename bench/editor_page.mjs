// Builds the interface's code editor alone on a page (bench/monaco) with the interface's own build settings,
// into a folder, for the desktop window benchmarks; the page shows the file "long.py" beside it.
//
//   node bench/editor_page.mjs OUT-FOLDER
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(fileURLToPath(import.meta.url), "../..");
const into = resolve(process.argv[2] ?? "");
if (!process.argv[2]) {
  console.error("usage: node bench/editor_page.mjs OUT-FOLDER");
  process.exit(2);
}
const { build } = createRequire(join(repo, "web/package.json"))("vite");
await build({
  configFile: join(repo, "web/vite.config.ts"),
  root: join(repo, "bench/monaco"),
  logLevel: "error",
  build: { outDir: into, emptyOutDir: true },
  // The page's packages are the interface's: resolve its imports as from the interface's own folder.
  plugins: [
    {
      name: "anchor-imports",
      resolveId(source, importer, options) {
        if (
          !importer?.startsWith(join(repo, "bench/monaco")) ||
          source.startsWith(".")
        )
          return null;
        return this.resolve(source, join(repo, "web/src/main.tsx"), {
          ...options,
          skipSelf: true,
        });
      },
    },
  ],
});
