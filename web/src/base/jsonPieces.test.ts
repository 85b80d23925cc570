import { describe, expect, it } from "vitest";
import { JsonAssembly, jsonPieces } from "./jsonPieces";
import { parseJson, PARSED_HERE } from "./parseJson";

const utf8 = (text: string) => new TextEncoder().encode(text);

function longestList(value: unknown): number {
  if (value === null || typeof value !== "object") return 0;
  const children = Object.values(value).map(longestList);
  return Math.max(Array.isArray(value) ? value.length : 0, ...children);
}

/** The value put together from its pieces, and the longest list any piece carried. */
function handedOver(value: unknown, perPiece: number): { value: unknown; longest: number } {
  // Each piece crosses as a copy, as a message between threads would.
  const pieces = [...jsonPieces(utf8(JSON.stringify(value)), perPiece)].map((piece) => structuredClone(piece));
  const carried = pieces.map((piece) =>
    piece.kind === "shell" ? piece.shell : piece.kind === "items" ? piece.items : null,
  );
  const longest = Math.max(...carried.map(longestList));
  const assembly = new JsonAssembly();
  const whole = pieces.map((piece) => assembly.take(piece));
  expect(whole.indexOf(true)).toBe(pieces.length - 1);
  return { value: assembly.value, longest };
}

const range = (count: number, item: (index: number) => unknown) => Array.from({ length: count }, (_, i) => item(i));

describe("a JSON value handed over in pieces", () => {
  it.each([
    ["a value without lists", { ok: true, data: "é ✓" }],
    ["a short list stays in the value", { ok: true, data: [1, 2, 3] }],
    [
      "a workspace of many files",
      { ok: true, data: { id: "p", files: range(11, (i) => ({ id: `n${i}`, name: "a.py" })) } },
    ],
    ["a long list at the top", range(7, (i) => i)],
    [
      "long lists inside a long list's items",
      range(5, (i) => ({ i, inner: range(i + 2, (j) => [j, range(4, () => j)]) })),
    ],
    ["empty lists and nulls", { a: [], b: null, c: [[], [null], {}] }],
  ])("%s comes back whole, no piece holding more than its share", (_name, value) => {
    const { value: back, longest } = handedOver(structuredClone(value), 3);
    expect(back).toEqual(value);
    expect(longest).toBeLessThanOrEqual(3);
  });

  it("answers an unreadable text with a SyntaxError", () => {
    const pieces = [...jsonPieces(utf8('{"ok": tru'))];
    expect(pieces.map((piece) => piece.kind)).toEqual(["unreadable"]);
    expect(() => new JsonAssembly().take(pieces[0]!)).toThrow(SyntaxError);
  });
});

describe("parseJson", () => {
  const large = { ok: true, data: { files: range(30_000, (i) => ({ id: `node-${i}`, content: "print('hi')\n" })) } };

  it.each([
    ["a small text", { ok: true, data: [1] }],
    // No worker runs here, so a large text is parsed on this thread.
    ["a large text", large],
  ])("reads %s", async (_name, value) => {
    const bytes = utf8(JSON.stringify(value));
    if (value === large) expect(bytes.length).toBeGreaterThan(PARSED_HERE);
    await expect(parseJson(bytes)).resolves.toEqual(value);
  });

  it("rejects a text that is not JSON, with a byte-order mark read as UTF-8 does", async () => {
    await expect(parseJson(utf8("<html>"))).rejects.toThrow(SyntaxError);
    await expect(parseJson(new Uint8Array([0xef, 0xbb, 0xbf, ...utf8("[1]")]))).resolves.toEqual([1]);
  });
});
