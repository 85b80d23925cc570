// Timings and sizes of the workbench.

/** From a file's last change to its save; one timer per file. */
export const saveDebounceMs = 500;
/** From the last change of the active file (or a change of which file is active) to the live syntax check. */
export const syntaxCheckDelayMs = 300;
export const sidePanelDefaultWidth = 268;
export const sidePanelMinWidth = 200;
export const sidePanelMaxWidth = 520;
export const sidePanelKeyStep = 16;
/** Interval of the local folder's re-list while it is shown. */
export const localRelistMs = 1000;
export const splitRatioMin = 0.2;
export const splitRatioMax = 0.8;
