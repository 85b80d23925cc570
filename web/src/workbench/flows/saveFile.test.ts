import { beforeEach, describe, expect, it, vi } from "vitest";
import type { OpenFile } from "../../editor/groups";
import type { Role } from "../../services/offlineStore";
import { saveFile } from "./saveFile";

const { calls, failing, record } = vi.hoisted(() => {
  const calls: string[] = [];
  const failing = new Set<string>();
  const record =
    (name: string) =>
    (...args: unknown[]) => {
      const shown = args.map((a) => (typeof a === "string" ? a : (a as { kind: string }).kind));
      calls.push(`${name}(${shown.join(", ")})`);
      return failing.has(name) ? Promise.reject(new Error(`${name} failed`)) : Promise.resolve();
    };
  return { calls, failing, record };
});

vi.mock("../../services/offlineStore", () => ({
  saveCachedNodeContent: record("cache"),
  deletePushedProjectSave: record("forgetPushed"),
  saveWorkspaceFile: record("workingFile"),
  enqueueOutboundSubmission: record("enqueue"),
}));
vi.mock("../../services/apiClient", () => ({ saveProjectNodeContent: record("send") }));
vi.mock("../../host/files", () => ({ writeLocalFile: record("write") }));

const file = (ref: OpenFile["ref"]): OpenFile => ({
  ref,
  name: "main.py",
  language: "python",
  content: "v2",
  stdin: "",
  readOnly: false,
  context: null,
  task: null,
});
const project = file({ kind: "project", projectId: "p", nodeId: "n" });

function context(role: Role | null, online: boolean) {
  const saved: string[] = [];
  return {
    saved,
    context: {
      role: () => role,
      online: () => online,
      onProjectSaved: (_p: string, _n: string, c: string) => saved.push(c),
    },
  };
}

beforeEach(() => {
  calls.length = 0;
  failing.clear();
});

describe("saving a workspace file", () => {
  it.each([
    { what: "online", online: true, fail: null, steps: ["cache(p, n, v2)", "send(p, n, v2)", "forgetPushed(n, v2)"] },
    { what: "offline", online: false, fail: null, steps: ["cache(p, n, v2)"] },
    { what: "with the service failing", online: true, fail: "send", steps: ["cache(p, n, v2)", "send(p, n, v2)"] },
  ])("$what stores the text in the cache and forgets only the record of this text", async ({ online, fail, steps }) => {
    if (fail) failing.add(fail);
    const { saved, context: ctx } = context(null, online);
    await saveFile(project, ctx);
    expect(calls).toEqual(steps);
    expect(saved).toEqual(["v2"]);
  });

  it("fails when the cache write fails, before anything is sent", async () => {
    failing.add("cache");
    const { saved, context: ctx } = context(null, true);
    await expect(saveFile(project, ctx)).rejects.toThrow("cache failed");
    expect(calls).toEqual(["cache(p, n, v2)"]);
    expect(saved).toEqual([]);
  });
});

describe("saving an assignment file", () => {
  it.each([
    { role: "student" as const, steps: ["workingFile(a1, main.py, v2)", "enqueue(workspace)"] },
    { role: "teacher" as const, steps: ["workingFile(a1, main.py, v2)"] },
  ])("queues a draft sync for a $role only", async ({ role, steps }) => {
    await saveFile(file({ kind: "assignment", id: "a1" }), context(role, true).context);
    expect(calls).toEqual(steps);
  });
});
