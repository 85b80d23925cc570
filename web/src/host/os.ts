// What the operating system is. In the desktop window the host puts the values into the page
// before it loads (window.__TAVELORN_OS__), so reading them needs no round trip; elsewhere (the
// development server) they are asked for once.
import { invoke } from "./runtime";

export interface OsInfo {
  /** "linux" here; the interface also knows "windows" and "macos". */
  platform: string;
  arch: string;
  version: string;
  family: string;
  osType: string;
  /** A language tag such as "en-US", or null. */
  locale: string | null;
  exeExtension: string;
}

declare global {
  interface Window {
    __TAVELORN_OS__?: Readonly<OsInfo>;
  }
}

let asked: Promise<OsInfo> | null = null;

async function askHost(): Promise<OsInfo> {
  const ask = <T>(name: string) => invoke<T>(`plugin:os|${name}`);
  const [platform, arch, version, family, osType, locale, exeExtension] = await Promise.all([
    ask<string>("platform"),
    ask<string>("arch"),
    ask<string>("version"),
    ask<string>("family"),
    ask<string>("os_type"),
    ask<string | null>("locale"),
    ask<string>("exe_extension"),
  ]);
  return { platform, arch, version, family, osType, locale, exeExtension };
}

/** The values the host put into the page, or null when it put none there. */
export function injectedOsInfo(): OsInfo | null {
  const injected = window.__TAVELORN_OS__;
  return injected ? { ...injected } : null;
}

export function osInfo(): Promise<OsInfo> {
  const injected = injectedOsInfo();
  if (injected) return Promise.resolve(injected);
  asked ??= askHost().catch((error: unknown) => {
    asked = null; // a failed question is asked again next time
    throw error;
  });
  return asked.then((info) => ({ ...info }));
}

export const platform = async () => (await osInfo()).platform;
export const arch = async () => (await osInfo()).arch;
export const osVersion = async () => (await osInfo()).version;
export const locale = async () => (await osInfo()).locale;

/** For tests: forget what was asked. */
export function resetOsInfo() {
  asked = null;
}
