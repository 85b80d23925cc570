import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { LocalTestRun, TaskPanelTests, TestOutcome } from "./state";
import { TaskPanel, type PanelTask } from "./TaskPanel";

afterEach(cleanup);

const instructions = JSON.stringify({
  type: "doc",
  content: [{ type: "paragraph", content: [{ type: "text", text: "Sum two numbers." }] }],
});

const taskA: PanelTask = {
  name: "Loops 1",
  teacherName: "Ms Rowe",
  totalPoints: 10,
  instructionsJson: instructions,
  state: { tone: "progress", label: "In progress", detail: "Started, not handed in yet." },
};
const taskB: PanelTask = { ...taskA, name: "Loops 2", instructionsJson: instructions.replace("Sum", "Multiply") };

function outcome(passed: boolean, fields: Partial<TestOutcome> = {}): TestOutcome {
  return {
    testId: "t",
    sortOrder: 0,
    status: passed ? "passed" : "failed",
    passed,
    input: "1 2\n",
    expectedOutput: "3\n",
    actualOutput: passed ? "3\n" : "4\n",
    standardError: "",
    pointsAwarded: passed ? 5 : 0,
    pointsAvailable: 5,
    durationMs: 12,
    ...fields,
  };
}

function runOf(...outcomes: TestOutcome[]): LocalTestRun {
  return {
    outcomes,
    pointsAwarded: outcomes.reduce((sum, o) => sum + o.pointsAwarded, 0),
    pointsAvailable: outcomes.reduce((sum, o) => sum + o.pointsAvailable, 0),
    allPassed: outcomes.length > 0 && outcomes.every((o) => o.passed),
  };
}

function testsOf(fields: Partial<TaskPanelTests> = {}): TaskPanelTests {
  return {
    run: null,
    checking: false,
    progress: null,
    count: 3,
    canSubmit: true,
    submitting: false,
    submitNote: null,
    queued: 0,
    onCheck: vi.fn(),
    onSubmit: vi.fn(),
    ...fields,
  };
}

const tab = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name}`) });
const button = (name: string | RegExp) => screen.getByRole("button", { name });

describe("TaskPanel", () => {
  it("shows the task: name, pill with its tooltip, points, teacher and instructions", () => {
    render(<TaskPanel task={taskA} tests={testsOf()} onClose={vi.fn()} />);
    expect(screen.getByRole("heading", { name: "Loops 1" })).toBeTruthy();
    const pill = document.querySelector(".task-meta .pill")!;
    expect(pill.className).toBe("pill is-progress");
    expect(pill.getAttribute("title")).toBe("Started, not handed in yet.");
    expect(document.querySelector(".task-meta")!.textContent).toBe("In progress10 pointsMs Rowe");
    expect(screen.getByText("Sum two numbers.")).toBeTruthy();
  });

  it("has no Tests tab and no actions without tests, and shows the task even when the tests tab was chosen", () => {
    const { rerender } = render(<TaskPanel task={taskA} tests={testsOf()} onClose={vi.fn()} />);
    fireEvent.click(tab("Tests"));
    expect(screen.queryByRole("heading", { name: "Loops 1" })).toBeNull();
    rerender(<TaskPanel task={taskA} tests={null} onClose={vi.fn()} />);
    expect(screen.queryByRole("button", { name: /^Tests/ })).toBeNull();
    expect(document.querySelector(".task-actions")).toBeNull();
    expect(screen.getByRole("heading", { name: "Loops 1" })).toBeTruthy();
  });

  it("calls onClose from its close button", () => {
    const onClose = vi.fn();
    render(<TaskPanel task={taskA} tests={testsOf()} onClose={onClose} />);
    fireEvent.click(button("Hide this panel"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ count: 0 }, "No tests", true],
    [{ count: 1 }, "Check 1 test", false],
    [{ count: 2 }, "Check 2 tests", false],
    [{ count: 2, checking: true }, "Checking…", true],
    [{ count: 0, checking: true }, "Checking…", true],
  ])("labels the Check button for %j", (fields, label, disabled) => {
    render(<TaskPanel task={taskA} tests={testsOf(fields)} onClose={vi.fn()} />);
    const check = document.querySelector<HTMLButtonElement>(".task-actions .ghost-button")!;
    expect(check.textContent).toBe(label);
    expect(check.disabled).toBe(disabled);
  });

  it.each([
    [{}, "Submit assignment", false],
    [{ canSubmit: false }, "Submit assignment", true],
    [{ submitting: true }, "Submitting…", true],
  ])("labels the Submit button for %j", (fields, label, disabled) => {
    render(<TaskPanel task={taskA} tests={testsOf(fields)} onClose={vi.fn()} />);
    const submit = document.querySelector<HTMLButtonElement>(".task-actions .primary-button")!;
    expect(submit.textContent).toBe(label);
    expect(submit.disabled).toBe(disabled);
  });

  it("shows the waiting count and the hand-in note only when there is one", () => {
    const { rerender } = render(<TaskPanel task={taskA} tests={testsOf()} onClose={vi.fn()} />);
    expect(document.querySelector(".task-actions .pill")).toBeNull();
    expect(document.querySelector(".auth-note")).toBeNull();
    rerender(<TaskPanel task={taskA} tests={testsOf({ queued: 2, submitNote: "Handed in." })} onClose={vi.fn()} />);
    const pill = document.querySelector(".task-actions .pill")!;
    expect([pill.className, pill.getAttribute("title"), pill.textContent]).toEqual([
      "pill is-progress",
      "Waiting to reach the server",
      "2 waiting",
    ]);
    expect(document.querySelector(".auth-note")!.textContent).toBe("Handed in.");
    rerender(<TaskPanel task={taskA} tests={testsOf({ queued: 2, submitNote: "" })} onClose={vi.fn()} />);
    expect(document.querySelector(".auth-note")).toBeNull();
  });

  it("selects the tests when a check starts, keeps them when it ends, and the task for another assignment", () => {
    const { rerender } = render(<TaskPanel task={taskA} tests={testsOf()} onClose={vi.fn()} />);
    rerender(
      <TaskPanel task={taskA} tests={testsOf({ checking: true, progress: { done: 0, total: 3 } })} onClose={vi.fn()} />,
    );
    expect(screen.getByText("Running test 0 of 3")).toBeTruthy();
    expect(tab("Tests").className).toBe("bottom-tab is-active");
    const run = runOf(outcome(true), outcome(false), outcome(true));
    rerender(<TaskPanel task={taskA} tests={testsOf({ run })} onClose={vi.fn()} />);
    expect(screen.getByText("2 of 3 tests passed")).toBeTruthy();
    const badge = within(tab("Tests")).getByText("2/3");
    expect(badge.className).toBe("badge has-errors");
    rerender(<TaskPanel task={taskB} tests={testsOf({ run: null })} onClose={vi.fn()} />);
    expect(tab("Task").className).toBe("bottom-tab is-active");
    expect(screen.getByRole("heading", { name: "Loops 2" })).toBeTruthy();
  });

  it("takes one press of Check until the workbench's check has finished, before any render shows it running", async () => {
    let finish!: () => void;
    const onCheck = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    render(<TaskPanel task={taskA} tests={testsOf({ onCheck })} onClose={vi.fn()} />);
    const check = button("Check 3 tests");
    // Both presses land before React has rendered anything in between.
    act(() => {
      check.click();
      check.click();
    });
    fireEvent.click(check);
    expect(onCheck).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    fireEvent.click(check);
    expect(onCheck).toHaveBeenCalledTimes(2);
  });

  it("takes one press of Submit until the hand-in has finished, and takes presses again after it failed", async () => {
    let fail!: (error: Error) => void;
    const onSubmit = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    render(<TaskPanel task={taskA} tests={testsOf({ onSubmit })} onClose={vi.fn()} />);
    act(() => {
      button("Submit assignment").click();
      button("Submit assignment").click();
    });
    expect(onSubmit).toHaveBeenCalledTimes(1);
    await act(async () => fail(new Error("offline")));
    fireEvent.click(button("Submit assignment"));
    expect(onSubmit).toHaveBeenCalledTimes(2);
  });

  it("does not show a check's result on the assignment opened while it ran, and shows it on its own", async () => {
    let finish!: () => void;
    const onCheck = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const props = { onClose: vi.fn() };
    const { rerender } = render(<TaskPanel task={taskA} tests={testsOf({ onCheck })} {...props} />);
    fireEvent.click(button("Check 3 tests"));
    rerender(
      <TaskPanel
        task={taskA}
        tests={testsOf({ onCheck, checking: true, progress: { done: 0, total: 3 } })}
        {...props}
      />,
    );
    // The student opens another assignment; the workbench clears the result, the check runs on.
    rerender(
      <TaskPanel
        task={taskB}
        tests={testsOf({ onCheck, checking: true, progress: { done: 1, total: 3 } })}
        {...props}
      />,
    );
    const late = runOf(outcome(false));
    rerender(<TaskPanel task={taskB} tests={testsOf({ onCheck, run: late })} {...props} />);
    await act(async () => finish());
    fireEvent.click(tab("Tests"));
    expect(screen.getByText(/^Press Check to run this assignment’s tests/)).toBeTruthy();
    expect(within(tab("Tests")).queryByText("0/1")).toBeNull();
    // Back on the first assignment, the same result is its own.
    rerender(<TaskPanel task={taskA} tests={testsOf({ onCheck, run: late })} {...props} />);
    fireEvent.click(tab("Tests"));
    expect(screen.getByText("0 of 1 tests passed")).toBeTruthy();
    // A check started on the second assignment shows its result there.
    const own = runOf(outcome(true));
    rerender(<TaskPanel task={taskB} tests={testsOf({ onCheck, run: null, checking: true })} {...props} />);
    rerender(<TaskPanel task={taskB} tests={testsOf({ onCheck, run: own })} {...props} />);
    expect(screen.getByText("Every test passed")).toBeTruthy();
  });

  it("does not show a hand-in's note on the assignment opened while it ran", async () => {
    let finish!: () => void;
    const onSubmit = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const props = { onClose: vi.fn() };
    const { rerender } = render(<TaskPanel task={taskA} tests={testsOf({ onSubmit })} {...props} />);
    fireEvent.click(button("Submit assignment"));
    // The student switches before the hand-in's save has even let it start running.
    rerender(<TaskPanel task={taskB} tests={testsOf({ onSubmit })} {...props} />);
    rerender(<TaskPanel task={taskB} tests={testsOf({ onSubmit, submitting: true })} {...props} />);
    rerender(<TaskPanel task={taskB} tests={testsOf({ onSubmit, submitNote: "Handed in and marked." })} {...props} />);
    await act(async () => finish());
    expect(document.querySelector(".auth-note")).toBeNull();
    rerender(<TaskPanel task={taskB} tests={testsOf({ onSubmit, submitNote: null, submitting: true })} {...props} />);
    rerender(
      <TaskPanel task={taskB} tests={testsOf({ onSubmit, submitNote: "Saved on this computer." })} {...props} />,
    );
    expect(document.querySelector(".auth-note")!.textContent).toBe("Saved on this computer.");
  });
});
