import { afterEach, describe, expect, it, vi } from "vitest";
import { confirm, message, normaliseChoice, open, pickFolder } from "./dialog";
import { setTransport, windowDialogs } from "./runtime";

function host(kind: "webkit" | "http", answer: (name: string, args: unknown) => unknown = () => null) {
  const calls: { name: string; args: unknown }[] = [];
  setTransport({
    ...(kind === "http" ? { pageDialogs: windowDialogs } : {}),
    invoke: async (name, args) => {
      calls.push({ name, args });
      return answer(name, args);
    },
    listen: () => () => {},
  });
  return calls;
}

afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

describe("dialogs in the desktop window", () => {
  it("shows a notice and waits for it", async () => {
    const calls = host("webkit", () => true);
    await message("Saved.", { title: "Tavelorn", kind: "info" });
    expect(calls).toEqual([
      {
        name: "plugin:dialog|message",
        args: { message: "Saved.", title: "Tavelorn", kind: "info", buttons: "Ok", okLabel: null, cancelLabel: null },
      },
    ]);
  });

  it.each([
    [true, true],
    [false, false],
    ["true", false],
    [null, false],
  ])("a question answered %j is yes: %j", async (answer, yes) => {
    const calls = host("webkit", () => answer);
    await expect(confirm("Delete main.py?")).resolves.toBe(yes);
    expect((calls[0]!.args as { buttons: string }).buttons).toBe("OkCancel");
  });

  it("asks the folder picker with the options given, and takes only a path as a choice", async () => {
    const calls = host("webkit", () => "/home/ana/code");
    await expect(pickFolder("Open local folder")).resolves.toBe("/home/ana/code");
    expect(calls[0]).toEqual({
      name: "plugin:dialog|open",
      args: {
        options: { directory: true, multiple: false, title: "Open local folder", defaultPath: null, filters: null },
      },
    });
    host("webkit", () => null);
    await expect(pickFolder("Open local folder")).resolves.toBeNull();
  });
});

describe("normaliseChoice", () => {
  it.each([
    ["a path", "/a", false, "/a"],
    ["a path, multiple", "/a", true, ["/a"]],
    ["a list", ["/a", "/b"], true, ["/a", "/b"]],
    ["the first of a list", ["/a", "/b"], false, "/a"],
    ["null", null, false, null],
    ["an empty text", "", false, null],
    ["blanks", "   ", false, null],
    ["a list without paths", [1, ""], true, null],
    ["an object", { path: "/a" }, false, null],
  ])("%s", (_, answer, multiple, expected) => {
    expect(normaliseChoice(answer, multiple)).toEqual(expected);
  });
});

describe("dialogs on the development server are the page's own", () => {
  it("uses alert and confirm, and never calls the host", async () => {
    const calls = host("http");
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const ask = vi.spyOn(window, "confirm").mockReturnValueOnce(true).mockReturnValueOnce(false);
    await message("Saved.");
    await expect(confirm("Delete?")).resolves.toBe(true);
    await expect(confirm("Delete?")).resolves.toBe(false);
    expect(alert).toHaveBeenCalledWith("Saved.");
    expect(ask).toHaveBeenCalledTimes(2);
    expect(calls).toEqual([]);
  });

  it.each([
    ["a typed path", " /srv/work ", "/srv/work", []],
    ["a path in the home folder", " ~/lab ", "/home/ana/lab", ["~/lab"]],
    ["the home folder itself", "~", "/home/ana", ["~"]],
    ["another user's home, as typed", "~bob/lab", "~bob/lab", []],
    ["an empty answer", "", null, []],
    ["a cancel", null, null, []],
  ])("takes a folder path from a prompt: %s", async (_, typed, expected, expanded) => {
    const calls = host("http", (name, args) =>
      name === "expand_home_path" ? (args as { path: string }).path.replace(/^~/, "/home/ana") : null,
    );
    const prompt = vi.spyOn(window, "prompt").mockReturnValue(typed);
    await expect(open({ directory: true, title: "Open local folder", defaultPath: "/srv" })).resolves.toBe(expected);
    expect(prompt).toHaveBeenCalledWith("Open local folder", "/srv");
    expect(calls).toEqual(expanded.map((path) => ({ name: "expand_home_path", args: { path } })));
  });
});
