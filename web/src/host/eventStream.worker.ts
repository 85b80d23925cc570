// Follows the development server's event stream away from the page's thread: the page sends the stream's
// address once; the worker opens it (again after every break) and sends back "open" once a stream is open,
// "down" for an attempt that failed, and each chunk's events parsed, their bytes moved, as one message.
import { byteBuffers, followEventStream, readEvents, type EventStreamOptions } from "./eventStream";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<EventStreamOptions>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
};

const all = () => true;

scope.onmessage = ({ data }) => {
  // The worker is stopped with the stream, so it follows it for as long as it runs.
  void followEventStream(
    data,
    new AbortController().signal,
    (body) => {
      scope.postMessage("open");
      return readEvents(body, all, (events) => scope.postMessage(events, byteBuffers(events)));
    },
    () => scope.postMessage("down"),
  );
};

// The page hands the stream over only once this worker runs, so that a worker that cannot start loses nothing.
scope.postMessage("ready");
