// The full sync against a service that sends a text far over the limit of local files: that one item is
// left out and named, and everything else arrives. Run in the real page against the real program.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bundleForPage } from "./support/bundle";
import { startJourney, type Journey } from "./support/journey";

type Services = typeof import("./fixtures/services");
declare global {
  interface Window {
    __services: Services;
  }
}

const ANA = "ana@example.com";
const HUGE = 50 * 1000 * 1000;

let journey: Journey;

beforeAll(async () => {
  const script = await bundleForPage(new URL("./fixtures/services.ts", import.meta.url), "__services");
  const starter = (name: string) => ({
    id: name.toLowerCase(),
    name,
    teacherName: "Tom",
    starter: "print(input())\n",
    tests: [{ input: "a\n", expectedOutput: "a\n", points: 1 }],
  });
  journey = await startJourney({
    // The services alone: the workbench would sync beside the test.
    blankPage: true,
    seed: {
      accounts: [{ email: ANA, password: "secret1", name: "Ana", role: "student" }],
      assignments: [starter("Echo"), { ...starter("Huge"), starter: "#".repeat(HUGE) }, starter("Repeat")],
      projects: [
        {
          name: "Lab",
          owner: ANA,
          files: [
            { path: "data/big.txt", content: "x".repeat(HUGE) },
            { path: "app.py", content: "x = 1\n" },
          ],
        },
      ],
    },
  });
  await journey.signIn(ANA);
  await journey.page.evaluate(script);
}, 180_000);
afterAll(() => journey?.close());

describe("a sync with texts over 8 MiB", () => {
  it("leaves out the starter and the workspace file that are too large, names them, and takes the rest", async () => {
    const started = Date.now();
    const result = await journey.page.evaluate(() => window.__services.sync.runFullSync());
    console.info(`the sync took ${Date.now() - started} ms`);
    expect(result).toMatchObject({
      phase: "done",
      message: 'Synced: 2 assignments, 1 workspace, "Huge", "big.txt" in "Lab" left out (over 8 MiB).',
    });
    const assignments = await journey.cache<{ name: string; starter: string }>(
      "SELECT name, starter_content AS starter FROM assignment ORDER BY name",
    );
    expect(assignments).toEqual([
      { name: "Echo", starter: "print(input())\n" },
      { name: "Repeat", starter: "print(input())\n" },
    ]);
    const nodes = await journey.cache<{ name: string }>("SELECT name FROM project_node ORDER BY name");
    expect(nodes.map((node) => node.name)).toEqual(["app.py", "data"]);
  }, 120_000);
});
