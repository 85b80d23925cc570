// Follows the development server's event stream away from the page's thread: the page sends the stream's
// address once; the worker opens it (again after every break) and sends back "open" once a stream is open,
// "down" for an attempt that failed, and the events parsed, their bytes moved, a few chunks' worth a message.
import { byteBuffers, eventGatherer, followEventStream, readEvents, type EventStreamOptions } from "./eventStream";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<EventStreamOptions>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
};

const all = () => true;

const gathered = eventGatherer((events) => scope.postMessage(events, byteBuffers(events)));

/** A message about the stream itself comes after every event before it. */
function say(message: "open" | "down") {
  gathered.flush();
  scope.postMessage(message);
}

scope.onmessage = ({ data }) => {
  // The worker is stopped with the stream, so it follows it for as long as it runs.
  void followEventStream(
    data,
    new AbortController().signal,
    (body) => {
      say("open");
      return readEvents(body, all, gathered.deliver);
    },
    () => say("down"),
  );
};

// The page hands the stream over only once this worker runs, so that a worker that cannot start loses nothing.
scope.postMessage("ready");
