import { describe, expect, it } from "vitest";
import type { FileRef, OpenFile } from "../../editor/groups";
import type { CachedAssignment } from "../../services/offlineStore";
import { taskForPanel, terminalPlacement, type TerminalPlacementInput } from "./placement";

const local: FileRef = { kind: "local", root: "/other", relative: "a.py" };
const ownFile: FileRef = { kind: "local", root: "/work", relative: "src/a.py" };
const project: FileRef = { kind: "project", projectId: "p1", nodeId: "n1" };
const base: TerminalPlacementInput = {
  shown: null,
  mode: "local",
  remoteSection: "all",
  sidePanelVisible: true,
  localFolder: "/work",
};

describe("the bottom panel's terminals", () => {
  it.each([
    ["a local file shown: its folder, even in remote mode", { shown: ownFile, mode: "remote" }, "/work", false],
    ["a file of a folder no longer open shown: the open folder", { shown: local }, "/work", false],
    ["a local file shown with no folder open: its own root", { shown: local, localFolder: null }, "/other", false],
    ["another file shown: no shell, the Web Terminal", { shown: project }, null, true],
    ["nothing shown in local mode", {}, "/work", false],
    ["nothing shown, remote workspaces section", { mode: "remote", remoteSection: "workspaces" }, null, true],
    ["nothing shown, remote assignments section", { mode: "remote", remoteSection: "assignments" }, null, true],
    ["nothing shown, local mode, side panel hidden", { sidePanelVisible: false }, "/work", false],
    ["nothing shown in local mode without a folder", { localFolder: null }, null, false],
  ] as const)("%s", (_, change, localFolder, showWebTerminal) => {
    expect(terminalPlacement({ ...base, ...change })).toEqual({ localFolder, showWebTerminal });
  });
});

describe("the task panel's task", () => {
  const task = { name: "Loops", teacherName: "Ms Smith", totalPoints: 10, instructionsJson: "{}" };
  const file = (ref: FileRef, withTask = true): OpenFile => ({
    ref,
    name: "main.py",
    language: "python",
    content: "",
    stdin: "",
    readOnly: false,
    context: "Loops",
    task: withTask ? task : null,
  });
  const cached = {
    id: "a1",
    status: "passed",
    bestPoints: 10,
    totalPoints: 10,
    deadlineState: "open",
  } as CachedAssignment;

  it("is the open assignment's task with the state of its cached assignment", () => {
    expect(taskForPanel(file({ kind: "assignment", id: "a1" }), [cached])).toEqual({
      ...task,
      state: expect.objectContaining({ label: "Completed" }) as unknown,
    });
  });

  it.each([
    ["no active file", null],
    ["an assignment no longer cached", file({ kind: "assignment", id: "gone" })],
    ["a file without a task", file({ kind: "assignment", id: "a1" }, false)],
    ["a task on a file of another kind", file(project)],
  ])("is absent for %s", (_, active) => {
    expect(taskForPanel(active, [cached])).toBeNull();
  });
});
