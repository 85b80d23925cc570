// The account's comings and goings: signing in (or creating an account), syncing, and signing out,
// each with its questions. They never interleave: a sign-out waits for a running sync, and a sync asked
// for during a sign-out waits for it, so no sync writes the old account's rows after they were wiped.
import { confirm, type ConfirmOptions } from "../host/dialog";
import { clearToken, createAccount, signIn, type SessionData } from "./apiClient";
import { loadAccount, retryAllSubmissions, saveAccount, wipeAccountData, type Account } from "./offlineStore";
import { drainOutboundQueue, outboundQueueSummary, type DrainResult, type QueueSummary } from "./outboundQueue";
import { runFullSync, type SyncResult } from "./syncEngine";

export type SignInMode = "signin" | "signup";

const QUESTION: ConfirmOptions = { kind: "warning", buttons: "YesNo" };

let tail: Promise<unknown> = Promise.resolve();

/** Runs `work` after every account operation asked for before it has ended. */
function exclusive<T>(work: () => Promise<T>): Promise<T> {
  const run = tail.then(work, work);
  tail = run.catch(() => undefined);
  return run;
}

const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** The question before signing out online, or null when the drain sent everything. */
export function unsentWorkQuestion(summary: QueueSummary, drain: DrainResult | null): string | null {
  if (drain && drain.remaining === 0) return null;
  const n = drain ? drain.remaining : summary.waiting;
  let text = `${count(n, "piece", "pieces")} of work could not be sent to Tavelorn. Signing out deletes them from this computer.`;
  if (summary.lastError) text += `\n\nThe last attempt said: ${summary.lastError}`;
  return `${text}\n\nSign out and lose them?`;
}

export function offlineWorkQuestion(waiting: number): string {
  return (
    `${count(waiting, "item", "items")} of work is waiting to be sent and you are offline. ` +
    "Signing out deletes it from this computer.\n\nSign out and lose it?"
  );
}

export function otherAccountQuestion(waiting: number, previous: Account, next: SessionData): string {
  const them = waiting === 1 ? "it" : "them";
  return (
    `${count(waiting, "piece", "pieces")} of work by ${previous.email} ${waiting === 1 ? "has" : "have"} not ` +
    `been sent to Tavelorn. Signing in as ${next.email} deletes ${them} from this computer.\n\n` +
    `Sign in and lose ${them}?`
  );
}

/** What the account popover shows when the user keeps another account's unsent work. */
export const SIGN_IN_DECLINED = "Not signed in. The work waiting to be sent stays on this computer.";

/**
 * Signs in (or creates the account) and caches the account. When another account's data is cached
 * (its session expired without a sign-out), that data is wiped first, after asking when unsent work
 * would be lost; answered no, the new session is dropped and null is answered. A failure rejects and
 * leaves no token behind.
 */
export async function signInAccount(mode: SignInMode, email: string, password: string): Promise<Account | null> {
  const session = await (mode === "signup" ? createAccount : signIn)(email, password);
  return exclusive(async () => {
    try {
      const cached = await loadAccount();
      if (cached && cached.id !== session.id) {
        const { waiting } = await outboundQueueSummary();
        if (waiting > 0 && !(await confirm(otherAccountQuestion(waiting, cached, session), QUESTION))) {
          clearToken();
          return null;
        }
        await wipeAccountData();
      }
      await saveAccount(session);
    } catch (error) {
      clearToken();
      throw error;
    }
    const { id, email: signedInEmail, name, role } = session;
    return { id, email: signedInEmail, name, role, lastSyncedAt: null };
  });
}

export interface SignOutOptions {
  /** Runs once the sign-out goes ahead, before the token and the account's data go. */
  beforeWipe?: () => void | Promise<void>;
  /** Hears how many pieces of work still wait once the drain before the question has ended. */
  afterDrain?: (waiting: number) => void;
}

/**
 * Signs out: waits for a running sync; when work is waiting, tries to send it (online, with the token
 * still there) and asks before losing what is left; then forgets the token and wipes the account's
 * cached data. Answers false when the user said no, with nothing changed.
 */
export function signOutAccount(options: SignOutOptions = {}): Promise<boolean> {
  return exclusive(async () => {
    const summary = await outboundQueueSummary();
    if (summary.waiting > 0) {
      let question: string | null;
      if (navigator.onLine) {
        const drain = await drainOutboundQueue().catch(() => null);
        options.afterDrain?.(drain ? drain.remaining : summary.waiting);
        question = unsentWorkQuestion(summary, drain);
      } else {
        question = offlineWorkQuestion(summary.waiting);
      }
      if (question !== null && !(await confirm(question, QUESTION))) return false;
    }
    await options.beforeWipe?.();
    clearToken();
    await wipeAccountData();
    return true;
  });
}

let syncing: Promise<SyncResult> | null = null;

/**
 * A full sync, one at a time: while one runs (or waits for a sign-out), another call answers null.
 * `reload` (the caller reading the cache back after the sync) runs before a sign-out may begin, so it
 * never brings back an account that a sign-out has just removed.
 */
export function syncAccount(reload?: (result: SyncResult) => Promise<void>): Promise<SyncResult | null> {
  if (syncing) return Promise.resolve(null);
  const run = exclusive(async () => {
    const result = await runFullSync();
    await reload?.(result);
    return result;
  }).finally(() => {
    syncing = null;
  });
  syncing = run;
  return run;
}

/** "Sync now": every unsent row becomes due at once, then the full sync. */
export async function syncAccountNow(reload?: (result: SyncResult) => Promise<void>): Promise<SyncResult | null> {
  await retryAllSubmissions();
  return syncAccount(reload);
}

/** For tests: no operation running or waiting. */
export function resetAccountFlows() {
  tail = Promise.resolve();
  syncing = null;
}
