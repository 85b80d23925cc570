// The local folder: opening, closing and re-listing it, the workspace mode, and the explorer's handlers.
import { useCallback, useEffect, useRef } from "react";
import type { EntryKind, LocalEntry } from "../../base/nativeRecords";
import { copyFileName } from "../../base/newNames";
import { baseName, joinRelativePath, parentRelativePath } from "../../base/paths";
import { starterContent } from "../../base/starterContent";
import { fileKey, mapGroupRefs, type FileRef } from "../../editor/groups";
import { confirm, pickLocalFolder } from "../../host/dialog";
import {
  copyLocalFile,
  createLocalFile,
  createLocalFolder,
  deleteLocalEntry,
  importExternalEntries,
  listLocalEntries,
  renameLocalEntry,
} from "../../host/files";
import { revealLocalEntry } from "../../host/handoff";
import { saveLocalFolder, saveWorkspaceMode, type WorkspaceMode } from "../../services/offlineStore";
import { failureText } from "../../base/failureText";
import type { Panels } from "../state/usePanels";
import type { RemoteSection, WorkbenchData } from "../state/workbenchStore";
import { atOrUnder, isLocalUnder, languageFromName, movedPath } from "./fileRecords";
import { deleteQuestion, nextRelistDelay, sameLocalEntries } from "./localFolder";
import { disposeModel, type EditorFiles } from "./useEditorFiles";

export interface LocalFolderOptions {
  /** Ends a pending Web Terminal launch (a switch to local mode). */
  endProgram: () => void;
}

export function useLocalFolder(data: WorkbenchData, files: EditorFiles, panels: Panels, options: LocalFolderOptions) {
  const { getState, localFolder, setLocalFolder, setLocalEntries, setLocalKnown, setLocalError } = data;
  const { workspaceMode, setWorkspaceMode, setRemoteSection } = data;
  const { endProgram } = options;
  const { checkDisk } = files;
  /** The stamp of the listing the store holds, with the folder and the entries it came with. */
  const held = useRef<{ folder: string; entries: readonly LocalEntry[]; stamp: string } | null>(null);
  /** The listing of a folder being opened (or of one just changed), until it is in the store. */
  const applying = useRef<Promise<void> | null>(null);
  /**
   * The failure of a listing shown on the explorer's message line, which the next listing that answers
   * takes off again. An operation's failure is not: it stays shown until the next operation.
   */
  const listingFailure = useRef<string | null>(null);
  const showListingFailure = useCallback(
    (text: string) => {
      listingFailure.current = text;
      setLocalError(text);
    },
    [setLocalError],
  );
  const clearListingFailure = useCallback(() => {
    if (listingFailure.current !== null && getState().localError === listingFailure.current) setLocalError(null);
    listingFailure.current = null;
  }, [getState, setLocalError]);

  const applyLocalFolder = useCallback(
    async (path: string | null) => {
      // Another folder's listing is not this one's: nothing is shown of it until its own has answered.
      if (path === null || path !== getState().localFolder) {
        setLocalEntries([]);
        setLocalKnown(path === null);
      }
      setLocalFolder(path);
      setLocalError(null);
      listingFailure.current = null;
      if (path === null) return;
      const listing = (async () => {
        try {
          const { stamp, entries: listed } = await listLocalEntries(path);
          if (getState().localFolder !== path) return;
          setLocalEntries(listed ?? []);
          // What the store holds now: an empty listing keeps the empty list it had.
          held.current = { folder: path, entries: getState().localEntries, stamp };
        } catch (error) {
          if (getState().localFolder !== path) return;
          setLocalEntries([]);
          showListingFailure(failureText(error));
        }
        setLocalKnown(true);
      })();
      applying.current = listing;
      await listing;
      if (applying.current === listing) applying.current = null;
    },
    [getState, setLocalEntries, setLocalError, setLocalFolder, setLocalKnown, showListingFailure],
  );

  /** Resolves to the listing of the folder opened, or null when none was (cancelled, or not stored). */
  const openFolder = useCallback(async (): Promise<readonly LocalEntry[] | null> => {
    const path = await pickLocalFolder().catch(() => null);
    if (path === null) return null;
    files.closeLocalFiles();
    try {
      await saveLocalFolder(path);
    } catch {
      return null;
    }
    await applyLocalFolder(path);
    return getState().localFolder === path ? getState().localEntries : null;
  }, [applyLocalFolder, files, getState]);

  const closeFolder = useCallback(async () => {
    files.closeLocalFiles();
    panels.setBottomTab("problems");
    try {
      await saveLocalFolder(null);
    } catch {
      return;
    }
    await applyLocalFolder(null);
  }, [applyLocalFolder, files, panels]);

  const switchWorkspaceMode = useCallback(
    async (mode: WorkspaceMode, section: RemoteSection = "all") => {
      try {
        await saveWorkspaceMode(mode);
      } catch {
        return;
      }
      setWorkspaceMode(mode);
      setRemoteSection(section);
      if (mode === "local") {
        panels.setBottomTab("terminal");
        panels.setBottomCollapsed(false);
        panels.focusTerminal();
        endProgram();
      } else if (section === "workspaces") {
        panels.setBottomTab("console");
        panels.setBottomCollapsed(false);
      } else {
        panels.setBottomTab("problems");
      }
      panels.setWorkspaceMenuOpen(false);
      panels.setSidePanelVisible(true);
    },
    [endProgram, panels, setRemoteSection, setWorkspaceMode],
  );

  // The re-list: while a folder is shown in local mode, every second (see below) and whenever the window
  // gets the focus. It gives the stamp of the listing the store holds, so an unchanged folder answers
  // with the stamp alone and costs the page nothing.
  useEffect(() => {
    if (localFolder === null || workspaceMode !== "local") return;
    let stopped = false;
    let running = false;
    const relist = async () => {
      if (running || stopped) return;
      running = true;
      try {
        // A re-list while the folder's own listing is on its way waits for it, and then asks with its stamp.
        await applying.current;
        if (stopped) return;
        const mine = held.current;
        const current = getState().localEntries;
        const known = mine?.folder === localFolder && mine.entries === current ? mine.stamp : null;
        // The open files' change stamps come with it: only a file whose stamp changed is read.
        const shown = getState()
          .openFiles.map((f) => f.ref)
          .flatMap((ref) => (ref.kind === "local" && ref.root === localFolder ? [ref.relative] : []));
        const listing = await listLocalEntries(localFolder, known, shown);
        if (stopped) return;
        const listed = getState().localEntries;
        if (listing.entries !== null) {
          const entries = sameLocalEntries(listed, listing.entries) ? listed : listing.entries;
          if (entries !== listed) setLocalEntries(entries);
          held.current = { folder: localFolder, entries, stamp: listing.stamp };
        }
        clearListingFailure();
        await checkDisk(localFolder, listing.files);
      } catch (error) {
        if (!stopped) showListingFailure(failureText(error));
      } finally {
        running = false;
      }
    };
    // While the page is hidden (its window minimised) nothing is shown to keep current:
    // the timer stops, and the page shown again lists at once and goes on from there.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = () => {
      timer = undefined;
      if (document.hidden) return;
      const started = performance.now();
      void relist().then(() => {
        if (!stopped && timer === undefined && !document.hidden) schedule(nextRelistDelay(performance.now() - started));
      });
    };
    const schedule = (delay: number) => {
      timer = setTimeout(tick, delay);
    };
    schedule(nextRelistDelay(0));
    const onFocus = () => void relist();
    const onVisibility = () => {
      if (!document.hidden && timer === undefined) tick();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      stopped = true;
      clearTimeout(timer);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [checkDisk, clearListingFailure, getState, localFolder, setLocalEntries, showListingFailure, workspaceMode]);

  /**
   * Runs a handler's steps on the open folder; a failure goes to the explorer's message line and stays
   * there until the next operation (a re-list does not take it off).
   */
  const withFolder = useCallback(
    async (steps: (folder: string) => Promise<boolean | void>): Promise<boolean> => {
      const folder = getState().localFolder;
      if (folder === null) return false;
      try {
        const result = await steps(folder);
        if (result === false) return false;
        setLocalError(null);
        return true;
      } catch (error) {
        listingFailure.current = null;
        setLocalError(failureText(error));
        return false;
      }
    },
    [getState, setLocalError],
  );

  const onCreateLocalFile = useCallback(
    (parent: string | null, language: string | null, name: string) =>
      withFolder(async (folder) => {
        const path = joinRelativePath(parent, name);
        const chosen = language === "java" || language === "python" ? language : languageFromName(name);
        await createLocalFile(folder, path, chosen ? starterContent(chosen, name) : "");
        await applyLocalFolder(folder);
        await files.openFile({ kind: "local", root: folder, relative: path });
      }),
    [applyLocalFolder, files, withFolder],
  );

  const onCreateLocalFolder = useCallback(
    (parent: string | null, name: string) =>
      withFolder(async (folder) => {
        await createLocalFolder(folder, joinRelativePath(parent, name));
        await applyLocalFolder(folder);
      }),
    [applyLocalFolder, withFolder],
  );

  const onRenameLocal = useCallback(
    (from: string, to: string) =>
      withFolder(async (folder) => {
        const under = (ref: FileRef) => isLocalUnder(ref, folder, from);
        // The newest text reaches the old path before anything moves.
        for (const file of getState().openFiles.filter((f) => under(f.ref))) {
          await files.flushFile(file.ref);
        }
        await renameLocalEntry(folder, from, to);
        // Text typed while the entry moved goes with it.
        for (const file of getState().openFiles.filter((f) => under(f.ref))) files.withEditorText(file);
        const move = (ref: FileRef): FileRef =>
          ref.kind === "local" && under(ref) ? { ...ref, relative: movedPath(ref.relative, from, to) } : ref;
        files.setOpenFiles((list) =>
          list.map((file) => {
            if (!under(file.ref)) return file;
            const oldKey = fileKey(file.ref);
            disposeModel(oldKey);
            const ref = move(file.ref);
            const moved = {
              ...file,
              ref,
              name: (ref as { relative: string }).relative.split("/").pop()!,
              context: baseName(folder),
            };
            const wasSaved = files.queue.isSaved(oldKey);
            files.queue.cancel(oldKey);
            files.queue.track(fileKey(ref), moved);
            files.disk.move(oldKey, fileKey(ref));
            if (!wasSaved) files.queue.change(fileKey(ref), moved);
            return moved;
          }),
        );
        files.setEditorGroups((groups) => mapGroupRefs(groups, move));
        files.setFilePreview((preview) =>
          preview && preview.root === folder && atOrUnder(preview.relative, from)
            ? {
                ...preview,
                relative: movedPath(preview.relative, from, to),
                name: movedPath(preview.relative, from, to).split("/").pop()!,
              }
            : preview,
        );
        files.setEditorNotice((notice) => {
          const external = notice?.externalFile;
          if (!notice || !external || external.root !== folder || !atOrUnder(external.relative, from)) return notice;
          const relative = movedPath(external.relative, from, to);
          return { ...notice, externalFile: { root: folder, relative }, name: relative.split("/").pop()! };
        });
        await applyLocalFolder(folder);
      }),
    [applyLocalFolder, files, getState, withFolder],
  );

  const onDeleteLocal = useCallback(
    (relative: string, kind: EntryKind) =>
      withFolder(async (folder) => {
        if (!(await confirm(deleteQuestion(relative, kind)))) return false;
        await deleteLocalEntry(folder, relative);
        files.forgetFiles((ref) => isLocalUnder(ref, folder, relative));
        files.setFilePreview((p) => (p && p.root === folder && atOrUnder(p.relative, relative) ? null : p));
        files.setEditorNotice((n) =>
          n?.externalFile && n.externalFile.root === folder && atOrUnder(n.externalFile.relative, relative) ? null : n,
        );
        await applyLocalFolder(folder);
      }),
    [applyLocalFolder, files, withFolder],
  );

  const onCopyLocal = useCallback(
    (relative: string) =>
      withFolder(async (folder) => {
        const parent = parentRelativePath(relative);
        const name = relative.split("/").pop()!;
        const taken = new Set(
          getState()
            .localEntries.filter((e) => e.kind === "file" && parentRelativePath(e.relative) === parent)
            .map((e) => e.name),
        );
        const path = joinRelativePath(parent, copyFileName(name, taken));
        await copyLocalFile(folder, relative, path);
        await applyLocalFolder(folder);
        await files.openFile({ kind: "local", root: folder, relative: path });
      }),
    [applyLocalFolder, files, getState, withFolder],
  );

  const onRevealLocal = useCallback(
    (relative: string | null) => withFolder((folder) => revealLocalEntry(folder, relative)),
    [withFolder],
  );

  const onImportLocal = useCallback(
    (destination: string | null, sources: string[]) =>
      withFolder(async (folder) => {
        if (sources.length === 0) return false;
        await importExternalEntries(folder, destination, sources);
        await applyLocalFolder(folder);
      }),
    [applyLocalFolder, withFolder],
  );

  return {
    applyLocalFolder,
    openFolder,
    closeFolder,
    switchWorkspaceMode,
    onCreateLocalFile,
    onCreateLocalFolder,
    onRenameLocal,
    onDeleteLocal,
    onCopyLocal,
    onRevealLocal,
    onImportLocal,
  };
}
