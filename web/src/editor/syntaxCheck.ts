// The live syntax check: parses a Python or Java text from scratch and turns the parser's error nodes into
// problems with a place and a short message. It can only say whether a text parses, not whether it is right.
import { parser as javaParser } from "@lezer/java";
import { parser as pythonParser } from "@lezer/python";

export interface Problem {
  /** 1-based line of the error's start. */
  line: number;
  /** 1-based column of the error's start, in UTF-16 code units (a tab counts as one). */
  column: number;
  endLine: number;
  /** Just after the error's last character, never less than `column` + 1. */
  endColumn: number;
  message: string;
  severity: "error" | "warning";
}

/** 1-based line and column of an offset; only line feeds end lines. */
export function offsetToLineColumn(text: string, offset: number): { line: number; column: number } {
  let line = 1;
  let lineStart = 0;
  for (let at = text.indexOf("\n"); at !== -1 && at < offset; at = text.indexOf("\n", at + 1)) {
    line += 1;
    lineStart = at + 1;
  }
  return { line, column: offset - lineStart + 1 };
}

// The first row whose words occur anywhere in the parent's name gives the message of an empty error node.
const expectedTokenRows: [words: string[], message: string][] = [
  [
    [
      "FunctionDefinition",
      "IfStatement",
      "ForStatement",
      "WhileStatement",
      "ClassDefinition",
      "TryStatement",
      "WithStatement",
      "MatchStatement",
    ],
    "Expected ':'",
  ],
  [["Arguments", "Parameters", "CallExpression", "SubscriptExpression", "ListComprehension"], "Expected ')' or ']'"],
  [
    ["ExpressionStatement", "VariableDeclaration", "ReturnStatement", "BreakStatement", "ContinueStatement"],
    "Expected ';'",
  ],
  [["MethodDeclaration", "ClassDeclaration"], "Expected '{'"],
];

/** The message of one error node, from its text or, when it skipped nothing, from its parent's name. */
export function syntaxErrorMessage(text: string, start: number, end: number, parentName: string): string {
  const skipped = text.slice(start, end).trim();
  if (skipped === ")" || skipped === "}" || skipped === "]") return `Unexpected '${skipped}'`;
  if (skipped === "(" || skipped === "{" || skipped === "[") return `Unmatched '${skipped}'`;
  if (skipped !== "") return `Unexpected '${skipped}'`;
  for (const [words, message] of expectedTokenRows) {
    if (words.some((word) => parentName.includes(word))) return message;
  }
  return "Missing expected token";
}

/** Line and column of many offsets met in rising order, without counting lines again from the start. */
function positionReader(text: string) {
  let line = 1;
  let lineStart = 0;
  let nextBreak = text.indexOf("\n");
  return (offset: number) => {
    if (offset < lineStart) return offsetToLineColumn(text, offset);
    while (nextBreak !== -1 && nextBreak < offset) {
      line += 1;
      lineStart = nextBreak + 1;
      nextBreak = text.indexOf("\n", lineStart);
    }
    return { line, column: offset - lineStart + 1 };
  };
}

/**
 * Where a token missing before `at` belongs: just after the last token before it, white space and comments
 * passed over, which is where javac reports it ("';' expected" on the line that lacks it). A Java parser
 * notices the gap only at the next token, which may be lines further on. `at` itself when nothing is before.
 */
function afterLastToken(tree: ReturnType<typeof javaParser.parse>, text: string, at: number): number {
  let end = at;
  for (;;) {
    while (end > 0 && /\s/.test(text.charAt(end - 1))) end -= 1;
    if (end === 0) return at;
    const before = tree.resolve(end, -1);
    if (before.to !== end || !before.type.isSkipped || before.type.isError) return end;
    end = before.from;
  }
}

/** The syntax problems of a text, in document order; an empty list when it parses. Never throws. */
export function checkSyntax(source: string, language: string): Problem[] {
  const problems: Problem[] = [];
  try {
    const text = source.replace(/\r\n/g, "\n").replace(/\r/g, "\n");
    const java = language === "java";
    const tree = (java ? javaParser : pythonParser).parse(text);
    const startAt = positionReader(text);
    const endAt = positionReader(text);
    const starts = new Set<string>();
    tree.iterate({
      enter(node) {
        if (!node.type.isError) return;
        // Python's parser takes line ends as tokens: outside brackets it meets a gap on its own line already.
        const missing = java && node.from === node.to ? afterLastToken(tree, text, node.from) : null;
        const start = missing === null ? startAt(node.from) : offsetToLineColumn(text, missing);
        const place = `${start.line}:${start.column}`;
        if (starts.has(place)) return;
        starts.add(place);
        const end = missing === null ? endAt(node.to) : start;
        problems.push({
          line: start.line,
          column: start.column,
          endLine: end.line,
          endColumn: Math.max(end.column, start.column + 1),
          message: syntaxErrorMessage(text, node.from, node.to, node.node.parent?.name ?? ""),
          severity: "error",
        });
      },
    });
  } catch {
    // A parser that gives up midway leaves the problems found so far.
  }
  return problems;
}
