import { describe, expect, it } from "vitest";
import {
  activeFileRef,
  clearActiveInGroup,
  closeInGroup,
  fileKey,
  fileOriginClass,
  fileOriginLabel,
  groupContaining,
  initialEditorGroups,
  isOpenInGroups,
  joinGroups,
  mapGroupRefs,
  openInGroups,
  removeFromGroups,
  sameFileRef,
  splitGroups,
  type EditorGroup,
  type EditorGroups,
  type FileRef,
} from "./groups";

// Files are local files of one folder, written by name; a group is written as its tabs with "*" on the
// shown one ("a b* c"), and the area as { p, s, f, o, r } for primary, secondary, focus, orientation, ratio.
const file = (name: string): FileRef => ({ kind: "local", root: "/work", relative: `src/${name}.py` });

function group(text: string): EditorGroup {
  const names = text.split(" ").filter(Boolean);
  const shown = names.find((name) => name.endsWith("*"));
  return { tabs: names.map((name) => file(name.replace("*", ""))), active: shown ? file(shown.slice(0, -1)) : null };
}

interface Layout {
  p: string;
  s?: string;
  f?: "primary" | "secondary";
  o?: "vertical" | "horizontal";
  r?: number;
}

const area = ({ p, s, f = "primary", o = "vertical", r = 0.5 }: Layout): EditorGroups =>
  deepFreeze({
    primary: group(p),
    secondary: s === undefined ? null : group(s),
    focused: f,
    orientation: o,
    ratio: r,
  });

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

type Operation = (groups: EditorGroups) => EditorGroups;

describe("editor group operations", () => {
  const a = file("a");
  const b = file("b");
  const c = file("c");
  const x = file("x");

  it.each<[string, Layout, Operation, Layout]>([
    // Opening.
    ["opens a first file into the empty area", { p: "" }, (g) => openInGroups(g, "primary", a), { p: "a*" }],
    ["appends a new file to the preferred group", { p: "a* b" }, (g) => openInGroups(g, "primary", c), { p: "a b c*" }],
    [
      "shows a tab of the secondary group there, whatever group is preferred",
      { p: "a*", s: "b c*", f: "primary" },
      (g) => openInGroups(g, "primary", file("b")),
      { p: "a*", s: "b* c", f: "secondary" },
    ],
    [
      "opens into the primary group when the secondary is asked for but absent",
      { p: "a*" },
      (g) => openInGroups(g, "secondary", b),
      { p: "a b*" },
    ],
    [
      "opens into the secondary group when it is asked for",
      { p: "a*", s: "c*", f: "primary" },
      (g) => openInGroups(g, "secondary", b),
      { p: "a*", s: "c b*", f: "secondary" },
    ],
    // Splitting.
    [
      "splits the only tab to the right, leaving the primary group empty",
      { p: "a*", r: 0.3 },
      (g) => splitGroups(g, "vertical", a),
      { p: "", s: "a*", f: "secondary", r: 0.3 },
    ],
    [
      "moves the file back with the same command and closes the split",
      { p: "", s: "a*", f: "secondary", r: 0.3 },
      (g) => splitGroups(g, "vertical", a),
      { p: "a*", r: 0.3 },
    ],
    [
      "shows the last remaining tab where the split file was shown",
      { p: "a b* c" },
      (g) => splitGroups(g, "horizontal", b),
      { p: "a c*", s: "b*", f: "secondary", o: "horizontal" },
    ],
    [
      "only turns the split when asked for the other orientation",
      { p: "a* b", s: "c*", f: "secondary", o: "vertical" },
      (g) => splitGroups(g, "horizontal", a),
      { p: "a* b", s: "c*", f: "secondary", o: "horizontal" },
    ],
    [
      "moves a primary tab to the end of the secondary group",
      { p: "a* b", s: "c*", f: "primary" },
      (g) => splitGroups(g, "vertical", a),
      { p: "b*", s: "c a*", f: "secondary" },
    ],
    [
      "drops the secondary group when its last tab moves over",
      { p: "a* b", s: "c*", f: "secondary" },
      (g) => splitGroups(g, "vertical", c),
      { p: "a b c*", f: "primary" },
    ],
    [
      "moves a tab out of a group that shows a preview, which keeps it",
      { p: "a b", s: "c*", f: "primary" },
      (g) => splitGroups(g, "vertical", a),
      { p: "b", s: "c a*", f: "secondary" },
    ],
    [
      "moves a file that is no tab from the focused group to the other one",
      { p: "a*", s: "c*", f: "secondary" },
      (g) => splitGroups(g, "vertical", x),
      { p: "a x*", s: "c*", f: "primary" },
    ],
    // Joining.
    [
      "joins onto the secondary's shown file when it had the focus",
      { p: "a* b", s: "b c*", f: "secondary", o: "horizontal", r: 0.7 },
      joinGroups,
      { p: "a b c*", o: "horizontal", r: 0.7 },
    ],
    [
      "joins onto the secondary's shown file when the focused primary shows a preview",
      { p: "a b", s: "c*", f: "primary" },
      joinGroups,
      { p: "a b c*" },
    ],
    [
      "joins onto the primary's shown file when it had the focus",
      { p: "a* b", s: "c*", f: "primary" },
      joinGroups,
      { p: "a* b c" },
    ],
    // Mapping after a rename, and previews.
    [
      "points every tab and shown file at the mapped reference, without merging",
      { p: "a* b", s: "a c*", f: "secondary", o: "horizontal" },
      (g) => mapGroupRefs(g, (ref) => (sameFileRef(ref, a) || sameFileRef(ref, b) ? file("z") : ref)),
      { p: "z* z", s: "z c*", f: "secondary", o: "horizontal" },
    ],
    [
      "clears the shown file of the asked group and focuses it",
      { p: "a*", s: "c*", f: "primary" },
      (g) => clearActiveInGroup(g, "secondary"),
      { p: "a*", s: "c", f: "secondary" },
    ],
    [
      "clears the primary group when the secondary is asked for but absent",
      { p: "a* b" },
      (g) => clearActiveInGroup(g, "secondary"),
      { p: "a b" },
    ],
  ])("%s", (_, before, operation, after) => {
    expect(operation(area(before))).toEqual(area(after));
  });

  it.each<[string, Layout, Operation]>([
    ["opening the shown file of the focused group", { p: "a* b" }, (g) => openInGroups(g, "secondary", a)],
    ["joining a single group", { p: "a* b" }, joinGroups],
    ["mapping every file to itself", { p: "a* b", s: "c*" }, (g) => mapGroupRefs(g, (ref) => ({ ...ref }))],
    ["clearing a group that shows nothing", { p: "a b" }, (g) => clearActiveInGroup(g, "primary")],
    ["closing a file the group does not have", { p: "a*", s: "c*" }, (g) => closeInGroup(g, "secondary", a).groups],
    ["closing in a secondary group that is not there", { p: "a*" }, (g) => closeInGroup(g, "secondary", a).groups],
    ["removing nothing", { p: "a*", s: "c*" }, (g) => removeFromGroups(g, () => false).groups],
  ])("returns its argument itself when %s changes nothing", (_, before, operation) => {
    const groups = area(before);
    expect(operation(groups)).toBe(groups);
  });

  it.each<[string, Layout, "primary" | "secondary", string, Layout, string | null]>([
    ["the shown tab among five shows the last one", { p: "a b c* d e" }, "primary", "c", { p: "a b d e*" }, "c"],
    ["a tab that is not shown keeps the shown one", { p: "a b* c" }, "primary", "c", { p: "a b*" }, "c"],
    // A group showing a preview or a notice has no active tab, and goes on showing it.
    ["a tab beside a preview keeps the preview shown", { p: "a b c" }, "primary", "a", { p: "b c" }, "a"],
    [
      "the only tab of the secondary group ends the split",
      { p: "a*", s: "c*", f: "secondary" },
      "secondary",
      "c",
      { p: "a*" },
      "c",
    ],
    [
      "the last primary tab leaves it empty beside the secondary group",
      { p: "a*", s: "c*", f: "secondary" },
      "primary",
      "a",
      { p: "", s: "c*", f: "secondary" },
      "a",
    ],
    [
      "a file the other group still has is not released",
      { p: "a* b", s: "a*", f: "primary" },
      "primary",
      "a",
      { p: "b*", s: "a*" },
      null,
    ],
    [
      "a file the group does not have changes nothing",
      { p: "a*", s: "c*" },
      "primary",
      "c",
      { p: "a*", s: "c*" },
      null,
    ],
  ])("closing: %s", (_, before, id, name, after, released) => {
    const result = closeInGroup(area(before), id, file(name));
    expect(result).toEqual({ groups: area(after), released: released ? file(released) : null });
  });

  it.each<[string, Layout, (ref: FileRef) => boolean, Layout, string[]]>([
    [
      "everything under a folder, each released once, primary's order first",
      { p: "a b* c", s: "c d* a", f: "secondary" },
      (ref) => ref.kind === "local" && ["a", "c", "d"].some((name) => ref.relative === `src/${name}.py`),
      { p: "b*" },
      ["a", "c", "d"],
    ],
    [
      "every primary file, leaving it empty and the focus where it was",
      { p: "a* b", s: "c*", f: "primary" },
      (ref) => ref.kind === "local" && ref.relative !== "src/c.py",
      { p: "", s: "c*", f: "primary" },
      ["a", "b"],
    ],
    [
      "a file that one group keeps is not released",
      { p: "a* b", s: "a c*", f: "secondary" },
      (ref) => sameFileRef(ref, file("a")),
      { p: "b*", s: "c*", f: "secondary" },
      ["a"],
    ],
  ])("removing %s", (_, before, matches, after, released) => {
    expect(removeFromGroups(area(before), matches)).toEqual({ groups: area(after), released: released.map(file) });
  });

  it("starts with one empty group, focused, split to the right at half", () => {
    expect(initialEditorGroups).toEqual(area({ p: "" }));
  });
});

describe("reading the groups", () => {
  it.each<[Layout, string | null]>([
    [{ p: "a*", s: "c*", f: "secondary" }, "c"],
    [{ p: "a*", s: "c", f: "secondary" }, null],
    [{ p: "a*", f: "secondary" }, "a"],
    [{ p: "a b" }, null],
  ])("the active file of %j is %s", (layout, name) => {
    expect(activeFileRef(area(layout))).toEqual(name ? file(name) : null);
  });

  it("finds a file's group, the primary first", () => {
    const groups = area({ p: "a* b", s: "b c*" });
    expect([file("b"), file("c"), file("x")].map((ref) => groupContaining(groups, ref))).toEqual([
      "primary",
      "secondary",
      null,
    ]);
    expect([file("c"), file("x")].map((ref) => isOpenInGroups(groups, ref))).toEqual([true, false]);
  });
});

describe("file references", () => {
  const local: FileRef = { kind: "local", root: "C:\\work", relative: "src/a.py" };
  const project: FileRef = { kind: "project", projectId: "p1", nodeId: "n:2" };
  const assignment: FileRef = { kind: "assignment", id: "42" };

  it.each<[FileRef, string, string, string]>([
    [local, "local:C:\\work:src/a.py", "Local file", "is-local-file"],
    [project, "project:p1:n:2", "Online workspace", "is-workspace-file"],
    [assignment, "assignment:42", "Assignment", "is-assignment-file"],
  ])("%j has the key %s, the label %s and the class %s", (ref, key, label, className) => {
    expect([fileKey(ref), fileOriginLabel(ref), fileOriginClass(ref)]).toEqual([key, label, className]);
  });

  it.each<[FileRef | null, FileRef | null, boolean]>([
    [local, { ...local }, true],
    [local, { ...local, relative: "src/A.py" }, false],
    [local, { ...local, root: "C:\\work\\" }, false],
    [project, { kind: "project", projectId: "p1", nodeId: "n:2" }, true],
    [project, { kind: "project", projectId: "p2", nodeId: "n:2" }, false],
    [assignment, { kind: "assignment", id: "42" }, true],
    [{ kind: "project", projectId: "42", nodeId: "" }, assignment, false],
    [assignment, null, false],
    [null, null, false],
  ])("sameFileRef(%j, %j) is %s", (a, b, same) => {
    expect(sameFileRef(a, b)).toBe(same);
    expect(sameFileRef(b, a)).toBe(same);
  });
});
