// The root of the interface: runs the boot, then shows the workbench or the failure screen, and shows
// the (hidden) window two frames after the boot has ended either way. The workbench's code is loaded
// beside the boot, while the boot waits for the native side, rather than before the page can start it.
import { useEffect, useState, type ComponentType } from "react";
import type { KeptAsideEntry, ToolchainInfo } from "../base/nativeRecords";
import { listKeptAsideEntries } from "../host/keptAside";
import { detectToolchain, onToolchainChanged } from "../host/toolchain";
import { showMainWindow } from "../host/window";
import { updateInstallRecord, reportInstall } from "../services/installRecord";
import { openCacheDatabase } from "../services/offlineStore";
import { loadSettings } from "../services/settings";
import type { AppProps } from "../workbench/App";
import { bootFailureText, runBoot, type BootServices } from "./bootSequence";
import { KeptAsideNotice } from "./KeptAsideNotice";

export const defaultBootServices: BootServices = {
  openCacheDatabase,
  loadSettings,
  updateInstallRecord,
  reportInstall,
  detectToolchain,
  onToolchainChanged,
  listKeptAside: listKeptAsideEntries,
};

/**
 * Runs `then` after `count` animation frames, so that the page has painted; returns what cancels it. A
 * hidden page gets no animation frames and paints nothing (the desktop window is hidden until it is
 * shown): there `then` runs at once, since what it has rendered is already in the page and styled when
 * asked, and the window's showing and its first picture are what is left to wait for; asked now, the
 * window is shown while the page goes on with the updates its first screen has started.
 */
export function afterFrames(count: number, then: () => void, doc: Document = document): () => void {
  let cancelled = false;
  let frame: number | undefined;
  const step = (left: number) => {
    if (cancelled) return;
    if (left <= 0 || doc.visibilityState === "hidden") {
      then();
      return;
    }
    frame = requestAnimationFrame(() => step(left - 1));
  };
  step(count);
  return () => {
    cancelled = true;
    if (frame !== undefined) cancelAnimationFrame(frame);
  };
}

/** The window's background: the theme's --bg-app, or null when the page has none. */
export function windowBackground(doc: Document = document): string | null {
  const value = getComputedStyle(doc.documentElement).getPropertyValue("--bg-app").trim();
  return value === "" ? null : value;
}

export interface BootRootProps {
  services: BootServices;
  /** Loads the workbench; started when the boot starts and awaited when it has ended. */
  workbench: () => Promise<ComponentType<AppProps>>;
  show: (background: string | null) => Promise<unknown>;
}

export function BootRoot({ services, workbench, show }: BootRootProps) {
  // Set once the boot has succeeded and the workbench's code has loaded: the boot is then ready.
  const [Workbench, setWorkbench] = useState<ComponentType<AppProps> | null>(null);
  const [bootToolchain, setBootToolchain] = useState<ToolchainInfo | null>(null);
  const [bootError, setBootError] = useState<string | null>(null);
  // What the start kept aside of the profile, told over the workbench until the student closes it.
  const [keptAside, setKeptAside] = useState<KeptAsideEntry[]>([]);

  useEffect(() => {
    let cancelled = false;
    // The first answer may be the detection kept from the last start; what the native side finds
    // meanwhile replaces it, also when it comes before the boot has ended.
    let shown = false;
    let found: ToolchainInfo | null = null;
    const stopListening = services.onToolchainChanged((toolchain) => {
      if (cancelled) return;
      if (shown) setBootToolchain(toolchain);
      else found = toolchain;
    });
    const loading = workbench();
    // Awaited only after a boot that succeeded; a failed one shows its own text.
    loading.catch(() => undefined);
    void runBoot(services, () => cancelled).then(async (result) => {
      if (!result || cancelled) return;
      if (!result.ok) {
        setBootError(result.error);
        return;
      }
      let loaded: ComponentType<AppProps>;
      try {
        loaded = await loading;
      } catch (failure) {
        if (!cancelled) setBootError(bootFailureText(failure));
        return;
      }
      if (cancelled) return;
      shown = true;
      setBootToolchain(found ?? result.toolchain);
      setKeptAside(result.keptAside);
      setWorkbench(() => loaded);
    });
    return () => {
      cancelled = true;
      stopListening();
    };
  }, [services, workbench]);

  const ended = Workbench !== null || bootError !== null;
  useEffect(() => {
    if (!ended) return;
    return afterFrames(2, () => void show(windowBackground()).catch(() => undefined));
  }, [ended, show]);

  if (bootError !== null) {
    return (
      <div className="boot-failure">
        <div className="boot-failure-card">
          <h1>Tavelorn could not start</h1>
          <p className="notice error">{bootError}</p>
        </div>
      </div>
    );
  }
  if (Workbench === null) return null;
  return (
    <>
      <Workbench toolchain={bootToolchain} onToolchainChange={setBootToolchain} />
      {keptAside.length > 0 ? <KeptAsideNotice entries={keptAside} onClose={() => setKeptAside([])} /> : null}
    </>
  );
}

const showWindow = (background: string | null) => showMainWindow(background);
const loadWorkbench = () => import("../workbench/App").then((module) => module.App);

export function AppRoot() {
  return <BootRoot services={defaultBootServices} workbench={loadWorkbench} show={showWindow} />;
}
