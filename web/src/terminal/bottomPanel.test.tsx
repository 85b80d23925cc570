import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Problem } from "../editor/syntaxCheck";
import { fakeHost, resetHost } from "../testing/testHost";
import { BottomPanel, consoleIdleText, type BottomPanelProps } from "./BottomPanel";
import type { TerminalViewProps } from "./TerminalView";

// The terminal views as plain records of what the panel gives them.
const views = vi.hoisted(() => new Map<string, TerminalViewProps>());
vi.mock("./TerminalView", () => ({
  TerminalView: (props: TerminalViewProps) => {
    views.set(props.label, props);
    return <div className="terminal-pane" aria-label={props.label} />;
  },
}));

const problem = (line: number, column: number, message: string): Problem => ({
  line,
  column,
  endLine: line,
  endColumn: column + 1,
  message,
  severity: "error",
});

function props(overrides: Partial<BottomPanelProps> = {}): BottomPanelProps {
  return {
    problems: [],
    focusProblems: 0,
    tab: "problems",
    isCollapsed: false,
    localFolder: null,
    showWebTerminal: true,
    theme: "dark",
    programStart: vi.fn(async () => {}),
    programBanner: null,
    programRunToken: 0,
    onProgramRunningChange: vi.fn(),
    terminalCommand: null,
    terminalRestartToken: 0,
    terminalClearToken: 0,
    terminalFocusToken: 0,
    terminalKillToken: 0,
    onTerminalRestart: vi.fn(),
    onJumpTo: vi.fn(),
    onTabChange: vi.fn(),
    onCollapsedChange: vi.fn(),
    ...overrides,
  };
}

let host: ReturnType<typeof fakeHost>;
beforeEach(() => {
  views.clear();
  host = fakeHost({ terminal_spawn: () => null });
});
afterEach(() => {
  cleanup();
  resetHost();
});

const tabLabels = () => screen.getAllByRole("button").filter((b) => b.classList.contains("bottom-tab"));

describe("BottomPanel", () => {
  it.each([
    { given: {}, tabs: ["Problems0", "Web Terminal"] },
    { given: { showWebTerminal: false, localFolder: "" }, tabs: ["Problems0"] },
    { given: { showWebTerminal: false, localFolder: "/home/ana/lab" }, tabs: ["Problems0", "Terminal"] },
    { given: { localFolder: "/home/ana/lab" }, tabs: ["Problems0", "Web Terminal", "Terminal"] },
  ])("offers the tabs its inputs allow: $tabs", ({ given, tabs }) => {
    render(<BottomPanel {...props(given)} />);
    expect(tabLabels().map((tab) => tab.textContent)).toEqual(tabs);
    expect(screen.getByText("0").className).toBe("badge all-clear");
  });

  it("lists problems in order and reports the pressed one", () => {
    const problems = [problem(3, 7, "Expected ':'"), problem(10, 1, "Unexpected indent")];
    const given = props({ problems });
    render(<BottomPanel {...given} />);
    expect(screen.getByText("2").className).toBe("badge has-errors");
    const rows = screen.getAllByRole("button").filter((b) => b.classList.contains("problem-row"));
    expect(rows.map((row) => row.textContent)).toEqual(["●Expected ':'Ln 3, Col 7", "●Unexpected indentLn 10, Col 1"]);
    fireEvent.click(rows[1]!);
    expect(given.onJumpTo).toHaveBeenCalledWith(problems[1]);
  });

  it("a tab press on a collapsed panel selects it and expands; the collapse control toggles", () => {
    const given = props({ isCollapsed: true, localFolder: "/lab" });
    const { container } = render(<BottomPanel {...given} />);
    expect(container.querySelector(".bottom-panel")!.className).toBe("card bottom-panel is-collapsed");
    expect(container.querySelector(".bottom-body")!.className).toBe("bottom-body is-hidden");
    fireEvent.click(screen.getByRole("button", { name: "Terminal" }));
    expect(given.onTabChange).toHaveBeenCalledWith("terminal");
    expect(given.onCollapsedChange).toHaveBeenLastCalledWith(false);
    fireEvent.click(screen.getByTitle("Show the panel"));
    expect(given.onCollapsedChange).toHaveBeenLastCalledWith(false);
  });

  it("a new problems request shows the Problems tab expanded; the mount value asks nothing", () => {
    const given = props({ tab: "terminal", isCollapsed: true, focusProblems: 5 });
    const view = render(<BottomPanel {...given} />);
    expect(given.onTabChange).not.toHaveBeenCalled();
    view.rerender(<BottomPanel {...given} focusProblems={1700000000000} />);
    expect(given.onTabChange).toHaveBeenCalledWith("problems");
    expect(given.onCollapsedChange).toHaveBeenCalledWith(false);
  });

  it("shows the idle text until a launch, then the program view with the launch's tokens", () => {
    const given = props({ tab: "console" });
    const view = render(<BottomPanel {...given} />);
    expect(screen.getByText(consoleIdleText).closest(".panel-tab-content")!.className).toBe("panel-tab-content");
    expect(views.size).toBe(0);
    view.rerender(<BottomPanel {...given} programRunToken={42} programBanner="python3 main.py" />);
    expect(screen.queryByText(consoleIdleText)).toBeNull();
    const program = views.get("Program output")!;
    expect(program).toMatchObject({ banner: "python3 main.py", restartToken: 42, focusToken: 42, isVisible: true });
    expect(program.start).toBe(given.programStart);
    // on the Problems tab the program keeps running behind the hidden host
    view.rerender(<BottomPanel {...given} tab="problems" programRunToken={42} programBanner="python3 main.py" />);
    expect(screen.getByLabelText("Program output").parentElement!.className).toBe("terminal-host is-hidden");
    expect(views.get("Program output")!.isVisible).toBe(false);
  });

  it("the local shell starts in the folder and gets a new start when the folder changes", async () => {
    const given = props({ localFolder: "/home/ana/one", tab: "terminal" });
    const view = render(<BottomPanel {...given} />);
    const first = views.get("Local workspace terminal")!;
    expect(first.isVisible).toBe(true);
    // A run after the shell ended asks the workbench for a new shell, as New Terminal does.
    expect(first.onSessionWanted).toBe(given.onTerminalRestart);
    await first.start("terminal-1-1", 90, 20);
    view.rerender(<BottomPanel {...given} tab="terminal" isCollapsed={false} />);
    expect(views.get("Local workspace terminal")!.start).toBe(first.start);
    view.rerender(<BottomPanel {...given} localFolder="/home/ana/two" />);
    const second = views.get("Local workspace terminal")!;
    expect(second.start).not.toBe(first.start);
    await second.start("terminal-1-2", 90, 20);
    expect(host.calls.map((call) => call.args)).toEqual([
      { sessionId: "terminal-1-1", root: "/home/ana/one", cols: 90, rows: 20 },
      { sessionId: "terminal-1-2", root: "/home/ana/two", cols: 90, rows: 20 },
    ]);
  });

  it.each([
    { tab: "console" as const, showWebTerminal: false, localFolder: null },
    { tab: "terminal" as const, showWebTerminal: true, localFolder: null },
  ])("with tab $tab and nothing to show there the body shows nothing", (given) => {
    const { container } = render(<BottomPanel {...props(given)} />);
    const shown = [...container.querySelectorAll(".bottom-body > *")].filter(
      (el) => !el.classList.contains("is-hidden"),
    );
    expect(shown.map((el) => el.textContent)).toEqual(given.tab === "console" ? [""] : []);
  });
});
