// Parses one large JSON text away from the page's thread and hands the value back in pieces.
import { jsonPieces, type JsonPiece } from "./jsonPieces";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<Uint8Array>) => void) | null;
  postMessage(piece: JsonPiece | "ready"): void;
};

scope.onmessage = ({ data }) => {
  for (const piece of jsonPieces(data)) scope.postMessage(piece);
};

// The page hands the text over only once this worker runs, so that a worker that cannot start loses nothing.
scope.postMessage("ready");
