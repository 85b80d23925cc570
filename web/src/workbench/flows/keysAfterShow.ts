// Where the keys go once a file is shown. Showing a local file brings the Terminal tab forward, and a
// terminal that comes into view takes the focus; but a student who opened a file from the explorer, a
// tab or a menu types into that file next, so the keys must not be left with a shell that would run
// what they type.

interface Focusable {
  focus(): void;
}

const inBottomPanel = (element: Element) => element.closest(".bottom-panel") !== null;

/** Keys that nobody types into: nowhere, in a terminal, or on the tab that was pressed. */
function parked(element: Element | null, doc: Document): boolean {
  return element === null || element === doc.body || inBottomPanel(element) || element.closest(".tab-strip") !== null;
}

/**
 * After a file was shown: while the keys are parked (in the bottom panel's terminals, on a tab, or
 * nowhere), they go back to where they were before (the explorer row that was clicked, say), else to
 * the shown file's editor. Keys anywhere else stay where they are.
 */
export function keepKeysOffTerminals(before: Element | null, editor: Focusable | null, doc: Document = document) {
  const now = doc.activeElement;
  if (!parked(now, doc)) return;
  if (before instanceof HTMLElement && before.isConnected && !parked(before, doc)) {
    before.focus();
    if (doc.activeElement === before) return;
  }
  if (editor) editor.focus();
  else if (now instanceof HTMLElement && inBottomPanel(now)) now.blur();
}
