import { parser as pythonParser } from "@lezer/python";
import { afterEach, describe, expect, it, vi } from "vitest";
import { checkSyntax, offsetToLineColumn, syntaxErrorMessage, type Problem } from "./syntaxCheck";

const error = (line: number, column: number, endLine: number, endColumn: number, message: string): Problem => ({
  line,
  column,
  endLine,
  endColumn,
  message,
  severity: "error",
});

const pythonProgram = `import os


def describe(command):
    match command.split():
        case ["go", direction]:
            return f"going {direction}"
        case ["quit"] | ["exit"]:
            return "bye"
        case _:
            return os.path.basename(command)


class Greeter:
    def __init__(self, name="world"):
        self.name = name

    def greet(self):
        print(f"Hello, {self.name}!")
        for i in range(3):
            if i % 2 == 0 and i:
                continue
        while False:
            break
        try:
            pass
        except ValueError as error:
            raise error


if __name__ == "__main__":
    Greeter().greet()
`;

const javaProgram = `import java.util.ArrayList;
import java.util.List;

public class Main {
    public static void main(String[] args) {
        List<String> items = new ArrayList<>();
        for (int i = 0; i < 3; i++) {
            items.add("item " + i);
        }
        for (String item : items) {
            System.out.println(item);
        }
    }
}
`;

describe("checkSyntax", () => {
  it.each<[string, string, string, Problem[]]>([
    ["an empty Python text", "python", "", []],
    ["a Python program with a match statement", "python", pythonProgram, []],
    ["an empty Java text", "java", "", []],
    ["a Java program", "java", javaProgram, []],
    // A missing colon: the skipped line break makes the problem run onto the next line.
    ["an if without its colon", "python", "if x\n    pass\n", [error(1, 5, 2, 6, "Expected ':'")]],
    ["a with without its colon", "python", "with open(f) as g\n    pass\n", [error(1, 18, 2, 19, "Expected ':'")]],
    ["a def without its colon", "python", "def f()\n    return 1\n", [error(1, 8, 1, 9, "Missing expected token")]],
    [
      "a match case without its colon",
      "python",
      "match x:\n    case 1\n        pass\n",
      [error(2, 11, 3, 12, "Missing expected token"), error(3, 9, 3, 10, "Missing expected token")],
    ],
    ["an unclosed call", "python", "print(1\n", [error(2, 1, 2, 2, "Missing expected token")]],
    [
      "an unclosed call on the last line without a line break",
      "python",
      "x = 1\nprint(x",
      [error(2, 8, 2, 9, "Missing expected token")],
    ],
    [
      "an unclosed bracket before the next statement, met twice at one place",
      "python",
      "x = (1, 2\ny = 3\n",
      [error(2, 1, 2, 2, "Missing expected token")],
    ],
    ["a stray closing bracket", "python", "x = 1)\n", [error(1, 6, 1, 7, "Unexpected ')'")]],
    ["a closing bracket of the wrong kind", "python", "foo(]\n", [error(1, 5, 1, 6, "Unexpected ']'")]],
    [
      "a call that swallowed the next line",
      "python",
      "print('a'\nprint('b')\n",
      [error(2, 1, 2, 6, "Unexpected 'print'"), error(3, 1, 3, 2, "Missing expected token")],
    ],
    [
      "two missing operators",
      "python",
      "x = 1 2 3\n",
      [error(1, 7, 1, 8, "Missing expected token"), error(1, 9, 1, 10, "Missing expected token")],
    ],
    [
      "a misplaced else, its blanks not quoted",
      "python",
      "if x:\n    pass\n  else:\n    pass\n",
      [error(3, 1, 3, 3, "Expected ':'")],
    ],
    ["an unknown language, read as Python", "", "if x\n", [error(1, 5, 2, 6, "Expected ':'")]],
    ["a tab counting as one column", "python", "\tif x\n", [error(1, 6, 2, 7, "Expected ':'")]],
    // Java: the same rules, whatever the language says about colons. A missing token is reported just after
    // the last token before it, on the line that lacks it, as javac does.
    [
      "a declaration without its semicolon",
      "java",
      "class A { void f() { int x = 1 } }",
      [error(1, 31, 1, 32, "Expected ';'")],
    ],
    [
      "a statement without its semicolon, at the end of its own line",
      "java",
      'public class Main {\n  public static void main(String[] args) {\n    System.out.println("a")\n    System.out.println("b");\n  }\n}\n',
      [error(3, 28, 3, 29, "Expected ';'")],
    ],
    [
      "a declaration without its semicolon before comments and blank lines",
      "java",
      "class A {\n  void f() {\n    int x = 1 /* one */ // the first\n\n    // then\n    x++;\n  }\n}",
      [error(3, 14, 3, 15, "Expected ';'")],
    ],
    [
      "a return without its semicolon",
      "java",
      "class A {\n  int f() {\n    return 1\n  }\n}",
      [error(3, 13, 3, 14, "Expected ';'")],
    ],
    [
      "a while without its body",
      "java",
      "class A { void f() { while (true) } }",
      [error(1, 34, 1, 35, "Expected ':'")],
    ],
    [
      "a for without its body",
      "java",
      "class A { void f() { for (int i = 0; i < 3; i++) } }",
      [error(1, 49, 1, 50, "Expected ':'")],
    ],
    ["an if without parentheses", "java", "class A { void f() { if x { } } }", [error(1, 25, 1, 26, "Unexpected 'x'")]],
    [
      "an unclosed type argument list",
      "java",
      "class A { List<String x; }",
      [error(1, 22, 1, 23, "Expected ')' or ']'")],
    ],
    [
      "an unclosed type parameter list",
      "java",
      "class A { <T void f() { } }",
      [error(1, 13, 1, 14, "Expected ')' or ']'")],
    ],
    ["a method without its body", "java", "class A { void f() }", [error(1, 19, 1, 20, "Expected '{'")]],
    ["a class without its body on the last line", "java", "class A", [error(1, 8, 1, 9, "Expected '{'")]],
    ["an unclosed class body", "java", "class A {\n  void f() {\n  }\n", [error(3, 4, 3, 5, "Missing expected token")]],
    ["a closing brace too many", "java", "class A { void f() { } } }", [error(1, 26, 1, 27, "Unexpected '}'")]],
  ])("%s", (_, language, source, problems) => {
    expect(checkSyntax(source, language)).toEqual(problems);
  });

  it.each([
    ["CR LF", "x = 1\r\nif x\r\n    pass\r\nprint(1"],
    ["lone CR", "x = 1\rif x\r    pass\rprint(1"],
    ["mixed", "x = 1\r\nif x\r    pass\nprint(1"],
  ])("counts %s line ends as the editor does", (_, source) => {
    expect(checkSyntax(source, "python")).toEqual(checkSyntax("x = 1\nif x\n    pass\nprint(1", "python"));
    expect(checkSyntax(source, "python").map(({ line, column }) => [line, column])).toEqual([
      [2, 5],
      [4, 8],
    ]);
  });

  it("counts a character outside the basic plane as two columns", () => {
    const [plain] = checkSyntax("ab = 1 +\n", "python");
    const [astral] = checkSyntax("😀😀 = 1 +\n", "python");
    expect(astral!.column - plain!.column).toBe(2);
  });

  describe("when the parser fails", () => {
    afterEach(() => vi.restoreAllMocks());

    it("keeps the problems found before the failure", () => {
      const real = pythonParser.parse("x = 1)\ny = 2)\n");
      vi.spyOn(pythonParser, "parse").mockReturnValue({
        iterate(spec: Parameters<typeof real.iterate>[0]) {
          let met = 0;
          real.iterate({
            enter(node) {
              if (node.type.isError && ++met === 2) throw new Error("parser gave up");
              return spec.enter(node);
            },
          });
        },
      } as unknown as typeof real);
      expect(checkSyntax("x = 1)\ny = 2)\n", "python")).toEqual([error(1, 6, 1, 7, "Unexpected ')'")]);
    });

    it("gives no problems when the parse itself fails", () => {
      vi.spyOn(pythonParser, "parse").mockImplementation(() => {
        throw new Error("out of memory");
      });
      expect(checkSyntax("if x\n", "python")).toEqual([]);
    });
  });
});

describe("syntaxErrorMessage", () => {
  it.each([
    ["x = )", 4, 5, "AssignStatement", "Unexpected ')'"],
    ["  }  ", 0, 5, "Program", "Unexpected '}'"],
    ["a[\n]", 3, 4, "Script", "Unexpected ']'"],
    ["f( {", 3, 4, "Block", "Unmatched '{'"],
    ["x = (", 4, 5, "Script", "Unmatched '('"],
    ["[", 0, 1, "", "Unmatched '['"],
    ["  foo bar\n", 0, 10, "Script", "Unexpected 'foo bar'"],
    ["a\u00a0b\u3000", 0, 4, "Script", "Unexpected 'a\u00a0b'"],
    ["one\ntwo", 0, 7, "Body", "Unexpected 'one\ntwo'"],
    ["((", 0, 2, "ArgList", "Unexpected '(('"],
    // Empty nodes take their message from the parent's name; the first matching row counts.
    ["if x", 4, 4, "IfStatement", "Expected ':'"],
    ["", 0, 0, "EnhancedForStatement", "Expected ':'"],
    ["", 0, 0, "MatchStatement", "Expected ':'"],
    [" \n\t", 0, 3, "TryStatement", "Expected ':'"],
    ["", 0, 0, "CallExpression", "Expected ')' or ']'"],
    ["", 0, 0, "FormalParameters", "Expected ')' or ']'"],
    ["", 0, 0, "InferredParameters", "Expected ')' or ']'"],
    ["", 0, 0, "LocalVariableDeclaration", "Expected ';'"],
    ["", 0, 0, "ContinueStatement", "Expected ';'"],
    ["", 0, 0, "MethodDeclaration", "Expected '{'"],
    ["", 0, 0, "ClassDeclaration", "Expected '{'"],
    ["", 0, 0, "ClassDefinition", "Expected ':'"],
    ["", 0, 0, "Script", "Missing expected token"],
    ["", 0, 0, "ArgList", "Missing expected token"],
    ["", 0, 0, "ifstatement", "Missing expected token"],
    ["", 0, 0, "", "Missing expected token"],
  ])("of %j from %i to %i under %j is %j", (text, start, end, parent, message) => {
    expect(syntaxErrorMessage(text, start, end, parent)).toBe(message);
  });
});

describe("offsetToLineColumn", () => {
  it.each([
    ["", 0, 1, 1],
    ["ab\ncd", 0, 1, 1],
    ["ab\ncd", 2, 1, 3],
    ["ab\ncd", 3, 2, 1],
    ["ab\ncd", 5, 2, 3],
    ["\n\n", 2, 3, 1],
    ["a\tb", 2, 1, 3],
    ["a\rb", 2, 1, 3],
  ])("in %j, offset %i is line %i, column %i", (text, offset, line, column) => {
    expect(offsetToLineColumn(text, offset)).toEqual({ line, column });
  });
});
