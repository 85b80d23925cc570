import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, resetHost } from "../testing/testHost";
import { focusRequest } from "./focusClaim";
import { terminalPalette } from "./terminalPalette";
import { runLineTooLong } from "../base/runText";
import {
  programStillRunning,
  shellNotRunning,
  shellStillRunning,
  TerminalView,
  type TerminalViewProps,
} from "./TerminalView";

// A stand-in emulator that records what the view does with it.
const { FakeTerminal, screens } = vi.hoisted(() => {
  const screens: FakeTerminal[] = [];
  class FakeTerminal {
    options: Record<string, unknown>;
    cols = 80;
    rows = 24;
    written: string[] = [];
    disposed = false;
    cleared = 0;
    focused = 0;
    selection = "";
    dataListener: ((text: string) => void) | null = null;
    keyFilter: ((event: KeyboardEvent) => boolean) | null = null;
    constructor(options: Record<string, unknown>) {
      this.options = { ...options };
      screens.push(this);
    }
    loadAddon() {}
    open() {}
    write(data: string | Uint8Array, done?: () => void) {
      this.written.push(typeof data === "string" ? data : new TextDecoder().decode(data));
      done?.();
    }
    // An empty screen, its cursor at the start.
    buffer = {
      active: { type: "normal", baseY: 0, cursorY: 0, cursorX: 0, getLine: () => undefined, getNullCell: () => ({}) },
    };
    onData(listener: (text: string) => void) {
      this.dataListener = listener;
      return { dispose: () => (this.dataListener = null) };
    }
    attachCustomKeyEventHandler(filter: (event: KeyboardEvent) => boolean) {
      this.keyFilter = filter;
    }
    hasSelection = () => this.selection !== "";
    getSelection = () => this.selection;
    clear() {
      this.cleared += 1;
    }
    focus() {
      this.focused += 1;
    }
    dispose() {
      this.disposed = true;
    }
    get text() {
      return this.written.join("");
    }
  }
  return { FakeTerminal, screens };
});
type FakeTerminal = InstanceType<typeof FakeTerminal>;
vi.mock("@xterm/xterm", () => ({ Terminal: FakeTerminal }));
vi.mock("@xterm/addon-fit", () => ({
  FitAddon: class {
    fit() {}
    proposeDimensions = () => ({ cols: 100, rows: 30 });
  },
}));

let resizeCallbacks: (() => void)[];
class FakeResizeObserver {
  constructor(callback: () => void) {
    resizeCallbacks.push(callback);
  }
  observe() {}
  disconnect() {}
}

let host: ReturnType<typeof fakeHost>;
const written = () =>
  host.calls
    .filter((call) => call.name === "terminal_write")
    .map((call) => ({
      sessionId: call.args.sessionId,
      text: new TextDecoder().decode(Uint8Array.from(call.args.data as number[])),
    }));
const killed = () => host.calls.filter((call) => call.name === "terminal_kill").map((call) => call.args.sessionId);
const settle = () => act(async () => new Promise<void>((resolve) => setTimeout(resolve, 0)));

function deferred() {
  let resolve!: () => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<void>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function props(overrides: Partial<TerminalViewProps> = {}): TerminalViewProps {
  return {
    start: vi.fn(async () => {}),
    banner: null,
    theme: "dark",
    isVisible: true,
    restartToken: 0,
    clearToken: 0,
    focusToken: 0,
    killToken: 0,
    command: null,
    label: "Local workspace terminal",
    onRunningChange: vi.fn(),
    ...overrides,
  };
}

const startedIds = (given: TerminalViewProps) =>
  (given.start as ReturnType<typeof vi.fn>).mock.calls.map((call) => call[0] as string);

/** Mounts a view and waits for its start; returns the session id it started. */
async function mount(overrides: Partial<TerminalViewProps> = {}) {
  const given = props(overrides);
  const view = render(<TerminalView {...given} />);
  await settle();
  const start = given.start as ReturnType<typeof vi.fn>;
  const sessionId = start.mock.calls.at(-1)?.[0] as string;
  return { given, view, sessionId, screen: screens.at(-1)! };
}

beforeEach(() => {
  screens.length = 0;
  resizeCallbacks = [];
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  host = fakeHost({
    terminal_write: () => null,
    terminal_kill: () => null,
    terminal_resize: () => null,
    open_web_url: () => null,
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  resetHost();
});

describe("TerminalView sessions", () => {
  it("starts at 80 by 24 under a fresh id, shows only its own output and ends with the exit line", async () => {
    const { given, sessionId, screen } = await mount();
    // The screen's history goes along: the host leaves out what could never be scrolled back to.
    expect(given.start).toHaveBeenCalledWith(expect.stringMatching(/^terminal-\d+-\d+$/), 80, 24, 5000);
    expect(given.onRunningChange).toHaveBeenLastCalledWith(true);

    act(() => {
      host.emit("terminal-output", { sessionId, data: [...new TextEncoder().encode("héllo ")] });
      host.emit("terminal-output", { sessionId: "terminal-other", data: [120] });
      host.emit("terminal-output", { sessionId, data: [...new TextEncoder().encode("world")] });
    });
    await vi.waitFor(() => expect(screen.text).toBe("héllo world"));

    screen.dataListener?.("ls\r");
    expect(written()).toEqual([{ sessionId, text: "ls\r" }]);
  });

  it.each([
    { exitCode: 0, line: "\r\n[Process exited with code 0]" },
    { exitCode: null, line: "\r\n[Process exited]" },
  ])("exit code $exitCode writes its line and stops the input", async ({ exitCode, line }) => {
    const { given, sessionId, screen } = await mount();
    act(() => host.emit("terminal-exit", { sessionId, exitCode }));
    expect(screen.text).toBe(line);
    expect(given.onRunningChange).toHaveBeenLastCalledWith(false);
    screen.dataListener?.("x");
    expect(written()).toEqual([]);
    // a second exit of the same id is no longer the view's
    act(() => host.emit("terminal-exit", { sessionId, exitCode: 9 }));
    expect(screen.text).toBe(line);
  });

  it("writes the banner dimmed, without control characters a file name could carry", async () => {
    const { screen } = await mount({ banner: "python3 evil\x1b]0;pwned\x07\x9b2J.py" });
    expect(screen.text).toBe("\x1b[38;5;245m$ python3 evil]0;pwned2J.py\x1b[0m\r\n");
  });

  it("shows a failed start in colour 203 and reports not running", async () => {
    const { given, screen } = await mount({ start: vi.fn(() => Promise.reject("workspace path is not a folder")) });
    expect(screen.text).toBe("\r\n\x1b[38;5;203mworkspace path is not a folder\x1b[0m");
    expect(given.onRunningChange).toHaveBeenLastCalledWith(false);
    expect(given.onRunningChange).not.toHaveBeenCalledWith(true);
  });

  it("ends a session that starts after the view went away, and never reports it running", async () => {
    const pending = deferred();
    const given = props({ start: vi.fn(() => pending.promise) });
    const view = render(<TerminalView {...given} />);
    await settle();
    const sessionId = (given.start as ReturnType<typeof vi.fn>).mock.calls[0]![0] as string;
    view.unmount();
    expect(killed()).toEqual([sessionId]);
    pending.resolve();
    await settle();
    expect(killed()).toEqual([sessionId, sessionId]);
    expect(given.onRunningChange).not.toHaveBeenCalledWith(true);
    expect(screens[0]!.disposed).toBe(true);
    expect(host.listening()).toBe(0);
  });

  it("an exit before the start resolves leaves the view ended", async () => {
    const pending = deferred();
    const { given, sessionId } = await mount({ start: vi.fn(() => pending.promise) });
    act(() => host.emit("terminal-exit", { sessionId, exitCode: 1 }));
    pending.resolve();
    await settle();
    expect(given.onRunningChange).not.toHaveBeenCalledWith(true);
  });

  it("a restart ends the running session, then starts a blank screen with the banner under a new id", async () => {
    const { given, view, sessionId, screen } = await mount({ banner: "python3 a.py", restartToken: 1 });
    const onRunningChange = given.onRunningChange as ReturnType<typeof vi.fn>;
    onRunningChange.mockClear();
    view.rerender(<TerminalView {...given} banner="python3 b.py" restartToken={2} />);
    await settle();
    expect(killed()).toEqual([sessionId]);
    expect(screen.disposed).toBe(true);
    const next = screens.at(-1)!;
    expect(next).not.toBe(screen);
    expect(next.text).toBe("\x1b[38;5;245m$ python3 b.py\x1b[0m\r\n");
    const newId = startedIds(given)[1];
    expect(newId).not.toBe(sessionId);
    expect(onRunningChange.mock.calls).toEqual([[false], [true]]);
  });

  it("a kill ends the session quietly and ignores its exit; the mount's kill token asks nothing", async () => {
    const { given, view, sessionId, screen } = await mount({ killToken: 3 });
    expect(killed()).toEqual([]);
    view.rerender(<TerminalView {...given} killToken={4} />);
    expect(killed()).toEqual([sessionId]);
    act(() => host.emit("terminal-exit", { sessionId, exitCode: 137 }));
    expect(screen.text).toBe("");
    expect(screen.disposed).toBe(false);
  });

  it("a theme change recolours the screen in place", async () => {
    const { given, view, screen } = await mount({ theme: "dark" });
    expect(screen.options.theme).toEqual(terminalPalette("dark"));
    view.rerender(<TerminalView {...given} theme="light" />);
    expect(screen.options.theme).toEqual(terminalPalette("light"));
    expect(screens).toHaveLength(1);
    expect(given.start).toHaveBeenCalledTimes(1);
  });

  it("a size change is sent while a session is current and the host has a size", async () => {
    const { sessionId, view } = await mount();
    const element = view.container.querySelector(".terminal-pane")!;
    const resizes = () => host.calls.filter((call) => call.name === "terminal_resize").map((call) => call.args);
    resizeCallbacks.at(-1)!();
    expect(resizes()).toEqual([]); // jsdom lays nothing out: the hidden host has no size
    Object.defineProperty(element, "clientWidth", { configurable: true, value: 600 });
    Object.defineProperty(element, "clientHeight", { configurable: true, value: 300 });
    resizeCallbacks.at(-1)!();
    expect(resizes()).toEqual([{ sessionId, cols: 100, rows: 30 }]);
  });
});

describe("TerminalView commands and keys", () => {
  it("types a command once per token, and the same text again for a new token", async () => {
    const { given, view, sessionId } = await mount({ command: { text: "mounted", token: 1 } });
    view.rerender(<TerminalView {...given} command={{ text: "python3 main.py", token: 2 }} />);
    view.rerender(<TerminalView {...given} command={{ text: "python3 main.py", token: 3 }} />);
    expect(written()).toEqual([
      { sessionId, text: "python3 main.py\r" },
      { sessionId, text: "python3 main.py\r" },
    ]);
  });

  it.each([
    ["the shell waits for a command", true, null],
    ["a program the shell started has the terminal", false, programStillRunning],
    ["another shell started in the terminal has it", "shell", shellStillRunning],
    ["the line is longer than the terminal takes", "long", runLineTooLong],
    ["the native side answers nothing", null, null],
    // The shell ended between the look and the typing: what was not typed says so.
    [
      "the session is gone on the native side",
      new Error("terminal session is not running"),
      "terminal session is not running",
    ],
  ])("a command line is typed only when the shell waits for it: %s", async (_, answer, refusal) => {
    const terminal_write = () => {
      if (answer instanceof Error) throw answer.message;
      return answer;
    };
    host = fakeHost({ terminal_write, terminal_kill: () => null, terminal_resize: () => null });
    const { given, view, sessionId, screen } = await mount();
    view.rerender(<TerminalView {...given} command={{ text: "python3 greet.py", token: 1 }} />);
    await settle();
    const typed = host.calls.filter((call) => call.name === "terminal_write").map((call) => call.args);
    expect(typed).toEqual([{ sessionId, data: [...new TextEncoder().encode("python3 greet.py\r")], whenIdle: true }]);
    for (const text of [programStillRunning, shellStillRunning, runLineTooLong, "terminal session is not running"]) {
      expect(screen.text.includes(text)).toBe(text === refusal);
    }
  });

  /** Animation frames that run only when the test says so. */
  function holdFrames() {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    return frames;
  }

  it("a command without a session waits for frames and reaches the session of a restart once it runs", async () => {
    const frames = holdFrames();
    const starting = deferred();
    const start = vi.fn().mockResolvedValueOnce(undefined).mockReturnValueOnce(starting.promise);
    const { given, view, sessionId } = await mount({ start });
    act(() => host.emit("terminal-exit", { sessionId, exitCode: 0 }));
    view.rerender(<TerminalView {...given} command={{ text: "ls", token: 1 }} />);
    expect(written()).toEqual([]);
    expect(frames).toHaveLength(1);
    view.rerender(<TerminalView {...given} command={{ text: "ls", token: 1 }} restartToken={1} />);
    await settle();
    // The new session is not known to the native side until its start resolves: nothing is typed before.
    frames.shift()!(0);
    expect(written()).toEqual([]);
    starting.resolve();
    await settle();
    frames.shift()!(0);
    await settle();
    const newId = startedIds(given)[1];
    expect(written()).toEqual([{ sessionId: newId, text: "ls\r" }]);
    expect(frames).toHaveLength(0);
  });

  it("a command after the shell ended asks for a new shell and types the line at its prompt", async () => {
    const frames = holdFrames();
    const given = props();
    const view = render(<TerminalView {...given} />);
    await settle();
    const restart = vi.fn(() => view.rerender(<TerminalView {...given} command={command} restartToken={1} />));
    const [sessionId] = startedIds(given);
    act(() => host.emit("terminal-exit", { sessionId, exitCode: 130 }));
    const command = { text: "python3 p.py", token: 1 };
    view.rerender(<TerminalView {...given} command={command} onSessionWanted={restart} />);
    expect(restart).toHaveBeenCalledTimes(1);
    await settle();
    const newId = startedIds(given)[1]!;
    // Running, but the shell has not drawn its prompt yet.
    frames.shift()!(0);
    await settle();
    expect(written()).toEqual([]);
    await act(async () =>
      host.emit("terminal-output", { sessionId: newId, data: [...new TextEncoder().encode("$ ")] }),
    );
    frames.shift()!(0);
    await settle();
    expect(written()).toEqual([{ sessionId: newId, text: "python3 p.py\r" }]);
    while (frames.length > 0) frames.shift()!(0);
    await settle();
    expect(written()).toHaveLength(1);
    expect(restart).toHaveBeenCalledTimes(1);
    expect(screens.at(-1)!.text).not.toContain(shellNotRunning);
  });

  it.each([
    { what: "fails to start", start: () => Promise.reject("workspace path is not a folder"), ends: false },
    { what: "ends before its prompt", start: async () => {}, ends: true },
  ])("a command whose new shell $what says so on the screen, asking once", async ({ start, ends }) => {
    const frames = holdFrames();
    const given = props({ start: vi.fn().mockResolvedValueOnce(undefined).mockImplementation(start) });
    const view = render(<TerminalView {...given} />);
    await settle();
    const command = { text: "python3 p.py", token: 1 };
    const restart = vi.fn(() => view.rerender(<TerminalView {...given} command={command} restartToken={1} />));
    act(() => host.emit("terminal-exit", { sessionId: startedIds(given)[0], exitCode: 0 }));
    view.rerender(<TerminalView {...given} command={command} onSessionWanted={restart} />);
    await settle();
    if (ends) act(() => host.emit("terminal-exit", { sessionId: startedIds(given)[1], exitCode: 1 }));
    while (frames.length > 0) {
      frames.shift()!(0);
      await settle();
    }
    expect(restart).toHaveBeenCalledTimes(1);
    expect(written()).toEqual([]);
    expect(screens.at(-1)!.text).toContain(shellNotRunning);
  });

  it("a command that never finds a session is tried 313 times, then says so on the screen", async () => {
    const frames = holdFrames();
    const { given, view, sessionId, screen } = await mount();
    act(() => host.emit("terminal-exit", { sessionId, exitCode: 0 }));
    view.rerender(<TerminalView {...given} command={{ text: "ls", token: 1 }} />);
    let tries = 1;
    while (frames.length > 0) {
      frames.shift()!(0);
      tries += 1;
    }
    expect(tries).toBe(313);
    expect(written()).toEqual([]);
    expect(screen.text).toContain(shellNotRunning);
  });

  it("Ctrl+Shift+C copies a selection, Ctrl+Shift+V pastes unchanged, other keys pass", async () => {
    const clipboard = { writeText: vi.fn(async () => {}), readText: vi.fn(async () => "a\nb") };
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: clipboard });
    const { screen, sessionId } = await mount();
    const key = (key: string, extra: KeyboardEventInit = {}) =>
      screen.keyFilter!(new KeyboardEvent("keydown", { key, ctrlKey: true, shiftKey: true, ...extra }));

    expect(key("C")).toBe(true); // nothing selected: the program gets the key
    screen.selection = "out";
    expect(key("C")).toBe(false);
    expect(clipboard.writeText).toHaveBeenCalledWith("out");
    expect(key("v")).toBe(false);
    await settle();
    expect(written()).toEqual([{ sessionId, text: "a\nb" }]);
    expect(key("j", { shiftKey: false })).toBe(true);
  });

  it("a link in the output opens through the browser handoff", async () => {
    const { screen } = await mount();
    const handler = screen.options.linkHandler as { activate: (event: MouseEvent, uri: string) => void };
    handler.activate(new MouseEvent("click"), "https://example.org/help");
    await settle();
    expect(host.calls.filter((call) => call.name === "open_web_url").map((call) => call.args)).toEqual([
      { url: "https://example.org/help" },
    ]);
  });

  it.each([
    ["the student clicked into the editor after the request", "after", 0],
    ["the editor had the keyboard before the request", "before", 1],
    ["the editor got the keyboard back after the request (a dialog closed)", "back", 1],
  ] as const)(
    "takes the keyboard when it loads only if no other element took it since: %s",
    async (_, when, focused) => {
      const editor = document.body.appendChild(document.createElement("textarea"));
      try {
        if (when !== "after") editor.focus();
        const request = focusRequest();
        await new Promise((done) => setTimeout(done, 2));
        if (when === "after") editor.focus();
        if (when === "back") {
          editor.blur();
          editor.focus();
        }
        const { screen } = await mount({ focusToken: 1, focusRequest: request });
        expect(screen.focused).toBe(focused);
      } finally {
        editor.remove();
      }
    },
  );

  it("clears on a new clear token and focuses when shown", async () => {
    const { given, view, screen } = await mount({ isVisible: false, clearToken: 2 });
    expect(screen.cleared).toBe(0);
    expect(screen.focused).toBe(0);
    view.rerender(<TerminalView {...given} isVisible clearToken={3} />);
    expect(screen.cleared).toBe(1);
    expect(screen.focused).toBe(1);
  });
});

describe("TerminalView cursor", () => {
  afterEach(() => {
    delete document.documentElement.dataset.cursorBlink;
    vi.useRealTimers();
  });

  it("rests as the desktop's cursors do, across a restart, and blinks again at a key", async () => {
    document.documentElement.dataset.cursorBlink = "off";
    const { given, view } = await mount();
    const pane = view.container.querySelector(".terminal-pane")!;
    expect(pane.classList.contains("is-cursor-resting")).toBe(true);
    view.rerender(<TerminalView {...given} restartToken={1} />);
    await settle();
    expect(pane.classList.contains("is-cursor-resting")).toBe(true);

    vi.useFakeTimers();
    document.documentElement.dataset.cursorBlink = "on";
    await vi.advanceTimersByTimeAsync(9_000);
    expect(pane.classList.contains("is-cursor-resting")).toBe(false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(pane.classList.contains("is-cursor-resting")).toBe(true);
    pane.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
    expect(pane.classList.contains("is-cursor-resting")).toBe(false);
  });
});
