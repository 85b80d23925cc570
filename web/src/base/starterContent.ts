// The text a new Python or Java file starts with.

/** A program that prints Hello: a Java class named after the file, or a Python main with its guard. */
export function starterContent(language: string, fileName: string): string {
  if (language === "java") {
    const className = fileName.replace(/\.java$/, "") || "Main";
    return [
      `public class ${className} {`,
      "    public static void main(String[] args) {",
      '        System.out.println("Hello");',
      "    }",
      "}",
      "",
    ].join("\n");
  }
  return ["def main():", '    print("Hello")', "", "", 'if __name__ == "__main__":', "    main()", ""].join("\n");
}
