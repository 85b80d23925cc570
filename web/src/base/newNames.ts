// Names for new entries: free names beside the taken ones of a folder, and the check of a typed name.

/** The first of `candidate(1)`, `candidate(2)`, … that is not taken. */
function firstFree(taken: ReadonlySet<string>, candidate: (n: number) => string): string {
  for (let n = 1; ; n++) {
    const name = candidate(n);
    if (!taken.has(name)) return name;
  }
}

/** Splits "notes.txt" into "notes" and ".txt"; a leading dot starts no extension. */
function splitExtension(name: string): [stem: string, extension: string] {
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? [name, ""] : [name.slice(0, dot), name.slice(dot)];
}

/** "name copy.ext", then "name copy 2.ext", "name copy 3.ext", … */
export function copyFileName(name: string, taken: ReadonlySet<string>): string {
  const [stem, extension] = splitExtension(name);
  return firstFree(taken, (n) => `${stem} copy${n === 1 ? "" : ` ${n}`}${extension}`);
}

/** "main.py", "main2.py", … or for Java "Main.java", "Main2.java", … */
export function newMainFileName(language: string, taken: ReadonlySet<string>): string {
  const [stem, extension] = language === "java" ? ["Main", ".java"] : ["main", ".py"];
  return firstFree(taken, (n) => `${stem}${n === 1 ? "" : n}${extension}`);
}

/** "untitled", "untitled2", … */
export function untitledName(taken: ReadonlySet<string>): string {
  return firstFree(taken, (n) => `untitled${n === 1 ? "" : n}`);
}

/** A name the user may give an entry: not blank, no separator, not "." or "..". */
export function isValidEntryName(name: string): boolean {
  const trimmed = name.trim();
  return trimmed !== "" && !/[/\\]/.test(trimmed) && trimmed !== "." && trimmed !== "..";
}
