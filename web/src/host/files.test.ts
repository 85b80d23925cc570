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
  it("reads the columns as entries: every kind, a relative path without a folder", async () => {
    const calls = fakeHost({
      list_local_code_files_stamped: () => ({
        stamp: "00000000000000aa",
        relative: ["a", "a/b", "a/b/c.java", "notes.txt", "x.py"],
        kinds: "ddjfp",
      }),
    }).calls;
    expect(await listLocalEntries("/w")).toEqual({
      stamp: "00000000000000aa",
      entries: [
        entry("a", "a", "folder", null),
        entry("a/b", "b", "folder", null),
        entry("a/b/c.java", "c.java", "file", "java"),
        entry("notes.txt", "notes.txt", "file", null),
        entry("x.py", "x.py", "file", "python"),
      ],
      files: {},
    });
    expect(calls).toEqual([{ name: "list_local_code_files_stamped", args: { root: "/w", known: null } }]);
  });

  it("asks for the stamps of the files given, and hands them on with an unchanged listing too", async () => {
    const files = { "a.py": "1.2.3", "b/c.py": null };
    const calls = fakeHost({ list_local_code_files_stamped: () => ({ stamp: "s1", files }) }).calls;
    expect(await listLocalEntries("/w", "s1", ["a.py", "b/c.py"])).toEqual({ stamp: "s1", entries: null, files });
    expect(calls[0]!.args).toEqual({ root: "/w", known: "s1", files: ["a.py", "b/c.py"] });
  });

  it("answers null entries for an unchanged folder, and reads a large listing a slice at a time", async () => {
    const relative = Array.from({ length: 20_000 }, (_, i) => `pkg${i % 9}/file${i}.py`);
    fakeHost({
      list_local_code_files_stamped: (args) =>
        args.known === "s1" ? { stamp: "s1" } : { stamp: "s1", relative, kinds: "p".repeat(relative.length) },
    });
    expect(await listLocalEntries("/w", "s1")).toEqual({ stamp: "s1", entries: null, files: {} });
    const listed = await listLocalEntries("/w", "s0");
    expect(listed.entries).toHaveLength(20_000);
    expect(listed.entries![19_999]).toEqual(entry("pkg1/file19999.py", "file19999.py", "file", "python"));
  });
});
