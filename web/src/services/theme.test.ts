import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyTheme, currentTheme, subscribeTheme, type Theme } from "./theme";

const KEY = "tavelorn.theme";

/** The web view's answer to "(prefers-color-scheme: light)"; "none" when media queries cannot be asked. */
function systemPrefers(preference: "light" | "dark" | "none" | "throws") {
  if (preference === "none") {
    vi.stubGlobal("matchMedia", undefined);
    return;
  }
  vi.stubGlobal(
    "matchMedia",
    vi.fn((query: string) => {
      if (preference === "throws") throw new Error("not supported");
      return { matches: query === "(prefers-color-scheme: light)" && preference === "light", media: query };
    }),
  );
}

beforeEach(() => {
  window.localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("style");
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("currentTheme", () => {
  it.each<[string | null, "light" | "dark" | "none" | "throws", Theme]>([
    [null, "light", "light"],
    [null, "dark", "dark"],
    [null, "none", "dark"],
    [null, "throws", "dark"],
    ["dark", "light", "dark"],
    ["light", "dark", "light"],
    ["Light", "light", "light"],
    ["Light", "dark", "dark"],
    ["blue", "light", "light"],
    ["", "dark", "dark"],
  ])("with %j stored and a %s system preference gives %j", (word, preference, expected) => {
    if (word !== null) window.localStorage.setItem(KEY, word);
    systemPrefers(preference);
    expect(currentTheme()).toBe(expected);
  });

  it("follows the system only while no word is stored", () => {
    systemPrefers("light");
    expect(currentTheme()).toBe("light");
    applyTheme("dark");
    expect(currentTheme()).toBe("dark");
    systemPrefers("dark");
    applyTheme("light");
    expect(currentTheme()).toBe("light");
  });

  it("asks the system when the storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    systemPrefers("light");
    expect(currentTheme()).toBe("light");
  });
});

describe("applyTheme", () => {
  it("sets the page's theme and colour scheme, stores the word and tells the listeners in order", () => {
    const heard: string[] = [];
    const root = document.documentElement;
    const first = subscribeTheme((theme) => heard.push(`first ${theme} ${root.getAttribute("data-theme")}`));
    const second = subscribeTheme((theme) => heard.push(`second ${theme} ${window.localStorage.getItem(KEY)}`));
    applyTheme("light");
    expect(root.getAttribute("data-theme")).toBe("light");
    expect(root.style.getPropertyValue("color-scheme")).toBe("light");
    expect(window.localStorage.getItem(KEY)).toBe("light");
    second();
    applyTheme("dark");
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(root.style.getPropertyValue("color-scheme")).toBe("dark");
    first();
    expect(heard).toEqual(["first light light", "second light light", "first dark dark"]);
  });

  it("still shows and announces the theme when the storage cannot be written", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const heard: Theme[] = [];
    const stop = subscribeTheme((theme) => heard.push(theme));
    applyTheme("dark");
    stop();
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(heard).toEqual(["dark"]);
  });
});
