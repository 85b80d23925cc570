import { act, renderHook } from "@testing-library/react";
import { createHash } from "node:crypto";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fileKey, type FileRef } from "../../editor/groups";
import { fakeHost, resetHost } from "../../testing/testHost";
import { usePanels } from "../state/usePanels";
import { useWorkbenchStore } from "../state/workbenchStore";
import { useEditorFiles } from "./useEditorFiles";

const takeFileText = vi.hoisted(() => vi.fn());
vi.mock("../../editor/models", () => ({ disposeFileModel: () => undefined, takeFileText }));

const ref: FileRef = { kind: "local", root: "/work", relative: "app.py" };

const sha256 = (text: string) => createHash("sha256").update(text, "utf8").digest("hex");

/**
 * The workbench's open files over a fake disk whose writes fail while `failing` is set. As the native side
 * does, a write given the digest of what the page last saw keeps a text that is neither that nor its own.
 */
function mount() {
  const disk = new Map([["app.py", "start"]]);
  const state = { failing: null as string | null, held: null as Promise<void> | null };
  const host = fakeHost({
    read_local_file: (args) => disk.get(args.relative as string),
    write_local_file: async (args) => {
      // A write that is on its way while `held` is pending: the disk is looked at once it goes on.
      if (state.held) await state.held;
      if (state.failing) throw state.failing;
      const onDisk = disk.get(args.relative as string);
      const { expected, content } = args;
      if (expected !== undefined && onDisk !== undefined && onDisk !== content && sha256(onDisk) !== expected) {
        throw "the file was changed on disk by another program";
      }
      disk.set(args.relative as string, args.content as string);
      return null;
    },
  });
  const renders = { count: 0 };
  const hook = renderHook(() => {
    renders.count += 1;
    return useEditorFiles(useWorkbenchStore(), usePanels());
  });
  return { hook, disk, state, renders, calls: host.calls };
}

afterEach(() => {
  resetHost();
  vi.useRealTimers();
});

describe("closing a tab with unsaved text", () => {
  it("writes the text and lets the file go", async () => {
    const { hook, disk } = mount();
    await act(() => hook.result.current.openFile(ref));
    act(() => hook.result.current.changeFile(ref, () => "typed"));
    act(() => hook.result.current.closeTab("primary", ref));
    await vi.waitFor(() => expect(hook.result.current.openFiles).toHaveLength(0));
    expect(disk.get("app.py")).toBe("typed");
  });

  it("brings the tab back, unsaved with the failure, when the save fails", async () => {
    const { hook, disk, state } = mount();
    await act(() => hook.result.current.openFile(ref));
    act(() => hook.result.current.changeFile(ref, () => "typed"));
    state.failing = "folder not found";
    act(() => hook.result.current.closeTab("primary", ref));
    await vi.waitFor(() => expect(hook.result.current.editorGroups.primary.tabs).toEqual([ref]));
    expect(hook.result.current.openFiles.map((f) => f.content)).toEqual(["typed"]);
    expect(hook.result.current.saveStatus[fileKey(ref)]).toEqual({ saved: false, failure: "folder not found" });
    expect(disk.get("app.py")).toBe("start");
  });
});

describe("closing the folder", () => {
  it("keeps a local file whose save fails and drops the saved ones", async () => {
    const { hook, state } = mount();
    const other: FileRef = { ...ref, relative: "other.py" };
    await act(() => hook.result.current.openFile(ref));
    await act(() => hook.result.current.openFile(other));
    act(() => hook.result.current.changeFile(ref, () => "typed"));
    state.failing = "disk full";
    act(() => hook.result.current.closeLocalFiles());
    await vi.waitFor(() => {
      expect(hook.result.current.openFiles.map((f) => f.ref)).toEqual([ref]);
      expect(hook.result.current.editorGroups.primary.tabs).toEqual([ref]);
    });
  });
});

describe("typing", () => {
  it("marks the file unsaved once and reads its text from the editor only when the save runs", async () => {
    vi.useFakeTimers();
    const { hook, disk, renders } = mount();
    await act(() => hook.result.current.openFile(ref));
    let editorText = "start";
    const read = vi.fn(() => editorText);
    const rendersAfterKey: number[] = [];
    for (const key of ["p", "r", "i", "n", "t"]) {
      editorText += key;
      act(() => hook.result.current.changeFile(ref, read));
      rendersAfterKey.push(renders.count);
    }
    // The first key re-renders once, for the unsaved mark; the others not at all.
    expect(rendersAfterKey.slice(1)).toEqual(rendersAfterKey.slice(1).map(() => rendersAfterKey[0]));
    expect(hook.result.current.saveStatus[fileKey(ref)]).toEqual({ saved: false, failure: null });
    expect(read).not.toHaveBeenCalled();
    expect(hook.result.current.openFiles.map((f) => f.content)).toEqual(["start"]);

    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(read).toHaveBeenCalledOnce();
    // The save hands the native side a digest of what it last saw, which the page takes off its thread.
    await vi.waitFor(() => expect(disk.get("app.py")).toBe("startprint"));
    expect(hook.result.current.openFiles.map((f) => f.content)).toEqual(["startprint"]);
    expect(hook.result.current.saveStatus[fileKey(ref)]).toEqual({ saved: true, failure: null });
  });
});

describe("another program's change on disk", () => {
  it("shows the new text of a file with nothing typed, and not its own saves as changes", async () => {
    const { hook, disk } = mount();
    await act(() => hook.result.current.openFile(ref));
    act(() => hook.result.current.changeFile(ref, () => "mine"));
    await act(() => hook.result.current.flushFile(ref));
    await act(() => hook.result.current.checkDisk("/work"));
    expect(hook.result.current.openFiles.map((f) => f.content)).toEqual(["mine"]);

    disk.set("app.py", "theirs");
    await act(() => hook.result.current.checkDisk("/work"));
    expect(hook.result.current.openFiles.map((f) => f.content)).toEqual(["theirs"]);
    expect(hook.result.current.saveStatus[fileKey(ref)]).toEqual({ saved: true, failure: null });
    expect(hook.result.current.diskConflicts).toEqual({});
    // The editor shows it, and what the editor held before is not read back over it.
    await vi.waitFor(() => expect(takeFileText).toHaveBeenCalledWith(fileKey(ref), "theirs"));
    const [file] = hook.result.current.openFiles;
    await act(() => hook.result.current.saveOpenFile(file!));
    expect(disk.get("app.py")).toBe("theirs");
  });

  it.each([
    { keep: "typed" as const, editor: "typed", onDisk: "typed" },
    { keep: "disk" as const, editor: "theirs", onDisk: "theirs" },
  ])("keeps both texts under pending typing until the student takes the $keep one", async (row) => {
    const { hook, disk } = mount();
    await act(() => hook.result.current.openFile(ref));
    act(() => hook.result.current.changeFile(ref, () => "typed"));
    disk.set("app.py", "theirs");
    await act(() => hook.result.current.checkDisk("/work"));
    expect(hook.result.current.diskConflicts).toEqual({ [fileKey(ref)]: "theirs" });

    // No save writes over the other program's text, however it is asked for.
    await act(() => expect(hook.result.current.flushFile(ref)).rejects.toThrow("changed on disk"));
    expect(disk.get("app.py")).toBe("theirs");
    expect(hook.result.current.openFiles.map((f) => f.content)).toEqual(["typed"]);
    expect(hook.result.current.saveStatus[fileKey(ref)]?.saved).toBe(false);

    await act(() => hook.result.current.resolveDiskConflict(ref, row.keep));
    expect(hook.result.current.diskConflicts).toEqual({});
    expect(hook.result.current.openFiles.map((f) => f.content)).toEqual([row.editor]);
    expect(disk.get("app.py")).toBe(row.onDisk);
    expect(hook.result.current.saveStatus[fileKey(ref)]).toEqual({ saved: true, failure: null });
  });

  it("keeps the student's choice when a save refused for the other program's text ends after it", async () => {
    const { hook, disk, state, calls } = mount();
    await act(() => hook.result.current.openFile(ref));
    act(() => hook.result.current.changeFile(ref, () => "typed"));
    disk.set("app.py", "theirs");
    await act(() => hook.result.current.checkDisk("/work"));
    expect(hook.result.current.diskConflicts).toEqual({ [fileKey(ref)]: "theirs" });

    // A save asked for before the choice is still on its way (a busy computer) when the student keeps the
    // typed text; it is refused after the choice, for the text the choice has just accepted.
    let release = () => {};
    state.held = new Promise((resolve) => (release = resolve));
    const writes = () => calls.filter((call) => call.name === "write_local_file").length;
    const asked = hook.result.current.flushFile(ref).catch((error: unknown) => error);
    await vi.waitFor(() => expect(writes()).toBe(1));
    let chosen: Promise<void> | undefined;
    act(() => {
      chosen = hook.result.current.resolveDiskConflict(ref, "typed");
    });
    state.held = null;
    release();
    await act(async () => {
      await asked;
      await chosen;
    });
    expect(hook.result.current.diskConflicts).toEqual({});
    expect(disk.get("app.py")).toBe("typed");
    expect(hook.result.current.saveStatus[fileKey(ref)]).toEqual({ saved: true, failure: null });
  });

  it("compares the disk with the editor's text, not the workbench's older copy of it", async () => {
    const { hook, disk } = mount();
    await act(() => hook.result.current.openFile(ref));
    act(() => hook.result.current.changeFile(ref, () => "typed"));
    disk.set("app.py", "typed");
    await act(() => hook.result.current.checkDisk("/work"));
    expect(hook.result.current.diskConflicts).toEqual({});
    await act(() => hook.result.current.flushFile(ref));
    expect(hook.result.current.saveStatus[fileKey(ref)]).toEqual({ saved: true, failure: null });
  });

  it("marks the change when it is found by the save rather than by a look at the disk", async () => {
    const { hook, disk, calls } = mount();
    await act(() => hook.result.current.openFile(ref));
    disk.set("app.py", "theirs");
    act(() => hook.result.current.changeFile(ref, () => "typed"));
    await act(() => expect(hook.result.current.flushFile(ref)).rejects.toThrow("changed on disk"));
    expect(hook.result.current.diskConflicts).toEqual({ [fileKey(ref)]: "theirs" });
    expect(disk.get("app.py")).toBe("theirs");
    // The look is the native side's, in the write itself, against the digest of the text last read.
    const writes = calls.filter((c) => c.name === "write_local_file");
    expect(writes.map((c) => c.args.expected)).toEqual([sha256("start")]);
    expect(calls.filter((c) => c.name === "read_local_file")).toHaveLength(2);
  });

  it("hands over the digest of the text it wrote last, so its own saves follow one another", async () => {
    const { hook, disk, calls } = mount();
    await act(() => hook.result.current.openFile(ref));
    for (const text of ["print('é')", "print('é🙂')"]) {
      act(() => hook.result.current.changeFile(ref, () => text));
      await act(() => hook.result.current.flushFile(ref));
      expect(disk.get("app.py")).toBe(text);
    }
    expect(calls.filter((c) => c.name === "write_local_file").map((c) => c.args.expected)).toEqual([
      sha256("start"),
      sha256("print('é')"),
    ]);
  });

  // The re-list gives each open file's change stamp: the file is read only when it is not the one taken
  // before the last look, so an idle page reads nothing.
  it("reads a file only when its stamp changed", async () => {
    const { hook, disk, calls } = mount();
    await act(() => hook.result.current.openFile(ref));
    const reads = () => calls.filter((c) => c.name === "read_local_file").length;
    const look = async (stamp: string | null | undefined) => {
      const before = reads();
      await act(() => hook.result.current.checkDisk("/work", stamp === undefined ? {} : { "app.py": stamp }));
      return reads() - before;
    };
    const rows: [string | null | undefined, string | null, number][] = [
      ["s1", null, 1], // a stamp not seen before: read
      ["s1", null, 0],
      ["s1", null, 0],
      ["s2", "theirs", 1], // another program's change: read and shown
      ["s2", null, 0],
      [null, null, 1], // too recent to tell: read every time
      [null, null, 1],
      [undefined, null, 1], // a file the re-list did not stamp: read
      ["s2", null, 0],
    ];
    for (const [stamp, write, expectedReads] of rows) {
      if (write !== null) disk.set("app.py", write);
      expect(await look(stamp)).toBe(expectedReads);
    }
    expect(hook.result.current.openFiles.map((f) => f.content)).toEqual(["theirs"]);
  });
});

describe("opening files quickly one after another", () => {
  const slow: FileRef = { ...ref, relative: "slow.py" };
  it.each([
    ["its text comes", true],
    ["its read fails", false],
  ])("shows the file asked for last when an earlier open's read ends after it and %s", async (_, readable) => {
    let release!: { resolve: (text: string) => void; reject: (failure: string) => void };
    fakeHost({
      read_local_file: (args) =>
        args.relative === "slow.py"
          ? new Promise<string>((resolve, reject) => (release = { resolve, reject }))
          : "start",
    });
    const hook = renderHook(() => useEditorFiles(useWorkbenchStore(), usePanels()));
    await act(() => hook.result.current.openFile(ref));
    let slowOpen!: Promise<void>;
    act(() => {
      slowOpen = hook.result.current.openFile(slow);
    });
    await act(() => hook.result.current.openFile(ref));
    await act(async () => {
      if (readable) release.resolve("late");
      else release.reject("permission denied");
      await slowOpen;
    });
    expect(hook.result.current.editorGroups.primary.active).toEqual(ref);
    expect(hook.result.current.openFiles.map((f) => fileKey(f.ref))).toEqual([fileKey(ref)]);
    expect(hook.result.current.editorNotice).toBeNull();
  });
});
