// How an opened file is built from what the workbench knows of it, and the notices shown instead.
import type { LocalEntry } from "../../base/nativeRecords";
import type { EditorNotice } from "../../editor/editorNotice";
import type { EditorLanguage, FileRef, OpenFile } from "../../editor/groups";
import type { CachedAssignment, Project } from "../../services/offlineStore";

export type { EditorNotice };

export const notEditableMessage =
  "This file is not editable text. You can open it with an application installed on your computer.";

export function assignmentFile(assignment: CachedAssignment, saved: string | null): OpenFile {
  return {
    ref: { kind: "assignment", id: assignment.id },
    name: assignment.entryFileName,
    language: assignment.language === "java" ? "java" : "python",
    content: saved ?? assignment.starterContent,
    stdin: "",
    readOnly: false,
    context: assignment.name,
    task: {
      name: assignment.name,
      teacherName: assignment.teacherName,
      totalPoints: assignment.totalPoints,
      instructionsJson: assignment.instructionsJson,
    },
  };
}

/** The open file of a workspace's file node, or null when the workspace or the file node is unknown. */
export function projectFile(projects: readonly Project[], projectId: string, nodeId: string): OpenFile | null {
  const project = projects.find((p) => p.id === projectId);
  const node = project?.files.find((n) => n.id === nodeId && n.type === "file");
  if (!project || !node) return null;
  const language: EditorLanguage =
    node.language === "java" || node.language === "python"
      ? node.language
      : node.name.toLowerCase().endsWith(".java")
        ? "java"
        : "python";
  return {
    ref: { kind: "project", projectId, nodeId },
    name: node.name,
    language,
    content: node.content ?? "",
    stdin: "",
    readOnly: false,
    context: project.name,
    task: null,
  };
}

/** A local file's name: its listing's, else the last segment of its path. */
export function localName(entries: readonly LocalEntry[], relative: string): string {
  const entry = entries.find((e) => e.kind === "file" && e.relative === relative);
  return entry?.name ?? relative.split("/").pop() ?? relative;
}

/** The listing's language, else Java for a name ending in ".java" as written, else Python. */
export function localLanguage(entries: readonly LocalEntry[], relative: string, name: string): EditorLanguage {
  const entry = entries.find((e) => e.kind === "file" && e.relative === relative);
  if (entry?.language) return entry.language;
  return name.endsWith(".java") ? "java" : "python";
}

/** The notice for a local file whose text could not be read. */
export function readFailureNotice(
  ref: { root: string; relative: string },
  name: string,
  context: string,
  failure: string,
  openLabel: string,
): EditorNotice {
  const refused = /not text|too large/.test(failure.toLowerCase());
  return refused
    ? { name, context, title: "Preview unavailable", message: notEditableMessage, externalFile: ref, openLabel }
    : { name, context, title: "Could not open this file", message: failure, externalFile: null, openLabel: null };
}

/** The language a new file gets from its name when none is chosen. */
export function languageFromName(name: string): EditorLanguage | null {
  const lower = name.toLowerCase();
  if (lower.endsWith(".java")) return "java";
  if (lower.endsWith(".py")) return "python";
  return null;
}

/** True when `path` is `prefix` itself or lies inside it. */
export const atOrUnder = (path: string, prefix: string) => path === prefix || path.startsWith(`${prefix}/`);

/** The path moved from `from` to `to`; only for paths at or under `from`. */
export const movedPath = (path: string, from: string, to: string) =>
  path === from ? to : to + path.slice(from.length);

export const isLocalUnder = (ref: FileRef, root: string, prefix: string) =>
  ref.kind === "local" && ref.root === root && atOrUnder(ref.relative, prefix);
