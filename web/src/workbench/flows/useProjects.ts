// The signed-in user's online workspaces: refreshing the list and the explorer's handlers. Each handler
// asks the service first and changes the cache and the state only after the service accepted.
import { useCallback } from "react";
import type { EntryKind, ExternalProjectEntry } from "../../base/nativeRecords";
import { starterContent } from "../../base/starterContent";
import type { FileRef } from "../../editor/groups";
import { message } from "../../host/dialog";
import {
  createProject,
  createProjectNode,
  deleteProjectNode,
  moveProjectNode,
  renameProjectNode,
  userErrorText,
  type NewProjectNode,
} from "../../services/apiClient";
import {
  cacheProject,
  cacheProjectNode,
  deleteCachedNodes,
  listCachedProjects,
  moveCachedNode,
  renameCachedNode,
  type Project,
  type ProjectNode,
} from "../../services/offlineStore";
import { refreshProjects } from "../../services/syncEngine";
import type { WorkbenchData } from "../state/workbenchStore";
import { nodeDescendants } from "./projectNodes";
import type { EditorFiles } from "./useEditorFiles";

type Language = "python" | "java" | null;

export function useProjects(data: WorkbenchData, files: EditorFiles) {
  const { getState, setProjects, setProjectsLoading, setProjectsError } = data;

  const loadProjects = useCallback(async () => {
    setProjectsLoading(true);
    setProjectsError(null);
    try {
      setProjects(await listCachedProjects());
      if (!getState().online) return;
      try {
        setProjects(await refreshProjects());
      } catch (error) {
        if (getState().projects.length === 0) setProjectsError(userErrorText(error, "Could not load workspaces."));
      }
    } catch {
      // A failing cache read keeps the list as it was.
    } finally {
      setProjectsLoading(false);
    }
  }, [getState, setProjects, setProjectsError, setProjectsLoading]);

  /** Runs a handler; a failure is shown in a message dialog with its fallback sentence. */
  const attempt = useCallback(async (fallback: string, steps: () => Promise<void>): Promise<boolean> => {
    try {
      await steps();
      return true;
    } catch (error) {
      await message(userErrorText(error, fallback), { kind: "error" }).catch(() => undefined);
      return false;
    }
  }, []);

  const changeNodes = useCallback(
    (projectId: string, change: (nodes: ProjectNode[]) => ProjectNode[]) =>
      setProjects((list) => list.map((p) => (p.id === projectId ? { ...p, files: change(p.files) } : p))),
    [setProjects],
  );

  const addNode = useCallback(
    async (project: Project, node: NewProjectNode) => {
      const created = await createProjectNode(project.id, node);
      await cacheProjectNode(created);
      changeNodes(project.id, (nodes) => [...nodes, created]);
      return created;
    },
    [changeNodes],
  );

  const onCreateProject = useCallback(
    (name: string) =>
      attempt("Could not create the workspace.", async () => {
        const project = await createProject(name);
        await cacheProject(project);
        setProjects((list) => [...list, project]);
      }),
    [attempt, setProjects],
  );

  const onCreateProjectNode = useCallback(
    (project: Project, parentId: string | null, type: EntryKind, language: Language, name: string) =>
      attempt("Could not create the item.", async () => {
        const node: NewProjectNode = { parentId, type, name, language };
        if (type === "file" && language) node.content = starterContent(language, name);
        const created = await addNode(project, node);
        if (created.type !== "file" || (created.language !== "python" && created.language !== "java")) return;
        files.addOpenFile({
          ref: { kind: "project", projectId: project.id, nodeId: created.id },
          name: created.name,
          language: created.language,
          content: created.content ?? "",
          stdin: "",
          readOnly: false,
          context: project.name,
          task: null,
        });
      }),
    [addNode, attempt, files],
  );

  const onDuplicateProjectNode = useCallback(
    async (project: Project, node: ProjectNode, name: string) => {
      if (node.type !== "file" || !node.language) return false;
      return attempt("Could not duplicate the file.", async () => {
        await addNode(project, {
          parentId: node.parentId,
          type: "file",
          name,
          language: node.language,
          content: node.content ?? "",
        });
      });
    },
    [addNode, attempt],
  );

  const onImportProjectEntries = useCallback(
    async (project: Project, parentId: string | null, entries: ExternalProjectEntry[]) => {
      const folders = new Map<string, string>();
      await attempt("Could not upload the dropped items.", async () => {
        for (const entry of entries) {
          const slash = entry.relative.lastIndexOf("/");
          const parentPath = slash < 0 ? null : entry.relative.slice(0, slash);
          const parent = parentPath === null ? parentId : folders.get(parentPath);
          if (parent === undefined) continue;
          const isFile = entry.kind === "file";
          const node: NewProjectNode = {
            parentId: parent,
            type: entry.kind,
            name: entry.name,
            language: isFile
              ? (entry.language ?? (entry.name.toLowerCase().endsWith(".java") ? "java" : "python"))
              : null,
          };
          if (isFile) node.content = entry.content ?? "";
          const created = await addNode(project, node);
          if (!isFile) folders.set(entry.relative, created.id);
        }
      });
    },
    [addNode, attempt],
  );

  const onRenameProjectNode = useCallback(
    (project: Project, node: ProjectNode, name: string) =>
      attempt("Could not rename the item.", async () => {
        await renameProjectNode(project.id, node.id, name);
        await renameCachedNode(node.id, name);
        changeNodes(project.id, (nodes) => nodes.map((n) => (n.id === node.id ? { ...n, name } : n)));
        files.setOpenFiles((list) =>
          list.map((f) =>
            f.ref.kind === "project" && f.ref.projectId === project.id && f.ref.nodeId === node.id ? { ...f, name } : f,
          ),
        );
      }),
    [attempt, changeNodes, files],
  );

  const onMoveProjectNode = useCallback(
    (project: Project, node: ProjectNode, parentId: string | null) =>
      attempt("Could not move the item.", async () => {
        await moveProjectNode(project.id, node.id, parentId);
        await moveCachedNode(node.id, parentId);
        changeNodes(project.id, (nodes) => nodes.map((n) => (n.id === node.id ? { ...n, parentId } : n)));
      }),
    [attempt, changeNodes],
  );

  const onDeleteProjectNode = useCallback(
    (project: Project, node: ProjectNode) =>
      attempt("Could not delete the item.", async () => {
        await deleteProjectNode(project.id, node.id);
        const current = getState().projects.find((p) => p.id === project.id) ?? project;
        const gone = nodeDescendants(current.files, node.id);
        await deleteCachedNodes([...gone]);
        const deleted = (ref: FileRef) =>
          ref.kind === "project" && ref.projectId === project.id && gone.has(ref.nodeId);
        files.forgetFiles(deleted);
        changeNodes(project.id, (nodes) => nodes.filter((n) => !gone.has(n.id)));
      }),
    [attempt, changeNodes, files, getState],
  );

  return {
    loadProjects,
    onCreateProject,
    onCreateProjectNode,
    onDuplicateProjectNode,
    onImportProjectEntries,
    onRenameProjectNode,
    onMoveProjectNode,
    onDeleteProjectNode,
  };
}
