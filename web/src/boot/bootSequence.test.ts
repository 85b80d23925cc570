import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { KeptAsideEntry, ToolchainInfo } from "../base/nativeRecords";
import { CommandError } from "../host/runtime";
import type { InstallRecord } from "../services/installRecord";
import { runBoot, type BootServices } from "./bootSequence";

const toolchain = { python_path: null, python_version: null } as unknown as ToolchainInfo;
const record = {} as InstallRecord;

function services(overrides: Partial<BootServices> = {}) {
  const calls: string[] = [];
  const step =
    <T>(name: string, value: T) =>
    () => {
      calls.push(name);
      return Promise.resolve(value);
    };
  const all: BootServices = {
    openCacheDatabase: step("cache", "db"),
    loadSettings: step("settings", {}),
    updateInstallRecord: step("install", record),
    reportInstall: () => {
      calls.push("report");
      return new Promise(() => undefined);
    },
    detectToolchain: step("toolchain", toolchain),
    onToolchainChanged: () => () => undefined,
    listKeptAside: step<KeptAsideEntry[]>("kept aside", []),
    ...overrides,
  };
  return { all, calls };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("boot", () => {
  it("runs the steps in order without waiting for the install report", async () => {
    const { all, calls } = services();
    await expect(runBoot(all, () => false)).resolves.toEqual({ ok: true, toolchain, keptAside: [] });
    expect(calls).toEqual(["cache", "kept aside", "settings", "install", "report", "toolchain"]);
  });

  it("ends with what opening the cache kept aside, and without it when that cannot be told", async () => {
    const kept: KeptAsideEntry[] = [
      {
        kind: "database",
        path: "/p/tavelorn.db",
        keptAs: "/p/tavelorn.db.damaged-x",
        reason: "file is not a database",
      },
    ];
    const told = services({ listKeptAside: () => Promise.resolve(kept) }).all;
    await expect(runBoot(told, () => false)).resolves.toEqual({ ok: true, toolchain, keptAside: kept });
    const untold = services({ listKeptAside: () => Promise.reject("no such command") }).all;
    await expect(runBoot(untold, () => false)).resolves.toEqual({ ok: true, toolchain, keptAside: [] });
  });

  it.each([
    { name: "a native failure (plain text)", failure: "database is locked", shown: "database is locked" },
    {
      name: "a native failure as the channel carries it",
      failure: new CommandError("database is locked"),
      shown: "database is locked",
    },
    { name: "an error of the interface's own code", failure: new Error("settings broke"), shown: "settings broke" },
    { name: "a failure without a text", failure: new CommandError(""), shown: "Tavelorn could not start." },
    { name: "a thrown value that is no text", failure: undefined, shown: "Tavelorn could not start." },
  ])("shows $name and runs no later step", async ({ failure, shown }) => {
    const { all, calls } = services({ loadSettings: () => Promise.reject(failure) });
    await expect(runBoot(all, () => false)).resolves.toEqual({ ok: false, error: shown });
    expect(calls).toEqual(["cache", "kept aside"]);
  });

  it.each([
    ["load the settings", { loadSettings: () => new Promise(() => undefined) }, 10_000],
    ["detect Python and Java", { detectToolchain: () => new Promise<ToolchainInfo>(() => undefined) }, 60_000],
  ] as const)("fails the step %j that never finishes after its limit, naming it", async (step, stuck, limit) => {
    const { all } = services(stuck);
    let result: unknown = undefined;
    void runBoot(all, () => false).then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toEqual({
      ok: false,
      error: `The start-up step "${step}" did not finish within ${limit / 1000} seconds.`,
    });
  });

  it("changes nothing when unmounted during a step", async () => {
    let cancelled = false;
    const { all, calls } = services({
      openCacheDatabase: () => {
        cancelled = true;
        return Promise.resolve("db");
      },
    });
    await expect(runBoot(all, () => cancelled)).resolves.toBeNull();
    expect(calls).toEqual([]);
  });
});
