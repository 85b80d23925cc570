import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fetch as bridgeFetch } from "../host/http";
import { fakeHost, resetHost } from "../testing/testHost";
import { setClock } from "./clock";
import {
  currentInstallRecord,
  reportDue,
  reportInstall,
  resetInstallRecord,
  updateInstallRecord,
  type InstallRecord,
} from "./installRecord";
import { readAppSetting, writeAppSetting } from "./offlineStore";

const settings = new Map<string, string>();

vi.mock("./offlineStore", () => ({
  readAppSetting: vi.fn(async (key: string) => settings.get(key) ?? null),
  writeAppSetting: vi.fn(async (key: string, value: string) => void settings.set(key, value)),
}));
vi.mock("../host/http", () => ({ fetch: vi.fn() }));

const fetchMock = vi.mocked(bridgeFetch);
const T0 = Date.parse("2026-03-02T08:00:00.000Z");
let clockAt = T0;
let online = true;

beforeEach(() => {
  settings.clear();
  resetInstallRecord();
  clockAt = T0;
  online = true;
  setClock({ now: () => clockAt });
  vi.spyOn(navigator, "onLine", "get").mockImplementation(() => online);
  window.__TAVELORN_OS__ = {
    platform: "linux",
    arch: "x86_64",
    version: "12",
    family: "unix",
    osType: "linux",
    locale: "en-GB",
    exeExtension: "",
  };
  fakeHost({ "plugin:app|version": () => "5.30.1" });
  fetchMock.mockReset();
  fetchMock.mockResolvedValue(new Response("{}", { status: 201 }));
});

afterEach(() => {
  setClock(null);
  resetHost();
  delete window.__TAVELORN_OS__;
  vi.restoreAllMocks();
});

const minutes = (n: number) => n * 60_000;
const iso = (at: number) => new Date(at).toISOString();

/** A start of the program: the record brought up to date, then the report. */
async function start(after = 0) {
  clockAt += after;
  const record = await updateInstallRecord();
  const reported = await reportInstall(record);
  return { record, reported };
}

describe("the install record", () => {
  it("is made at the first start, with a fresh identifier and no earlier use or report", async () => {
    const { record, reported } = await start();
    expect(record.installId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(record).toEqual({
      installId: record.installId,
      version: "5.30.1",
      platform: "linux",
      arch: "x86_64",
      osVersion: "12",
      firstSeenAt: iso(T0),
      lastUsedAt: null,
      lastReportedAt: null,
    });
    expect(Object.fromEntries(settings)).toEqual({
      install_id: record.installId,
      install_first_seen: iso(T0),
      install_last_used: iso(T0),
      install_last_reported: iso(T0),
    });
    expect(reported).toBe(iso(T0));

    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe("https://tavelorn.app/api/desktop/installs");
    expect(init).toEqual({
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        installId: record.installId,
        version: "5.30.1",
        platform: "linux",
        arch: "x86_64",
        osVersion: "12",
      }),
    });
  });

  it("keeps its identifier and first start, and tells the start before this one", async () => {
    const first = await start();
    const { record } = await start(minutes(5));
    expect(record.installId).toBe(first.record.installId);
    expect(record.firstSeenAt).toBe(iso(T0));
    expect(record.lastUsedAt).toBe(iso(T0));
    expect(settings.get("install_last_used")).toBe(iso(T0 + minutes(5)));
  });

  it("makes a new identifier when the stored one is empty", async () => {
    settings.set("install_id", "");
    const { record } = await start();
    expect(record.installId).not.toBe("");
    expect(settings.get("install_id")).toBe(record.installId);
  });

  it("fails the start when the store cannot be written", async () => {
    vi.mocked(writeAppSetting).mockRejectedValueOnce(new Error("database is locked"));
    await expect(updateInstallRecord()).rejects.toThrow("database is locked");
    expect(currentInstallRecord()).toBeNull();
  });
});

describe("the install report", () => {
  it.each([
    ["5 minutes after an accepted report", minutes(5), false],
    ["just short of 12 hours after", minutes(720) - 1, false],
    ["12 hours after", minutes(720), true],
    ["a day after", minutes(1440), true],
  ])("%s: sent again is %s", async (_name, after, sent) => {
    await start();
    fetchMock.mockClear();
    const { record, reported } = await start(after);
    expect(record.lastReportedAt).toBe(iso(T0));
    expect(fetchMock).toHaveBeenCalledTimes(sent ? 1 : 0);
    expect(reported).toBe(sent ? iso(T0 + after) : iso(T0));
  });

  it.each([
    ["a text that is not a time", "yesterday", true],
    ["a time ahead of the clock", iso(T0 + minutes(60)), true],
    ["a time an hour ago", iso(T0 - minutes(60)), false],
    ["no time", null, true],
  ])("treats %s as due: %s", (_name, last, due) => {
    expect(reportDue(last, T0)).toBe(due);
  });

  it("sends nothing while offline and answers the old time", async () => {
    settings.set("install_last_reported", "not a time");
    online = false;
    const { reported } = await start();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(reported).toBe("not a time");
  });

  it.each([
    ["status 500", () => fetchMock.mockResolvedValueOnce(new Response("", { status: 500 }))],
    ["status 404", () => fetchMock.mockResolvedValueOnce(new Response("", { status: 404 }))],
    ["no connection", () => fetchMock.mockRejectedValueOnce("could not connect to localhost")],
    ["a failed store write", () => vi.mocked(writeAppSetting).mockRejectedValueOnce(new Error("disk full"))],
  ])("after %s stores nothing, answers the old time and sends again at the next start", async (_name, fail) => {
    const record = await updateInstallRecord();
    fail();
    await expect(reportInstall(record)).resolves.toBeNull();
    expect(settings.has("install_last_reported")).toBe(false);
    expect(currentInstallRecord()?.lastReportedAt).toBeNull();

    fetchMock.mockClear();
    await start(minutes(1));
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it("gives the current record the time of an accepted report", async () => {
    const record: InstallRecord = await updateInstallRecord();
    expect(currentInstallRecord()?.lastReportedAt).toBeNull();
    clockAt += 1234;
    await reportInstall(record);
    expect(currentInstallRecord()?.lastReportedAt).toBe(iso(T0 + 1234));
    expect(await readAppSetting("install_last_reported")).toBe(iso(T0 + 1234));
  });
});
