import { useEffect, useMemo, useRef, useState } from "react";
import type { Project, ProjectNode } from "../services/offlineStore";
import { usePopupDismiss } from "../ui/popup";
import { projectNodePath, projectSubtreeIds } from "./projectNames";

export interface MoveNodeDialogProps {
  project: Project;
  node: ProjectNode;
  onClose: () => void;
  /** The chosen folder's id, or null for the workspace's top level; the caller closes the dialog. */
  onMove: (parentId: string | null) => Promise<unknown>;
}

/** Picks a new parent folder for a node among the workspace's folders outside the node itself. */
export function MoveNodeDialog({ project, node, onClose, onMove }: MoveNodeDialogProps) {
  const current = node.parentId ?? "";
  const [destination, setDestination] = useState(current);
  const [moving, setMoving] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const folders = useMemo(() => {
    const excluded = projectSubtreeIds(project.files, node.id);
    return project.files
      .filter((candidate) => candidate.type === "folder" && !excluded.has(candidate.id))
      .map((folder) => ({ id: folder.id, path: projectNodePath(project.files, folder.id) }))
      .sort((a, b) => a.path.localeCompare(b.path));
  }, [project.files, node.id]);

  // Escape, or a press outside the dialog (on its backdrop), cancels.
  const dialog = useRef<HTMLDivElement>(null);
  usePopupDismiss(dialog, onClose);

  // Held from the press itself, so that a second click before the next render starts no second move.
  const running = useRef(false);
  const move = () => {
    if (running.current) return;
    running.current = true;
    setMoving(true);
    void onMove(destination === "" ? null : destination)
      .catch(() => undefined)
      .finally(() => {
        running.current = false;
        if (mounted.current) setMoving(false);
      });
  };

  return (
    <div className="project-dialog-backdrop" role="presentation">
      <div ref={dialog} className="project-dialog" role="dialog" aria-modal="true" aria-labelledby="move-node-title">
        <h2 id="move-node-title">Move {node.name}</h2>
        <label className="project-dialog-field">
          <span>Destination</span>
          <select value={destination} onChange={(event) => setDestination(event.target.value)}>
            <option value="">Workspace root</option>
            {folders.map((folder) => (
              <option key={folder.id} value={folder.id}>
                {folder.path}
              </option>
            ))}
          </select>
        </label>
        <div className="project-dialog-actions">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="is-primary" disabled={moving || destination === current} onClick={move}>
            {moving ? "Moving…" : "Move"}
          </button>
        </div>
      </div>
    </div>
  );
}
