// A plain stand-in for the editor group view: a tab strip and a text area for the active file, with the
// properties the group view takes, so that the real view can take its place.
import type { FilePreview } from "../../host/preview";
import { fileKey, sameFileRef, type EditorGroup, type FileRef, type GroupId, type OpenFile } from "../../editor/groups";
import type { EditorNotice } from "../flows/fileRecords";
import type { SaveStatus } from "../state/saveQueue";

export interface EditorGroupStandinProps {
  groupId: GroupId;
  group: EditorGroup;
  files: readonly OpenFile[];
  saveStatus: Readonly<Record<string, SaveStatus>>;
  isFocused: boolean;
  filePreview: FilePreview | null;
  editorNotice: EditorNotice | null;
  runtime: string | null;
  canRun: boolean;
  running: boolean;
  canPair: boolean;
  pairing: boolean;
  onSelect: (ref: FileRef) => void;
  onClose: (ref: FileRef) => void;
  onChange: (ref: FileRef, changes: { content: string }) => void;
  onRun: (() => void) | null;
  onPair: (() => void) | null;
  onFocus: () => void;
  onCloseAuxiliaryTab: () => void;
}

export function EditorGroupStandin(props: EditorGroupStandinProps) {
  const { group, files, saveStatus, groupId } = props;
  const active = files.find((f) => sameFileRef(f.ref, group.active)) ?? null;
  const status = active ? saveStatus[fileKey(active.ref)] : undefined;
  const auxiliary = !active ? (props.filePreview ?? props.editorNotice) : null;
  return (
    <section
      className={`card editor-main${props.isFocused ? " is-focused" : ""}`}
      data-editor-group={groupId}
      onPointerDownCapture={props.onFocus}
    >
      <div className="editor-tabs" role="tablist">
        {group.tabs.map((ref) => {
          const file = files.find((f) => sameFileRef(f.ref, ref));
          const name = file?.name ?? fileKey(ref);
          const dirty = saveStatus[fileKey(ref)]?.saved === false;
          const isActive = sameFileRef(ref, group.active);
          return (
            <div
              key={fileKey(ref)}
              className={`editor-tab${isActive ? " is-active" : ""}${dirty ? " is-dirty" : ""}`}
              data-file-key={fileKey(ref)}
            >
              <button type="button" role="tab" aria-selected={isActive} onClick={() => props.onSelect(ref)}>
                {name}
                {dirty ? (
                  <span className="editor-tab-dirty" aria-label="unsaved">
                    {" "}
                    ●
                  </span>
                ) : null}
              </button>
              <button
                type="button"
                className="editor-tab-close"
                aria-label={`Close ${name}`}
                onClick={() => props.onClose(ref)}
              >
                ×
              </button>
            </div>
          );
        })}
        {auxiliary ? (
          <div className="editor-tab is-active">
            <span>{auxiliary.name}</span>
            <button
              type="button"
              className="editor-tab-close"
              aria-label={`Close ${auxiliary.name}`}
              onClick={props.onCloseAuxiliaryTab}
            >
              ×
            </button>
          </div>
        ) : null}
      </div>
      {active ? (
        <div className="editor-standin">
          <div className="editor-standin-bar">
            <span className="editor-breadcrumb">
              {active.context ? `${active.context} › ` : ""}
              {active.name}
            </span>
            {props.runtime ? <span className="editor-runtime">{props.runtime}</span> : null}
            {props.isFocused && props.onRun ? (
              <button
                type="button"
                className="primary-button"
                disabled={!props.canRun || props.running}
                onClick={props.onRun}
              >
                {props.running ? "Running…" : "Run"}
              </button>
            ) : null}
            {props.isFocused && props.canPair && props.onPair ? (
              <button type="button" className="ghost-button" disabled={props.pairing} onClick={props.onPair}>
                Work on this together
              </button>
            ) : null}
          </div>
          {status?.failure ? (
            <p className="notice error editor-save-failure" role="alert">
              {`Could not save ${active.name}: ${status.failure}`}
            </p>
          ) : null}
          <textarea
            className="editor-standin-text"
            aria-label={`Editor for ${active.name}`}
            spellCheck={false}
            value={active.content}
            readOnly={active.readOnly}
            onChange={(event) => props.onChange(active.ref, { content: event.target.value })}
          />
        </div>
      ) : props.editorNotice && !props.filePreview ? (
        <div className="editor-notice">
          <h2>{props.editorNotice.title}</h2>
          <p>{props.editorNotice.message}</p>
        </div>
      ) : props.filePreview ? (
        <div className="editor-notice">
          <p>{`${props.filePreview.name} (${props.filePreview.kind})`}</p>
        </div>
      ) : (
        <div className="editor-empty">
          <p>Open a file from the explorer to start.</p>
        </div>
      )}
    </section>
  );
}
