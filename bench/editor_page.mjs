// Builds the interface's code editor alone on a page (bench/monaco) with the interface's own build settings,
// into a folder, for the desktop window benchmarks; the page shows the file "long.py" beside it.
//
//   node bench/editor_page.mjs OUT-FOLDER
import { resolve } from "node:path";
import { buildAnchor } from "./page.mjs";

const into = resolve(process.argv[2] ?? "");
if (!process.argv[2]) {
  console.error("usage: node bench/editor_page.mjs OUT-FOLDER");
  process.exit(2);
}
await buildAnchor(into);
