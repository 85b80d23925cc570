// Local paths as the interface writes them: relative paths inside the open folder use "/", the folder
// itself is an absolute path of this computer. An absolute path that begins with "/" is one of a system
// whose only separator is "/": there "\" is an ordinary character of a name.

const trailingSeparators = /[/\\]+$/;
const trailingSlashes = /\/+$/;

const isSlashOnly = (path: string) => path.startsWith("/");

/** The last component of a path, trailing separators ignored; the path itself when nothing is left. */
export function baseName(path: string): string {
  const slashOnly = isSlashOnly(path);
  const parts = path.replace(slashOnly ? trailingSlashes : trailingSeparators, "").split(slashOnly ? "/" : /[/\\]/);
  const last = parts[parts.length - 1] ?? "";
  return last === "" ? path : last;
}

/** A name (backslashes read as "/", outer slashes cut) below a parent relative path, or alone. */
export function joinRelativePath(parent: string | null, name: string): string {
  const clean = name.replace(/\\/g, "/").replace(/^\/+|\/+$/g, "");
  if (!parent) return clean;
  return `${parent.replace(/\/+$/, "")}/${clean}`;
}

/** The folder part of a relative path; null for a top-level entry (or one whose only "/" leads). */
export function parentRelativePath(relative: string): string | null {
  const slash = relative.lastIndexOf("/");
  return slash <= 0 ? null : relative.slice(0, slash);
}

/** The absolute path of an entry, written with the folder's own separator. */
export function absoluteLocalPath(root: string, relative?: string | null): string {
  if (!relative) return root;
  const slashOnly = isSlashOnly(root);
  const separator = !slashOnly && root.includes("\\") ? "\\" : "/";
  const folder = root.replace(slashOnly ? trailingSlashes : trailingSeparators, "");
  return `${folder}${separator}${relative.replace(/[/\\]/g, separator)}`;
}
