import { describe, expect, it } from "vitest";
import {
  dragSidePanelWidth,
  dragSplitRatio,
  editorSplitTracks,
  maxSidePanelWidth,
  narrowWindowRules,
  sidePanelWidthForKey,
  workbenchColumns,
} from "./layoutRules";

describe("side panel width", () => {
  it.each([
    [1600, 520],
    [900, 520],
    [700, 320],
    [580, 200],
    [500, 200],
  ])("in a window %i px wide is at most %i px", (windowWidth, max) => {
    expect(maxSidePanelWidth(windowWidth)).toBe(max);
  });

  it.each([
    ["far left", 268, -2000, 1600, 200],
    ["far right", 268, 2000, 1600, 520],
    ["far right in a 700 px window", 268, 2000, 700, 320],
    ["far right in a 500 px window", 268, 2000, 500, 200],
    ["by the pointer's travel", 268, 45, 1600, 313],
  ])("a drag %s", (_name, startWidth, offset, windowWidth, width) => {
    expect(dragSidePanelWidth(startWidth, offset, windowWidth)).toBe(width);
  });

  it.each([
    ["ArrowLeft", 268, 1600, 252],
    ["ArrowRight", 268, 1600, 284],
    ["ArrowLeft", 204, 1600, 200],
    ["ArrowRight", 512, 1600, 520],
    ["Home", 400, 1600, 200],
    ["End", 268, 1600, 520],
    ["End", 268, 700, 320],
    ["ArrowLeft", 500, 700, 320],
    ["ArrowUp", 268, 1600, null],
    ["Tab", 268, 1600, null],
  ])("%s from %i px in a %i px window gives %s", (key, width, windowWidth, next) => {
    expect(sidePanelWidthForKey(key, width, windowWidth)).toBe(next);
  });
});

describe("editor split ratio", () => {
  it.each([
    [0.5, 100, 1000, 0.6],
    [0.5, 5000, 1000, 0.8],
    [0.5, -5000, 1000, 0.2],
    [0.3, 0, 1000, 0.3],
    [0.5, 40, 0, null],
  ])("from %f moved %i px along %i px gives %s", (startRatio, offset, size, ratio) => {
    const next = dragSplitRatio(startRatio, offset, size);
    expect(next === null ? null : Number(next.toFixed(6))).toBe(ratio);
  });
});

describe("grid tracks", () => {
  it("give the side panel its width, or narrow the activity bar while the panel is hidden", () => {
    expect([workbenchColumns(true, 300), workbenchColumns(false, 300)]).toEqual([
      "var(--activity-bar) 300px minmax(0, 1fr)",
      "52px 0 1fr",
    ]);
  });

  it("share the editor split by its ratio across the handle's 5 px", () => {
    expect([editorSplitTracks("vertical", 0.5), editorSplitTracks("horizontal", 0.7)]).toEqual([
      { gridTemplateColumns: "0.5fr 5px 0.5fr" },
      { gridTemplateRows: "0.7fr 5px 0.3fr" },
    ]);
  });
});

describe("narrow windows", () => {
  it.each([
    [1181, { titleSearchShown: true, settingsNavigationStacked: false }],
    [1180, { titleSearchShown: false, settingsNavigationStacked: false }],
    [901, { titleSearchShown: false, settingsNavigationStacked: false }],
    [900, { titleSearchShown: false, settingsNavigationStacked: true }],
  ])("at %i px", (width, rules) => {
    expect(narrowWindowRules(width)).toEqual(rules);
  });
});
