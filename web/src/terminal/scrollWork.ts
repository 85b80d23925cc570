// The emulator's work for each line that scrolls, made lighter. The emulator (xterm.js 6) answers every
// line feed that scrolls its screen in two ways: its scroll bar is brought up to date at once (its size and
// place, through the scroll bar's own objects), and the selection is asked to be drawn again at the next
// frame, which draws every row of the screen anew, even in synchronized output and with no selection at all.
// A flood's last few thousand lines thus cost a scroll-bar update apiece, about as much as parsing them, and
// a full drawing at every frame while they are parsed. Here the scroll bar is brought up to date once after
// the task that scrolled, and the selection is drawn again only while there is one, or to take one away.
//
// Both reach into the emulator's own objects, which its public interface does not offer; where they are not
// as expected (another version), nothing is changed and the answer says so.

import type { Terminal } from "@xterm/xterm";

interface Internals {
  _viewport?: { _sync?: (...args: unknown[]) => void };
  _selectionService?: { refresh?: (...args: unknown[]) => void; readonly hasSelection?: boolean };
}

/** Lightens the work of each scrolled line; whether the emulator's objects were as expected. */
export function lightenScrolling(terminal: Terminal): boolean {
  const core = (terminal as unknown as { _core?: Internals })._core;
  const viewport = core?._viewport;
  const selection = core?._selectionService;
  if (typeof viewport?._sync !== "function" || typeof selection?.refresh !== "function") return false;
  if (!("hasSelection" in selection)) return false;

  const sync = viewport._sync.bind(viewport);
  let queued = false;
  viewport._sync = (...args: unknown[]) => {
    // A sync with a position is the viewport's own, queued for a frame already: it goes at once.
    if (args.length > 0) return sync(...args);
    if (queued) return;
    queued = true;
    setTimeout(() => {
      queued = false;
      try {
        sync();
      } catch {
        // an emulator disposed meanwhile has no scroll bar to bring up to date
      }
    }, 0);
  };

  const refresh = selection.refresh.bind(selection);
  // Whether the last drawing asked for may have shown a selection (at first, not known).
  let shown = true;
  selection.refresh = (...args: unknown[]) => {
    const has = selection.hasSelection === true;
    if (!has && !shown && args.length === 0) return;
    shown = has;
    refresh(...args);
  };
  return true;
}
