// What the window's close waits for: every open file's pending text stored. A file whose text cannot be
// stored is named with the reason, and the student decides whether the window goes without it.
import { failureText } from "../../base/failureText";

/** The part of the save queue the close needs. */
export interface PendingSaves {
  keys(): string[];
  isSaved(key: string): boolean;
  flush(key: string): Promise<void>;
}

export interface CloseSaveOptions {
  /** The name shown for a file's key. */
  nameOf: (key: string) => string;
  /** Asks the student; true lets the window close. */
  ask: (text: string) => Promise<boolean>;
  /** How long a save may take before the close stops waiting for it. */
  limitMs?: number;
}

export const closeSaveLimitMs = 10_000;
export const stillSavingText = "it is still being saved";

/** Stores every pending file; resolves true when the window may close. */
export async function storeBeforeClose(saves: PendingSaves, options: CloseSaveOptions): Promise<boolean> {
  const limitMs = options.limitMs ?? closeSaveLimitMs;
  const waiting = saves.keys().filter((key) => !saves.isSaved(key));
  if (waiting.length === 0) return true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<"late">((resolve) => (timer = setTimeout(() => resolve("late"), limitMs)));
  const outcomes = await Promise.all(
    waiting.map((key) =>
      Promise.race([
        saves.flush(key).then(
          () => null,
          (error: unknown) => failureText(error),
        ),
        late.then(() => stillSavingText),
      ]).then((reason) => (reason === null ? null : `${options.nameOf(key)}: ${reason}`)),
    ),
  );
  clearTimeout(timer);
  const unsaved = outcomes.filter((line): line is string => line !== null);
  if (unsaved.length === 0) return true;
  return options.ask(
    `Some of your changes could not be saved:\n\n${unsaved.join("\n")}\n\nClose Tavelorn anyway and lose them?`,
  );
}
