import { describe, expect, it } from "vitest";
import { parseJsonSteps } from "./jsonSteps";
import { finish } from "./steps";

const parsed = (text: string, whole: number) => finish(parseJsonSteps(text, whole));

const node = (i: number) => ({ id: `n${i}`, parentId: i ? `n${i - 1}` : null, name: `task${i}.py`, sortOrder: i });

// Texts that JSON.parse reads; each is parsed whole, and again with a limit so small that every object and
// array is taken apart and elements are parsed alone or in short runs.
const valid: [string, string][] = [
  [
    "a workspace download",
    JSON.stringify({ ok: true, data: { id: "p", files: Array.from({ length: 50 }, (_, i) => node(i)) } }),
  ],
  [
    "brackets, braces, commas and escaped quotes inside strings",
    JSON.stringify({ a: ['x]"}{,[', "\\", '\\"'], "k}{": "v" }),
  ],
  ["unicode escapes and characters beyond the basic plane", '{"a":"\\u00e9\\ud83d\\ude00","b":"😀 é"}'],
  [
    "white space everywhere it may be",
    ' \n{ "a" :\t[ 1 , 2.5e3 , -0 ,true,false , null ] ,\r\n"b" : { } , "c":[ ] } \n',
  ],
  ["nested arrays of arrays", JSON.stringify([[[1, [2, [3]]]], [], [[]], ["[", "]"]])],
  ["numbers and literals next to closing brackets", '[1,[2],{"a":3},true,null,-4.5E-2]'],
  ["a duplicate key (the last one wins)", '{"a":1,"a":2}'],
  ["a member named __proto__", '{"__proto__":{"x":1},"y":2}'],
  ["a string alone", '"just text"'],
  ["a number alone", " 42 "],
  ["a long string among short values", JSON.stringify(["a", "x".repeat(500), 1])],
];

// Texts that JSON.parse refuses.
const invalid: [string, string][] = [
  ["nothing", ""],
  ["a missing comma", "[1 2]"],
  ["a missing colon", '{"a" 1}'],
  ["a trailing comma", "[1,2,]"],
  ["a trailing comma in an object", '{"a":1,}'],
  ["an unclosed array", '{"a":[1,2'],
  ["an unclosed string", '["abc]'],
  ["a key that is not a string", "{a:1}"],
  ["text after the value", '{"a":1} x'],
  ["a second value", "[1] [2]"],
  ["a bare word", "[undefined]"],
];

describe("parseJsonSteps", () => {
  it.each(valid.flatMap(([name, text]) => [1, 8, 64 * 1024].map((whole) => [name, whole, text] as const)))(
    "reads %s as JSON.parse does (whole values up to %i characters)",
    (_, whole, text) => {
      const value = parsed(text, whole);
      expect(value).toEqual(JSON.parse(text));
      expect(JSON.stringify(value)).toBe(JSON.stringify(JSON.parse(text)));
    },
  );

  it.each(invalid.flatMap(([name, text]) => [1, 64 * 1024].map((whole) => [name, whole, text] as const)))(
    "refuses %s with a SyntaxError (whole values up to %i characters)",
    (_, whole, text) => {
      expect(() => JSON.parse(text) as unknown).toThrow(SyntaxError);
      expect(() => parsed(text, whole)).toThrow(SyntaxError);
    },
  );

  it("yields between runs of a large array, each run of about the limit's length", () => {
    const files = Array.from({ length: 3000 }, (_, i) => node(i));
    const text = JSON.stringify({ ok: true, data: { files } });
    const steps = parseJsonSteps(text, 4096);
    let yields = 0;
    for (let next = steps.next(); ; next = steps.next()) {
      if (next.done) {
        expect(next.value).toEqual({ ok: true, data: { files } });
        break;
      }
      yields++;
    }
    expect(yields).toBeGreaterThanOrEqual(Math.floor(text.length / 4096));
    expect(yields).toBeLessThanOrEqual(2 * Math.ceil(text.length / 4096));
  });
});
