// Open files and editor groups: opening, showing, editing, saving as the user types, closing; splitting,
// joining and focusing the groups.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { baseName } from "../../base/paths";
import { previewKindForName } from "../../base/previewKind";
import {
  activeFileRef,
  clearActiveInGroup,
  closeInGroup,
  fileKey,
  joinGroups,
  openInGroups,
  removeFromGroups,
  sameFileRef,
  splitGroups,
  type FileRef,
  type GroupId,
  type GroupOrientation,
  type OpenFile,
} from "../../editor/groups";
import { openExternallyLabel } from "../../editor/editorNotice";
import { confirm } from "../../host/dialog";
import { readLocalFile, writeLocalFile, type FileStamps } from "../../host/files";
import { loadFilePreview, type FilePreview } from "../../host/preview";
import { onWindowClose } from "../../host/window";
import { loadWorkspaceFile } from "../../services/offlineStore";
import { changedOnDiskFailure, diskChange, DiskTexts, textDigest } from "../state/diskTexts";
import { SaveQueue, type SaveStatus } from "../state/saveQueue";
import { failureText } from "../../base/failureText";
import type { Panels } from "../state/usePanels";
import type { WorkbenchData } from "../state/workbenchStore";
import {
  assignmentFile,
  localLanguage,
  localName,
  projectFile,
  readFailureNotice,
  type EditorNotice,
} from "./fileRecords";
import { saveFile, type SaveContext } from "./saveFile";
import { storeBeforeClose } from "./closeSaves";
import { heldInputPlayed } from "./clicksBehindKeys";

/** Ends a file's editor model; the editor is loaded on demand, so is this. */
export const disposeModel = (key: string) => {
  void import("../../editor/models").then((models) => models.disposeFileModel(key)).catch(() => undefined);
};

/** Shows a text taken from disk in the file's editor model, over the text the model held. */
const showDiskText = (key: string, text: string) => {
  void import("../../editor/models").then((models) => models.takeFileText(key, text)).catch(() => undefined);
};

/**
 * The save queue of open files, storing each by the kind of its reference. A local file is written only
 * while its disk still holds what was last read or written there (the native side looks, in the same step
 * as the write); otherwise `onConflict` hears what the disk holds now and the save fails.
 */
function fileSaveQueue(
  getState: WorkbenchData["getState"],
  setProjects: WorkbenchData["setProjects"],
  setSaveStatus: (change: (map: Record<string, SaveStatus>) => Record<string, SaveStatus>) => void,
  disk: DiskTexts,
  onConflict: (key: string, onDisk: string) => void,
  current: (file: OpenFile) => OpenFile,
): SaveQueue<OpenFile> {
  const context: SaveContext = {
    role: () => getState().account?.role ?? null,
    online: () => getState().online,
    onProjectSaved: (projectId, nodeId, content) =>
      setProjects((list) =>
        list.map((p) =>
          p.id !== projectId ? p : { ...p, files: p.files.map((n) => (n.id === nodeId ? { ...n, content } : n)) },
        ),
      ),
  };
  const write = async (file: OpenFile) => {
    const ref = file.ref;
    if (ref.kind !== "local") return saveFile(file, context);
    const key = fileKey(ref);
    const known = disk.known(key);
    // What the disk holds now when the file is another program's: a file that cannot be read (gone, or
    // its folder gone) has nothing to keep. Nor has a write whose idea of the disk was replaced while it
    // went (the student chose a text meanwhile, or a later save wrote): the next save starts from that.
    const conflict = async () => {
      const onDisk = await readLocalFile(ref.root, ref.relative).catch(() => null);
      return onDisk !== null &&
        known !== undefined &&
        disk.known(key) === known &&
        diskChange(known, onDisk, file.content, false) === "conflict"
        ? onDisk
        : null;
    };
    const expected = known === undefined ? null : await textDigest(known);
    if (known !== undefined && expected === null) {
      // No digest to hand over: a look of our own, a moment before the write.
      const onDisk = await conflict();
      if (onDisk !== null) {
        onConflict(key, onDisk);
        throw new Error(changedOnDiskFailure);
      }
    }
    try {
      await disk.write(key, file.content, () =>
        writeLocalFile(ref.root, ref.relative, file.content, expected ?? undefined),
      );
    } catch (error) {
      if (failureText(error) !== changedOnDiskFailure) throw error;
      const onDisk = await conflict();
      if (onDisk !== null) onConflict(key, onDisk);
      throw new Error(changedOnDiskFailure, { cause: error });
    }
  };
  return new SaveQueue<OpenFile>({
    write,
    current,
    onStatus: (key, status) => setSaveStatus((map) => ({ ...map, [key]: status })),
  });
}

export function useEditorFiles(data: WorkbenchData, panels: Panels) {
  const [filePreview, setFilePreview] = useState<FilePreview | null>(null);
  const [editorNotice, setEditorNotice] = useState<EditorNotice | null>(null);
  const [auxiliaryGroup, setAuxiliaryGroup] = useState<GroupId>("primary");
  // The group a file is being read for, while the read lasts: a press there and the keys after it are kept
  // for the file rather than lost on a group that shows nothing yet.
  const [openingGroup, setOpeningGroup] = useState<GroupId | null>(null);
  const [saveStatus, setSaveStatus] = useState<Record<string, SaveStatus>>({});
  const { setSidePanelVisible, setBottomCollapsed, setBottomTab } = panels;
  const { getState, setProjects, setLocalError } = data;
  const { openFiles, setOpenFiles, editorGroups, setEditorGroups, diskConflicts, setDiskConflicts } = data;

  // Typing touches only the editor: each edited file keeps a reader of its editor's text, read when a
  // save, a run or the syntax check needs the text, and the workbench's copy is brought up to it then.
  const [readers] = useState(() => new Map<string, () => string>());
  const [textListeners] = useState(() => new Set<(key: string) => void>());
  // The file asked for last is the one shown: an open that waited for its text (a read, a preview) while
  // another file was asked for shows nothing when its text comes.
  const latestOpen = useRef(0);
  const withEditorText = useCallback(
    (file: OpenFile): OpenFile => {
      const read = readers.get(fileKey(file.ref));
      let content: string;
      try {
        if (!read) return file;
        content = read();
      } catch {
        return file; // its editor model is gone: the workbench's copy is the text
      }
      setOpenFiles((files) =>
        files.some((f) => sameFileRef(f.ref, file.ref) && f.content !== content)
          ? files.map((f) => (sameFileRef(f.ref, file.ref) ? { ...f, content } : f))
          : files,
      );
      return file.content === content ? file : { ...file, content };
    },
    [readers, setOpenFiles],
  );
  /** Tells `listener` the key of every file whose text changed in an editor; returns its removal. */
  const subscribeTextChanges = useCallback(
    (listener: (key: string) => void) => {
      textListeners.add(listener);
      return () => void textListeners.delete(listener);
    },
    [textListeners],
  );

  // What each open local file held on disk, and the files whose disk changed under typing not saved yet,
  // by key, with the disk's text.
  const [disk] = useState(() => new DiskTexts());
  const setConflict = useCallback(
    (key: string, onDisk: string | null) =>
      setDiskConflicts((map) => {
        if (onDisk !== null) return map[key] === onDisk ? map : { ...map, [key]: onDisk };
        if (!(key in map)) return map;
        const { [key]: _gone, ...rest } = map;
        return rest;
      }),
    [setDiskConflicts],
  );
  const [queue] = useState(() =>
    fileSaveQueue(
      getState,
      setProjects,
      setSaveStatus,
      disk,
      (key, onDisk) => setConflict(key, onDisk),
      withEditorText,
    ),
  );
  useEffect(() => () => queue.dispose(), [queue]);
  // The window goes only once every pending text is stored, or the student chose to lose what was not; keys
  // held back behind a press (see clicksBehindKeys) go into their files first.
  useEffect(
    () =>
      onWindowClose(async () => {
        await heldInputPlayed();
        return storeBeforeClose(queue, {
          nameOf: (key) => getState().openFiles.find((f) => fileKey(f.ref) === key)?.name ?? key,
          ask: (text) => confirm(text, { kind: "warning", okLabel: "Close Anyway", cancelLabel: "Keep Open" }),
        });
      }),
    [queue, getState],
  );

  /** The last file shown, with the element that had the keys then; the workbench keeps the keys off the terminals. */
  const [lastShown, setLastShown] = useState<{ ref: FileRef; keysBefore: Element | null } | null>(null);

  // Brings the file's terminal tab forward without giving it the keys: the student types into the file.
  const showFile = useCallback(
    (ref: FileRef, group?: GroupId) => {
      setEditorGroups((groups) => openInGroups(groups, group ?? groups.focused, ref));
      setBottomCollapsed(false);
      setBottomTab(ref.kind === "local" ? "terminal" : "console");
      setLastShown({ ref, keysBefore: document.activeElement });
    },
    [setEditorGroups, setBottomCollapsed, setBottomTab],
  );

  /** Gives the focused group's content area to a preview or a notice. */
  const showAuxiliary = useCallback(
    (preview: FilePreview | null, notice: EditorNotice | null) => {
      const focused = getState().editorGroups.focused;
      setAuxiliaryGroup(focused);
      setEditorGroups((groups) => clearActiveInGroup(groups, focused));
      setFilePreview(preview);
      setEditorNotice(notice);
      setLocalError(null);
    },
    [getState, setEditorGroups, setLocalError],
  );

  /** The preview or notice goes; the group that showed it shows its tab again when one is chosen. */
  const clearAuxiliary = useCallback(() => {
    setFilePreview(null);
    setEditorNotice(null);
  }, []);

  /** Adds an opened file, saved as it is, and shows it. */
  const addOpenFile = useCallback(
    (file: OpenFile, group?: GroupId) => {
      clearAuxiliary();
      setOpenFiles((files) => [...files.filter((f) => !sameFileRef(f.ref, file.ref)), file]);
      queue.track(fileKey(file.ref), file);
      if (file.ref.kind === "local") disk.remember(fileKey(file.ref), file.content);
      showFile(file.ref, group);
    },
    [clearAuxiliary, disk, queue, setOpenFiles, showFile],
  );

  const openFile = useCallback(
    async (ref: FileRef) => {
      const asked = ++latestOpen.current;
      const overtaken = () => asked !== latestOpen.current;
      setSidePanelVisible(true);
      if (getState().openFiles.some((f) => sameFileRef(f.ref, ref))) {
        clearAuxiliary();
        showFile(ref);
        setOpeningGroup(null);
        return;
      }
      const reading = () => setOpeningGroup(getState().editorGroups.focused);
      try {
        if (ref.kind === "assignment") {
          const assignment = getState().assignments.find((a) => a.id === ref.id);
          if (!assignment) return;
          let saved: string | null;
          try {
            reading();
            saved = await loadWorkspaceFile(ref.id);
          } catch {
            return;
          }
          if (overtaken()) return;
          addOpenFile(assignmentFile(assignment, saved));
          return;
        }
        if (ref.kind === "project") {
          const file = projectFile(getState().projects, ref.projectId, ref.nodeId);
          if (file) addOpenFile(file);
          return;
        }
        const name = localName(getState().localEntries, ref.relative);
        const context = baseName(ref.root);
        const external = { root: ref.root, relative: ref.relative };
        if (previewKindForName(name)) {
          try {
            const preview = await loadFilePreview(ref.root, ref.relative, name, context);
            if (!overtaken()) showAuxiliary(preview, null);
          } catch (error) {
            if (overtaken()) return;
            showAuxiliary(null, {
              name,
              context,
              title: "Preview unavailable",
              message: failureText(error),
              externalFile: external,
              openLabel: openExternallyLabel(name),
            });
          }
          return;
        }
        let content: string;
        try {
          reading();
          content = await readLocalFile(ref.root, ref.relative);
        } catch (error) {
          if (!overtaken()) {
            showAuxiliary(
              null,
              readFailureNotice(external, name, context, failureText(error), openExternallyLabel(name)),
            );
          }
          return;
        }
        if (overtaken()) return;
        addOpenFile({
          ref,
          name,
          language: localLanguage(getState().localEntries, ref.relative, name),
          content,
          stdin: "",
          readOnly: false,
          context,
          task: null,
        });
      } finally {
        if (!overtaken()) setOpeningGroup(null);
      }
    },
    [addOpenFile, clearAuxiliary, getState, setSidePanelVisible, showAuxiliary, showFile],
  );

  /** An edit in an editor: the file is unsaved and its save due; its text stays in the editor until then. */
  const changeFile = useCallback(
    (ref: FileRef, read: () => string) => {
      const current = getState().openFiles.find((f) => sameFileRef(f.ref, ref));
      if (!current) return;
      const key = fileKey(ref);
      readers.set(key, read);
      queue.change(key, current);
      for (const listener of textListeners) listener(key);
    },
    [getState, queue, readers, textListeners],
  );

  /** Saves the file at once (the save command): resolves with the file as stored, rejects with the failure. */
  const saveOpenFile = useCallback(
    (file: OpenFile) => {
      const current = withEditorText(file);
      return queue.saveNow(fileKey(file.ref), current).then(() => current);
    },
    [queue, withEditorText],
  );

  /** Writes the file's pending text now; resolves at once when nothing is pending. */
  const flushFile = useCallback((ref: FileRef) => queue.flush(fileKey(ref)), [queue]);

  const isSaved = useCallback((ref: FileRef) => queue.isSaved(fileKey(ref)), [queue]);

  /**
   * A file no group shows any longer leaves the workbench once its pending text is stored. When that
   * save fails, the file comes back as a tab, still unsaved and showing the failure: typed work is never
   * dropped silently.
   */
  const dropFiles = useCallback(
    (refs: readonly FileRef[]) => {
      const leave = (ref: FileRef) => {
        const key = fileKey(ref);
        queue.cancel(key);
        disk.forget(key);
        setConflict(key, null);
        readers.delete(key);
        disposeModel(key);
        setOpenFiles((files) => files.filter((f) => !sameFileRef(f.ref, ref)));
      };
      for (const ref of refs) {
        if (!getState().openFiles.some((f) => sameFileRef(f.ref, ref))) continue;
        if (queue.isSaved(fileKey(ref))) {
          leave(ref);
          continue;
        }
        queue.flush(fileKey(ref)).then(
          () => {
            if (!groupsContain(ref)) leave(ref);
          },
          () => {
            if (!groupsContain(ref)) setEditorGroups((groups) => openInGroups(groups, groups.focused, ref));
          },
        );
      }
      function groupsContain(ref: FileRef) {
        const groups = getState().editorGroups;
        return [groups.primary, groups.secondary].some((g) => g?.tabs.some((t) => sameFileRef(t, ref)));
      }
    },
    [disk, getState, queue, readers, setConflict, setEditorGroups, setOpenFiles],
  );

  const releaseFile = useCallback((ref: FileRef) => dropFiles([ref]), [dropFiles]);

  const closeTab = useCallback(
    (group: GroupId, ref: FileRef) => {
      const removal = closeInGroup(getState().editorGroups, group, ref);
      setEditorGroups(removal.groups);
      if (removal.released) releaseFile(removal.released);
    },
    [getState, releaseFile, setEditorGroups],
  );

  const closeFocusedTab = useCallback(
    (ref: FileRef) => closeTab(getState().editorGroups.focused, ref),
    [closeTab, getState],
  );

  /** A group's own notice (opening a file with the system failed): that group shows it instead of a preview. */
  const showNotice = useCallback((group: GroupId, notice: EditorNotice) => {
    setAuxiliaryGroup(group);
    setFilePreview(null);
    setEditorNotice(notice);
  }, []);

  const closeAuxiliaryTab = useCallback(() => {
    const groups = getState().editorGroups;
    const id = auxiliaryGroup === "secondary" && groups.secondary ? "secondary" : "primary";
    const group = id === "secondary" ? groups.secondary! : groups.primary;
    clearAuxiliary();
    const last = group.tabs[group.tabs.length - 1];
    if (last) showFile(last, id);
  }, [auxiliaryGroup, clearAuxiliary, getState, showFile]);

  /** Closes every local file (saving unsaved ones first); preview and notice go. */
  const closeLocalFiles = useCallback(() => {
    const local = getState()
      .openFiles.filter((f) => f.ref.kind === "local")
      .map((f) => f.ref);
    setEditorGroups(removeFromGroups(getState().editorGroups, (ref) => ref.kind === "local").groups);
    dropFiles(local);
    clearAuxiliary();
  }, [clearAuxiliary, dropFiles, getState, setEditorGroups]);

  /** Forgets files without saving them (deleted, or signed out): timers go, models go, tabs go. */
  const forgetFiles = useCallback(
    (matches: (ref: FileRef) => boolean) => {
      setEditorGroups(removeFromGroups(getState().editorGroups, matches).groups);
      for (const file of getState().openFiles) {
        if (!matches(file.ref)) continue;
        queue.cancel(fileKey(file.ref));
        disk.forget(fileKey(file.ref));
        setConflict(fileKey(file.ref), null);
        readers.delete(fileKey(file.ref));
        disposeModel(fileKey(file.ref));
      }
      setOpenFiles((files) => files.filter((f) => !matches(f.ref)));
      setSaveStatus((map) => Object.fromEntries(Object.entries(map).filter(([key]) => queue.keys().includes(key))));
    },
    [disk, getState, queue, readers, setConflict, setEditorGroups, setOpenFiles],
  );

  /** Puts what the disk holds into an open file whose typing is stored (or given up): it counts as saved. */
  const takeDiskText = useCallback(
    (ref: FileRef, text: string) => {
      const current = getState().openFiles.find((f) => sameFileRef(f.ref, ref));
      if (!current) return;
      const key = fileKey(ref);
      const next = { ...current, content: text };
      setOpenFiles((files) => files.map((f) => (sameFileRef(f.ref, ref) ? next : f)));
      // The editor's model takes the text as well, and until it is typed into again the workbench's copy
      // is the file's text: its reader would give back what the model held before.
      readers.delete(key);
      showDiskText(key, text);
      disk.remember(key, text);
      setConflict(key, null);
      queue.track(key, next);
    },
    [disk, getState, queue, readers, setConflict, setOpenFiles],
  );

  /**
   * Compares the open files of the local folder with the disk (the folder's re-list calls this): a file
   * another program changed shows the new text when nothing is typed, else keeps the typing and is marked.
   * Given the change stamps the re-list took (`stamps`, by relative path), a file is read only when its
   * stamp is not the one taken before it was last looked at: an idle page reads nothing.
   */
  const checkDisk = useCallback(
    async (folder: string, stamps?: FileStamps) => {
      const local = getState().openFiles.filter((f) => f.ref.kind === "local" && f.ref.root === folder);
      for (const file of local) {
        if (file.ref.kind !== "local") continue;
        const key = fileKey(file.ref);
        const known = disk.known(key);
        if (known === undefined || key in getState().diskConflicts) continue;
        const stamp = stamps?.[file.ref.relative];
        if (typeof stamp === "string" && stamp === disk.stamp(key)) continue;
        let onDisk: string;
        try {
          onDisk = await readLocalFile(file.ref.root, file.ref.relative);
        } catch {
          if (typeof stamp === "string") disk.lookedAt(key, stamp);
          continue;
        }
        // The stamp was taken before this read, so a change after it shows as another stamp next time.
        if (typeof stamp === "string") disk.lookedAt(key, stamp);
        // A save that ended meanwhile wrote what was read, or more: the next look compares with that.
        // So did one still running, whose text the look may already find there.
        if (disk.known(key) !== known || onDisk === known || onDisk === disk.writing(key)) continue;
        // Typing lives in the editor: the workbench's copy of the text may be older.
        const typed = withEditorText(file).content;
        const change = diskChange(known, onDisk, typed, queue.isSaved(key));
        if (change === "reload") takeDiskText(file.ref, onDisk);
        if (change === "conflict") setConflict(key, onDisk);
      }
    },
    [disk, getState, queue, setConflict, takeDiskText, withEditorText],
  );

  /** The student's answer to a change on disk under unsaved typing: write the typing over it, or take it. */
  const resolveDiskConflict = useCallback(
    async (ref: FileRef, keep: "typed" | "disk") => {
      const key = fileKey(ref);
      const recorded = getState().diskConflicts[key];
      if (recorded === undefined) return;
      if (keep === "disk") {
        const onDisk = ref.kind === "local" ? await readLocalFile(ref.root, ref.relative).catch(() => null) : null;
        takeDiskText(ref, onDisk ?? recorded);
        return;
      }
      disk.remember(key, recorded);
      setConflict(key, null);
      const file = queue.latest(key) ?? getState().openFiles.find((f) => sameFileRef(f.ref, ref));
      if (file) await queue.saveNow(key, withEditorText(file)).catch(() => undefined);
    },
    [disk, getState, queue, setConflict, takeDiskText, withEditorText],
  );

  const activeRef = activeFileRef(editorGroups);
  const activeFile = useMemo(
    () => openFiles.find((f) => sameFileRef(f.ref, activeRef)) ?? null,
    [openFiles, activeRef],
  );

  /** Splits the area, showing `ref` (else the focused group's file) in the new group. */
  const splitEditor = useCallback(
    (orientation: GroupOrientation, ref?: FileRef) => {
      const groups = getState().editorGroups;
      const target = ref ?? activeFileRef(groups);
      if (!target) return;
      setEditorGroups(splitGroups(groups, orientation, target));
    },
    [getState, setEditorGroups],
  );

  const joinEditors = useCallback(() => setEditorGroups(joinGroups), [setEditorGroups]);

  const focusGroup = useCallback(
    (id: GroupId) =>
      setEditorGroups((groups) =>
        id === "secondary" && !groups.secondary ? groups : groups.focused === id ? groups : { ...groups, focused: id },
      ),
    [setEditorGroups],
  );

  return {
    openFiles,
    setOpenFiles,
    editorGroups,
    setEditorGroups,
    splitEditor,
    joinEditors,
    focusGroup,
    filePreview,
    setFilePreview,
    editorNotice,
    setEditorNotice,
    clearAuxiliary,
    auxiliaryGroup,
    openingGroup,
    saveStatus,
    queue,
    disk,
    diskConflicts,
    checkDisk,
    resolveDiskConflict,
    activeRef,
    activeFile,
    openFile,
    showFile,
    lastShown,
    addOpenFile,
    changeFile,
    withEditorText,
    subscribeTextChanges,
    saveOpenFile,
    flushFile,
    isSaved,
    closeTab,
    closeFocusedTab,
    closeAuxiliaryTab,
    showNotice,
    releaseFile,
    closeLocalFiles,
    forgetFiles,
  };
}

export type EditorFiles = ReturnType<typeof useEditorFiles>;
