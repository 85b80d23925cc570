// A worker that says "ready" once it runs and only then is handed its work, so that a worker that cannot
// start (no workers, a script refused) loses nothing: whoever started it does the work itself instead.

export interface ReadyWorkerHandlers<M> {
  /** The worker runs: hand it its work now. */
  ready(): void;
  /** Any other message of the worker. */
  message(data: M): void;
  /** The worker failed (it could not load, or threw, or a message could not be read); it is stopped. */
  failed(): void;
}

/** Starts the worker `make` builds and wires its messages to `on`; null where no worker can start. */
export function readyWorker<M>(make: () => Worker, on: ReadyWorkerHandlers<M>): Worker | null {
  let worker: Worker;
  try {
    if (typeof Worker === "undefined") return null;
    worker = make();
  } catch {
    return null;
  }
  const failed = () => {
    worker.terminate();
    on.failed();
  };
  worker.onmessage = ({ data }: MessageEvent<M | "ready">) => {
    if (data === "ready") on.ready();
    else on.message(data);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    failed();
  };
  worker.onmessageerror = failed;
  return worker;
}
