// A plain stand-in for the bottom panel: the Problems list, the Web Terminal that runs programs from their
// editor text, and the local Terminal, a shell in the open folder. It takes the bottom panel's properties
// so that the real panel can take its place; its terminals show text, not a full terminal screen.
import { useEffect, useRef, useState } from "react";
import type { Problem } from "../../editor/syntaxCheck";
import { killTerminal, onTerminalExit, onTerminalOutput, spawnTerminal, writeTerminal } from "../../host/terminals";
import { randomUuid } from "../../services/installRecord";
import type { TerminalCommand } from "../flows/runs";
import type { BottomTab } from "../state/useWorkspaceData";

export interface BottomPanelStandinProps {
  problems: readonly Problem[];
  tab: BottomTab;
  isCollapsed: boolean;
  localFolder: string | null;
  showWebTerminal: boolean;
  programStart: (sessionId: string, cols: number, rows: number) => Promise<void>;
  programBanner: string | null;
  programRunToken: number;
  onProgramRunningChange: (running: boolean) => void;
  terminalCommand: TerminalCommand | null;
  terminalFocusToken: number;
  onTabChange: (tab: BottomTab) => void;
  onCollapsedChange: (collapsed: boolean) => void;
}

const cols = 100;
const rows = 24;

/** Terminal bytes as text, control sequences of colour and cursor left out. */
// eslint-disable-next-line no-control-regex -- the escape and bell characters are what is matched
const plain = (text: string) => text.replace(/\x1b\[[0-9;?]*[A-Za-z]/g, "").replace(/\x1b\][^\x07]*\x07/g, "");

function TerminalText(props: { label: string; output: string; onLine: (line: string) => void; focusToken?: number }) {
  const [line, setLine] = useState("");
  const inputRef = useRef<HTMLInputElement>(null);
  const outputRef = useRef<HTMLPreElement>(null);
  useEffect(() => {
    if (props.focusToken) inputRef.current?.focus();
  }, [props.focusToken]);
  useEffect(() => {
    outputRef.current?.scrollTo({ top: outputRef.current.scrollHeight });
  }, [props.output]);
  return (
    <div className="terminal-pane terminal-standin">
      <pre ref={outputRef} className="terminal-output" aria-label={`${props.label} output`}>
        {props.output}
      </pre>
      <input
        ref={inputRef}
        className="terminal-input"
        aria-label={`${props.label} input`}
        value={line}
        onChange={(event) => setLine(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== "Enter") return;
          props.onLine(line);
          setLine("");
        }}
      />
    </div>
  );
}

export function BottomPanelStandin(props: BottomPanelStandinProps) {
  const { localFolder, programRunToken, terminalCommand, onProgramRunningChange, programStart } = props;
  const [shellOutput, setShellOutput] = useState("");
  const [programOutput, setProgramOutput] = useState("");
  const shellRef = useRef<{ id: string; ready: Promise<void> } | null>(null);
  const programRef = useRef<string | null>(null);
  const decoders = useRef(new Map<string, TextDecoder>());
  const startRef = useRef(programStart);
  const runningRef = useRef(onProgramRunningChange);
  useEffect(() => {
    startRef.current = programStart;
    runningRef.current = onProgramRunningChange;
  });

  useEffect(() => {
    let stop = false;
    const removers: (() => void)[] = [];
    const text = (sessionId: string, data: number[]) => {
      let decoder = decoders.current.get(sessionId);
      if (!decoder) decoders.current.set(sessionId, (decoder = new TextDecoder()));
      return plain(decoder.decode(new Uint8Array(data), { stream: true }));
    };
    void onTerminalOutput((event) => {
      if (event.sessionId === shellRef.current?.id) setShellOutput((o) => o + text(event.sessionId, event.data));
      else if (event.sessionId === programRef.current) setProgramOutput((o) => o + text(event.sessionId, event.data));
    }).then((remove) => (stop ? remove() : removers.push(remove)));
    void onTerminalExit((event) => {
      if (event.sessionId !== programRef.current) return;
      setProgramOutput(
        (o) => `${o}\n[program ended${event.exitCode === null ? "" : ` with exit code ${event.exitCode}`}]\n`,
      );
      runningRef.current(false);
    }).then((remove) => (stop ? remove() : removers.push(remove)));
    return () => {
      stop = true;
      for (const remove of removers) remove();
    };
  }, []);

  // The local shell lives while a folder is assigned.
  useEffect(() => {
    if (!localFolder) return;
    const id = randomUuid();
    const ready = spawnTerminal(id, localFolder, cols, rows);
    shellRef.current = { id, ready };
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a new shell starts with an empty screen
    setShellOutput("");
    ready.catch((error: unknown) => setShellOutput(String(error instanceof Error ? error.message : error)));
    return () => {
      shellRef.current = null;
      void ready.then(() => killTerminal(id)).catch(() => undefined);
    };
  }, [localFolder]);

  useEffect(() => {
    if (!terminalCommand || terminalCommand.token === 0) return;
    const shell = shellRef.current;
    if (!shell) return;
    void shell.ready.then(() => writeTerminal(shell.id, `${terminalCommand.text}\r`)).catch(() => undefined);
  }, [terminalCommand]);

  // Every launch gets a fresh session.
  useEffect(() => {
    if (programRunToken === 0) return;
    const previous = programRef.current;
    if (previous) void killTerminal(previous).catch(() => undefined);
    const id = randomUuid();
    programRef.current = id;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a new launch starts with an empty screen
    setProgramOutput(props.programBanner ? `${props.programBanner}\n` : "");
    runningRef.current(true);
    startRef.current(id, cols, rows).catch((error: unknown) => {
      if (programRef.current !== id) return;
      setProgramOutput((o) => o + String(error instanceof Error ? error.message : error));
      runningRef.current(false);
    });
    // The banner belongs to the launch of this token.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [programRunToken]);

  const tabs: { id: BottomTab; label: string; shown: boolean }[] = [
    { id: "problems", label: "Problems", shown: true },
    { id: "console", label: "Web Terminal", shown: props.showWebTerminal },
    { id: "terminal", label: "Terminal", shown: Boolean(localFolder) },
  ];
  return (
    <section className={`bottom-panel${props.isCollapsed ? " is-collapsed" : ""}`}>
      <div className="bottom-tabs" role="tablist">
        {tabs
          .filter((t) => t.shown)
          .map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={props.tab === t.id}
              className={props.tab === t.id ? "is-active" : ""}
              onClick={() => {
                props.onTabChange(t.id);
                props.onCollapsedChange(false);
              }}
            >
              {t.label}
            </button>
          ))}
        <button type="button" className="bottom-collapse" onClick={() => props.onCollapsedChange(!props.isCollapsed)}>
          {props.isCollapsed ? "Show panel" : "Hide panel"}
        </button>
      </div>
      <div className={`bottom-body${props.tab === "problems" && !props.isCollapsed ? "" : " is-hidden"}`}>
        {props.problems.length === 0 ? (
          <p className="side-empty">No problems have been found.</p>
        ) : (
          <ul className="problem-list">
            {props.problems.map((p, i) => (
              <li key={i}>{`${p.line}:${p.column} ${p.message}`}</li>
            ))}
          </ul>
        )}
      </div>
      <div className={`bottom-body${props.tab === "console" && !props.isCollapsed ? "" : " is-hidden"}`}>
        <TerminalText
          label="Web Terminal"
          output={programOutput}
          onLine={(line) => {
            const id = programRef.current;
            if (id) void writeTerminal(id, `${line}\r`).catch(() => undefined);
          }}
        />
      </div>
      <div className={`bottom-body${props.tab === "terminal" && !props.isCollapsed ? "" : " is-hidden"}`}>
        <TerminalText
          label="Terminal"
          output={shellOutput}
          focusToken={props.terminalFocusToken}
          onLine={(line) => {
            const shell = shellRef.current;
            if (shell) void shell.ready.then(() => writeTerminal(shell.id, `${line}\r`)).catch(() => undefined);
          }}
        />
      </div>
    </section>
  );
}
