// The code editor's two colour themes as data: a palette of token colours and the editor's own colours for
// each of the interface's themes. The editor background equals the style sheet's editor background.
import type { editor } from "monaco-editor/editor/editor.api.js";
import type { Theme } from "../services/theme";

export interface TokenPalette {
  text: string;
  comment: string;
  keyword: string;
  func: string;
  string: string;
  number: string;
  operator: string;
  builtin: string;
  error: string;
}

export const tokenPalettes: Record<Theme, TokenPalette> = {
  dark: {
    text: "#e6edf7",
    comment: "#7d8da6",
    keyword: "#c084fc",
    func: "#67e8f9",
    string: "#a3e635",
    number: "#fbbf24",
    operator: "#94a3b8",
    builtin: "#38bdf8",
    error: "#fb7185",
  },
  light: {
    text: "#172033",
    comment: "#6b7688",
    keyword: "#7c3aed",
    func: "#0e7490",
    string: "#3f6212",
    number: "#b45309",
    operator: "#64748b",
    builtin: "#0369a1",
    error: "#e11d48",
  },
};

// A rule colours its token class and every sub-class without a rule of its own; "" is the default text.
const tokenRoles: [token: string, role: keyof TokenPalette, fontStyle?: string][] = [
  ["", "text"],
  ["comment", "comment", "italic"],
  ["keyword", "keyword"],
  ["keyword.flow", "keyword"],
  ["keyword.json", "builtin"],
  ["operator", "operator"],
  ["delimiter", "operator"],
  ["string", "string"],
  ["string.escape", "builtin"],
  ["number", "number"],
  ["constant", "number"],
  ["type", "builtin"],
  ["type.identifier", "builtin"],
  ["predefined", "func"],
  ["identifier", "text"],
  ["variable", "text"],
  ["annotation", "func"],
  ["tag", "keyword"],
  ["invalid", "error"],
];

/** The token rules of a palette; the editor takes colours without their "#". */
export function themeTokenRules(palette: TokenPalette): editor.ITokenThemeRule[] {
  return tokenRoles.map(([token, role, fontStyle]) => ({
    token,
    foreground: palette[role].slice(1),
    ...(fontStyle ? { fontStyle } : {}),
  }));
}

// Element, then its dark and light colour; null keeps the base theme's colour.
const editorColourRows: [ids: string[], dark: string | null, light: string | null][] = [
  [["editor.background"], "#0a1626", "#fcfdff"],
  [["editor.foreground"], "#e6edf7", "#172033"],
  [["editorLineNumber.foreground"], "#44567a", "#a3aec0"],
  [["editorLineNumber.activeForeground"], "#a8b6ca", "#596579"],
  [["editor.lineHighlightBackground"], "#101d3060", "#f2f5fa"],
  [["editor.selectionBackground"], "#8b5cf642", "#6d5ce730"],
  [["editor.inactiveSelectionBackground"], "#8b5cf626", "#6d5ce71c"],
  [["editor.selectionHighlightBackground"], "#22d3ee26", "#0891b21f"],
  [["editor.wordHighlightBackground"], "#22d3ee1f", "#0891b21a"],
  [["editorCursor.foreground"], "#8b5cf6", "#6d5ce7"],
  [["editorIndentGuide.background", "editorIndentGuide.background1"], "#182741", "#e8edf4"],
  [["editorIndentGuide.activeBackground", "editorIndentGuide.activeBackground1"], "#33486d", "#c4cddc"],
  [["editorWhitespace.foreground"], "#233553", "#dde3ec"],
  [["editorBracketMatch.background"], "#8b5cf628", "#6d5ce722"],
  [["editorBracketMatch.border"], "#8b5cf6", "#6d5ce7"],
  [["editorError.foreground"], "#fb7185", "#e11d48"],
  [["editorWarning.foreground"], "#fbbf24", "#d97706"],
  [["editorGutter.background"], "#0a1626", "#fcfdff"],
  [["editorWidget.background"], "#15243a", "#ffffff"],
  [["editorWidget.border"], "#22334d", "#dde3ec"],
  [["editorSuggestWidget.background"], "#15243a", "#ffffff"],
  [["editorSuggestWidget.border"], null, "#c4cddc"],
  [["editorSuggestWidget.foreground"], null, "#243044"],
  [["editorSuggestWidget.highlightForeground"], null, "#5b21b6"],
  [["editorSuggestWidget.focusHighlightForeground"], null, "#4c1d95"],
  [["editorSuggestWidget.selectedBackground"], "#8b5cf62e", "#e4e0ff"],
  [["editorSuggestWidget.selectedForeground"], null, "#111827"],
  [["editorSuggestWidget.selectedIconForeground"], null, "#4c1d95"],
  [["editorHoverWidget.background"], "#15243a", "#ffffff"],
  [["editorHoverWidget.border"], "#22334d", "#dde3ec"],
  [["scrollbarSlider.background"], "#22334d80", "#c4cddc80"],
  [["scrollbarSlider.hoverBackground"], "#2e4266b0", "#a3aec0b0"],
  [["minimap.background"], "#0a1626", "#fcfdff"],
  [["editorOverviewRuler.border"], "#00000000", "#00000000"],
];

/** The editor colours of one theme, by the editor's colour ids. */
export function editorThemeColours(theme: Theme): Record<string, string> {
  const colours: Record<string, string> = {};
  for (const [ids, dark, light] of editorColourRows) {
    const colour = theme === "dark" ? dark : light;
    if (colour) for (const id of ids) colours[id] = colour;
  }
  return colours;
}

/** The editor's theme data for one interface theme, on the editor's standard dark or light theme. */
export function editorThemeData(theme: Theme): editor.IStandaloneThemeData {
  return {
    base: theme === "dark" ? "vs-dark" : "vs",
    inherit: true,
    rules: themeTokenRules(tokenPalettes[theme]),
    colors: editorThemeColours(theme),
  };
}

export const editorThemeName = (theme: Theme): string => `tavelorn-${theme}`;
