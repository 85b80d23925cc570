import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, resetHost, type Answer } from "../testing/testHost";
import { setClock } from "./clock";
import {
  checkForUpdate,
  installUpdate,
  resetUpdateFlow,
  restartApp,
  updateStatusLine,
  type UpdateState,
} from "./updateFlow";

const offered = { id: 7, version: "5.31.0", currentVersion: "5.30.1", notes: "Faster runs.", date: "2026-03-01" };
let online = true;

beforeEach(() => {
  online = true;
  vi.spyOn(navigator, "onLine", "get").mockImplementation(() => online);
  setClock({ now: () => Date.parse("2026-03-02T08:00:00.000Z") });
});

afterEach(() => {
  resetUpdateFlow();
  resetHost();
  setClock(null);
  vi.restoreAllMocks();
});

/** A bridge whose check answers from the list in turn and whose installation runs `install`. */
function updater(checks: unknown[], install: Answer = () => null) {
  const answers = [...checks];
  return fakeHost({
    "plugin:updater|check": () => {
      const next = answers.shift();
      if (typeof next === "string") throw next;
      return next ?? null;
    },
    "plugin:updater|download_and_install": install,
    "plugin:process|restart": () => null,
  });
}

/** An installation that reports a download of `total` bytes (null: unknown) in the given chunks. */
const download =
  (total: number | null, chunks: number[], failure?: string): Answer =>
  (args, emit) => {
    const channel = args.onEvent as string;
    emit(channel, { event: "Started", data: { contentLength: total } });
    for (const chunkLength of chunks) emit(channel, { event: "Progress", data: { chunkLength } });
    emit(channel, { event: "Finished" });
    if (failure) throw failure;
    return null;
  };

async function install() {
  const states: UpdateState[] = [];
  const result = await installUpdate((state) => states.push(state));
  return { states, result };
}

describe("checkForUpdate", () => {
  it("offers the update the bridge found, asking with no options", async () => {
    const host = updater([offered]);
    await expect(checkForUpdate()).resolves.toEqual({
      phase: "available",
      version: "5.31.0",
      notes: "Faster runs.",
      date: "2026-03-01",
    });
    expect(host.calls).toEqual([{ name: "plugin:updater|check", args: {} }]);
  });

  it("says the program is current when there is none, with the time of the check", async () => {
    updater([null]);
    await expect(checkForUpdate()).resolves.toEqual({ phase: "current", checkedAt: "2026-03-02T08:00:00.000Z" });
  });

  it("fails at once while offline, without asking the bridge", async () => {
    online = false;
    const host = updater([offered]);
    await expect(checkForUpdate()).resolves.toEqual({
      phase: "failed",
      message: "You are offline, so Tavelorn cannot look for updates.",
    });
    expect(host.calls).toEqual([]);
  });

  it("shows its own sentence, not the bridge's text, when the check fails", async () => {
    updater(["the update server answered with status 500"]);
    await expect(checkForUpdate()).resolves.toEqual({
      phase: "failed",
      message: "Tavelorn could not check for updates.",
    });
  });
});

describe("installUpdate", () => {
  it.each([
    ["in chunks of 333, 333 and 334 of 1,000 bytes", 1000, [333, 333, 334], [null, 33, 67, 100]],
    ["without a size", null, [400, 600], [null, null, null]],
    ["a half rounds upward", 8, [1, 3], [null, 13, 50]],
    ["more than the size said", 100, [80, 80], [null, 80, 100]],
  ])("reports the download %s", async (_name, total, chunks, percents) => {
    updater([offered], download(total, chunks));
    await checkForUpdate();
    const { states, result } = await install();
    expect(states).toEqual(percents.map((percent) => ({ phase: "downloading", version: "5.31.0", percent })));
    expect(result).toEqual({ phase: "ready", version: "5.31.0" });
  });

  it("has nothing to install before a check found an update", async () => {
    const host = updater([]);
    const { states, result } = await install();
    expect(result).toEqual({ phase: "failed", message: "There is no update to install. Check again." });
    expect(states).toEqual([]);
    expect(host.calls).toEqual([]);
  });

  it("shows its own sentence when the bridge refuses the installation", async () => {
    updater([offered], download(null, [], "this build of Tavelorn cannot install updates: it carries no update key"));
    await checkForUpdate();
    const { result } = await install();
    expect(result).toEqual({ phase: "failed", message: "The update could not be installed." });
  });

  it.each([
    ["a failed check keeps the update found before", ["no route to host"], "ready"],
    ["an offline check keeps it too", [], "ready"],
    ["a check that finds none forgets it", [null], "failed"],
  ] as const)("%s", async (name, laterChecks, phase) => {
    updater([offered, ...laterChecks]);
    await checkForUpdate();
    if (name.includes("offline")) online = false;
    await checkForUpdate();
    online = true;
    expect((await install()).result.phase).toBe(phase);
  });

  it("keeps the update after installing it", async () => {
    const host = updater([offered]);
    await checkForUpdate();
    await install();
    await install();
    expect(host.calls.filter((call) => call.name === "plugin:updater|download_and_install")).toHaveLength(2);
  });
});

it("restarts through the process bridge", async () => {
  const host = updater([]);
  await restartApp();
  expect(host.calls).toEqual([{ name: "plugin:process|restart", args: {} }]);
});

describe("updateStatusLine", () => {
  it.each<[UpdateState, string, string]>([
    [{ phase: "idle" }, "is-idle", "Not checked yet"],
    [{ phase: "checking" }, "is-progress", "Looking for updates…"],
    [{ phase: "current", checkedAt: "2026-03-02T08:00:00.000Z" }, "is-success", "You are up to date"],
    [{ phase: "available", version: "5.31.0", notes: null, date: null }, "is-accent", "Version 5.31.0 is available"],
    [{ phase: "downloading", version: "5.31.0", percent: null }, "is-progress", "Downloading 5.31.0…"],
    [{ phase: "downloading", version: "5.31.0", percent: 0 }, "is-progress", "Downloading 5.31.0 — 0%"],
    [{ phase: "downloading", version: "5.31.0", percent: 67 }, "is-progress", "Downloading 5.31.0 — 67%"],
    [{ phase: "ready", version: "5.31.0" }, "is-success", "Version 5.31.0 is installed"],
    [{ phase: "failed", message: "No way." }, "is-warning", "No way."],
  ])("shows %j", (state, tone, text) => {
    expect(updateStatusLine(state)).toEqual({ tone, text });
  });
});
