import { beforeEach, describe, expect, it, vi } from "vitest";
import { readAppSetting, writeAppSetting } from "./offlineStore";
import {
  defaultSettings,
  getSettings,
  loadSettings,
  resetSettings,
  resetSettingsStore,
  subscribeSettings,
  updateSettings,
  type Settings,
} from "./settings";

vi.mock("./offlineStore", () => ({ readAppSetting: vi.fn(), writeAppSetting: vi.fn() }));

const defaults: Settings = {
  editor: {
    fontSize: 13.5,
    tabSize: 4,
    insertSpaces: true,
    wordWrap: true,
    minimap: true,
    lineNumbers: true,
    bracketPairColorization: true,
    renderWhitespace: false,
    liveDiagnostics: true,
  },
  completion: {
    enabled: true,
    snippets: true,
    library: true,
    wordBased: true,
    triggerOnType: true,
    triggerOnDot: true,
    acceptOnEnter: true,
    acceptOnTab: true,
    snippetsFirst: true,
    allowFallbackEngine: true,
  },
};

/** The stored text of the defaults with some fields changed, every field written in its place. */
const storedText = (editor: Partial<Settings["editor"]> = {}, completion: Partial<Settings["completion"]> = {}) =>
  JSON.stringify({ editor: { ...defaults.editor, ...editor }, completion: { ...defaults.completion, ...completion } });

/** The "settings" row; null when there is none. */
let stored: string | null;

beforeEach(() => {
  resetSettingsStore();
  stored = null;
  vi.mocked(readAppSetting)
    .mockReset()
    .mockImplementation(async (key) => (key === "settings" ? stored : null));
  vi.mocked(writeAppSetting)
    .mockReset()
    .mockImplementation(async (key, value) => {
      expect(key).toBe("settings");
      stored = value;
    });
});

describe("loadSettings", () => {
  it.each<[string, string | null, Settings]>([
    ["no row", null, defaults],
    ["an empty text", "", defaults],
    ["null", "null", defaults],
    ["a number", "5", defaults],
    ["a list", "[]", defaults],
    ["a text", '"dark"', defaults],
    ["text that is not JSON", "{editor:", defaults],
    ["a number given as text", '{"editor":{"fontSize":"16"}}', defaults],
    [
      "an unknown field and key",
      '{"editor":{"fontSize":40,"theme":"x"},"extra":1}',
      { ...defaults, editor: { ...defaults.editor, fontSize: 40 } },
    ],
    [
      "values outside the screen's ranges",
      '{"editor":{"fontSize":100,"tabSize":0,"wordWrap":false}}',
      { ...defaults, editor: { ...defaults.editor, fontSize: 100, tabSize: 0, wordWrap: false } },
    ],
    [
      "sections that are not objects",
      '{"editor":[],"completion":{"enabled":false,"snippets":"no","library":0,"wordBased":null}}',
      { ...defaults, completion: { ...defaults.completion, enabled: false } },
    ],
    ["null sections", '{"editor":null,"completion":5}', defaults],
    ["fields of the wrong kind", '{"editor":{"tabSize":null,"insertSpaces":1,"minimap":"false"}}', defaults],
    [
      "every field stored",
      storedText({ fontSize: 20, renderWhitespace: true }, { acceptOnTab: false }),
      {
        editor: { ...defaults.editor, fontSize: 20, renderWhitespace: true },
        completion: { ...defaults.completion, acceptOnTab: false },
      },
    ],
  ])("of %s gives the stored fields over the defaults and tells every listener once", async (_, text, expected) => {
    stored = text;
    const heard: [string, Settings][] = [];
    subscribeSettings((s) => heard.push(["first", s]));
    subscribeSettings((s) => heard.push(["second", s]));
    const loaded = await loadSettings();
    expect(loaded).toEqual(expected);
    expect(getSettings()).toBe(loaded);
    expect(heard).toEqual([
      ["first", loaded],
      ["second", loaded],
    ]);
    // Loading writes nothing: text that is not JSON stays as it is until the next change.
    expect(writeAppSetting).not.toHaveBeenCalled();
    expect(stored).toBe(text);
  });

  it("keeps the current value when nothing is stored, and puts the defaults in place of text that is not JSON", async () => {
    await updateSettings("editor", { fontSize: 18 });
    stored = null;
    await expect(loadSettings()).resolves.toMatchObject({ editor: { fontSize: 18 } });
    stored = "not json";
    await expect(loadSettings()).resolves.toEqual(defaults);
  });

  it("rejects with the store's error when the row cannot be read", async () => {
    vi.mocked(readAppSetting).mockRejectedValue(new Error("database is locked"));
    await expect(loadSettings()).rejects.toThrow("database is locked");
  });

  it("gives the defaults before anything is loaded", () => {
    expect(getSettings()).toEqual(defaults);
    expect(defaultSettings).toEqual(defaults);
  });
});

describe("changes", () => {
  it("an update of the completion section stores every field of both sections, in order", async () => {
    const updated = await updateSettings("completion", { enabled: false });
    expect(updated).toEqual({ ...defaults, completion: { ...defaults.completion, enabled: false } });
    expect(stored).toBe(storedText({}, { enabled: false }));
  });

  it("an update after a load drops what the defaults do not have and keeps the other section", async () => {
    stored = '{"editor":{"fontSize":40,"theme":"x"},"completion":{"snippets":false},"extra":1}';
    await loadSettings();
    await updateSettings("editor", { tabSize: 2 });
    expect(stored).toBe(storedText({ fontSize: 40, tabSize: 2 }, { snippets: false }));
  });

  it("tells the listeners in subscription order before the write, and only those still subscribed", async () => {
    const heard: string[] = [];
    const early = subscribeSettings((s) => heard.push(`early ${s.editor.fontSize} written=${stored !== null}`));
    await loadSettings();
    const late = subscribeSettings((s) => heard.push(`late ${s.editor.fontSize} written=${stored !== null}`));
    expect(heard).toEqual(["early 13.5 written=false"]);
    await updateSettings("editor", { fontSize: 15 });
    early();
    await resetSettings();
    late();
    await updateSettings("editor", { fontSize: 16 });
    expect(heard).toEqual([
      "early 13.5 written=false",
      "early 15 written=false",
      "late 15 written=false",
      "late 13.5 written=true",
    ]);
  });

  it("makes a new snapshot at every change and never changes one already given out", async () => {
    const before = getSettings();
    const updated = await updateSettings("editor", { minimap: false });
    expect(updated).not.toBe(before);
    expect(before).toEqual(defaults);
    expect(defaultSettings).toEqual(defaults);
    await updateSettings("completion", { library: false });
    expect(updated).toEqual({ ...defaults, editor: { ...defaults.editor, minimap: false } });
    expect(getSettings()).toEqual({
      editor: { ...defaults.editor, minimap: false },
      completion: { ...defaults.completion, library: false },
    });
  });

  it("a reset makes the defaults current, tells the listeners and stores every field", async () => {
    await updateSettings("editor", { fontSize: 22 });
    const heard: Settings[] = [];
    subscribeSettings((s) => heard.push(s));
    await expect(resetSettings()).resolves.toEqual(defaults);
    expect(getSettings()).toEqual(defaults);
    expect(heard).toEqual([defaults]);
    expect(stored).toBe(storedText());
  });

  it.each([
    [
      "an update",
      () => updateSettings("editor", { fontSize: 17 }),
      { ...defaults, editor: { ...defaults.editor, fontSize: 17 } },
    ],
    ["a reset", () => resetSettings(), defaults],
  ])(
    "%s whose write fails rejects, with the new value current and told, and the next change is written",
    async (_, change, expected) => {
      stored = "previous";
      vi.mocked(writeAppSetting).mockRejectedValueOnce(new Error("disk full"));
      const heard: Settings[] = [];
      subscribeSettings((s) => heard.push(s));
      await expect(change()).rejects.toThrow("disk full");
      expect(getSettings()).toEqual(expected);
      expect(heard).toEqual([expected]);
      expect(stored).toBe("previous");
      await updateSettings("editor", { tabSize: 8 });
      expect(stored).toBe(storedText({ ...expected.editor, tabSize: 8 }));
    },
  );

  it("stores the latest change last even when an earlier write is slow", async () => {
    let finishFirst: () => void = () => {};
    vi.mocked(writeAppSetting)
      .mockImplementationOnce(async (_, value) => {
        await new Promise<void>((resolve) => (finishFirst = resolve));
        stored = value;
      })
      .mockImplementation(async (_, value) => {
        stored = value;
      });
    const first = updateSettings("editor", { fontSize: 14 });
    const second = updateSettings("editor", { fontSize: 15 });
    await new Promise((resolve) => setTimeout(resolve, 0));
    finishFirst();
    await Promise.all([first, second]);
    expect(stored).toBe(storedText({ fontSize: 15 }));
  });
});
