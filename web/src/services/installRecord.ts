// This copy's install record: a random identifier made at its first start, the first and the latest
// start, and an anonymous report (identifier, version, system) to the teaching service at most every
// twelve hours while online, so that teachers can see which versions are in use.
import { getVersion } from "../host/app";
import { fetch as bridgeFetch } from "../host/http";
import { osInfo } from "../host/os";
import { serviceOrigin } from "./apiClient";
import { now, nowIso } from "./clock";
import { readAppSetting, writeAppSetting } from "./offlineStore";

export interface PlatformInfo {
  version: string;
  /** "windows", "macos" or "linux" (or whatever word the system gives). */
  platform: string;
  arch: string;
  osVersion: string;
}

export interface InstallRecord {
  installId: string;
  version: string;
  platform: string;
  arch: string;
  osVersion: string;
  firstSeenAt: string;
  /** The previous start, or null at the very first one. */
  lastUsedAt: string | null;
  /** The last report the service accepted, or null. */
  lastReportedAt: string | null;
}

export const INSTALL_ID_KEY = "install_id";
export const FIRST_SEEN_KEY = "install_first_seen";
export const LAST_USED_KEY = "install_last_used";
export const LAST_REPORTED_KEY = "install_last_reported";

/** The shortest time between two reports: 720 minutes. */
export const REPORT_INTERVAL_MS = 43_200_000;

let current: InstallRecord | null = null;

export async function readPlatformInfo(): Promise<PlatformInfo> {
  const [version, os] = await Promise.all([getVersion(), osInfo()]);
  return { version, platform: os.platform, arch: os.arch, osVersion: os.version };
}

/** A random version-4 UUID (getRandomValues works where randomUUID is not offered). */
export function randomUuid(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

async function ensureInstallId(): Promise<string> {
  const stored = await readAppSetting(INSTALL_ID_KEY);
  if (stored) return stored;
  const made = randomUuid();
  await writeAppSetting(INSTALL_ID_KEY, made);
  return made;
}

/** Brings the record up to date at a start; a failed read or write rejects with the store's error. */
export async function updateInstallRecord(): Promise<InstallRecord> {
  const [platform, installId] = await Promise.all([readPlatformInfo(), ensureInstallId()]);
  const at = nowIso();
  const previous = await readAppSetting(LAST_USED_KEY);
  const firstSeen = await readAppSetting(FIRST_SEEN_KEY);
  if (!firstSeen) await writeAppSetting(FIRST_SEEN_KEY, at);
  await writeAppSetting(LAST_USED_KEY, at);
  const lastReportedAt = await readAppSetting(LAST_REPORTED_KEY);
  current = {
    installId,
    version: platform.version,
    platform: platform.platform,
    arch: platform.arch,
    osVersion: platform.osVersion,
    firstSeenAt: firstSeen || at,
    lastUsedAt: previous,
    lastReportedAt,
  };
  return { ...current };
}

export function currentInstallRecord(): InstallRecord | null {
  return current ? { ...current } : null;
}

/**
 * Whether a report is due: never reported, a time that does not parse, or one at least the interval
 * ago. A time ahead of the clock counts as due too, or a clock that was once wrong would silence the
 * reports until it caught up.
 */
export function reportDue(lastReportedAt: string | null, at: number): boolean {
  if (lastReportedAt === null) return true;
  const last = Date.parse(lastReportedAt);
  if (Number.isNaN(last)) return true;
  const elapsed = at - last;
  return elapsed < 0 || elapsed >= REPORT_INTERVAL_MS;
}

/** Sends the report when it is due and the web view is online; answers the last accepted time. Never rejects. */
export async function reportInstall(record: InstallRecord): Promise<string | null> {
  const previous = record.lastReportedAt;
  if (!reportDue(previous, now()) || !navigator.onLine) return previous;
  try {
    const { installId, version, platform, arch, osVersion } = record;
    const response = await bridgeFetch(`${serviceOrigin()}/api/desktop/installs`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ installId, version, platform, arch, osVersion }),
    });
    if (response.status < 200 || response.status > 299) return previous;
    const at = nowIso();
    await writeAppSetting(LAST_REPORTED_KEY, at);
    if (current) current = { ...current, lastReportedAt: at };
    return at;
  } catch {
    return previous;
  }
}

/** For tests: no record made yet. */
export function resetInstallRecord() {
  current = null;
}
