import { describe, expect, it, vi } from "vitest";
import { createWorkbenchStore, initialWorkbenchState, type WorkbenchAction } from "./workbenchStore";

describe("the workbench store", () => {
  it("gives each change the newest value, before any render", () => {
    const store = createWorkbenchStore();
    store.dispatch({ piece: "localError", next: "first" });
    store.dispatch({ piece: "localError", next: (error) => `${error}, then second` });
    expect(store.getState().localError).toBe("first, then second");
  });

  it.each<[string, WorkbenchAction, number]>([
    ["a new value", { piece: "online", next: false }, 1],
    ["the value it has", { piece: "online", next: true }, 0],
    ["a change that keeps the value", { piece: "openFiles", next: (files) => files }, 0],
    ["an empty list in place of an empty one", { piece: "projects", next: [] }, 0],
    ["an emptied list in place of an empty one", { piece: "assignments", next: (list) => list.slice() }, 0],
    [
      "a list in place of an empty one",
      { piece: "localEntries", next: [{ relative: "a.py", name: "a.py", kind: "file", language: "python" }] },
      1,
    ],
  ])("tells its readers of %s only when the state changed", (_, action, told) => {
    const store = createWorkbenchStore({ ...initialWorkbenchState(), online: true });
    const before = store.getState();
    const listener = vi.fn();
    store.subscribe(listener);
    store.dispatch(action);
    expect(listener).toHaveBeenCalledTimes(told);
    expect(store.getState() === before).toBe(told === 0);
  });

  it("changes one piece and keeps every other", () => {
    const store = createWorkbenchStore();
    const before = store.getState();
    store.dispatch({ piece: "projectsError", next: "Could not load workspaces." });
    const { projectsError, ...rest } = store.getState();
    const { projectsError: _, ...restBefore } = before;
    expect(projectsError).toBe("Could not load workspaces.");
    expect(rest).toEqual(restBefore);
    expect(rest.openFiles).toBe(before.openFiles);
  });
});
