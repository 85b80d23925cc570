// The functions that took the most of a CPU profile's time (self and total), with their places.
//
//   node bench/profile_summary.mjs FILE.cpuprofile [--top 30]
import { readFileSync } from "node:fs";
import { numberOption } from "./page.mjs";

const args = process.argv.slice(2);
const top = numberOption(args, "--top", 30);
const profile = JSON.parse(readFileSync(args[0], "utf8"));

const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
const parent = new Map();
for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
const sampled = new Map();
profile.samples.forEach((id, at) => sampled.set(id, (sampled.get(id) ?? 0) + (profile.timeDeltas[at + 1] ?? 0)));

const name = ({ callFrame: f }) => `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
const self = new Map();
const total = new Map();
for (const [id, us] of sampled) {
  self.set(name(nodes.get(id)), (self.get(name(nodes.get(id))) ?? 0) + us);
  const seen = new Set();
  for (let at = id; at !== undefined; at = parent.get(at)) {
    const key = name(nodes.get(at));
    if (seen.has(key)) continue;
    seen.add(key);
    total.set(key, (total.get(key) ?? 0) + us);
  }
}
const all = [...sampled.values()].reduce((a, b) => a + b, 0);
const show = (title, map) => {
  console.log(`${title} (of ${(all / 1e3).toFixed(0)} ms sampled)`);
  for (const [key, us] of [...map].sort((a, b) => b[1] - a[1]).slice(0, top))
    console.log(`${(us / 1e3).toFixed(0).padStart(7)} ms  ${key}`);
};
show("self", self);
show("total", total);
