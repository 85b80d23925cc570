import { afterEach, describe, expect, it } from "vitest";
import { onDragDropEvent, startDrag, type DragDropEvent, type DragResult } from "./dragDrop";
import { setTransport } from "./runtime";
import { fakeHost } from "../testing/testHost";

afterEach(() => setTransport(null));

describe("onDragDropEvent", () => {
  it("passes the window's drag-and-drop events on until it is released", async () => {
    const host = fakeHost();
    const events: DragDropEvent[] = [];
    const unlisten = await onDragDropEvent((event) => events.push(event));
    host.emit("tavelorn://drag-enter", { position: { x: 10, y: 20 } });
    host.emit("tavelorn://drag-over", { position: { x: 12, y: 24 } });
    host.emit("tavelorn://drag-leave", {});
    host.emit("tavelorn://drag-drop", { paths: ["/home/ana/a.py", "/home/ana/pkg"], position: { x: 30, y: 40 } });
    unlisten();
    host.emit("tavelorn://drag-enter", { position: { x: 1, y: 1 } });
    expect(events).toEqual([
      { type: "enter", position: { x: 10, y: 20 } },
      { type: "over", position: { x: 12, y: 24 } },
      { type: "leave" },
      { type: "drop", paths: ["/home/ana/a.py", "/home/ana/pkg"], position: { x: 30, y: 40 } },
    ]);
    expect(host.listening()).toBe(0);
  });

  it("keeps a malformed payload from reaching the handler as one", async () => {
    const host = fakeHost();
    const events: DragDropEvent[] = [];
    await onDragDropEvent((event) => events.push(event));
    host.emit("tavelorn://drag-drop", { paths: ["/a", 3, null], position: { x: "wide" } });
    host.emit("tavelorn://drag-over", null);
    expect(events).toEqual([
      { type: "drop", paths: ["/a"], position: { x: 0, y: 0 } },
      { type: "over", position: { x: 0, y: 0 } },
    ]);
  });
});

describe("startDrag", () => {
  const image = "data:image/png;base64,iVBORw0KGgo=";

  it("asks for a copy of the files and reports how the drag ended, once", async () => {
    const host = fakeHost({ "plugin:drag|start_drag": () => null });
    const results: DragResult[] = [];
    await startDrag(["/home/ana/a.py"], image, (result) => results.push(result));
    const args = host.calls[0]!.args;
    expect(args).toMatchObject({ items: ["/home/ana/a.py"], image, mode: "copy" });
    host.emit(args.onEvent as string, { result: "Dropped" });
    host.emit(args.onEvent as string, { result: "Cancelled" });
    expect(results).toEqual(["Dropped"]);
    expect(host.listening()).toBe(0);
  });

  it("rejects with the host's text and stops listening when the drag cannot start", async () => {
    const host = fakeHost({
      "plugin:drag|start_drag": () => {
        throw "a drag can only start while the primary button is held on the window";
      },
    });
    await expect(startDrag(["/a"], image, () => {})).rejects.toThrow("primary button is held");
    expect(host.listening()).toBe(0);
  });
});
