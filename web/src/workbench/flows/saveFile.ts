// Where an open file's text goes when it is saved, by the kind of its reference.
import type { OpenFile } from "../../editor/groups";
import { writeLocalFile } from "../../host/files";
import { saveProjectNodeContent } from "../../services/apiClient";
import { nowIso } from "../../services/clock";
import { randomUuid } from "../../services/installRecord";
import {
  deletePushedProjectSave,
  enqueueOutboundSubmission,
  saveCachedNodeContent,
  saveWorkspaceFile,
  type Role,
} from "../../services/offlineStore";

export interface SaveContext {
  /** The role of the latest signed-in account, or null. */
  role: () => Role | null;
  online: () => boolean;
  /** A workspace file's text reached the cache: the workbench's copy of the node takes it. */
  onProjectSaved: (projectId: string, nodeId: string, content: string) => void;
}

/** Stores the file; rejects when the text did not reach its first store (the cache or the disk). */
export async function saveFile(file: OpenFile, context: SaveContext): Promise<void> {
  const ref = file.ref;
  if (ref.kind === "local") {
    await writeLocalFile(ref.root, ref.relative, file.content);
    return;
  }
  if (ref.kind === "assignment") {
    await saveWorkspaceFile(ref.id, file.name, file.content);
    if (context.role() === "student") {
      await enqueueOutboundSubmission({
        id: randomUuid(),
        kind: "workspace",
        assignmentId: ref.id,
        idempotencyKey: randomUuid(),
        fileName: file.name,
        fileContent: file.content,
        fileLanguage: file.language,
        localPoints: null,
        localAvailable: null,
        createdAt: nowIso(),
      });
    }
    return;
  }
  await saveCachedNodeContent(ref.projectId, ref.nodeId, file.content);
  if (context.online()) {
    try {
      await saveProjectNodeContent(ref.projectId, ref.nodeId, file.content);
      // Only the record of this very text goes: a newer text saved meanwhile keeps waiting to be sent.
      await deletePushedProjectSave(ref.nodeId, file.content);
    } catch {
      // The waiting record stays; the next refresh of the workspaces sends it.
    }
  }
  context.onProjectSaved(ref.projectId, ref.nodeId, file.content);
}
