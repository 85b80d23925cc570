// The boot steps, each awaited before the next. A step that never finishes must not keep the window
// hidden: after `bootStepTimeoutMs` the boot fails and names the step.
import { failureText } from "../base/failureText";
import type { KeptAsideEntry, ToolchainInfo } from "../base/nativeRecords";
import type { InstallRecord } from "../services/installRecord";

export const bootStepTimeoutMs = 10_000;
/**
 * Detection starts the tools themselves (each probe is ended by the native side after 4 s), and a slow
 * version-manager wrapper or a busy computer can take several of those: its own, longer limit.
 */
export const toolchainStepTimeoutMs = 60_000;
export const bootFailureFallback = "Tavelorn could not start.";

export interface BootServices {
  openCacheDatabase: () => Promise<unknown>;
  loadSettings: () => Promise<unknown>;
  updateInstallRecord: () => Promise<InstallRecord>;
  reportInstall: (record: InstallRecord) => Promise<unknown>;
  detectToolchain: () => Promise<ToolchainInfo>;
  /**
   * Listens for what the native side found when its first answer was the detection kept from the last
   * start and the tools, asked once the window is shown, say otherwise; returns what stops listening.
   */
  onToolchainChanged: (found: (toolchain: ToolchainInfo) => void) => () => void;
  /** What opening the offline cache kept aside of the profile to go on with a new one. */
  listKeptAside: () => Promise<KeptAsideEntry[]>;
}

export type BootResult =
  { ok: true; toolchain: ToolchainInfo; keptAside: KeptAsideEntry[] } | { ok: false; error: string };

/**
 * What the failure screen shows for a thrown value: its text, a native failure's (plain text) as much as
 * an error's message, so that the student learns why; the fixed sentence only when there is none.
 */
export function bootFailureText(failure: unknown): string {
  const text = typeof failure === "string" || failure instanceof Error ? failureText(failure) : "";
  return text.trim() === "" ? bootFailureFallback : text;
}

export class BootStepTimeout extends Error {
  constructor(step: string, ms: number) {
    super(`The start-up step "${step}" did not finish within ${Math.round(ms / 1000)} seconds.`);
  }
}

function within<T>(step: string, work: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new BootStepTimeout(step, ms)), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/** Starts the install report; the boot neither waits for it nor looks at how it ends. */
function reportInBackground(services: BootServices, record: InstallRecord) {
  try {
    services.reportInstall(record).catch(() => undefined);
  } catch {
    // A report that cannot even start changes nothing of the boot.
  }
}

/**
 * Runs the boot. Returns null when cancelled at a step's end (nothing may change then); the install
 * report is started and never awaited.
 */
export async function runBoot(
  services: BootServices,
  cancelled: () => boolean,
  timeoutMs: number = bootStepTimeoutMs,
  toolchainTimeoutMs: number = Math.max(timeoutMs, toolchainStepTimeoutMs),
): Promise<BootResult | null> {
  try {
    await within("open the offline cache", services.openCacheDatabase(), timeoutMs);
    if (cancelled()) return null;
    // Asked beside the later steps; without an answer the workbench opens as it would without word.
    const keptAside = within("list what was kept aside", services.listKeptAside(), timeoutMs).catch(
      (): KeptAsideEntry[] => [],
    );
    await within("load the settings", services.loadSettings(), timeoutMs);
    if (cancelled()) return null;
    const record = await within("update the install record", services.updateInstallRecord(), timeoutMs);
    if (cancelled()) return null;
    reportInBackground(services, record);
    const toolchain = await within("detect Python and Java", services.detectToolchain(), toolchainTimeoutMs);
    if (cancelled()) return null;
    return { ok: true, toolchain, keptAside: await keptAside };
  } catch (failure) {
    if (cancelled()) return null;
    return { ok: false, error: bootFailureText(failure) };
  }
}
