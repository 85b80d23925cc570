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

// Lines cleared from the history, kept for the lines that scroll in next. The emulator drops the lines
// of its history when a program clears it (`clear` does) and makes each line that scrolls in afterwards
// anew: a flood's last few thousand lines after a `clear` then cost as many new lines, each with its own
// typed array, and the collections that follow; in this page's engine that is several times the work of
// parsing them. Here the lines the history drops are kept (as many as a full history holds at most) and
// a line made as a copy takes one of them over when it has the same width, as the emulator itself does
// with the oldest line once its history is full. Kept lines are let go once no terminal is left.

interface LineInternals {
  _data?: Uint32Array;
  clone?: () => unknown;
  copyFrom?: (line: unknown) => void;
}

interface ListInternals {
  get?: (index: number) => unknown;
  trimStart?: (count: number) => void;
  readonly length?: number;
}

/** Lines kept at most: a full history and its screen, at the widest screen likely. */
const spareLineLimit = 6000;
const spareLines: LineInternals[] = [];
const reusing = new WeakSet<object>();
let users = 0;

/**
 * Keeps the lines the emulator drops from its history for the lines it makes next. Returns the function
 * that ends it for this terminal (the kept lines go with the last one), or null where the emulator's
 * objects are not as expected (nothing is changed then).
 */
export function reuseClearedLines(terminal: Terminal): (() => void) | null {
  const core = (terminal as unknown as { _core?: { _bufferService?: { buffer?: { lines?: ListInternals } } } })._core;
  const lines = core?._bufferService?.buffer?.lines;
  const line = lines?.get?.(0) as LineInternals | undefined;
  const List = lines?.constructor as { prototype: ListInternals } | undefined;
  const Line = line?.constructor as { prototype: LineInternals } | undefined;
  if (!List || !Line || typeof List.prototype.trimStart !== "function" || typeof List.prototype.get !== "function")
    return null;
  if (typeof Line.prototype.clone !== "function" || typeof Line.prototype.copyFrom !== "function") return null;
  if (!(line?._data instanceof Uint32Array)) return null;

  if (!reusing.has(List.prototype)) {
    reusing.add(List.prototype);
    const trimStart = List.prototype.trimStart;
    List.prototype.trimStart = function (this: ListInternals, count: number) {
      const dropped = Math.min(count, this.length ?? 0);
      for (let index = 0; index < dropped && spareLines.length < spareLineLimit; index++) {
        const gone = this.get!(index) as LineInternals | undefined;
        if (gone?._data instanceof Uint32Array) spareLines.push(gone);
      }
      trimStart.call(this, count);
    };
  }
  if (!reusing.has(Line.prototype)) {
    reusing.add(Line.prototype);
    const clone = Line.prototype.clone;
    Line.prototype.clone = function (this: LineInternals) {
      const spare = spareLines.pop();
      // (The same width and storage: copied over in place, as the emulator copies into a recycled line.)
      if (spare && spare._data?.length === this._data?.length) {
        spare.copyFrom!(this);
        return spare;
      }
      return clone.call(this);
    };
  }
  users++;
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    if (--users === 0) spareLines.length = 0;
  };
}
