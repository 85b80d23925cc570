// One editor group on screen: its tab strip with the tools, then the code editor of the active file,
// a document preview, a notice, or the empty content. Everything comes in as inputs; the user's actions
// go out through the callbacks. The only state of its own is the tab context menu.
import { lazy, Suspense, useEffect, useRef, useState, type ReactNode } from "react";
import { failureText } from "../base/failureText";
import type { FilePreview } from "../host/preview";
import { openLocalFileExternally } from "../host/handoff";
import { FilePreviewView } from "../previews/FilePreviewView";
import { FileTypeIcon, LanguageBadge } from "../ui/badges";
import { ChevronDownIcon, CloseIcon, PeopleIcon, PlayIcon, SplitDownIcon, SplitRightIcon } from "../ui/icons";
import { usePopupDismiss } from "../ui/popup";
import type { CodeEditorInstance, CursorPosition, RevealRequest } from "./CodeEditor";
import { openExternallyLabel, type EditorNotice } from "./editorNotice";
import { fileKey, fileOriginClass, fileOriginLabel, type FileRef, type GroupId, type OpenFile } from "./groups";
import type { Problem } from "./syntaxCheck";
import { TypedAhead, TypedAheadHost } from "./typedAhead";

// The code editor (Monaco) is the heaviest part of the interface: the workbench shows without it, and
// loads it ahead once its first screen is up (`preloadCodeEditor`), or else when the first file opens.
type CodeEditorModule = { default: typeof import("./CodeEditor").CodeEditor };
let codeEditorLoading: Promise<CodeEditorModule> | null = null;
let codeEditorLoaded: CodeEditorModule | null = null;
function loadCodeEditor(): Promise<CodeEditorModule> {
  codeEditorLoading ??= import("./CodeEditor").then(
    (module) => (codeEditorLoaded = { default: module.CodeEditor }),
    (failure: unknown) => {
      codeEditorLoading = null; // the next file to open tries again
      throw failure;
    },
  );
  return codeEditorLoading;
}
/** Loads the code editor's code ahead of the first file, so that the file opens straight into an editor. */
export const preloadCodeEditor = (): Promise<void> => loadCodeEditor().then(() => undefined);
// Once loaded, an editor is made in the render that shows its file: the loaded code is handed over at
// once (React takes a thenable that answers in its `then` as settled) rather than in a later turn.
const CodeEditor = lazy(() => {
  const loaded = codeEditorLoaded;
  if (!loaded) return loadCodeEditor();
  const settled = { then: (take: (module: CodeEditorModule) => void) => take(loaded) };
  return settled as unknown as Promise<CodeEditorModule>;
});

export interface EditorGroupViewProps {
  groupId: GroupId;
  files: readonly OpenFile[];
  active: FileRef | null;
  activeFile: OpenFile | null;
  auxiliaryTab: FilePreview | EditorNotice | null;
  saved: Readonly<Record<string, boolean>>;
  runtime: string | null;
  runtimeMissing: boolean;
  canRun: boolean;
  running: boolean;
  canPair: boolean;
  pairing: boolean;
  canSplit: boolean;
  splitOrientation: "vertical" | "horizontal" | null;
  isFocused: boolean;
  /** A file is being read for this group: what is typed into it meanwhile is kept for that file. */
  opening?: boolean;
  emptyContent: ReactNode;
  filePreview: FilePreview | null;
  editorNotice: EditorNotice | null;
  pythonPath: string | null;
  problems: readonly Problem[];
  revealAt: RevealRequest | null;
  onFocus: () => void;
  onSelect: (ref: FileRef) => void;
  onClose: (ref: FileRef) => void;
  onCloseAuxiliaryTab: () => void;
  onRun: () => void;
  onPair: () => void;
  onSplitRight: (ref?: FileRef) => void;
  onSplitDown: (ref?: FileRef) => void;
  /** An edit of the shown file; `read` gives its whole text. */
  onChange: (ref: FileRef, read: () => string) => void;
  onCursorMove: (position: CursorPosition) => void;
  onReady: (instance: CodeEditorInstance) => void;
  onNoticeChange: (notice: EditorNotice) => void;
  /** Another program changed the shown file on disk while typing here waited to be saved. */
  diskConflict?: boolean;
  /** The student's answer to that change: write the typing over it, or take the file on disk. */
  onDiskConflict?: (keep: "typed" | "disk") => void;
}

const tabTooltip = (name: string, context: string | null) => (context ? `${context} — ${name}` : name);

type TabMenu = { x: number; y: number; ref: FileRef } | null;

export interface EditorTabStripProps {
  files: readonly OpenFile[];
  active: FileRef | null;
  auxiliaryTab: { name: string; context: string | null } | null;
  saved: Readonly<Record<string, boolean>>;
  runtime: string | null;
  runtimeMissing: boolean;
  canRun: boolean;
  running: boolean;
  canPair: boolean;
  pairing: boolean;
  canSplit: boolean;
  splitOrientation: "vertical" | "horizontal" | null;
  isFocused: boolean;
  onSelect: (ref: FileRef) => void;
  onClose: (ref: FileRef) => void;
  onCloseAuxiliaryTab: () => void;
  onRun: () => void;
  onPair: () => void;
  onSplitRight: () => void;
  onSplitDown: () => void;
  onContextSplitRight: (ref: FileRef) => void;
  onContextSplitDown: (ref: FileRef) => void;
}

export function EditorTabStrip(props: EditorTabStripProps) {
  const { files, active, auxiliaryTab, saved, runtime, isFocused, splitOrientation } = props;
  const [menu, setMenu] = useState<TabMenu>(null);
  const menuElement = useRef<HTMLDivElement>(null);
  const tabList = useRef<HTMLDivElement>(null);
  const activeKey = active ? fileKey(active) : null;
  const menuOpen = menu !== null;
  const auxiliaryName = auxiliaryTab?.name ?? null;

  // The strip scrolls when the tabs do not fit: the tab being worked on stays in view, also when the
  // strip narrows (a panel opening beside the editor).
  useEffect(() => {
    const list = tabList.current;
    if (!list) return;
    const reveal = () =>
      list.querySelector(".tab.is-active")?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
    reveal();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(reveal);
    observer.observe(list);
    return () => observer.disconnect();
  }, [activeKey, auxiliaryName, files.length]);

  // While the menu is open: a press outside it, any key, losing the focus or a resize closes it.
  usePopupDismiss(menuElement, () => setMenu(null), { open: menuOpen, keys: "any", closeOnLeave: true });

  const choose = (action: (ref: FileRef) => void) => {
    if (!menu) return;
    setMenu(null);
    action(menu.ref);
  };

  return (
    <div className="tab-strip">
      <div ref={tabList} className="tab-scroll" role="tablist" aria-label="Open files">
        {files.map((file) => {
          const key = fileKey(file.ref);
          const isActive = key === activeKey;
          const isDirty = saved[key] === false;
          const classes = ["tab", fileOriginClass(file.ref), isActive && "is-active", isDirty && "is-dirty"];
          return (
            <button
              key={key}
              type="button"
              role="tab"
              aria-selected={isActive}
              className={classes.filter(Boolean).join(" ")}
              title={tabTooltip(file.name, file.context)}
              onClick={() => props.onSelect(file.ref)}
              onAuxClick={(event) => {
                if (event.button === 1) props.onClose(file.ref);
              }}
              onMouseDown={(event) => {
                if (event.button === 1) event.preventDefault();
              }}
              onContextMenu={(event) => {
                event.preventDefault();
                setMenu({ x: event.clientX, y: event.clientY, ref: file.ref });
              }}
            >
              <LanguageBadge language={file.language} size={14} />
              <span className="label">{file.name}</span>
              <span
                className="close"
                role="button"
                tabIndex={-1}
                aria-label={`Close ${file.name}`}
                onClick={(event) => {
                  event.stopPropagation();
                  props.onClose(file.ref);
                }}
              >
                {isDirty ? <span className="dot" /> : <CloseIcon size={13} />}
              </span>
            </button>
          );
        })}
        {auxiliaryTab && (
          <button
            type="button"
            role="tab"
            aria-selected
            className="tab is-active"
            title={tabTooltip(auxiliaryTab.name, auxiliaryTab.context)}
          >
            <FileTypeIcon fileName={auxiliaryTab.name} size={14} />
            <span className="label">{auxiliaryTab.name}</span>
            <span
              className="close"
              role="button"
              tabIndex={-1}
              aria-label={`Close ${auxiliaryTab.name}`}
              onClick={(event) => {
                event.stopPropagation();
                props.onCloseAuxiliaryTab();
              }}
            >
              <CloseIcon size={13} />
            </span>
          </button>
        )}
      </div>
      <div className="tab-tools">
        <button
          type="button"
          className={`icon-button${splitOrientation === "vertical" ? " is-active" : ""}`}
          title="Split editor right (Ctrl+\)"
          aria-label="Split editor right"
          disabled={!props.canSplit}
          onClick={() => props.onSplitRight()}
        >
          <SplitRightIcon size={16} />
        </button>
        <button
          type="button"
          className={`icon-button${splitOrientation === "horizontal" ? " is-active" : ""}`}
          title="Split editor down (Ctrl+Shift+\)"
          aria-label="Split editor down"
          disabled={!props.canSplit}
          onClick={() => props.onSplitDown()}
        >
          <SplitDownIcon size={16} />
        </button>
        {isFocused && active && props.canPair && (
          <button
            type="button"
            className="icon-button"
            title="Work on this file with somebody else, in the browser"
            aria-label="Work on this together"
            disabled={props.pairing}
            onClick={props.onPair}
          >
            <PeopleIcon size={16} />
          </button>
        )}
        {isFocused && active && (
          <button
            type="button"
            className="run-button"
            title="Run this file on this computer (Ctrl+Enter)"
            disabled={!props.canRun || props.running}
            onClick={props.onRun}
          >
            <PlayIcon size={14} />
            {props.running ? "Running…" : "Run"}
            <ChevronDownIcon size={13} />
          </button>
        )}
        {runtime !== null && (
          <span className={`runtime-chip${props.runtimeMissing ? " is-missing" : ""}`}>{runtime}</span>
        )}
      </div>
      {menu && (
        <div
          ref={menuElement}
          role="menu"
          className="menu-bar-dropdown tab-context-menu"
          style={{ left: menu.x, top: menu.y }}
        >
          <button type="button" role="menuitem" onClick={() => choose(props.onContextSplitRight)}>
            <span>Split Right</span>
            <kbd>Ctrl+\</kbd>
          </button>
          <button type="button" role="menuitem" onClick={() => choose(props.onContextSplitDown)}>
            <span>Split Down</span>
            <kbd>Ctrl+Shift+\</kbd>
          </button>
          <div className="menu-bar-separator" role="separator" />
          <button type="button" role="menuitem" onClick={() => choose(props.onClose)}>
            <span>Close</span>
            <kbd>Ctrl+W</kbd>
          </button>
        </div>
      )}
    </div>
  );
}

function NoticeView({ notice, onNoticeChange }: { notice: EditorNotice; onNoticeChange: (n: EditorNotice) => void }) {
  const { externalFile, openLabel } = notice;
  return (
    <div className="editor-file-notice">
      <FileTypeIcon fileName={notice.name} size={40} />
      <h2>{notice.title}</h2>
      <p>{notice.message}</p>
      {externalFile && openLabel && (
        <button
          type="button"
          className="editor-file-open"
          onClick={() => {
            openLocalFileExternally(externalFile.root, externalFile.relative).catch((failure: unknown) =>
              onNoticeChange({ ...notice, title: "Could not open the default app", message: failureText(failure) }),
            );
          }}
        >
          {openLabel}
        </button>
      )}
    </div>
  );
}

export function EditorGroupView(props: EditorGroupViewProps) {
  const { groupId, activeFile, filePreview, editorNotice, isFocused, onNoticeChange } = props;
  const [typedAhead] = useState(() => new TypedAhead());
  const opening = props.opening === true;
  // Keys kept for a file that then did not open (its read failed) have no file to go into.
  useEffect(() => {
    if (!activeFile && !opening) typedAhead.take();
  }, [activeFile, opening, typedAhead]);
  // Nor do those of a group that is gone, and the page's keys are no longer taken for it.
  useEffect(() => () => void typedAhead.take(), [typedAhead]);

  const openPreviewExternally = (preview: FilePreview) => {
    openLocalFileExternally(preview.root, preview.relative).catch((failure: unknown) =>
      onNoticeChange({
        name: preview.name,
        context: preview.context,
        title: "Could not open the default app",
        message: failureText(failure),
        externalFile: { root: preview.root, relative: preview.relative },
        openLabel: openExternallyLabel(preview.name),
      }),
    );
  };

  let content: ReactNode;
  if (activeFile) {
    const ref = activeFile.ref;
    content = (
      <>
        <div className="breadcrumbs">
          <span className={`crumb-origin ${fileOriginClass(ref)}`}>{fileOriginLabel(ref)}</span>
          <span className="sep">›</span>
          {activeFile.context && (
            <>
              <span className="crumb-context">{activeFile.context}</span>
              <span className="sep">›</span>
            </>
          )}
          {activeFile.name}
        </div>
        {props.diskConflict && (
          <div className="editor-disk-conflict" role="alert">
            <p>Another program changed this file on disk. Your typing here is not saved yet.</p>
            <button type="button" onClick={() => props.onDiskConflict?.("typed")}>
              Save my version
            </button>
            <button type="button" onClick={() => props.onDiskConflict?.("disk")}>
              Load the file from disk
            </button>
          </div>
        )}
        <Suspense fallback={<TypedAheadHost store={typedAhead} />}>
          <CodeEditor
            fileKey={fileKey(ref)}
            fileName={activeFile.name}
            language={activeFile.language}
            pythonPath={props.pythonPath}
            localFile={ref.kind === "local" ? { root: ref.root, relative: ref.relative } : null}
            value={activeFile.content}
            problems={props.problems}
            revealAt={props.revealAt}
            readOnly={activeFile.readOnly}
            onChange={(read) => props.onChange(ref, read)}
            onCursorMove={props.onCursorMove}
            onReady={(instance) => {
              typedAhead.handTo(instance);
              props.onReady(instance);
            }}
          />
        </Suspense>
      </>
    );
  } else if (filePreview) {
    content = <FilePreviewView preview={filePreview} onOpenExternal={() => openPreviewExternally(filePreview)} />;
  } else if (editorNotice) {
    content = <NoticeView notice={editorNotice} onNoticeChange={onNoticeChange} />;
  } else if (opening) {
    content = <TypedAheadHost store={typedAhead} />;
  } else {
    content = <div className="editor-empty">{props.emptyContent}</div>;
  }

  return (
    <div
      className={`card editor-main${isFocused ? " is-focused" : ""}`}
      data-editor-group={groupId}
      onPointerDownCapture={props.onFocus}
    >
      <EditorTabStrip
        files={props.files}
        active={props.active}
        auxiliaryTab={props.auxiliaryTab}
        saved={props.saved}
        runtime={props.runtime}
        runtimeMissing={props.runtimeMissing}
        canRun={props.canRun}
        running={props.running}
        canPair={props.canPair}
        pairing={props.pairing}
        canSplit={props.canSplit}
        splitOrientation={props.splitOrientation}
        isFocused={isFocused}
        onSelect={props.onSelect}
        onClose={props.onClose}
        onCloseAuxiliaryTab={props.onCloseAuxiliaryTab}
        onRun={props.onRun}
        onPair={props.onPair}
        onSplitRight={() => props.onSplitRight()}
        onSplitDown={() => props.onSplitDown()}
        onContextSplitRight={(ref) => props.onSplitRight(ref)}
        onContextSplitDown={(ref) => props.onSplitDown(ref)}
      />
      <div className="editor-content">{content}</div>
    </div>
  );
}
