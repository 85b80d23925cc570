// Keys typed before a click land where they were typed. The desktop window hands the page its keys one at a
// time, each once the page is done with the one before, but hands it a click at once: while the page is
// behind the keys, a click overtakes keys typed before it, and its focus and cursor moves would send them
// elsewhere (to the explorer row it focuses, to the place in the editor it clicks). Such a click is held
// back, with the rest of its press, until the keys typed before it have come in, and then played on the
// same elements in the same order.
//
// The desktop window says, before each press, how many keys it handed on before it: a press is held while
// the page has not taken them all. Without that count (in a browser, where keys and clicks queue together
// and a press cannot overtake a key), the events' own times tell: every input event carries the time it was
// made at, on the clock of `performance.now()`; a click that overtook keys arrives fresh while the key
// before it waited long, and a page that merely falls behind sees the click wait as long as the keys did.

import { keysOwedBeforePress } from "../../host/window";

export interface ClickHoldOptions {
  /** When an event was made, on the clock of `now` (the event's own time stamp). */
  stampOf?: (event: Event) => number;
  now?: () => number;
  /** A key that waited longer than this, beside a click that waited this much less, means keys are queued. */
  behindMs?: number;
  /** The held click is played once the page has been free this long with no key typed before it coming in. */
  quietMs?: number;
  /**
   * Keys handed on before the last press that the page has not taken yet; null where nobody counts them.
   * The desktop window's count unless given.
   */
  keysOwed?: () => number | null;
  /** With a count: a held click is played when no owed key has come for this long (keys that never come). */
  stalledMs?: number;
}

/** The events of a press, held in their order while the click waits. */
const pressEvents = [
  "pointerdown",
  "mousedown",
  "pointerup",
  "mouseup",
  "click",
  "auxclick",
  "dblclick",
  "contextmenu",
] as const;
const keyEvents = ["keydown", "keyup"] as const;

/**
 * Keys still queued come in one after another: a click made well after the last key came in found none
 * queued (the page was free to take the next one, and none came).
 */
const streamingMs = 500;
/** How often a held press looks whether the keys are in. */
const tickMs = 50;
/** Stamps that far from the clock are on another clock (test environments): nothing is held then. */
const sameClockWithin = 60_000;

const focusableSelector =
  'a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable]:not([contenteditable="false"])';

/** What a press does by default that a played event does not: the keyboard focus goes to what was pressed. */
function focusPressed(target: EventTarget | null, doc: Document) {
  const element = target instanceof Element ? target.closest<HTMLElement>(focusableSelector) : null;
  if (element && !(element as HTMLButtonElement).disabled) {
    element.focus();
  } else if (doc.activeElement instanceof HTMLElement && doc.activeElement !== doc.body) {
    doc.activeElement.blur();
  }
}

/** A new event of the same kind and with the same fields, to be dispatched again. */
function copyOf(event: Event, view: Window): Event {
  const mouse = event as MouseEvent;
  const init: PointerEventInit = {
    bubbles: event.bubbles,
    cancelable: event.cancelable,
    composed: event.composed,
    view: mouse.view,
    detail: mouse.detail,
    screenX: mouse.screenX,
    screenY: mouse.screenY,
    clientX: mouse.clientX,
    clientY: mouse.clientY,
    ctrlKey: mouse.ctrlKey,
    shiftKey: mouse.shiftKey,
    altKey: mouse.altKey,
    metaKey: mouse.metaKey,
    button: mouse.button,
    buttons: mouse.buttons,
    relatedTarget: mouse.relatedTarget,
  };
  const Pointer = (view as Window & { PointerEvent?: typeof PointerEvent }).PointerEvent;
  if (Pointer && event instanceof Pointer) {
    const pointer = event;
    return new Pointer(event.type, {
      ...init,
      pointerId: pointer.pointerId,
      pointerType: pointer.pointerType,
      isPrimary: pointer.isPrimary,
      width: pointer.width,
      height: pointer.height,
      pressure: pointer.pressure,
    });
  }
  return new (view as Window & { MouseEvent: typeof MouseEvent }).MouseEvent(event.type, init);
}

/**
 * Holds back, in `win`, a click that overtook keys typed before it, until those keys are in. Returns the
 * function that stops it (a held click is played at once then).
 */
export function holdClicksBehindKeys(win: Window = window, options: ClickHoldOptions = {}): () => void {
  const doc = win.document;
  const now = options.now ?? (() => win.performance.now());
  const stampOf = options.stampOf ?? ((event: Event) => event.timeStamp);
  const behindMs = options.behindMs ?? 50;
  const quietMs = options.quietMs ?? 400;
  const stalledMs = options.stalledMs ?? 2000;
  const keysOwed = options.keysOwed ?? keysOwedBeforePress;

  let lastKey: { stamp: number; waited: number; arrived: number } | null = null;
  // The press whose start was let through: its mousedown follows its pointerdown.
  let passedStamp = Number.NaN;
  // The held press, and since when the page has been free with no key typed before it coming in.
  let held: { stamp: number; events: Event[]; quietSince: number; timer: ReturnType<typeof setTimeout> } | null = null;
  const played = new WeakSet<Event>();

  // With a count the keys are in once none is owed. Without one: the next key is handed over once the page
  // is done with the one before, but only when the window gets round to it, so the keys are in once the
  // page has been free for a while and none came. A tick that comes late shows the page was busy, and the
  // quiet starts again.
  const tick = (due: number) => {
    if (!held) return;
    const at = now();
    if (at - due > tickMs / 2) held.quietSince = at;
    const owed = keysOwed();
    const quiet = at - held.quietSince;
    if (owed === null ? quiet >= quietMs : owed === 0 || quiet >= stalledMs) play();
    else held.timer = setTimeout(() => tick(at + tickMs), tickMs);
  };

  function play() {
    const press = held;
    if (!press) return;
    held = null;
    clearTimeout(press.timer);
    for (const event of press.events) {
      const pressed = event.target as Node | null;
      const mouse = event as MouseEvent;
      const target = pressed?.isConnected ? pressed : doc.elementFromPoint(mouse.clientX, mouse.clientY);
      if (!target) continue;
      const copy = copyOf(event, win);
      played.add(copy);
      const allowed = target.dispatchEvent(copy);
      if (event.type === "mousedown" && allowed) focusPressed(target, doc);
    }
  }

  const onKey = (event: Event) => {
    const stamp = stampOf(event);
    const waited = now() - stamp;
    if (Math.abs(waited) > sameClockWithin) return;
    if (held && stamp >= held.stamp) {
      // Typed after the click: the click goes first.
      play();
    }
    lastKey = { stamp, waited, arrived: stamp + waited };
    if (held) held.quietSince = now();
  };

  const onPress = (event: Event) => {
    if (played.has(event)) return;
    if (!held) {
      if (event.type !== "pointerdown" && event.type !== "mousedown") return;
      const stamp = stampOf(event);
      if (event.type === "mousedown" && stamp === passedStamp) return;
      const waited = now() - stamp;
      const owed = keysOwed();
      const overtook =
        (event as MouseEvent).button === 0 &&
        (owed !== null
          ? owed > 0
          : lastKey !== null &&
            Math.abs(waited) <= sameClockWithin &&
            lastKey.waited > behindMs &&
            waited + behindMs < lastKey.waited &&
            stamp - lastKey.arrived < streamingMs &&
            stamp > lastKey.stamp);
      if (!overtook) {
        passedStamp = stamp;
        return;
      }
      const at = now();
      held = { stamp, events: [], quietSince: at, timer: setTimeout(() => tick(at + tickMs), tickMs) };
    }
    held.events.push(event);
    event.stopImmediatePropagation();
    // A held mousedown moves no focus and starts no selection; played, it does what a press does.
    if (event.type !== "pointerdown") event.preventDefault();
  };

  for (const type of keyEvents) win.addEventListener(type, onKey, true);
  for (const type of pressEvents) win.addEventListener(type, onPress, true);
  return () => {
    for (const type of keyEvents) win.removeEventListener(type, onKey, true);
    for (const type of pressEvents) win.removeEventListener(type, onPress, true);
    play();
  };
}
