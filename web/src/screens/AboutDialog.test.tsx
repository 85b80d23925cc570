import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ToolchainInfo } from "../base/nativeRecords";
import { readPlatformInfo } from "../services/installRecord";
import { checkForUpdate, installUpdate, restartApp, type UpdateState } from "../services/updateFlow";
import { AboutDialog } from "./AboutDialog";

vi.mock("../services/installRecord", () => ({ readPlatformInfo: vi.fn() }));
vi.mock("../services/updateFlow", async (original) => ({
  ...(await original<typeof import("../services/updateFlow")>()),
  checkForUpdate: vi.fn(),
  installUpdate: vi.fn(),
  restartApp: vi.fn(),
}));

const platform = { version: "5.30.1", platform: "linux", arch: "x86_64", osVersion: "12" };
const toolchain: ToolchainInfo = {
  python: "/usr/bin/python3",
  python_version: "3.11.7",
  java: null,
  java_version: null,
  javac: null,
};
const available: UpdateState = { phase: "available", version: "5.31.0", notes: "Faster runs.", date: null };

beforeEach(() => {
  vi.clearAllMocks();
  vi.mocked(readPlatformInfo).mockResolvedValue(platform);
  vi.mocked(checkForUpdate).mockResolvedValue({ phase: "current", checkedAt: "2026-03-02T08:00:00.000Z" });
  vi.mocked(restartApp).mockResolvedValue(undefined);
});
afterEach(cleanup);

async function open(chain: ToolchainInfo | null = toolchain) {
  const onClose = vi.fn();
  render(<AboutDialog toolchain={chain} onClose={onClose} />);
  await act(async () => undefined);
  return { onClose, dialog: screen.getByRole("dialog", { name: "About Tavelorn" }) };
}

/** The update pill's class, icon and text. */
function updatePill() {
  const pill = screen.getByRole("region", { name: "Updates" }).querySelector(".pill")!;
  return { className: pill.className, icon: pill.querySelector("svg path")?.getAttribute("d"), text: pill.textContent };
}

const buttonsOf = (region: string) =>
  within(screen.getByRole("region", { name: region }))
    .queryAllByRole("button")
    .map((button) => button.textContent);

describe("the About dialog", () => {
  it("names the program, its version and system, and looks for an update as it opens", async () => {
    const { dialog } = await open();
    const name = dialog.querySelector(".about-name")!;
    expect(name.textContent).toBe("tavelorn.app Desktop");
    expect(name.querySelector(".brand-gradient")?.textContent).toBe(".app");
    expect(within(dialog).getByText("Version 5.30.1")).toBeTruthy();
    expect(within(dialog).getByText("Linux 12 (x86_64)")).toBeTruthy();
    expect(checkForUpdate).toHaveBeenCalledTimes(1);
    expect(updatePill()).toMatchObject({ className: "pill is-success", text: "You are up to date" });
    expect(within(dialog).getByText(/Work reaches tavelorn.app only when you sync/)).toBeTruthy();
  });

  it("shows each tool's version with its tone, and both missing without a toolchain", async () => {
    await open();
    const pills = () =>
      [...screen.getByRole("region", { name: "This computer" }).querySelectorAll(".pill")].map((pill) => [
        pill.className,
        pill.textContent,
      ]);
    expect(pills()).toEqual([
      ["pill is-success", "3.11.7"],
      ["pill is-warning", "Not found"],
    ]);
    cleanup();
    await open(null);
    expect(pills()).toEqual([
      ["pill is-warning", "Not found"],
      ["pill is-warning", "Not found"],
    ]);
  });

  it("offers the right buttons in each state", async () => {
    let progress: (state: UpdateState) => void = () => undefined;
    let finish: (state: UpdateState) => void = () => undefined;
    vi.mocked(checkForUpdate).mockResolvedValueOnce(available);
    vi.mocked(installUpdate).mockImplementation((follow) => {
      progress = follow;
      return new Promise((resolve) => (finish = resolve));
    });
    await open();
    expect(updatePill()).toMatchObject({ className: "pill is-accent", text: "Version 5.31.0 is available" });
    expect(buttonsOf("Updates")).toEqual(["Install update"]);
    expect(screen.getByText("What changed").parentElement?.className).toBe("about-notes");
    expect(screen.getByText("Faster runs.")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Install update" }));
    act(() => progress({ phase: "downloading", version: "5.31.0", percent: null }));
    expect(updatePill().text).toBe("Downloading 5.31.0…");
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(buttonsOf("Updates")).toEqual([]);

    act(() => progress({ phase: "downloading", version: "5.31.0", percent: 67 }));
    expect(updatePill().text).toBe("Downloading 5.31.0 — 67%");
    const bar = screen.getByRole("progressbar");
    expect(bar.getAttribute("aria-valuenow")).toBe("67");
    expect(bar.querySelector<HTMLElement>(".about-progress-fill")!.style.width).toBe("67%");

    await act(async () => finish({ phase: "ready", version: "5.31.0" }));
    expect(updatePill()).toMatchObject({ className: "pill is-success", text: "Version 5.31.0 is installed" });
    expect(buttonsOf("Updates")).toEqual(["Restart to finish"]);
    expect(screen.getByText(/The update is installed. Tavelorn restarts when you are ready/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Restart to finish" }));
    expect(restartApp).toHaveBeenCalledTimes(1);
  });

  it("shows a failed check in the pill and checks again on request, showing the check meanwhile", async () => {
    vi.mocked(checkForUpdate).mockResolvedValueOnce({
      phase: "failed",
      message: "You are offline, so Tavelorn cannot look for updates.",
    });
    let answer: (state: UpdateState) => void = () => undefined;
    await open();
    expect(updatePill()).toMatchObject({
      className: "pill is-warning",
      text: "You are offline, so Tavelorn cannot look for updates.",
    });
    vi.mocked(checkForUpdate).mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    const checking = updatePill();
    expect(checking).toMatchObject({ className: "pill is-progress", text: "Looking for updates…" });
    expect(screen.getByRole("region", { name: "Updates" }).querySelector(".pill svg")?.getAttribute("class")).toBe(
      "is-spinning",
    );
    expect(buttonsOf("Updates")).toEqual([]);
    await act(async () => answer(available));
    expect(updatePill().text).toBe("Version 5.31.0 is available");
  });

  it("copies the support report and says so for two seconds", async () => {
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    vi.useFakeTimers();
    try {
      await open();
      const button = screen.getByRole("button", { name: "Copy details for support" });
      expect(button.className).toBe("ghost-button about-copy");
      await act(async () => void fireEvent.click(button));
      expect(writeText).toHaveBeenCalledWith(
        "Tavelorn Desktop 5.30.1\nLinux 12 (x86_64)\nPython: 3.11.7\nJava: not found",
      );
      expect(button.textContent).toBe("Copied");
      await act(async () => void vi.advanceTimersByTime(2000));
      expect(button.textContent).toBe("Copy details for support");
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });

  it("copies an empty text before the platform is known, and still says so", async () => {
    vi.mocked(readPlatformInfo).mockReturnValue(new Promise(() => undefined));
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    try {
      await open();
      expect(screen.getByText("Version …")).toBeTruthy();
      const button = screen.getByRole("button", { name: "Copy details for support" });
      await act(async () => void fireEvent.click(button));
      expect(writeText).toHaveBeenCalledWith("");
      expect(button.textContent).toBe("Copied");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("closes on Escape and drops a check that answers after it closed", async () => {
    let answer: (state: UpdateState) => void = () => undefined;
    vi.mocked(checkForUpdate).mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const onClose = vi.fn();
    const { unmount } = render(<AboutDialog toolchain={toolchain} onClose={onClose} />);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    unmount();
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await act(async () => answer(available));
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});
