import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FileRef } from "../editor/groups";
import type { CachedAssignment, Project } from "../services/offlineStore";
import { assignment as cachedAssignment } from "../testing/queueFake";
import { SidePanel, type SidePanelProps } from "./SidePanel";

afterEach(cleanup);

const assignment = (id: string, name: string, fields: Partial<CachedAssignment> = {}): CachedAssignment => ({
  ...cachedAssignment(id),
  name,
  teacherName: "Ms Loopwell",
  ...fields,
});

const assignments = [
  assignment("a1", "While loops", { status: "passed", bestPoints: 8 }),
  assignment("a2", "Strings", { language: "java" }),
  assignment("a3", "For LOOPS"),
];

const project: Project = {
  id: "p1",
  name: "Sandbox",
  createdAt: "",
  updatedAt: "",
  files: [
    {
      id: "n1",
      projectId: "p1",
      parentId: null,
      type: "file",
      name: "a.py",
      content: "",
      language: "python",
      sortOrder: 0,
    },
  ],
};

function setup(overrides: Partial<SidePanelProps> = {}) {
  const resolveTrue = async () => true;
  const props: SidePanelProps = {
    mode: "remote",
    remoteSection: "all",
    projects: [project],
    projectsLoading: false,
    projectsError: null,
    localFolder: null,
    localKnown: true,
    localEntries: [],
    localError: null,
    assignments,
    active: null,
    isSignedIn: true,
    isTeacher: false,
    filter: "",
    onOpen: vi.fn(),
    onCreateProject: vi.fn(resolveTrue),
    onCreateProjectNode: vi.fn(resolveTrue),
    onDuplicateProjectNode: vi.fn(resolveTrue),
    onRefreshProjects: vi.fn(),
    onImportProjectEntries: vi.fn(resolveTrue),
    onRenameProjectNode: vi.fn(resolveTrue),
    onMoveProjectNode: vi.fn(resolveTrue),
    onDeleteProjectNode: vi.fn(resolveTrue),
    onOpenFolder: vi.fn(),
    onCloseFolder: vi.fn(),
    onRefreshLocal: vi.fn(),
    onCreateLocalFile: vi.fn(resolveTrue),
    onCreateLocalFolder: vi.fn(resolveTrue),
    onRenameLocal: vi.fn(resolveTrue),
    onDeleteLocal: vi.fn(resolveTrue),
    onCopyLocal: vi.fn(resolveTrue),
    onRevealLocal: vi.fn(resolveTrue),
    onImportLocal: vi.fn(resolveTrue),
    ...overrides,
  };
  const view = render(<SidePanel {...props} />);
  return { props, rerender: (next: Partial<SidePanelProps>) => view.rerender(<SidePanel {...props} {...next} />) };
}

const title = () => document.querySelector(".side-title")!.textContent;
const groups = () => [...document.querySelectorAll(".section-head")].map((head) => [head.textContent, head.className]);
const assignmentRows = () => [...document.querySelectorAll<HTMLButtonElement>(".side-group button.tree-row")];
const emptyTexts = () => [...document.querySelectorAll(".side-empty")].map((p) => p.textContent);

describe("SidePanel", () => {
  it.each([
    ["local", "all", "Explorer", []],
    [
      "remote",
      "all",
      "Explorer",
      [
        ["Assignments", "section-head is-success"],
        ["My workspaces", "section-head is-cloud"],
      ],
    ],
    ["remote", "workspaces", "Workspaces", [["My workspaces", "section-head is-cloud"]]],
    ["remote", "assignments", "Assignments", [["Assignments", "section-head is-success"]]],
  ] as const)("in %s mode showing %s, is titled %s with its groups", (mode, remoteSection, text, heads) => {
    setup({ mode, remoteSection });
    expect(title()).toBe(text);
    expect(groups()).toEqual(heads);
  });

  it("invites to open a folder only once it is known that none is open", () => {
    const { rerender } = setup({ mode: "local", localKnown: false });
    expect(emptyTexts()).toEqual([]);
    rerender({ mode: "local", localKnown: true });
    expect(emptyTexts()).toEqual([expect.stringMatching(/^Open a folder /)]);
  });

  it("invites to open a folder in local mode without one, and shows the folder's explorer with one", () => {
    const { props, rerender } = setup({ mode: "local" });
    const box = document.querySelector(".side-group.local-side-group")!;
    expect(box.querySelector(".side-empty")!.textContent).toMatch(
      /^Open a folder .*\. Create, rename, duplicate, and delete from the toolbar or right-click menu\.$/,
    );
    fireEvent.click(within(box as HTMLElement).getByRole("button", { name: "Open Folder…" }));
    expect(props.onOpenFolder).toHaveBeenCalledTimes(1);
    rerender({
      mode: "local",
      localFolder: "/home/ana/lab",
      localEntries: [{ relative: "main.py", name: "main.py", kind: "file", language: "python" }],
    });
    fireEvent.click(screen.getByRole("treeitem", { name: /main\.py/ }));
    expect(props.onOpen).toHaveBeenCalledWith({ kind: "local", root: "/home/ana/lab", relative: "main.py" });
  });

  it("lists the assignments in their order with badge, name and pill, and opens one on a press", () => {
    const { props } = setup();
    const rows = assignmentRows();
    expect(rows.map((row) => row.querySelector(".name")!.textContent)).toEqual(["While loops", "Strings", "For LOOPS"]);
    expect(rows[0]!.title).toBe("While loops — Completed with 8 out of 10 points.");
    expect(rows[0]!.querySelector(".pill")!.className).toBe("pill is-success");
    expect(rows[1]!.querySelector("svg text")!.textContent).toBe("J");
    fireEvent.click(rows[1]!);
    expect(props.onOpen).toHaveBeenCalledWith({ kind: "assignment", id: "a2" });
  });

  it("searches only the names, in any case, with the filter's blanks cut", () => {
    setup({ filter: "  LOOP " });
    expect(assignmentRows().map((row) => row.querySelector(".name")!.textContent)).toEqual([
      "While loops",
      "For LOOPS",
    ]);
    cleanup();
    setup({ filter: "Loopwell" });
    expect(assignmentRows()).toEqual([]);
    expect(emptyTexts()[0]).toBe("No assignment matches that.");
  });

  it.each([
    [
      { isSignedIn: false },
      "Sign in to bring your assignments onto this computer. Switch back to a local workspace anytime from the workspace menu.",
    ],
    [{ assignments: [] }, "Nothing synced yet. Use Sync in your account menu when you are online."],
    [
      { assignments: [], isTeacher: true },
      "Assignments are the work you set for students. They appear here for the students you assign them to.",
    ],
    [{ isTeacher: true, filter: "zzz" }, "No assignment matches that."],
  ])("says %j in one line", (fields, text) => {
    setup({ remoteSection: "assignments", ...fields });
    expect(emptyTexts()).toEqual([text]);
  });

  it("asks to sign in for the workspaces while signed out", () => {
    setup({ remoteSection: "workspaces", isSignedIn: false });
    expect(emptyTexts()).toEqual(["Sign in to browse your workspaces."]);
    expect(document.querySelector(".remote-workspace-explorer")).toBeNull();
  });

  it.each<[FileRef | null, boolean]>([
    [{ kind: "assignment", id: "a2" }, true],
    [{ kind: "project", projectId: "a2", nodeId: "a2" }, false],
    [{ kind: "local", root: "a2", relative: "a2" }, false],
    [null, false],
  ])("highlights the row for the active %j: %s", (active, highlighted) => {
    setup({ active });
    expect(assignmentRows()[1]!.className).toBe(highlighted ? "tree-row is-active" : "tree-row");
  });

  it("drops a group's content while it is collapsed, so the workspaces explorer starts afresh", () => {
    setup();
    const workspacesHead = screen.getByRole("button", { name: "My workspaces" });
    fireEvent.click(screen.getByTitle("Sandbox — drag to download"));
    expect(screen.queryByText("a.py")).toBeNull();
    fireEvent.click(workspacesHead);
    expect(document.querySelector(".remote-workspace-explorer")).toBeNull();
    expect(workspacesHead.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(workspacesHead);
    expect(screen.getByText("a.py")).toBeTruthy();
  });

  it("starts a group open again when it returns to the panel", () => {
    const { rerender } = setup();
    fireEvent.click(screen.getByRole("button", { name: "Assignments" }));
    expect(assignmentRows()).toEqual([]);
    rerender({ remoteSection: "workspaces" });
    rerender({ remoteSection: "all" });
    expect(assignmentRows()).toHaveLength(3);
  });
});
