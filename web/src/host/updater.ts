// The updater bridge: whether a newer version of the program exists, and its download and
// installation. The host knows where to look and which key a package must be signed with; the page
// gives it no options. A failure rejects with a CommandError holding the host's text.
import { invoke, listen } from "./runtime";

/** What the host reports while it downloads and installs an update. */
export type DownloadEvent =
  /** The download began; contentLength is null when the server did not say. */
  | { event: "Started"; data: { contentLength: number | null } }
  /** chunkLength bytes arrived since the last report. */
  | { event: "Progress"; data: { chunkLength: number } }
  /** The whole package is in; it is verified and installed before downloadAndInstall resolves. */
  | { event: "Finished" };

interface UpdateRecord {
  id: number;
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

let downloads = 0;

/** A newer version found by check(). */
export class Update {
  readonly version: string;
  readonly currentVersion: string;
  /** The release notes, or null. */
  readonly notes: string | null;
  /** The publication date as the server gave it, or null. */
  readonly date: string | null;
  readonly #id: number;

  constructor(record: UpdateRecord) {
    this.#id = record.id;
    this.version = record.version;
    this.currentVersion = record.currentVersion;
    this.notes = record.notes ?? null;
    this.date = record.date ?? null;
  }

  /**
   * Downloads the package, has the host verify its signature and replace the installed program.
   * Resolves once the new program is in place (it runs after a restart). onEvent hears the
   * download's progress until then, and nothing afterwards.
   */
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    if (!onEvent) {
      await invoke<null>("plugin:updater|download_and_install", { id: this.#id, onEvent: null });
      return;
    }
    const channel = `tavelorn-updater-download-${++downloads}`;
    const unlisten = listen<DownloadEvent>(channel, ({ payload }) => onEvent(payload));
    try {
      await invoke<null>("plugin:updater|download_and_install", { id: this.#id, onEvent: channel });
    } finally {
      unlisten();
    }
  }
}

/** Asks the update server through the host; the newer version it offers, or null when there is none. */
export async function check(): Promise<Update | null> {
  const record = await invoke<UpdateRecord | null>("plugin:updater|check", {});
  return record ? new Update(record) : null;
}
