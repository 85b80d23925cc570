// JSON.parse in steps, for texts too large to parse in one task (a workspace of a hundred thousand files):
// every value whose text is short is handed to JSON.parse whole, and the large objects and arrays around them
// are taken apart here, a run of elements at a time, yielding between runs.
import type { Steps } from "./steps";

/** Values whose text is at most this long are parsed whole; so are runs of array elements up to it. */
export const WHOLE_TEXT = 64 * 1024;

// A string (to its closing quote) or a bracket; numbers, literals, commas and colons are passed over.
const STRING_OR_BRACKET = /"[^"\\]*(?:\\.[^"\\]*)*"|[[\]{}]/g;
const SPACE = /[ \t\n\r]*/y;

/** Members of a large object taken one by one before the page gets its turn. */
const MEMBERS_PER_STEP = 256;

const QUOTE = 34;
const OPEN_BRACE = 123;
const CLOSE_BRACE = 125;
const OPEN_BRACKET = 91;
const CLOSE_BRACKET = 93;
const COMMA = 44;
const COLON = 58;

class JsonSteps {
  constructor(
    private readonly text: string,
    private readonly whole: number,
  ) {}

  private fail(at: number): never {
    throw new SyntaxError(`Unexpected token in JSON at position ${at}`);
  }

  /** The first position at or after `at` that is not white space. */
  skipSpace(at: number): number {
    SPACE.lastIndex = at;
    SPACE.test(this.text);
    return SPACE.lastIndex;
  }

  /**
   * Where the value starting at `at` ends, or -1 when it runs on past `limit`. Strings are passed over
   * whole, so brackets inside them do not count; a number or literal ends at the next comma, colon or
   * closing bracket.
   */
  private endOf(at: number, limit: number): number {
    const text = this.text;
    const first = text.charCodeAt(at);
    if (first !== OPEN_BRACE && first !== OPEN_BRACKET && first !== QUOTE) {
      let end = at;
      while (end < text.length) {
        if (end > limit) return -1;
        const c = text.charCodeAt(end);
        if (c === COMMA || c === COLON || c === CLOSE_BRACE || c === CLOSE_BRACKET) break;
        end++;
      }
      if (end === at) this.fail(at);
      return end > limit ? -1 : end;
    }
    let depth = 0;
    STRING_OR_BRACKET.lastIndex = at;
    for (;;) {
      if (!STRING_OR_BRACKET.test(text)) this.fail(text.length);
      const end = STRING_OR_BRACKET.lastIndex;
      if (end > limit) return -1;
      const c = text.charCodeAt(end - 1);
      if (c === OPEN_BRACE || c === OPEN_BRACKET) depth++;
      else if (c === CLOSE_BRACE || c === CLOSE_BRACKET) depth--;
      if (depth === 0) return end;
    }
  }

  /** The value starting at `at` (no white space before it) and where it ends. */
  *value(at: number): Steps<[unknown, number]> {
    const end = this.endOf(at, at + this.whole);
    if (end >= 0) return [JSON.parse(this.text.slice(at, end)), end];
    const first = this.text.charCodeAt(at);
    if (first === OPEN_BRACKET) return yield* this.array(at);
    if (first === OPEN_BRACE) return yield* this.object(at);
    // A string or number longer than the limit: parsed whole all the same.
    const long = this.endOf(at, this.text.length);
    return [JSON.parse(this.text.slice(at, long)), long];
  }

  /** The array starting at `at`: runs of short elements are parsed together. */
  private *array(at: number): Steps<[unknown[], number]> {
    const text = this.text;
    const items: unknown[] = [];
    let next = this.skipSpace(at + 1);
    if (text.charCodeAt(next) === CLOSE_BRACKET) return [items, next + 1];
    for (;;) {
      // A run of elements that are short together, then an element of its own if the next one is long.
      const start = next;
      let end = start;
      let closed = false;
      for (;;) {
        const elementEnd = this.endOf(next, start + this.whole);
        if (elementEnd < 0) break;
        end = elementEnd;
        next = this.skipSpace(elementEnd);
        const c = text.charCodeAt(next);
        if (c === CLOSE_BRACKET) {
          closed = true;
          break;
        }
        if (c !== COMMA) this.fail(next);
        next = this.skipSpace(next + 1);
      }
      if (end > start) {
        for (const item of JSON.parse(`[${text.slice(start, end)}]`) as unknown[]) items.push(item);
        yield;
      }
      if (closed) return [items, next + 1];
      if (end === start) {
        // The element at `next` is long by itself.
        const [item, itemEnd] = yield* this.value(next);
        items.push(item);
        next = this.skipSpace(itemEnd);
        const c = text.charCodeAt(next);
        if (c === CLOSE_BRACKET) return [items, next + 1];
        if (c !== COMMA) this.fail(next);
        next = this.skipSpace(next + 1);
      }
    }
  }

  /** The object starting at `at`, member by member. */
  private *object(at: number): Steps<[Record<string, unknown>, number]> {
    const text = this.text;
    const members: Record<string, unknown> = {};
    let count = 0;
    let next = this.skipSpace(at + 1);
    if (text.charCodeAt(next) === CLOSE_BRACE) return [members, next + 1];
    for (;;) {
      if (text.charCodeAt(next) !== QUOTE) this.fail(next);
      const keyEnd = this.endOf(next, text.length);
      const key = JSON.parse(text.slice(next, keyEnd)) as string;
      next = this.skipSpace(keyEnd);
      if (text.charCodeAt(next) !== COLON) this.fail(next);
      const [member, memberEnd] = yield* this.value(this.skipSpace(next + 1));
      // As JSON.parse makes it: an own member even when the key is "__proto__".
      Object.defineProperty(members, key, { value: member, writable: true, enumerable: true, configurable: true });
      if (++count % MEMBERS_PER_STEP === 0) yield;
      next = this.skipSpace(memberEnd);
      const c = text.charCodeAt(next);
      if (c === CLOSE_BRACE) return [members, next + 1];
      if (c !== COMMA) this.fail(next);
      next = this.skipSpace(next + 1);
    }
  }
}

/** JSON.parse of `text` in steps; a text that is not JSON throws a SyntaxError, as JSON.parse does. */
export function* parseJsonSteps(text: string, whole = WHOLE_TEXT): Steps<unknown> {
  const steps = new JsonSteps(text, whole);
  const start = steps.skipSpace(0);
  if (start >= text.length) return JSON.parse(text) as unknown;
  const [value, end] = yield* steps.value(start);
  if (steps.skipSpace(end) !== text.length) throw new SyntaxError(`Unexpected token in JSON at position ${end}`);
  return value;
}
