import { describe, expect, it } from "vitest";
import { starterContent } from "./starterContent";

const javaClass = (name: string) =>
  `public class ${name} {\n    public static void main(String[] args) {\n        System.out.println("Hello");\n    }\n}\n`;

describe("starter content", () => {
  it.each([
    ["Main.java", javaClass("Main")],
    ["Shapes.java", javaClass("Shapes")],
    ["", javaClass("Main")],
    [".java", javaClass("Main")],
    ["Upper.JAVA", javaClass("Upper.JAVA")],
  ])("a Java file named %j", (fileName, expected) => {
    expect(starterContent("java", fileName)).toBe(expected);
  });

  it.each(["python", "text", ""])("a file of language %j is a Python program", (language) => {
    expect(starterContent(language, "main.py")).toBe(
      'def main():\n    print("Hello")\n\n\nif __name__ == "__main__":\n    main()\n',
    );
  });
});
