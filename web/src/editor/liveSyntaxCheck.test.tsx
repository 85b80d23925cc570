import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLiveSyntaxCheck } from "./liveSyntaxCheck";
import { checkSyntax } from "./syntaxCheck";
import type { SyntaxCheckReply, SyntaxCheckRequest } from "./syntaxCheck.worker";

// The page here has no workers: a stand-in answers each request as the worker does, right after it.
class StandInWorker {
  onmessage: ((event: { data: SyntaxCheckReply }) => void) | null = null;
  onerror: (() => void) | null = null;
  postMessage({ id, source, language }: SyntaxCheckRequest) {
    void Promise.resolve().then(() => this.onmessage?.({ data: { id, problems: checkSyntax(source, language) } }));
  }
  terminate() {}
}
vi.stubGlobal("Worker", StandInWorker);
interface Input {
  source: string | null;
  language: string;
  enabled: boolean;
}

const broken = "if x\n    pass\n";
const fixed = "if x:\n    pass\n";

function render(initial: Input) {
  return renderHook(({ source, language, enabled }: Input) => useLiveSyntaxCheck(source, language, enabled), {
    initialProps: initial,
  });
}

/** Lets the given time pass, and the check's own loading and answer after it. */
async function pass(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await act(async () => {
    await vi.dynamicImportSettled();
  });
}

const messages = (problems: { message: string }[]) => problems.map(({ message }) => message);

describe("useLiveSyntaxCheck", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("checks a pause after the last change; a change before then puts the check off", async () => {
    const hook = render({ source: broken, language: "python", enabled: true });
    await pass(299);
    expect(hook.result.current).toEqual([]);
    hook.rerender({ source: `${broken}x`, language: "python", enabled: true });
    await pass(299);
    expect(hook.result.current).toEqual([]);
    await pass(1);
    expect(messages(hook.result.current)).toEqual(["Expected ':'"]);
    // The old problems stay until the new text has been checked.
    hook.rerender({ source: fixed, language: "python", enabled: true });
    expect(messages(hook.result.current)).toEqual(["Expected ':'"]);
    await pass(300);
    expect(hook.result.current).toEqual([]);
  });

  it("reads the text in the language it is given", async () => {
    const hook = render({ source: "class A { int x = 1 }", language: "java", enabled: true });
    await pass(300);
    expect(messages(hook.result.current)).toEqual(["Missing expected token"]);
    hook.rerender({ source: "class A { int x = 1; }", language: "java", enabled: true });
    await pass(300);
    expect(hook.result.current).toEqual([]);
  });

  it.each<[string, Partial<Input>]>([
    ["the check is turned off", { enabled: false }],
    ["no file is active", { source: null }],
  ])("has no problems at once when %s, and none again until the check ran", async (_, off) => {
    const on: Input = { source: broken, language: "python", enabled: true };
    const hook = render(on);
    await pass(300);
    expect(hook.result.current).toHaveLength(1);
    hook.rerender({ ...on, ...off });
    expect(hook.result.current).toEqual([]);
    await pass(1000);
    expect(hook.result.current).toEqual([]);
    hook.rerender(on);
    expect(hook.result.current).toEqual([]);
    await pass(300);
    expect(hook.result.current).toHaveLength(1);
  });

  it("keeps nothing of a check that its text outran", async () => {
    const hook = render({ source: broken, language: "python", enabled: true });
    // The check of the first text is on its way when the text changes.
    act(() => {
      vi.advanceTimersByTime(300);
      hook.rerender({ source: fixed, language: "python", enabled: true });
    });
    await pass(0);
    expect(hook.result.current).toEqual([]);
    await pass(300);
    expect(hook.result.current).toEqual([]);
  });
});
