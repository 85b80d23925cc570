// Checking an answer on this computer: the open program runs once per cached visible test through the
// native one-shot run, its output is compared with the expected output in a normal form, and the test's
// points are awarded. Nothing is sent anywhere.
import type { RunResult } from "../base/nativeRecords";
import { runProgram } from "../host/runs";
import type { AssignmentTest } from "./offlineStore";

export type TestStatus = "passed" | "failed" | "timeout" | "runtime_error" | "compile_error" | "system_error";

/** The program to check: the open file's language, name and text. */
export interface TestSource {
  language: string;
  entryFileName: string;
  content: string;
}

export interface TestOutcome {
  testId: string;
  sortOrder: number;
  status: TestStatus;
  passed: boolean;
  input: string | null;
  expectedOutput: string;
  actualOutput: string;
  standardError: string;
  pointsAwarded: number;
  pointsAvailable: number;
  durationMs: number;
}

export interface LocalTestRun {
  outcomes: TestOutcome[];
  pointsAwarded: number;
  pointsAvailable: number;
  allPassed: boolean;
}

/** Told after each test that ran: how many are done, of how many. */
export type TestProgress = (done: number, total: number) => void;

/**
 * The form outputs are compared in: line endings made LF, spaces and tabs at line ends dropped, line
 * feeds at the very end dropped. Everything else (leading spaces, empty lines inside, case) counts.
 */
export function normalizeOutput(text: string): string {
  return text
    .replace(/\r\n/g, "\n")
    .replace(/\r/g, "\n")
    .split("\n")
    .map((line) => line.replace(/[ \t]+$/, ""))
    .join("\n")
    .replace(/\n+$/, "");
}

function passes(result: RunResult, expectedOutput: string): boolean {
  return (
    result.kind === "completed" &&
    result.exit_code === 0 &&
    normalizeOutput(result.stdout) === normalizeOutput(expectedOutput)
  );
}

function statusOf(result: RunResult, passed: boolean): TestStatus {
  switch (result.kind) {
    case "timeout":
    case "runtime_error":
    case "compile_error":
    case "system_error":
      return result.kind;
    default:
      return passed ? "passed" : "failed";
  }
}

function outcomeOf(test: AssignmentTest, result: RunResult): TestOutcome {
  const passed = passes(result, test.expectedOutput);
  return {
    testId: test.id,
    sortOrder: test.sortOrder,
    status: statusOf(result, passed),
    passed,
    input: test.input,
    expectedOutput: test.expectedOutput,
    actualOutput: result.stdout,
    standardError: result.stderr !== "" ? result.stderr : (result.message ?? ""),
    pointsAwarded: passed ? test.points : 0,
    pointsAvailable: test.points,
    durationMs: result.duration_ms,
  };
}

/**
 * Runs the source once per test, one after another, in the order given. A compile error is reported
 * once for all: the remaining tests take the same result without running. A failure of the run
 * command itself rejects, and what was gathered so far is dropped.
 */
export async function runLocalTests(
  source: TestSource,
  tests: readonly AssignmentTest[],
  progress?: TestProgress,
): Promise<LocalTestRun> {
  const outcomes: TestOutcome[] = [];
  for (const [index, test] of tests.entries()) {
    const result = await runProgram({
      language: source.language,
      entryFileName: source.entryFileName,
      source: source.content,
      stdin: test.input ?? "",
      timeoutMs: test.timeoutMs,
    });
    outcomes.push(outcomeOf(test, result));
    progress?.(outcomes.length, tests.length);
    if (result.kind === "compile_error") {
      const notRun: RunResult = { ...result, stdout: "", duration_ms: 0 };
      for (const rest of tests.slice(index + 1)) outcomes.push(outcomeOf(rest, notRun));
      break;
    }
  }
  return {
    outcomes,
    pointsAwarded: outcomes.reduce((sum, outcome) => sum + outcome.pointsAwarded, 0),
    pointsAvailable: outcomes.reduce((sum, outcome) => sum + outcome.pointsAvailable, 0),
    allPassed: outcomes.length > 0 && outcomes.every((outcome) => outcome.passed),
  };
}
