// Updating the program from the interface: ask the updater bridge for a newer version, download and
// install it with progress on the user's request, and restart when the user asks. Nothing runs by
// itself. The bridge knows where to look and checks every package's signature; it gets no options.
import { restart } from "../host/process";
import { ownErrorMessage } from "../host/runtime";
import { check, type Update } from "../host/updater";
import { nowIso } from "./clock";

export type UpdateState =
  | { phase: "idle" }
  | { phase: "checking" }
  | { phase: "current"; checkedAt: string }
  | { phase: "available"; version: string; notes: string | null; date: string | null }
  | { phase: "downloading"; version: string; percent: number | null }
  | { phase: "ready"; version: string }
  | { phase: "failed"; message: string };

export type UpdateTone = "is-progress" | "is-success" | "is-accent" | "is-warning" | "is-idle";

export const OFFLINE_MESSAGE = "You are offline, so Tavelorn cannot look for updates.";
export const NOTHING_TO_INSTALL = "There is no update to install. Check again.";
const CHECK_FAILED = "Tavelorn could not check for updates.";
const INSTALL_FAILED = "The update could not be installed.";

/** The update the last successful check found; shared by every screen that offers it. */
let pending: Update | null = null;

function failureMessage(error: unknown, fallback: string): string {
  return ownErrorMessage(error) ?? fallback;
}

/** Looks for a newer version; answers "available", "current" or "failed", and never rejects. */
export async function checkForUpdate(): Promise<UpdateState> {
  if (!navigator.onLine) return { phase: "failed", message: OFFLINE_MESSAGE };
  let found: Update | null;
  try {
    found = await check();
  } catch (error) {
    return { phase: "failed", message: failureMessage(error, CHECK_FAILED) };
  }
  pending = found;
  if (!found) return { phase: "current", checkedAt: nowIso() };
  return { phase: "available", version: found.version, notes: found.notes, date: found.date };
}

/**
 * Downloads and installs the pending update, telling `progress` each step with a "downloading"
 * state; answers "ready" or "failed", and never rejects. The pending update stays afterwards.
 */
export async function installUpdate(progress: (state: UpdateState) => void): Promise<UpdateState> {
  const update = pending;
  if (!update) return { phase: "failed", message: NOTHING_TO_INSTALL };
  const { version } = update;
  let total = 0;
  let received = 0;
  progress({ phase: "downloading", version, percent: null });
  try {
    await update.downloadAndInstall((event) => {
      if (event.event === "Started") {
        total = event.data.contentLength ?? 0;
      } else if (event.event === "Progress") {
        received += event.data.chunkLength;
        const percent = total > 0 ? Math.min(100, Math.round((received / total) * 100)) : null;
        progress({ phase: "downloading", version, percent });
      }
    });
  } catch (error) {
    return { phase: "failed", message: failureMessage(error, INSTALL_FAILED) };
  }
  return { phase: "ready", version };
}

/** Closes the program and starts it again; nothing happens here afterwards. */
export async function restartApp(): Promise<void> {
  await restart();
}

export function updateStatusLine(state: UpdateState): { tone: UpdateTone; text: string } {
  switch (state.phase) {
    case "checking":
      return { tone: "is-progress", text: "Looking for updates…" };
    case "current":
      return { tone: "is-success", text: "You are up to date" };
    case "available":
      return { tone: "is-accent", text: `Version ${state.version} is available` };
    case "downloading":
      return {
        tone: "is-progress",
        text:
          state.percent === null ? `Downloading ${state.version}…` : `Downloading ${state.version} — ${state.percent}%`,
      };
    case "ready":
      return { tone: "is-success", text: `Version ${state.version} is installed` };
    case "failed":
      return { tone: "is-warning", text: state.message };
    default:
      return { tone: "is-idle", text: "Not checked yet" };
  }
}

/** For tests: no update found yet. */
export function resetUpdateFlow() {
  pending = null;
}
