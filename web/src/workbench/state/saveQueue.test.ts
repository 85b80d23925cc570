import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SaveQueue, type SaveStatus } from "./saveQueue";

interface Doc {
  key: string;
  text: string;
}

/** A queue over a fake store whose writes the test finishes one by one. */
function harness() {
  const writes: { doc: Doc; finish: (failure?: string) => void }[] = [];
  const stored = new Map<string, string>();
  const statuses: { key: string; status: SaveStatus }[] = [];
  const queue = new SaveQueue<Doc>({
    write: (doc) =>
      new Promise<void>((resolve, reject) => {
        writes.push({
          doc,
          finish: (failure) => {
            if (failure) return reject(new Error(failure));
            stored.set(doc.key, doc.text);
            resolve();
          },
        });
      }),
    onStatus: (key, status) => statuses.push({ key, status }),
  });
  return { queue, writes, stored, statuses };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("debounced saves", () => {
  it("writes nothing during a burst and the last text 500 ms after the last change", async () => {
    const { queue, writes } = harness();
    queue.track("a", { key: "a", text: "" });
    for (let i = 1; i <= 10; i += 1) {
      queue.change("a", { key: "a", text: "x".repeat(i) });
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(writes).toHaveLength(0);
    expect(queue.isSaved("a")).toBe(false);
    await vi.advanceTimersByTimeAsync(299);
    expect(writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes.map((w) => w.doc.text)).toEqual(["xxxxxxxxxx"]);
    writes[0]!.finish();
    await settle();
    expect(queue.isSaved("a")).toBe(true);
  });

  it("gives every file its own timer", async () => {
    const { queue, writes } = harness();
    queue.change("a", { key: "a", text: "a1" });
    await vi.advanceTimersByTimeAsync(300);
    queue.change("b", { key: "b", text: "b1" });
    await vi.advanceTimersByTimeAsync(200);
    expect(writes.map((w) => w.doc.text)).toEqual(["a1"]);
    writes[0]!.finish();
    queue.change("a", { key: "a", text: "a2" });
    await vi.advanceTimersByTimeAsync(300);
    expect(writes.map((w) => w.doc.text)).toEqual(["a1", "b1"]);
    await vi.advanceTimersByTimeAsync(200);
    expect(writes.map((w) => w.doc.text)).toEqual(["a1", "b1", "a2"]);
  });
});

describe("serialised revisions", () => {
  it("never marks a file saved by an older save and writes the newer text after it", async () => {
    const { queue, writes, stored } = harness();
    queue.change("a", { key: "a", text: "old" });
    await vi.advanceTimersByTimeAsync(500);
    queue.change("a", { key: "a", text: "new" });
    await vi.advanceTimersByTimeAsync(500);
    // The second save waits for the first: one write at a time per file.
    expect(writes).toHaveLength(1);
    writes[0]!.finish();
    await settle();
    expect(queue.isSaved("a")).toBe(false);
    expect(writes.map((w) => w.doc.text)).toEqual(["old", "new"]);
    writes[1]!.finish();
    await settle();
    expect(stored.get("a")).toBe("new");
    expect(queue.isSaved("a")).toBe(true);
  });

  it("lets a flush resolve only once the text of its moment is stored", async () => {
    const { queue, writes } = harness();
    queue.change("a", { key: "a", text: "one" });
    await vi.advanceTimersByTimeAsync(500);
    queue.change("a", { key: "a", text: "two" });
    let flushed = false;
    void queue.flush("a").then(() => (flushed = true));
    writes[0]!.finish();
    await settle();
    expect(flushed).toBe(false);
    writes[1]!.finish();
    await settle();
    expect(flushed).toBe(true);
  });

  it("keeps a failed file unsaved with its failure until a later save stores it", async () => {
    const { queue, writes } = harness();
    queue.change("a", { key: "a", text: "one" });
    const flush = queue.flush("a");
    await settle();
    writes[0]!.finish("disk full");
    await expect(flush).rejects.toThrow("disk full");
    expect(queue.status("a")).toEqual({ saved: false, failure: "disk full" });
    queue.change("a", { key: "a", text: "two" });
    expect(queue.status("a")).toEqual({ saved: false, failure: "disk full" });
    await vi.advanceTimersByTimeAsync(500);
    writes[1]!.finish();
    await settle();
    expect(queue.status("a")).toEqual({ saved: true, failure: null });
  });

  it("drops a pending save when the file is forgotten and reports nothing for a save still running", async () => {
    const { queue, writes, statuses } = harness();
    queue.change("a", { key: "a", text: "typed" });
    queue.cancel("a");
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toHaveLength(0);

    queue.change("b", { key: "b", text: "typed" });
    void queue.flush("b");
    await settle();
    queue.cancel("b");
    const before = statuses.length;
    writes[0]!.finish();
    await settle();
    expect(statuses).toHaveLength(before);
  });

  it("saves an already stored file again on the save command", async () => {
    const { queue, writes } = harness();
    queue.track("a", { key: "a", text: "same" });
    const saving = queue.saveNow("a", { key: "a", text: "same" });
    expect(queue.isSaved("a")).toBe(false);
    await settle();
    writes[0]!.finish();
    await saving;
    expect(queue.isSaved("a")).toBe(true);
  });
});
