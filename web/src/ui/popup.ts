// The dismissal every popup surface shares (menus, the workspace switcher, the account popover, small
// dialogs): while it is shown, Escape and a press outside it ask its owner to close it.
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";

export interface PopupDismissOptions {
  /** A press inside an element matching this selector (the control that toggles the popup) is left to
   *  that control. */
  anchor?: string;
  /** "escape" (the default): Escape closes it, taken before any other handler of the page sees it.
   *  "any": every key closes it and still goes on to the page. */
  keys?: "escape" | "any";
  /** Also closes when the window loses the focus or changes size (a menu placed at the pointer). */
  closeOnLeave?: boolean;
  /** False while the popup is not shown: nothing listens. */
  open?: boolean;
}

/**
 * While open, a mouse press outside the element (seen on the window before any element can stop it)
 * and the keys of the options call onDismiss, the latest one given.
 */
export function usePopupDismiss(
  ref: RefObject<HTMLElement | null>,
  onDismiss: () => void,
  { anchor, keys = "escape", closeOnLeave = false, open = true }: PopupDismissOptions = {},
): void {
  const latest = useRef(onDismiss);
  useLayoutEffect(() => {
    latest.current = onDismiss;
  });

  useEffect(() => {
    if (!open) return;
    const dismiss = () => latest.current();
    const onKey = (event: KeyboardEvent) => {
      if (keys === "any") {
        dismiss();
        return;
      }
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      dismiss();
    };
    const onPress = (event: MouseEvent) => {
      const target = event.target;
      if (target instanceof Node && ref.current?.contains(target)) return;
      if (anchor !== undefined && target instanceof Element && target.closest(anchor)) return;
      dismiss();
    };
    // An Escape that closes the popup reaches nobody else; any other key is only looked at.
    const keyCapture = keys === "escape";
    window.addEventListener("keydown", onKey, keyCapture);
    window.addEventListener("mousedown", onPress, true);
    if (closeOnLeave) {
      window.addEventListener("blur", dismiss);
      window.addEventListener("resize", dismiss);
    }
    return () => {
      window.removeEventListener("keydown", onKey, keyCapture);
      window.removeEventListener("mousedown", onPress, true);
      window.removeEventListener("blur", dismiss);
      window.removeEventListener("resize", dismiss);
    };
  }, [ref, anchor, keys, closeOnLeave, open]);
}
