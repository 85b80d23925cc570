import { describe, expect, it } from "vitest";
import { assignmentState } from "./state";

const base = { status: "not_started", bestPoints: null, totalPoints: 10, deadlineState: "open" };

describe("assignmentState", () => {
  it.each([
    [{ status: "passed", bestPoints: 8 }, "success", "Completed", "Completed with 8 out of 10 points."],
    [{ status: "passed", bestPoints: null }, "success", "Completed", "Completed with 10 out of 10 points."],
    [
      { status: "passed", bestPoints: 10, deadlineState: "closed" },
      "success",
      "Completed",
      "Completed with 10 out of 10 points.",
    ],
    [{ status: "submitted" }, "warning", "Needs attention", "Submitted and waiting to be marked."],
    [
      { status: "submitted", deadlineState: "closed" },
      "warning",
      "Needs attention",
      "Submitted and waiting to be marked.",
    ],
    [
      { status: "submitted", bestPoints: 0 },
      "warning",
      "Needs attention",
      "Submitted with 0 out of 10 points. Some tests did not pass.",
    ],
    [
      { status: "in_progress", deadlineState: "closed" },
      "warning",
      "Closed",
      "The deadline has passed and this no longer accepts work.",
    ],
    [
      { status: "in_progress", deadlineState: "overdue" },
      "warning",
      "Overdue",
      "Past its deadline, but still open for work.",
    ],
    [{ status: "in_progress" }, "progress", "In progress", "Started, not handed in yet."],
    [{ status: "something new" }, "idle", "Not started", "You have not opened this one yet."],
    [{ deadlineState: "overdue" }, "warning", "Overdue", "Past its deadline, but still open for work."],
  ])("%j is %s %s", (fields, tone, label, detail) => {
    expect(assignmentState({ ...base, ...fields })).toEqual({ tone, label, detail });
  });
});
