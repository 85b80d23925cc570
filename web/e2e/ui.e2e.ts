import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildFixture, serveFixture, type FixtureFiles } from "./support/fixturePage";
import { launchBrowser } from "./support/browser";

// The fixture page (e2e/fixtures/ui) shows the shared interface pieces in the real style sheet: a page
// with icons and badges behind an open ModalShell.
const repoRoot = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const screenshots = process.env.TAVELORN_SCREENSHOTS ?? join(repoRoot, "build/test/screenshots");
// The built files are handed to the browser by request interception; nothing listens on a port.
const origin = "http://ui-fixture.test";

type Theme = "dark" | "light";

/** What the page should compute under each theme. */
const expected: Record<
  Theme,
  { bgApp: string; body: string; scrim: number[]; elevated: string; warning: string; accentSecondary: string }
> = {
  dark: {
    bgApp: "#07111f",
    body: "rgb(7, 17, 31)",
    scrim: [2, 8, 18, 0x9e / 255],
    elevated: "rgb(21, 36, 58)",
    warning: "rgb(251, 191, 36)",
    accentSecondary: "rgb(34, 211, 238)",
  },
  light: {
    bgApp: "#f7f8fc",
    body: "rgb(247, 248, 252)",
    scrim: [23, 32, 51, 0x57 / 255],
    elevated: "rgb(255, 255, 255)",
    warning: "rgb(217, 119, 6)",
    accentSecondary: "rgb(8, 145, 178)",
  },
};

/** Sets (or, with null, removes) the root's data-theme and reads back the colours that depend on it. */
async function themeColours(page: Page, theme: Theme | null) {
  return page.evaluate((theme) => {
    const root = document.documentElement;
    if (theme) root.dataset.theme = theme;
    else delete root.dataset.theme;
    const style = (element: Element | null) => getComputedStyle(element!);
    const javaBadge = [...document.querySelectorAll(".modal-body svg text")].find((text) => text.textContent === "J");
    const aboutMark = document.querySelector(".fixture-identity svg");
    return {
      colorScheme: style(root).colorScheme,
      bgApp: style(root).getPropertyValue("--bg-app").trim(),
      body: style(document.body).backgroundColor,
      scrim: style(document.querySelector(".modal-scrim")).backgroundColor,
      modal: style(document.querySelector(".modal")).backgroundColor,
      javaBadge: style(javaBadge ?? null).fill,
      brandStart: style(aboutMark?.querySelector("stop") ?? null).stopColor,
    };
  }, theme);
}

function channels(cssColour: string): number[] {
  return (/rgba?\(([^)]*)\)/.exec(cssColour)?.[1] ?? "")
    .split(/[\s,/]+/)
    .filter(Boolean)
    .map(Number);
}

describe("interface pieces in Chromium", () => {
  let browser: Browser;
  let files: FixtureFiles;

  beforeAll(async () => {
    files = await buildFixture("ui", { base: "/" });
    browser = await launchBrowser();
    mkdirSync(screenshots, { recursive: true });
  });
  afterAll(() => browser?.close());

  async function openFixture(options: { reducedMotion?: "reduce" | "no-preference" } = {}): Promise<Page> {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.emulateMedia({ reducedMotion: options.reducedMotion ?? "no-preference" });
    await serveFixture(page, origin, "/", files);
    await page.goto(`${origin}/index.html`);
    await page.getByRole("dialog", { name: "About Tavelorn" }).waitFor();
    return page;
  }

  it("colours everything from the root's theme, dark without one, and switches it all at once", async () => {
    const page = await openFixture();
    try {
      for (const theme of [null, "dark", "light", "dark", "light"] as const) {
        const want = expected[theme ?? "dark"];
        const seen = await themeColours(page, theme);
        const label = `theme ${theme ?? "(none)"}`;
        expect(seen.colorScheme, label).toBe(theme ?? "dark");
        expect(seen.bgApp, label).toBe(want.bgApp);
        expect(seen.body, label).toBe(want.body);
        expect(seen.modal, label).toBe(want.elevated);
        expect(seen.javaBadge, label).toBe(want.warning);
        expect(seen.brandStart, label).toBe(want.accentSecondary);
        const scrim = channels(seen.scrim);
        expect(scrim.slice(0, 3), label).toEqual(want.scrim.slice(0, 3));
        expect(scrim[3], label).toBeCloseTo(want.scrim[3]!, 2);
      }
    } finally {
      await page.close();
    }
  });

  it.each(["dark", "light"] as const)(
    "shows the dialog centred over the whole window in the %s theme",
    async (theme) => {
      const page = await openFixture();
      try {
        await themeColours(page, theme);
        const boxes = await page.evaluate(() =>
          Object.fromEntries(
            [".modal-scrim", ".modal", ".modal-head", ".modal-foot"].map((selector) => {
              const box = document.querySelector(selector)!.getBoundingClientRect();
              return [selector, { x: box.x, y: box.y, width: box.width, height: box.height }];
            }),
          ),
        );
        expect(boxes[".modal-scrim"]).toEqual({ x: 0, y: 0, width: 1280, height: 800 });
        const modal = boxes[".modal"]!;
        expect(modal.width).toBe(520);
        expect(modal.x).toBeCloseTo((1280 - 520) / 2, 0);
        expect(modal.y + modal.height / 2).toBeCloseTo(400, 0);
        expect(boxes[".modal-foot"]!.y + boxes[".modal-foot"]!.height).toBeCloseTo(modal.y + modal.height - 1, 0);
        await expect.poll(() => page.evaluate(() => document.activeElement?.className)).toBe("modal");
        await page.screenshot({ path: join(screenshots, `modal-${theme}.png`), animations: "disabled" });
      } finally {
        await page.close();
      }
    },
  );

  it("keeps the dialog inside a small window, scrolling its body", async () => {
    const page = await openFixture();
    try {
      await page.setViewportSize({ width: 420, height: 360 });
      const sizes = await page.evaluate(() => {
        const modal = document.querySelector(".modal")!.getBoundingClientRect();
        const body = document.querySelector(".modal-body")!;
        return {
          x: modal.x,
          y: modal.y,
          width: modal.width,
          height: modal.height,
          scrolls: body.scrollHeight > body.clientHeight,
        };
      });
      expect(sizes).toEqual({ x: 32, y: 32, width: 420 - 64, height: 360 - 64, scrolls: true });
    } finally {
      await page.close();
    }
  });

  it.each([
    ["no-preference", "modal-scrim-in", "spin"],
    ["reduce", "none", "none"],
  ] as const)(
    "with reduced motion %s, the scrim fades with %s and busy icons turn with %s",
    async (reducedMotion, fade, turn) => {
      const page = await openFixture({ reducedMotion });
      try {
        const animations = () =>
          page.evaluate(() => ({
            fade: getComputedStyle(document.querySelector(".modal-scrim")!).animationName,
            turn: getComputedStyle(document.querySelector('.primary-button[aria-busy="true"] svg')!).animationName,
          }));
        await expect.poll(animations).toEqual({ fade, turn });
      } finally {
        await page.close();
      }
    },
  );

  it("keeps Tab inside the dialog, closes on Escape and gives the focus back", async () => {
    const page = await openFixture();
    try {
      const focused = () =>
        page.evaluate(() => {
          const active = document.activeElement!;
          return `${active.closest(".modal") ? "dialog" : "page"}: ${active.getAttribute("aria-label") ?? active.textContent?.trim()}`;
        });
      const seen: string[] = [];
      for (let i = 0; i < 4; i += 1) {
        await page.keyboard.press("Tab");
        seen.push(await focused());
      }
      await page.keyboard.press("Shift+Tab");
      seen.push(await focused());
      expect(seen).toEqual([
        "dialog: Close",
        "dialog: Copy report",
        "dialog: Restart to update",
        "dialog: Close",
        "dialog: Restart to update",
      ]);

      await page.keyboard.press("Escape");
      await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
      // The dialog was open from the start; the page's own button opens it again and gets the focus back.
      const opener = page.getByRole("button", { name: "Open dialog" });
      await opener.focus();
      await page.keyboard.press("Enter");
      await page.getByRole("dialog").waitFor();
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("dialog");
      await page.mouse.click(8, 790);
      await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
      await expect.poll(focused).toBe("page: Open dialog");
    } finally {
      await page.close();
    }
  });
});
