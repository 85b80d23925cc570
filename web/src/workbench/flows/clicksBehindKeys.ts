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
//
// The other way round, keys typed after a press can come in before it: the window hands on a press only
// once the page is done with the mouse's event before it, and a key meanwhile. With the window's counts
// the page knows each press that is on its way and how many keys came before it: a key typed after such
// a press, or after a held one, waits, and so does every key behind it; once the press has come in and
// done what it does, the keys are played, in the order they were typed, on what then has the keys.

import { inputOrder, keysOwedBeforePress, type InputOrder } from "../../host/window";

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
  /**
   * With a count: a held click is played when no owed key has come for this long while the page was free
   * (keys that never come; a busy computer can hand keys over seconds apart).
   */
  stalledMs?: number;
  /**
   * The window's account of the keys taken and of each press with the keys before it; null where nobody
   * counts them. The desktop window's unless given.
   */
  order?: () => InputOrder | null;
  /**
   * With an account: a press on its way that has not come in while the page was free this long is taken
   * for lost (keys behind it go), and keys behind a press wait at most this long for its release.
   */
  dueMs?: number;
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

/** The text a played key types where the browser would type it (a key with no text types nothing). */
function textOfKey(event: KeyboardEvent): string | null {
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  if (event.key === "Enter") return "\n";
  return [...event.key].length === 1 ? event.key : null;
}

const typesText = (element: Element | null) =>
  element instanceof HTMLTextAreaElement ||
  (element instanceof HTMLInputElement && !element.readOnly) ||
  (element instanceof HTMLElement && element.isContentEditable);

/** A key event like `event`, legacy codes included (key handlers still read them), to be dispatched again. */
function copyOfKey(event: KeyboardEvent, view: Window): KeyboardEvent {
  const Keyboard = (view as Window & { KeyboardEvent: typeof KeyboardEvent }).KeyboardEvent;
  const copy = new Keyboard(event.type, {
    bubbles: true,
    cancelable: true,
    composed: true,
    view: event.view,
    key: event.key,
    code: event.code,
    location: event.location,
    repeat: event.repeat,
    ctrlKey: event.ctrlKey,
    shiftKey: event.shiftKey,
    altKey: event.altKey,
    metaKey: event.metaKey,
  });
  for (const field of ["keyCode", "which", "charCode"] as const) {
    const value = event[field];
    Object.defineProperty(copy, field, { get: () => value });
  }
  return copy;
}

/** For each holder at work, whether it holds a press or a key back now. */
const holders = new Set<() => boolean>();

/**
 * Resolves once nothing is held back (each held press and key is played within its own bounds while the
 * page is free), or after `limitMs` however things stand: the window's close stores the files after it, so
 * that keys taken from the window and held behind a press are in them.
 */
export function heldInputPlayed(limitMs = 10_000): Promise<void> {
  const until = Date.now() + limitMs;
  return new Promise((resolve) => {
    const look = () => {
      if (Date.now() >= until || ![...holders].some((holding) => holding())) resolve();
      else setTimeout(look, tickMs);
    };
    look();
  });
}

/** A key that waits for a press made before it: its keydown, its keyup once that came too. */
interface HeldKey {
  /** Which key of the page it was, counted from the page's start (the window's count). */
  index: number;
  down: KeyboardEvent;
  up: KeyboardEvent | null;
}

/**
 * Holds back, in `win`, a click that overtook keys typed before it, until those keys are in, and keys
 * typed after a press until it is in. Returns the function that stops it (what is held is played at once
 * then).
 */
export function holdClicksBehindKeys(win: Window = window, options: ClickHoldOptions = {}): () => void {
  const doc = win.document;
  const now = options.now ?? (() => win.performance.now());
  const stampOf = options.stampOf ?? ((event: Event) => event.timeStamp);
  const behindMs = options.behindMs ?? 50;
  const quietMs = options.quietMs ?? 400;
  const stalledMs = options.stalledMs ?? 5000;
  const dueMs = options.dueMs ?? 2000;
  const keysOwed = options.keysOwed ?? keysOwedBeforePress;
  const order = options.order ?? (options.keysOwed ? () => null : inputOrder);

  let lastKey: { stamp: number; waited: number; arrived: number } | null = null;
  // The press whose start was let through: its mousedown follows its pointerdown.
  let passedStamp = Number.NaN;
  // The held presses, in the order they came, each with the keys the window handed on before it (with an
  // account), and since when the page has been free with no key typed before them coming in.
  let held: {
    presses: { keys: number; events: Event[] }[];
    quietSince: number;
    timer: ReturnType<typeof setTimeout>;
  } | null = null;
  const played = new WeakSet<Event>();
  // Keys typed after a press that was not in when they came, in the order they were typed.
  const heldKeys: HeldKey[] = [];
  let keysTimer: ReturnType<typeof setTimeout> | undefined;
  // A press let through whose release has not come yet: keys held behind it wait for that too.
  let releasing: { since: number } | null = null;
  // Keys the window counted that never reached the page (taken by the system, say): forgiven once a held
  // press stalled on them, so that later presses do not wait for them again.
  let forgiven = 0;

  // Presses the window said that never came while the page was free (see dueMs): those said up to this
  // time are not waited for again, though the window's account still lists them.
  let lostUntil = Number.NEGATIVE_INFINITY;

  const owedBefore = (keys: number, account: InputOrder | null) =>
    account ? Math.max(0, keys - forgiven - account.keysTaken) : (keysOwed() ?? 0);
  /** The presses on their way that were made before the key of `index` and are still waited for. */
  const dueBefore = (account: InputOrder | null, index: number) =>
    account?.pressesDue.filter((press) => press.keys < index && press.at > lostUntil) ?? [];

  // With a count the keys are in once none is owed. Without one: the next key is handed over once the page
  // is done with the one before, but only when the window gets round to it, so the keys are in once the
  // page has been free for a while and none came. A tick that comes late shows the page was busy, and the
  // quiet starts again.
  const tick = (due: number) => {
    if (!held) return;
    const at = now();
    if (at - due > tickMs / 2) held.quietSince = at;
    const account = order();
    const quiet = at - held.quietSince;
    if (account) {
      const first = held.presses[0]!;
      const owed = owedBefore(first.keys, account);
      if (owed > 0 && quiet >= stalledMs) forgiven += owed;
      if (owed === 0 || quiet >= stalledMs) {
        playWhile((press) => owedBefore(press.keys, account) === 0 || press === first);
        if (held) held.timer = setTimeout(() => tick(at + tickMs), tickMs);
        return;
      }
    } else {
      const owed = keysOwed();
      if (owed === null ? quiet >= quietMs : owed === 0 || quiet >= stalledMs) {
        play();
        return;
      }
    }
    held.timer = setTimeout(() => tick(at + tickMs), tickMs);
  };

  function dispatchPress(events: Event[]) {
    for (const event of events) {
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

  /** Plays the held presses, oldest first, while `ready` says so; keys behind them follow a turn later. */
  function playWhile(ready: (press: { keys: number; events: Event[] }) => boolean) {
    const pressesHeld = held;
    if (!pressesHeld) return;
    while (pressesHeld.presses.length > 0 && ready(pressesHeld.presses[0]!)) {
      dispatchPress(pressesHeld.presses.shift()!.events);
    }
    if (pressesHeld.presses.length === 0) {
      held = null;
      clearTimeout(pressesHeld.timer);
    }
    if (heldKeys.length > 0) scheduleKeys(0);
  }

  function play() {
    playWhile(() => true);
  }

  // How long the page has been free while keys waited for a press on its way: a press said that does not
  // come while the page could take it (one the page never gets, on its scroll bar, say) is not waited for.
  let free = { since: Number.NaN, due: Number.NaN };

  /** Plays the held keys, in order, up to the first that still waits for a press typed before it. */
  function playKeys() {
    keysTimer = undefined;
    const account = order();
    const at = now();
    if (Number.isNaN(free.since) || !(at - free.due <= tickMs / 2)) free.since = at;
    const givenUp = at - free.since >= dueMs;
    if (releasing && at - releasing.since < dueMs) {
      scheduleKeys(tickMs);
      return;
    }
    releasing = null;
    while (heldKeys.length > 0) {
      const next = heldKeys[0]!;
      const due = dueBefore(account, next.index);
      const waits = (held?.presses.some((press) => press.keys < next.index) ?? false) || (!givenUp && due.length > 0);
      if (waits) {
        scheduleKeys(tickMs);
        return;
      }
      for (const press of due) lostUntil = Math.max(lostUntil, press.at);
      heldKeys.shift();
      playKey(next);
    }
    free = { since: Number.NaN, due: Number.NaN };
  }

  function playKey({ down, up }: HeldKey) {
    const target = doc.activeElement ?? doc.body;
    const copy = copyOfKey(down, win);
    played.add(copy);
    const text = textOfKey(down);
    if (target.dispatchEvent(copy) && text !== null && typesText(doc.activeElement)) {
      // What the browser does for a key that no handler took: the text goes in where the keys are.
      doc.execCommand("insertText", false, text);
    }
    if (up) {
      const release = copyOfKey(up, win);
      played.add(release);
      (doc.activeElement ?? doc.body).dispatchEvent(release);
    }
  }

  function scheduleKeys(delay: number) {
    if (keysTimer !== undefined) return;
    if (delay > 0) free.due = now() + delay;
    keysTimer = setTimeout(playKeys, delay);
  }

  /** Keeps a key back (it does nothing now) to be played once the presses before it are in. */
  function holdKey(event: KeyboardEvent, index: number) {
    event.preventDefault();
    event.stopImmediatePropagation();
    heldKeys.push({ index, down: event, up: null });
    scheduleKeys(tickMs);
  }

  const onKey = (event: Event) => {
    if (played.has(event)) return;
    const account = order();
    if (account) {
      const keyEvent = event as KeyboardEvent;
      if (event.type === "keyup") {
        // The release of a held key goes with it.
        const owner = heldKeys.find((key) => key.up === null && key.down.code === keyEvent.code);
        if (owner) {
          owner.up = keyEvent;
          event.stopImmediatePropagation();
        }
        return;
      }
      // The window counted this key already: it is the key of that number, on the window's count.
      const index = account.keysTaken + forgiven;
      const at = now();
      // A held press made before this key goes first, and this key after it has done what it does.
      const pressedBefore = held?.presses.some((press) => press.keys < index) ?? false;
      if (pressedBefore) {
        if (held) held.quietSince = at;
        playWhile((press) => press.keys < index);
      }
      const pressDue = dueBefore(account, index).length > 0;
      if (pressedBefore || pressDue || heldKeys.length > 0 || releasing !== null) holdKey(keyEvent, index);
      else if (held) held.quietSince = at;
      return;
    }
    const stamp = stampOf(event);
    const waited = now() - stamp;
    if (Math.abs(waited) > sameClockWithin) return;
    if (held && stamp >= held.presses[0]!.keys) {
      // Typed after the click: the click goes first.
      play();
    }
    lastKey = { stamp, waited, arrived: stamp + waited };
    if (held) held.quietSince = now();
  };

  const onPress = (event: Event) => {
    if (played.has(event)) return;
    const account = order();
    if (!held) {
      if (event.type !== "pointerdown" && event.type !== "mousedown") {
        // The release of a press let through: keys typed after the press may go once it has done its part.
        if (releasing && (event.type === "click" || event.type === "mouseup")) {
          releasing = null;
          if (heldKeys.length > 0) scheduleKeys(0);
        }
        return;
      }
      const stamp = stampOf(event);
      if (event.type === "mousedown" && stamp === passedStamp) return;
      const waited = now() - stamp;
      const keys = account ? account.pressKeys : 0;
      const owed = account ? owedBefore(keys, account) : keysOwed();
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
        if (account && heldKeys.length > 0) releasing = { since: now() };
        return;
      }
      const at = now();
      held = { presses: [], quietSince: at, timer: setTimeout(() => tick(at + tickMs), tickMs) };
    }
    if (event.type === "pointerdown" || (event.type === "mousedown" && stampOf(event) !== passedStamp)) {
      if (event.type === "pointerdown") passedStamp = stampOf(event);
      held.presses.push({ keys: account ? account.pressKeys : stampOf(event), events: [] });
    }
    held.presses[held.presses.length - 1]!.events.push(event);
    event.stopImmediatePropagation();
    // A held mousedown moves no focus and starts no selection; played, it does what a press does.
    if (event.type !== "pointerdown") event.preventDefault();
  };

  const holding = () => held !== null || heldKeys.length > 0;
  holders.add(holding);
  for (const type of keyEvents) win.addEventListener(type, onKey, true);
  for (const type of pressEvents) win.addEventListener(type, onPress, true);
  return () => {
    holders.delete(holding);
    for (const type of keyEvents) win.removeEventListener(type, onKey, true);
    for (const type of pressEvents) win.removeEventListener(type, onPress, true);
    play();
    clearTimeout(keysTimer);
    releasing = null;
    while (heldKeys.length > 0) playKey(heldKeys.shift()!);
  };
}
