// What each open local file held on disk when the workbench last read or wrote it. Another program's
// change is noticed by comparing with it: shown at once when nothing is typed, and never written over
// without the student's word when something is.

/** The failure of a save that would write over another program's change. */
export const changedOnDiskFailure = "the file was changed on disk by another program";

/**
 * The SHA-256 of the text's UTF-8 bytes in hexadecimal, as the native side takes it with a save to tell
 * another program's change; null where the page has no digest (outside a secure context).
 */
export async function textDigest(text: string): Promise<string | null> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return null;
  const digest = new Uint8Array(await subtle.digest("SHA-256", new TextEncoder().encode(text)));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** What a look at the disk asks of an open file. */
export type DiskChange = "none" | "reload" | "conflict";

/**
 * What to do about an open file's text on disk: `known` is what was last read or written there, `onDisk`
 * what is there now, `typed` the editor's newest text, `saved` whether that text is stored.
 */
export function diskChange(known: string, onDisk: string, typed: string, saved: boolean): DiskChange {
  if (onDisk === known || onDisk === typed) return "none";
  return saved ? "reload" : "conflict";
}

export class DiskTexts {
  private readonly texts = new Map<string, string>();
  private readonly writes = new Map<string, string>();
  private readonly stamps = new Map<string, string>();

  /** What the disk held when the file was last read or written there; undefined when not known. */
  known(key: string): string | undefined {
    return this.texts.get(key);
  }

  remember(key: string, text: string): void {
    this.texts.set(key, text);
  }

  /** The text a save of the file is writing now: a look at the disk meanwhile may find it there. */
  writing(key: string): string | undefined {
    return this.writes.get(key);
  }

  /** Marks `text` as being written while `save` runs, and as what the disk holds once it succeeded. */
  async write(key: string, text: string, save: () => Promise<void>): Promise<void> {
    this.writes.set(key, text);
    try {
      await save();
      this.texts.set(key, text);
    } finally {
      if (this.writes.get(key) === text) this.writes.delete(key);
    }
  }

  /**
   * The change stamp the folder's listing gave for the file before it was last looked at: while the
   * listing gives the same one, the file is as it was then and need not be read.
   */
  stamp(key: string): string | undefined {
    return this.stamps.get(key);
  }

  /** Keeps a stamp taken before a look at the file (never one taken after: a change between would hide). */
  lookedAt(key: string, stamp: string): void {
    this.stamps.set(key, stamp);
  }

  forget(key: string): void {
    this.texts.delete(key);
    this.writes.delete(key);
    this.stamps.delete(key);
  }

  /** The file was renamed: what is known of it goes with it; the next look reads it. */
  move(from: string, to: string): void {
    const text = this.texts.get(from);
    this.texts.delete(from);
    this.stamps.delete(from);
    if (text !== undefined) this.texts.set(to, text);
  }
}
