// Online workspace items carried to and from other programs: files dropped on the window read as
// project entries, and items written out for a drag.
import type { ExternalProjectEntry, WorkspaceExportEntry } from "../base/nativeRecords";
import { invoke } from "./runtime";

/** Reads the .py and .java files (and their folders) of dropped files and folders (absolute paths). */
export const readExternalProjectEntries = (sources: string[]) =>
  invoke<ExternalProjectEntry[]>("read_external_project_entries", { sources });

/** Writes the items into a fresh folder for a drag; answers the absolute path of the top item. */
export const prepareWorkspaceDrag = (entries: WorkspaceExportEntry[]) =>
  invoke<string>("prepare_workspace_drag", { entries });
