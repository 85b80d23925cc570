// A student's first use of the real program in the browser, against the fake teaching service: a start
// that logs nothing, a folder typed as ~/…, typed keys that stay out of the terminal once a file is
// opened, the interface's own sentences for native failures, and the tabs and breadcrumbs of the three
// kinds of file in both themes.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { ConsoleMessage, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { editorShows, editorText, group, tab } from "./support/editor";
import { screenshotFolder, startJourney, type Journey } from "./support/journey";
import { treeItem } from "./support/localFolder";
import { chooseMenu } from "./support/menus";
import { screenText } from "./support/terminal";
import { accountPopover, openAssignment, showAssignments, signInThroughPopover } from "./support/workbench";
import { nodeRow } from "./support/workspaces";

const ANA = "ana@example.com";
const PASSWORD = "secret1";

let journey: Journey;
let page: Page;
const consoleErrors: string[] = [];

beforeAll(async () => {
  journey = await startJourney({
    // The real page is opened below, once the console is listened to.
    blankPage: true,
    seed: {
      accounts: [{ email: ANA, password: PASSWORD, name: "Ana", role: "student" }],
      assignments: [{ id: "rev", name: "Reverse", teacherName: "Tom", starter: "print(input()[::-1])\n" }],
      projects: [{ owner: ANA, name: "Practice", files: [{ path: "hello.py", content: 'print("hello")\n' }] }],
    },
  });
  page = journey.page;
  page.on("console", (message: ConsoleMessage) => {
    if (message.type() === "error") consoleErrors.push(message.text());
  });
  page.on("pageerror", (error) => consoleErrors.push(error.message));
  await page.unrouteAll({ behavior: "ignoreErrors" });
}, 120_000);

afterAll(async () => {
  await journey?.close();
});

const statusBar = () => page.locator(".window > .status-bar");

describe("a student's first use", { timeout: 120_000 }, () => {
  it("starts with a clean console: the refused window call is an answer, not a failed request", async () => {
    const shown = page.waitForResponse((response) => response.url().includes("/__ipc/show_main_window"), {
      timeout: 60_000,
    });
    // The blank page had the same address but for its fragment, which alone would load nothing anew.
    await page.goto("about:blank");
    await page.goto(journey.program.url);
    await statusBar().waitFor({ timeout: 60_000 });
    const answer = await shown;
    expect(answer.status()).toBe(200);
    expect(answer.headers()["x-tavelorn-refused"]).toBe("1");
    expect(consoleErrors).toEqual([]);
  });

  it("opens a folder typed as ~/…, and keeps typed keys out of the terminal once a file is opened", async () => {
    const folder = join(journey.program.home, "first-steps");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "first.py"), 'print("first" + "-run-" + "done")\n');
    writeFileSync(join(folder, "second.py"), "# the second file\n");
    journey.answerDialogs("~/first-steps");
    await page.getByRole("button", { name: "Open Folder…" }).click();
    await treeItem(page, "first.py").waitFor({ timeout: 30_000 });

    await treeItem(page, "first.py").click();
    await editorShows(page, "first.py");
    await page.getByRole("button", { name: "Run", exact: true }).click();
    const terminal = () => screenText(page, "Local workspace terminal");
    await expect.poll(terminal, { timeout: 30_000 }).toContain("first-run-done");

    // The run left the keys in the terminal; a click on another file in the explorer takes them away.
    await treeItem(page, "second.py").click();
    await editorShows(page, "second.py");
    await page.keyboard.type("zzq");
    // So does a tab: its keys go to the editor.
    await page.getByRole("region", { name: "Local workspace terminal", exact: true }).click();
    await tab(page, "first.py").click();
    await editorShows(page, "first.py");
    await page.keyboard.type("zzw");
    await expect.poll(() => editorText(page), { timeout: 10_000 }).toContain("zzw");

    // What the shell has seen comes before a line typed into it now.
    await page.getByRole("region", { name: "Local workspace terminal", exact: true }).click();
    await page.keyboard.type("echo marker-$((6*7))");
    await page.keyboard.press("Enter");
    await expect.poll(terminal, { timeout: 30_000 }).toContain("marker-42");
    const seen = await terminal();
    expect(seen).not.toContain("zzq");
    expect(seen).not.toContain("zzw");
  });

  it("shows its own sentence when the update check fails", async () => {
    await journey.service.control.fail({ kind: "status", status: 500, path: "/api/desktop/update/**", times: 20 });
    try {
      await chooseMenu(page, "Help", "About");
      const pill = page.locator(".about-update-line .pill");
      await expect.poll(() => pill.innerText(), { timeout: 30_000 }).toBe("Tavelorn could not check for updates.");
      await page.getByRole("dialog").getByRole("button", { name: "Close" }).first().click();
    } finally {
      await journey.service.control.clearFailures();
    }
  });

  it("shows its own sentence when the offline cache refuses the signed-in account", async () => {
    await journey.cache(
      "CREATE TRIGGER refuse_account BEFORE INSERT ON account BEGIN SELECT RAISE(ABORT, 'the disk is full'); END",
    );
    try {
      await signInThroughPopover(page, ANA, PASSWORD);
      await expect
        .poll(() => accountPopover(page).locator(".notice.error").innerText(), { timeout: 30_000 })
        .toBe("Could not sign in.");
    } finally {
      await journey.cache("DROP TRIGGER refuse_account");
    }
    await accountPopover(page).getByRole("button", { name: "Sign in", exact: true }).click();
    await accountPopover(page).locator(".identity").waitFor({ timeout: 30_000 });
    await page.keyboard.press("Escape");
  });

  it("tints the tabs and breadcrumbs of the three kinds of file, in both themes", async () => {
    // A local file is open already; now an online workspace's file and an assignment beside it.
    await page.getByRole("button", { name: "Workspaces", exact: true }).click();
    await nodeRow(page, "Practice", "hello.py").waitFor({ timeout: 60_000 });
    await nodeRow(page, "Practice", "hello.py").click();
    await editorShows(page, "hello.py");
    await showAssignments(page, "Reverse");
    await openAssignment(page, "Reverse");

    // Colours as the style sheet states them, resolved by the page in its current theme.
    const looks = () =>
      page.evaluate(() => {
        const resolve = (property: "color" | "backgroundColor", value: string) => {
          const probe = document.createElement("span");
          probe.style[property] = value;
          document.body.append(probe);
          const resolved = getComputedStyle(probe)[property];
          probe.remove();
          return resolved;
        };
        const tabOf = (kind: string) => document.querySelector(`.tab-scroll .tab.${kind}`)!;
        const inactive = (kind: string) => {
          const found = tabOf(kind);
          const style = getComputedStyle(found);
          return found.classList.contains("is-active") ? null : [style.backgroundColor, style.color];
        };
        const groupStyle = getComputedStyle(document.querySelector(".editor-main")!);
        return {
          tabs: {
            local: inactive("is-local-file"),
            workspace: inactive("is-workspace-file"),
            assignment: inactive("is-assignment-file"),
          },
          expected: {
            local: [
              resolve("backgroundColor", "color-mix(in srgb, var(--text-muted) 12%, var(--bg-panel))"),
              resolve("color", "var(--text-secondary)"),
            ],
            workspace: [
              resolve("backgroundColor", "color-mix(in srgb, #3b82f6 14%, var(--bg-panel))"),
              resolve("color", "color-mix(in srgb, #3b82f6 78%, var(--text-primary))"),
            ],
            assignment: [resolve("backgroundColor", "var(--tint-success)"), resolve("color", "var(--success)")],
          },
          crumb: getComputedStyle(document.querySelector(".crumb-origin")!).color,
          success: resolve("color", "var(--success)"),
          group: [groupStyle.borderTopLeftRadius, groupStyle.borderTopColor, groupStyle.backgroundColor],
          card: ["14px", resolve("color", "var(--border-soft)"), resolve("backgroundColor", "var(--bg-panel)")],
          taskPanel: document.querySelector(".side-card")!.getBoundingClientRect().width,
        };
      });
    for (const theme of ["dark", "light"] as const) {
      if ((await page.evaluate(() => document.documentElement.dataset.theme ?? "dark")) !== theme) {
        await page.getByRole("button", { name: "Switch theme" }).click();
        await page.waitForFunction((wanted) => document.documentElement.dataset.theme === wanted, theme);
      }
      const seen = await looks();
      expect(seen.tabs).toEqual({ local: seen.expected.local, workspace: seen.expected.workspace, assignment: null });
      expect(seen.crumb).toBe(seen.success);
      expect(seen.group).toEqual(seen.card);
      expect(seen.taskPanel).toBe(372);
      for (const [name, origin] of [
        ["first.py", "local"],
        ["hello.py", "workspace"],
        ["main.py", "assignment"],
      ] as const) {
        await tab(page, name).click();
        await group(page).locator(`.breadcrumbs .crumb-origin.is-${origin}-file`).waitFor();
        const top = await group(page).locator(".tab-strip").boundingBox();
        const crumbs = await group(page).locator(".breadcrumbs").boundingBox();
        if (!top || !crumbs) throw new Error("the tab strip or the breadcrumb is not on screen");
        await page.screenshot({
          path: join(screenshotFolder(), `tabs-breadcrumb-${origin}-${theme}.png`),
          clip: { x: top.x, y: top.y, width: top.width, height: crumbs.y + crumbs.height - top.y },
        });
      }
    }
  });

  it("names the runtime in each half of a split", async () => {
    await tab(page, "first.py").click();
    await chooseMenu(page, "View", "Split Editor Right");
    await group(page, "secondary").waitFor();
    // Shown in full: visible, and its text not cut short.
    const chips = () =>
      page
        .locator(".editor-main .runtime-chip")
        .evaluateAll((found) =>
          found.map((chip) => (chip as HTMLElement).offsetWidth > 0 && chip.scrollWidth <= chip.clientWidth),
        );
    await expect.poll(chips, { timeout: 10_000 }).toEqual([true, true]);
    await journey.screenshot("split-runtime-chips");
  });
});
