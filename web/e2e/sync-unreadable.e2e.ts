// The full sync against a service whose answers hold a number the page cannot take as it stands (1e400, which
// JSON reads as Infinity; a workspace id of twenty digits, which it rounds): that item is left out and named,
// everything else arrives, and the next answer without it brings it in. Run in the real page against the real
// program.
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
// Beyond what a double holds exactly: JSON reads it as 98765432109876540000.
const ODD_ID = "98765432109876543210";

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
        { id: ODD_ID, name: "Odd", owner: ANA, files: [{ path: "odd.py", content: "z = 3\n" }] },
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
      message: 'Synced: 1 assignments, 2 workspaces, "lib.py" in "Lab" left out (unreadable).',
    });
    expect(await cachedNames()).toEqual(["app.py", "odd.py"]);
    expect(await journey.cache("SELECT name FROM assignment")).toEqual([{ name: "Echo" }]);

    const second = await journey.page.evaluate(() => window.__services.sync.runFullSync());
    expect(second).toMatchObject({ phase: "done", message: "Synced: 1 assignments, 2 workspaces." });
    expect(await cachedNames()).toEqual(["app.py", "lib.py", "odd.py"]);
  }, 120_000);
});

describe("a workspace listed with an id of twenty digits as a JSON number", () => {
  it("leaves that workspace out and names it, syncs the others, and takes it once its id is text", async () => {
    await journey.service.control.fail({
      kind: "rewrite",
      method: "GET",
      path: "/api/projects",
      replace: `"id":"${ODD_ID}"`,
      with: `"id":${ODD_ID}`,
    });
    await journey.service.control.fail({
      kind: "rewrite",
      method: "GET",
      path: "/api/projects/*",
      replace: "x = 1",
      with: "x = 10",
    });

    const before = (await journey.service.control.log()).length;
    const first = await journey.page.evaluate(() => window.__services.sync.runFullSync());
    expect(first).toMatchObject({
      phase: "done",
      message: 'Synced: 1 assignments, 1 workspace, "Odd" left out (unreadable).',
    });
    // The odd workspace was not asked for, by a rounded id or any other: the one path asked for is the other
    // workspace's, a UUID (with dashes, and maybe beginning with a 9 as a number would).
    const asked = (await journey.service.control.log()).slice(before).map((entry) => entry.path);
    expect(asked.filter((path) => path.startsWith("/api/projects/") && !path.includes("-"))).toEqual([]);
    expect(await journey.cache("SELECT content FROM project_node WHERE name = 'app.py'")).toEqual([
      { content: "x = 10\n" },
    ]);

    const second = await journey.page.evaluate(() => window.__services.sync.runFullSync());
    expect(second).toMatchObject({ phase: "done", message: "Synced: 1 assignments, 2 workspaces." });
    expect(await journey.cache("SELECT id FROM project_cache WHERE name = 'Odd'")).toEqual([{ id: ODD_ID }]);
  }, 120_000);
});
