import { fireEvent, render } from "@testing-library/react";
import { useRef } from "react";
import { describe, expect, it, vi } from "vitest";
import { usePopupDismiss, type PopupDismissOptions } from "./popup";

function Popup(props: PopupDismissOptions & { onDismiss: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  usePopupDismiss(ref, props.onDismiss, props);
  return (
    <div>
      <div ref={ref} className="popup">
        <button type="button">Inside</button>
      </div>
      <button type="button" data-anchor="">
        <span>Anchor</span>
      </button>
      <p>Elsewhere</p>
    </div>
  );
}

/** Shows the popup, does one thing on the page and tells whether the popup was asked to close and
 *  whether a key listener of the page below saw the key. */
function dismissedBy(options: PopupDismissOptions, act: (view: ReturnType<typeof render>) => void) {
  const onDismiss = vi.fn();
  const pageSaw = vi.fn();
  window.addEventListener("keydown", pageSaw);
  const view = render(<Popup {...options} onDismiss={onDismiss} />);
  act(view);
  view.unmount();
  window.removeEventListener("keydown", pageSaw);
  return { dismissed: onDismiss.mock.calls.length, pageSawKey: pageSaw.mock.calls.length > 0 };
}

const press = (text: string) => (view: ReturnType<typeof render>) => fireEvent.mouseDown(view.getByText(text));
const key = (name: string) => (view: ReturnType<typeof render>) =>
  fireEvent.keyDown(view.getByText("Inside"), { key: name });

describe("popup dismissal", () => {
  const anchored: PopupDismissOptions = { anchor: "[data-anchor]" };
  const cases: [string, PopupDismissOptions, (view: ReturnType<typeof render>) => void, number, boolean][] = [
    ["a press outside closes it", {}, press("Elsewhere"), 1, false],
    ["a press inside does not", {}, press("Inside"), 0, false],
    ["a press on its anchor is left to the anchor", anchored, press("Anchor"), 0, false],
    ["without an anchor that press closes it", {}, press("Anchor"), 1, false],
    ["Escape closes it and reaches nobody else", {}, key("Escape"), 1, false],
    ["another key is left alone", {}, key("a"), 0, true],
    ["with any key: a letter closes it and goes on", { keys: "any" }, key("a"), 1, true],
    ["closed, nothing listens", { open: false }, (view) => (press("Elsewhere")(view), key("Escape")(view)), 0, true],
    ["losing the window's focus is ignored", {}, () => fireEvent.blur(window), 0, false],
    ["losing it closes one placed at the pointer", { closeOnLeave: true }, () => fireEvent.blur(window), 1, false],
    [
      "a resize closes one placed at the pointer",
      { closeOnLeave: true },
      () => fireEvent(window, new Event("resize")),
      1,
      false,
    ],
  ];

  it.each(cases)("%s", (_name, options, act, dismissed, pageSawKey) => {
    expect(dismissedBy(options, act)).toEqual({ dismissed, pageSawKey });
  });

  it("asks the latest owner and leaves the window when it goes", () => {
    const first = vi.fn();
    const second = vi.fn();
    const view = render(<Popup onDismiss={first} />);
    view.rerender(<Popup onDismiss={second} />);
    fireEvent.mouseDown(view.getByText("Elsewhere"));
    view.unmount();
    fireEvent.mouseDown(document.body);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
  });
});
