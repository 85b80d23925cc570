import { DocumentIcon } from "./icons";

/** A badge's letters and the theme property it is coloured with. */
export interface FileTypeBadge {
  label: string;
  colour: BadgeColour;
}

export type BadgeColour =
  "--accent-primary" | "--accent-secondary" | "--warning" | "--success" | "--error" | "--text-muted";

function badges(extensions: readonly string[], label: string, colour: BadgeColour): [string, FileTypeBadge][] {
  return extensions.map((extension) => [extension, { label, colour }]);
}

/** The letter badge of each known file extension (lower case, without the dot). */
export const fileTypeBadges: Readonly<Record<string, FileTypeBadge>> = Object.freeze(
  Object.fromEntries([
    ...badges(["py"], "Py", "--accent-secondary"),
    ...badges(["java"], "J", "--warning"),
    ...badges(["js", "jsx", "mjs", "cjs"], "JS", "--warning"),
    ...badges(["ts", "tsx"], "TS", "--accent-secondary"),
    ...badges(["json"], "{}", "--warning"),
    ...badges(["html", "htm", "xml"], "<>", "--warning"),
    ...badges(["css"], "#", "--accent-secondary"),
    ...badges(["scss", "sass"], "S", "--accent-primary"),
    ...badges(["less"], "L", "--accent-secondary"),
    ...badges(["md", "mdx"], "M", "--accent-secondary"),
    ...badges(["txt"], "T", "--text-muted"),
    ...badges(["csv"], "C", "--success"),
    ...badges(["xls", "xlsx"], "X", "--success"),
    ...badges(["doc", "docx"], "W", "--accent-secondary"),
    ...badges(["ppt", "pptx"], "P", "--warning"),
    ...badges(["pdf"], "P", "--error"),
    ...badges(["sql", "db", "sqlite"], "DB", "--accent-secondary"),
    ...badges(["yml", "yaml"], "Y", "--accent-primary"),
    ...badges(["sh", "bash"], "$", "--success"),
    ...badges(["ps1"], "PS", "--accent-secondary"),
    ...badges(["bat", "cmd"], ">", "--text-muted"),
    ...badges(["c"], "C", "--accent-secondary"),
    ...badges(["h"], "H", "--accent-secondary"),
    ...badges(["cpp", "cc"], "C+", "--accent-secondary"),
    ...badges(["hpp"], "H+", "--accent-secondary"),
    ...badges(["cs"], "C#", "--accent-primary"),
    ...badges(["go"], "Go", "--accent-secondary"),
    ...badges(["rs"], "Rs", "--warning"),
    ...badges(["php"], "P", "--accent-primary"),
    ...badges(["rb"], "Rb", "--error"),
    ...badges(["swift"], "S", "--warning"),
    ...badges(["kt", "kts"], "K", "--accent-primary"),
    ...badges(["png", "jpg", "jpeg", "gif", "svg", "webp", "ico"], "I", "--accent-primary"),
    ...badges(["zip", "rar", "7z", "tar", "gz"], "Z", "--warning"),
  ]),
);

/**
 * The extension of a file name: the text after its last dot, in lower case. A name without a dot, or
 * whose only dot starts it (".gitignore"), has none (null); "notes." has the empty extension.
 */
export function fileExtension(fileName: string): string | null {
  const dot = fileName.lastIndexOf(".");
  return dot > 0 ? fileName.slice(dot + 1).toLowerCase() : null;
}

/** The badge for a file name, if its extension has one. */
function badgeFor(fileName: string): FileTypeBadge | null {
  const extension = fileExtension(fileName);
  // Own entries only: a name such as "x.constructor" must not find the object's prototype.
  return extension !== null && Object.hasOwn(fileTypeBadges, extension) ? (fileTypeBadges[extension] ?? null) : null;
}

/** The coloured letter badge that language and file-type icons share. */
function LetterBadge({ label, colour, size }: FileTypeBadge & { size: number }) {
  const fill = `var(${colour})`;
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" role="img" aria-hidden="true" focusable="false">
      <rect x="2" y="2" width="20" height="20" rx="6" fill={fill} fillOpacity={0.18} />
      <text
        x="12"
        y="16.5"
        textAnchor="middle"
        fontSize="10"
        fontWeight="700"
        fontFamily="system-ui, sans-serif"
        fill={fill}
      >
        {label}
      </text>
    </svg>
  );
}

const javaBadge: FileTypeBadge = { label: "J", colour: "--warning" };
const pythonBadge: FileTypeBadge = { label: "Py", colour: "--accent-secondary" };

/** "J" for Java; every other language (or none) is shown as Python. */
export function LanguageBadge({ language, size = 16 }: { language: string | null; size?: number }) {
  return <LetterBadge {...(language === "java" ? javaBadge : pythonBadge)} size={size} />;
}

/** The badge of the file's extension, or the plain document icon when the extension has none. */
export function FileTypeIcon({ fileName, size = 16 }: { fileName: string; size?: number }) {
  const badge = badgeFor(fileName);
  return badge ? <LetterBadge {...badge} size={size} /> : <DocumentIcon size={size} />;
}
