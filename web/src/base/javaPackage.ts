// The package of a Java source, and where a class of a package compiles and runs from: a class that
// declares "package geometry;" sits in a folder geometry and runs from the folder above it (the
// package's root) as geometry.Area.

/** The dotted name of the source's package line (before any code; comments and white space passed
 *  over), or null for the default package or a line that is not well formed (the compiler reports it). */
export function javaPackage(source: string): string | null {
  let at = source.startsWith("\uFEFF") ? 1 : 0;
  const skipGaps = (): boolean => {
    for (;;) {
      while (at < source.length && " \t\n\r\f".includes(source.charAt(at))) at += 1;
      if (source.startsWith("//", at)) {
        const end = source.indexOf("\n", at);
        at = end < 0 ? source.length : end;
      } else if (source.startsWith("/*", at)) {
        const end = source.indexOf("*/", at + 2);
        if (end < 0) return false;
        at = end + 2;
      } else {
        return true;
      }
    }
  };
  const identifier = (): string => {
    const match = /^[\p{L}\p{Nl}_$][\p{L}\p{Nl}\p{Nd}\p{Mn}\p{Mc}\p{Pc}_$]*/u.exec(source.slice(at));
    if (!match) return "";
    at += match[0].length;
    return match[0];
  };
  if (!skipGaps() || identifier() !== "package") return null;
  let name = "";
  for (;;) {
    if (!skipGaps()) return null;
    const part = identifier();
    if (part === "") return null;
    name += part;
    if (!skipGaps()) return null;
    const next = source[at];
    at += 1;
    if (next === ";") return name;
    if (next !== ".") return null;
    name += ".";
  }
}

/** The sentence for a source that is not in its package's folders. */
export function misplacedPackageText(fileName: string, packageName: string): string {
  const folder = packageName.split(".").join("/");
  return `${fileName} declares package ${packageName}, so it must be in a folder ${folder}/. Move it into that folder, or change its package line.`;
}

const utf8 = new TextEncoder();

/** Whether a package's folders can exist: no name of it over 255 bytes, its folder path at most 4,095. */
export function packageFitsFolders(packageName: string): boolean {
  if (utf8.encode(packageName).length > 4095) return false;
  return packageName.split(".").every((part) => utf8.encode(part).length <= 255);
}

/** The sentence for a source whose package cannot be folders (see packageFitsFolders). */
export function packageTooLongText(fileName: string): string {
  return `${fileName} declares a package whose name is too long for a folder. Shorten its package line.`;
}

export interface JavaLaunch {
  /** The package's root (the file's own folder for the default package), or "." for the current folder. */
  classPath: string;
  /** The class, qualified with its package. */
  className: string;
  packageName: string | null;
}

/**
 * Where the class `simpleName` of the source at `path` ("/" or "\" between folders) compiles and runs
 * from; an error sentence when its folders do not end in its package's folders.
 */
export function javaLaunch(path: string, simpleName: string, source: string): JavaLaunch | { error: string } {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const folder = cut < 0 ? "." : path.slice(0, cut);
  const packageName = javaPackage(source);
  if (packageName === null) return { classPath: folder, className: simpleName, packageName };
  if (!packageFitsFolders(packageName)) return { error: packageTooLongText(path.slice(cut + 1)) };
  const wanted = packageName.split(".");
  const parts = folder.split(/[/\\]/);
  const tail = parts.slice(parts.length - wanted.length);
  if (parts.length < wanted.length || tail.join("/") !== wanted.join("/")) {
    return { error: misplacedPackageText(path.slice(cut + 1), packageName) };
  }
  const rest = parts.slice(0, parts.length - wanted.length);
  const classPath = rest.length === 0 ? "." : rest.length === 1 && rest[0] === "" ? "/" : rest.join(path[cut]);
  return { classPath, className: `${packageName}.${simpleName}`, packageName };
}
