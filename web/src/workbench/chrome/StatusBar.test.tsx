import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { OutboundSubmission } from "../../services/offlineStore";
import { DONE_MESSAGE_MS, StatusBar, type StatusBarProps, type StatusBarSync } from "./StatusBar";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function queued(id: string, fields: Partial<OutboundSubmission> = {}): OutboundSubmission {
  return {
    id,
    kind: "submission",
    assignmentId: "a1",
    idempotencyKey: `key-${id}`,
    fileName: "main.py",
    fileContent: "print(1)\n",
    fileLanguage: "python",
    localPoints: null,
    localAvailable: null,
    createdAt: "2026-12-14T10:00:00.000Z",
    attempts: 0,
    lastError: null,
    nextAttemptAt: null,
    gaveUp: false,
    ...fields,
  };
}

const idleSync: StatusBarSync = { phase: "idle", message: "Not synced yet in this session.", busy: false, queued: 0 };

function props(over: Partial<StatusBarProps> = {}): StatusBarProps {
  return {
    fileName: null,
    language: null,
    cursor: null,
    indent: { insertSpaces: true, tabSize: 4 },
    problemCount: 0,
    runtime: "Python 3.11.2",
    online: true,
    saved: true,
    sync: null,
    queuedItems: [],
    onShowProblems: vi.fn(),
    onCancelQueuedItem: vi.fn(),
    onSync: vi.fn(),
    ...over,
  };
}

const bar = () => document.querySelector(".status-bar")!;
const syncButton = () => document.querySelector<HTMLButtonElement>(".sync-status > button")!;
const syncPill = () => syncButton().querySelector(".pill")!;
const popover = () => screen.queryByRole("dialog", { name: "Sync queue" });
const rightTexts = () => [...bar().querySelectorAll(".right > *")].map((item) => item.textContent);

describe("status bar", () => {
  it.each([
    ["idle", { phase: "idle" }, "Not synced yet", "is-idle"],
    ["running", { phase: "running", busy: true }, "Syncing…", "is-progress"],
    ["done", { phase: "done", message: "Everything is up to date." }, "Everything is up to date.", "is-success"],
    ["offline", { phase: "offline" }, "Offline", "is-idle"],
    ["signed out", { phase: "signed-out" }, "Sign in again", "is-warning"],
    ["failed", { phase: "failed" }, "Sync failed", "is-warning"],
    ["failed with waiting rows", { phase: "failed", queued: 2 }, "Sync failed · 2 waiting", "is-warning"],
    ["busy hides the count whatever the phase", { phase: "failed", busy: true, queued: 2 }, "Syncing…", "is-warning"],
  ] as const)("shows the sync pill: %s", (_, fields, text, tone) => {
    const sync = { ...idleSync, ...fields };
    render(<StatusBar {...props({ sync })} />);
    expect(syncPill().textContent).toBe(text);
    expect(syncPill().className).toBe(`pill ${tone}`);
    expect(syncButton().getAttribute("title")).toBe(`${sync.message} Click to view sync details.`);
    expect(syncPill().querySelector("svg")!.classList.contains("is-spinning")).toBe(sync.busy);
    expect(screen.queryByText(/Connected/)).toBeNull();
  });

  it.each([
    [true, "Connected", "is-success"],
    [false, "Offline", "is-idle"],
  ])("signed out and online %s: a connection pill and no sync pill", (online, text, tone) => {
    render(<StatusBar {...props({ online })} />);
    const pill = screen.getByText(text);
    expect(pill.className).toBe(`pill ${tone}`);
    expect(pill.querySelector(".dot")).not.toBeNull();
    expect(document.querySelector(".sync-status")).toBeNull();
  });

  it("shows the active file's problems, save state, cursor and language, and nothing of them without one", () => {
    const view = render(<StatusBar {...props()} />);
    expect(screen.queryByTitle("Show the problems panel")).toBeNull();
    expect(screen.queryByText(/^Sav/)).toBeNull();
    expect(rightTexts()).toEqual(["Spaces: 4", "UTF-8", "LF", "Python 3.11.2", "tavelorn.app"]);

    const shown = props({
      fileName: "Main.java",
      language: "java",
      cursor: { line: 12, column: 5 },
      indent: { insertSpaces: false, tabSize: 8 },
      problemCount: 3,
      saved: false,
      runtime: "Java 21.0.2",
    });
    view.rerender(<StatusBar {...shown} />);
    const problems = screen.getByTitle("Show the problems panel");
    expect(problems.textContent).toBe("3 to fix");
    expect(problems.querySelector(".pill")!.className).toBe("pill is-error");
    fireEvent.click(problems);
    expect(shown.onShowProblems).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Saving…").className).toBe("pill is-progress");
    expect(rightTexts()).toEqual(["Ln 12, Col 5", "Tab size: 8", "UTF-8", "LF", "Java", "Java 21.0.2", "tavelorn.app"]);

    // A save that failed ends "Saving…" with its failure; a later success shows "Saved" again.
    view.rerender(<StatusBar {...shown} saveFailure="path not found" />);
    expect(screen.queryByText("Saving…")).toBeNull();
    expect(screen.getByText("Not saved: path not found").closest(".pill")!.className).toBe(
      "pill is-error save-failure",
    );

    view.rerender(<StatusBar {...shown} saved saveFailure="path not found" language="python" />);
    expect(screen.getByText("Saved").className).toBe("pill is-idle");
    expect(rightTexts()).toContain("Python");
  });

  it("shows a finished sync's message for 20 seconds, then Synced; a new sync shows it again", () => {
    vi.useFakeTimers();
    const running: StatusBarSync = {
      phase: "running",
      message: "Not synced yet in this session.",
      busy: true,
      queued: 0,
    };
    const done: StatusBarSync = { phase: "done", message: "Everything is up to date.", busy: false, queued: 0 };
    const view = render(<StatusBar {...props({ sync: running })} />);
    view.rerender(<StatusBar {...props({ sync: done })} />);
    expect(syncPill().textContent).toBe("Everything is up to date.");
    act(() => {
      vi.advanceTimersByTime(DONE_MESSAGE_MS - 1);
    });
    expect(syncPill().textContent).toBe("Everything is up to date.");
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(syncPill().textContent).toBe("Synced");

    // The same message after another sync is shown anew, and a change before the end restarts the wait.
    view.rerender(<StatusBar {...props({ sync: { ...done, phase: "running", busy: true } })} />);
    view.rerender(<StatusBar {...props({ sync: done })} />);
    expect(syncPill().textContent).toBe("Everything is up to date.");
    act(() => {
      vi.advanceTimersByTime(15_000);
    });
    view.rerender(<StatusBar {...props({ sync: { ...done, message: "2 assignments updated.", queued: 1 } })} />);
    act(() => {
      vi.advanceTimersByTime(15_000);
    });
    expect(syncPill().textContent).toBe("2 assignments updated. · 1 waiting");
    act(() => {
      vi.advanceTimersByTime(5_000);
    });
    expect(syncPill().textContent).toBe("Synced · 1 waiting");
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("sync queue popover", () => {
  function open(over: Partial<StatusBarProps>) {
    const all = props(over);
    const view = render(
      <div>
        <p>Elsewhere</p>
        <StatusBar {...all} />
      </div>,
    );
    fireEvent.click(syncButton());
    return { ...all, view };
  }

  it("lists the waiting rows with their kind and error, and cancels a row", () => {
    const rows = [
      queued("q1", { fileName: "lab1.py" }),
      queued("q2", { fileName: "draft.py", kind: "workspace", lastError: "The server said no." }),
    ];
    const { onCancelQueuedItem } = open({
      sync: { ...idleSync, phase: "failed", message: "Sync failed.", queued: 2 },
      queuedItems: rows,
    });
    const dialog = popover()!;
    expect(syncButton().getAttribute("aria-expanded")).toBe("true");
    expect(dialog.querySelector(".sync-queue-head")!.textContent).toBe("Sync queueSync failed.");
    const items = within(dialog).getAllByRole("listitem");
    expect(items.map((item) => item.querySelector(".sync-queue-copy")!.textContent)).toEqual([
      "lab1.pyAssignment submissionWaiting to reach the server.",
      "draft.pyDraft syncThe server said no.",
    ]);
    expect(items[1]!.querySelector(".sync-queue-error")!.textContent).toBe("The server said no.");
    expect(items[0]!.querySelector(".sync-queue-error")).toBeNull();
    fireEvent.click(within(items[1]!).getByRole("button", { name: "Cancel" }));
    expect(onCancelQueuedItem).toHaveBeenCalledWith(rows[1]);
  });

  it.each([
    ["nothing waiting", { phase: "done" }, [], true, "Sync now", false],
    ["after a failure", { phase: "failed" }, [], true, "Retry now", false],
    ["rows waiting", { phase: "done" }, [queued("q1")], true, "Retry now", false],
    ["busy", { phase: "running", busy: true }, [], true, "Syncing…", true],
    ["busy retrying", { phase: "failed", busy: true }, [queued("q1")], true, "Retrying…", true],
    ["offline", { phase: "offline" }, [queued("q1")], false, "Retry now", true],
  ] as const)("offers the sync button (%s)", (_, fields, rows, online, label, disabled) => {
    const { onSync } = open({ sync: { ...idleSync, ...fields }, queuedItems: rows, online });
    const button = within(popover()!).getByRole("button", { name: label });
    expect((button as HTMLButtonElement).disabled).toBe(disabled);
    fireEvent.click(button);
    expect(onSync).toHaveBeenCalledTimes(disabled ? 0 : 1);
    // Cancel waits while a sync runs, and stays available offline.
    for (const cancel of within(popover()!).queryAllByRole("button", { name: "Cancel" })) {
      expect((cancel as HTMLButtonElement).disabled).toBe(fields.phase === "running" || "busy" in fields);
    }
    if (rows.length === 0) expect(within(popover()!).getByText("Nothing is waiting to sync.")).toBeTruthy();
  });

  it("stays open on Escape and a press outside, and closes from its close button or the pill", () => {
    open({ sync: idleSync });
    fireEvent.keyDown(screen.getByText("Elsewhere"), { key: "Escape" });
    fireEvent.mouseDown(screen.getByText("Elsewhere"));
    expect(popover()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Close sync queue" }));
    expect(popover()).toBeNull();
    fireEvent.click(syncButton());
    expect(popover()).not.toBeNull();
    fireEvent.click(syncButton());
    expect(popover()).toBeNull();
  });
});
