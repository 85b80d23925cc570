import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, resetHost } from "../../testing/testHost";
import type { Account, WorkspaceMode } from "../../services/offlineStore";
import { MenuBar } from "./MenuBar";
import { TitleBar, type TitleBarProps } from "./TitleBar";
import { WorkspaceSwitcher, type WorkspaceSwitcherProps } from "./WorkspaceSwitcher";

const ana: Account = { id: "u1", email: "ana@example.com", name: "Ana", role: "student", lastSyncedAt: null };
const noName: Account = { ...ana, name: "" };

let host: ReturnType<typeof fakeHost>;
beforeEach(() => {
  const quiet = () => null;
  host = fakeHost({
    "plugin:window|minimize": quiet,
    "plugin:window|toggle_maximize": quiet,
    "plugin:window|internal_toggle_maximize": quiet,
    "plugin:window|start_dragging": quiet,
    "plugin:window|close": quiet,
  });
});
afterEach(() => {
  cleanup();
  resetHost();
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const hostCalls = () => host.calls.map((call) => call.name.replace("plugin:window|", ""));
const trigger = (label: string) => within(screen.getByRole("menubar")).getByRole("menuitem", { name: label });
const openMenu = () => screen.queryByRole("menu", { name: /^(File|Edit|Selection|View|Run|Terminal|Help)$/ });
const entry = (label: string) => within(openMenu()!).getByRole("menuitem", { name: new RegExp(`^${label}`) });

describe("menu bar", () => {
  function showMenus(hasLocalWorkspace = true) {
    const onCommand = vi.fn((_: string) => {
      // The menu is already closed when the command arrives.
      seenOpenAtCommand.push(openMenu() !== null);
    });
    const seenOpenAtCommand: boolean[] = [];
    const view = render(
      <div>
        <MenuBar hasLocalWorkspace={hasLocalWorkspace} onCommand={onCommand} />
        <p>Elsewhere</p>
      </div>,
    );
    return { onCommand, seenOpenAtCommand, view };
  }

  it("opens a menu on a press of its trigger, closes it on a second press, and follows the pointer only while open", () => {
    showMenus();
    fireEvent.mouseEnter(trigger("Edit"));
    expect(openMenu()).toBeNull();

    fireEvent.click(trigger("File"));
    expect(openMenu()?.getAttribute("aria-label")).toBe("File");
    expect(trigger("File").getAttribute("aria-expanded")).toBe("true");
    expect(trigger("File")?.classList.contains("is-open")).toBe(true);
    expect(
      within(openMenu()!)
        .getAllByRole("menuitem")
        .map((item) => item.textContent),
    ).toEqual(["New Python File", "New Java File", "Open Folder…Ctrl+K Ctrl+O", "SaveCtrl+S", "Close EditorCtrl+W"]);

    fireEvent.mouseEnter(trigger("View"));
    expect(openMenu()?.getAttribute("aria-label")).toBe("View");
    expect(trigger("File").getAttribute("aria-expanded")).toBe("false");

    fireEvent.click(trigger("View"));
    expect(openMenu()).toBeNull();
  });

  it.each([
    ["a press outside the bar", () => fireEvent.mouseDown(screen.getByText("Elsewhere"))],
    ["Escape pressed anywhere", () => fireEvent.keyDown(screen.getByText("Elsewhere"), { key: "Escape" })],
  ])("closes the open menu on %s", (_, act) => {
    showMenus();
    fireEvent.click(trigger("Help"));
    fireEvent.mouseDown(entry("Documentation"));
    expect(openMenu()).not.toBeNull();
    act();
    expect(openMenu()).toBeNull();
  });

  it("closes the menu before reporting the chosen entry's command", () => {
    const { onCommand, seenOpenAtCommand } = showMenus();
    fireEvent.click(trigger("View"));
    fireEvent.click(entry("Split Editor Down"));
    expect(onCommand).toHaveBeenCalledWith("view.splitDown");
    expect(seenOpenAtCommand).toEqual([false]);
    expect(openMenu()).toBeNull();
  });

  it.each([
    ["without a local folder: disabled, and a press leaves the menu open", false, true, []],
    ["with one: enabled", true, false, ["terminal.toggle", "terminal.new", "terminal.kill", "terminal.clear"]],
  ])("terminal entries %s", (_, hasLocal, disabled, commands) => {
    const { onCommand } = showMenus(hasLocal);
    for (const label of ["Toggle Terminal", "New Terminal", "Kill Terminal", "Clear Terminal"]) {
      if (!openMenu()) fireEvent.click(trigger("Terminal"));
      expect(entry(label).hasAttribute("disabled")).toBe(disabled);
      fireEvent.click(entry(label));
    }
    expect(onCommand.mock.calls.map(([command]) => command)).toEqual(commands);
    // A disabled entry leaves its menu open.
    expect(openMenu() !== null).toBe(disabled);
  });

  it("removes its window listeners when it goes", () => {
    const added = vi.spyOn(window, "addEventListener");
    const removed = vi.spyOn(window, "removeEventListener");
    const { view } = showMenus();
    fireEvent.click(trigger("File"));
    const mine = added.mock.calls.filter(([type]) => type === "mousedown" || type === "keydown");
    expect(mine).toHaveLength(2);
    view.unmount();
    for (const call of mine) expect(removed).toHaveBeenCalledWith(...call);
    added.mockRestore();
    removed.mockRestore();
  });
});

describe("workspace switcher", () => {
  function showSwitcher(props: Partial<WorkspaceSwitcherProps> = {}) {
    const all: WorkspaceSwitcherProps = {
      mode: "local",
      account: ana,
      localLabel: "lab",
      onSelect: vi.fn(),
      onClose: vi.fn(),
      onNeedSignIn: vi.fn(),
      ...props,
    };
    const view = render(
      <div>
        <button type="button" data-workspace-anchor="">
          <span>Chip</span>
        </button>
        <p>Outside</p>
        <WorkspaceSwitcher {...all} />
      </div>,
    );
    return { ...all, view };
  }
  const option = (name: RegExp) => screen.getByRole("menuitemradio", { name });

  it.each([
    [
      "signed in, local",
      "local" as const,
      ana,
      /^Local workspace/,
      "Ana's workspaceWorkspaces and assignments sync when online",
    ],
    ["signed in, remote", "remote" as const, ana, /^Ana's workspace/, "Local workspacelab"],
    ["no name", "remote" as const, noName, /^ana@example.com's workspace/, "Local workspacelab"],
    ["signed out", "local" as const, null, /^Local workspace/, "Remote workspaceSign in to use your remote workspace"],
  ])("shows both options with the active one checked (%s)", (_, mode, account, active, other) => {
    showSwitcher({ mode, account });
    expect(screen.getByRole("menu", { name: "Switch workspace" })?.textContent).toMatch(/^Choose where you work/);
    const checked = screen.getAllByRole("menuitemradio").filter((item) => item.getAttribute("aria-checked") === "true");
    expect(checked).toEqual([option(active)]);
    expect(checked[0]?.classList.contains("is-active")).toBe(true);
    const unchecked = screen.getAllByRole("menuitemradio").find((item) => item !== checked[0]);
    expect(unchecked?.textContent).toMatch(other);
    expect(unchecked?.classList.contains("is-active")).toBe(false);
  });

  it("reports the chosen mode, also the active one, and asks for a sign-in for remote while signed out", () => {
    const signedIn = showSwitcher({ mode: "remote" });
    fireEvent.click(option(/^Ana's workspace/));
    fireEvent.click(option(/^Local workspace/));
    expect(vi.mocked(signedIn.onSelect).mock.calls).toEqual([["remote"], ["local"]]);
    expect(signedIn.onClose).not.toHaveBeenCalled();
    cleanup();

    const signedOut = showSwitcher({ account: null });
    fireEvent.click(option(/^Remote workspace/));
    expect(signedOut.onNeedSignIn).toHaveBeenCalledTimes(1);
    expect(signedOut.onSelect).not.toHaveBeenCalled();
  });

  it("asks to close on a press outside it, but not on a press inside it or on its anchor", () => {
    const { onClose } = showSwitcher();
    fireEvent.mouseDown(option(/^Local workspace/));
    fireEvent.mouseDown(screen.getByText("Chip"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByText("Outside"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("takes Escape before anything else on the page sees it, and asks through its latest onClose", () => {
    const others = vi.fn();
    window.addEventListener("keydown", others);
    document.addEventListener("keydown", others, true);
    try {
      const { onClose, view } = showSwitcher();
      const later = vi.fn();
      view.rerender(
        <div>
          <WorkspaceSwitcher
            mode="local"
            account={ana}
            localLabel="lab"
            onSelect={vi.fn()}
            onClose={later}
            onNeedSignIn={vi.fn()}
          />
        </div>,
      );
      fireEvent.keyDown(screen.getByRole("menu"), { key: "Escape" });
      expect(later).toHaveBeenCalledTimes(1);
      expect(onClose).not.toHaveBeenCalled();
      expect(others).not.toHaveBeenCalled();
      fireEvent.keyDown(screen.getByRole("menu"), { key: "a" });
      expect(others).toHaveBeenCalledTimes(2);
    } finally {
      window.removeEventListener("keydown", others);
      document.removeEventListener("keydown", others, true);
    }
  });
});

describe("title bar", () => {
  function baseProps(): TitleBarProps {
    return {
      workspaceName: "lab",
      workspaceMode: "local",
      account: null,
      localLabel: "lab",
      accountName: null,
      search: "",
      theme: "dark",
      workspaceMenuOpen: false,
      onSearchChange: vi.fn(),
      onToggleTheme: vi.fn(),
      onOpenWorkspace: vi.fn(),
      onCloseWorkspace: vi.fn(),
      onSelectWorkspace: vi.fn(),
      onNeedSignIn: vi.fn(),
      onOpenAccount: vi.fn(),
      onMenuCommand: vi.fn(),
      hasLocalWorkspace: false,
    };
  }

  /** The title bar as the workbench keeps it: the switcher's flag lives outside the bar. */
  function Owner(props: Partial<TitleBarProps>) {
    const [open, setOpen] = useState(false);
    const [mode, setMode] = useState<WorkspaceMode>("local");
    return (
      <div>
        <TitleBar
          {...baseProps()}
          {...props}
          workspaceMode={mode}
          workspaceMenuOpen={open}
          onOpenWorkspace={() => setOpen((v) => !v)}
          onCloseWorkspace={() => setOpen(false)}
          onSelectWorkspace={(next) => {
            setMode(next);
            setOpen(false);
          }}
        />
        <p>Editor</p>
      </div>
    );
  }
  const chip = () => screen.getByRole("button", { name: /^Workspace/ });
  const switcher = () => screen.queryByRole("menu", { name: "Switch workspace" });

  it("keeps one popup open at a time, and Escape closes only the switcher", () => {
    render(<Owner account={ana} />);
    fireEvent.mouseDown(chip());
    fireEvent.click(chip());
    expect(switcher()).not.toBeNull();
    expect(chip().getAttribute("aria-expanded")).toBe("true");
    expect(chip()?.classList.contains("is-open")).toBe(true);

    // A trigger's press is outside the switcher.
    fireEvent.mouseDown(trigger("File"));
    fireEvent.click(trigger("File"));
    expect(switcher()).toBeNull();
    expect(openMenu()).not.toBeNull();

    // The chip's press is outside the menu bar.
    fireEvent.mouseDown(chip());
    fireEvent.click(chip());
    expect(openMenu()).toBeNull();
    expect(switcher()).not.toBeNull();

    // The chip's own press toggles the switcher closed.
    fireEvent.mouseDown(chip());
    fireEvent.click(chip());
    expect(switcher()).toBeNull();

    // Escape with a menu and the switcher open (as the keyboard can leave them) reaches only the switcher.
    fireEvent.click(chip());
    fireEvent.click(trigger("Run"));
    fireEvent.keyDown(screen.getByText("Editor"), { key: "Escape" });
    expect(switcher()).toBeNull();
    expect(openMenu()).not.toBeNull();
    fireEvent.keyDown(screen.getByText("Editor"), { key: "Escape" });
    expect(openMenu()).toBeNull();
  });

  it("switches the mode through the switcher", () => {
    render(<Owner account={ana} />);
    fireEvent.click(chip());
    fireEvent.click(screen.getByRole("menuitemradio", { name: /^Ana's workspace/ }));
    expect(switcher()).toBeNull();
    fireEvent.click(chip());
    expect(screen.getByRole("menuitemradio", { name: /^Ana's workspace/ }).getAttribute("aria-checked")).toBe("true");
  });

  it.each([
    ["dark", "Switch to the light theme"],
    ["light", "Switch to the dark theme"],
  ] as const)("offers the other theme in the %s theme", (theme, title) => {
    const props = { ...baseProps(), theme };
    render(<TitleBar {...props} />);
    const button = screen.getByRole("button", { name: "Switch theme" });
    expect(button.getAttribute("title")).toBe(title);
    fireEvent.click(button);
    expect(props.onToggleTheme).toHaveBeenCalledTimes(1);
  });

  it("shows exactly the workbench's search text and reports every edit, the cleared field as an empty text", () => {
    const props = { ...baseProps(), search: "mai" };
    const view = render(<TitleBar {...props} />);
    const field = screen.getByRole<HTMLInputElement>("textbox", { name: "Search files" });
    expect(field.getAttribute("placeholder")).toBe("Search files…");
    expect(field.value).toBe("mai");
    fireEvent.change(field, { target: { value: "main" } });
    // Until the workbench takes the text, the field keeps showing the workbench's value.
    expect(field.value).toBe("mai");
    view.rerender(<TitleBar {...props} search="main" />);
    fireEvent.change(field, { target: { value: "" } });
    expect(vi.mocked(props.onSearchChange).mock.calls).toEqual([["main"], [""]]);
  });

  it.each([
    [null, "Sign in"],
    ["Ana", "Ana"],
  ])("shows the account button as %s, marked as the account popover's anchor", (accountName, text) => {
    const props = { ...baseProps(), accountName };
    render(<TitleBar {...props} />);
    const button = screen.getByRole("button", { name: text });
    expect(button?.classList.contains("sign-in-button")).toBe(true);
    expect(button.hasAttribute("data-auth-anchor")).toBe(true);
    fireEvent.click(button);
    expect(props.onOpenAccount).toHaveBeenCalledTimes(1);
  });

  it("asks the host to minimise, toggle maximise and close the window, and keeps the maximise button as it is", async () => {
    render(<TitleBar {...baseProps()} />);
    for (const name of ["Minimise", "Maximise", "Close"]) fireEvent.click(screen.getByRole("button", { name }));
    await settle();
    expect(hostCalls()).toEqual(["minimize", "toggle_maximize", "close"]);
    for (const call of host.calls) expect(call.args).toEqual({ label: "main" });
    expect(screen.getByRole("button", { name: "Maximise" }).getAttribute("title")).toBe("Maximise");
  });

  it("moves the window from its rows and spacers only, and toggles maximise once on a spacer's double-click", async () => {
    const { container } = render(<TitleBar {...baseProps()} />);
    const press = (element: Element, detail = 1) => fireEvent.mouseDown(element, { button: 0, detail });
    for (const selector of [".menu-bar-row", ".menu-bar-drag", ".title-main-row", ".title-drag"]) {
      press(container.querySelector(selector)!);
    }
    await settle();
    expect(hostCalls()).toEqual(Array(4).fill("start_dragging"));

    host.calls.length = 0;
    for (const element of [
      container.querySelector(".brand")!,
      chip(),
      trigger("File"),
      screen.getByRole("button", { name: "Switch theme" }),
    ]) {
      press(element);
    }
    press(screen.getByRole("textbox", { name: "Search files" }));
    await settle();
    expect(hostCalls()).toEqual([]);

    const spacer = container.querySelector(".title-drag")!;
    press(spacer, 1);
    press(spacer, 2);
    fireEvent.doubleClick(spacer);
    await settle();
    expect(hostCalls()).toEqual(["start_dragging", "internal_toggle_maximize"]);
  });

  it("shows the service's domain as the wordmark, from its first dot on in the brand gradient", () => {
    const { container } = render(<TitleBar {...baseProps()} />);
    const word = container.querySelector(".brand")!;
    const tail = word.querySelector(".brand-gradient")!;
    expect(tail.textContent.startsWith(".")).toBe(true);
    expect(word.textContent).toMatch(/^[^.]+\..+/);
  });
});
