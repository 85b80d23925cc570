// @vitest-environment node
// The interface's layers import only downwards, only host/ talks to the native side's transport, and the
// test fakes in testing/ never reach the product.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const root = dirname(fileURLToPath(import.meta.url));

// Lowest first. The components sit on one level and may use each other; files at the top of src/
// start the page and count as boot.
const levels: Record<string, number> = {
  base: 0,
  host: 1,
  services: 2,
  ui: 3,
  editor: 4,
  previews: 4,
  terminal: 4,
  explorers: 4,
  assignments: 4,
  screens: 4,
  workbench: 5,
  boot: 6,
};

/**
 * Fakes and fixtures for tests (a fake native side, a fake workbench, documents zipped at test time).
 * They may use any layer, and the transport in place of the native side; only tests may use them, so
 * that nothing of theirs is ever part of the program.
 */
const testing = "testing";

const isTest = (file: string) => /\.test\.tsx?$/.test(file);

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(entry.name) ? [path] : [];
  });
}

/** The layer a file of src/ belongs to; stylesheets belong to none. */
function layerOf(file: string): string | null {
  const parts = relative(root, file).split(/[/\\]/);
  if (parts.length === 1) return /\.(ts|tsx)$/.test(file) ? "boot" : null;
  return parts[0]!;
}

/** Every module a file names: static imports and re-exports, dynamic imports. */
export function importsOf(text: string): { specifier: string; names: string }[] {
  const found: { specifier: string; names: string }[] = [];
  const patterns = [
    /(?:^|[;\s])(?:import|export)\s+(type\s+)?([^'";]*?)\s*from\s*["']([^"']+)["']/g,
    /(?:^|[;\s])import\s*["']([^"']+)["']/g,
    /\bimport\(\s*["']([^"']+)["']\s*\)/g,
  ];
  for (const [index, pattern] of patterns.entries()) {
    for (const match of text.matchAll(pattern)) {
      if (index === 0) found.push({ specifier: match[3]!, names: match[1] ? "" : match[2]! });
      else found.push({ specifier: match[1]!, names: "" });
    }
  }
  return found;
}

// This file names imports in its own cases; it is not part of any layer.
const files = sourceFiles(root).filter((file) => file !== fileURLToPath(import.meta.url));

describe("layers", () => {
  it("knows every folder of src/", () => {
    const unknown = files
      .map(layerOf)
      .filter((layer) => layer !== null && !(layer in levels) && layer !== "styles" && layer !== testing);
    expect([...new Set(unknown)]).toEqual([]);
  });

  it("imports only from its own level or below", () => {
    const upward: string[] = [];
    for (const file of files) {
      const from = layerOf(file)!;
      if (from === testing) continue;
      for (const { specifier } of importsOf(readFileSync(file, "utf8"))) {
        if (!specifier.startsWith(".")) continue;
        const to = layerOf(resolve(dirname(file), specifier));
        if (to === null || to === "styles" || to === testing) continue;
        if ((levels[to] ?? Infinity) > levels[from]!) upward.push(`${relative(root, file)} → ${specifier}`);
      }
    }
    expect(upward).toEqual([]);
  });

  it("leaves the transport to host/", () => {
    const offenders: string[] = [];
    const transportNames = /\b(invoke|listen|transport|setTransport|httpTransport|windowDialogs)\b/;
    for (const file of files) {
      if (layerOf(file) === "host" || layerOf(file) === testing) continue;
      const text = readFileSync(file, "utf8");
      if (/__TAVELORN_IPC__/.test(text)) offenders.push(`${relative(root, file)}: the injected channel`);
      for (const { specifier, names } of importsOf(text)) {
        if (/(^|\/)host\/runtime$/.test(specifier) && transportNames.test(names)) {
          offenders.push(`${relative(root, file)}: ${names} from ${specifier}`);
        }
      }
    }
    expect(offenders).toEqual([]);
  });

  it("leaves the test fakes to the tests", () => {
    const shipped: string[] = [];
    for (const file of files) {
      if (isTest(file) || layerOf(file) === testing) continue;
      for (const { specifier } of importsOf(readFileSync(file, "utf8"))) {
        if (specifier.startsWith(".") && layerOf(resolve(dirname(file), specifier)) === testing)
          shipped.push(`${relative(root, file)} → ${specifier}`);
      }
    }
    expect(shipped).toEqual([]);
  });

  it.each([
    ['import { invoke } from "../host/runtime";', [{ specifier: "../host/runtime", names: "{ invoke }" }]],
    ['import type { Binary } from "../host/runtime";', [{ specifier: "../host/runtime", names: "" }]],
    ['export { App } from "./workbench/App";', [{ specifier: "./workbench/App", names: "{ App }" }]],
    ['import "./styles/app.css";', [{ specifier: "./styles/app.css", names: "" }]],
    ['const pdf = await import("../previews/pdf");', [{ specifier: "../previews/pdf", names: "" }]],
    ['import {\n  a,\n  b,\n} from "../services/x";', [{ specifier: "../services/x", names: "{\n  a,\n  b,\n}" }]],
  ])("reads the imports of %j", (text, expected) => {
    expect(importsOf(text)).toEqual(expected);
  });
});
