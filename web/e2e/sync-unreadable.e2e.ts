// The full sync against a service whose workspace answer holds a number the cache cannot hold (1e400, which
// JSON reads as Infinity): that item is left out and named, everything else arrives, and the next answer
// without it brings it in. Run in the real page against the real program.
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

let journey: Journey;

beforeAll(async () => {
  const script = await bundleForPage(new URL("./fixtures/services.ts", import.meta.url), "__services");
  journey = await startJourney({
    // The services alone: the workbench would sync beside the test.
    blankPage: true,
    seed: {
      accounts: [{ email: ANA, password: "secret1", name: "Ana", role: "student" }],
      assignments: [
        {
          id: "echo",
          name: "Echo",
          teacherName: "Tom",
          starter: "print(input())\n",
          tests: [{ input: "a\n", expectedOutput: "a\n", points: 1 }],
        },
      ],
      projects: [
        {
          name: "Lab",
          owner: ANA,
          files: [
            { path: "app.py", content: "x = 1\n" },
            { path: "lib.py", content: "y = 2\n" },
          ],
        },
      ],
    },
  });
  await journey.signIn(ANA);
  await journey.page.evaluate(script);
}, 180_000);
afterAll(() => journey?.close());

const cachedNames = async () =>
  (await journey.cache<{ name: string }>("SELECT name FROM project_node ORDER BY name")).map((node) => node.name);

describe("a workspace answer with a sort order beyond what a number holds", () => {
  it("leaves that file out, names it, takes the rest, and takes it once the service sends a number", async () => {
    const { projects } = await journey.service.control.state();
    const lab = projects.find((project) => project.name === "Lab");
    expect(lab?.files.find((file) => file.name === "lib.py")?.sortOrder).toBe(1);
    await journey.service.control.fail({
      kind: "rewrite",
      method: "GET",
      path: "/api/projects/*",
      replace: '"sortOrder":1',
      with: '"sortOrder":1e400',
    });

    const first = await journey.page.evaluate(() => window.__services.sync.runFullSync());
    expect(first).toMatchObject({
      phase: "done",
      message: 'Synced: 1 assignments, 1 workspace, "lib.py" in "Lab" left out (unreadable).',
    });
    expect(await cachedNames()).toEqual(["app.py"]);
    expect(await journey.cache("SELECT name FROM assignment")).toEqual([{ name: "Echo" }]);

    const second = await journey.page.evaluate(() => window.__services.sync.runFullSync());
    expect(second).toMatchObject({ phase: "done", message: "Synced: 1 assignments, 1 workspace." });
    expect(await cachedNames()).toEqual(["app.py", "lib.py"]);
  }, 120_000);
});
