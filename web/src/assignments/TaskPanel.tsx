// The task panel beside the editors: the assignment's task and instructions, the last local check, and
// the Check and Submit buttons. It shows and reports; the check and the hand-in are the workbench's.
import { useRef, useState, type RefObject } from "react";
import { BookIcon, CheckIcon, CloseIcon, RefreshIcon } from "../ui/icons";
import { AssignmentStatePill } from "./AssignmentStatePill";
import { InstructionsView } from "./InstructionsView";
import { useOwnedResult, type OwnedResult } from "./ownedResult";
import type { AssignmentState, TaskPanelTests } from "./state";
import { TestResults } from "./TestResults";

/** The task of the open assignment file and its state pill. */
export interface PanelTask {
  name: string;
  teacherName: string;
  totalPoints: number;
  /** The instructions document as JSON text. */
  instructionsJson: string;
  state: AssignmentState;
}

export interface TaskPanelProps {
  task: PanelTask;
  tests: TaskPanelTests | null;
  onClose: () => void;
}

type Tab = "task" | "tests";

/** Tells one assignment from another by everything the panel knows of it. */
const taskKey = (task: PanelTask) =>
  JSON.stringify([task.name, task.teacherName, task.totalPoints, task.instructionsJson]);

/**
 * A button action that takes no second press until the promise it answers has settled: the guard holds
 * from the press itself, before any render has shown the action running.
 */
function useGuardedPress(owned: OwnedResult<unknown>): [pending: boolean, press: (action: () => unknown) => void] {
  const running: RefObject<boolean> = useRef(false);
  const [pending, setPending] = useState(false);
  const press = (action: () => unknown) => {
    if (running.current) return;
    running.current = true;
    setPending(true);
    const token = owned.claim();
    const settle = () => {
      running.current = false;
      setPending(false);
      owned.release(token);
    };
    let result: unknown;
    try {
      result = action();
    } catch (error) {
      settle();
      throw error;
    }
    void Promise.resolve(result).then(settle, settle);
  };
  return [pending, press];
}

export function TaskPanel({ task, tests, onClose }: TaskPanelProps) {
  const [tab, setTab] = useState<Tab>("task");
  const checking = tests?.checking ?? false;
  const submitting = tests?.submitting ?? false;

  // Another assignment (or new instructions) shows its task; a check that starts shows the tests.
  const [seenInstructions, setSeenInstructions] = useState(task.instructionsJson);
  const [seenChecking, setSeenChecking] = useState(checking);
  if (task.instructionsJson !== seenInstructions) {
    setSeenInstructions(task.instructionsJson);
    setTab("task");
  }
  if (checking !== seenChecking) {
    setSeenChecking(checking);
    if (checking) setTab("tests");
  }

  const key = taskKey(task);
  const run = useOwnedResult(tests?.run ?? null, checking, key);
  const note = useOwnedResult(tests?.submitNote ?? null, submitting, key);
  const [checkPending, pressCheck] = useGuardedPress(run);
  const [submitPending, pressSubmit] = useGuardedPress(note);

  const shownRun = run.shown;
  const passed = shownRun ? shownRun.outcomes.filter((outcome) => outcome.passed).length : 0;
  const showTests = tests !== null && tab === "tests";

  return (
    <aside className="card side-card">
      <div className="panel-head">
        <div className="side-card-tabs">
          <button
            type="button"
            className={`bottom-tab${tab === "task" ? " is-active" : ""}`}
            onClick={() => setTab("task")}
          >
            <BookIcon size={14} />
            Task
          </button>
          {tests ? (
            <button
              type="button"
              className={`bottom-tab${tab === "tests" ? " is-active" : ""}`}
              onClick={() => setTab("tests")}
            >
              <CheckIcon size={14} />
              Tests
              {shownRun ? (
                <span className={`badge ${shownRun.allPassed ? "all-clear" : "has-errors"}`}>
                  {passed}/{shownRun.outcomes.length}
                </span>
              ) : null}
            </button>
          ) : null}
        </div>
        <div className="tools">
          <button
            type="button"
            className="icon-button"
            title="Hide this panel"
            aria-label="Hide this panel"
            onClick={onClose}
          >
            <CloseIcon size={14} />
          </button>
        </div>
      </div>
      <div className="task-scroll">
        {showTests ? (
          <TestResults run={shownRun} running={checking} progress={tests.progress} />
        ) : (
          <>
            <div className="task-head">
              <h2>{task.name}</h2>
              <div className="task-meta">
                <AssignmentStatePill state={task.state} />
                <span>{task.totalPoints} points</span>
                <span>{task.teacherName}</span>
              </div>
            </div>
            <InstructionsView json={task.instructionsJson} />
          </>
        )}
      </div>
      {tests ? (
        <div className="task-actions">
          <button
            type="button"
            className="ghost-button"
            disabled={checking || tests.count === 0 || checkPending}
            onClick={() => pressCheck(tests.onCheck)}
          >
            {checking
              ? "Checking…"
              : tests.count === 0
                ? "No tests"
                : `Check ${tests.count} ${tests.count === 1 ? "test" : "tests"}`}
          </button>
          <button
            type="button"
            className="primary-button"
            disabled={!tests.canSubmit || submitting || submitPending}
            onClick={() => pressSubmit(tests.onSubmit)}
          >
            {submitting ? "Submitting…" : "Submit assignment"}
          </button>
          {tests.queued > 0 ? (
            <span className="pill is-progress" title="Waiting to reach the server">
              <RefreshIcon size={12} />
              {tests.queued} waiting
            </span>
          ) : null}
          {note.shown ? <p className="auth-note">{note.shown}</p> : null}
        </div>
      ) : null}
    </aside>
  );
}
