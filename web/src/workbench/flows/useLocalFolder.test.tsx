import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LocalEntry } from "../../base/nativeRecords";
import { fakeHost, resetHost } from "../../testing/testHost";
import { usePanels } from "../state/usePanels";
import { useWorkbenchStore } from "../state/workbenchStore";
import { useEditorFiles } from "./useEditorFiles";
import { useLocalFolder } from "./useLocalFolder";

vi.mock("../../editor/models", () => ({ disposeFileModel: () => undefined }));
vi.mock("../../services/offlineStore", async (original) => ({
  ...(await original<typeof import("../../services/offlineStore")>()),
  saveWorkspaceMode: () => Promise.resolve(),
  saveLocalFolder: () => Promise.resolve(),
}));

const file = (relative: string): LocalEntry => ({
  relative,
  name: relative.split("/").pop()!,
  kind: "file",
  language: "python",
});

/** The workbench over a fake folder: its listing, its files, and every command in order. */
function mount() {
  const folder = {
    listing: [file("a.py")],
    failure: null as string | null,
    listingMs: 0,
    startedAt: [] as number[],
    files: new Map([["src/app.py", "old"]]),
    /** The change stamp of each file (by default one that never changes), and the reads of files. */
    stamps: new Map<string, string | null>(),
    reads: 0,
    /** The failure of the next new files, while set. */
    createFailure: null as string | null,
  };
  const commands: string[] = [];
  fakeHost({
    // The stamp of a listing is its text; the holder of the same listing gets the stamp alone.
    list_local_code_files_stamped: async (args) => {
      commands.push(args.known === null ? "list" : "list since");
      folder.startedAt.push(performance.now());
      if (folder.listingMs > 0) await new Promise((done) => setTimeout(done, folder.listingMs));
      if (folder.failure) throw folder.failure;
      const stamp = JSON.stringify(folder.listing);
      const asked = args.files as string[] | undefined;
      const files = asked && { files: Object.fromEntries(asked.map((r) => [r, folder.stamps.get(r) ?? "same"])) };
      if (stamp === args.known) return { stamp, ...files };
      return {
        stamp,
        relative: folder.listing.map((e) => e.relative),
        kinds: "p".repeat(folder.listing.length),
        ...files,
      };
    },
    read_local_file: (args) => {
      folder.reads += 1;
      return folder.files.get(args.relative as string);
    },
    write_local_file: (args) => {
      commands.push(`write ${String(args.relative)}=${String(args.content)}`);
      folder.files.set(args.relative as string, args.content as string);
      return null;
    },
    create_local_file: (args) => {
      const request = args.request as { relative: string; content: string };
      commands.push(`create ${request.relative}`);
      if (folder.createFailure) throw folder.createFailure;
      folder.files.set(request.relative, request.content);
      folder.listing = [...folder.listing, file(request.relative)];
      return null;
    },
    rename_local_entry: (args) => {
      const request = args.request as { fromRelative: string; toRelative: string };
      commands.push(`rename ${request.fromRelative}>${request.toRelative}`);
      return null;
    },
  });
  const hook = renderHook(() => {
    const data = useWorkbenchStore();
    const panels = usePanels();
    const files = useEditorFiles(data, panels);
    const local = useLocalFolder(data, files, panels, { endProgram: () => undefined });
    return { data, files, local };
  });
  return { hook, folder, commands };
}

beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: false }));
afterEach(() => {
  resetHost();
  vi.useRealTimers();
});

describe("the folder's listing", () => {
  it("is known only once the folder's own listing has answered, and a refresh keeps what is shown", async () => {
    const { hook, folder } = mount();
    const state = () => hook.result.current.data;
    const shown = () => [state().localFolder, state().localKnown, state().localEntries.map((e) => e.relative)];
    expect(shown()).toEqual([null, false, []]);
    folder.listingMs = 500;

    let applied: Promise<void> = Promise.resolve();
    const apply = (path: string) =>
      act(() => {
        applied = hook.result.current.local.applyLocalFolder(path);
      });
    const answer = async () => {
      await act(() => vi.advanceTimersByTimeAsync(500));
      await act(() => applied);
    };

    apply("/w");
    expect(shown()).toEqual(["/w", false, []]);
    await answer();
    expect(shown()).toEqual(["/w", true, ["a.py"]]);

    // Another folder shows nothing of the last one's files while its own are on their way.
    apply("/v");
    expect(shown()).toEqual(["/v", false, []]);
    await answer();
    expect(shown()).toEqual(["/v", true, ["a.py"]]);

    apply("/v");
    expect(shown()).toEqual(["/v", true, ["a.py"]]);
    await answer();

    await act(() => hook.result.current.local.applyLocalFolder(null));
    expect(shown()).toEqual([null, true, []]);
  });
});

describe("the re-list", () => {
  it("keeps an unchanged listing, shows new files, and keeps the tree when a listing fails", async () => {
    const { hook, folder } = mount();
    await act(() => hook.result.current.local.applyLocalFolder("/w"));
    const first = hook.result.current.data.localEntries;
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(hook.result.current.data.localEntries).toBe(first);

    folder.listing = [file("a.py"), file("b.py")];
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(hook.result.current.data.localEntries.map((e) => e.relative)).toEqual(["a.py", "b.py"]);

    folder.failure = "that path is not a folder";
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(hook.result.current.data.localError).toBe("that path is not a folder");
    expect(hook.result.current.data.localEntries).toHaveLength(2);

    folder.failure = null;
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(hook.result.current.data.localError).toBeNull();
  });

  it("asks with the stamp of the listing it holds, and again without one once the store holds another", async () => {
    const { hook, commands } = mount();
    await act(() => hook.result.current.local.applyLocalFolder("/w"));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(commands).toEqual(["list", "list since", "list since"]);

    // Entries set by anything else than a listing have no stamp of their own.
    act(() => hook.result.current.data.setLocalEntries([file("x.py")]));
    commands.length = 0;
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(commands).toEqual(["list"]);
    expect(hook.result.current.data.localEntries.map((e) => e.relative)).toEqual(["a.py"]);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(commands).toEqual(["list", "list since"]);
  });

  it("waits for the opening's own listing when it comes later than the first re-list", async () => {
    const { hook, folder, commands } = mount();
    folder.listingMs = 2500;
    await act(async () => {
      void hook.result.current.local.applyLocalFolder("/w");
      await vi.advanceTimersByTimeAsync(2500);
    });
    expect(hook.result.current.data.localEntries).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(2500));
    expect(commands).toEqual(["list", "list since"]);
  });

  // A listing's time → from its start to the next one's: a second after it, or five times its time.
  it.each([
    [0, 1000],
    [150, 1150],
    [200, 1200],
    [240, 1440],
    [1000, 6000],
  ])("after a listing of %i ms, starts the next one %i ms after its start", async (listingMs, gap) => {
    const { hook, folder } = mount();
    await act(() => hook.result.current.local.applyLocalFolder("/w"));
    folder.listingMs = listingMs;
    folder.startedAt.length = 0;
    await act(() => vi.advanceTimersByTimeAsync(1000 + 3 * gap));
    const gaps = folder.startedAt.slice(1).map((at, i) => at - folder.startedAt[i]!);
    expect(gaps.slice(0, 2)).toEqual([gap, gap]);
  });

  it("reads an open file only when its change stamp changed: an idle page reads nothing", async () => {
    const { hook, folder } = mount();
    const ref = { kind: "local" as const, root: "/w", relative: "src/app.py" };
    await act(() => hook.result.current.local.applyLocalFolder("/w"));
    await act(() => hook.result.current.files.openFile(ref));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    folder.reads = 0;
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(folder.reads).toBe(0);

    folder.files.set("src/app.py", "theirs");
    folder.stamps.set("src/app.py", "changed");
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(folder.reads).toBe(1);
    expect(hook.result.current.files.openFiles.map((f) => f.content)).toEqual(["theirs"]);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(folder.reads).toBe(1);
  });

  it("rests while the page is hidden, and lists at once when it is shown again", async () => {
    const { hook, folder, commands } = mount();
    let hidden = false;
    vi.spyOn(document, "hidden", "get").mockImplementation(() => hidden);
    const show = (next: boolean) => {
      hidden = !next;
      document.dispatchEvent(new Event("visibilitychange"));
    };
    try {
      await act(() => hook.result.current.local.applyLocalFolder("/w"));
      await act(() => vi.advanceTimersByTimeAsync(1000));
      act(() => show(false));
      commands.length = 0;
      folder.listing = [file("a.py"), file("b.py")];
      await act(() => vi.advanceTimersByTimeAsync(10_000));
      expect(commands).toEqual([]);

      act(() => show(true));
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(hook.result.current.data.localEntries.map((e) => e.relative)).toEqual(["a.py", "b.py"]);
      // Hidden and shown again between two listings: still one listing a second.
      act(() => show(false));
      act(() => show(true));
      commands.length = 0;
      await act(() => vi.advanceTimersByTimeAsync(3000));
      expect(commands).toEqual(["list since", "list since", "list since"]);
    } finally {
      vi.restoreAllMocks();
    }
  });

  it("does not run in remote mode", async () => {
    const { hook, commands } = mount();
    await act(() => hook.result.current.local.applyLocalFolder("/w"));
    await act(() => hook.result.current.local.switchWorkspaceMode("remote"));
    commands.length = 0;
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(commands).toEqual([]);
  });
});

describe("renaming", () => {
  it("writes unsaved text at the old path first, then moves the tab to the new path, saved", async () => {
    const { hook, commands } = mount();
    await act(() => hook.result.current.local.applyLocalFolder("/w"));
    await act(() => hook.result.current.files.openFile({ kind: "local", root: "/w", relative: "src/app.py" }));
    act(() => hook.result.current.files.changeFile({ kind: "local", root: "/w", relative: "src/app.py" }, () => "new"));
    commands.length = 0;
    await act(() => hook.result.current.local.onRenameLocal("src", "lib"));
    expect(commands.slice(0, 2)).toEqual(["write src/app.py=new", "rename src>lib"]);
    const moved = { kind: "local" as const, root: "/w", relative: "lib/app.py" };
    expect(hook.result.current.files.editorGroups.primary.tabs).toEqual([moved]);
    expect(hook.result.current.files.openFiles[0]).toMatchObject({ ref: moved, name: "app.py", content: "new" });
    expect(hook.result.current.files.isSaved(moved)).toBe(true);
  });
});

describe("the explorer's message line", () => {
  it("keeps an operation's failure through the re-lists until the next operation", async () => {
    const { hook, folder, commands } = mount();
    const shown = () => hook.result.current.data.localError;
    await act(() => hook.result.current.local.applyLocalFolder("/w"));
    const full = "cannot create file: No space left on device (os error 28)";
    folder.createFailure = full;
    await act(async () => {
      expect(await hook.result.current.local.onCreateLocalFile(null, "python", "b.py")).toBe(false);
    });
    expect(shown()).toBe(full);
    commands.length = 0;
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(commands.filter((c) => c === "list since").length).toBeGreaterThanOrEqual(5);
    expect(shown()).toBe(full);

    // A listing's own failure goes once a listing answers again.
    folder.failure = "cannot read folder: Permission denied (os error 13)";
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(shown()).toBe(folder.failure);
    folder.failure = null;
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(shown()).toBeNull();

    folder.createFailure = full;
    await act(() => hook.result.current.local.onCreateLocalFile(null, "python", "b.py"));
    expect(shown()).toBe(full);
    folder.createFailure = null;
    await act(async () => {
      expect(await hook.result.current.local.onCreateLocalFile(null, "python", "b.py")).toBe(true);
    });
    expect(shown()).toBeNull();
  });
});

describe("importing dropped items", () => {
  it("does nothing without sources, keeping the explorer's message line", async () => {
    const { hook, folder, commands } = mount();
    folder.failure = "that path is not a folder";
    await act(() => hook.result.current.local.applyLocalFolder("/w"));
    expect(hook.result.current.data.localError).toBe("that path is not a folder");
    commands.length = 0;
    await act(() => hook.result.current.local.onImportLocal(null, []));
    expect(hook.result.current.data.localError).toBe("that path is not a folder");
    expect(commands).toEqual([]);
  });
});
