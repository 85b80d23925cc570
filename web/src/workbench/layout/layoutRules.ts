// The workbench's resizable areas as plain rules: the side panel's width and the editor split's ratio, with
// their limits and what a drag or a key does to them, the grid tracks they give, and the window widths
// below which parts of the interface make room. Nothing here is stored: every start begins afresh.

export const sidePanelStartWidth = 268;
export const sidePanelMinWidth = 200;
export const sidePanelMaxWidth = 520;
/** The room the side panel always leaves to the activity bar and the editors. */
export const editorRoom = 380;
export const sidePanelKeyStep = 16;
export const splitRatioMin = 0.2;
export const splitRatioMax = 0.8;
/** The split handle's track between the two editor groups. */
export const splitHandleTrack = "5px";

/** The widest the side panel may be in a window of this inner width. */
export function maxSidePanelWidth(windowWidth: number): number {
  return Math.max(sidePanelMinWidth, Math.min(sidePanelMaxWidth, windowWidth - editorRoom));
}

export function clampSidePanelWidth(width: number, windowWidth: number): number {
  return Math.min(maxSidePanelWidth(windowWidth), Math.max(sidePanelMinWidth, width));
}

/** The width a drag of the side handle gives: the width at the press moved by the pointer's travel. */
export function dragSidePanelWidth(startWidth: number, offset: number, windowWidth: number): number {
  return clampSidePanelWidth(startWidth + offset, windowWidth);
}

/** The width a key on the focused side handle gives, or null for a key the handle leaves alone. */
export function sidePanelWidthForKey(key: string, width: number, windowWidth: number): number | null {
  switch (key) {
    case "ArrowLeft":
      return clampSidePanelWidth(width - sidePanelKeyStep, windowWidth);
    case "ArrowRight":
      return clampSidePanelWidth(width + sidePanelKeyStep, windowWidth);
    case "Home":
      return sidePanelMinWidth;
    case "End":
      return maxSidePanelWidth(windowWidth);
    default:
      return null;
  }
}

export function clampSplitRatio(ratio: number): number {
  return Math.min(splitRatioMax, Math.max(splitRatioMin, ratio));
}

/** The ratio a drag of the split handle gives: the ratio at the press moved by the pointer's travel along
 *  the split (x for groups side by side, y for stacked ones) over the split element's length; null when
 *  the element has no length to measure by. */
export function dragSplitRatio(startRatio: number, offset: number, size: number): number | null {
  if (size === 0) return null;
  return clampSplitRatio(startRatio + offset / size);
}

/** The workbench grid's columns: activity bar, side panel, editor area. */
export function workbenchColumns(sidePanelVisible: boolean, sidePanelWidth: number): string {
  return sidePanelVisible ? `var(--activity-bar) ${sidePanelWidth}px minmax(0, 1fr)` : "52px 0 1fr";
}

/** The editor split's inline tracks while two groups are shown: the first group's share, the handle, the
 *  second's; columns for groups side by side ("vertical"), rows for stacked ones. */
export function editorSplitTracks(
  orientation: "vertical" | "horizontal",
  ratio: number,
): { gridTemplateColumns: string } | { gridTemplateRows: string } {
  const tracks = `${fraction(ratio)}fr ${splitHandleTrack} ${fraction(1 - ratio)}fr`;
  return orientation === "vertical" ? { gridTemplateColumns: tracks } : { gridTemplateRows: tracks };
}

/** A share written without floating-point noise (1 - 0.7 gives 0.3, not 0.30000000000000004). */
const fraction = (share: number) => String(Number(share.toFixed(6)));

/** Window widths at or below which the interface makes room (the style sheet's media queries). */
export const narrowWindow = {
  /** The title bar's search field is not shown. */
  hidesTitleSearch: 1180,
  /** The settings screen puts its navigation above its content. */
  stacksSettingsNavigation: 900,
} as const;

export function narrowWindowRules(windowWidth: number) {
  return {
    titleSearchShown: windowWidth > narrowWindow.hidesTitleSearch,
    settingsNavigationStacked: windowWidth <= narrowWindow.stacksSettingsNavigation,
  };
}
