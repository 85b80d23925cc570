// The terminal's colours per theme, its session ids and the lines the view writes itself.
import type { ITheme } from "@xterm/xterm";
import { withoutControlCharacters } from "../base/runText";

const light: ITheme = {
  background: "#fcfdff",
  foreground: "#0f172a",
  cursor: "#6d5ce7",
  cursorAccent: "#ffffff",
  selectionBackground: "rgba(109, 92, 231, 0.25)",
  selectionForeground: "#0f172a",
  black: "#0f172a",
  red: "#9f1239",
  green: "#065f46",
  yellow: "#92400e",
  blue: "#1e40af",
  magenta: "#6b21a8",
  cyan: "#155e75",
  white: "#334155",
  brightBlack: "#475569",
  brightRed: "#be123c",
  brightGreen: "#047857",
  brightYellow: "#b45309",
  brightBlue: "#1d4ed8",
  brightMagenta: "#7e22ce",
  brightCyan: "#0e7490",
  brightWhite: "#0f172a",
};

const dark: ITheme = {
  background: "#0a1626",
  foreground: "#d9e2ef",
  cursor: "#8b5cf6",
  cursorAccent: "#ffffff",
  selectionBackground: "rgba(139, 92, 246, 0.32)",
  black: "#07111f",
  red: "#fb7185",
  green: "#34d399",
  yellow: "#fbbf24",
  blue: "#60a5fa",
  magenta: "#a78bfa",
  cyan: "#22d3ee",
  white: "#d9e2ef",
  brightBlack: "#718096",
  brightRed: "#fda4af",
  brightGreen: "#6ee7b7",
  brightYellow: "#fde68a",
  brightBlue: "#93c5fd",
  brightMagenta: "#c4b5fd",
  brightCyan: "#67e8f9",
  brightWhite: "#f8fafc",
};

/** The colour set of a theme word; anything but "light" is dark. */
export const terminalPalette = (theme: string): ITheme => (theme === "light" ? light : dark);

let sessionCounter = 0;

/** A session id no other view or start of this page uses. */
export function newSessionId(): string {
  sessionCounter += 1;
  return `terminal-${Date.now()}-${sessionCounter}`;
}

/** The dimmed command line shown above a run's output, or null when there is none to show. */
export function bannerLine(banner: string | null): string | null {
  // A file name must not steer the terminal.
  const text = withoutControlCharacters(banner ?? "");
  if (!banner) return null;
  return `\x1b[38;5;245m$ ${text}\x1b[0m\r\n`;
}

/** The line written when a session ends. */
export const exitLine = (exitCode: number | null): string =>
  `\r\n[Process exited${exitCode === null ? "" : ` with code ${exitCode}`}]`;

/** The line written when a session could not be started. */
export const startFailureLine = (failure: unknown): string =>
  `\r\n\x1b[38;5;203m${failure instanceof Error ? failure.message : String(failure)}\x1b[0m`;
