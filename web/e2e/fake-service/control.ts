// Typed client of the fake service's control plane (/__test/), for journey tests.
import type {
  ActiveFailure,
  LogEntry,
  ScriptedFailure,
  Seed,
  SeedResult,
  SeedUpdate,
  ServiceState,
  SubmissionRecord,
} from "./types";

export class FakeServiceControl {
  constructor(readonly origin: string) {}

  private async call<T>(method: string, path: string, body?: unknown): Promise<T> {
    const init: RequestInit = { method };
    if (body !== undefined) {
      init.body = JSON.stringify(body);
      init.headers = { "content-type": "application/json" };
    }
    const response = await fetch(`${this.origin}/__test/${path}`, init);
    const answer = (await response.json()) as T & { error?: string };
    if (!response.ok) throw new Error(`fake service control ${method} ${path}: ${answer.error ?? response.status}`);
    return answer;
  }

  /** Forgets everything: accounts, sessions, assignments, workspaces, installs, log, failures, update. */
  async reset(): Promise<void> {
    await this.call("POST", "reset");
  }

  /** Adds (or replaces, by email or id) accounts, assignments, workspaces and installs. */
  seed(seed: Seed): Promise<SeedResult> {
    return this.call("POST", "seed", seed);
  }

  /** Answers the next matching requests with a failure; rules are tried in the order given. */
  fail(...failures: ScriptedFailure[]): Promise<ActiveFailure[]> {
    return this.call("POST", "failures", failures);
  }

  failures(): Promise<ActiveFailure[]> {
    return this.call("GET", "failures");
  }

  async clearFailures(): Promise<void> {
    await this.call("DELETE", "failures");
  }

  /** A fresh bearer token of the account, as a sign-in would give it. */
  async createSession(email: string): Promise<string> {
    return (await this.call<{ token: string }>("POST", "sessions", { email })).token;
  }

  /** Marks every session of the account, or the one token, as expired; how many were. */
  async expireSession(which: { email: string } | { token: string }): Promise<number> {
    return (await this.call<{ expired: number }>("POST", "sessions/expire", which)).expired;
  }

  /** The update the update endpoint offers, or null for none (204). */
  async setUpdate(update: SeedUpdate | null): Promise<void> {
    await this.call("POST", "update", { update });
  }

  /** Every request received outside the control plane, oldest first. */
  log(): Promise<LogEntry[]> {
    return this.call("GET", "log");
  }

  async clearLog(): Promise<void> {
    await this.call("DELETE", "log");
  }

  /** The hand-ins stored, one per idempotency key, oldest first. */
  submissions(): Promise<SubmissionRecord[]> {
    return this.call("GET", "submissions");
  }

  /** Accounts, each student's progress, drafts, workspaces with their owners, installs. */
  state(): Promise<ServiceState> {
    return this.call("GET", "state");
  }

  /** Polls the log until an entry matches and has been answered; fails after the time limit. */
  async waitForRequest(match: (entry: LogEntry) => boolean, timeoutMs = 10_000): Promise<LogEntry> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = (await this.log()).find((entry) => entry.status !== 0 && match(entry));
      if (found) return found;
      if (Date.now() > deadline) throw new Error(`no matching request reached the fake service in ${timeoutMs} ms`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}
