import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "./runtime";
import { closeWindow, installDragRegions, minimizeWindow, toggleMaximizeWindow } from "./windowControls";

let calls: { name: string; args: unknown }[];
let uninstall: () => void;

beforeEach(() => {
  calls = [];
  setTransport({
    invoke: async (name, args) => {
      calls.push({ name, args });
      if (name.endsWith("minimize")) throw 'the window "main" is not open';
      return null;
    },
    listen: () => () => {},
  });
  document.body.innerHTML = `
    <header id="bar" data-tavelorn-drag-region="true">
      <div id="spacer" data-tavelorn-drag-region="true"></div>
      <button id="button">Minimise</button>
      <div id="off" data-tavelorn-drag-region="false"></div>
    </header>`;
  uninstall = installDragRegions(window);
});

afterEach(() => {
  uninstall();
  setTransport(null);
});

const press = (id: string, detail: number, button = 0) =>
  document.getElementById(id)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button, detail }));
const names = () => calls.map((c) => c.name);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("drag regions", () => {
  it.each([
    ["a press on a marked element moves the window", "spacer", 1, 0, ["plugin:window|start_dragging"]],
    ["a double press toggles maximise", "bar", 2, 0, ["plugin:window|internal_toggle_maximize"]],
    ["a press inside a marked element is not a drag", "button", 1, 0, []],
    ["another button does nothing", "spacer", 1, 2, []],
    ["a region marked false is none", "off", 1, 0, []],
  ])("%s", async (_, id, detail, button, expected) => {
    press(id, detail, button);
    await settle();
    expect(names()).toEqual(expected);
    for (const call of calls) expect(call.args).toEqual({ label: "main" });
  });

  it("toggles once for a double-click on a spacer, even when the interface handles it too", async () => {
    let interfaceToggles = 0;
    // What a title bar would do on its own: toggle on double-click.
    document.addEventListener("dblclick", () => {
      interfaceToggles += 1;
      void toggleMaximizeWindow();
    });
    press("spacer", 1);
    press("spacer", 2);
    document.getElementById("spacer")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, detail: 2 }));
    await settle();
    expect(names().filter((n) => n.includes("maximize"))).toEqual(["plugin:window|internal_toggle_maximize"]);
    expect(interfaceToggles).toBe(0);

    // A double-click elsewhere is the interface's to handle.
    document.getElementById("button")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, detail: 2 }));
    expect(interfaceToggles).toBe(1);
  });

  it("stops once removed", async () => {
    uninstall();
    press("spacer", 1);
    await settle();
    expect(calls).toEqual([]);
    uninstall = () => {};
  });
});

describe("window controls", () => {
  it("ask for the main window and swallow a refusal", async () => {
    await expect(minimizeWindow()).resolves.toBeNull();
    await expect(toggleMaximizeWindow()).resolves.toBeNull();
    await expect(closeWindow()).resolves.toBeNull();
    expect(calls).toEqual([
      { name: "plugin:window|minimize", args: { label: "main" } },
      { name: "plugin:window|toggle_maximize", args: { label: "main" } },
      { name: "plugin:window|close", args: { label: "main" } },
    ]);
  });
});
