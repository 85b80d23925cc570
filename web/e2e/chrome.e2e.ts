// The title bar and the status bar in Chromium inside the real program's origin, in a page that owns
// their values as the workbench does: menus, the workspace switcher, the window controls and drag areas
// (the host's window commands are recorded by the page), the narrow-window rule of the search field, and
// the sync queue whose rows live in the real offline cache. Screenshots of both bars in both themes.
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Dialog, Locator, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./support/browser";
import { buildFixture, serveFixture, type FixtureFiles } from "./support/fixturePage";
import { startProgram, type RunningServer } from "./support/server";

const repoRoot = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const screenshots = process.env.TAVELORN_SCREENSHOTS ?? join(repoRoot, "build/test/screenshots");

let program: RunningServer;
let browser: Browser;
let files: FixtureFiles;
const pages: Page[] = [];

beforeAll(async () => {
  [files, program, browser] = await Promise.all([
    buildFixture("chrome", { base: "/fixture/" }),
    startProgram(),
    launchBrowser(),
  ]);
  mkdirSync(screenshots, { recursive: true });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await program?.stop();
});

afterEach(async () => {
  for (const page of pages.splice(0)) await page.close();
});

interface Opened {
  page: Page;
  /** The native confirmation questions asked, answered in turn from `answers` (no by default). */
  questions: string[];
  answers: boolean[];
}

async function openFixture(query: Record<string, string> = {}, width = 1280): Promise<Opened> {
  const page = await browser.newPage({ viewport: { width, height: 720 } });
  pages.push(page);
  const opened: Opened = { page, questions: [], answers: [] };
  page.on("dialog", (dialog: Dialog) => {
    opened.questions.push(dialog.message());
    void (opened.answers.shift() ? dialog.accept() : dialog.dismiss());
  });
  page.on("pageerror", (error) => {
    throw error;
  });
  await serveFixture(page, program.origin, "/fixture/", files);
  await page.goto(
    `${program.origin}/fixture/index.html?${new URLSearchParams(query).toString()}#token=${program.token}`,
  );
  await page.locator(".status-bar").waitFor();
  await page.waitForFunction(() => window.__chrome !== undefined);
  return opened;
}

const shot = (page: Page, name: string) => page.screenshot({ path: join(screenshots, `chrome-${name}.png`) });
const log = (page: Page) => page.evaluate(() => [...window.__chrome.log]);
const windowCalls = (page: Page) => page.evaluate(() => [...window.__chrome.windowCalls]);
const trigger = (page: Page, label: string) =>
  page.getByRole("menubar", { name: "Application menu" }).getByRole("menuitem", { name: label, exact: true });
const openMenus = (page: Page) => page.locator(".menu-bar-dropdown");
const chip = (page: Page) => page.locator(".workspace-chip");
const switcher = (page: Page) => page.getByRole("menu", { name: "Switch workspace" });
const box = async (locator: Locator) => (await locator.boundingBox())!;
/** Waits until every animation and transition of the page has ended. */
const settled = (page: Page) =>
  page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState === "finished"));

describe("menu bar", () => {
  it("opens and closes menus by their triggers, the pointer, Escape and a press outside, and reports a chosen entry", async () => {
    const { page } = await openFixture({ folder: "lab" });

    // Hovering opens nothing while no menu is open.
    await trigger(page, "Edit").hover();
    await expect.poll(() => openMenus(page).count()).toBe(0);

    await trigger(page, "File").click();
    const file = page.getByRole("menu", { name: "File" });
    await file.waitFor();
    await expect.poll(() => trigger(page, "File").getAttribute("aria-expanded")).toBe("true");
    // The dropdown hangs 2 px under its trigger, aligned to its left edge, at least 230 px wide.
    const [t, d] = [await box(trigger(page, "File")), await box(file)];
    expect(d.y - (t.y + t.height)).toBeCloseTo(2, 0);
    expect(d.x).toBeCloseTo(t.x, 0);
    expect(d.width).toBeGreaterThanOrEqual(230);

    // While one is open, the pointer carries the open menu to the trigger it moves onto.
    await trigger(page, "View").hover();
    await page.getByRole("menu", { name: "View" }).waitFor();
    await expect.poll(() => openMenus(page).count()).toBe(1);
    // No arrow-key movement between menus.
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => page.getByRole("menu", { name: "View" }).count()).toBe(1);

    // A second press on the open menu's trigger closes it.
    await trigger(page, "View").click();
    await expect.poll(() => openMenus(page).count()).toBe(0);

    await trigger(page, "Help").click();
    await page.keyboard.press("Escape");
    await expect.poll(() => openMenus(page).count()).toBe(0);

    await trigger(page, "Run").click();
    await page.locator(".bench-main").click();
    await expect.poll(() => openMenus(page).count()).toBe(0);

    await trigger(page, "View").click();
    await page.getByRole("menuitem", { name: /^Split Editor Right/ }).click();
    await expect.poll(() => openMenus(page).count()).toBe(0);
    await trigger(page, "Terminal").click();
    await page.getByRole("menuitem", { name: /^Toggle Terminal/ }).click();
    await expect.poll(() => log(page)).toEqual(["command:view.splitRight", "command:terminal.toggle"]);
  });

  it("is reached by the keyboard in ordinary focus order, a focused entry highlighted like one under the pointer", async () => {
    const { page } = await openFixture({ folder: "lab" });
    await trigger(page, "Help").focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
    const documentation = page.getByRole("menuitem", { name: "Documentation" });
    await settled(page);
    // The dark theme's --accent-primary.
    const look = () =>
      documentation.evaluate((element) => ({
        focused: document.activeElement === element,
        background: getComputedStyle(element).backgroundColor,
      }));
    await expect.poll(look).toEqual({ focused: true, background: "rgb(139, 92, 246)" });
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await expect.poll(() => log(page)).toEqual(["command:help.shortcuts"]);
    await expect.poll(() => openMenus(page).count()).toBe(0);
  });

  it("keeps the terminal entries disabled without a local folder, and the menu open when one is pressed", async () => {
    const { page } = await openFixture();
    await trigger(page, "Terminal").click();
    const entries = page.getByRole("menu", { name: "Terminal" }).getByRole("menuitem");
    await expect
      .poll(() => entries.allTextContents())
      .toEqual(["Toggle TerminalCtrl+`", "New Terminal", "Kill Terminal", "Clear Terminal"]);
    for (const entry of await entries.all()) await expect.poll(() => entry.isDisabled()).toBe(true);
    await entries.first().click({ force: true });
    await expect.poll(() => openMenus(page).count()).toBe(1);
    await expect.poll(() => log(page)).toEqual([]);
  });
});

describe("workspace switcher", () => {
  it("opens under the chip, closes on Escape and a press outside, and shares the screen with no menu", async () => {
    const { page } = await openFixture({ folder: "lab" });
    await chip(page).click();
    await switcher(page).waitFor();
    // Measured where it comes to rest, after its slide in.
    await settled(page);
    await expect
      .poll(() => switcher(page).evaluate((element) => getComputedStyle(element).animationName))
      .toBe("workspace-switcher-in");
    const [c, s] = [await box(chip(page)), await box(switcher(page))];
    expect(s.y - (c.y + c.height)).toBeCloseTo(6, 0);
    expect(s.x).toBeCloseTo(c.x, 0);
    expect(s.width).toBeCloseTo(320, 0);

    await page.keyboard.press("Escape");
    await expect.poll(() => switcher(page).count()).toBe(0);

    await chip(page).click();
    await page.locator(".bench-main").click();
    await expect.poll(() => switcher(page).count()).toBe(0);

    // The chip's own press toggles it.
    await chip(page).click();
    await chip(page).click();
    await expect.poll(() => switcher(page).count()).toBe(0);

    // A trigger's press closes the switcher; the chip's press closes the menu (Help's menu leaves the
    // chip uncovered).
    await chip(page).click();
    await trigger(page, "Help").click();
    await expect.poll(() => switcher(page).count()).toBe(0);
    await expect.poll(() => openMenus(page).count()).toBe(1);
    await chip(page).click();
    await expect.poll(() => openMenus(page).count()).toBe(0);
    await switcher(page).waitFor();
  });

  it("asks for a sign-in for the remote workspace while signed out, and switches to it once signed in", async () => {
    const out = await openFixture({ folder: "lab" });
    await chip(out.page).click();
    await out.page.getByRole("menuitemradio", { name: /^Remote workspace/ }).click();
    await expect.poll(() => log(out.page)).toEqual(["signIn"]);
    await expect.poll(() => chip(out.page).textContent()).toBe("Workspacelab");

    const signedIn = await openFixture({ folder: "lab", account: "1" });
    const page = signedIn.page;
    await chip(page).click();
    await page.getByRole("menuitemradio", { name: /^Ana Lindqvist's workspace/ }).click();
    await expect.poll(() => chip(page).textContent()).toBe("WorkspaceAna Lindqvist's workspace");
    await chip(page).click();
    await expect
      .poll(() => page.getByRole("menuitemradio", { name: /^Ana Lindqvist's workspace/ }).getAttribute("aria-checked"))
      .toBe("true");
  });
});

describe("window controls and drag areas", () => {
  it("asks the host to minimise, toggle maximise and close, drags from the rows and spacers, and toggles once on a double-click", async () => {
    const { page } = await openFixture({ folder: "lab" });
    for (const name of ["Minimise", "Maximise", "Close"]) await page.getByRole("button", { name, exact: true }).click();
    await expect.poll(() => windowCalls(page)).toEqual(["minimize", "toggle_maximize", "close"]);

    await page.evaluate(() => window.__chrome.windowCalls.splice(0));
    await page.locator(".title-drag").click();
    await page.locator(".menu-bar-drag").click();
    for (const inside of [
      chip(page),
      page.locator(".brand"),
      trigger(page, "Help"),
      page.getByRole("button", { name: "Switch theme" }),
    ]) {
      await inside.click();
      await page.keyboard.press("Escape");
    }
    await expect.poll(() => windowCalls(page)).toEqual(["start_dragging", "start_dragging"]);

    await page.evaluate(() => window.__chrome.windowCalls.splice(0));
    await page.locator(".title-drag").dblclick();
    await expect.poll(() => windowCalls(page)).toEqual(["start_dragging", "internal_toggle_maximize"]);
  });
});

describe("title bar at different widths", () => {
  it.each([
    [1180, false],
    [1181, true],
  ])("at %i px wide shows the search field: %s", async (width, shown) => {
    const { page } = await openFixture({ folder: "lab" }, width);
    const field = page.getByRole("textbox", { name: "Search files" });
    await expect.poll(() => field.isVisible()).toBe(shown);
    if (shown) {
      await field.fill("main");
      await expect.poll(() => page.locator(".bench-main code").textContent()).toBe("main");
    }
  });
});

describe("sync queue", () => {
  it("lists the rows waiting in the offline cache and cancels one after the user says yes", async () => {
    const opened = await openFixture({ account: "1" });
    const { page } = opened;
    await page.evaluate(async () => {
      await window.__chrome.clearQueue();
      await window.__chrome.enqueue("q1", "lab1.py", "submission");
      await window.__chrome.enqueue("q2", "notes.py", "workspace");
      await window.__chrome.refreshQueue();
    });
    const pill = page.locator(".sync-status .pill");
    await expect.poll(() => pill.textContent()).toBe("Not synced yet · 2 waiting");
    await page.locator(".sync-status > button").click();
    const popover = page.getByRole("dialog", { name: "Sync queue" });
    await popover.waitFor();
    const [p, q] = [await box(pill), await box(popover)];
    expect(p.y - (q.y + q.height)).toBeCloseTo(8, 0);
    expect(q.x).toBeCloseTo(p.x, 0);

    const rows = popover.locator(".sync-queue-item");
    await expect
      .poll(() => rows.locator(".sync-queue-copy").allTextContents())
      .toEqual([
        "lab1.pyAssignment submissionWaiting to reach the server.",
        "notes.pyDraft syncWaiting to reach the server.",
      ]);
    await expect.poll(() => popover.getByRole("button", { name: "Retry now" }).isEnabled()).toBe(true);

    // No: the row stays. Yes: it leaves the cache and the list.
    await rows.first().getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => opened.questions.length).toBe(1);
    await expect.poll(() => page.evaluate(() => window.__chrome.unsent())).toEqual(["q1", "q2"]);
    opened.answers.push(true);
    await rows.first().getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => page.evaluate(() => window.__chrome.unsent())).toEqual(["q2"]);
    await expect.poll(() => rows.count()).toBe(1);
    expect(opened.questions).toEqual([
      "Cancel this submission for lab1.py? The local file will not be deleted.",
      "Cancel this submission for lab1.py? The local file will not be deleted.",
    ]);
    await expect.poll(() => pill.textContent()).toBe("Not synced yet · 1 waiting");

    // Escape and a press outside leave it open; offline, the sync button waits but Cancel does not.
    await page.keyboard.press("Escape");
    await page.locator(".bench-main").click();
    await page.evaluate(() => window.__chrome.setOnline(false));
    await expect.poll(() => popover.getByRole("button", { name: "Retry now" }).isDisabled()).toBe(true);
    await expect.poll(() => rows.first().getByRole("button", { name: "Cancel" }).isEnabled()).toBe(true);
    await popover.getByRole("button", { name: "Close sync queue" }).click();
    await expect.poll(() => popover.count()).toBe(0);
    await page.evaluate(() => window.__chrome.setOnline(true));
  });
});

describe("screenshots", () => {
  it.each([
    ["dark", 1024],
    ["dark", 1600],
    ["light", 1024],
    ["light", 1600],
  ] as const)("of both bars in the %s theme at %i px", async (theme, width) => {
    const opened = await openFixture({ theme, account: "1", folder: "lab" }, width);
    const { page } = opened;
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.evaluate(async () => {
      await window.__chrome.clearQueue();
      await window.__chrome.enqueue("s1", "lab3_loops.py", "submission");
      await window.__chrome.enqueue("s2", "weather_station_with_a_rather_long_file_name.py", "workspace");
      await window.__chrome.fail("s1", "The assignment is closed for hand-ins since Friday 12:00.");
      await window.__chrome.refreshQueue();
      window.__chrome.setSync({
        phase: "failed",
        message: "Tavelorn could not reach the server. Working from saved work.",
      });
    });
    await page.locator(".sync-status .pill", { hasText: "Sync failed · 2 waiting" }).waitFor();
    // Nothing in either bar runs out of its row.
    const overflow = await page.evaluate(() =>
      [".menu-bar-row", ".title-main-row", ".status-bar"].map((selector) => {
        const element = document.querySelector(selector)!;
        return element.scrollWidth - element.clientWidth;
      }),
    );
    expect(overflow).toEqual([0, 0, 0]);

    await trigger(page, "File").click();
    await page.getByRole("menuitem", { name: /^Save/ }).hover();
    // The light theme gives the open trigger and the dropdown colours of their own (read once their
    // transitions have ended).
    await settled(page);
    const colours = () =>
      page.evaluate(() => {
        const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
        return {
          trigger: style(".menu-bar-trigger.is-open").backgroundColor,
          text: style(".menu-bar-trigger.is-open").color,
          border: style(".menu-bar-dropdown").borderTopColor,
          closed: style(".menu-bar-trigger:not(.is-open)").color,
        };
      });
    await expect.poll(colours).toEqual(
      theme === "light"
        ? {
            trigger: "rgb(229, 233, 241)",
            text: "rgb(23, 32, 51)",
            border: "rgb(196, 205, 220)",
            closed: "rgb(70, 82, 104)",
          }
        : {
            trigger: "rgba(148, 178, 220, 0.08)",
            text: "rgb(241, 245, 249)",
            border: "rgb(34, 51, 77)",
            closed: "rgb(168, 182, 202)",
          },
    );
    await shot(page, `menu-${theme}-${width}`);
    await page.keyboard.press("Escape");

    await chip(page).click();
    await switcher(page).waitFor();
    // Asked for reduced motion, it comes in without sliding.
    await expect.poll(() => switcher(page).evaluate((element) => getComputedStyle(element).animationName)).toBe("none");
    // Each option's second line is read to its end.
    await expect
      .poll(() =>
        switcher(page)
          .locator(".workspace-option-copy span")
          .evaluateAll((lines) => lines.map((line) => line.scrollWidth <= line.clientWidth)),
      )
      .toEqual([true, true]);
    await shot(page, `switcher-${theme}-${width}`);
    await page.keyboard.press("Escape");

    await page.locator(".sync-status > button").click();
    await page.getByRole("dialog", { name: "Sync queue" }).waitFor();
    await shot(page, `sync-queue-${theme}-${width}`);
  });
});
