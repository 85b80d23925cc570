import { afterEach, describe, expect, it, vi } from "vitest";
import type { RunResult } from "../base/nativeRecords";
import { fakeHost, resetHost } from "../testing/testHost";
import { normalizeOutput, runLocalTests, type TestSource } from "./localTests";
import type { AssignmentTest } from "./offlineStore";

afterEach(() => resetHost());

const source: TestSource = { language: "python", entryFileName: "main.py", content: "print(input())\n" };

const test = (id: string, expectedOutput: string, points = 1, input: string | null = `${id}\n`): AssignmentTest => ({
  id,
  input,
  expectedOutput,
  points,
  timeoutMs: 2000,
  sortOrder: Number(id.replace(/\D/g, "")) || 0,
});

const result = (over: Partial<RunResult>): RunResult => ({
  kind: "completed",
  stdout: "",
  stderr: "",
  exit_code: 0,
  duration_ms: 12,
  message: null,
  ...over,
});

/** A native side that answers each run with the next result of the list. */
function runsAnswering(...results: RunResult[]) {
  const queue = [...results];
  return fakeHost({
    run_program: () => {
      const next = queue.shift();
      if (!next) throw "no more runs expected";
      return next;
    },
  });
}

describe("normalizeOutput", () => {
  it.each([
    ["CR LF line ends", "a\r\nb\r\n", "a\nb"],
    ["lone CR line ends", "a\rb\r", "a\nb"],
    ["spaces and tabs at line ends", "a \t\nb  \n", "a\nb"],
    ["line feeds at the very end", "a\n\n\n", "a"],
    ["CR CR LF as two line ends", "a\r\r\nb", "a\n\nb"],
    ["a blank line at the end made of spaces", "a\n   \n", "a"],
  ])("evens out %s", (_name, text, normal) => {
    expect(normalizeOutput(text)).toBe(normal);
  });

  it.each([
    ["leading spaces", " a", "a"],
    ["an empty line inside", "a\n\nb", "a\nb"],
    ["letter case", "Hello", "hello"],
    ["a no-break space at a line end", "a\u00a0", "a"],
  ])("keeps %s", (_name, one, other) => {
    expect(normalizeOutput(one)).not.toBe(normalizeOutput(other));
  });
});

describe("runLocalTests", () => {
  it("runs each test with its input and time limit, and sums the points of those that pass", async () => {
    const host = runsAnswering(
      result({ stdout: "one\r\n" }),
      result({ stdout: "TWO\n" }),
      result({ stdout: "three  \n\n" }),
    );
    const tests = [test("t1", "one\n", 2), test("t2", "two\n", 3, null), test("t3", "three", 5)];
    tests[1]!.timeoutMs = 500_000;
    const run = await runLocalTests(source, tests);

    expect(host.calls.map((call) => call.args)).toEqual([
      {
        request: {
          language: "python",
          entry_file_name: "main.py",
          source: source.content,
          stdin: "t1\n",
          timeout_ms: 2000,
        },
      },
      // A null input runs with empty standard input; the time limit goes out unchanged.
      {
        request: {
          language: "python",
          entry_file_name: "main.py",
          source: source.content,
          stdin: "",
          timeout_ms: 500_000,
        },
      },
      {
        request: {
          language: "python",
          entry_file_name: "main.py",
          source: source.content,
          stdin: "t3\n",
          timeout_ms: 2000,
        },
      },
    ]);
    expect(run.outcomes.map(({ status, passed, pointsAwarded }) => ({ status, passed, pointsAwarded }))).toEqual([
      { status: "passed", passed: true, pointsAwarded: 2 },
      { status: "failed", passed: false, pointsAwarded: 0 },
      { status: "passed", passed: true, pointsAwarded: 5 },
    ]);
    expect(run.outcomes[1]).toEqual({
      testId: "t2",
      sortOrder: 2,
      status: "failed",
      passed: false,
      input: null,
      expectedOutput: "two\n",
      actualOutput: "TWO\n",
      standardError: "",
      pointsAwarded: 0,
      pointsAvailable: 3,
      durationMs: 12,
    });
    expect(run).toMatchObject({ pointsAwarded: 7, pointsAvailable: 10, allPassed: false });
  });

  it.each([
    [
      "a time-out with an empty error stream shows the run's message",
      result({ kind: "timeout", exit_code: null, message: "Stopped after 2 seconds." }),
      "timeout",
      "Stopped after 2 seconds.",
    ],
    [
      "the right output followed by exit code 1 is a run-time error",
      result({ kind: "runtime_error", stdout: "hi\n", stderr: "Traceback…", exit_code: 1 }),
      "runtime_error",
      "Traceback…",
    ],
    [
      "a missing tool is a system error",
      result({ kind: "system_error", exit_code: null, message: "Python was not found." }),
      "system_error",
      "Python was not found.",
    ],
    ["a completed run with the wrong output fails", result({ stdout: "ho\n" }), "failed", ""],
  ] as const)("%s", async (_name, answer, status, standardError) => {
    runsAnswering(answer);
    const run = await runLocalTests(source, [test("t1", "hi\n", 4)]);
    expect(run.outcomes[0]).toMatchObject({ status, standardError, passed: false, pointsAwarded: 0 });
    expect(run).toMatchObject({ pointsAwarded: 0, pointsAvailable: 4, allPassed: false });
  });

  it("reports a compile error once for every test, without running the rest", async () => {
    const failure = result({ kind: "compile_error", stderr: "Main.java:3: error: ';' expected", exit_code: 1 });
    const host = runsAnswering(failure);
    const progress = vi.fn();
    const run = await runLocalTests(
      { language: "java", entryFileName: "Main.java", content: "class Main {" },
      [test("t1", "a", 1), test("t2", "b", 2), test("t3", "c", 3)],
      progress,
    );
    expect(host.calls).toHaveLength(1);
    expect(progress.mock.calls).toEqual([[1, 3]]);
    expect(run.outcomes.map((o) => [o.testId, o.status, o.standardError, o.actualOutput, o.durationMs])).toEqual([
      ["t1", "compile_error", failure.stderr, "", 12],
      ["t2", "compile_error", failure.stderr, "", 0],
      ["t3", "compile_error", failure.stderr, "", 0],
    ]);
    expect(run).toMatchObject({ pointsAwarded: 0, pointsAvailable: 6, allPassed: false });
  });

  it("tells the progress after every test and passes all only when every test passed", async () => {
    runsAnswering(result({ stdout: "a" }), result({ stdout: "b" }));
    const progress = vi.fn();
    const run = await runLocalTests(source, [test("t1", "a"), test("t2", "b")], progress);
    expect(progress.mock.calls).toEqual([
      [1, 2],
      [2, 2],
    ]);
    expect(run.allPassed).toBe(true);
  });

  it("runs nothing for no tests and does not count that as all passed", async () => {
    const host = runsAnswering();
    await expect(runLocalTests(source, [])).resolves.toEqual({
      outcomes: [],
      pointsAwarded: 0,
      pointsAvailable: 0,
      allPassed: false,
    });
    expect(host.calls).toEqual([]);
  });

  it("fails with the run command's own failure and keeps nothing of the tests before", async () => {
    let runs = 0;
    fakeHost({
      run_program: () => {
        runs += 1;
        if (runs === 2) throw "invalid args `request` for command `run_program`: bad";
        return result({ stdout: "a" });
      },
    });
    await expect(runLocalTests(source, [test("t1", "a"), test("t2", "a"), test("t3", "a")])).rejects.toThrow(
      "invalid args `request` for command `run_program`: bad",
    );
    expect(runs).toBe(2);
  });
});
