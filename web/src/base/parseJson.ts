// JSON answers of any size read without holding the page: a large text is decoded and parsed in a worker,
// and its value comes back a piece at a time, each piece a task of the page's own.
import { JsonAssembly, type JsonPiece } from "./jsonPieces";
import { readyWorker } from "./readyWorker";

/** A text up to this size is parsed at once, on the page's thread (a few milliseconds). */
export const PARSED_HERE = 1024 * 1024;

/** The value of a JSON text in UTF-8; a text that is not JSON throws a SyntaxError. */
function parseHere(bytes: Uint8Array): unknown {
  return JSON.parse(new TextDecoder().decode(bytes));
}

/**
 * The value of a JSON text in UTF-8 (as `Response.json` reads it); a text that is not JSON rejects with a
 * SyntaxError. A large text is handed to a worker whole, without a copy: its bytes are no longer the
 * caller's. Where no worker can start, the text is parsed here instead.
 */
export function parseJson(bytes: Uint8Array): Promise<unknown> {
  const here = () => Promise.resolve().then(() => parseHere(bytes));
  if (bytes.length <= PARSED_HERE) return here();
  return new Promise((resolve, reject) => {
    const assembly = new JsonAssembly();
    let handedOver = false;
    const settle = (outcome: () => unknown) => {
      worker?.terminate();
      try {
        resolve(outcome());
      } catch (error) {
        reject(error instanceof Error ? error : new Error(String(error)));
      }
    };
    const worker = readyWorker<JsonPiece>(
      () => new Worker(new URL("./jsonParse.worker.ts", import.meta.url), { type: "module" }),
      {
        ready() {
          // Copying the bytes into a message would hold the page as long as parsing them: they move.
          const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes : bytes.slice();
          handedOver = true;
          worker?.postMessage(whole, [whole.buffer]);
        },
        message(piece) {
          try {
            if (assembly.take(piece)) settle(() => assembly.value);
          } catch (error) {
            settle(() => {
              throw error;
            });
          }
        },
        failed: () =>
          settle(() => {
            // Until the worker has the bytes they are still here to parse.
            if (!handedOver) return parseHere(bytes);
            throw new Error("The worker reading the answer stopped.");
          }),
      },
    );
    if (!worker) settle(() => parseHere(bytes));
  });
}
