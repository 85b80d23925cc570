// A plain stand-in for the title bar's workspace switch and the status bar: the mode, the active file's
// save state, the problem count and the program's version.
import { useEffect, useState } from "react";
import { getVersion } from "../../host/app";
import type { WorkspaceMode } from "../../services/offlineStore";

export function ModeSwitch(props: { mode: WorkspaceMode; onSwitch: (mode: WorkspaceMode) => void }) {
  return (
    <div className="workbench-bar" role="toolbar" aria-label="Workspace">
      <span className="workbench-title">Tavelorn</span>
      {(["local", "remote"] as const).map((mode) => (
        <button
          key={mode}
          type="button"
          className={`ghost-button${props.mode === mode ? " is-active" : ""}`}
          aria-pressed={props.mode === mode}
          onClick={() => props.onSwitch(mode)}
        >
          {mode === "local" ? "Local folder" : "Online"}
        </button>
      ))}
    </div>
  );
}

export function StatusLine(props: { saveState: string | null; problemCount: number }) {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let cancelled = false;
    getVersion().then(
      (v) => !cancelled && setVersion(v),
      () => undefined,
    );
    return () => {
      cancelled = true;
    };
  }, []);
  return (
    <footer className="workbench-status">
      {props.saveState ? <span className="status-item">{props.saveState}</span> : null}
      <span className="status-item">{`${props.problemCount} ${props.problemCount === 1 ? "problem" : "problems"}`}</span>
      <span className="status-item status-version" data-testid="version">
        {version ? `Version ${version}` : ""}
      </span>
    </footer>
  );
}
