import { showMainWindow } from "../host/window";

/**
 * Resolves after `count` animation frames, so that the page has painted. A hidden page gets no
 * animation frames (the desktop window is hidden until it is shown), so there it yields to the
 * event loop instead.
 */
export function afterFrames(count: number, doc: Document = document): Promise<void> {
  return new Promise((resolve) => {
    const step = (left: number) => {
      if (left <= 0) return resolve();
      if (doc.visibilityState === "hidden") setTimeout(() => step(left - 1), 0);
      else requestAnimationFrame(() => step(left - 1));
    };
    step(count);
  });
}

/** "rgb(7, 17, 31)" or "rgba(7, 17, 31, 1)" as "#07111f"; null for anything else. */
export function toHexColor(cssColor: string): string | null {
  const match = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*([\d.]+)\s*)?\)$/.exec(cssColor.trim());
  if (!match) return null;
  if (match[4] !== undefined && Number(match[4]) === 0) return null;
  const channels = match.slice(1, 4).map((part) => Math.min(255, Number(part)));
  return `#${channels.map((c) => c.toString(16).padStart(2, "0")).join("")}`;
}

/** Shows the window two frames after boot, in the page's background colour; a failure changes nothing. */
export async function revealWindow(doc: Document = document): Promise<void> {
  await afterFrames(2, doc);
  const background = toHexColor(getComputedStyle(doc.body).backgroundColor);
  await showMainWindow(background).catch(() => undefined);
}
