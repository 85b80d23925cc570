// Pages of the tests' own, from a folder under e2e/fixtures: built with Vite in memory and handed to
// Chromium by request interception under an origin of the test's choosing, usually the real program's,
// so that the page's native calls reach the real program.
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import type { Page } from "playwright-core";
import { build } from "vite";
import { testServiceOrigin } from "./bundle";

/** The built files by the path the browser asks for (the base included). */
export type FixtureFiles = Map<string, string | Uint8Array>;

export interface FixtureBuild {
  /** Where the page is served; it ends in "/". */
  base: string;
  /** Build it as the shipped page is built: with the project's own configuration, in production mode. */
  shipped?: boolean;
}

const contentTypes: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
};

/** Builds `e2e/fixtures/<name>/`; its entry is `index.html`. */
export async function buildFixture(name: string, options: FixtureBuild): Promise<FixtureFiles> {
  const root = fileURLToPath(new URL(`../fixtures/${name}/`, import.meta.url));
  const runnerNodeEnv = process.env.NODE_ENV;
  if (options.shipped) process.env.NODE_ENV = "production";
  const output = await build(
    options.shipped
      ? {
          configFile: fileURLToPath(new URL("../../vite.config.ts", import.meta.url)),
          root,
          base: options.base,
          mode: "production",
          logLevel: "silent",
          build: { write: false, minify: false },
        }
      : {
          configFile: false,
          root,
          base: options.base,
          logLevel: "silent",
          plugins: [react()],
          define: testServiceOrigin,
          build: { write: false, minify: false, modulePreload: { polyfill: false }, assetsInlineLimit: 0 },
        },
  ).finally(() => {
    process.env.NODE_ENV = runnerNodeEnv;
  });
  const files: FixtureFiles = new Map();
  for (const result of Array.isArray(output) ? output : [output]) {
    if (!("output" in result)) continue;
    for (const item of result.output) {
      files.set(`${options.base}${item.fileName}`, item.type === "chunk" ? item.code : item.source);
    }
  }
  if (!files.has(`${options.base}index.html`)) throw new Error(`the ${name} fixture page did not build`);
  return files;
}

export interface FixtureServing {
  /** Headers added to the answers for HTML pages (a content security policy, say). */
  htmlHeaders?: Record<string, string>;
  /** Told every path the page asks for under the base. */
  onRequest?: (path: string) => void;
}

/** Answers the page's requests under `origin` + `base` from the built files; anything else goes on. */
export async function serveFixture(
  page: Page,
  origin: string,
  base: string,
  files: FixtureFiles,
  options: FixtureServing = {},
): Promise<void> {
  await page.route(`${origin}${base}**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    options.onRequest?.(path);
    const body = files.get(path);
    if (body === undefined) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({
      status: 200,
      contentType: contentTypes[path.slice(path.lastIndexOf("."))] ?? "application/octet-stream",
      headers: path.endsWith(".html") ? (options.htmlHeaders ?? {}) : {},
      body: typeof body === "string" ? body : Buffer.from(body),
    });
  });
}
