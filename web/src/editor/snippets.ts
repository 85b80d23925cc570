// Ready-made blocks offered while typing. Insert texts use the editor's snippet syntax; each tab is one
// indentation level, written in the file's own indentation when the block is inserted.

export interface EditorSnippet {
  label: string;
  detail: string;
  insertText: string;
  documentation?: string;
}

export const pythonSnippets: readonly EditorSnippet[] = [
  { label: "def", detail: "Define a function", insertText: "def ${1:function_name}(${2:parameters}):\n\t${0:pass}" },
  {
    label: "class",
    detail: "Define a class",
    insertText: "class ${1:ClassName}:\n\tdef __init__(self${2:, parameters}):\n\t\t${0:pass}",
  },
  { label: "for", detail: "For loop", insertText: "for ${1:item} in ${2:iterable}:\n\t${0:pass}" },
  { label: "forrange", detail: "For loop over a range", insertText: "for ${1:i} in range(${2:count}):\n\t${0:pass}" },
  { label: "while", detail: "While loop", insertText: "while ${1:condition}:\n\t${0:pass}" },
  { label: "if", detail: "If statement", insertText: "if ${1:condition}:\n\t${0:pass}" },
  { label: "ifelse", detail: "If/else statement", insertText: "if ${1:condition}:\n\t${2:pass}\nelse:\n\t${0:pass}" },
  { label: "ifmain", detail: "Python program entry point", insertText: 'if __name__ == "__main__":\n\t${0:main()}' },
  {
    label: "try",
    detail: "Try/except block",
    insertText: "try:\n\t${1:pass}\nexcept ${2:Exception} as ${3:error}:\n\t${0:pass}",
  },
  { label: "with", detail: "Context manager", insertText: "with ${1:expression} as ${2:value}:\n\t${0:pass}" },
  { label: "print", detail: "Print a value", insertText: "print(${1:value})" },
  { label: "input", detail: "Read console input", insertText: 'input(${1:"Prompt: "})' },
  { label: "enumerate", detail: "Iterate with an index", insertText: "enumerate(${1:iterable})" },
  { label: "range", detail: "Create a range", insertText: "range(${1:stop})" },
  { label: "listcomp", detail: "List comprehension", insertText: "[${1:expression} for ${2:item} in ${3:iterable}]" },
];

export const javaSnippets: readonly EditorSnippet[] = [
  {
    label: "main",
    detail: "Java program entry point",
    insertText: "public static void main(String[] args) {\n\t${0}\n}",
  },
  { label: "class", detail: "Define a class", insertText: "public class ${1:ClassName} {\n\t${0}\n}" },
  { label: "method", detail: "Define a method", insertText: "public ${1:void} ${2:methodName}(${3}) {\n\t${0}\n}" },
  {
    label: "sout",
    detail: "Print a line",
    insertText: "System.out.println(${1:value});",
    documentation: "Shortcut for System.out.println",
  },
  {
    label: "for",
    detail: "Indexed for loop",
    insertText: "for (int ${1:i} = 0; ${1:i} < ${2:length}; ${1:i}++) {\n\t${0}\n}",
  },
  { label: "foreach", detail: "Enhanced for loop", insertText: "for (${1:Type} ${2:item} : ${3:items}) {\n\t${0}\n}" },
  { label: "while", detail: "While loop", insertText: "while (${1:condition}) {\n\t${0}\n}" },
  { label: "if", detail: "If statement", insertText: "if (${1:condition}) {\n\t${0}\n}" },
  { label: "ifelse", detail: "If/else statement", insertText: "if (${1:condition}) {\n\t${2}\n} else {\n\t${0}\n}" },
  {
    label: "try",
    detail: "Try/catch block",
    insertText: "try {\n\t${1}\n} catch (${2:Exception} ${3:error}) {\n\t${0}\n}",
  },
  {
    label: "scanner",
    detail: "Create a console input scanner",
    insertText: "Scanner ${1:scanner} = new Scanner(System.in);",
    documentation: "Requires import java.util.Scanner;",
  },
  {
    label: "list",
    detail: "Create an ArrayList",
    insertText: "List<${1:Type}> ${2:items} = new ArrayList<>();",
    documentation: "Requires imports from java.util",
  },
  {
    label: "map",
    detail: "Create a HashMap",
    insertText: "Map<${1:Key}, ${2:Value}> ${3:items} = new HashMap<>();",
    documentation: "Requires imports from java.util",
  },
];
