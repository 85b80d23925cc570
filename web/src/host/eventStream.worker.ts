// Reads the development server's event stream away from the page's thread: the page opens each stream
// and hands its body over; it gets each chunk's events back parsed, their bytes moved, as one message,
// and "ended" once the body is read to its end (or broke).
import { byteBuffers, readEvents, type EventBody } from "./eventStream";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<EventBody>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
};

const all = () => true;

scope.onmessage = ({ data }) => {
  readEvents(data, all, (events) => scope.postMessage(events, byteBuffers(events)))
    .catch(() => undefined)
    .finally(() => scope.postMessage("ended"));
};

// The page hands a stream over only once this worker runs, so that a worker that cannot start loses nothing.
scope.postMessage("ready");
