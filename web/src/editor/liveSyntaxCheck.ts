// The live syntax check off the typing path: a pause after the last change, then the parse in a worker of
// its own, so that neither a keystroke nor the page waits for it.
import { useEffect, useState } from "react";
import type { Problem } from "./syntaxCheck";
import type { SyntaxCheckReply, SyntaxCheckRequest } from "./syntaxCheck.worker";

/** From the last change of the checked text to its check. */
export const syntaxCheckDelayMs = 300;

let worker: Worker | null = null;
let nextRequest = 1;
const waiting = new Map<number, (problems: Problem[]) => void>();

function checkWorker(): Worker {
  if (worker) return worker;
  const started = new Worker(new URL("./syntaxCheck.worker.ts", import.meta.url), { type: "module" });
  started.onmessage = ({ data }: MessageEvent<SyntaxCheckReply>) => {
    waiting.get(data.id)?.(data.problems);
    waiting.delete(data.id);
  };
  // A worker that fails finds nothing in the texts it had; the next check starts a new one.
  started.onerror = () => {
    started.terminate();
    if (worker === started) worker = null;
    for (const resolve of waiting.values()) resolve([]);
    waiting.clear();
  };
  worker = started;
  return started;
}

/** The problems of a text, found in a worker, away from the page's thread. */
export function runSyntaxCheck(source: string, language: string): Promise<Problem[]> {
  const target = checkWorker();
  const request: SyntaxCheckRequest = { id: nextRequest++, source, language };
  return new Promise((resolve) => {
    waiting.set(request.id, resolve);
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
