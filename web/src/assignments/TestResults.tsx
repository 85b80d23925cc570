// The Tests tab: the last local check test by test, with what the program printed against what was
// expected.
import { useState } from "react";
import { CheckIcon, ChevronDownIcon, ChevronRightIcon, CloseIcon } from "../ui/icons";
import { testStatusLabels, type CheckProgress, type LocalTestRun, type TestOutcome } from "./state";

/** A preformatted block, or "(nothing)" for an empty text. */
function Output({ text, wrong }: { text: string; wrong: boolean }) {
  if (text === "") return <p className="test-nothing">(nothing)</p>;
  return <pre className={wrong ? "is-wrong" : undefined}>{text}</pre>;
}

export function TestOutcomeDetail({ outcome }: { outcome: TestOutcome }) {
  return (
    <div className="test-detail">
      {outcome.input ? (
        <>
          <div className="test-label">Input</div>
          <pre>{outcome.input}</pre>
        </>
      ) : null}
      <div className="test-compare">
        <div>
          <div className="test-label">Expected</div>
          <Output text={outcome.expectedOutput} wrong={false} />
        </div>
        <div>
          <div className="test-label">Your program printed</div>
          <Output text={outcome.actualOutput} wrong={!outcome.passed} />
        </div>
      </div>
      {outcome.standardError !== "" ? (
        <>
          <div className="test-label">Error output</div>
          <pre className="is-wrong">{outcome.standardError}</pre>
        </>
      ) : null}
    </div>
  );
}

/** One test: a head that opens and closes its details; a failed test starts open. */
export function TestOutcomeRow({ outcome, index }: { outcome: TestOutcome; index: number }) {
  const [open, setOpen] = useState(!outcome.passed);
  return (
    <div className={`test-row ${outcome.passed ? "is-passed" : "is-failed"}`}>
      <button type="button" className="test-head" aria-expanded={open} onClick={() => setOpen((was) => !was)}>
        {open ? <ChevronDownIcon size={13} /> : <ChevronRightIcon size={13} />}
        <span className="test-icon">{outcome.passed ? <CheckIcon size={14} /> : <CloseIcon size={13} />}</span>
        <span className="test-name">Test {index + 1}</span>
        <span className="test-status">{testStatusLabels[outcome.status] ?? ""}</span>
        <span className="test-points">
          {outcome.pointsAwarded}/{outcome.pointsAvailable}
        </span>
      </button>
      {open ? <TestOutcomeDetail outcome={outcome} /> : null}
    </div>
  );
}

// Every run gets its own rows, so a new run starts with each row open or closed by its own outcome.
const runIds = new WeakMap<LocalTestRun, number>();
let nextRunId = 0;
function runId(run: LocalTestRun): number {
  let id = runIds.get(run);
  if (id === undefined) runIds.set(run, (id = ++nextRunId));
  return id;
}

export function TestResults({
  run,
  running,
  progress,
}: {
  run: LocalTestRun | null;
  running: boolean;
  progress: CheckProgress | null;
}) {
  if (running) {
    return (
      <p className="panel-empty">
        {progress ? `Running test ${progress.done} of ${progress.total}` : "Running test …"}
      </p>
    );
  }
  if (!run) {
    return (
      <p className="panel-empty">
        Press Check to run this assignment’s tests on your computer. Nothing is sent anywhere until you hand it in.
      </p>
    );
  }
  if (run.outcomes.length === 0) return <p className="panel-empty">This assignment has no tests to check against.</p>;
  const passed = run.outcomes.filter((outcome) => outcome.passed).length;
  return (
    <div className="test-results" key={runId(run)}>
      <div className={`test-summary ${run.allPassed ? "is-success" : "is-warning"}`}>
        {run.allPassed ? <CheckIcon size={17} /> : null}
        <div>
          <strong>{run.allPassed ? "Every test passed" : `${passed} of ${run.outcomes.length} tests passed`}</strong>
          <div className="detail">
            {run.pointsAwarded} of {run.pointsAvailable} points.{" "}
            {run.allPassed ? "Hand it in when you are ready." : "Open a failing test below to see what it expected."}
          </div>
        </div>
      </div>
      {run.outcomes.map((outcome, index) => (
        <TestOutcomeRow key={index} outcome={outcome} index={index} />
      ))}
    </div>
  );
}
