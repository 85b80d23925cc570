// The strip along the bottom of the window: sync or connection state, problems and save state on the
// left; cursor, indentation, encoding, line ends, language, runtime and the wordmark on the right. The
// sync pill opens the queue of unsent work. The bar's own state is only the popover's open flag and the
// message of a finished sync.
import { useEffect, useState } from "react";
import type { CursorPosition } from "../../editor/CodeEditor";
import type { EditorLanguage } from "../../editor/groups";
import { serviceDomain } from "../../screens/common";
import type { OutboundSubmission } from "../../services/offlineStore";
import type { EditorSettings } from "../../services/settings";
import { BrandMark } from "../../ui/BrandMark";
import { AlertIcon, CloseIcon, RefreshIcon } from "../../ui/icons";

export type StatusBarSyncPhase = "idle" | "running" | "done" | "offline" | "signed-out" | "failed";

/** The sync state the workbench builds while somebody is signed in. */
export interface StatusBarSync {
  phase: StatusBarSyncPhase;
  message: string;
  busy: boolean;
  /** Unsent outbound queue rows. */
  queued: number;
}

export interface StatusBarProps {
  fileName: string | null;
  language: EditorLanguage | null;
  cursor: CursorPosition | null;
  indent: Pick<EditorSettings, "insertSpaces" | "tabSize">;
  problemCount: number;
  runtime: string;
  online: boolean;
  saved: boolean;
  /** Why the active file's last save failed, while its text is not stored. */
  saveFailure?: string | null;
  sync: StatusBarSync | null;
  queuedItems: readonly OutboundSubmission[];
  onShowProblems: () => void;
  onCancelQueuedItem: (item: OutboundSubmission) => void;
  onSync: () => void;
}

type Tone = "idle" | "progress" | "success" | "warning";

const phases: Record<StatusBarSyncPhase, { label: string; tone: Tone }> = {
  idle: { label: "Not synced yet", tone: "idle" },
  running: { label: "Syncing…", tone: "progress" },
  done: { label: "Synced", tone: "success" },
  offline: { label: "Offline", tone: "idle" },
  "signed-out": { label: "Sign in again", tone: "warning" },
  failed: { label: "Sync failed", tone: "warning" },
};

/** How long a finished sync's message stays in the pill. */
export const DONE_MESSAGE_MS = 20_000;

/** The sync button's label by whether a sync runs and whether it would be a retry. */
export function syncButtonLabel(busy: boolean, retryMode: boolean): string {
  if (busy) return retryMode ? "Retrying…" : "Syncing…";
  return retryMode ? "Retry now" : "Sync now";
}

/**
 * The message of a finished sync while it is still shown: set whenever the phase or message changes to a
 * "done" phase, cleared after DONE_MESSAGE_MS; a further change or unmounting cancels the timer.
 */
function useDoneMessage(phase: StatusBarSyncPhase | null, message: string | null): string | null {
  const [shown, setShown] = useState({ phase, message, done: phase === "done" ? message : null });
  let current = shown;
  if (shown.phase !== phase || shown.message !== message) {
    current = { phase, message, done: phase === "done" ? message : null };
    setShown(current);
  }
  useEffect(() => {
    if (phase !== "done") return;
    const timer = setTimeout(() => setShown((seen) => ({ ...seen, done: null })), DONE_MESSAGE_MS);
    return () => clearTimeout(timer);
  }, [phase, message]);
  return current.done;
}

function SyncQueuePopover(props: {
  sync: StatusBarSync;
  online: boolean;
  queuedItems: readonly OutboundSubmission[];
  retryMode: boolean;
  onClose: () => void;
  onCancelQueuedItem: (item: OutboundSubmission) => void;
  onSync: () => void;
}) {
  const { sync } = props;
  return (
    <div className="sync-queue-popover" role="dialog" aria-label="Sync queue">
      <div className="sync-queue-head">
        <div>
          <strong>Sync queue</strong>
          <span>{sync.message}</span>
        </div>
        <button type="button" className="icon-button" aria-label="Close sync queue" onClick={props.onClose}>
          <CloseIcon size={14} />
        </button>
      </div>
      {props.queuedItems.length > 0 ? (
        <ul className="sync-queue-list">
          {props.queuedItems.map((item) => (
            <li className="sync-queue-item" key={item.id}>
              <div className="sync-queue-copy">
                <strong>{item.fileName}</strong>
                <span>{item.kind === "submission" ? "Assignment submission" : "Draft sync"}</span>
                {item.lastError ? (
                  <span className="sync-queue-error">{item.lastError}</span>
                ) : (
                  <span>Waiting to reach the server.</span>
                )}
              </div>
              <button
                type="button"
                className="ghost-button is-danger"
                disabled={sync.busy}
                onClick={() => props.onCancelQueuedItem(item)}
              >
                Cancel
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p className="sync-queue-empty">Nothing is waiting to sync.</p>
      )}
      <button
        type="button"
        className="primary-button sync-retry-button"
        aria-busy={sync.busy}
        disabled={sync.busy || !props.online}
        onClick={props.onSync}
      >
        <RefreshIcon size={14} />
        {syncButtonLabel(sync.busy, props.retryMode)}
      </button>
    </div>
  );
}

export function StatusBar(props: StatusBarProps) {
  const { sync, cursor, indent } = props;
  const [queueOpen, setQueueOpen] = useState(false);
  const doneMessage = useDoneMessage(sync?.phase ?? null, sync?.message ?? null);

  let syncItem = null;
  if (sync) {
    const phase = phases[sync.phase];
    const phaseText = sync.phase === "done" && doneMessage !== null ? doneMessage : phase.label;
    const text = sync.busy ? "Syncing…" : sync.queued > 0 ? `${phaseText} · ${sync.queued} waiting` : phaseText;
    const retryMode = sync.phase === "failed" || props.queuedItems.length > 0;
    syncItem = (
      <div className="sync-status">
        <button
          type="button"
          className="item"
          title={`${sync.message} Click to view sync details.`}
          aria-haspopup="dialog"
          aria-expanded={queueOpen}
          onClick={() => setQueueOpen((open) => !open)}
        >
          <span className={`pill is-${phase.tone}`}>
            <RefreshIcon size={12} {...(sync.busy ? { className: "is-spinning" } : {})} />
            {text}
          </span>
        </button>
        {queueOpen ? (
          <SyncQueuePopover
            sync={sync}
            online={props.online}
            queuedItems={props.queuedItems}
            retryMode={retryMode}
            onClose={() => setQueueOpen(false)}
            onCancelQueuedItem={props.onCancelQueuedItem}
            onSync={props.onSync}
          />
        ) : null}
      </div>
    );
  }

  return (
    <footer className="status-bar">
      {syncItem ??
        (props.online ? (
          <span className="pill is-success">
            <span className="dot" />
            Connected
          </span>
        ) : (
          <span className="pill is-idle">
            <span className="dot" />
            Offline
          </span>
        ))}
      {props.problemCount > 0 ? (
        <button type="button" className="item" title="Show the problems panel" onClick={props.onShowProblems}>
          <span className="pill is-error">
            <AlertIcon size={12} />
            {`${props.problemCount} to fix`}
          </span>
        </button>
      ) : null}
      {props.fileName !== null ? (
        !props.saved && props.saveFailure ? (
          <span className="pill is-error save-failure" title={props.saveFailure}>
            <span className="dot" />
            <span className="text">{`Not saved: ${props.saveFailure}`}</span>
          </span>
        ) : (
          <span className={`pill ${props.saved ? "is-idle" : "is-progress"}`}>
            <span className="dot" />
            {props.saved ? "Saved" : "Saving…"}
          </span>
        )
      ) : null}
      <div className="right">
        {cursor ? <span className="item">{`Ln ${cursor.line}, Col ${cursor.column}`}</span> : null}
        <span className="item">{`${indent.insertSpaces ? "Spaces" : "Tab size"}: ${indent.tabSize}`}</span>
        <span className="item">UTF-8</span>
        <span className="item">LF</span>
        {props.language !== null ? <span className="item">{props.language === "java" ? "Java" : "Python"}</span> : null}
        <span className="item">{props.runtime}</span>
        <span className="status-wordmark">
          <BrandMark size={16} />
          <span className="brand-gradient">{serviceDomain()}</span>
        </span>
      </div>
    </footer>
  );
}
