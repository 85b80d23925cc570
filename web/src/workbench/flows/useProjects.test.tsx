import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ExternalProjectEntry } from "../../base/nativeRecords";
import type { Project, ProjectNode } from "../../services/offlineStore";
import { usePanels } from "../state/usePanels";
import { useWorkbenchStore } from "../state/workbenchStore";
import { useEditorFiles } from "./useEditorFiles";
import { useProjects } from "./useProjects";

const service = vi.hoisted(() => ({
  created: [] as { parentId: string | null; name: string; type: string }[],
  failOn: null as string | null,
  messages: [] as string[],
  deletedFromCache: [] as string[][],
}));

vi.mock("../../editor/models", () => ({ disposeFileModel: () => undefined }));
vi.mock("../../host/dialog", () => ({ message: (text: string) => Promise.resolve(void service.messages.push(text)) }));
vi.mock("../../services/apiClient", async (original) => ({
  ...(await original<typeof import("../../services/apiClient")>()),
  createProjectNode: (projectId: string, node: { parentId: string | null; name: string; type: string }) => {
    if (node.name === service.failOn) return Promise.reject(new Error("service said no"));
    service.created.push(node);
    return Promise.resolve({ ...node, id: `id-${node.name}`, projectId, content: null, language: null, sortOrder: 0 });
  },
  deleteProjectNode: () => Promise.resolve(),
}));
vi.mock("../../services/offlineStore", async (original) => ({
  ...(await original<typeof import("../../services/offlineStore")>()),
  cacheProjectNode: () => Promise.resolve(),
  deleteCachedNodes: (ids: string[]) => Promise.resolve(void service.deletedFromCache.push([...ids].sort())),
}));

const node = (id: string, parentId: string | null, type: "file" | "folder" = "file"): ProjectNode => ({
  id,
  projectId: "p",
  parentId,
  type,
  name: `${id}.py`,
  content: "text",
  language: type === "file" ? "python" : null,
  sortOrder: 0,
});
const project: Project = {
  id: "p",
  name: "Practice",
  createdAt: "",
  updatedAt: "",
  files: [node("dir", null, "folder"), node("inner", "dir"), node("top", null)],
};
const entry = (relative: string, kind: "file" | "folder"): ExternalProjectEntry => ({
  relative,
  name: relative.split("/").pop()!,
  kind,
  content: kind === "file" ? "x" : null,
  language: null,
});

function mount() {
  return renderHook(() => {
    const data = useWorkbenchStore();
    const files = useEditorFiles(data, usePanels());
    return { data, files, projects: useProjects(data, files) };
  });
}

beforeEach(() => {
  service.created.length = 0;
  service.messages.length = 0;
  service.deletedFromCache.length = 0;
  service.failOn = null;
});

describe("importing dropped items", () => {
  it("creates folders before their contents and stops at the first failure, keeping what was made", async () => {
    const hook = mount();
    act(() => hook.result.current.data.setProjects([project]));
    service.failOn = "b.py";
    const entries = [
      entry("lib", "folder"),
      entry("lib/a.py", "file"),
      entry("gone/c.py", "file"),
      entry("b.py", "file"),
      entry("d.py", "file"),
    ];
    await act(() => hook.result.current.projects.onImportProjectEntries(project, null, entries));
    expect(service.created.map((n) => [n.name, n.parentId])).toEqual([
      ["lib", null],
      ["a.py", "id-lib"],
    ]);
    expect(service.messages).toEqual(["Could not upload the dropped items. service said no"]);
    expect(hook.result.current.data.projects[0]!.files.map((n) => n.id)).toContain("id-a.py");
  });
});

describe("deleting a workspace folder", () => {
  it("closes every open file below it without saving and removes the nodes", async () => {
    const hook = mount();
    act(() => hook.result.current.data.setProjects([project]));
    const inner = { kind: "project" as const, projectId: "p", nodeId: "inner" };
    const top = { kind: "project" as const, projectId: "p", nodeId: "top" };
    await act(() => hook.result.current.files.openFile(inner));
    await act(() => hook.result.current.files.openFile(top));
    act(() => hook.result.current.files.changeFile(inner, () => "typed"));
    await act(() => hook.result.current.projects.onDeleteProjectNode(project, project.files[0]!));
    expect(service.deletedFromCache).toEqual([["dir", "inner"]]);
    expect(hook.result.current.files.openFiles.map((f) => f.ref)).toEqual([top]);
    expect(hook.result.current.files.editorGroups.primary.tabs).toEqual([top]);
    expect(hook.result.current.data.projects[0]!.files.map((n) => n.id)).toEqual(["top"]);
    expect(hook.result.current.files.queue.keys()).not.toContain("project:p:inner");
  });
});
