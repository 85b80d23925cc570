// The live syntax check off the typing path: a pause after the last change, then the parse in a worker of
// its own, so that neither a keystroke nor the page waits for it.
import { useEffect, useState } from "react";
import type { Problem } from "./syntaxCheck";
import type { SyntaxCheckReply, SyntaxCheckRequest } from "./syntaxCheck.worker";

/** From the last change of the checked text to its check. */
export const syntaxCheckDelayMs = 300;

let worker: Worker | null = null;
let workerFailed = false;
let nextRequest = 1;
const waiting = new Map<number, { resolve: (problems: Problem[]) => void; request: SyntaxCheckRequest }>();

/** Where no worker can run, the parsers come to this thread, loaded on first need. */
async function checkHere({ source, language }: Pick<SyntaxCheckRequest, "source" | "language">) {
  const { checkSyntax } = await import("./syntaxCheck");
  return checkSyntax(source, language);
}

function checkWorker(): Worker | null {
  if (worker || workerFailed) return worker;
  try {
    worker = new Worker(new URL("./syntaxCheck.worker.ts", import.meta.url), { type: "module" });
  } catch {
    workerFailed = true;
    return null;
  }
  worker.onmessage = ({ data }: MessageEvent<SyntaxCheckReply>) => {
    waiting.get(data.id)?.resolve(data.problems);
    waiting.delete(data.id);
  };
  // A worker that cannot run leaves the checks to this thread, the waiting ones included.
  worker.onerror = () => {
    workerFailed = true;
    worker?.terminate();
    worker = null;
    for (const { resolve, request } of waiting.values()) void checkHere(request).then(resolve);
    waiting.clear();
  };
  return worker;
}

/** The problems of a text, found away from the page's thread where a worker can run. */
export function runSyntaxCheck(source: string, language: string): Promise<Problem[]> {
  const target = checkWorker();
  if (!target) return checkHere({ source, language });
  const request = { id: nextRequest++, source, language };
  return new Promise((resolve) => {
    waiting.set(request.id, { resolve, request });
    target.postMessage(request);
  });
}

const noProblems: Problem[] = [];

/**
 * The syntax problems of the active file, checked a pause after its last change. Without a file, or with
 * the check turned off, there are none at once; a check overtaken by a newer text changes nothing. The
 * pause is the owner's to choose.
 */
export function useLiveSyntaxCheck(
  source: string | null,
  language: string,
  enabled: boolean,
  delayMs = syntaxCheckDelayMs,
): Problem[] {
  const [result, setResult] = useState<Problem[] | null>(null);
  const active = source !== null && enabled;
  // Turning the check off forgets its last result, so turning it on again shows nothing until it ran.
  const [wasActive, setWasActive] = useState(active);
  if (wasActive !== active) {
    setWasActive(active);
    if (!active) setResult(null);
  }
  useEffect(() => {
    if (!active) return;
    let cancelled = false;
    const timer = setTimeout(() => {
      void runSyntaxCheck(source, language).then((problems) => {
        if (!cancelled) setResult(problems);
      });
    }, delayMs);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [active, source, language, delayMs]);
  return active && result ? result : noProblems;
}
