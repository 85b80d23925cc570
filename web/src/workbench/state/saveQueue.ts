// The saves of open files. Each file (by its key) has one debounce timer and one line of saves: a save
// starts only after the one before it has ended, and always writes the newest text. Every change raises
// the file's revision; the file counts as saved only once a save of its latest revision has ended, so an
// older save can neither overwrite newer text nor mark the file saved while newer text waits.
import { saveDebounceMs } from "./constants";
import { failureText } from "../../base/failureText";

export interface SaveTimers {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const windowTimers: SaveTimers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** What the workbench shows of one file's saving. */
export interface SaveStatus {
  /** The latest revision is stored: no timer pending, no save outstanding or failed. */
  saved: boolean;
  /** The failure text of the last save when it failed and nothing newer was stored since. */
  failure: string | null;
}

interface Entry<F> {
  revision: number;
  stored: number;
  latest: F;
  timer: unknown;
  line: Promise<void>;
  failure: string | null;
}

export interface SaveQueueOptions<F> {
  write: (file: F) => Promise<void>;
  /** The file as it is when its save starts (its text read from the editor then); unchanged by default. */
  current?: (file: F) => F;
  /** Called when a file's status changes, not for every change of its text. */
  onStatus: (key: string, status: SaveStatus) => void;
  delayMs?: number;
  timers?: SaveTimers;
}

export class SaveQueue<F> {
  private readonly entries = new Map<string, Entry<F>>();
  private readonly write: (file: F) => Promise<void>;
  private readonly current: (file: F) => F;
  private readonly reported = new Map<string, SaveStatus>();
  private readonly onStatus: (key: string, status: SaveStatus) => void;
  private readonly delayMs: number;
  private readonly timers: SaveTimers;

  constructor(options: SaveQueueOptions<F>) {
    this.write = options.write;
    this.current = options.current ?? ((file) => file);
    this.onStatus = options.onStatus;
    this.delayMs = options.delayMs ?? saveDebounceMs;
    this.timers = options.timers ?? windowTimers;
  }

  /** A file just opened (or moved): its text is what is stored. */
  track(key: string, file: F): void {
    this.cancel(key);
    this.entries.set(key, {
      revision: 0,
      stored: 0,
      latest: file,
      timer: null,
      line: Promise.resolve(),
      failure: null,
    });
    this.report(key);
  }

  /** New text: the file is unsaved and its save is due `delayMs` after this, the last change. */
  change(key: string, file: F): void {
    const entry = this.entries.get(key) ?? this.fresh(key, file);
    entry.revision += 1;
    entry.latest = file;
    this.clearTimer(entry);
    entry.timer = this.timers.set(() => {
      entry.timer = null;
      this.flush(key).catch(() => undefined);
    }, this.delayMs);
    this.report(key);
  }

  /**
   * Saves the latest text now (after any save still running). Resolves once the revision current at
   * the call is stored; rejects with the failure of the write that should have stored it.
   */
  flush(key: string): Promise<void> {
    const entry = this.entries.get(key);
    if (!entry) return Promise.resolve();
    this.clearTimer(entry);
    const target = entry.revision;
    const run = async () => {
      if (entry.stored >= target) return;
      const revision = entry.revision;
      const file = this.current(entry.latest);
      entry.latest = file;
      try {
        await this.write(file);
      } catch (error) {
        entry.failure = failureText(error);
        this.report(key, entry);
        throw error;
      }
      entry.stored = Math.max(entry.stored, revision);
      if (entry.stored >= entry.revision) entry.failure = null;
      this.report(key, entry);
    };
    const done = entry.line.then(run);
    entry.line = done.catch(() => undefined);
    return done;
  }

  /** Saves the latest text now even when it is stored already (the save command). */
  saveNow(key: string, file: F): Promise<void> {
    const entry = this.entries.get(key) ?? this.fresh(key, file);
    entry.latest = file;
    entry.revision += 1;
    return this.flush(key);
  }

  /** Forgets the file: a pending timer is dropped and nothing more is saved (deleted files, sign-out). */
  cancel(key: string): void {
    this.reported.delete(key);
    const entry = this.entries.get(key);
    if (!entry) return;
    this.clearTimer(entry);
    this.entries.delete(key);
  }

  status(key: string): SaveStatus {
    const entry = this.entries.get(key);
    if (!entry) return { saved: true, failure: null };
    return { saved: entry.stored >= entry.revision, failure: entry.failure };
  }

  isSaved(key: string): boolean {
    return this.status(key).saved;
  }

  /** The newest text handed to the queue for the file, saved or not. */
  latest(key: string): F | undefined {
    return this.entries.get(key)?.latest;
  }

  keys(): string[] {
    return [...this.entries.keys()];
  }

  /** Drops every timer (the workbench went away); saves already running finish. */
  dispose(): void {
    for (const entry of this.entries.values()) this.clearTimer(entry);
  }

  private fresh(key: string, file: F): Entry<F> {
    const entry: Entry<F> = {
      revision: 0,
      stored: 0,
      latest: file,
      timer: null,
      line: Promise.resolve(),
      failure: null,
    };
    this.entries.set(key, entry);
    return entry;
  }

  private clearTimer(entry: Entry<F>) {
    if (entry.timer !== null) this.timers.clear(entry.timer);
    entry.timer = null;
  }

  private report(key: string, entry?: Entry<F>) {
    // A save that ends after its file was forgotten or tracked anew reports nothing.
    if (entry && this.entries.get(key) !== entry) return;
    const status = this.status(key);
    const last = this.reported.get(key);
    if (last && last.saved === status.saved && last.failure === status.failure) return;
    this.reported.set(key, status);
    this.onStatus(key, status);
  }
}
