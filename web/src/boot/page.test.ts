import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

// The native host serves the page under a policy that forbids inline scripts and styles, so the page
// must load everything from files: one module script, one style sheet, and the element React renders into.
const webRoot = resolve(import.meta.dirname, "../..");
const pages = [
  { name: "source page", file: resolve(webRoot, "index.html") },
  // The native build puts the built interface in its own folder and names it here.
  { name: "built page", file: resolve(process.env.TAVELORN_WEB_DIST ?? resolve(webRoot, "dist"), "index.html") },
].filter((page) => page.name === "source page" || existsSync(page.file));

describe.each(pages)("$name", ({ file }) => {
  const doc = new DOMParser().parseFromString(readFileSync(file, "utf8"), "text/html");

  it("declares language, charset, viewport and title", () => {
    expect(doc.documentElement.lang).toBe("en");
    expect(doc.querySelector("meta[charset]")?.getAttribute("charset")).toBe("UTF-8");
    expect(doc.querySelector('meta[name="viewport"]')?.getAttribute("content")).toBe(
      "width=device-width, initial-scale=1.0",
    );
    expect(doc.title).toBe("Tavelorn");
  });

  it("has one module script and one style sheet, both from files", () => {
    const scripts = [...doc.querySelectorAll("script")];
    expect(scripts).toHaveLength(1);
    expect(scripts[0]?.type).toBe("module");
    expect(scripts[0]?.getAttribute("src")).toMatch(/^\/\S+\.(js|tsx?)$/);
    expect(scripts[0]?.textContent?.trim()).toBe("");
    expect(doc.querySelectorAll('link[rel="stylesheet"]')).toHaveLength(1);
  });

  it("has no inline style, inline handler or policy of its own", () => {
    expect(doc.querySelectorAll("style")).toHaveLength(0);
    expect(doc.querySelectorAll("[style]")).toHaveLength(0);
    expect(doc.querySelectorAll('meta[http-equiv="Content-Security-Policy" i]')).toHaveLength(0);
    const handlers = [...doc.querySelectorAll("*")].flatMap((el) =>
      [...el.attributes].filter((attr) => attr.name.startsWith("on")),
    );
    expect(handlers).toEqual([]);
  });

  it("gives React one empty root element", () => {
    const root = doc.getElementById("root");
    expect(root?.parentElement).toBe(doc.body);
    expect(root?.childNodes).toHaveLength(0);
  });
});
