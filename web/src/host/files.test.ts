import { afterEach, describe, expect, it } from "vitest";
import type { LocalEntry } from "../base/nativeRecords";
import { fakeHost, resetHost } from "../testing/testHost";
import { listLocalEntries } from "./files";

afterEach(resetHost);

const entry = (relative: string, name: string, kind: LocalEntry["kind"], language: LocalEntry["language"]) => ({
  relative,
  name,
  kind,
  language,
});

describe("the folder's listing", () => {
  it("reads the columns as entries: every kind, a name with a backslash, a relative path without a folder", async () => {
    const calls = fakeHost({
      list_local_code_files_stamped: () => ({
        stamp: "00000000000000aa",
        relative: ["a", "a/b", "a/b/c.java", "back/slash.py", "notes.txt", "x.py"],
        kinds: "ddjpfp",
        names: { 1: "a\\b", 3: "back\\slash.py" },
      }),
    }).calls;
    expect(await listLocalEntries("/w")).toEqual({
      stamp: "00000000000000aa",
      entries: [
        entry("a", "a", "folder", null),
        entry("a/b", "a\\b", "folder", null),
        entry("a/b/c.java", "c.java", "file", "java"),
        entry("back/slash.py", "back\\slash.py", "file", "python"),
        entry("notes.txt", "notes.txt", "file", null),
        entry("x.py", "x.py", "file", "python"),
      ],
    });
    expect(calls).toEqual([{ name: "list_local_code_files_stamped", args: { root: "/w", known: null } }]);
  });

  it("answers null entries for an unchanged folder, and reads a large listing a slice at a time", async () => {
    const relative = Array.from({ length: 20_000 }, (_, i) => `pkg${i % 9}/file${i}.py`);
    fakeHost({
      list_local_code_files_stamped: (args) =>
        args.known === "s1"
          ? { stamp: "s1" }
          : { stamp: "s1", relative, kinds: "p".repeat(relative.length), names: {} },
    });
    expect(await listLocalEntries("/w", "s1")).toEqual({ stamp: "s1", entries: null });
    const listed = await listLocalEntries("/w", "s0");
    expect(listed.entries).toHaveLength(20_000);
    expect(listed.entries![19_999]).toEqual(entry("pkg1/file19999.py", "file19999.py", "file", "python"));
  });
});
