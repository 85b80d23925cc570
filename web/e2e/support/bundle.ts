import { fileURLToPath } from "node:url";
import { build } from "vite";

/**
 * Bundles one module of the interface into a script that puts its exports on `window[globalName]`, so a
 * test can call the page-side code inside the real page (the page policy admits no inline script; a
 * test's own evaluation is not bound by it).
 */
/** As the test build of the program is made: its teaching service is the fake one on the loopback. */
export const testServiceOrigin = {
  "import.meta.env.VITE_TAVELORN_SERVICE_ORIGIN": JSON.stringify(
    process.env.VITE_TAVELORN_SERVICE_ORIGIN ?? "http://localhost:3000",
  ),
};

export async function bundleForPage(entry: URL, globalName: string): Promise<string> {
  const output = await build({
    configFile: false,
    logLevel: "silent",
    define: testServiceOrigin,
    build: {
      write: false,
      minify: false,
      lib: { entry: fileURLToPath(entry), formats: ["iife"], name: globalName },
    },
  });
  for (const result of Array.isArray(output) ? output : [output]) {
    if (!("output" in result)) continue;
    const chunk = result.output.find((item) => item.type === "chunk");
    if (chunk && chunk.type === "chunk") return `${chunk.code}\nwindow[${JSON.stringify(globalName)}] = ${globalName};`;
  }
  throw new Error(`${fileURLToPath(entry)} did not bundle`);
}
