// The panel under the editor groups: the syntax problems of the open file, the Web Terminal in which
// programs run, and a shell in the local folder. The workbench decides what is shown; the panel reports
// presses on its tabs, its collapse control and its problem rows.
import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useRef } from "react";
import type { Problem } from "../editor/syntaxCheck";
import { spawnTerminal } from "../host/terminals";
import { ChevronDownIcon, ChevronRightIcon } from "../ui/icons";
import { useFocusRequest } from "./focusClaim";
import type { TerminalCommand, TerminalStart } from "./TerminalView";

// The terminal emulator is loaded when a terminal is first shown, not with the first screen.
const TerminalView = lazy(() => import("./TerminalView").then((module) => ({ default: module.TerminalView })));

export type BottomTab = "problems" | "console" | "terminal";

export interface BottomPanelProps {
  problems: readonly Problem[];
  focusProblems: number;
  tab: BottomTab;
  isCollapsed: boolean;
  localFolder: string | null;
  showWebTerminal: boolean;
  theme: "light" | "dark";
  programStart: TerminalStart;
  programBanner: string | null;
  programRunToken: number;
  onProgramRunningChange: (running: boolean) => void;
  terminalCommand: TerminalCommand | null;
  terminalRestartToken: number;
  terminalClearToken: number;
  terminalFocusToken: number;
  terminalKillToken: number;
  /** The local terminal was given a command line after its shell ended: the workbench starts a new shell. */
  onTerminalRestart: () => void;
  onJumpTo: (problem: Problem) => void;
  onTabChange: (tab: BottomTab) => void;
  onCollapsedChange: (collapsed: boolean) => void;
}

export const consoleIdleText =
  "Press Run to execute the open file on this computer. It runs on a terminal, so a program that asks a question waits here for the answer. Nothing is sent anywhere.";

const hiddenUnless = (shown: boolean) => (shown ? "" : " is-hidden");

export function BottomPanel(props: BottomPanelProps) {
  const { problems, focusProblems, tab, isCollapsed, localFolder, showWebTerminal, theme, programRunToken } = props;
  const hasFolder = typeof localFolder === "string" && localFolder !== "";
  const callbacks = useRef(props);
  useLayoutEffect(() => {
    callbacks.current = props;
  });

  // When each terminal was last asked for the keyboard (a new request, or shown): a view that loads after
  // the student has clicked elsewhere leaves the keyboard there.
  const programVisible = !isCollapsed && showWebTerminal && tab === "console";
  const shellVisible = !isCollapsed && tab === "terminal";
  const programFocus = useFocusRequest(`${programRunToken} ${programVisible}`);
  const shellFocus = useFocusRequest(`${props.terminalFocusToken} ${shellVisible}`);

  const selectTab = (id: BottomTab) => {
    props.onTabChange(id);
    props.onCollapsedChange(false);
  };

  // A new request from the status bar shows the Problems tab, expanded.
  const seenFocus = useRef(focusProblems);
  useEffect(() => {
    if (seenFocus.current === focusProblems) return;
    seenFocus.current = focusProblems;
    if (focusProblems === 0) return;
    callbacks.current.onTabChange("problems");
    callbacks.current.onCollapsedChange(false);
  }, [focusProblems]);

  const startShell = useCallback<TerminalStart>(
    (sessionId, cols, rows, history) => spawnTerminal(sessionId, localFolder ?? "", cols, rows, history),
    [localFolder],
  );

  const tabs: { id: BottomTab; label: string }[] = [
    { id: "problems", label: "Problems" },
    ...(showWebTerminal ? [{ id: "console" as const, label: "Web Terminal" }] : []),
    ...(hasFolder ? [{ id: "terminal" as const, label: "Terminal" }] : []),
  ];

  return (
    <section className={`card bottom-panel${isCollapsed ? " is-collapsed" : ""}`}>
      <div className="bottom-tabs">
        {tabs.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            className={`bottom-tab${tab === id ? " is-active" : ""}`}
            onClick={() => selectTab(id)}
          >
            {label}
            {id === "problems" && (
              <span className={`badge ${problems.length > 0 ? "has-errors" : "all-clear"}`}>{problems.length}</span>
            )}
          </button>
        ))}
        <button
          type="button"
          className="icon-button bottom-collapse"
          title={isCollapsed ? "Show the panel" : "Hide the panel"}
          aria-label={isCollapsed ? "Show the panel" : "Hide the panel"}
          onClick={() => props.onCollapsedChange(!isCollapsed)}
        >
          {isCollapsed ? <ChevronRightIcon size={15} /> : <ChevronDownIcon size={15} />}
        </button>
      </div>
      <div className={`bottom-body${hiddenUnless(!isCollapsed)}`}>
        <div className={`panel-tab-content${hiddenUnless(tab !== "terminal")}`}>
          {tab === "problems" &&
            problems.map((problem, index) => (
              <button
                key={`${problem.line}:${problem.column}:${index}`}
                type="button"
                className="problem-row"
                onClick={() => props.onJumpTo(problem)}
              >
                <span className="mark" aria-hidden="true">
                  ●
                </span>
                <span className="message">{problem.message}</span>
                <span className="where">
                  Ln {problem.line}, Col {problem.column}
                </span>
              </button>
            ))}
        </div>
        {programRunToken > 0 ? (
          <div className={`terminal-host${hiddenUnless(showWebTerminal && tab === "console")}`}>
            <Suspense fallback={null}>
              <TerminalView
                start={props.programStart}
                banner={props.programBanner}
                theme={theme}
                isVisible={programVisible}
                command={null}
                restartToken={programRunToken}
                clearToken={0}
                focusToken={programRunToken}
                focusRequest={programFocus}
                killToken={0}
                label="Program output"
                onRunningChange={props.onProgramRunningChange}
              />
            </Suspense>
          </div>
        ) : (
          showWebTerminal && (
            <div className={`panel-tab-content${hiddenUnless(tab === "console")}`}>
              <p className="console-idle">{consoleIdleText}</p>
            </div>
          )
        )}
        {hasFolder && (
          <div className={`terminal-host${hiddenUnless(tab === "terminal")}`}>
            <Suspense fallback={null}>
              <TerminalView
                start={startShell}
                banner={null}
                theme={theme}
                isVisible={shellVisible}
                command={props.terminalCommand}
                restartToken={props.terminalRestartToken}
                clearToken={props.terminalClearToken}
                focusToken={props.terminalFocusToken}
                focusRequest={shellFocus}
                killToken={props.terminalKillToken}
                label="Local workspace terminal"
                onSessionWanted={props.onTerminalRestart}
              />
            </Suspense>
          </div>
        )}
      </div>
    </section>
  );
}
