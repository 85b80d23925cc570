import { useEffect, useRef } from "react";
import type { Project } from "../services/offlineStore";

/** The create dialog's fields: what is made, its name, and for files and folders the workspace. */
export interface CreateItemState {
  kind: "workspace" | "file" | "folder";
  name: string;
  /** Files only. */
  language?: "python" | "java";
  /** Files and folders: the workspace to create in. */
  projectId?: string;
}

const titles = { workspace: "New workspace", file: "New file", folder: "New folder" } as const;

/** Switching the language renames the starter name, and only that one. */
function nameForLanguage(name: string, language: "python" | "java"): string {
  if (name !== "main.py" && name !== "Main.java") return name;
  return language === "java" ? "Main.java" : "main.py";
}

export interface CreateItemDialogProps {
  dialog: CreateItemState;
  projects: Project[];
  onChange: (next: CreateItemState) => void;
  onClose: () => void;
  onSubmit: () => void;
}

/** Names a new workspace, or a new file or folder at the top level of a chosen workspace. */
export function CreateItemDialog({ dialog, projects, onChange, onClose, onSubmit }: CreateItemDialogProps) {
  const nameField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    nameField.current?.focus();
    nameField.current?.select();
  }, []);
  return (
    <div
      className="project-dialog-backdrop"
      role="presentation"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        className="project-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="create-workspace-item-title"
        onMouseDown={(event) => event.stopPropagation()}
      >
        <h2 id="create-workspace-item-title">{titles[dialog.kind]}</h2>
        {dialog.kind !== "workspace" ? (
          <label className="project-dialog-field">
            <span>Workspace</span>
            <select
              value={dialog.projectId ?? ""}
              onChange={(event) => onChange({ ...dialog, projectId: event.target.value })}
            >
              {projects.map((project) => (
                <option key={project.id} value={project.id}>
                  {project.name}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        {dialog.kind === "file" ? (
          <label className="project-dialog-field">
            <span>Language</span>
            <select
              value={dialog.language ?? "python"}
              onChange={(event) => {
                const language = event.target.value === "java" ? "java" : "python";
                onChange({ ...dialog, language, name: nameForLanguage(dialog.name, language) });
              }}
            >
              <option value="python">Python</option>
              <option value="java">Java</option>
            </select>
          </label>
        ) : null}
        <label className="project-dialog-field">
          <span>Name</span>
          <input
            ref={nameField}
            value={dialog.name}
            maxLength={dialog.kind === "workspace" ? 160 : 120}
            spellCheck={false}
            onChange={(event) => onChange({ ...dialog, name: event.target.value })}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                onSubmit();
              } else if (event.key === "Escape") {
                event.preventDefault();
                onClose();
              }
            }}
          />
        </label>
        <div className="project-dialog-actions">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="is-primary" disabled={dialog.name.trim() === ""} onClick={onSubmit}>
            Create
          </button>
        </div>
      </div>
    </div>
  );
}
