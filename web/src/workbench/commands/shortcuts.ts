// The workbench's window-wide keys, as the action table gives them. Ctrl means Control or Meta held;
// Shift counts only where a key is given with it (Ctrl+Shift+\ is not Ctrl+\), other modifiers are not
// looked at, and a key given without Ctrl (F5) acts with any modifier. Letters are compared without
// regard to case; the backslash by its physical key. Keys typed into a terminal view reach only the
// actions marked for it: a shell keeps its own keys.
import { actions, applies, type Action } from "./actions";
import type { WorkbenchOperations } from "./operations";

export interface ShortcutKeyEvent {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
  preventDefault(): void;
}

const modifierKeys = new Set(["Control", "Meta", "Shift", "Alt", "AltGraph", "CapsLock"]);

/** Keys matched by where they are on the keyboard rather than by the character they type. */
const physicalKeys: Record<string, string> = { Backslash: "\\" };
const physicalCharacters = new Set(Object.values(physicalKeys));

export const insideTerminal = (target: EventTarget | null) =>
  target instanceof Element && target.closest(".terminal-pane") !== null;

const stepName = (ctrl: boolean, shift: boolean, key: string) =>
  `${ctrl ? "Ctrl+" : ""}${shift ? "Shift+" : ""}${key.length === 1 ? key.toUpperCase() : key}`;

/** One key of a key text ("Ctrl+Shift+\") in the form the key map keeps. */
function normalStep(text: string): string {
  const parts = text.split("+");
  const key = parts.pop() ?? "";
  const unknown = parts.filter((part) => part !== "Ctrl" && part !== "Shift");
  if (key === "" || unknown.length > 0) throw new Error(`The key "${text}" cannot be read.`);
  return stepName(parts.includes("Ctrl"), parts.includes("Shift"), key);
}

/** The names a key-down may go by, most particular first. */
function eventNames(event: ShortcutKeyEvent): string[] {
  const physical = physicalKeys[event.code];
  const key = physical ?? (physicalCharacters.has(event.key) ? "" : event.key);
  if (key === "") return [];
  const ctrl = event.ctrlKey || event.metaKey;
  const names = [stepName(ctrl, event.shiftKey, key), stepName(ctrl, false, key), stepName(false, false, key)];
  return [...new Set(names)];
}

/** The actions by key, and the two-key chords by their first key. */
export interface KeyMap {
  keys: Map<string, Action>;
  chords: Map<string, Map<string, Action>>;
}

/** Reads the keys of the actions; a key that two actions claim, or that both acts and starts a chord, is
 *  refused. */
export function buildKeyMap(table: readonly Action[]): KeyMap {
  const keys = new Map<string, Action>();
  const chords = new Map<string, Map<string, Action>>();
  const claim = (map: Map<string, Action>, name: string, text: string, action: Action) => {
    const holder = map.get(name);
    if (holder) throw new Error(`${text} is claimed by both ${holder.id} and ${action.id}.`);
    map.set(name, action);
  };
  for (const action of table) {
    for (const text of action.keys ?? []) {
      const steps = text.split(" ").map(normalStep);
      const [first, second] = steps;
      if (first === undefined || steps.length > 2) throw new Error(`The key "${text}" cannot be read.`);
      if (second === undefined) {
        claim(keys, first, text, action);
        continue;
      }
      const chord = chords.get(first) ?? new Map<string, Action>();
      chords.set(first, chord);
      claim(chord, second, text, action);
    }
  }
  for (const [first, chord] of chords) {
    const holder = keys.get(first);
    if (holder) throw new Error(`${first} is claimed by both ${holder.id} and ${[...chord.values()][0]?.id}.`);
  }
  return { keys, chords };
}

export const windowKeys: KeyMap = buildKeyMap(actions);

/** The action a key text runs from the window, if any (the menus' shown keys are checked against it). */
export function actionOfKey(text: string, keyMap: KeyMap = windowKeys): Action | undefined {
  const [first, second] = text.split(" ").map(normalStep);
  if (first === undefined) return undefined;
  return second === undefined ? keyMap.keys.get(first) : keyMap.chords.get(first)?.get(second);
}

/** A chord's first key has been pressed: the next key may finish it. */
export interface ShortcutState {
  chord: Map<string, Action> | null;
}

export const newShortcutState = (): ShortcutState => ({ chord: null });

const lookUp = <T>(names: readonly string[], map: Map<string, T>): T | undefined =>
  names.map((name) => map.get(name)).find((found) => found !== undefined);

/** Handles one key-down on the window; returns whether an action took the key. */
export function handleShortcutKey(
  event: ShortcutKeyEvent,
  ops: WorkbenchOperations,
  state: ShortcutState,
  keyMap: KeyMap = windowKeys,
): boolean {
  // Some key-downs carry no key at all (a form's autofill sends one): nothing to match.
  if (typeof event.key !== "string") return false;
  const names = eventNames(event);
  const fromTerminal = insideTerminal(event.target);
  const reaches = (action: Action) => !fromTerminal || action.inTerminal === true;
  const perform = (action: Action | undefined) => {
    // An action that does not apply now leaves the key to the page.
    if (!action || !reaches(action) || !applies(action, ops)) return false;
    event.preventDefault();
    action.run(ops);
    return true;
  };

  // A pending chord lasts for one key: a modifier pressed alone keeps it waiting; a key that does not
  // finish it acts as itself.
  const pending = state.chord;
  if (pending && !modifierKeys.has(event.key)) {
    state.chord = null;
    if (perform(lookUp(names, pending))) return true;
  }
  const chord = lookUp(names, keyMap.chords);
  if (chord && [...chord.values()].some(reaches)) {
    event.preventDefault();
    state.chord = chord;
    return true;
  }
  return perform(lookUp(names, keyMap.keys));
}
