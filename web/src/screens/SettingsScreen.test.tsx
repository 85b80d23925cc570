import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ToolchainInfo } from "../base/nativeRecords";
import { lastCompletionEngine } from "../editor/completions";
import { confirm } from "../host/dialog";
import { detectToolchain } from "../host/toolchain";
import { ApiError, fetchInstallStats } from "../services/apiClient";
import { currentInstallRecord, readPlatformInfo, type InstallRecord } from "../services/installRecord";
import { writeAppSetting } from "../services/offlineStore";
import { defaultSettings, getSettings, resetSettingsStore, updateSettings, type Settings } from "../services/settings";
import { checkForUpdate, installUpdate, restartApp, type UpdateState } from "../services/updateFlow";
import { SettingsScreen, type SettingsScreenProps } from "./SettingsScreen";

vi.mock("../editor/completions", () => ({ lastCompletionEngine: vi.fn(() => null) }));
vi.mock("../host/dialog", () => ({ confirm: vi.fn() }));
vi.mock("../host/toolchain", () => ({ detectToolchain: vi.fn() }));
vi.mock("../services/apiClient", async (original) => ({
  ...(await original<typeof import("../services/apiClient")>()),
  fetchInstallStats: vi.fn(),
}));
vi.mock("../services/installRecord", () => ({ readPlatformInfo: vi.fn(), currentInstallRecord: vi.fn() }));
vi.mock("../services/offlineStore", () => ({ readAppSetting: vi.fn(), writeAppSetting: vi.fn() }));
vi.mock("../services/updateFlow", async (original) => ({
  ...(await original<typeof import("../services/updateFlow")>()),
  checkForUpdate: vi.fn(),
  installUpdate: vi.fn(),
  restartApp: vi.fn(),
}));

const platform = { version: "5.30.1", platform: "linux", arch: "x86_64", osVersion: "12" };
const record: InstallRecord = {
  installId: "0f6b2c1e-3d4a-4b5c-8d9e-112233445566",
  version: "5.30.1",
  platform: "linux",
  arch: "x86_64",
  osVersion: "12",
  firstSeenAt: "2026-01-05T09:00:00.000Z",
  lastUsedAt: "2026-03-01T17:30:00.000Z",
  lastReportedAt: "2026-03-01T17:30:05.000Z",
};
const toolchain: ToolchainInfo = {
  python: "/usr/bin/python3",
  python_version: "3.11.7",
  java: "/usr/bin/java",
  java_version: "17.0.15",
  javac: "/usr/bin/javac",
};

/** A promise with its resolve at hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  vi.clearAllMocks();
  resetSettingsStore();
  vi.mocked(lastCompletionEngine).mockReturnValue(null);
  vi.mocked(readPlatformInfo).mockResolvedValue(platform);
  vi.mocked(currentInstallRecord).mockReturnValue(record);
  vi.mocked(writeAppSetting).mockResolvedValue(undefined);
  vi.mocked(fetchInstallStats).mockResolvedValue({});
  vi.mocked(confirm).mockResolvedValue(false);
  vi.mocked(restartApp).mockResolvedValue(undefined);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function open(props: Partial<SettingsScreenProps> = {}) {
  const all = {
    toolchain,
    onToolchainChange: vi.fn(),
    theme: "dark",
    onThemeChange: vi.fn(),
    isTeacher: false,
    onClose: vi.fn(),
    ...props,
  } satisfies SettingsScreenProps;
  const view = render(<SettingsScreen {...all} />);
  // The platform's answer.
  await act(async () => undefined);
  return { ...all, view };
}

const row = (id: string) => document.querySelector<HTMLElement>(`[data-row="${id}"]`)!;
const controlOf = (id: string) => row(id).querySelector(".setting-control")!;
const shownSections = () => [...document.querySelectorAll<HTMLElement>("[data-section]")].map((s) => s.dataset.section);
const shownRows = () => [...document.querySelectorAll<HTMLElement>("[data-row]")].map((r) => r.dataset.row);
const searchFor = (text: string) => fireEvent.change(screen.getByRole("searchbox"), { target: { value: text } });
const switchOf = (label: string) => screen.getByRole<HTMLButtonElement>("switch", { name: label });
const pill = (id: string) => {
  const found = controlOf(id).querySelector(".pill")!;
  return [found.className, found.textContent];
};

describe("search", () => {
  it.each([
    ["a word of one row's keywords", "squiggles", ["editor"], ["diagnostics-live"]],
    ["a section's title, which keeps all its rows", "editor", ["editor"], null],
    ["a word in a hint, wherever it is", "the thing to quote", ["about"], ["install-id"]],
    ["a computed hint in its current wording", "/usr/bin/javac", ["compilers"], ["javac"]],
    ["outer blanks and case", "  MINIMAP ", ["editor"], ["minimap"]],
    ["a word found only in a blurb", "three places", [], []],
  ])("finds %s", async (_name, search, sections, rows) => {
    await open();
    searchFor(search);
    expect(shownSections()).toEqual(sections);
    if (rows) expect(shownRows()).toEqual(rows);
    else expect(shownRows()).toContain("font-size");
  });

  it("says when nothing matches, keeps every section in the navigation, and a section press clears it", async () => {
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => callback(0));
    try {
      await open({ isTeacher: true });
      searchFor("zzz");
      expect(screen.getByText("Nothing here matches “zzz”.")).toBeTruthy();
      const nav = screen.getByRole("navigation", { name: "Settings sections" });
      expect(
        within(nav)
          .getAllByRole("button")
          .map((button) => button.textContent),
      ).toEqual([
        "About this program",
        "Updates",
        "Installations",
        "Compilers on this computer",
        "Appearance",
        "Editor",
        "Autocomplete",
        "Your work",
      ]);
      fireEvent.click(within(nav).getByRole("button", { name: "Editor" }));
      expect(screen.getByRole<HTMLInputElement>("searchbox").value).toBe("");
      expect(shownSections()).toHaveLength(8);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("about this program", () => {
  it("shows the platform, the install record's times and the report's state", async () => {
    await open();
    expect(controlOf("version").textContent).toBe("5.30.1");
    expect(controlOf("platform").textContent).toBe("Linux 12 · x86_64");
    expect(controlOf("install-id").textContent).toBe(record.installId);
    expect(controlOf("first-installed").textContent).toMatch(/2026/);
    expect(pill("last-reported")[0]).toBe("pill is-success");
    expect(row("last-reported").textContent).toContain("Once a day this copy tells tavelorn.app its program ID");
  });

  it("shows its fallbacks before anything is known", async () => {
    vi.mocked(readPlatformInfo).mockReturnValue(new Promise(() => undefined));
    vi.mocked(currentInstallRecord).mockReturnValue({ ...record, lastUsedAt: null, lastReportedAt: "never" });
    await open();
    expect(controlOf("version").textContent).toBe("…");
    expect(controlOf("platform").textContent).toBe("…");
    expect(controlOf("last-used").textContent).toBe("This is the first time");
    expect(pill("last-reported")).toEqual(["pill is-idle", "Not yet"]);
  });

  it("copies the diagnostic report and says so for two seconds", async () => {
    vi.mocked(lastCompletionEngine).mockReturnValue("jedi");
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    vi.useFakeTimers();
    try {
      await open();
      const button = within(controlOf("diagnostics") as HTMLElement).getByRole("button");
      await act(async () => void fireEvent.click(button));
      expect(writeText).toHaveBeenCalledWith(
        [
          "Tavelorn 5.30.1",
          `Program ID: ${record.installId}`,
          "Linux 12 (x86_64)",
          "Python: 3.11.7 at /usr/bin/python3",
          "Java: 17.0.15",
          "Java compiler: /usr/bin/javac",
          "Completions: jedi",
        ].join("\n"),
      );
      expect(button.textContent).toBe("Copied");
      await act(async () => void vi.advanceTimersByTime(1999));
      expect(button.textContent).toBe("Copied");
      await act(async () => void vi.advanceTimersByTime(1));
      expect(button.textContent).toBe("Copy details");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("copies what it has before the platform is known, and stays put when the clipboard refuses", async () => {
    vi.mocked(readPlatformInfo).mockReturnValue(new Promise(() => undefined));
    vi.mocked(currentInstallRecord).mockReturnValue(null);
    const writeText = vi.fn<(text: string) => Promise<void>>().mockRejectedValueOnce(new Error("denied"));
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    try {
      await open({ toolchain: null });
      const button = within(controlOf("diagnostics") as HTMLElement).getByRole("button");
      await act(async () => void fireEvent.click(button));
      expect(button.textContent).toBe("Copy details");
      writeText.mockResolvedValue(undefined);
      await act(async () => void fireEvent.click(button));
      expect(writeText).toHaveBeenLastCalledWith(
        [
          "Tavelorn unknown",
          "Program ID: unknown",
          "unknown  (?)",
          "Python: not found",
          "Java: not found",
          "Java compiler: not found",
          "Completions: not used yet",
        ].join("\n"),
      );
      expect(button.textContent).toBe("Copied");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("updates", () => {
  it("checks only when asked, then installs with progress and restarts", async () => {
    const checked = deferred<UpdateState>();
    vi.mocked(checkForUpdate).mockReturnValue(checked.promise);
    const installed = deferred<UpdateState>();
    let progress: (state: UpdateState) => void = () => undefined;
    vi.mocked(installUpdate).mockImplementation((follow) => {
      progress = follow;
      return installed.promise;
    });
    await open();
    expect(pill("update-status")).toEqual(["pill is-idle", "Not checked yet"]);
    expect(checkForUpdate).not.toHaveBeenCalled();

    const checkNow = screen.getByRole<HTMLButtonElement>("button", { name: "Check now" });
    fireEvent.click(checkNow);
    expect(pill("update-status")).toEqual(["pill is-progress", "Looking for updates…"]);
    expect(checkNow.disabled).toBe(true);
    await act(async () =>
      checked.resolve({ phase: "available", version: "5.31.0", notes: "Faster runs.", date: null }),
    );
    expect(pill("update-status")).toEqual(["pill is-accent", "Version 5.31.0 is available"]);
    const notes = document.querySelector('[data-section="updates"] .setting-notes')!;
    expect(notes.textContent).toBe("Faster runs.");
    expect(notes.previousElementSibling?.textContent).toBe("What changed in 5.31.0");

    fireEvent.click(screen.getByRole("button", { name: "Install 5.31.0" }));
    act(() => progress({ phase: "downloading", version: "5.31.0", percent: 40 }));
    expect(pill("update-status")).toEqual(["pill is-progress", "Downloading 5.31.0 — 40%"]);
    expect(checkNow.disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Install 5.31.0" })).toBeNull();
    await act(async () => installed.resolve({ phase: "ready", version: "5.31.0" }));
    expect(pill("update-status")).toEqual(["pill is-success", "Version 5.31.0 is installed"]);
    fireEvent.click(screen.getByRole("button", { name: "Restart to finish" }));
    expect(restartApp).toHaveBeenCalledTimes(1);
  });
});

describe("installations", () => {
  const stats = {
    total: 4,
    active: 3,
    activeWindowDays: 14,
    latestVersion: "5.31.0",
    onLatest: 3,
    versions: [
      { version: "5.31.0", installs: 3, active: 3 },
      { version: "5.30.1", installs: 1, active: 0 },
    ],
  };

  it("are not shown to a student, and nothing is asked", async () => {
    await open({ isTeacher: false });
    expect(shownSections()).not.toContain("installs");
    expect(fetchInstallStats).not.toHaveBeenCalled();
  });

  it("show a teacher the counts, the share on the newest version and each version's bar", async () => {
    vi.mocked(fetchInstallStats).mockResolvedValue(stats);
    await open({ isTeacher: true });
    expect(fetchInstallStats).toHaveBeenCalledTimes(1);
    expect(controlOf("installs-total").textContent).toBe("4");
    expect(controlOf("installs-active").textContent).toBe("3");
    expect(pill("installs-latest")).toEqual(["pill is-warning", "75%"]);
    expect(row("installs-latest").textContent).toContain("3 of 4 are on 5.31.0. The rest have not updated.");
    expect(row("installs-active").textContent).toContain("Opened in the last 14 days.");
    const section = document.querySelector('[data-section="installs"]')!;
    expect(section.querySelector(".settings-section-blurb")?.textContent).toContain("in the last 14 days.");
    const lines = [...section.querySelectorAll(".install-version")].map((line) => {
      const fill = line.querySelector<HTMLElement>(".install-version-fill")!;
      return [
        line.querySelector(".install-version-name")?.textContent,
        fill.className,
        fill.style.width,
        line.querySelector(".install-version-count")?.textContent,
      ];
    });
    expect(lines).toEqual([
      ["5.31.0", "install-version-fill is-current", "75%", "3"],
      ["5.30.1", "install-version-fill", "25%", "1 · 0 in use"],
    ]);
  });

  it.each([
    ["every copy on the newest version", { ...stats, onLatest: 4 }, ["pill is-success", "100%"]],
    ["no copy at all", { ...stats, total: 0, onLatest: 0, latestVersion: null, versions: [] }, ["pill is-idle", "…"]],
  ])("show %s", async (_name, answer, reading) => {
    vi.mocked(fetchInstallStats).mockResolvedValue(answer);
    await open({ isTeacher: true });
    expect(pill("installs-latest")).toEqual(reading);
  });

  it("show dashes and the error when the counts cannot be read", async () => {
    vi.mocked(fetchInstallStats).mockRejectedValue(new ApiError("Only teachers can see the install counts.", 403));
    await open({ isTeacher: true });
    expect(controlOf("installs-total").textContent).toBe("—");
    expect(controlOf("installs-active").textContent).toBe("—");
    expect(pill("installs-latest")).toEqual(["pill is-idle", "—"]);
    expect(row("installs-active").textContent).toContain("Opened in the last 30 days.");
    expect(screen.getByText("Only teachers can see the install counts.").className).toBe("notice error");
  });
});

describe("compilers", () => {
  it("say what is missing and how to fix it", async () => {
    await open({ toolchain: { python: null, python_version: null, java: null, java_version: null, javac: null } });
    expect(pill("python")).toEqual(["pill is-warning", "Not found"]);
    expect(row("java").textContent).toContain("Install a JDK to run .java files.");
    expect(pill("javac")).toEqual(["pill is-warning", "Not found"]);
    expect(
      screen.getByText("No compiler was found. Install Python or a Java JDK, then choose Check again."),
    ).toBeTruthy();
  });

  it("look again on request and hand over what they found; a failure changes nothing", async () => {
    const found = deferred<ToolchainInfo>();
    vi.mocked(detectToolchain).mockReturnValueOnce(found.promise).mockRejectedValueOnce("where.exe failed");
    const { onToolchainChange } = await open();
    expect(pill("javac")).toEqual(["pill is-success", "Found"]);
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Looking…" }).disabled).toBe(true);
    await act(async () => found.resolve({ ...toolchain, python_version: "3.12.1" }));
    expect(onToolchainChange).toHaveBeenCalledWith({ ...toolchain, python_version: "3.12.1" });

    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Check again" })));
    expect(onToolchainChange).toHaveBeenCalledTimes(1);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Check again" }).disabled).toBe(false);
  });

  it("hand over what a look found after the screen was closed", async () => {
    const found = deferred<ToolchainInfo>();
    vi.mocked(detectToolchain).mockReturnValueOnce(found.promise);
    const { onToolchainChange, view } = await open();
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    view.unmount();
    await act(async () => found.resolve({ ...toolchain, java_version: "21.0.2" }));
    expect(onToolchainChange).toHaveBeenCalledWith({ ...toolchain, java_version: "21.0.2" });
  });
});

it("switches the theme on the page and tells the workbench", async () => {
  const { onThemeChange } = await open({ theme: "dark" });
  const group = screen.getByRole("group", { name: "Theme" });
  expect(within(group).getByRole("button", { name: "Dark" }).className).toBe("is-active");
  fireEvent.click(within(group).getByRole("button", { name: "Light" }));
  expect(document.documentElement.dataset.theme).toBe("light");
  expect(onThemeChange).toHaveBeenCalledWith("light");
});

describe("editor numbers", () => {
  const fontSize = () => screen.getByRole<HTMLInputElement>("spinbutton", { name: "Font size" });

  it.each([
    ["a number over the maximum", ["4", "40"], "40", 28],
    ["an emptied field", [""], "", 9],
    ["a number with a fraction", ["1", "13", "13.", "13.3"], "13.3", 13.3],
    ["a number under the minimum", ["2"], "2", 9],
  ])("keep %s while typing and save it clamped on leaving", async (_name, keystrokes, typed, stored) => {
    await open();
    fontSize().focus();
    for (const text of keystrokes) fireEvent.change(fontSize(), { target: { value: text } });
    expect(fontSize().value).toBe(typed);
    await act(async () => void fireEvent.blur(fontSize()));
    expect(getSettings().editor.fontSize).toBe(stored);
    expect(fontSize().value).toBe(String(stored));
    expect((JSON.parse(vi.mocked(writeAppSetting).mock.lastCall![1]) as Settings).editor.fontSize).toBe(stored);
  });

  it("saves a number inside the range as it is typed", async () => {
    await open();
    fireEvent.change(fontSize(), { target: { value: "16" } });
    expect(getSettings().editor.fontSize).toBe(16);
  });

  it("keep showing the value before a write that failed", async () => {
    vi.mocked(writeAppSetting).mockRejectedValueOnce(new Error("disk full"));
    await open();
    await act(async () => void fireEvent.click(switchOf("Minimap")));
    expect(switchOf("Minimap").getAttribute("aria-checked")).toBe("true");
    expect(getSettings().editor.minimap).toBe(false);
  });
});

describe("autocomplete", () => {
  it("disables every switch but the master one while it is off, and the fallback without the library", async () => {
    await open();
    const dependants = [
      "Ready-made blocks",
      "What libraries offer",
      "Words already in this file",
      "Show the list automatically",
      "Show it after a dot",
      "Enter accepts a suggestion",
      "Tab accepts a suggestion",
      "Allow the fallback engine",
    ];
    await act(async () => void fireEvent.click(switchOf("Suggest as you write")));
    expect(switchOf("Suggest as you write").disabled).toBe(false);
    expect(dependants.filter((label) => !switchOf(label).disabled)).toEqual([]);
    const order = screen.getByRole<HTMLSelectElement>("combobox", { name: "Ready-made blocks first" });
    expect(order.disabled).toBe(false);
    await act(async () => void fireEvent.change(order, { target: { value: "bottom" } }));
    expect(getSettings().completion.snippetsFirst).toBe(false);

    await act(async () => void fireEvent.click(switchOf("Suggest as you write")));
    await act(async () => void fireEvent.click(switchOf("What libraries offer")));
    expect(switchOf("Allow the fallback engine").disabled).toBe(true);
    expect(switchOf("Words already in this file").disabled).toBe(false);
  });

  it.each([
    [null, "pill is-idle", "Nothing asked for yet"],
    ["jedi", "pill is-success", "Jedi — reads your code without running it"],
    ["modules", "pill is-warning", "Fallback — imports the modules your file imports"],
    ["unavailable", "pill is-warning", "Not available on this computer"],
    ["error", "pill is-warning", "The helper reported an error"],
    ["introspect", "pill is-warning", "introspect"],
  ])("shows the engine %s as %s %s", async (engine, className, text) => {
    vi.mocked(lastCompletionEngine).mockReturnValue(engine);
    await open();
    expect(pill("ac-engine")).toEqual([className, text]);
  });
});

describe("reset", () => {
  it.each([
    [false, 20],
    [true, defaultSettings.editor.fontSize],
  ])("answered %s leaves the font size at %s and the theme alone", async (yes, fontSize) => {
    await updateSettings("editor", { fontSize: 20 });
    vi.mocked(confirm).mockResolvedValueOnce(yes);
    await open({ theme: "light" });
    document.documentElement.dataset.theme = "light";
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Reset to defaults" })));
    expect(confirm).toHaveBeenCalledWith("Put all settings back to their original values?", { buttons: "YesNo" });
    expect(getSettings().editor.fontSize).toBe(fontSize);
    expect(screen.getByRole<HTMLInputElement>("spinbutton", { name: "Font size" }).value).toBe(String(fontSize));
    expect(document.documentElement.dataset.theme).toBe("light");
  });
});

it("heads the page with its title, the close button and the search field, and closes from that button", async () => {
  const { onClose } = await open();
  const head = document.querySelector(".settings-page-head")!;
  expect([...head.children].map((child) => child.tagName + (child.getAttribute("title") ?? ""))).toEqual([
    "H1",
    "BUTTONClose settings",
    "LABEL",
  ]);
  expect(within(head as HTMLElement).getByRole("searchbox", { name: "Search settings" })).toBeTruthy();
  fireEvent.click(screen.getByTitle("Close settings"));
  expect(onClose).toHaveBeenCalledTimes(1);
});
