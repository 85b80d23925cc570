// The window "main": shown by the interface once it has booted.
import { invoke, transport, type CloseHandler, type InputOrderRecord, type Transport, type Unlisten } from "./runtime";

/** The native side's transport; null where there is none at all (a page opened on its own). */
function nativeSide(): Transport | null {
  try {
    return transport();
  } catch {
    return null;
  }
}

/** Paints the window in the page's background colour ("#rrggbb", or null), then shows it. */
export const showMainWindow = (background: string | null) => invoke<null>("show_main_window", { background });

/**
 * Has the window's close wait for `handler` (one at a time: the latest wins) until the returned function
 * is called. Where nothing closes the page's window but the browser, nothing waits.
 */
export function onWindowClose(handler: CloseHandler): Unlisten {
  const chosen = nativeSide();
  return chosen?.onClose ? chosen.onClose(handler) : () => undefined;
}

/**
 * Keys the window handed on before its last mouse press that the page has not taken yet; null where nobody
 * counts them (a browser, where keys and presses come in one queue).
 */
export function keysOwedBeforePress(): number | null {
  const chosen = nativeSide();
  return chosen?.keysOwed ? chosen.keysOwed() : null;
}

/**
 * The window's account of the keys and presses it handed on, as far as the page has taken them: the keys
 * taken since the page was loaded, the keys handed on before the last press that came in, and the presses
 * handed on that have not come in yet, oldest first (the keys before each, and when the window said so).
 */
export type InputOrder = InputOrderRecord;

/** The window's account of keys and presses; null where nobody keeps one (a browser). */
export function inputOrder(): InputOrder | null {
  const chosen = nativeSide();
  return chosen?.inputOrder ? chosen.inputOrder() : null;
}
