import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { CloseIcon } from "./icons";

export interface ModalShellProps {
  title: string;
  subtitle?: string;
  onClose: () => void;
  /** The dialog's content. */
  children: ReactNode;
  /** Actions under the content, in their own strip; none when left out. */
  footer?: ReactNode;
}

const focusableSelector = [
  "a[href]",
  "area[href]",
  "button:not([disabled])",
  'input:not([disabled]):not([type="hidden"])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  "iframe",
  "audio[controls]",
  "video[controls]",
  '[contenteditable]:not([contenteditable="false"])',
  "[tabindex]",
].join(",");

/** The elements inside the dialog that Tab stops at, in document order. */
function tabStops(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(focusableSelector)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !element.closest("[hidden], [inert]") &&
      // Elements that are not rendered (display: none somewhere above them) take no focus.
      (typeof element.checkVisibility !== "function" || element.checkVisibility()),
  );
}

/** Where Tab (forward) or Shift+Tab (back) goes from `active`, cycling through the dialog's stops. */
function nextStop(dialog: HTMLElement, stops: HTMLElement[], active: Element | null, forward: boolean): HTMLElement {
  const first = stops[0]!;
  const last = stops[stops.length - 1]!;
  const index = active instanceof HTMLElement ? stops.indexOf(active) : -1;
  if (index >= 0) return stops[(index + (forward ? 1 : stops.length - 1)) % stops.length]!;
  if (active && active !== dialog && dialog.contains(active)) {
    // Focus sits on something inside that Tab does not stop at (a tabindex -1 element): go to the
    // nearest stop after (or before) it.
    const after = stops.filter((stop) => active.compareDocumentPosition(stop) & Node.DOCUMENT_POSITION_FOLLOWING);
    const before = stops.filter((stop) => active.compareDocumentPosition(stop) & Node.DOCUMENT_POSITION_PRECEDING);
    return forward ? (after[0] ?? first) : (before[before.length - 1] ?? last);
  }
  return forward ? first : last;
}

/** Whether React would render anything for a node given as `footer={busy && <Spinner />}` and the like. */
function hasContent(node: ReactNode): boolean {
  return node !== undefined && node !== null && typeof node !== "boolean" && node !== "";
}

/**
 * The frame of a modal dialog: a scrim over the window with the dialog centred on it. The dialog takes
 * the focus when shown and keeps it inside while open (Tab and Shift+Tab cycle through its controls);
 * when it goes, the focus returns to the element that had it before. Escape anywhere, a press that
 * starts on the scrim and the close button all call onClose.
 */
export function ModalShell({ title, subtitle, onClose, children, footer }: ModalShellProps) {
  const titleId = useId();
  const dialogRef = useRef<HTMLDivElement>(null);
  // Read while rendering, before anything inside the dialog (an autofocused field) can take the focus.
  const [opener] = useState(() => document.activeElement);

  useLayoutEffect(() => {
    const dialog = dialogRef.current;
    dialog?.focus();
    return () => {
      const active = document.activeElement;
      const focusLeftWithDialog = !active || active === document.body || (dialog?.contains(active) ?? false);
      if (focusLeftWithDialog && opener instanceof HTMLElement && opener !== document.body && opener.isConnected) {
        opener.focus();
      }
    };
  }, [opener]);

  useEffect(() => {
    // Capture phase on the window: the dialog sees Escape before the editor, the menus or the
    // workbench shortcuts do, and none of them sees it afterwards.
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [onClose]);

  const keepFocusInside = (event: KeyboardEvent<HTMLDivElement>) => {
    // A control inside that uses Tab itself (and says so by preventing the default) keeps it.
    if (event.key !== "Tab" || event.nativeEvent.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey)
      return;
    const dialog = event.currentTarget;
    const stops = tabStops(dialog);
    event.preventDefault();
    if (stops.length === 0) {
      dialog.focus();
      return;
    }
    nextStop(dialog, stops, document.activeElement, !event.shiftKey).focus();
  };

  return (
    <div
      className="modal-scrim"
      onMouseDown={(event) => {
        // Only a press that starts on the scrim itself: one that starts inside the dialog and is
        // released over the scrim (selecting text, say) leaves the dialog open.
        if (event.target !== event.currentTarget) return;
        // The press's own focus change would come after the close and undo the focus's return.
        event.preventDefault();
        onClose();
      }}
    >
      <div
        ref={dialogRef}
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={keepFocusInside}
      >
        <div className="modal-head">
          <div className="modal-titles">
            <h2 id={titleId}>{title}</h2>
            {subtitle ? <p>{subtitle}</p> : null}
          </div>
          <button type="button" className="icon-button" aria-label="Close" onClick={() => onClose()}>
            <CloseIcon size={15} />
          </button>
        </div>
        <div className="modal-body">{children}</div>
        {hasContent(footer) ? <div className="modal-foot">{footer}</div> : null}
      </div>
    </div>
  );
}
