// A small disk of its own for a test folder (a tmpfs, which only root may mount, as CI runs), and filling it
// to the last block, so that a test sees what the program does when the disk is full.
import { execFileSync } from "node:child_process";
import { closeSync, openSync, statfsSync, writeSync } from "node:fs";

/** Mounts a small disk of `size` (e.g. "8m") on `folder`; the reason when it cannot be mounted here, else null. */
export function mountSmallDisk(folder: string, size: string, mode = "0700"): string | null {
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", `size=${size},mode=${mode}`, "tmpfs", folder], { stdio: "pipe" });
    return null;
  } catch (error) {
    return `a small disk cannot be mounted here (needs root): ${String(error).trim()}`;
  }
}

/**
 * Unmounts the small disk on `folder`, waiting a moment for a process that has only just ended to let go of
 * it; `lazy` detaches it at once however much the program still running holds there (its open folder).
 */
export function unmountSmallDisk(folder: string, lazy = false) {
  if (lazy) {
    execFileSync("umount", ["-l", folder], { stdio: "pipe" });
    return;
  }
  for (let attempt = 0; ; attempt += 1) {
    try {
      execFileSync("umount", [folder], { stdio: "pipe" });
      return;
    } catch (error) {
      if (attempt === 20) {
        execFileSync("umount", ["-l", folder], { stdio: "pipe" });
        throw error;
      }
      execFileSync("sleep", ["0.25"]);
    }
  }
}

/** Writes zeros into `file` until its disk has not one block left. */
export function fillDisk(file: string) {
  const fd = openSync(file, "w");
  try {
    for (const size of [1 << 20, 4096, 512, 1]) {
      const chunk = Buffer.alloc(size);
      try {
        for (;;) writeSync(fd, chunk);
      } catch (error) {
        if ((error as NodeJS.ErrnoException).code !== "ENOSPC") throw error;
      }
    }
  } finally {
    closeSync(fd);
  }
  if (statfsSync(file).bavail !== 0) throw new Error(`${file}: its disk still has room`);
}
