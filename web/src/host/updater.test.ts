import { afterEach, describe, expect, it } from "vitest";
import { CommandError, setTransport } from "./runtime";
import { fakeHost } from "../testing/testHost";
import { check, type DownloadEvent } from "./updater";

const found = { id: 4, version: "5.31.0", currentVersion: "5.30.1", notes: "Faster runs.", date: null };

afterEach(() => setTransport(null));

describe("check", () => {
  it("gives null when there is no newer version, and asks with no options", async () => {
    const host = fakeHost({ "plugin:updater|check": () => null });
    await expect(check()).resolves.toBeNull();
    expect(host.calls).toEqual([{ name: "plugin:updater|check", args: {} }]);
  });

  it("gives the update the host found", async () => {
    fakeHost({ "plugin:updater|check": () => found });
    const update = await check();
    expect(update).toMatchObject({ version: "5.31.0", currentVersion: "5.30.1", notes: "Faster runs.", date: null });
  });

  it("rejects with the host's text", async () => {
    fakeHost({
      "plugin:updater|check": () => {
        throw "the update server answered with status 500";
      },
    });
    const failure = check();
    await expect(failure).rejects.toBeInstanceOf(CommandError);
    await expect(failure).rejects.toThrow("the update server answered with status 500");
  });
});

describe("downloadAndInstall", () => {
  it("installs the update the check found and reports the download until it resolves", async () => {
    const host = fakeHost({
      "plugin:updater|check": () => found,
      "plugin:updater|download_and_install": (args, emit) => {
        const channel = args.onEvent as string;
        emit(channel, { event: "Started", data: { contentLength: 1000 } });
        emit(channel, { event: "Progress", data: { chunkLength: 600 } });
        emit(channel, { event: "Progress", data: { chunkLength: 400 } });
        emit(channel, { event: "Finished" });
        // Whatever comes after the answer is not the page's any more.
        setTimeout(() => emit(channel, { event: "Progress", data: { chunkLength: 1 } }), 0);
        return null;
      },
    });
    const update = (await check())!;
    const events: DownloadEvent[] = [];
    await expect(update.downloadAndInstall((event) => events.push(event))).resolves.toBeUndefined();
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(events).toEqual([
      { event: "Started", data: { contentLength: 1000 } },
      { event: "Progress", data: { chunkLength: 600 } },
      { event: "Progress", data: { chunkLength: 400 } },
      { event: "Finished" },
    ]);
    const install = host.calls[1]!;
    expect(install.args.id).toBe(4);
    expect(install.args.onEvent).toMatch(/^[A-Za-z0-9/:_-]+$/);
    expect(host.listening()).toBe(0);
  });

  it("stops listening when the install fails, and rejects with the host's text", async () => {
    const host = fakeHost({
      "plugin:updater|check": () => found,
      "plugin:updater|download_and_install": () => {
        throw "the update package does not match its signature";
      },
    });
    const update = (await check())!;
    await expect(update.downloadAndInstall(() => {})).rejects.toThrow(
      "the update package does not match its signature",
    );
    expect(host.listening()).toBe(0);
  });

  it("asks for no events without a listener", async () => {
    const host = fakeHost({ "plugin:updater|check": () => found, "plugin:updater|download_and_install": () => null });
    await (await check())!.downloadAndInstall();
    expect(host.calls[1]!.args).toEqual({ id: 4, onEvent: null });
  });
});
