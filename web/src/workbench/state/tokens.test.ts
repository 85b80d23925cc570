import { describe, expect, it } from "vitest";
import { clockTokens } from "./tokens";

describe("clock tokens", () => {
  it.each([
    { name: "a still clock", times: [5, 5, 5], tokens: [5, 6, 7] },
    { name: "a clock that moves on", times: [5, 9, 20], tokens: [5, 9, 20] },
    { name: "a clock that goes back", times: [100, 40, 101], tokens: [100, 101, 102] },
  ])("are strictly increasing under $name", ({ times, tokens }) => {
    const queue = [...times];
    const next = clockTokens(() => queue.shift()!);
    expect(times.map(() => next())).toEqual(tokens);
  });
});
