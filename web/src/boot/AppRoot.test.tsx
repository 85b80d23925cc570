import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { KeptAsideEntry, ToolchainInfo } from "../base/nativeRecords";
import type { InstallRecord } from "../services/installRecord";
import { afterFrames, BootRoot } from "./AppRoot";
import type { BootServices } from "./bootSequence";
import { keptAsideTitle } from "./KeptAsideNotice";

const toolchain = {} as ToolchainInfo;
const ok: BootServices = {
  openCacheDatabase: () => Promise.resolve("db"),
  loadSettings: () => Promise.resolve({}),
  updateInstallRecord: () => Promise.resolve({} as InstallRecord),
  reportInstall: () => Promise.resolve(null),
  detectToolchain: () => Promise.resolve(toolchain),
  onToolchainChanged: () => () => undefined,
  listKeptAside: () => Promise.resolve([]),
};

function Workbench(props: { toolchain: ToolchainInfo | null }) {
  return <p>{props.toolchain === toolchain ? "workbench with the toolchain" : "wrong toolchain"}</p>;
}
const loadWorkbench = () => Promise.resolve(Workbench);

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("AppRoot", () => {
  it("shows the workbench, then the window in the theme's background", async () => {
    document.documentElement.style.setProperty("--bg-app", " #07111f ");
    const show = vi.fn(() => Promise.resolve(null));
    render(<BootRoot services={ok} workbench={loadWorkbench} show={show} />);
    await screen.findByText("workbench with the toolchain");
    await vi.waitFor(() => expect(show).toHaveBeenCalledWith("#07111f"));
    expect(show).toHaveBeenCalledTimes(1);
  });

  it("tells over the workbench what was kept aside, until the student closes the notice", async () => {
    const kept: KeptAsideEntry[] = [
      {
        kind: "database",
        path: "/home/s/.config/io.tavelorn.desktop/tavelorn.db",
        keptAs: "/home/s/.config/io.tavelorn.desktop/tavelorn.db.damaged-2026-12-18T13-40-05",
        reason: "database disk image is malformed",
      },
    ];
    const show = vi.fn(() => Promise.resolve(null));
    render(
      <BootRoot
        services={{ ...ok, listKeptAside: () => Promise.resolve(kept) }}
        workbench={loadWorkbench}
        show={show}
      />,
    );
    const notice = await screen.findByRole("dialog", { name: keptAsideTitle });
    screen.getByText("workbench with the toolchain");
    expect(notice.textContent).toContain("The offline cache could not be read: database disk image is malformed");
    expect(notice.textContent).toContain(kept[0]!.keptAs);
    expect(notice.textContent).toContain("Hand-ins and workspace saves that were waiting in it cannot be sent.");
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    screen.getByText("workbench with the toolchain");
  });

  it("shows the text of a native failure on the failure screen", async () => {
    const show = vi.fn(() => Promise.resolve(null));
    const failing = {
      ...ok,
      openCacheDatabase: () => Promise.reject("cannot create /home/s/.config: Not a directory (os error 20)"),
    };
    render(<BootRoot services={failing} workbench={loadWorkbench} show={show} />);
    await vi.waitFor(() =>
      expect(document.querySelector(".boot-failure .notice.error")?.textContent).toBe(
        "cannot create /home/s/.config: Not a directory (os error 20)",
      ),
    );
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Tavelorn could not start");
  });

  it("shows the failure screen of a step that hangs and still shows the window", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const show = vi.fn(() => Promise.reject(new Error("no window")));
    const hanging = { ...ok, loadSettings: () => new Promise(() => undefined) };
    render(<BootRoot services={hanging} workbench={loadWorkbench} show={show} />);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Tavelorn could not start");
    expect(document.querySelector(".boot-failure .notice.error")?.textContent).toBe(
      'The start-up step "load the settings" did not finish within 10 seconds.',
    );
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(show).toHaveBeenCalledTimes(1);
  });

  it("shows the failure screen when the workbench cannot be loaded, and only once the boot has ended", async () => {
    const show = vi.fn(() => Promise.resolve(null));
    let finish: (value: ToolchainInfo) => void = () => undefined;
    const slow = { ...ok, detectToolchain: () => new Promise<ToolchainInfo>((resolve) => (finish = resolve)) };
    const unloadable = () => Promise.reject(new Error("Importing a module script failed."));
    render(<BootRoot services={slow} workbench={unloadable} show={show} />);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(document.querySelector(".boot-failure")).toBeNull();
    finish(toolchain);
    await vi.waitFor(() =>
      expect(document.querySelector(".boot-failure .notice.error")?.textContent).toBe(
        "Importing a module script failed.",
      ),
    );
    await vi.waitFor(() => expect(show).toHaveBeenCalledTimes(1));
  });

  it("shows what the native side found after its first answer, whenever word of it comes", async () => {
    const kept = { python_version: "Python 3.11.0" } as ToolchainInfo;
    const found = { python_version: "Python 3.12.0" } as ToolchainInfo;
    const later = { python_version: "Python 3.13.0" } as ToolchainInfo;
    const Shown = (props: { toolchain: ToolchainInfo | null }) => <p>workbench {props.toolchain?.python_version}</p>;
    for (const when of ["before the boot's answer", "after the first screen"]) {
      let tell: (toolchain: ToolchainInfo) => void = () => undefined;
      let listening = 0;
      const asked: { answer?: (value: ToolchainInfo) => void } = {};
      const services: BootServices = {
        ...ok,
        detectToolchain: () => new Promise<ToolchainInfo>((resolve) => (asked.answer = resolve)),
        onToolchainChanged: (listener) => {
          tell = listener;
          listening += 1;
          return () => (listening -= 1);
        },
      };
      const view = render(
        <BootRoot services={services} workbench={() => Promise.resolve(Shown)} show={() => Promise.resolve()} />,
      );
      await vi.waitFor(() => expect(listening).toBe(1));
      await vi.waitFor(() => expect(asked.answer).toBeDefined());
      if (when === "before the boot's answer") {
        act(() => tell(found));
        asked.answer?.(kept);
        await screen.findByText("workbench Python 3.12.0");
      } else {
        asked.answer?.(kept);
        await screen.findByText("workbench Python 3.11.0");
        act(() => tell(found));
        await screen.findByText("workbench Python 3.12.0");
      }
      act(() => tell(later));
      await screen.findByText("workbench Python 3.13.0");
      view.unmount();
      expect(listening, when).toBe(0);
    }
  });

  it("never shows the window when unmounted during the boot", async () => {
    const show = vi.fn(() => Promise.resolve(null));
    let finish: (value: ToolchainInfo) => void = () => undefined;
    const slow = { ...ok, detectToolchain: () => new Promise<ToolchainInfo>((resolve) => (finish = resolve)) };
    const view = render(<BootRoot services={slow} workbench={loadWorkbench} show={show} />);
    await act(() => Promise.resolve());
    view.unmount();
    finish(toolchain);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(show).not.toHaveBeenCalled();
  });
});

describe("afterFrames", () => {
  it("runs at once in a hidden page, which never gets animation frames", () => {
    const then = vi.fn();
    afterFrames(2, then, { visibilityState: "hidden" } as Document);
    expect(then).toHaveBeenCalledTimes(1);
  });

  it("waits for the frames of a visible page, and a cancel stops it", async () => {
    const visible = { visibilityState: "visible" } as Document;
    const then = vi.fn();
    afterFrames(2, then, visible);
    expect(then).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(then).toHaveBeenCalledTimes(1));
    const cancelled = vi.fn();
    afterFrames(2, cancelled, visible)();
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(cancelled).not.toHaveBeenCalled();
  });
});
