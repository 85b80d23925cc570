import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ModalShell, type ModalShellProps } from "./ModalShell";

afterEach(cleanup);

/** A page with a button that opens the dialog, so that focus has somewhere to come from and go back to. */
function Page({ onClose, dialog }: { onClose: () => void; dialog?: Partial<ModalShellProps> }) {
  const [open, setOpen] = useState(false);
  return (
    <main>
      <button type="button" onClick={() => setOpen(true)}>
        About
      </button>
      <input aria-label="Behind" />
      {open ? (
        <ModalShell
          title="About Tavelorn"
          onClose={() => {
            onClose();
            setOpen(false);
          }}
          {...dialog}
        >
          <p>Version 5.30.1</p>
        </ModalShell>
      ) : null}
    </main>
  );
}

function openFromButton(dialog?: Partial<ModalShellProps>) {
  const onClose = vi.fn();
  render(<Page onClose={onClose} {...(dialog ? { dialog } : {})} />);
  const opener = screen.getByRole("button", { name: "About" });
  opener.focus();
  fireEvent.click(opener);
  return { onClose, opener, dialog: screen.getByRole("dialog", { name: "About Tavelorn" }) };
}

describe("ModalShell", () => {
  it("renders a named modal dialog with a heading, an optional subtitle and a close button", () => {
    render(
      <ModalShell title="Keyboard shortcuts" subtitle="All shortcuts available in Tavelorn." onClose={() => {}}>
        <p>Body text</p>
      </ModalShell>,
    );
    const dialog = screen.getByRole("dialog", { name: "Keyboard shortcuts" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(dialog.classList.contains("modal")).toBe(true);
    expect(dialog.tabIndex).toBe(-1);
    expect(dialog.parentElement?.classList.contains("modal-scrim")).toBe(true);
    expect(screen.getByRole("heading", { name: "Keyboard shortcuts" }).closest(".modal-head")).not.toBeNull();
    expect(screen.getByText("All shortcuts available in Tavelorn.").tagName).toBe("P");
    expect(screen.getByText("Body text").parentElement?.className).toBe("modal-body");
    const close = screen.getByRole("button", { name: "Close" });
    expect(close.className).toBe("icon-button");
    expect(close.querySelector("svg")?.getAttribute("width")).toBe("15");
  });

  it("shows no subtitle paragraph when none is given", () => {
    render(
      <ModalShell title="About Tavelorn" onClose={() => {}}>
        body
      </ModalShell>,
    );
    expect(document.querySelectorAll(".modal-head p")).toHaveLength(0);
  });

  it.each<[string, ReactNode, boolean]>([
    ["a footer", <button type="button">Install</button>, true],
    ["no footer", undefined, false],
    ["a footer that renders nothing", false, false],
  ])("with %s", (_, footer, shown) => {
    render(
      <ModalShell title="About Tavelorn" onClose={() => {}} {...(footer === undefined ? {} : { footer })}>
        body
      </ModalShell>,
    );
    const foot = document.querySelector(".modal-foot");
    expect(foot !== null).toBe(shown);
    if (shown) expect(foot?.textContent).toBe("Install");
  });

  it.each<[string, (dialog: HTMLElement) => void]>([
    ["Escape", () => fireEvent.keyDown(screen.getByText("Version 5.30.1"), { key: "Escape" })],
    [
      "a press on the scrim",
      // The press must not go on to move the focus itself (false: its default was prevented), or it
      // would take the focus away from the opener again.
      (dialog) => expect(fireEvent.mouseDown(dialog.parentElement!)).toBe(false),
    ],
    ["the close button", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
  ])("takes the focus when shown, closes on %s and gives the focus back to the opener", (_, close) => {
    const { onClose, opener, dialog } = openFromButton();
    expect(document.activeElement).toBe(dialog);
    close(dialog);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("leaves the focus alone on close when something outside took it meanwhile", () => {
    const { opener } = openFromButton();
    const behind = screen.getByRole("textbox", { name: "Behind" });
    act(() => behind.focus());
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(document.activeElement).toBe(behind);
    expect(document.activeElement).not.toBe(opener);
  });

  it("stays open when a press starts inside the dialog and is released on the scrim", () => {
    const { onClose, dialog } = openFromButton();
    const scrim = dialog.parentElement!;
    // A browser sends the click of such a press to the scrim, the common ancestor of both ends.
    fireEvent.mouseDown(screen.getByText("Version 5.30.1"));
    fireEvent.mouseUp(scrim);
    fireEvent.click(scrim);
    fireEvent.mouseDown(dialog);
    fireEvent.click(dialog);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBe(dialog);
  });

  it("keeps Escape from every other key handler while open, and only Escape", () => {
    const seenByPage: string[] = [];
    const pageListener = (event: KeyboardEvent) => seenByPage.push(event.key);
    window.addEventListener("keydown", pageListener);
    document.body.addEventListener("keydown", pageListener);
    try {
      const { onClose } = openFromButton();
      const input = document.createElement("input");
      fireEvent.keyDown(screen.getByText("Version 5.30.1"), { key: "a" });
      fireEvent.keyDown(document.body, { key: "Escape" });
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(seenByPage).toEqual(["a", "a"]);

      // Closed: the shell's listener is gone and Escape reaches the page again.
      document.body.append(input);
      fireEvent.keyDown(input, { key: "Escape" });
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(seenByPage).toEqual(["a", "a", "Escape", "Escape"]);
      input.remove();
    } finally {
      window.removeEventListener("keydown", pageListener);
      document.body.removeEventListener("keydown", pageListener);
    }
  });

  it("calls the onClose of the latest render on Escape", () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(
      <ModalShell title="About Tavelorn" onClose={first}>
        body
      </ModalShell>,
    );
    rerender(
      <ModalShell title="About Tavelorn" onClose={second}>
        body
      </ModalShell>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  describe("keeps Tab inside the dialog", () => {
    function renderForm() {
      render(
        <>
          <button type="button">Behind</button>
          <ModalShell
            title="Rename"
            onClose={() => {}}
            footer={
              <>
                <button type="button">Cancel</button>
                <button type="button">Save</button>
              </>
            }
          >
            <input aria-label="Name" />
            <button type="button" disabled>
              Disabled
            </button>
            <button type="button" hidden>
              Hidden
            </button>
            <span tabIndex={-1} data-testid="not-a-stop">
              note
            </span>
            <a href="#help">Help</a>
          </ModalShell>
        </>,
      );
    }

    const focusedName = () => {
      const active = document.activeElement as HTMLElement;
      return active.getAttribute("aria-label") ?? active.getAttribute("role") ?? active.textContent;
    };

    function press(times: number, shiftKey: boolean): (string | null)[] {
      const seen: (string | null)[] = [];
      for (let i = 0; i < times; i += 1) {
        fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey });
        seen.push(focusedName());
      }
      return seen;
    }

    it.each([
      ["Tab", false, ["Close", "Name", "Help", "Cancel", "Save", "Close"]],
      ["Shift+Tab", true, ["Save", "Cancel", "Help", "Name", "Close", "Save"]],
    ])("%s cycles through the enabled, shown stops from the dialog itself", (_, shiftKey, order) => {
      renderForm();
      expect(focusedName()).toBe("dialog");
      expect(press(order.length, shiftKey)).toEqual(order);
    });

    it.each([
      ["Tab", false, "Help"],
      ["Shift+Tab", true, "Name"],
    ])("%s from an element that is no stop goes to its nearest neighbour", (_, shiftKey, next) => {
      renderForm();
      act(() => screen.getByTestId("not-a-stop").focus());
      expect(press(1, shiftKey)).toEqual([next]);
    });

    it("leaves Tab to a control inside that uses it itself", () => {
      render(
        <ModalShell title="Snippet" onClose={() => {}}>
          <textarea
            aria-label="Code"
            onKeyDown={(event) => {
              if (event.key === "Tab") event.preventDefault();
            }}
          />
        </ModalShell>,
      );
      const code = screen.getByRole("textbox", { name: "Code" });
      act(() => code.focus());
      fireEvent.keyDown(code, { key: "Tab" });
      expect(document.activeElement).toBe(code);
    });
  });
});
