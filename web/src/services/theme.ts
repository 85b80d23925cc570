// The colour theme: the root element's data-theme and colour scheme, kept under "tavelorn.theme".

export type Theme = "dark" | "light";
export type ThemeListener = (theme: Theme) => void;

const THEME_KEY = "tavelorn.theme";
const listeners = new Set<ThemeListener>();

function storedTheme(): string | null {
  try {
    return window.localStorage.getItem(THEME_KEY);
  } catch {
    return null;
  }
}

/** The stored word, else the system's preference (dark when it cannot be asked). */
export function currentTheme(): Theme {
  const stored = storedTheme();
  if (stored === "dark" || stored === "light") return stored;
  try {
    return window.matchMedia("(prefers-color-scheme: light)").matches ? "light" : "dark";
  } catch {
    return "dark";
  }
}

export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  root.setAttribute("data-theme", theme);
  root.style.colorScheme = theme;
  try {
    window.localStorage.setItem(THEME_KEY, theme);
  } catch {
    // A page without storage still shows the theme; it is asked again at the next start.
  }
  for (const listener of [...listeners]) listener(theme);
}

export function subscribeTheme(listener: ThemeListener): () => void {
  const own = (theme: Theme) => listener(theme);
  listeners.add(own);
  return () => listeners.delete(own);
}
