// The built interface as the program embeds it: every file of the web build compressed with brotli at
// the embedder's settings (quality 11, one stream per file), their total against the budget, the
// biggest files, and which scripts the first screen loads (the page's entry and what it imports
// statically) against those loaded on demand.
//
//   node bench/assets.mjs [WEB_DIST=build/test/web-dist] [--budget MB=3.1] [--top N=12]
import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const [value] = args.splice(at, 2).slice(1);
  return Number(value);
};
const budgetMb = option("--budget", 3.1);
const top = option("--top", 12);
const dist = resolve(args[0] ?? "build/test/web-dist");

const files = [];
(function walk(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) walk(path);
    else files.push(path);
  }
})(dist);
const sizes = files.map((path) => {
  const plain = readFileSync(path);
  const packed = brotliCompressSync(plain, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_LGWIN]: constants.BROTLI_MAX_WINDOW_BITS,
      [constants.BROTLI_PARAM_SIZE_HINT]: plain.length,
    },
  });
  return {
    name: relative(dist, path),
    plain: plain.length,
    packed: packed.length,
  };
});
sizes.sort((a, b) => b.packed - a.packed);
const sum = (list, key) => list.reduce((total, file) => total + file[key], 0);
const total = sum(sizes, "packed");
const mb = (bytes) => (bytes / 1e6).toFixed(3);
const kb = (bytes) => `${(bytes / 1e3).toFixed(0)} kB`;

// What the first screen loads: the entry scripts and styles of index.html and, from the scripts, every
// module imported statically (`import … from "./x.js"`), followed through; dynamic import() is on demand.
const html = readFileSync(join(dist, "index.html"), "utf8");
const first = new Set();
const queue = [...html.matchAll(/(?:src|href)="\/([^"]+)"/g)].map(
  (match) => match[1],
);
while (queue.length) {
  const name = queue.pop();
  if (first.has(name) || !sizes.some((file) => file.name === name)) continue;
  first.add(name);
  if (!name.endsWith(".js")) continue;
  const code = readFileSync(join(dist, name), "utf8");
  const folder = name.slice(0, name.lastIndexOf("/") + 1);
  for (const match of code.matchAll(
    /(?:^|[;\n}])\s*import\s*(?:[\w*{}\s,$]+from\s*)?["']\.\/([^"']+)["']/g,
  )) {
    queue.push(folder + match[1]);
  }
}
const firstFiles = sizes.filter((file) => first.has(file.name));
const scripts = sizes.filter((file) => /\.m?js$/.test(file.name));
const onDemand = scripts.filter((file) => !first.has(file.name));

const verdict =
  total <= budgetMb * 1e6 ? "within" : `over by ${kb(total - budgetMb * 1e6)}`;
console.log(
  `interface assets (brotli)  ${mb(total)} MB of ${sizes.length} files (${mb(sum(sizes, "plain"))} MB plain) | ` +
    `budget ${budgetMb} MB: ${verdict}`,
);
console.log(
  `first screen loads         ${mb(sum(firstFiles, "packed"))} MB: ${firstFiles.map((file) => file.name).join(", ")}`,
);
console.log(
  `scripts loaded on demand   ${onDemand.map((file) => `${file.name} ${kb(file.packed)}`).join(", ")}`,
);
console.log("biggest files (brotli, plain):");
for (const file of sizes.slice(0, top)) {
  console.log(
    `  ${kb(file.packed).padStart(8)}  ${kb(file.plain).padStart(8)}  ${file.name}`,
  );
}
