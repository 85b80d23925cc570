// Drags out of the explorers to other programs: the drag image, and online workspace items written out
// as real files first.
import { prepareWorkspaceDrag } from "../host/droppedProjects";
import type { Project, ProjectNode } from "../services/offlineStore";
import { nodeExportEntries, workspaceExportEntries } from "./projectNames";

/**
 * Writes the node (null: the whole workspace) into a fresh temporary folder; answers the absolute path
 * of its top item. Fails with the native side's text.
 */
export function prepareProjectDrag(project: Project, node: ProjectNode | null): Promise<string> {
  const entries = node ? nodeExportEntries(project.files, node) : workspaceExportEntries(project);
  return prepareWorkspaceDrag(entries);
}

/** A fully transparent 1 × 1 PNG: the drag shows the system's file icon, not a picture of ours. */
export const DRAG_IMAGE =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII=";
