import { afterEach, describe, expect, it } from "vitest";
import { osInfo, platform, resetOsInfo } from "./os";
import { setTransport } from "./runtime";

const linux = {
  platform: "linux",
  arch: "x86_64",
  version: "12",
  family: "unix",
  osType: "linux",
  locale: "en-US",
  exeExtension: "",
};

function host(fail = false) {
  const calls: string[] = [];
  const answers: Record<string, unknown> = {
    platform: "linux",
    arch: "aarch64",
    version: "13",
    family: "unix",
    os_type: "linux",
    locale: null,
    exe_extension: "",
  };
  setTransport({
    invoke: async (name) => {
      calls.push(name);
      if (fail) throw "the Tavelorn development server cannot be reached";
      return answers[name.replace("plugin:os|", "")];
    },
    listen: () => () => {},
  });
  return calls;
}

afterEach(() => {
  delete window.__TAVELORN_OS__;
  setTransport(null);
  resetOsInfo();
});

describe("OS information", () => {
  it("reads what the host put into the page without a round trip", async () => {
    window.__TAVELORN_OS__ = Object.freeze({ ...linux });
    const calls = host();
    await expect(osInfo()).resolves.toEqual(linux);
    await expect(platform()).resolves.toBe("linux");
    expect(calls).toEqual([]);
  });

  it("asks the host once when nothing was put into the page", async () => {
    const calls = host();
    const expected = { ...linux, arch: "aarch64", version: "13", locale: null };
    await expect(osInfo()).resolves.toEqual(expected);
    await expect(osInfo()).resolves.toEqual(expected);
    expect(calls.sort()).toEqual(
      ["arch", "exe_extension", "family", "locale", "os_type", "platform", "version"].map((n) => `plugin:os|${n}`),
    );
  });

  it("asks again after a failure", async () => {
    host(true);
    await expect(osInfo()).rejects.toThrow("cannot be reached");
    host();
    await expect(platform()).resolves.toBe("linux");
  });
});
