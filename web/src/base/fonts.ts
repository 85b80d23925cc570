// Font families for the code editor and the terminal, whose components take a family list as text
// rather than from the style sheet: the families installed on this computer first, as the desktop
// program names them on the page's root (--installed-mono), then the design's own.

/** The design's family list, after the installed monospace families when the page was told them. */
export function withInstalledMono(designed: string): string {
  const installed = getComputedStyle(document.documentElement).getPropertyValue("--installed-mono").trim();
  return installed ? `${installed}, ${designed}` : designed;
}
