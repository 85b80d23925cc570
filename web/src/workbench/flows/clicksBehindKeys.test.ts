import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { heldInputPlayed, holdClicksBehindKeys } from "./clicksBehindKeys";

// Each event gets the time it was "made" at; the page's clock is the fake timers' own.
const stamps = new WeakMap<Event, number>();
const at = (time: number) => vi.advanceTimersByTime(Math.max(0, time - Date.now()));
let stop: () => void = () => {};
let seen: string[] = [];

function page() {
  document.body.innerHTML = `
    <textarea id="editor"></textarea>
    <div id="row" role="treeitem" tabindex="-1"><span id="name">b.py</span></div>
    <div id="plain">text</div>`;
  const get = (id: string) => document.getElementById(id) as HTMLElement;
  const editor = get("editor");
  const row = get("row");
  editor.addEventListener("keydown", (event) => seen.push(`editor ${event.key}`));
  row.addEventListener("keydown", (event) => seen.push(`row ${event.key}`));
  row.addEventListener("mousedown", () => seen.push("row mousedown"));
  row.addEventListener("click", () => seen.push("row click"));
  editor.focus();
  return { editor, row, name: get("name"), plain: get("plain") };
}

/** A key made at `madeAt`, handed to the page at `arrivesAt`, to the element with the focus. */
function key(name: string, madeAt: number, arrivesAt: number) {
  at(arrivesAt);
  for (const type of ["keydown", "keyup"]) {
    const event = new KeyboardEvent(type, { key: name, bubbles: true, cancelable: true });
    stamps.set(event, madeAt);
    (document.activeElement ?? document.body).dispatchEvent(event);
  }
}

/** A press of the primary button on `target`, made at `madeAt` and handed over at `arrivesAt`. */
function click(target: Element, madeAt: number, arrivesAt: number) {
  at(arrivesAt);
  for (const type of ["mousedown", "mouseup", "click"]) {
    const event = new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: 5, clientY: 5 });
    stamps.set(event, madeAt);
    const allowed = target.dispatchEvent(event);
    // What the browser does by itself for a press that was not cancelled.
    if (type === "mousedown" && allowed) target.closest<HTMLElement>("[tabindex]")?.focus();
  }
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  seen = [];
  stop = holdClicksBehindKeys(window, {
    stampOf: (event) => stamps.get(event) ?? Date.now(),
    now: () => Date.now(),
    behindMs: 50,
    quietMs: 400,
  });
});

afterEach(() => {
  stop();
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("a click that overtook keys", () => {
  it("waits for the keys typed before it, which land in the editor, then focuses the row it pressed", () => {
    const { editor, row, name } = page();
    // The page is a second behind the keys: "a" typed at 1000 arrives at 2000; the click, made at 2150
    // after "b" and "c", arrives at once, before them.
    key("a", 1000, 2000);
    click(name, 2150, 2160);
    expect(seen).toEqual(["editor a"]);
    expect(document.activeElement).toBe(editor);

    key("b", 1070, 2400);
    key("c", 1140, 2700);
    at(3050);
    expect(seen).toEqual(["editor a", "editor b", "editor c"]);

    // Played once the page has been free for 400 ms with no such key coming in.
    at(3150);
    expect(seen).toEqual(["editor a", "editor b", "editor c", "row mousedown", "row click"]);
    expect(document.activeElement).toBe(row);
  });

  it("goes before a key typed after it", () => {
    const { row, name } = page();
    key("a", 1000, 2000);
    click(name, 2150, 2160);
    key("b", 1070, 2200);
    key("x", 2300, 2300);
    // "x" had been sent to the editor, which had the focus when it came; the click went first.
    expect(seen).toEqual(["editor a", "editor b", "row mousedown", "row click", "editor x"]);
    expect(document.activeElement).toBe(row);
  });

  it("played on what holds no focus, leaves the keys nowhere, as a press there does", () => {
    const { editor, plain } = page();
    key("a", 1000, 2000);
    click(plain, 2150, 2160);
    expect(document.activeElement).toBe(editor);
    at(2700);
    expect(document.activeElement).toBe(document.body);
  });
});

describe("a click that overtook no keys", () => {
  it.each([
    { name: "the page keeps up with the keys", keyArrives: 1005, clickMade: 1500, clickArrives: 1505 },
    // In a browser keys and clicks queue together: a click behind late keys waited as long as they did.
    { name: "the click waited in line behind the keys", keyArrives: 2000, clickMade: 1100, clickArrives: 2090 },
    { name: "no key typed yet", keyArrives: null, clickMade: 1500, clickArrives: 1505 },
    // Keys still queued come in one after another; the last one came in well before this click was made.
    { name: "the keys were all in before it", keyArrives: 2000, clickMade: 2600, clickArrives: 2605 },
    // Stamps on another clock than the page's (as in test environments) tell nothing.
    { name: "stamps on another clock", keyArrives: 1_000_000, clickMade: 1_000_100, clickArrives: 1_000_105 },
  ])("passes at once when $name", ({ keyArrives, clickMade, clickArrives }) => {
    const { row, name } = page();
    if (keyArrives !== null) key("a", keyArrives === 1_000_000 ? 5 : 1000, keyArrives);
    click(name, clickMade === 1_000_100 ? 6 : clickMade, clickArrives);
    expect(seen.slice(-2)).toEqual(["row mousedown", "row click"]);
    expect(document.activeElement).toBe(row);
  });
});

describe("with the window's count of the keys before each press", () => {
  // As the desktop window's page runtime counts: the keydowns taken, and the keys the window handed on
  // before its last press.
  let announced = 0;
  let taken = 0;
  const countKeys = () => void taken++;
  /** The window says how many keys came before the press, then hands the press over. */
  const pressAfter = (keys: number, target: Element, madeAt: number, arrivesAt: number) => {
    announced = keys;
    click(target, madeAt, arrivesAt);
  };

  beforeEach(() => {
    stop();
    announced = taken = 0;
    window.addEventListener("keydown", countKeys, true);
    stop = holdClicksBehindKeys(window, {
      stampOf: (event) => stamps.get(event) ?? Date.now(),
      now: () => Date.now(),
      behindMs: 50,
      quietMs: 400,
      stalledMs: 2000,
      keysOwed: () => Math.max(0, announced - taken),
    });
  });
  afterEach(() => window.removeEventListener("keydown", countKeys, true));

  it("holds the press until every key before it is in, however long the window takes to hand them over", () => {
    const { editor, row, name } = page();
    key("a", 1000, 1100);
    pressAfter(3, name, 1300, 1310);
    // The window is slow to hand over the next keys: far longer gaps than a free page waits.
    key("b", 1100, 2200);
    at(3000);
    expect(document.activeElement).toBe(editor);
    key("c", 1200, 3600);
    at(3700);
    expect(seen).toEqual(["editor a", "editor b", "editor c", "row mousedown", "row click"]);
    expect(document.activeElement).toBe(row);
  });

  it("lets a press with no key owed through at once, however late the key before it came", () => {
    const { row, name } = page();
    key("a", 1000, 2000);
    pressAfter(1, name, 2150, 2160);
    expect(seen).toEqual(["editor a", "row mousedown", "row click"]);
    expect(document.activeElement).toBe(row);
  });

  it("plays the press when the keys owed stop coming", () => {
    const { row, name } = page();
    pressAfter(2, name, 1000, 1010);
    key("a", 900, 1500);
    at(3400);
    expect(seen).toEqual(["editor a"]);
    at(3600);
    expect(seen).toEqual(["editor a", "row mousedown", "row click"]);
    expect(document.activeElement).toBe(row);
  });
});

describe("with the window's account of each press and the keys before it", () => {
  // As the desktop window's page runtime keeps it: the keys taken (those the window handed on, not those
  // played again), the presses said and not come in yet, and the keys before the last press that came.
  const made = new WeakSet<Event>();
  let account: { keysTaken: number; pressKeys: number; pressesDue: { keys: number; at: number }[] };
  const taken = (event: Event) => void (made.has(event) && account.keysTaken++);
  const came = (event: Event) => {
    if (!made.has(event)) return;
    const press = account.pressesDue.shift();
    if (press) account.pressKeys = press.keys;
  };

  function rows() {
    document.body.innerHTML = `
      <textarea id="editor"></textarea>
      <div id="one" role="treeitem" tabindex="-1">a.py</div>
      <div id="two" role="treeitem" tabindex="-1">b.py</div>`;
    const get = (id: string) => document.getElementById(id) as HTMLElement;
    for (const element of [get("editor"), get("one"), get("two")]) {
      element.addEventListener("keydown", (event) => seen.push(`${element.id} ${event.key}`));
      element.addEventListener("click", () => seen.push(`${element.id} click`));
    }
    get("editor").focus();
    return { editor: get("editor"), one: get("one"), two: get("two") };
  }

  /** The window says a press is coming with `keys` keys before it. */
  const said = (keys: number, at: number) => account.pressesDue.push({ keys, at });
  /** A key of the window's, handed to the page at `arrivesAt`. */
  function windowKey(name: string, arrivesAt: number) {
    at(arrivesAt);
    for (const type of ["keydown", "keyup"]) {
      const event = new KeyboardEvent(type, { key: name, code: `Key${name}`, bubbles: true, cancelable: true });
      made.add(event);
      (document.activeElement ?? document.body).dispatchEvent(event);
    }
  }
  /** The press said before, handed to the page at `arrivesAt`. */
  function windowPress(target: Element, arrivesAt: number) {
    at(arrivesAt);
    for (const type of ["mousedown", "mouseup", "click"]) {
      const event = new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: 5, clientY: 5 });
      made.add(event);
      const allowed = target.dispatchEvent(event);
      if (type === "mousedown" && allowed) target.closest<HTMLElement>("[tabindex]")?.focus();
    }
  }

  beforeEach(() => {
    stop();
    // What the browser's own text insertion does in a text field (the test document has none).
    document.execCommand = (command: string, _ui?: boolean, text?: string) => {
      const field = document.activeElement;
      if (command !== "insertText" || !(field instanceof HTMLTextAreaElement)) return false;
      field.setRangeText(text ?? "", field.selectionStart, field.selectionEnd, "end");
      return true;
    };
    account = { keysTaken: 0, pressKeys: 0, pressesDue: [] };
    window.addEventListener("keydown", taken, true);
    window.addEventListener("mousedown", came, true);
    stop = holdClicksBehindKeys(window, { now: () => Date.now(), order: () => account });
  });
  afterEach(() => {
    window.removeEventListener("keydown", taken, true);
    window.removeEventListener("mousedown", came, true);
  });

  it("keys typed after a press that is still on its way wait for it, and go where it leaves the keys", () => {
    const { one } = rows();
    // The press on a.py was made first, but the mouse's line is behind: "x" and "y" come before it.
    said(0, 1000);
    windowKey("x", 1010);
    windowKey("y", 1080);
    expect(seen).toEqual([]);
    windowPress(one, 1300);
    at(1400);
    expect(seen).toEqual(["one click", "one x", "one y"]);
    expect(document.activeElement).toBe(one);
  });

  it("says when what it held is played, so that the window's close stores the keys typed behind a press", async () => {
    const { editor, one } = rows();
    // Nothing held: at once.
    await heldInputPlayed();
    said(0, 1000);
    windowKey("x", 1010);
    let played = false;
    void heldInputPlayed().then(() => (played = true));
    await vi.advanceTimersByTimeAsync(200);
    expect(played).toBe(false);
    windowPress(one, 1300);
    await vi.advanceTimersByTimeAsync(200);
    expect(played).toBe(true);
    expect(seen).toEqual(["one click", "one x"]);

    // A press said that never comes holds the keys only so long.
    editor.focus();
    said(1, 2000);
    windowKey("y", 2010);
    const given = heldInputPlayed();
    await vi.advanceTimersByTimeAsync(2500);
    await given;
    expect(seen).toEqual(["one click", "one x", "editor y"]);
  });

  it("a key typed after a held press goes where the press leaves the keys, not where they were", () => {
    const { editor, one } = rows();
    windowKey("a", 1000);
    // The press on a.py came after "a" and "b": it overtook "b".
    said(2, 1100);
    windowPress(one, 1110);
    expect(document.activeElement).toBe(editor);
    windowKey("b", 1200);
    windowKey("x", 1210);
    at(1300);
    expect(seen).toEqual(["editor a", "editor b", "one click", "one x"]);
    expect(document.activeElement).toBe(one);
  });

  it("presses in a row, each overtaking keys, go between those keys in the order all were made", () => {
    const { editor, one, two } = rows();
    // Made: press on a.py after no key, "a", press on b.py, "b"; the page is behind the keys.
    said(0, 1000);
    windowPress(one, 1000);
    windowKey("a", 1100);
    said(1, 1150);
    windowPress(two, 1160);
    windowKey("b", 1170);
    at(1500);
    expect(seen).toEqual(["one click", "one a", "two click", "two b"]);
    expect(document.activeElement).toBe(two);
    expect((editor as HTMLTextAreaElement).value).toBe("");
  });

  it("holds a press while the keys before it come seconds apart, and lets a press said but lost go", () => {
    const { editor, one } = rows();
    said(2, 1000);
    windowPress(one, 1010);
    windowKey("a", 4000);
    windowKey("b", 8500);
    at(8600);
    expect(seen).toEqual(["editor a", "editor b", "one click"]);
    expect(document.activeElement).toBe(one);
    // A press the window said that never comes (taken by the window itself) keeps the keys a while only.
    editor.focus();
    said(2, 9000);
    windowKey("c", 9100);
    expect(seen).toHaveLength(3);
    at(12_200);
    expect(seen).toEqual(["editor a", "editor b", "one click", "editor c"]);
    // Played, a key types what it types.
    expect((editor as HTMLTextAreaElement).value).toBe("c");
    // The press given up is not waited for again: keys typed later go at once, as typed.
    windowKey("d", 13_000);
    expect(seen).toEqual(["editor a", "editor b", "one click", "editor c", "editor d"]);
  });
});
