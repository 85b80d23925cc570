// A workspace whose service copy holds a file named "../../x.py" beside its good files: the good file runs in
// the Web Terminal, from the synced cache (which left the odd file out) and from a cache written before the
// sync left such files out. Run in the real workbench against the real program and the fake service.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { editorShows } from "./support/editor";
import { startJourney, type Journey } from "./support/journey";
import { screenText } from "./support/terminal";
import { nodeRow } from "./support/workspaces";

const RUNA = "runa@example.com";
let journey: Journey;
let page: Page;

const cachedNodes = async () =>
  (await journey.cache<{ name: string }>("SELECT name FROM project_node ORDER BY name")).map((node) => node.name);
const programOutput = () => screenText(page, "Program output");
const runMain = async () => {
  await nodeRow(page, "Lab", "main.py").locator(".tree-row-main").click();
  await editorShows(page, "main.py");
  await page.getByRole("button", { name: "Run", exact: true }).click();
};

beforeAll(async () => {
  journey = await startJourney({
    seed: {
      accounts: [{ email: RUNA, password: "secret1", name: "Runa", role: "student" }],
      projects: [
        {
          id: "p-odd-run",
          owner: RUNA,
          name: "Lab",
          files: [
            { path: "evil.py", content: "print('escaped')\n" },
            { path: "helper.py", content: "greeting = 'hello beside the odd item'\n" },
            { path: "main.py", content: "import helper\nprint(helper.greeting)\n" },
          ],
        },
      ],
    },
  });
  page = journey.page;
  // Every answer of the workspace, for every sync the workbench makes.
  await journey.service.control.fail({
    kind: "rewrite",
    method: "GET",
    path: "/api/projects/p-odd-run",
    replace: '"name":"evil.py"',
    with: '"name":"../../x.py"',
    times: 1000,
  });
  await journey.signIn(RUNA);
}, 180_000);
afterAll(() => journey?.close());

describe("a workspace file run beside an item named ../../x.py", { timeout: 180_000 }, () => {
  it("runs the good file from the synced workspace, which left the odd item out", async () => {
    await page.getByRole("button", { name: "Workspaces", exact: true }).click();
    await nodeRow(page, "Lab", "main.py").waitFor({ timeout: 30_000 });
    await expect.poll(() => cachedNodes()).toEqual(["helper.py", "main.py"]);
    await runMain();
    await expect.poll(programOutput, { timeout: 60_000 }).toContain("hello beside the odd item");
    expect(await programOutput()).not.toContain("path leaves the assigned folder");
  });

  it("runs the good file from a cache that still holds the odd item", async () => {
    // As a cache written before the sync left such items out: offline, so no sync takes it away.
    await journey.goOffline();
    await journey.cache(
      `INSERT INTO project_node (id, project_id, parent_id, type, name, content, language, sort_order)
         VALUES ('n-odd-old', 'p-odd-run', NULL, 'file', '../../x.py', 'print(''escaped'')', 'python', 9)`,
    );
    await journey.reload();
    await page.getByRole("button", { name: "Workspaces", exact: true }).click();
    await nodeRow(page, "Lab", "../../x.py").waitFor({ timeout: 30_000 });
    await runMain();
    await expect.poll(programOutput, { timeout: 60_000 }).toContain("hello beside the odd item");
    expect(await programOutput()).not.toContain("path leaves the assigned folder");
  });
});
