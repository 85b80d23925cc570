// Runs the syntax check of large texts away from the page's thread.
import { checkSyntax, type Problem } from "./syntaxCheck";

export interface SyntaxCheckRequest {
  id: number;
  source: string;
  language: string;
}

export interface SyntaxCheckReply {
  id: number;
  problems: Problem[];
}

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<SyntaxCheckRequest>) => void) | null;
  postMessage(reply: SyntaxCheckReply): void;
};

scope.onmessage = ({ data }) => {
  scope.postMessage({ id: data.id, problems: checkSyntax(data.source, data.language) });
};
