import { describe, expect, it } from "vitest";
import { afterFrames, toHexColor } from "./reveal";

describe("toHexColor", () => {
  it.each([
    ["rgb(7, 17, 31)", "#07111f"],
    ["rgba(30, 30, 30, 1)", "#1e1e1e"],
    ["rgb(255,255,255)", "#ffffff"],
    ["rgba(0, 0, 0, 0)", null],
    ["transparent", null],
    ["#07111f", null],
  ])("%s", (input, expected) => {
    expect(toHexColor(input)).toBe(expected);
  });
});

describe("afterFrames", () => {
  it("does not wait for animation frames in a hidden page, which never gets them", async () => {
    const hidden = { visibilityState: "hidden" } as Document;
    await expect(afterFrames(2, hidden)).resolves.toBeUndefined();
  });
});
