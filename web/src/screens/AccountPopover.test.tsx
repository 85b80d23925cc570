import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandError } from "../host/runtime";
import { signInAccount } from "../services/account";
import { ApiError, clearToken } from "../services/apiClient";
import type { Account } from "../services/offlineStore";
import { AccountPopover, type AccountPopoverProps } from "./AccountPopover";

vi.mock("../services/account", async (original) => ({
  ...(await original<typeof import("../services/account")>()),
  signInAccount: vi.fn(),
}));
vi.mock("../services/apiClient", async (original) => ({
  ...(await original<typeof import("../services/apiClient")>()),
  clearToken: vi.fn(),
}));

const ana: Account = { id: "u1", email: "ana@example.com", name: "Ana", role: "student", lastSyncedAt: null };

beforeEach(() => {
  vi.clearAllMocks();
  vi.mocked(signInAccount).mockResolvedValue(ana);
});
afterEach(cleanup);

/** The popover in a window with the title bar's button that opens it and something else to press. */
function Frame(props: AccountPopoverProps) {
  return (
    <div>
      <button type="button" data-auth-anchor="">
        <span>Account</span>
      </button>
      <p>Outside</p>
      <AccountPopover {...props} />
    </div>
  );
}

function show(props: Partial<AccountPopoverProps> = {}) {
  const all = {
    account: null,
    online: true,
    isSyncing: false,
    onClose: vi.fn(),
    onSignedIn: vi.fn(),
    onSignedOut: vi.fn(),
    onSync: vi.fn(async () => undefined),
    ...props,
  } satisfies AccountPopoverProps;
  const view = render(<Frame {...all} />);
  const rerender = (next: Partial<AccountPopoverProps>) => view.rerender(<Frame {...all} {...next} />);
  return { ...all, rerender, popover: screen.getByRole("dialog", { name: "Account" }) };
}

const emailField = () => screen.getByLabelText("Email");
const passwordField = () => screen.getByLabelText<HTMLInputElement>("Password");

function type(email: string, password: string) {
  fireEvent.change(emailField(), { target: { value: email } });
  fireEvent.change(passwordField(), { target: { value: password } });
}

const submit = () => act(async () => void fireEvent.submit(emailField().closest("form")!));

/** A promise with its resolve and reject at hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe("signed out", () => {
  it("offers sign-in first, with its heading, fields and the offline note, the email focused", () => {
    const { popover } = show();
    expect(within(popover).getByRole("heading", { name: "Tavelorn account" })).toBeTruthy();
    expect(within(popover).getByText("Keep assignments and progress in sync.")).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Sign in", selected: true }).className).toBe("auth-tab is-active");
    expect(screen.getByRole("tab", { name: "Sign up", selected: false }).className).toBe("auth-tab");
    expect(document.activeElement).toBe(emailField());
    expect(emailField().getAttribute("autocomplete")).toBe("username");
    expect(passwordField().getAttribute("autocomplete")).toBe("current-password");
    expect(passwordField().minLength).toBe(6);
    expect(screen.queryByText("At least 6 characters.")).toBeNull();
    expect(popover.querySelector(".auth-benefit")?.textContent).toBe(
      "Your editor works offlineSign in to sync assignments from your teacher.",
    );
  });

  it("switches to sign-up keeping what was typed, clearing the error and focusing the email", async () => {
    vi.mocked(signInAccount).mockRejectedValueOnce(new ApiError("The email or password is not right.", 401));
    show();
    type("ana@example.com", "secret1");
    await submit();
    expect(screen.getByText("The email or password is not right.").className).toBe("notice error");

    passwordField().focus();
    fireEvent.click(screen.getByRole("tab", { name: "Sign up" }));
    expect(screen.queryByText("The email or password is not right.")).toBeNull();
    expect(emailField()).toHaveProperty("value", "ana@example.com");
    expect(passwordField().value).toBe("secret1");
    expect(passwordField().getAttribute("autocomplete")).toBe("new-password");
    expect(passwordField().minLength).toBe(6);
    expect(screen.getByText("At least 6 characters.").className).toBe("field-hint");
    expect(screen.queryByText("Your editor works offline")).toBeNull();
    expect(screen.getByRole("button", { name: "Create account" })).toBeTruthy();
    expect(document.activeElement).toBe(emailField());
  });

  it.each([
    ["an empty email", "", "secret1"],
    ["an empty password", "ana@example.com", ""],
  ])("cannot submit with %s", (_name, email, password) => {
    show();
    type(email, password);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Sign in" }).disabled).toBe(true);
  });

  it.each([
    ["signin", "Sign in", "Signing in…"],
    ["signup", "Sign up", "Creating…"],
  ] as const)(
    "in the %s mode signs in, caches, tells the workbench, then waits for its sync",
    async (mode, tab, busyLabel) => {
      const sync = deferred<void>();
      const { onSignedIn, onSync } = show({ onSync: vi.fn(() => sync.promise) });
      fireEvent.click(screen.getByRole("tab", { name: tab }));
      type("ana@example.com", "secret1");
      const answer = deferred<Account>();
      vi.mocked(signInAccount).mockReturnValueOnce(answer.promise);
      await submit();
      expect(signInAccount).toHaveBeenCalledWith(mode, "ana@example.com", "secret1");
      expect(screen.getByRole<HTMLButtonElement>("button", { name: busyLabel }).disabled).toBe(true);

      await act(async () => answer.resolve(ana));
      expect(onSignedIn).toHaveBeenCalledWith(ana);
      expect(onSync).toHaveBeenCalledTimes(1);
      expect(passwordField().value).toBe("");
      expect(emailField()).toHaveProperty("value", "ana@example.com");
      await act(async () => sync.resolve());
      expect(screen.queryByRole("alert")).toBeNull();
      expect(document.querySelector(".notice")).toBeNull();
    },
  );

  it.each([
    [
      "a service failure shows its own text",
      "signin",
      new ApiError("No connection to Tavelorn.", 0),
      "No connection to Tavelorn.",
    ],
    ["another failure follows the sign-in sentence", "signin", new Error("disk full"), "Could not sign in. disk full"],
    [
      "a failing cache write shows the sentence alone",
      "signin",
      new CommandError("attempt to write a readonly database"),
      "Could not sign in.",
    ],
    ["a failed sign-up follows its own", "signup", new Error("disk full"), "Could not create the account. disk full"],
    ["a failure without a reason shows the sentence", "signup", "weird", "Could not create the account."],
  ] as const)("%s", async (_name, mode, failure, text) => {
    vi.mocked(signInAccount).mockRejectedValueOnce(failure);
    const { onSignedIn } = show();
    if (mode === "signup") fireEvent.click(screen.getByRole("tab", { name: "Sign up" }));
    type("ana@example.com", "secret1");
    await submit();
    expect(screen.getByText(text).className).toBe("notice error");
    expect(onSignedIn).not.toHaveBeenCalled();
    expect(passwordField().value).toBe("secret1");
    expect(
      screen.getByRole<HTMLButtonElement>("button", { name: mode === "signin" ? "Sign in" : "Create account" })
        .disabled,
    ).toBe(false);
  });

  it("stays signed out when the user keeps another account's waiting work", async () => {
    vi.mocked(signInAccount).mockResolvedValueOnce(null);
    const { onSignedIn, onSync } = show();
    type("tom@example.com", "secret1");
    await submit();
    expect(screen.getByText("Not signed in. The work waiting to be sent stays on this computer.")).toBeTruthy();
    expect(onSignedIn).not.toHaveBeenCalled();
    expect(onSync).not.toHaveBeenCalled();
  });

  it.each([
    [
      "another failure",
      new Error("the server closed the connection"),
      "Signed in, but could not sync. the server closed the connection",
    ],
    [
      "a service failure",
      new ApiError("Your session has expired. Sign in again.", 401),
      "Your session has expired. Sign in again.",
    ],
  ])("stays signed in when the sync after it fails with %s", async (_name, failure, text) => {
    const { onSignedIn, rerender } = show({ onSync: vi.fn(() => Promise.reject(failure)) });
    type("ana@example.com", "secret1");
    await submit();
    expect(onSignedIn).toHaveBeenCalledWith(ana);
    rerender({ account: ana });
    expect(screen.getByText(text).className).toBe("notice error");
    expect(screen.getByRole("button", { name: "Sync now" })).toBeTruthy();
  });
});

describe("signed in", () => {
  it.each([
    ["with a name, the name in bold", ana, ["Ana", "ana@example.com"]],
    ["without a name, the email twice", { ...ana, name: "" }, ["ana@example.com", "ana@example.com"]],
  ])("shows who is signed in: %s", (_name, account, lines) => {
    const { popover } = show({ account });
    const identity = popover.querySelector(".identity")!;
    expect([...identity.children].map((line) => [line.tagName, line.textContent])).toEqual([
      ["STRONG", lines[0]],
      ["SPAN", lines[1]],
    ]);
  });

  it("syncs on request, shows it busy meanwhile, and shows a failure", async () => {
    const sync = deferred<void>();
    const { onSync } = show({ account: ana, onSync: vi.fn(() => sync.promise) });
    fireEvent.click(screen.getByRole("button", { name: "Sync now" }));
    const busy = screen.getByRole<HTMLButtonElement>("button", { name: "Syncing…" });
    expect(busy.disabled).toBe(true);
    expect(busy.getAttribute("aria-busy")).toBe("true");
    await act(async () => sync.reject(new Error("timed out")));
    expect(onSync).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Could not sync. timed out").className).toBe("notice error");
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Sync now" }).disabled).toBe(false);
  });

  it("shows a sync running elsewhere as busy", () => {
    show({ account: ana, isSyncing: true });
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Syncing…" }).disabled).toBe(true);
  });

  it("offline: no sync, a note why, and signing out still works without touching the token", () => {
    const { onSignedOut } = show({ account: ana, online: false });
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Sync now" }).disabled).toBe(true);
    expect(
      screen.getByText("You are offline. Everything already synced stays available; syncing again needs a connection.")
        .className,
    ).toBe("notice info");
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(onSignedOut).toHaveBeenCalledTimes(1);
    // The sign-out flow forgets the token itself, once the user has agreed.
    expect(clearToken).not.toHaveBeenCalled();
  });
});

describe("closing", () => {
  it("closes on Escape before any other handler sees it, also from inside a field", () => {
    const { onClose } = show();
    const later = vi.fn();
    window.addEventListener("keydown", later);
    try {
      fireEvent.keyDown(emailField(), { key: "Escape" });
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(later).not.toHaveBeenCalled();
      fireEvent.keyDown(emailField(), { key: "Enter" });
      expect(onClose).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener("keydown", later);
    }
  });

  it.each([
    ["outside", () => screen.getByText("Outside"), 1],
    ["inside the popover", () => emailField(), 0],
    ["on the sign-in button's content", () => screen.getByText("Account", { selector: "span" }), 0],
  ])("a mouse press %s closes it %i times", (_name, target, times) => {
    const { onClose } = show();
    fireEvent.mouseDown(target());
    expect(onClose).toHaveBeenCalledTimes(times);
  });

  it("closes with its close button", () => {
    const { onClose, popover } = show({ account: ana });
    const close = within(popover).getByRole("button", { name: "Close" });
    expect(close.className).toBe("icon-button auth-dismiss");
    fireEvent.click(close);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
