// Reads the development server's event stream away from the page's thread: the page gets each chunk's
// events parsed, their bytes moved, as one message.
import { byteBuffers, readEventStream, type EventStreamOptions } from "./eventStream";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<EventStreamOptions>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
};

scope.onmessage = ({ data }) => {
  scope.onmessage = null;
  const stream = new AbortController();
  void readEventStream(data, stream.signal, (events) => scope.postMessage(events, byteBuffers(events)));
};

// The page asks for the stream only once this worker runs, so that a worker that cannot start loses nothing.
scope.postMessage("ready");
