// The editor area as plain records: which files are open as tabs in which of at most two groups, which tab
// each group shows, which group has the focus and how the two are arranged. Every function returns a new
// value and never changes its arguments; one that changes nothing returns its argument itself.

export type FileRef =
  | { kind: "local"; root: string; relative: string }
  | { kind: "project"; projectId: string; nodeId: string }
  | { kind: "assignment"; id: string };

/** The task of an open assignment file; `instructionsJson` holds the instructions as JSON text. */
export interface AssignmentTask {
  name: string;
  teacherName: string;
  totalPoints: number;
  instructionsJson: string;
}

export type EditorLanguage = "python" | "java";

export interface OpenFile {
  ref: FileRef;
  /** Shown on the tab and in the breadcrumb; an assignment's entry file name. */
  name: string;
  language: EditorLanguage;
  /** The editor text, unsaved changes included. */
  content: string;
  stdin: string;
  readOnly: boolean;
  /** The breadcrumb's second item: the folder's base name, the workspace's or the assignment's name. */
  context: string | null;
  task: AssignmentTask | null;
}

export type GroupId = "primary" | "secondary";
/** "vertical": side by side, the secondary on the right; "horizontal": stacked, the secondary below. */
export type GroupOrientation = "vertical" | "horizontal";

export interface EditorGroup {
  tabs: FileRef[];
  /** The tab whose editor is shown; null without tabs and while a preview or a notice is shown. */
  active: FileRef | null;
}

export interface EditorGroups {
  primary: EditorGroup;
  secondary: EditorGroup | null;
  focused: GroupId;
  orientation: GroupOrientation;
  /** The primary group's share of the split area. */
  ratio: number;
}

/** A removal's new groups and the closed files that no group shows any longer. */
export interface GroupRemoval<Released = FileRef | null> {
  groups: EditorGroups;
  released: Released;
}

export const initialEditorGroups: EditorGroups = {
  primary: { tabs: [], active: null },
  secondary: null,
  focused: "primary",
  orientation: "vertical",
  ratio: 0.5,
};

/** The file's name in every per-file map and in its editor model's address; nothing is escaped. */
export function fileKey(ref: FileRef): string {
  switch (ref.kind) {
    case "local":
      return `local:${ref.root}:${ref.relative}`;
    case "project":
      return `project:${ref.projectId}:${ref.nodeId}`;
    case "assignment":
      return `assignment:${ref.id}`;
  }
}

/** Exact comparison (letter case counts, paths are not normalised); null is never the same as anything. */
export function sameFileRef(a: FileRef | null | undefined, b: FileRef | null | undefined): boolean {
  if (!a || !b || a.kind !== b.kind) return false;
  switch (a.kind) {
    case "local":
      return b.kind === "local" && a.root === b.root && a.relative === b.relative;
    case "project":
      return b.kind === "project" && a.projectId === b.projectId && a.nodeId === b.nodeId;
    case "assignment":
      return b.kind === "assignment" && a.id === b.id;
  }
}

const originLabels = { assignment: "Assignment", project: "Online workspace", local: "Local file" } as const;
const originClasses = {
  assignment: "is-assignment-file",
  project: "is-workspace-file",
  local: "is-local-file",
} as const;

export const fileOriginLabel = (ref: FileRef): string => originLabels[ref.kind];
export const fileOriginClass = (ref: FileRef): string => originClasses[ref.kind];

const hasTab = (group: EditorGroup, ref: FileRef) => group.tabs.some((tab) => sameFileRef(tab, ref));
const withoutTab = (tabs: FileRef[], ref: FileRef) => tabs.filter((tab) => !sameFileRef(tab, ref));
const lastTab = (tabs: FileRef[]): FileRef | null => tabs[tabs.length - 1] ?? null;

/** The group without the file; when the file was shown, the group's last remaining tab is shown. */
function dropTab(group: EditorGroup, ref: FileRef): EditorGroup {
  const tabs = withoutTab(group.tabs, ref);
  // Only the closed tab's own place is taken over: a group that shows a preview or a notice (no active
  // tab) goes on showing it.
  const active = group.active === null || !sameFileRef(group.active, ref) ? group.active : lastTab(tabs);
  return { tabs, active };
}

/** The group with the file as its last tab, shown. */
function appendTab(group: EditorGroup, ref: FileRef): EditorGroup {
  return { tabs: hasTab(group, ref) ? group.tabs : [...group.tabs, ref], active: ref };
}

const sameTabs = (a: FileRef[], b: FileRef[]) => a.length === b.length && a.every((tab, i) => sameFileRef(tab, b[i]));
const sameGroup = (a: EditorGroup | null, b: EditorGroup | null) =>
  a === b || (!!a && !!b && sameTabs(a.tabs, b.tabs) && (a.active === b.active || sameFileRef(a.active, b.active)));

/** The argument itself when the result holds the same files in the same places, so callers keep identity. */
function keep(before: EditorGroups, after: EditorGroups): EditorGroups {
  const same =
    before.focused === after.focused &&
    before.orientation === after.orientation &&
    before.ratio === after.ratio &&
    sameGroup(before.primary, after.primary) &&
    sameGroup(before.secondary, after.secondary);
  return same ? before : after;
}

function withGroup(groups: EditorGroups, id: GroupId, group: EditorGroup): EditorGroups {
  return id === "primary" ? { ...groups, primary: group } : { ...groups, secondary: group };
}

/** The focused group's shown file; the primary's when the focus names a secondary group that is gone. */
export function activeFileRef(groups: EditorGroups): FileRef | null {
  if (groups.focused === "secondary" && groups.secondary) return groups.secondary.active;
  return groups.primary.active;
}

export function editorGroupAt(groups: EditorGroups, id: GroupId): EditorGroup | null {
  return id === "primary" ? groups.primary : groups.secondary;
}

/** The group that has the file as a tab, the primary first. */
export function groupContaining(groups: EditorGroups, ref: FileRef): GroupId | null {
  if (hasTab(groups.primary, ref)) return "primary";
  if (groups.secondary && hasTab(groups.secondary, ref)) return "secondary";
  return null;
}

export const isOpenInGroups = (groups: EditorGroups, ref: FileRef): boolean => groupContaining(groups, ref) !== null;

/** An emptied secondary group is dropped, and the focus never names a group that is not there. */
export function normalizeGroups(groups: EditorGroups): EditorGroups {
  let next = groups;
  if (next.secondary && next.secondary.tabs.length === 0) next = { ...next, secondary: null };
  if (!next.secondary && next.focused !== "primary") next = { ...next, focused: "primary" };
  return next;
}

/** The group to act on: the secondary one only when it is asked for and exists. */
const targetGroup = (groups: EditorGroups, preferred: GroupId): GroupId =>
  preferred === "secondary" && groups.secondary ? "secondary" : "primary";

/** Shows a file: where it is already a tab, that tab; otherwise as a new last tab of the preferred group. */
export function openInGroups(groups: EditorGroups, preferred: GroupId, ref: FileRef): EditorGroups {
  const holder = groupContaining(groups, ref);
  if (holder) {
    const group = editorGroupAt(groups, holder)!;
    return keep(groups, { ...withGroup(groups, holder, { ...group, active: ref }), focused: holder });
  }
  const target = targetGroup(groups, preferred);
  return { ...withGroup(groups, target, appendTab(editorGroupAt(groups, target)!, ref)), focused: target };
}

/** "Split editor right" (vertical) and "Split editor down" (horizontal) for one file. */
export function splitGroups(groups: EditorGroups, orientation: GroupOrientation, ref: FileRef): EditorGroups {
  if (!groups.secondary) {
    return {
      ...groups,
      primary: dropTab(groups.primary, ref),
      secondary: { tabs: [ref], active: ref },
      focused: "secondary",
      orientation,
    };
  }
  if (groups.orientation !== orientation) return { ...groups, orientation };
  const source = groupContaining(groups, ref) ?? groups.focused;
  const target: GroupId = source === "primary" ? "secondary" : "primary";
  const moved = withGroup(groups, source, dropTab(editorGroupAt(groups, source)!, ref));
  const into = editorGroupAt(moved, target)!;
  const arrived = { tabs: [...withoutTab(into.tabs, ref), ref], active: ref };
  return keep(groups, normalizeGroups({ ...withGroup(moved, target, arrived), focused: target }));
}

/** Merges the secondary group into the primary one. */
export function joinGroups(groups: EditorGroups): EditorGroups {
  const { primary, secondary } = groups;
  if (!secondary) return groups;
  const tabs = [...primary.tabs];
  for (const tab of secondary.tabs) if (!tabs.some((held) => sameFileRef(held, tab))) tabs.push(tab);
  const active = groups.focused === "secondary" ? secondary.active : (primary.active ?? secondary.active);
  return { ...groups, primary: { tabs, active }, secondary: null, focused: "primary" };
}

/** Closes one tab of one group; the file is released when no group shows it any longer. */
export function closeInGroup(groups: EditorGroups, id: GroupId, ref: FileRef): GroupRemoval {
  const group = editorGroupAt(groups, id);
  if (!group || !hasTab(group, ref)) return { groups, released: null };
  const next = normalizeGroups(withGroup(groups, id, dropTab(group, ref)));
  return { groups: next, released: isOpenInGroups(next, ref) ? null : ref };
}

/** Points every tab and shown file at what the mapping gives; nothing else changes. */
export function mapGroupRefs(groups: EditorGroups, mapping: (ref: FileRef) => FileRef): EditorGroups {
  const map = (group: EditorGroup): EditorGroup => ({
    tabs: group.tabs.map(mapping),
    active: group.active ? mapping(group.active) : null,
  });
  return keep(groups, {
    ...groups,
    primary: map(groups.primary),
    secondary: groups.secondary ? map(groups.secondary) : null,
  });
}

/** Gives a group's content area to a preview or a notice: focused, nothing shown, tabs kept. */
export function clearActiveInGroup(groups: EditorGroups, id: GroupId): EditorGroups {
  const target = targetGroup(groups, id);
  return keep(groups, {
    ...withGroup(groups, target, { ...editorGroupAt(groups, target)!, active: null }),
    focused: target,
  });
}

/** Closes every tab whose file matches; the removed files that no group shows any longer are released. */
export function removeFromGroups(groups: EditorGroups, matches: (ref: FileRef) => boolean): GroupRemoval<FileRef[]> {
  const removed: FileRef[] = [];
  const prune = (group: EditorGroup): EditorGroup => {
    const tabs: FileRef[] = [];
    for (const tab of group.tabs) {
      if (!matches(tab)) tabs.push(tab);
      else if (!removed.some((seen) => sameFileRef(seen, tab))) removed.push(tab);
    }
    return { tabs, active: group.active && !matches(group.active) ? group.active : lastTab(tabs) };
  };
  const next = normalizeGroups({
    ...groups,
    primary: prune(groups.primary),
    secondary: groups.secondary ? prune(groups.secondary) : null,
  });
  return { groups: keep(groups, next), released: removed.filter((ref) => !isOpenInGroups(next, ref)) };
}
