// The small panel under the title bar's sign-in button: signed out, it signs in or creates an account;
// signed in, it shows who, syncs on request and signs out. What follows a sign-in or a sign-out
// (switching modes, syncing, wiping) belongs to the workbench, which it tells through its callbacks.
import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import { SIGN_IN_DECLINED, signInAccount, type SignInMode } from "../services/account";
import { userErrorText } from "../services/apiClient";
import type { Account } from "../services/offlineStore";
import { BrandMark } from "../ui/BrandMark";
import { CloseIcon, CloudIcon, RefreshIcon } from "../ui/icons";
import { usePopupDismiss } from "../ui/popup";
import { useStillMounted } from "./common";

export interface AccountPopoverProps {
  account: Account | null;
  online: boolean;
  /** A sync started elsewhere is running. */
  isSyncing: boolean;
  onClose: () => void;
  onSignedIn: (account: Account) => void;
  onSignedOut: () => void;
  /** Rejects when the sync fails. */
  onSync: () => Promise<unknown>;
}

export function AccountPopover({
  account,
  online,
  isSyncing,
  onClose,
  onSignedIn,
  onSignedOut,
  onSync,
}: AccountPopoverProps) {
  const ids = useId();
  const rootRef = useRef<HTMLDivElement>(null);
  const emailRef = useRef<HTMLInputElement>(null);
  const stillMounted = useStillMounted();
  const [mode, setMode] = useState<SignInMode>("signin");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const syncing = isSyncing || busy;
  const signedIn = account !== null;

  // The button that opens the popover toggles it itself.
  usePopupDismiss(rootRef, onClose, { anchor: "[data-auth-anchor]" });

  useEffect(() => {
    if (!signedIn) emailRef.current?.focus();
  }, [mode, signedIn]);

  const chooseMode = (next: SignInMode) => {
    setMode(next);
    setError(null);
  };

  /** Runs the workbench's sync; a failure becomes the error text. */
  const sync = async (fallback: string) => {
    try {
      await onSync();
    } catch (failure) {
      if (stillMounted()) setError(userErrorText(failure, fallback));
    }
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      const signedInAccount = await signInAccount(mode, email, password);
      if (!stillMounted()) return;
      if (signedInAccount === null) {
        setError(SIGN_IN_DECLINED);
        return;
      }
      setPassword("");
      onSignedIn(signedInAccount);
      await sync("Signed in, but could not sync.");
    } catch (failure) {
      if (stillMounted()) {
        setError(userErrorText(failure, mode === "signin" ? "Could not sign in." : "Could not create the account."));
      }
    } finally {
      if (stillMounted()) setBusy(false);
    }
  };

  const syncNow = async () => {
    setBusy(true);
    setError(null);
    await sync("Could not sync.");
    if (stillMounted()) setBusy(false);
  };

  const errorNotice = error !== null ? <p className="notice error">{error}</p> : null;

  return (
    <div ref={rootRef} className="auth-popover" role="dialog" aria-label="Account">
      <button type="button" className="icon-button auth-dismiss" aria-label="Close" onClick={() => onClose()}>
        <CloseIcon size={14} />
      </button>
      {account ? (
        <div className="auth-signed-in">
          <div className="identity">
            <strong>{account.name || account.email}</strong>
            <span>{account.email}</span>
          </div>
          <button
            type="button"
            className="primary-button"
            disabled={syncing || !online}
            aria-busy={syncing}
            onClick={() => void syncNow()}
          >
            <RefreshIcon size={14} />
            {syncing ? "Syncing…" : "Sync now"}
          </button>
          {!online ? (
            <p className="notice info">
              You are offline. Everything already synced stays available; syncing again needs a connection.
            </p>
          ) : null}
          <button type="button" className="ghost-button" onClick={() => onSignedOut()}>
            Sign out
          </button>
          {errorNotice}
        </div>
      ) : (
        <div className="auth-signed-out">
          <div className="auth-heading">
            <BrandMark size={22} />
            <div>
              <h2>Tavelorn account</h2>
              <p>Keep assignments and progress in sync.</p>
            </div>
          </div>
          <div className="auth-tabs" role="tablist">
            {(
              [
                ["signin", "Sign in"],
                ["signup", "Sign up"],
              ] as const
            ).map(([value, label]) => (
              <button
                key={value}
                type="button"
                role="tab"
                aria-selected={mode === value}
                className={`auth-tab${mode === value ? " is-active" : ""}`}
                onClick={() => chooseMode(value)}
              >
                {label}
              </button>
            ))}
          </div>
          <form className="auth-form" onSubmit={(event) => void submit(event)}>
            <div className="field">
              <label htmlFor={`${ids}-email`}>Email</label>
              <input
                ref={emailRef}
                id={`${ids}-email`}
                type="email"
                required
                autoComplete="username"
                value={email}
                onChange={(event) => setEmail(event.target.value)}
              />
            </div>
            <div className="field">
              <label htmlFor={`${ids}-password`}>Password</label>
              <input
                id={`${ids}-password`}
                type="password"
                required
                minLength={6}
                autoComplete={mode === "signin" ? "current-password" : "new-password"}
                aria-describedby={mode === "signup" ? `${ids}-hint` : undefined}
                value={password}
                onChange={(event) => setPassword(event.target.value)}
              />
              {mode === "signup" ? (
                <small id={`${ids}-hint`} className="field-hint">
                  At least 6 characters.
                </small>
              ) : null}
            </div>
            <button type="submit" className="primary-button" disabled={busy || email === "" || password === ""}>
              {mode === "signin" ? (busy ? "Signing in…" : "Sign in") : busy ? "Creating…" : "Create account"}
            </button>
            {errorNotice}
          </form>
          {mode === "signin" ? (
            <div className="auth-benefit">
              <CloudIcon size={16} />
              <div>
                <strong>Your editor works offline</strong>
                <span>Sign in to sync assignments from your teacher.</span>
              </div>
            </div>
          ) : null}
        </div>
      )}
    </div>
  );
}
