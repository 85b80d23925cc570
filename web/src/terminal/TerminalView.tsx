// One terminal screen bound to one session of the native side at a time: a shell in the local folder or
// an interactive program run, whichever the owner's start function begins. Keystrokes and pastes go to
// the session, its output comes back as raw bytes, and the screen's size follows the host element.
import { useEffect, useLayoutEffect, useRef } from "react";
import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { failureText } from "../base/failureText";
import { withInstalledMono } from "../base/fonts";
import { runLineTooLong } from "../base/runText";
import { openWebUrl } from "../host/handoff";
import {
  killTerminal,
  onTerminalExit,
  onTerminalOutput,
  resizeTerminal,
  typeCommandLine,
  writeTerminal,
  type CommandLineTyping,
} from "../host/terminals";
import { restingCursor } from "../ui/restingCursor";
import { mayTakeFocus, type FocusRequest } from "./focusClaim";
import { writeNotice } from "./noticeLine";
import { inputElsewhereAt } from "./pageInput";
import { screenWriter } from "./screenWriter";
import { lightenScrolling, reuseClearedLines } from "./scrollWork";
import { bannerLine, exitLine, newSessionId, startFailureLine, terminalPalette } from "./terminalPalette";

/**
 * A command line to type into a terminal; a new token asks again for the same text, 0 asks nothing. It is
 * typed only while the shell waits for a command, never into a program the shell started. A notice is shown
 * on the screen and never reaches the session.
 */
export interface TerminalCommand {
  text: string;
  token: number;
  /** Shown on the terminal's screen instead of typed: a run that cannot be typed safely. */
  notice?: boolean;
}

/** Shown instead of typing a command line while a program started in the terminal is still running. */
export const programStillRunning =
  "A program is still running in this terminal. Press Ctrl+C to stop it, then run again.";

/** Shown instead of typing a command line while another shell started in the terminal has it. */
export const shellStillRunning = "Another shell is running in this terminal. Type exit to leave it, then run again.";

const refusals: Record<Exclude<CommandLineTyping, "typed">, string> = {
  program: programStillRunning,
  shell: shellStillRunning,
  long: runLineTooLong,
};

/** Shown instead of typing a command line when the terminal has no shell that could take it. */
export const shellNotRunning =
  "The terminal's shell is not running, so nothing was typed. Choose Terminal ▸ New Terminal, then run again.";

/** `history`: the lines the screen keeps in its history beyond its rows, for the host (see spawnTerminal). */
export type TerminalStart = (sessionId: string, cols: number, rows: number, history?: number) => Promise<void>;

export interface TerminalViewProps {
  start: TerminalStart;
  banner: string | null;
  theme: string;
  isVisible: boolean;
  restartToken: number;
  clearToken: number;
  focusToken: number;
  /** The last request for the keyboard (`focusRequest()`): the view takes it only if no other element has since. */
  focusRequest?: FocusRequest;
  killToken: number;
  command: TerminalCommand | null;
  label: string;
  onRunningChange?: (running: boolean) => void;
  /**
   * Asked when a command line comes while the session has ended (exited, failed to start or killed): the
   * owner starts a new one (a new restart token), and the line is typed once that shell shows its prompt.
   */
  onSessionWanted?: () => void;
}

const ignore = () => undefined;

/** A waiting command gives up once this many frame steps of 16 have passed. */
const commandWaitLimit = 5000;
const commandWaitStep = 16;

/** Calls `action` whenever `value` changes after mount; the value the view is mounted with asks nothing. */
function useChange<T>(value: T, action: (value: T) => void | (() => void)) {
  const seen = useRef(value);
  const latestAction = useRef(action);
  useLayoutEffect(() => {
    latestAction.current = action;
  });
  useEffect(() => {
    if (Object.is(seen.current, value)) return;
    seen.current = value;
    return latestAction.current(value) ?? undefined;
  }, [value]);
}

export function TerminalView(props: TerminalViewProps) {
  const { start, banner, theme, isVisible, restartToken, clearToken, focusToken, killToken, command, label } = props;
  const host = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  const session = useRef<string | null>(null);
  /** The current session once its start has resolved: only then does the native side know it. */
  const running = useRef<string | null>(null);
  /** The last session whose output was shown (a fresh shell's first output is its prompt). */
  const spoke = useRef<string | null>(null);
  /** How many sessions the view has started. */
  const starts = useRef(0);
  const screen = useRef<{ terminal: Terminal; fit: FitAddon } | null>(null);

  useLayoutEffect(() => {
    latest.current = props;
  });

  // One emulator and one session per start; a new banner, restart token or start function starts over.
  useEffect(() => {
    const element = host.current;
    if (!element) return;
    let tornDown = false;
    let listeners: (() => void)[] = [];

    const terminal = new Terminal({
      cursorBlink: true,
      cursorStyle: "bar",
      fontFamily: withInstalledMono('"Cascadia Code", "JetBrains Mono", Consolas, monospace'),
      fontSize: 13,
      lineHeight: 1.15,
      minimumContrastRatio: 4.5,
      scrollback: 5000,
      theme: terminalPalette(latest.current.theme),
      // A link printed by a program goes to the browser through the allowlist, never replaces the page.
      linkHandler: { activate: (_event, uri) => void openWebUrl(uri).catch(ignore), allowNonHttpProtocols: false },
    });
    const fit = new FitAddon();
    terminal.loadAddon(fit);
    terminal.open(element);
    screen.current = { terminal, fit };
    // (Where the emulator's objects are not as expected, it scrolls its own way.)
    lightenScrolling(terminal);
    const endReuse = reuseClearedLines(terminal);
    const writer = screenWriter(terminal, {
      screen: () => ({ rows: terminal.rows, history: terminal.options.scrollback ?? 0 }),
      inputAt: inputElsewhereAt,
    });

    const sessionId = newSessionId();
    session.current = sessionId;
    starts.current += 1;

    const input = terminal.onData((text) => {
      const id = session.current;
      if (id) writeTerminal(id, text).catch(ignore);
    });
    terminal.attachCustomKeyEventHandler((event) => {
      if (event.type !== "keydown" || !event.ctrlKey || !event.shiftKey) return true;
      const key = event.key.toLowerCase();
      if (key === "c" && terminal.hasSelection()) {
        event.preventDefault();
        navigator.clipboard?.writeText(terminal.getSelection()).catch(ignore);
        return false;
      }
      if (key === "v") {
        event.preventDefault();
        Promise.resolve(navigator.clipboard?.readText())
          .then((text) => {
            const id = session.current;
            if (id && text) writeTerminal(id, text).catch(ignore);
          })
          .catch(ignore);
        return false;
      }
      return true;
    });

    const hasSize = () => element.clientWidth > 0 && element.clientHeight > 0;
    const observer = new ResizeObserver(() => {
      const id = session.current;
      if (!id || !hasSize()) return;
      try {
        fit.fit();
        const size = fit.proposeDimensions();
        if (size && size.cols > 0 && size.rows > 0) resizeTerminal(id, size.cols, size.rows).catch(ignore);
      } catch {
        // a screen that cannot be measured keeps its size
      }
    });
    observer.observe(element);

    void (async () => {
      let removers: (() => void)[];
      try {
        removers = await Promise.all([
          onTerminalOutput((event) => {
            if (event.sessionId !== session.current) return;
            spoke.current = event.sessionId;
            writer.output(event.data);
          }),
          onTerminalExit((event) => {
            if (event.sessionId !== session.current) return;
            session.current = null;
            latest.current.onRunningChange?.(false);
            writer.line(exitLine(event.exitCode));
          }),
        ]);
      } catch {
        if (session.current === sessionId) session.current = null;
        return;
      }
      if (tornDown) {
        removers.forEach((remove) => remove());
        return;
      }
      listeners = removers;
      if (hasSize()) {
        try {
          fit.fit();
        } catch {
          // keeps 80 by 24
        }
      }
      const line = bannerLine(banner);
      if (line) writer.line(line);
      try {
        await start(sessionId, Math.max(1, terminal.cols), Math.max(1, terminal.rows), terminal.options.scrollback);
      } catch (failure) {
        if (tornDown) return;
        if (session.current === sessionId) session.current = null;
        latest.current.onRunningChange?.(false);
        writer.line(startFailureLine(failure));
        return;
      }
      if (tornDown || session.current !== sessionId) {
        killTerminal(sessionId).catch(ignore);
        return;
      }
      running.current = sessionId;
      latest.current.onRunningChange?.(true);
    })();

    return () => {
      tornDown = true;
      latest.current.onRunningChange?.(false);
      const id = session.current;
      session.current = null;
      if (id) killTerminal(id).catch(ignore);
      listeners.forEach((remove) => remove());
      observer.disconnect();
      input.dispose();
      writer.dispose();
      terminal.dispose();
      endReuse?.();
      screen.current = null;
    };
  }, [banner, restartToken, start]);

  // The cursor rests as the desktop's text cursors do: the screen's blink is paused while it does.
  useEffect(() => {
    const element = host.current;
    if (!element) return;
    return restingCursor(element, (blinking) => element.classList.toggle("is-cursor-resting", !blinking));
  }, []);

  // Focus on request and whenever the screen is shown; a screen that was hidden learns its size here.
  useEffect(() => {
    const current = screen.current;
    if (!isVisible || !current) return;
    try {
      current.fit.fit();
      if (mayTakeFocus(latest.current.focusRequest)) current.terminal.focus();
    } catch {
      // nothing to focus
    }
  }, [focusToken, isVisible]);

  useEffect(() => {
    if (screen.current) screen.current.terminal.options.theme = terminalPalette(theme);
  }, [theme]);

  useChange(clearToken, (token) => {
    if (token > 0) screen.current?.terminal.clear();
  });

  useChange(killToken, (token) => {
    if (token === 0) return;
    const id = session.current;
    session.current = null;
    if (id) killTerminal(id).catch(ignore);
  });

  useChange(command, (request) => {
    if (!request || request.token === 0) return;
    const notice = (text: string) => {
      if (screen.current) writeNotice(screen.current.terminal, text);
    };
    if (request.notice) {
      notice(request.text);
      return;
    }
    let cancelled = false;
    let frame = 0;
    let waited = 0;
    // Set once this command has asked for a new shell (the view's start count then); the session it then
    // waits for is that shell.
    let asked: number | null = null;
    const type = (id: string) => {
      // A line typed while a program the shell started has the terminal would be that program's input.
      typeCommandLine(id, `${request.text}\r`)
        .then((typing) => {
          if (typing !== "typed") notice(refusals[typing]);
        })
        .catch((failure: unknown) => notice(failureText(failure)));
    };
    const attempt = () => {
      if (cancelled) return;
      const id = session.current;
      const overdue = waited + commandWaitStep > commandWaitLimit;
      if (id !== null && running.current === id) {
        // A fresh shell takes the line once it has drawn its prompt (or, drawing none, at the end of the wait).
        if (asked === null || spoke.current === id || overdue) {
          type(id);
          return;
        }
      } else if (id === null) {
        const wanted = latest.current.onSessionWanted;
        if (asked === null && wanted) {
          asked = starts.current;
          wanted();
        } else if (asked !== null && starts.current > asked) {
          // The shell started for this command ended, or failed to start, before it could take the line.
          notice(shellNotRunning);
          return;
        }
      }
      waited += commandWaitStep;
      if (waited > commandWaitLimit) {
        notice(shellNotRunning);
        return;
      }
      frame = requestAnimationFrame(attempt);
    };
    attempt();
    return () => {
      cancelled = true;
      cancelAnimationFrame(frame);
    };
  });

  return <div ref={host} className="terminal-pane" role="region" aria-label={label} />;
}
