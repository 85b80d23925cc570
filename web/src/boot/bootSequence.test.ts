import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ToolchainInfo } from "../base/nativeRecords";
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
    ...overrides,
  };
  return { all, calls };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("boot", () => {
  it("runs the steps in order without waiting for the install report", async () => {
    const { all, calls } = services();
    await expect(runBoot(all, () => false)).resolves.toEqual({ ok: true, toolchain });
    expect(calls).toEqual(["cache", "settings", "install", "report", "toolchain"]);
  });

  it.each([
    { name: "a native failure (plain text)", failure: "database is locked", shown: "Tavelorn could not start." },
    {
      name: "a native failure as the channel carries it",
      failure: new CommandError("database is locked"),
      shown: "Tavelorn could not start.",
    },
    { name: "an error of the interface's own code", failure: new Error("settings broke"), shown: "settings broke" },
  ])("shows $name and runs no later step", async ({ failure, shown }) => {
    const { all, calls } = services({ loadSettings: () => Promise.reject(failure) });
    await expect(runBoot(all, () => false)).resolves.toEqual({ ok: false, error: shown });
    expect(calls).toEqual(["cache"]);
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
