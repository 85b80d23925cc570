// A workspace of 40,000 nodes through the offline cache's real SQLite: handed over in calls of bounded size
// and applied in one transaction, read back whole and in order, and a later download that drops most of them
// removes them, while a save still waiting for the service keeps its content.
import { afterAll, beforeAll, expect, it } from "vitest";
import { bundleForPage } from "./support/bundle";
import { startJourney, type Journey } from "./support/journey";

type Services = typeof import("./fixtures/services");
declare global {
  interface Window {
    __services: Services;
  }
}

let journey: Journey;

beforeAll(async () => {
  const script = await bundleForPage(new URL("./fixtures/services.ts", import.meta.url), "__services");
  journey = await startJourney({ blankPage: true });
  await journey.page.evaluate(script);
}, 120_000);
afterAll(() => journey?.close());

it("writes, reads back and trims a workspace of 40,000 nodes, keeping the content of a waiting save", async () => {
  const result = await journey.page.evaluate(async () => {
    const { store } = window.__services;
    const node = (i: number) => ({
      id: `n${i}`,
      projectId: "big",
      parentId: i < 100 ? null : `n${i % 100}`,
      type: i < 100 ? ("folder" as const) : ("file" as const),
      name: i < 100 ? `folder${i}` : `task${i}.py`,
      content: i < 100 ? null : `print(${i})\n`,
      language: i < 100 ? null : "python",
      sortOrder: i,
    });
    const project = (count: number) => ({
      id: "big",
      name: "Big",
      createdAt: "2026-01-01T00:00:00.000Z",
      updatedAt: "2026-01-02T00:00:00.000Z",
      files: Array.from({ length: count }, (_, i) => node(i)),
    });
    await store.replaceCachedProjects([project(40_000)]);
    const [whole] = await store.listCachedProjects();
    // A save of n150 waits for the service; the next download brings other content and 200 nodes only.
    await store.saveCachedNodeContent("big", "n150", "print('mine')\n");
    const smaller = project(200);
    smaller.files[150]!.content = "print('theirs')\n";
    await store.replaceCachedProjects([smaller]);
    const [trimmed] = await store.listCachedProjects();
    return {
      whole: whole?.files.length,
      // Read a page at a time, the nodes still come once each, in the cache's order.
      inOrder: whole?.files.every((file, i) => file.sortOrder === i),
      sample: whole?.files.find((file) => file.id === "n39999"),
      trimmed: trimmed?.files.length,
      kept: trimmed?.files.find((file) => file.id === "n150")?.content,
      updated: trimmed?.updatedAt,
    };
  });
  expect(result).toEqual({
    whole: 40_000,
    inOrder: true,
    sample: {
      id: "n39999",
      projectId: "big",
      parentId: "n99",
      type: "file",
      name: "task39999.py",
      content: "print(39999)\n",
      language: "python",
      sortOrder: 39999,
    },
    trimmed: 200,
    kept: "print('mine')\n",
    updated: "2026-01-02T00:00:00.000Z",
  });
}, 120_000);
