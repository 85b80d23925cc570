// The full sync against a service whose answer holds one record the cache cannot keep beside the others (an
// id another test or file already has, a file whose folder is missing or lies in a loop, a name that would
// leave the workspace): that record is left out and named, and everything else arrives. Run in the real page
// against the real program.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ScriptedFailure, SeedAssignment, SeedProject } from "./fake-service/types";
import { bundleForPage } from "./support/bundle";
import { startJourney, type Journey } from "./support/journey";

type Services = typeof import("./fixtures/services");
declare global {
  interface Window {
    __services: Services;
  }
}

const student = (email: string) => ({
  email,
  password: "secret1",
  name: email.split("@")[0]!,
  role: "student" as const,
});
const echo = (id: string, name: string, sortOrder: number, testId: string, email: string): SeedAssignment => ({
  id,
  name,
  teacherName: "Tom",
  starter: "print(input())\n",
  sortOrder,
  students: [email],
  tests: [{ id: testId, input: "a\n", expectedOutput: "a\n", points: 1 }],
});

type Rewrite = Omit<Extract<ScriptedFailure, { kind: "rewrite" }>, "kind">;

interface OddCase {
  name: string;
  email: string;
  assignments?: SeedAssignment[];
  projects?: Omit<SeedProject, "owner">[];
  /** How the service's answer is bent, where seeding alone cannot make the record. */
  rewrite?: Rewrite;
  /** How the answers of a sync made before are bent, for records the cache already holds. */
  earlier?: Rewrite[];
  message: string;
  /** The cached assignments' names. */
  cachedAssignments: string[];
  /** The cached nodes, each as "workspace: name". */
  cachedNodes: string[];
}

const cases: OddCase[] = [
  {
    name: "two assignments that share a test id",
    email: "tess@example.com",
    assignments: [
      echo("odd-echo", "Echo", 0, "t-shared", "tess@example.com"),
      echo("odd-twice", "Twice", 1, "t-shared", "tess@example.com"),
      echo("odd-third", "Third", 2, "t-third", "tess@example.com"),
    ],
    message: 'Synced: 2 assignments, 0 workspaces, "Twice" left out (repeated id).',
    cachedAssignments: ["Echo", "Third"],
    cachedNodes: [],
  },
  {
    name: "a test id cached for one assignment, then given to one listed before it",
    email: "tom@example.com",
    assignments: [
      echo("odd-first", "First", 0, "t-moving", "tom@example.com"),
      echo("odd-later", "Later", 1, "t-later", "tom@example.com"),
    ],
    earlier: [
      { path: "/api/assignments/odd-first/workspace", replace: '"id":"t-moving"', with: '"id":"t-first-old"' },
      { path: "/api/assignments/odd-later/workspace", replace: '"id":"t-later"', with: '"id":"t-moving"' },
    ],
    message: "Synced: 2 assignments, 0 workspaces.",
    cachedAssignments: ["First", "Later"],
    cachedNodes: [],
  },
  {
    name: "a file id that two workspaces share",
    email: "sam@example.com",
    projects: [
      { name: "Lab", files: [{ path: "lab.py", id: "n-shared", content: "x = 1\n" }] },
      {
        name: "Home",
        files: [
          { path: "home.py", id: "n-shared", content: "y = 2\n" },
          { path: "notes.py", content: "z = 3\n" },
        ],
      },
    ],
    message: 'Synced: 0 assignments, 2 workspaces, "home.py" in "Home" left out (repeated id).',
    cachedAssignments: [],
    cachedNodes: ["Home: notes.py", "Lab: lab.py"],
  },
  {
    name: "a file id cached in one workspace, then given also to one listed before it",
    email: "moe@example.com",
    projects: [
      { id: "p-odd-first", name: "Lab", files: [{ path: "lab.py", id: "n-moved", content: "x = 1\n" }] },
      {
        name: "Home",
        files: [
          { path: "home.py", id: "n-moved", content: "y = 2\n" },
          { path: "notes.py", content: "z = 3\n" },
        ],
      },
    ],
    earlier: [{ path: "/api/projects/p-odd-first", replace: '"id":"n-moved"', with: '"id":"n-lab-own"' }],
    message: 'Synced: 0 assignments, 2 workspaces, "home.py" in "Home" left out (repeated id).',
    cachedAssignments: [],
    cachedNodes: ["Home: notes.py", "Lab: lab.py"],
  },
  {
    name: "a file id repeated inside one workspace",
    email: "rita@example.com",
    projects: [
      {
        name: "Lab",
        files: [
          { path: "first.py", id: "n-twice", content: "a = 1\n" },
          { path: "second.py", id: "n-twice", content: "b = 2\n" },
          { path: "other.py", content: "c = 3\n" },
        ],
      },
    ],
    message: 'Synced: 0 assignments, 1 workspace, "second.py" in "Lab" left out (repeated id).',
    cachedAssignments: [],
    cachedNodes: ["Lab: first.py", "Lab: other.py"],
  },
  {
    name: "a file whose folder is missing",
    email: "milo@example.com",
    projects: [
      {
        id: "p-odd-missing",
        name: "Lab",
        files: [
          { path: "gone", type: "folder", id: "f-gone" },
          { path: "gone/lost.py", content: "lost = 1\n" },
          { path: "main.py", content: "print(1)\n" },
        ],
      },
    ],
    rewrite: { path: "/api/projects/p-odd-missing", replace: '"id":"f-gone"', with: '"id":"f-elsewhere"' },
    message: 'Synced: 0 assignments, 1 workspace, "lost.py" in "Lab" left out (no place in the workspace).',
    cachedAssignments: [],
    cachedNodes: ["Lab: gone", "Lab: main.py"],
  },
  {
    name: "folders in a loop",
    email: "lou@example.com",
    projects: [
      {
        id: "p-odd-loop",
        name: "Lab",
        files: [
          { path: "ring", type: "folder", id: "f-ring" },
          { path: "ring/inner", type: "folder", id: "f-inner" },
          { path: "ring/inner/deep.py", content: "deep = 1\n" },
          { path: "main.py", content: "print(1)\n" },
        ],
      },
    ],
    rewrite: {
      path: "/api/projects/p-odd-loop",
      replace: '"id":"f-ring","projectId":"p-odd-loop","parentId":null',
      with: '"id":"f-ring","projectId":"p-odd-loop","parentId":"f-inner"',
    },
    message:
      'Synced: 0 assignments, 1 workspace, "ring" in "Lab", "inner" in "Lab" left out (no place in the workspace).',
    cachedAssignments: [],
    cachedNodes: ["Lab: main.py"],
  },
  {
    name: "a file named to leave the workspace",
    email: "nina@example.com",
    projects: [
      {
        id: "p-odd-name",
        name: "Lab",
        files: [
          { path: "evil.py", content: "print('x')\n" },
          { path: "main.py", content: "print(1)\n" },
        ],
      },
    ],
    rewrite: { path: "/api/projects/p-odd-name", replace: '"name":"evil.py"', with: '"name":"../../x.py"' },
    message: 'Synced: 0 assignments, 1 workspace, "../../x.py" in "Lab" left out (name not allowed).',
    cachedAssignments: [],
    cachedNodes: ["Lab: main.py"],
  },
];

const cachedNodes = async (journey: Journey) =>
  (
    await journey.cache<{ workspace: string; name: string }>(
      `SELECT p.name AS workspace, n.name FROM project_node n JOIN project_cache p ON p.id = n.project_id
        ORDER BY p.name, n.name`,
    )
  ).map((node) => `${node.workspace}: ${node.name}`);

describe("a sync whose answer holds one odd record", () => {
  let journey: Journey;
  let script: string;

  beforeAll(async () => {
    script = await bundleForPage(new URL("./fixtures/services.ts", import.meta.url), "__services");
    journey = await startJourney({
      // The services alone: the workbench would sync beside the test.
      blankPage: true,
      seed: {
        accounts: cases.map((odd) => student(odd.email)),
        assignments: cases.flatMap((odd) => odd.assignments ?? []),
        projects: cases.flatMap((odd) => (odd.projects ?? []).map((project) => ({ ...project, owner: odd.email }))),
      },
    });
  }, 180_000);
  afterAll(() => journey?.close());

  it.each(cases)(
    "$name: the sync names what it left out and takes the rest",
    async (odd) => {
      await journey.signIn(odd.email);
      await journey.page.evaluate(script);
      if (odd.earlier) {
        await journey.service.control.fail(
          ...odd.earlier.map((rewrite) => ({ kind: "rewrite" as const, method: "GET", ...rewrite })),
        );
        await journey.page.evaluate(() => window.__services.sync.runFullSync());
      }
      if (odd.rewrite) await journey.service.control.fail({ kind: "rewrite", method: "GET", ...odd.rewrite });

      const result = await journey.page.evaluate(() => window.__services.sync.runFullSync());
      expect(result).toMatchObject({ phase: "done", message: odd.message });
      const assignments = await journey.cache<{ name: string }>("SELECT name FROM assignment ORDER BY sort_order");
      expect(assignments.map((assignment) => assignment.name)).toEqual(odd.cachedAssignments);
      expect(await cachedNodes(journey)).toEqual(odd.cachedNodes);
    },
    120_000,
  );
});
