import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { LocalTestRun, TestOutcome } from "./state";
import { TestResults } from "./TestResults";

afterEach(cleanup);

function outcome(fields: Partial<TestOutcome>): TestOutcome {
  return {
    testId: "t",
    sortOrder: 0,
    status: "passed",
    passed: true,
    input: "",
    expectedOutput: "ok\n",
    actualOutput: "ok\n",
    standardError: "",
    pointsAwarded: 2,
    pointsAvailable: 2,
    durationMs: 5,
    ...fields,
  };
}

const failing = (fields: Partial<TestOutcome> = {}) =>
  outcome({ status: "failed", passed: false, actualOutput: "no\n", pointsAwarded: 0, ...fields });

function runOf(...outcomes: TestOutcome[]): LocalTestRun {
  return {
    outcomes,
    pointsAwarded: outcomes.reduce((sum, o) => sum + o.pointsAwarded, 0),
    pointsAvailable: outcomes.reduce((sum, o) => sum + o.pointsAvailable, 0),
    allPassed: outcomes.length > 0 && outcomes.every((o) => o.passed),
  };
}

const rows = () => [...document.querySelectorAll(".test-row")];

describe("TestResults", () => {
  it.each([
    [{ running: true, progress: { done: 0, total: 3 }, run: runOf(outcome({})) }, "Running test 0 of 3"],
    [{ running: true, progress: { done: 2, total: 3 }, run: null }, "Running test 2 of 3"],
    [{ running: true, progress: null, run: null }, "Running test …"],
    [
      { running: false, progress: null, run: null },
      "Press Check to run this assignment’s tests on your computer. Nothing is sent anywhere until you hand it in.",
    ],
    [{ running: false, progress: null, run: runOf() }, "This assignment has no tests to check against."],
  ])("says %j in words", (props, text) => {
    const { container } = render(<TestResults {...props} />);
    expect(container.innerHTML).toBe(`<p class="panel-empty">${text}</p>`);
  });

  it("sums a run with failures and opens only the failing rows", () => {
    render(<TestResults running={false} progress={null} run={runOf(outcome({}), failing(), outcome({}))} />);
    const summary = document.querySelector(".test-summary")!;
    expect(summary.className).toBe("test-summary is-warning");
    expect(summary.querySelector("svg")).toBeNull();
    expect(summary.textContent).toBe(
      "2 of 3 tests passed4 of 6 points. Open a failing test below to see what it expected.",
    );
    expect(rows().map((row) => [row.className, row.querySelector(".test-detail") !== null])).toEqual([
      ["test-row is-passed", false],
      ["test-row is-failed", true],
      ["test-row is-passed", false],
    ]);
    expect(rows()[1]!.querySelector(".test-head")!.textContent).toBe("Test 2Wrong output0/2");
  });

  it("praises a run where every test passed, with the check mark", () => {
    render(<TestResults running={false} progress={null} run={runOf(outcome({}))} />);
    const summary = document.querySelector(".test-summary")!;
    expect(summary.className).toBe("test-summary is-success");
    expect(summary.querySelector("svg")).not.toBeNull();
    expect(summary.textContent).toBe("Every test passed2 of 2 points. Hand it in when you are ready.");
  });

  it("opens and closes a row from its head", () => {
    render(<TestResults running={false} progress={null} run={runOf(outcome({}))} />);
    const head = document.querySelector<HTMLButtonElement>(".test-head")!;
    fireEvent.click(head);
    expect(document.querySelector(".test-detail")).not.toBeNull();
    fireEvent.click(head);
    expect(document.querySelector(".test-detail")).toBeNull();
  });

  it("starts every run's rows afresh, whatever the user opened in the last one", () => {
    const { rerender } = render(<TestResults running={false} progress={null} run={runOf(outcome({}))} />);
    fireEvent.click(document.querySelector(".test-head")!);
    rerender(<TestResults running={false} progress={null} run={runOf(outcome({}))} />);
    expect(document.querySelector(".test-detail")).toBeNull();
  });

  it.each([
    ["timeout", "Took too long"],
    ["runtime_error", "Crashed"],
    ["compile_error", "Did not compile"],
    ["system_error", "Could not run"],
    ["a new kind", ""],
  ])("labels the status %s", (status, label) => {
    render(
      <TestResults running={false} progress={null} run={runOf(failing({ status: status as TestOutcome["status"] }))} />,
    );
    expect(document.querySelector(".test-status")!.textContent).toBe(label);
  });

  it("shows the input, both outputs and the error output of a failed test", () => {
    render(
      <TestResults
        running={false}
        progress={null}
        run={runOf(failing({ input: "3\n", actualOutput: "", standardError: "Traceback: boom" }))}
      />,
    );
    const detail = document.querySelector(".test-detail")!;
    expect([...detail.querySelectorAll(".test-label")].map((label) => label.textContent)).toEqual([
      "Input",
      "Expected",
      "Your program printed",
      "Error output",
    ]);
    expect([...detail.querySelectorAll("pre")].map((pre) => [pre.textContent, pre.className])).toEqual([
      ["3\n", ""],
      ["ok\n", ""],
      ["Traceback: boom", "is-wrong"],
    ]);
    expect(detail.querySelector(".test-compare")!.textContent).toBe("Expectedok\nYour program printed(nothing)");
  });

  it.each(["", null])("leaves out the input caption for the input %j", (input) => {
    render(<TestResults running={false} progress={null} run={runOf(failing({ input }))} />);
    expect(document.querySelector(".test-detail")!.textContent).not.toContain("Input");
  });

  it("leaves out the input caption without input and marks a wrong output", () => {
    render(<TestResults running={false} progress={null} run={runOf(failing({ expectedOutput: "" }))} />);
    const detail = document.querySelector(".test-detail")!;
    expect(detail.textContent).toBe("Expected(nothing)Your program printedno\n");
    expect(detail.querySelector("pre")!.className).toBe("is-wrong");
  });
});
